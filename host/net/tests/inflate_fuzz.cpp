// Arbitrary response bodies through the inflation step, and arbitrary text
// through the URL splitting: none may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "net/inflate_stream.h"
#include "net/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  net::InflateStream(std::span<const std::uint8_t>(data, size), out);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const net::TUrlParts parts = net::ParseURL(text);
  net::ServerOf("", parts.HostName, parts.Secure);
  return 0;
}
