/*
 * Builds the cache folder's path and the path of the cookie file within a given folder.
 */
#include "net/cache_path.h"

#include "platform/paths.h"

namespace net {

namespace {
constexpr const char* kCacheFolder = "cef/";
constexpr const char* kCookieFile = "cookies.txt";
}  // namespace

std::string DefaultCachePath() {
  return panehost::platform::TempFolder() + kCacheFolder;
}

std::string CookieFileIn(const std::string& cachePath) {
  // An empty path gives the bare file name; "a" and "a/" both give "a/cookies.txt".
  if (cachePath.empty()) return kCookieFile;
  return cachePath.back() == '/' ? cachePath + kCookieFile : cachePath + "/" + kCookieFile;
}

}  // namespace net
