#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace net {

// MD5 (RFC 1321) of bytes that come in pieces.
class TMd5 {
 public:
  TMd5();
  ~TMd5();
  TMd5(const TMd5&) = delete;
  TMd5& operator=(const TMd5&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything so far as 32 lower-case hexadecimal digits.
  std::string HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::span<const std::uint8_t> bytes);

// Hash texts compare with the letters A to Z folded, nothing else.
bool SameHashText(std::string_view a, std::string_view b);

}  // namespace net
