#pragma once
#include <string>

namespace net {

// The runtime's cache folder: the temporary folder (platform::TempFolder,
// the one rule for it) + "cef/", with its trailing "/". The cookie file of
// the HTTP client lives here.
std::string DefaultCachePath();

// The persistent cookie file inside a cache folder.
std::string CookieFileIn(const std::string& cachePath);

}  // namespace net
