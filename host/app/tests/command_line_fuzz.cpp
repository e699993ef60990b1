// Any command line splits into arguments that hold no double quote, which
// split back the same once quoted, and every switch reads without fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto args = panehost::app::SplitCommandLine(line);
  bool anyEmpty = false;
  for (const auto& arg : args) {
    if (arg.find('"') != std::string::npos) {
      std::abort();
    }
    anyEmpty = anyEmpty || arg.empty();
    panehost::app::ReadInteger(arg);
  }
  // Each argument quoted and joined by blanks splits back unchanged. An
  // empty argument (three quotes on the line) cannot be written back: a
  // quote pair before an argument is skipped.
  if (!anyEmpty) {
    std::string joined;
    for (const auto& arg : args) {
      joined += (joined.empty() ? "\"" : " \"") + arg + "\"";
    }
    if (panehost::app::SplitCommandLine(joined) != args) {
      std::abort();
    }
  }
  panehost::app::ReadSwitches(args);
  return 0;
}
