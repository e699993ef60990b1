#include "net/cache_path.h"

#include <cstdlib>

namespace net {

namespace {
constexpr const char* kFallbackTemp = "/tmp";
constexpr const char* kCacheFolder = "cef/";
constexpr const char* kCookieFile = "cookies.txt";
}  // namespace

std::string DefaultCachePath() {
  const char* env = std::getenv("TMPDIR");
  std::string temp = (env != nullptr && *env != '\0') ? env : kFallbackTemp;
  if (temp.back() != '/') temp += '/';
  return temp + kCacheFolder;
}

std::string CookieFileIn(const std::string& cachePath) {
  if (cachePath.empty()) return kCookieFile;
  return cachePath.back() == '/' ? cachePath + kCookieFile : cachePath + "/" + kCookieFile;
}

}  // namespace net
