#include "net/cookie_jar.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "net/url_parts.h"

namespace net {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileHeader = "# Netscape HTTP Cookie File\n";
// Lines of the file written by libcurl for HttpOnly cookies carry this prefix
// before the domain.
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Every writer in the process goes through this lock, so two threads never
// lose each other's cookie.
std::mutex& JarLock() {
  static std::mutex lock;
  return lock;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Cookie {
  std::string domain;
  bool includeSubdomains = false;
  std::string path;
  bool secure = false;
  long long expires = 0;  // 0 = ends with the session
  std::string name;
  std::string value;
};

// Any host will do for RequestPath: the path does not depend on it.
constexpr const char* kPathOnlyOrigin = "http://localhost";

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};

// The path part of `fileName` as a request for it travels: the controls
// encoded as SendRequest encodes them, then what the HTTP stack makes of the
// rest (non-ASCII bytes percent-encoded, dot segments gone, the query and
// fragment left out). Cookies are matched against this form, byte for byte.
// Nothing when the stack takes no such address.
std::optional<std::string> RequestPath(const std::string& fileName) {
  const std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url) return std::nullopt;
  const std::string address = kPathOnlyOrigin + EncodeControls(fileName);
  char* raw = nullptr;
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_PATH, &raw, CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::unique_ptr<char, CurlTextFree> path(raw);
  return std::string(path.get());
}

// The folder of a request path, as a cookie without a path attribute gets it.
std::string DefaultPath(const std::string& requestPath) {
  const std::size_t slash = requestPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return requestPath.substr(0, slash);
}

bool ParseCookie(const std::string& url, const std::string& text, Cookie& cookie) {
  if (text.find_first_of("\t\r\n") != std::string::npos) return false;
  const TUrlParts parts = ParseURL(url);
  const std::string host = Lower(ServerOf("", parts.HostName, parts.Secure).Host);
  if (host.empty()) return false;

  std::vector<std::string_view> items;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    items.push_back(Trim(rest.substr(0, semi)));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  }
  if (items.empty()) return false;
  const std::size_t eq = items[0].find('=');
  if (eq == std::string_view::npos) return false;
  cookie.name = std::string(Trim(items[0].substr(0, eq)));
  cookie.value = std::string(Trim(items[0].substr(eq + 1)));
  if (cookie.name.empty()) return false;

  cookie.domain = host;
  const std::optional<std::string> requestPath = RequestPath(parts.FileName);
  if (!requestPath) return false;
  cookie.path = DefaultPath(*requestPath);
  for (std::size_t i = 1; i < items.size(); ++i) {
    const std::size_t aeq = items[i].find('=');
    const std::string key = Lower(Trim(items[i].substr(0, aeq)));
    const std::string value =
        aeq == std::string_view::npos ? std::string{} : std::string(Trim(items[i].substr(aeq + 1)));
    if (key == "path" && !value.empty() && value.front() == '/') {
      cookie.path = value;
    } else if (key == "domain" && !value.empty()) {
      std::string domain = Lower(value);
      if (domain.front() == '.') domain.erase(0, 1);
      // A site may only set cookies for itself or a domain above it.
      const bool covers =
          host == domain || (host.size() > domain.size() &&
                             host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                             host[host.size() - domain.size() - 1] == '.');
      if (!covers) return false;
      cookie.domain = "." + domain;
      cookie.includeSubdomains = true;
    } else if (key == "expires") {
      const time_t when = curl_getdate(value.c_str(), nullptr);
      if (when > 0) cookie.expires = static_cast<long long>(when);
    } else if (key == "secure") {
      cookie.secure = true;
    }
  }
  return true;
}

std::string LineOf(const Cookie& c) {
  std::ostringstream line;
  line << c.domain << '\t' << (c.includeSubdomains ? "TRUE" : "FALSE") << '\t' << c.path << '\t'
       << (c.secure ? "TRUE" : "FALSE") << '\t' << c.expires << '\t' << c.name << '\t' << c.value << '\n';
  return line.str();
}

// True when an existing file line is the same cookie (name, domain and path).
bool SameCookie(std::string_view line, const Cookie& c) {
  if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix) {
    line.remove_prefix(kHttpOnlyPrefix.size());
  } else if (line.empty() || line.front() == '#') {
    return false;
  }
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  constexpr std::size_t kFields = 7;
  return fields.size() == kFields && Lower(fields[0]) == c.domain && fields[2] == c.path &&
         fields[5] == c.name;
}

}  // namespace

bool SetPersistentCookie(const std::string& cookieFile, const std::string& url, const std::string& text) {
  Cookie cookie;
  if (!ParseCookie(url, text, cookie)) return false;

  std::lock_guard<std::mutex> hold(JarLock());
  std::string content = kFileHeader;
  {
    std::ifstream in(cookieFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line + '\n' == kFileHeader || SameCookie(line, cookie)) continue;
      content += line + '\n';
    }
  }
  content += LineOf(cookie);

  // Written beside the file and renamed over it: a reader never sees half a file.
  std::error_code ec;
  const fs::path target(cookieFile);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const fs::path temp = target.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace net
