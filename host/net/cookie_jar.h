#pragma once
#include <string>

namespace net {

// The persistent cookie store: a cookie file in the Netscape format that every
// request of the HTTP client loads, shared by all threads of the process.
//
// Stores `text` ("name=value; path=/p; expires=DATE;" as a browser's cookie
// setter takes it) as a cookie of `url`, replacing one of the same name, domain
// and path. False when the text names no cookie, its domain does not cover the
// URL's host, or the file cannot be written.
bool SetPersistentCookie(const std::string& cookieFile, const std::string& url, const std::string& text);

}  // namespace net
