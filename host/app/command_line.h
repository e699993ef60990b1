#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace panehost::app {

// Splits a command line the way the parent's platform does: characters of
// code 32 or below separate arguments, a double quote opens a stretch up
// to the next one in which they do not, the quotes themselves are dropped,
// and a pair of double quotes directly before an argument is skipped.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The program's arguments (without the program name) joined by single
// blanks: the command line as the parent wrote it, to be split again.
std::string JoinArguments(int argc, char** argv);

// Reads a signed 32-bit integer: optional leading blanks, an optional sign,
// decimal digits or hexadecimal digits after "$", "0x" or "x". Anything
// that does not read as a whole, or overflows, gives 0.
std::int32_t ReadInteger(std::string_view text);

// What the switches of one command line say.
struct StartOptions {
  std::vector<std::string> packs;  // every "-u:", in order
  std::string startPage;           // the last "-o:"
  std::int32_t messageHandle = 0;  // the last "-m:"
  std::int32_t parentHandle = 0;   // the last "-w:"
  bool debug = false;              // "-debug" or "/debug" in any case
};

StartOptions ReadSwitches(const std::vector<std::string>& args);

}  // namespace panehost::app
