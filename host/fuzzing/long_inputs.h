#pragma once
// For the fuzz targets that read page texts, blocks and packs: libFuzzer
// caps its inputs at 4096 bytes (or at the largest starting input), far too
// short to build the nesting depths and sizes these readers must survive.
// A target asks for longer inputs from its LLVMFuzzerInitialize; an explicit
// -max_len on the command line still wins.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace panehost::fuzzing {

// Long enough for a JSON text nested 100,000 levels deep.
inline constexpr std::size_t kLongInputBytes = 256 * 1024;

inline void AskForLongInputs(int* argc, char*** argv) {
  constexpr const char* kFlag = "-max_len=";
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], kFlag, std::strlen(kFlag)) == 0) return;
  }
  // libFuzzer keeps using the argument vector, so it lives to the end.
  static std::string flag = kFlag + std::to_string(kLongInputBytes);
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, flag.data());
  args.push_back(nullptr);
  *argv = args.data();
  ++*argc;
}

}  // namespace panehost::fuzzing
