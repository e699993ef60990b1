/*
 * Tests SetPersistentCookie against the cookie file it writes. Each accepted Set-Cookie text
 * becomes one tab-separated line, a refused one writes nothing, and setting a cookie again
 * replaces its earlier line while other cookies stay.
 */
#include "net/cookie_jar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_http_server.h"

namespace net {
namespace {

// The expiry field that a file line is expected to carry for kExpiry's date, in seconds.
constexpr const char* kExpiry = "expires=Wed, 22-Oct-2031 23:59:59 GMT;";
constexpr const char* kExpirySeconds = "1950479999";

// The file's cookie lines: empty and '#' lines are skipped, "#HttpOnly_" ones among them. A file
// that cannot be opened gives no lines.
std::vector<std::string> CookieLines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// Fields in the file's order: domain, subdomain flag, path, secure flag, expiry, name, value.
std::string Line(const std::string& domain, const char* sub, const std::string& path, const char* secure,
                 const std::string& name, const std::string& value) {
  return domain + "\t" + sub + "\t" + path + "\t" + secure + "\t" + kExpirySeconds + "\t" + name + "\t" +
         value;
}

TEST(SetPersistentCookie, StoresCookiesThatTheUrlMayHold) {
  struct Case {
    const char* name;
    std::string url;
    std::string text;
    std::string line;  // empty = refused
  };
  const std::string e = kExpiry;
  const Case cases[] = {
      {"host cookie", "http://a.example.com/x/y", "sid=1; path=/; " + e,
       Line("a.example.com", "FALSE", "/", "FALSE", "sid", "1")},
      {"path of the URL's folder", "http://a.example.com/x/y?q=1", "sid=1; " + e,
       Line("a.example.com", "FALSE", "/x", "FALSE", "sid", "1")},
      // The path in the form requests send it, so that the cookie goes back to them.
      {"non-ASCII folder", "http://h/数据 1/page", "sid=1; " + e,
       Line("h", "FALSE", "/%e6%95%b0%e6%8d%ae%201", "FALSE", "sid", "1")},
      {"dot segments", "http://h/a/../b/./page", "sid=1; " + e,
       Line("h", "FALSE", "/b", "FALSE", "sid", "1")},
      {"port left out", "http://a.example.com:8080/", "sid=1; " + e,
       Line("a.example.com", "FALSE", "/", "FALSE", "sid", "1")},
      {"parent domain", "https://a.example.com/", "sid=1; Domain=.Example.com; secure; " + e,
       Line(".example.com", "TRUE", "/", "TRUE", "sid", "1")},
      {"value with =", "http://h/", "k=a=b; HttpOnly; " + e, Line("h", "FALSE", "/", "FALSE", "k", "a=b")},
      {"foreign domain", "http://a.example.com/", "sid=1; domain=other.com; " + e, ""},
      {"domain only by suffix", "http://a.example.com/", "sid=1; domain=ample.com; " + e, ""},
      {"no name", "http://h/", "=1; " + e, ""},
      {"no value pair", "http://h/", "justtext; " + e, ""},
      {"tab inside", "http://h/", "sid=a\tb; " + e, ""},
      {"line break inside", "http://h/", "sid=a\nh\tTRUE\t/\tFALSE\t0\tx\ty; " + e, ""},
      {"no host", "http:///x", "sid=1; " + e, ""},
  };
  // A fresh folder for each case, so no earlier case's line can show. The file lies under cef/,
  // which is not there before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    const std::string file = folder.Path() + "cef/cookies.txt";
    // The answer must be true exactly when a line is expected.
    EXPECT_EQ(SetPersistentCookie(file, c.url, c.text), !c.line.empty());
    const auto lines = CookieLines(file);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
  }
}

TEST(SetPersistentCookie, ReplacesTheSameCookieAndKeepsOthers) {
  test::TempFolder folder;
  const std::string file = folder.Path() + "cookies.txt";
  {
    // As the HTTP library writes it, HttpOnly mark included.
    std::ofstream out(file);
    // The old sid line carries the HttpOnly mark and expiry 0. The other line must come through
    // untouched.
    out << "# Netscape HTTP Cookie File\n#HttpOnly_h\tFALSE\t/\tFALSE\t0\tsid\told\n"
        << "h\tFALSE\t/\tFALSE\t0\tother\tkept\n";
  }
  const std::string text = std::string("sid=new; ") + kExpiry;
  ASSERT_TRUE(SetPersistentCookie(file, "http://h/", text));
  // The same cookie set twice must still leave one sid line, not two.
  ASSERT_TRUE(SetPersistentCookie(file, "http://h/", text));
  // The kept line stays first with its own expiry. The new sid line follows with kExpirySeconds.
  EXPECT_EQ(CookieLines(file), (std::vector<std::string>{"h\tFALSE\t/\tFALSE\t0\tother\tkept",
                                                         Line("h", "FALSE", "/", "FALSE", "sid", "new")}));
}

}  // namespace
}  // namespace net
