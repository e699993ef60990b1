#pragma once
// Splitting of a request URL into what the connection and the request need.
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

struct TUrlParts {
  bool Secure = false;   // the URL began with "https://" (any case)
  std::string HostName;  // host, with ":port" when the URL has one
  std::string FileName;  // from the first "/" after the host to the end; empty without one
};

// Any text without a known scheme is taken to begin with the host.
TUrlParts ParseURL(std::string_view url);

// The address as a browser sends it: the bytes that may not stand in a
// request line (the blank and the other controls) percent-encoded, every
// other byte (an existing "%xx", UTF-8 text) left as it is.
std::string EncodeControls(std::string_view address);

struct TServer {
  std::string Host;
  std::uint16_t Port = 0;
};

// The server to connect to: `address` when it is not empty, else `hostName`.
// A port that is not a usable number falls back to the scheme's default.
TServer ServerOf(std::string_view address, std::string_view hostName, bool secure);

}  // namespace net
