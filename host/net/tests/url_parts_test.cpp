/*
 * Table-driven checks of ParseURL and ServerOf: how scheme case, a missing scheme and an unknown
 * scheme decide Secure, HostName and FileName, and how ServerOf takes the address over the host,
 * keeps a port only when its text is usable and otherwise falls back to 80 or 443.
 */
#include "net/url_parts.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(ParseURL, SplitsSchemeHostAndObjectName) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    const char* file;
  };
  const Case cases[] = {
      {"http://example.com/dir/page?x=1", false, "example.com", "/dir/page?x=1"},
      {"https://host:8443/dir/page?x=1", true, "host:8443", "/dir/page?x=1"},
      {"HTTP://Example.COM/A", false, "Example.COM", "/A"},
      {"HTTPS://host/", true, "host", "/"},
      {"HtTpS://host/x", true, "host", "/x"},
      {"example.com/path", false, "example.com", "/path"},  // no scheme: host first
      {"http://hostonly", false, "hostonly", ""},
      {"hostonly:81", false, "hostonly:81", ""},
      {"ftp://host/file", false, "ftp:", "//host/file"},  // unknown scheme is host text
      {"", false, "", ""},
      {"http://", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const TUrlParts parts = ParseURL(c.url);
    EXPECT_EQ(parts.Secure, c.secure);
    EXPECT_EQ(parts.HostName, c.host);
    EXPECT_EQ(parts.FileName, c.file);
  }
}

TEST(ServerOf, TakesAddressOverHostAndFallsBackToSchemePort) {
  struct Case {
    const char* address;
    const char* host;
    bool secure;
    const char* server;
    int port;
  };
  const Case cases[] = {
      {"", "example.com", false, "example.com", 80},
      {"", "example.com", true, "example.com", 443},
      {"", "example.com:8080", false, "example.com", 8080},
      {"", "example.com:8443", true, "example.com", 8443},
      {"", "example.com:abc", false, "example.com", 80},  // not a number
      {"", "example.com:abc", true, "example.com", 443},
      {"", "example.com:", false, "example.com", 80},
      {"", "example.com:80x", true, "example.com", 443},
      {"", "example.com:123456", false, "example.com", 12345},  // five characters read
      {"", "example.com:70000", false, "example.com", 80},      // beyond the port range
      {"", "example.com:0", false, "example.com", 80},
      {"10.0.0.7:9000", "example.com", false, "10.0.0.7", 9000},
      {"10.0.0.7", "example.com:8080", true, "10.0.0.7", 443},  // the URL's port is not used
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's inputs, since the loop shares one test.
    SCOPED_TRACE(std::string(c.address) + " | " + c.host);
    const TServer server = ServerOf(c.address, c.host, c.secure);
    EXPECT_EQ(server.Host, c.server);
    EXPECT_EQ(server.Port, c.port);
  }
}

}  // namespace
}  // namespace net
