/*
 * Computes MD5 through OpenSSL's EVP interface: TMd5 owns a digest context that Update feeds piece
 * by piece and HexDigest finishes and renders as lower-case hex. Md5Hex does all three steps for
 * one buffer, and SameHashText compares such texts regardless of letter case.
 */
#include "net/md5_hex.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace net {

struct TMd5::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

TMd5::TMd5() : context_(std::make_unique<Context>()) {
  // EVP_MD_CTX_new may return null, so both allocation and initialisation failures throw here.
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
}

TMd5::~TMd5() = default;

void TMd5::Update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
}

std::string TMd5::HexDigest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so byte 0xA7 becomes "a7".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

std::string Md5Hex(std::span<const std::uint8_t> bytes) {
  TMd5 md5;
  md5.Update(bytes);
  return md5.HexDigest();
}

bool SameHashText(std::string_view a, std::string_view b) {
  // Only ASCII A to Z fold, so "AB" matches "ab", while every other byte must match exactly.
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace net
