// Arbitrary bytes through the C boundary: as the three texts and as the
// project file. Input layout:
//   byte 0          which extension the project file gets (kExtensions)
//   then three      length-prefixed strings: NewVersion, OldVersion and the
//                   tail of FileSpec (each cut short where the input ends)
//   the rest        the project file's bytes
// FileSpec is the project file's path followed by the fuzzed tail (a data
// path after "@", or bytes that make the name another one). The path
// begins inside a private folder with a fixed name part, so no tail can
// reach a file outside it: "<folder>/f<ext>/../x" does not resolve.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "datamend.h"

namespace {

constexpr std::string_view kExtensions[] = {".VOZ", ".VOD", ".JGCX", ".JSHX", ".vod", ""};
constexpr size_t kShortStringMax = 255;

// The private folder of this process; at exit it is removed, and so is the
// backup copy the upgrades left beside this program (with its folders, when
// nothing else is in them).
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "datamend-fuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
      const auto backup =
          std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / "Back" / "bak";
      std::filesystem::remove(backup / "f.bak", ignored);
      std::filesystem::remove(backup, ignored);
      std::filesystem::remove(backup.parent_path(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Takes one length-prefixed string off the front of `input`.
std::string TakeShortString(std::string_view& input) {
  if (input.empty()) return {};
  const size_t n = std::min<size_t>(static_cast<uint8_t>(input[0]), input.size() - 1);
  std::string text = std::string(input.substr(1, n));
  input.remove_prefix(1 + n);
  return text;
}

std::vector<unsigned char> ShortString(std::string_view text) {
  text = text.substr(0, kShortStringMax);
  std::vector<unsigned char> s(1 + text.size());
  s[0] = static_cast<unsigned char>(text.size());
  std::memcpy(s.data() + 1, text.data(), text.size());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::string_view extension = kExtensions[static_cast<uint8_t>(input[0]) % std::size(kExtensions)];
  input.remove_prefix(1);
  const std::string newVersion = TakeShortString(input);
  const std::string oldVersion = TakeShortString(input);
  const std::string tail = TakeShortString(input);

  const std::filesystem::path& folder = Folder();
  const std::string file = (folder / ("f" + std::string(extension))).string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }

  const std::vector<unsigned char> a = ShortString(newVersion);
  const std::vector<unsigned char> b = ShortString(oldVersion);
  const std::vector<unsigned char> c = ShortString(file + tail);
  unsigned char result = 0x5A;
  UpgradeFile16(a.data(), b.data(), c.data(), &result);
  if (result > 1) abort();
  // A result of 0 always carries a reason; a success never does.
  if ((result == 0) != (UpgradeFile16LastError()[0] != '\0')) abort();

  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry);
  return 0;
}
