#include "bridge/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace panehost::bridge {

namespace {

std::string HexOf(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  return HexOf(digest, length);
}

std::optional<FileDigest> DigestFile(const std::string& path, std::span<unsigned char> block,
                                     std::stop_token stop) {
  FileDigest digest;
  digest.md5 = Md5Hex("");
  // The system would read such a name only up to its NUL, another file.
  if (path.find('\0') != std::string::npos) return digest;
  // Opened without waiting, and taken only when it is a regular file: a
  // folder, a FIFO or a device counts as no file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A file that is there but cannot be read (no read permission) still
    // has its size; a link counts only when it leads to a regular file.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) digest.size = st.st_size;
    return digest;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return digest;
  }
  // Hashed in blocks, so a file of any size costs one block of memory; the
  // stop request is looked at between blocks.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) {
    ::close(fd);
    throw std::bad_alloc();
  }
  bool ok = EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  int64_t hashed = 0;
  while (ok) {
    if (stop.stop_requested()) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;  // a read error leaves nothing half-hashed
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) == 1;
    hashed += n;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ok && EVP_DigestFinal_ex(ctx.get(), md, &length) == 1) {
    digest.size = hashed;
    digest.md5 = HexOf(md, length);
  } else {
    // Unreadable after all: its size, with nothing hashed.
    digest.size = st.st_size;
  }
  return digest;
}

}  // namespace panehost::bridge
