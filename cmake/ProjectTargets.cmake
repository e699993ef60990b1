# Helpers that every folder uses to declare its tests, benchmarks and fuzz
# targets, so the three builds (normal, sanitizer, fuzz) treat them alike.
#
# Labels: every test carries the label of its top folder ("host", "archive",
# "projectdb", "tools") plus one of "unit", "display", "fuzz" or "bench".
#   ctest --test-dir build -L archive        only the archive tests
#   ctest --test-dir build -L unit -LE host   unit tests outside host/

set(PROJECT_DISPLAY_WRAPPER ${PROJECT_SOURCE_DIR}/tools/with-display.sh)
set(PROJECT_FUZZ_RUNNER ${PROJECT_SOURCE_DIR}/tools/run-fuzzer.sh)
set(PROJECT_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/sanitizers/lsan.supp:print_suppressions=0")

if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()

function(_project_folder_label out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  if(top STREQUAL "")
    set(top "root")
  endif()
  set(${out} ${top} PARENT_SCOPE)
endfunction()

function(_project_register_test name kind display)
  _project_folder_label(folder)
  set(cmd $<TARGET_FILE:${name}> ${ARGN})
  if(display)
    set(cmd ${PROJECT_DISPLAY_WRAPPER} ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${folder};${kind}")
  if(SANITIZE OR FUZZ)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${PROJECT_SANITIZER_ENV}")
  endif()
endfunction()

# add_unit_test(NAME n SOURCES ... [LIBS ...] [DISPLAY] [TIMEOUT s])
# A GoogleTest executable run as one ctest test. DISPLAY runs it with an X
# server (a private Xvfb when no DISPLAY is set).
function(add_unit_test)
  cmake_parse_arguments(T "DISPLAY" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_DISPLAY)
    _project_register_test(${T_NAME} display TRUE)
  else()
    _project_register_test(${T_NAME} unit FALSE)
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# add_bench(NAME n SOURCES ... [LIBS ...] [DISPLAY] [ARGS ...])
# A benchmark program (Google Benchmark or a plain one). Built in the normal
# build so it keeps compiling; run only by `make bench` (label "bench").
function(add_bench)
  cmake_parse_arguments(B "DISPLAY" "NAME" "SOURCES;LIBS;ARGS" ${ARGN})
  if(FUZZ OR SANITIZE)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  _project_register_test(${B_NAME} bench ${B_DISPLAY} ${B_ARGS})
  set_tests_properties(${B_NAME} PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE)
endfunction()

# add_fuzz_target(NAME n SOURCES ... [LIBS ...] [SEEDS dir])
# SOURCES define LLVMFuzzerTestOneInput. In the fuzz build this is a libFuzzer
# program run by tools/run-fuzzer.sh for $FUZZ_SECONDS (label "fuzz"). In the
# other builds the same code is linked to a small driver that replays the
# starting-input folder, so every such input stays a regression test under
# the sanitizers.
function(add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(F_SEEDS)
    get_filename_component(seeds ${F_SEEDS} ABSOLUTE)
  else()
    set(seeds "")
  endif()
  if(FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${F_NAME})
    _project_folder_label(folder)
    add_test(NAME ${F_NAME}
             COMMAND ${PROJECT_FUZZ_RUNNER} $<TARGET_FILE:${F_NAME}>
                     ${CMAKE_BINARY_DIR}/corpus/${F_NAME} "${seeds}")
    set_tests_properties(${F_NAME} PROPERTIES LABELS "${folder};fuzz"
                         ENVIRONMENT "${PROJECT_SANITIZER_ENV}" TIMEOUT 7200)
  else()
    set(replay ${F_NAME}_replay)
    add_executable(${replay} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tools/fuzz_replay_main.cpp)
    target_link_libraries(${replay} PRIVATE ${F_LIBS})
    _project_register_test(${replay} unit FALSE ${seeds})
  endif()
endfunction()
