// A server that spins out its headers for ever, against a real download
// with the host's own bound: the download ends a minute after its
// connection, leaving the old target, and frees its place for the next.
// (The bound's shapes, with a short timeout, are in http_request_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "net/down_thread.h"
#include "net/download_queue.h"
#include "net/http_request.h"
#include "test_http_server.h"

namespace net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HeaderDeadline, DownloadWhoseHeadersTrickleEndsAndLetsTheNextRun) {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  test::TempFolder files;
  test::TempFolder work;
  std::ofstream(files.Path() + "fast.bin") << "fast";
  test::TestHttpServer server(files.Path());
  const std::string slowTarget = work.Path() + "slow.bin";
  const std::string fastTarget = work.Path() + "fast.bin";
  std::ofstream(slowTarget) << "old";

  // One place only: the fast download waits behind the trickling one.
  TDownloadQueue queue(1);
  const auto download = [&](const std::string& path, const std::string& target) {
    auto t = std::make_unique<TDownThread>(server.Url(path), false);
    t->SetCachePath(work.Path() + "cache/");
    t->SetToFile(target);
    return t;
  };
  // Two bytes a second: the stall rule alone would let this run for hours.
  const std::string trickle = "/trickle/500/" + test::UrlSafeBase64("HTTP/1.1 200 OK\r\n") + "/" +
                              test::UrlSafeBase64("X-Slow: a\r\n");
  const auto start = std::chrono::steady_clock::now();
  queue.Add(download(trickle, slowTarget));
  queue.Add(download("/files/fast.bin", fastTarget));

  const auto bound = THttpRequest::kHeaderTimeout + 15s;
  while (!fs::exists(fastTarget) && std::chrono::steady_clock::now() - start < bound) {
    std::this_thread::sleep_for(100ms);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(fs::exists(fastTarget)) << "the fast download never started";
  EXPECT_GE(took, THttpRequest::kHeaderTimeout - 1s);
  EXPECT_EQ(ReadFile(fastTarget), "fast");
  EXPECT_EQ(ReadFile(slowTarget), "old");
}

}  // namespace
}  // namespace net
