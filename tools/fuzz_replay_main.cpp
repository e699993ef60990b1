// Replays fuzz inputs through a fuzz target's entry point without libFuzzer,
// so the seeds run as ordinary regression tests in the gcc and sanitizer
// builds. Arguments are files or folders of files; with none, the empty
// input is run once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerTestOneInput(nullptr, 0);
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) runFile(entry.path());
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      runFile(arg);
    } else {
      std::fprintf(stderr, "fuzz replay: no such input: %s\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
