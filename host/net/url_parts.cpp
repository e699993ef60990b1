#include "net/url_parts.h"

#include <cctype>

namespace net {
namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
// At most this many characters after the ":" are read as the port; the rest is ignored.
constexpr std::size_t kPortTextLength = 5;
constexpr unsigned long kMaxPort = 65535;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// A port text counts only when it is all decimal digits and names a real port;
// anything else (empty, letters, 0, beyond 65535) gives no port.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty()) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > kMaxPort) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The blank and everything below it, and DEL: no request line may carry them.
bool IsControl(unsigned char c) {
  constexpr unsigned char kBlank = 0x20;
  constexpr unsigned char kDelete = 0x7F;
  return c <= kBlank || c == kDelete;
}

}  // namespace

TUrlParts ParseURL(std::string_view url) {
  TUrlParts parts;
  std::string_view rest = url;
  if (StartsWithNoCase(rest, kHttpScheme)) {
    rest.remove_prefix(kHttpScheme.size());
  } else if (StartsWithNoCase(rest, kHttpsScheme)) {
    rest.remove_prefix(kHttpsScheme.size());
    parts.Secure = true;
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    parts.HostName = std::string(rest);
  } else {
    parts.HostName = std::string(rest.substr(0, slash));
    parts.FileName = std::string(rest.substr(slash));
  }
  return parts;
}

std::string EncodeControls(std::string_view address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(address.size());
  for (const char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

TServer ServerOf(std::string_view address, std::string_view hostName, bool secure) {
  std::string_view server = address.empty() ? hostName : address;
  TServer result;
  result.Port = secure ? kHttpsPort : kHttpPort;
  const std::size_t colon = server.find(':');
  if (colon != std::string_view::npos) {
    std::uint16_t port = 0;
    if (ParsePort(server.substr(colon + 1, kPortTextLength), port)) result.Port = port;
    server = server.substr(0, colon);
  }
  result.Host = std::string(server);
  return result;
}

}  // namespace net
