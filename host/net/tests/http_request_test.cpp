#include "net/http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/cache_path.h"
#include "net/cookie_jar.h"
#include "net/http_request_thread.h"
#include "test_http_server.h"

namespace net {
namespace {

using test::TempFolder;
using test::TestHttpServer;

std::string Body(const THttpRequest& r) {
  return r.GetResultContent();
}

class HttpRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Requests to the local server never go through a proxy of the environment.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    files_ = new TempFolder();
    server_ = new TestHttpServer(files_->Path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete files_;
  }

  // A request whose cookie file lies in a folder of the test's own.
  std::unique_ptr<THttpRequest> NewRequest(const std::string& path) {
    auto r = std::make_unique<THttpRequest>();
    r->SetURL(server_->Url(path));
    r->SetCachePath(cache_.Path());
    return r;
  }

  nlohmann::json Echo(THttpRequest& r) {
    EXPECT_TRUE(r.SendRequest(true));
    return nlohmann::json::parse(Body(r));
  }

  static std::string HeaderOf(const nlohmann::json& echo, const std::string& name) {
    for (const auto& h : echo["headers"]) {
      std::string n = h[0];
      std::transform(n.begin(), n.end(), n.begin(), ::tolower);
      if (n == name) return h[1];
    }
    return "<absent>";
  }

  static TempFolder* files_;
  static TestHttpServer* server_;
  TempFolder cache_;
};

TempFolder* HttpRequestTest::files_ = nullptr;
TestHttpServer* HttpRequestTest::server_ = nullptr;

TEST_F(HttpRequestTest, ReportsStatusBodyAndResultPerAnswer) {
  struct Case {
    const char* path;
    bool result;
    int status;
    const char* body;
    int size;
  };
  const Case cases[] = {
      {"/ok", true, 200, "hello world", 11},
      {"/noclen", true, 200, "body without length", 19},
      {"/notfound", true, 404, "not here", 8},  // the body is read whatever the status
      {"/error", true, 500, "boom", 4},
      {"/found", true, 302, "moved", 5},  // not followed
      {"/empty", false, 200, "", 0},      // an empty body gives false
      {"/slow", true, 200, "slow-0;slow-1;slow-2;slow-3;slow-4;", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = NewRequest(c.path);
    EXPECT_EQ(r->SendRequest(true), c.result);
    EXPECT_EQ(r->Status(), c.status);
    EXPECT_EQ(Body(*r), c.body);
    EXPECT_EQ(r->Size(), c.size);
    EXPECT_TRUE(r->BodyComplete());
    EXPECT_EQ(r->Request(), nullptr);  // closed after the send
  }
}

TEST_F(HttpRequestTest, EmptyOkBodyStillReportsContentLength) {
  auto r = NewRequest("/ok");
  ASSERT_TRUE(r->SendRequest(true));
  ASSERT_EQ(r->Size(), 11);
  r->CloseConnect();
  r->SetURL(server_->Url("/empty"));
  EXPECT_FALSE(r->SendRequest(true));
  EXPECT_EQ(r->Status(), 200);
  EXPECT_EQ(r->Size(), 0);
  ASSERT_NE(r->ResultStream(), nullptr);
  EXPECT_TRUE(r->ResultStream()->empty());
}

TEST_F(HttpRequestTest, FoundIsNotFollowedAndGivesItsLocation) {
  auto r = NewRequest("/found");
  EXPECT_TRUE(r->SendRequest(true));
  EXPECT_EQ(r->Status(), 302);
  EXPECT_EQ(r->RedirectURL(), "/ok");
  EXPECT_EQ(Body(*r), "moved");

  auto follow = NewRequest("/found");
  follow->SetRedirect(true);
  EXPECT_TRUE(follow->SendRequest(true));
  EXPECT_EQ(follow->Status(), 200);
  EXPECT_EQ(follow->RedirectURL(), "");
  EXPECT_EQ(Body(*follow), "hello world");
  EXPECT_NE(follow->ResultHeaders().find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(HttpRequestTest, RawHeadersAreCrLfLinesAndEmptyWhenTooLong) {
  auto r = NewRequest("/ok");
  ASSERT_TRUE(r->SendRequest(true));
  const std::string& h = r->ResultHeaders();
  EXPECT_EQ(h.rfind("HTTP/1.1 200", 0), 0u) << h;
  EXPECT_NE(h.find("Content-Length: 11\r\n"), std::string::npos);
  EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n");

  for (const auto& [length, kept] : {std::pair{2047, true}, std::pair{2048, false}}) {
    auto exact = NewRequest("/rawheaders/" + std::to_string(length));
    EXPECT_TRUE(exact->SendRequest(true));
    EXPECT_EQ(exact->ResultHeaders().size(), kept ? std::size_t(length) : 0u) << length;
    EXPECT_EQ(Body(*exact), "raw");
  }

  auto big = NewRequest("/bigheaders");
  EXPECT_TRUE(big->SendRequest(true));
  EXPECT_EQ(big->Status(), 200);
  EXPECT_EQ(big->ResultHeaders(), "");
  EXPECT_EQ(Body(*big), "big");
}

TEST_F(HttpRequestTest, SendsHostHeaderAndObjectNameOfTheUrl) {
  const std::string port = std::to_string(server_->Port());
  struct Case {
    std::string url;
    std::string address;
    std::string path;  // what the server saw
    std::string host;  // the host header it got
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/echo?x=1&y=2", "", "/echo?x=1&y=2", "127.0.0.1:" + port},
      {"127.0.0.1:" + port + "/echo", "", "/echo", "127.0.0.1:" + port},  // no scheme
      {"HTTP://127.0.0.1:" + port + "/echo", "", "/echo", "127.0.0.1:" + port},
      // Connects to the address while the host header names the URL's host.
      {"http://files.example.invalid/echo", "127.0.0.1:" + port, "/echo", "files.example.invalid"},
      {"http://files.example.invalid:8080/echo", "127.0.0.1:" + port, "/echo", "files.example.invalid:8080"},
      // A blank and the other controls go percent-encoded; an escape already
      // there, and UTF-8 text, go as the HTTP stack has always sent them.
      {"http://127.0.0.1:" + port + "/echo?name=a b.txt", "", "/echo?name=a%20b.txt", "127.0.0.1:" + port},
      {"http://127.0.0.1:" + port + "/数据 1/echo", "", "/%e6%95%b0%e6%8d%ae%201/echo", "127.0.0.1:" + port},
      {"http://127.0.0.1:" + port + "/a%20b/echo", "", "/a%20b/echo", "127.0.0.1:" + port},
      {"http://127.0.0.1:" + port + "/echo?c=" + std::string(1, '\0') + "\x01\t\r\n\x1F\x7F!~", "",
       "/echo?c=%00%01%09%0D%0A%1F%7F!~", "127.0.0.1:" + port},
      {"http://files.example.invalid/定额 2024/echo", "127.0.0.1:" + port, "/%e5%ae%9a%e9%a2%9d%202024/echo",
       "files.example.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    THttpRequest r;
    r.SetCachePath(cache_.Path());
    r.SetURL(c.url);
    r.SetAddress(c.address);
    const auto echo = Echo(r);
    EXPECT_EQ(echo["path"], c.path);
    EXPECT_EQ(HeaderOf(echo, "host"), c.host);
    EXPECT_EQ(r.HostName(), c.host);
  }
}

TEST_F(HttpRequestTest, HostOnlyUrlRequestsTheRoot) {
  THttpRequest r;
  r.SetCachePath(cache_.Path());
  r.SetURL("http://localhost");
  r.SetAddress("127.0.0.1:" + std::to_string(server_->Port()));
  EXPECT_TRUE(r.SendRequest(true));
  EXPECT_EQ(r.Status(), 404);
  EXPECT_EQ(Body(r), "unknown path");
}

TEST_F(HttpRequestTest, SendsNoAcceptListNoAgentAndTheUrlAsReferer) {
  auto r = NewRequest("/echo");
  const auto echo = Echo(*r);
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(HeaderOf(echo, "referer"), server_->Url("/echo"));
  EXPECT_EQ(HeaderOf(echo, "accept"), "<absent>");
  EXPECT_EQ(HeaderOf(echo, "user-agent"), "<absent>");
  EXPECT_EQ(HeaderOf(echo, "cache-control"), "<absent>");

  auto other = NewRequest("/echo");
  other->SetReferer("http://referrer.invalid/page");
  EXPECT_EQ(HeaderOf(Echo(*other), "referer"), "http://referrer.invalid/page");

  // The referrer is the address as it was sent, blanks encoded.
  auto spaced = NewRequest("/my files/echo");
  EXPECT_EQ(HeaderOf(Echo(*spaced), "referer"), server_->Url("/my%20files/echo"));
}

TEST_F(HttpRequestTest, NoCacheForcesAReload) {
  auto r = NewRequest("/echo");
  r->SetNoCache(true);
  const auto echo = Echo(*r);
  EXPECT_EQ(HeaderOf(echo, "cache-control"), "no-cache");
  EXPECT_EQ(HeaderOf(echo, "pragma"), "no-cache");
}

TEST_F(HttpRequestTest, SendsVerbBodyAndCustomHeaders) {
  struct Case {
    THTTPRequestAction action;
    const char* verb;
    const char* content;
  };
  const Case cases[] = {
      {THTTPRequestAction::haGet, "GET", ""},
      {THTTPRequestAction::haPost, "POST", "{\"a\":\"\xE4\xB8\xAD\"}"},
      {THTTPRequestAction::haPost, "POST", ""},
      {THTTPRequestAction::haPut, "PUT", "put body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    auto r = NewRequest("/echo");
    r->SetAction(c.action);
    r->SetContent(c.content);
    r->CustomHeaders() = {"X-One: 1", "X-Two: 2\r\nX-Three: 3"};
    const auto echo = Echo(*r);
    EXPECT_EQ(echo["method"], c.verb);
    EXPECT_EQ(echo["body"], c.content);
    EXPECT_EQ(HeaderOf(echo, "x-one"), "1");
    EXPECT_EQ(HeaderOf(echo, "x-two"), "2");
    EXPECT_EQ(HeaderOf(echo, "x-three"), "3");
    EXPECT_EQ(HeaderOf(echo, "content-type"), "<absent>");
  }
}

TEST_F(HttpRequestTest, AddHeaderCountsOnlyWhileARequestIsOpen) {
  auto r = NewRequest("/echo");
  r->AddHeader("X-Early: lost");  // no request yet
  ASSERT_TRUE(r->OpenRequest());
  r->AddHeader(std::vector<std::string>{"X-Late: kept"});
  const auto echo = Echo(*r);
  EXPECT_EQ(HeaderOf(echo, "x-early"), "<absent>");
  EXPECT_EQ(HeaderOf(echo, "x-late"), "kept");
}

TEST_F(HttpRequestTest, HandlesOpenInOrderAndKeepsTheConnection) {
  auto r = NewRequest("/ok");
  EXPECT_EQ(r->Session(), nullptr);
  ASSERT_TRUE(r->OpenRequest());
  EXPECT_NE(r->Session(), nullptr);
  EXPECT_NE(r->Connect(), nullptr);
  EXPECT_NE(r->Request(), nullptr);
  void* connection = r->Connect();
  ASSERT_TRUE(r->SendRequest(true));
  EXPECT_EQ(r->Request(), nullptr);

  // While the connection is held, a new URL counts only for the path it was parsed with.
  r->SetURL(server_->Url("/notfound"));
  ASSERT_TRUE(r->SendRequest(true));
  EXPECT_EQ(r->Connect(), connection);
  EXPECT_EQ(r->Status(), 200);
  EXPECT_EQ(Body(*r), "hello world");

  r->CloseConnect();
  EXPECT_EQ(r->Connect(), nullptr);
  EXPECT_NE(r->Session(), nullptr);
  ASSERT_TRUE(r->SendRequest(true));
  EXPECT_EQ(r->Status(), 404);
  r->CloseSession();
  EXPECT_EQ(r->Session(), nullptr);
}

TEST_F(HttpRequestTest, UnreachableServerGivesFalseAndStatusZero) {
  // A port that was free a moment ago: nothing listens there.
  int port = 0;
  {
    TempFolder f;
    TestHttpServer gone(f.Path());
    port = gone.Port();
  }
  THttpRequest r;
  r.SetCachePath(cache_.Path());
  r.SetURL("http://127.0.0.1:" + std::to_string(port) + "/ok");
  EXPECT_FALSE(r.SendRequest(true));
  EXPECT_EQ(r.Status(), 0);
  EXPECT_EQ(r.ResultStream(), nullptr);
  EXPECT_EQ(Body(r), "");

  // URLs that name no usable server connect nowhere.
  const std::string local = "127.0.0.1:" + std::to_string(server_->Port());
  for (const std::string& url : {std::string(""), std::string("http:///ok"), "http://user@" + local + "/ok",
                                 "http://" + local + "?q/ok", "http://" + local + "\r\nX-Injected: 1/echo"}) {
    SCOPED_TRACE(url);
    THttpRequest bad;
    bad.SetCachePath(cache_.Path());
    bad.SetURL(url);
    EXPECT_FALSE(bad.SendRequest(true));
    EXPECT_EQ(bad.Status(), 0);
    EXPECT_EQ(bad.Connect(), nullptr);
  }
}

TEST_F(HttpRequestTest, HttpsChecksTheServerCertificate) {
  TempFolder tls;
  const std::string cert = tls.Path() + "cert.pem";
  const std::string key = tls.Path() + "key.pem";
  ASSERT_TRUE(test::MakeSelfSignedCertificate(cert, key));
  TestHttpServer secure(files_->Path(), cert, key);

  // A certificate that no authority vouches for is refused like an unreachable server.
  THttpRequest r;
  r.SetCachePath(cache_.Path());
  r.SetURL(secure.Url("/ok"));
  EXPECT_FALSE(r.SendRequest(true));
  EXPECT_EQ(r.Status(), 0);
  EXPECT_EQ(Body(r), "");

  // "https://" in any case speaks TLS: a plain HTTP server cannot answer it.
  THttpRequest plain;
  plain.SetCachePath(cache_.Path());
  plain.SetURL("HTTPS://127.0.0.1:" + std::to_string(server_->Port()) + "/ok");
  EXPECT_FALSE(plain.SendRequest(true));
  EXPECT_EQ(plain.Status(), 0);
}

TEST_F(HttpRequestTest, BodyCutShortIsMarkedIncomplete) {
  auto r = NewRequest("/truncated");
  EXPECT_TRUE(r->SendRequest(true));
  EXPECT_EQ(r->Status(), 200);
  EXPECT_EQ(Body(*r), "0123456789");
  EXPECT_FALSE(r->BodyComplete());
}

// Whole answers of the three kinds of framing; the server sends each cut
// after every one of its bytes and then closes in an orderly way. Until the
// blank line that ends the headers has come there is no answer at all,
// whatever the HTTP stack makes of the close; after it, the body is whole
// only when it ended as its framing says.
TEST_F(HttpRequestTest, AnswerCutBeforeItsHeadersEndIsNoAnswer) {
  struct Case {
    const char* framing;
    std::string answer;
    bool closeEndsBody;    // no length: the close is the body's end
    std::size_t unneeded;  // bytes at the end that the body does not need
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Other: value\r\n\r\nhello", false, 0},
      // Once the last (empty) chunk has come, the body is whole: only the
      // line feed that closes the empty trailers is not waited for.
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, 1},
      {"close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", true, 0},
      // An interim answer's blank line ends no final answer's headers.
      {"interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 0},
  };
  for (const Case& c : cases) {
    // The body begins after the final answer's blank line.
    const std::size_t finalStatus = c.answer.rfind("HTTP/1.1 200");
    const std::size_t bodyStart = c.answer.find("\r\n\r\n", finalStatus) + 4;
    const std::string encoded = test::UrlSafeBase64(c.answer);
    for (std::size_t cut = 0; cut <= c.answer.size(); ++cut) {
      SCOPED_TRACE(std::string(c.framing) + " cut after " + std::to_string(cut) + " bytes");
      auto r = NewRequest("/raw/" + std::to_string(cut) + "/" + encoded);
      const bool result = r->SendRequest(true);
      if (cut < bodyStart) {
        EXPECT_FALSE(result);
        EXPECT_EQ(r->Status(), 0);
        EXPECT_EQ(Body(*r), "");
        EXPECT_EQ(r->ResultHeaders(), "");
        EXPECT_FALSE(r->BodyComplete());
        continue;
      }
      EXPECT_EQ(r->Status(), 200);
      EXPECT_EQ(r->BodyComplete(), cut >= c.answer.size() - c.unneeded || c.closeEndsBody);
      if (r->BodyComplete()) {
        EXPECT_EQ(Body(*r), c.closeEndsBody ? c.answer.substr(bodyStart, cut - bodyStart) : "hello");
      }
    }
  }
}

// Headers that never finish end the exchange a fixed time after its
// connection is up, however the server spins them out; a slow body does
// not count against that time.
TEST_F(HttpRequestTest, HeadersThatNeverFinishEndTheExchangeInTime) {
  using namespace std::chrono_literals;
  constexpr auto kTimeout = 2s;
  struct Case {
    const char* what;
    std::string path;
  };
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const Case cases[] = {
      {"status line and headers a byte at a time", "/trickle/50/" +
                                                       test::UrlSafeBase64("HTTP/1.1 200 OK\r\n") + "/" +
                                                       test::UrlSafeBase64("X-Slow: a\r\n")},
      {"interim answers without end", "/trickle/20//" + test::UrlSafeBase64(interim)},
      {"a status line, then nothing", "/hold/" + test::UrlSafeBase64("HTTP/1.1 200 OK\r\n")},
      {"nothing at all", "/hold/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = NewRequest(c.path);
    r->SetHeaderTimeout(kTimeout);
    // Stops a request that would hang, so the test fails instead of waiting.
    std::atomic<bool> cancel{false};
    r->SetCancelFlag(&cancel);
    auto stopper = std::async(std::launch::async, [&] {
      for (int i = 0; i < 300 && !cancel; ++i) std::this_thread::sleep_for(100ms);
      cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(r->SendRequest(true));
    const auto took = std::chrono::steady_clock::now() - start;
    cancel = true;
    stopper.wait();
    EXPECT_GE(took, kTimeout - 100ms);
    EXPECT_LT(took, kTimeout + 5s);
    EXPECT_EQ(r->Status(), 0);
    EXPECT_EQ(Body(*r), "");
  }

  // Headers at once, then a body that takes longer than the timeout.
  auto r = NewRequest("/slow-body/3");
  r->SetHeaderTimeout(1s);
  EXPECT_TRUE(r->SendRequest(true));
  EXPECT_EQ(r->Status(), 200);
  EXPECT_TRUE(r->BodyComplete());
  EXPECT_EQ(Body(*r), "012");
}

TEST_F(HttpRequestTest, HackCookieStoresSessionCookiesAsPersistent) {
  auto r = NewRequest("/setcookie");
  const std::string page = server_->Url("/");
  EXPECT_FALSE(r->HackCookie(page));  // no request open: nothing happens
  ASSERT_TRUE(r->SendRequest(false));
  EXPECT_FALSE(r->HackCookie(page));
  r->CloseRequest();

  std::ifstream in(CookieFileIn(cache_.Path()));
  std::stringstream text;
  text << in.rdbuf();
  const std::string jar = text.str();
  // Wed, 22 Oct 2031 23:59:59 GMT
  EXPECT_NE(jar.find("127.0.0.1\tFALSE\t/\tFALSE\t1950479999\tsid\tabc123"), std::string::npos) << jar;
  EXPECT_NE(jar.find("\ttheme\tdark"), std::string::npos) << jar;
  EXPECT_EQ(jar.find("\told\t"), std::string::npos) << jar;  // had an expiry of its own

  // A later request, by another object, sends the stored cookie.
  auto later = NewRequest("/echo");
  const auto echo = Echo(*later);
  EXPECT_NE(HeaderOf(echo, "cookie").find("sid=abc123"), std::string::npos);
}

// A cookie kept without a path for a page (its path taken from the page's
// address) goes along with requests to that folder, which travel with the
// blank and non-ASCII text encoded, and with no others.
TEST_F(HttpRequestTest, CookieOfAPageGoesBackToItsFolderInTheFormRequestsSend) {
  struct Case {
    const char* path;
    bool sent;
  };
  struct Page {
    const char* page;
    std::vector<Case> cases;
  };
  const Page pages[] = {
      {"/my files/page",
       {{"/my files/echo", true},
        {"/my%20files/echo", true},
        {"/my files/deeper/echo", true},
        {"/echo", false},
        {"/my/echo", false}}},
      {"/数据/page",
       {{"/数据/echo", true},
        {"/%e6%95%b0%e6%8d%ae/echo", true},
        {"/数据/更深/echo", true},
        {"/echo", false},
        {"/数/echo", false}}},
      {"/数据 1/page",
       {{"/数据 1/echo", true}, {"/数据%201/echo", true}, {"/数据/echo", false}, {"/echo", false}}},
  };
  for (const Page& p : pages) {
    TempFolder cache;
    const std::string jar = CookieFileIn(cache.Path());
    ASSERT_TRUE(
        SetPersistentCookie(jar, server_->Url(p.page), "sid=abc123; expires=Wed, 22-Oct-2031 23:59:59 GMT;"));
    for (const Case& c : p.cases) {
      SCOPED_TRACE(std::string(p.page) + " -> " + c.path);
      auto later = NewRequest(c.path);
      later->SetCachePath(cache.Path());
      EXPECT_EQ(HeaderOf(Echo(*later), "cookie").find("sid=abc123") != std::string::npos, c.sent);
    }
  }
}

TEST_F(HttpRequestTest, ThreadRunsOneExchangeWithItsSettings) {
  THttpRequestThread t(server_->Url("/notfound"), false);
  t.SetCachePath(cache_.Path());
  EXPECT_EQ(t.ResultStream(), nullptr);
  t.Start();
  t.WaitFor();
  EXPECT_EQ(t.Status(), 404);
  EXPECT_EQ(t.Size(), 8);
  EXPECT_EQ(t.ResultStreamAsString(), "not here");
  EXPECT_THROW(t.Start(), std::logic_error);  // one exchange per thread object

  // The second constructor: address, redirect and no-cache taken, the count ignored.
  for (int count : {0, -1, 1000}) {
    THttpRequestThread second("127.0.0.1:" + std::to_string(server_->Port()),
                              "http://elsewhere.invalid/found", true, true, count, false);
    second.SetCachePath(cache_.Path());
    second.Start();
    second.WaitFor();
    EXPECT_EQ(second.Status(), 200);  // the 302 was followed
    EXPECT_EQ(second.ResultStreamAsString(), "hello world");
    EXPECT_TRUE(second.Redirect());
    EXPECT_TRUE(second.NoCache());
  }
}

TEST_F(HttpRequestTest, ThreadReadsTheBodyInTheAnsiCodePage) {
  {
    // "中文" in GBK
    std::ofstream gbk(files_->Path() + "gbk.txt", std::ios::binary);
    gbk << "\xD6\xD0\xCE\xC4";
  }
  THttpRequestThread t(server_->Url("/files/gbk.txt"), false);
  t.SetCachePath(cache_.Path());
  t.Start();
  t.WaitFor();
  EXPECT_EQ(t.Status(), 200);
  EXPECT_EQ(t.ResultStreamAsString(), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST_F(HttpRequestTest, ThreadSendsVerbContentAndHeaders) {
  THttpRequestThread t(server_->Url("/echo"), false);
  t.SetCachePath(cache_.Path());
  t.SetAction(THTTPRequestAction::haPost);
  t.SetContent("payload");
  t.CustomHeaders() = {"X-From-Thread: yes"};
  t.Start();
  t.WaitFor();
  ASSERT_EQ(t.Status(), 200);
  const auto echo = nlohmann::json::parse(t.ResultStreamAsString());
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "payload");
  EXPECT_EQ(HeaderOf(echo, "x-from-thread"), "yes");
}

// Tells when it is destroyed, and what it had received by then.
class WatchedThread : public THttpRequestThread {
 public:
  WatchedThread(std::string url, std::promise<int>& gone)
      : THttpRequestThread(std::move(url), true), gone_(gone) {}
  ~WatchedThread() override { gone_.set_value(Status()); }

 private:
  std::promise<int>& gone_;
};

TEST_F(HttpRequestTest, ThreadThatFreesItselfIsDestroyedWhenItsExchangeEnds) {
  std::promise<int> gone;
  auto t = std::make_unique<WatchedThread>(server_->Url("/ok"), gone);
  t->SetCachePath(cache_.Path());
  EXPECT_THROW(t->Start(), std::logic_error);
  THttpRequestThread::StartFreeOnTerminate(std::move(t));
  EXPECT_EQ(gone.get_future().get(), 200);

  EXPECT_THROW(THttpRequestThread::StartFreeOnTerminate(
                   std::make_unique<THttpRequestThread>(server_->Url("/ok"), false)),
               std::logic_error);
}

}  // namespace
}  // namespace net
