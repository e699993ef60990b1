#include "bridge/file_digest.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace panehost::bridge {

std::string Md5Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return {};
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

FileDigest DigestFile(const std::string& path) {
  FileDigest digest;
  struct stat st {};
  // Only a regular file has a size to report; a folder counts as no file.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) digest.size = st.st_size;
  std::string content;
  if (digest.size > 0) {
    std::ifstream in(path, std::ios::binary);
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) content.clear();  // a read error leaves nothing half-read
  }
  digest.md5 = Md5Hex(content);
  return digest;
}

}  // namespace panehost::bridge
