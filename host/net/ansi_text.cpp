/*
 * Converts GBK bytes to UTF-8 through iconv, one fixed-size buffer at a time, putting '?' for each
 * byte iconv cannot convert.
 */
#include "net/ansi_text.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace net {
namespace {

constexpr const char* kAnsiCodePage = "GBK";
constexpr std::size_t kChunk = 4096;

struct IconvHandle {
  iconv_t cd;
  // iconv_open takes the target first, so this converts from GBK into UTF-8.
  IconvHandle() : cd(iconv_open("UTF-8", kAnsiCodePage)) {
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no GBK converter");
  }
  ~IconvHandle() { iconv_close(cd); }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
};

}  // namespace

std::string AnsiToUtf8(std::span<const std::uint8_t> bytes) {
  IconvHandle conv;
  std::string out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t inLeft = bytes.size();
  std::array<char, kChunk> buffer;
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t rc = iconv(conv.cd, &in, &inLeft, &outPtr, &outLeft);
    // Whatever iconv converted before it stopped is kept, even when it returns an error.
    out.append(buffer.data(), buffer.size() - outLeft);
    if (rc == static_cast<std::size_t>(-1)) {
      // E2BIG only means the buffer filled; the next pass empties it and goes on from the same
      // input.
      if (errno == E2BIG) continue;
      // An invalid or cut-off sequence: one byte is replaced and skipped.
      out += '?';
      ++in;
      --inLeft;
    }
  }
  return out;
}

}  // namespace net
