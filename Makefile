# Every target installs what is missing, configures and builds first.
# Build folders: build/ (normal), build-asan/ (ASan+UBSan), build-fuzz/ (libFuzzer, clang).

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 300

.PHONY: all deps build build-asan build-fuzz test test-format test-normal test-asan test-fuzz demo bench fuzz clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)

build-fuzz: deps
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers

test-normal: build
	@ctest --test-dir build -LE bench --output-on-failure -j $(JOBS)

test-asan: build-asan
	@ctest --test-dir build-asan -LE bench --output-on-failure -j $(JOBS)

# Each fuzz target runs briefly; `make fuzz` runs them longer.
test-fuzz: build-fuzz
	@FUZZ_SECONDS=10 ctest --test-dir build-fuzz -L fuzz --output-on-failure -j $(JOBS) --no-tests=ignore

# Every C and C++ source must be as clang-format leaves it (.clang-format).
test-format: deps
	@tools/check-format.sh

test: test-format test-normal test-asan test-fuzz

fuzz: build-fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir build-fuzz -L fuzz --output-on-failure -j $(JOBS) --no-tests=ignore

bench: build
	@ctest --test-dir build -L bench --verbose --no-tests=ignore

demo: build
	@tools/demo.sh build

clean:
	rm -rf build build-asan build-fuzz
