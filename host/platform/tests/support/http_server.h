#pragma once

// Test support: a small HTTP server on 127.0.0.1 serving fixed answers,
// each optionally held back for a while, one thread per connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class HttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::chrono::milliseconds delay{0};
    // Body bytes sent with the headers before the delay; the rest follow it.
    std::size_t sentAtOnce = 0;
  };

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Serve(const std::string& path, Answer answer);
  std::string Url(const std::string& path) const;
  int Requests(const std::string& path);

 private:
  void AcceptLoop();
  void Handle(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testsupport
