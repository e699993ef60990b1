#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace testsupport {

namespace {
// How often a held-back answer checks whether the server is stopping.
constexpr auto kStopCheck = std::chrono::milliseconds(20);
constexpr int kBacklog = 16;
}  // namespace

HttpServer::HttpServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back the one it chose.
  address.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, kBacklog);
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts only after port_ is known, so Url is correct as soon as construction
  // returns.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
  // stopping_ is set before the shutdown, so a woken poll or a sleeping worker sees it on its next
  // check.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (auto& worker : workers_) {
    worker.join();
  }
  close(listener_);
}

void HttpServer::Serve(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpServer::Requests(const std::string& path) {
  std::lock_guard lock(mutex_);
  return requests_[path];
}

void HttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fd{listener_, POLLIN, 0};
    // The 50 ms timeout makes the loop re-read stopping_ at least that often, even without
    // connections.
    if (poll(&fd, 1, 50) <= 0) {
      continue;
    }
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    // Workers are never joined here, only in the destructor, so each connection costs one thread
    // for the server's lifetime.
    workers_.emplace_back([this, client] { Handle(client); });
  }
}

void HttpServer::Handle(int client) {
  std::string request;
  char chunk[2048];
  // Reads only up to the blank line that ends the headers; a request body is never read. A peer
  // that closes first is dropped unanswered.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = recv(client, chunk, sizeof chunk, 0);
    if (got <= 0) {
      close(client);
      return;
    }
    request.append(chunk, static_cast<std::size_t>(got));
  }
  // A request line such as "GET /slow HTTP/1.1" gives method "GET" and target "/slow". A query
  // string stays in the target, so lookup needs an exact match.
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method;
  std::string target;
  line >> method >> target;
  Answer answer;
  answer.status = 404;
  answer.body = "not found";
  {
    std::lock_guard lock(mutex_);
    // Unknown targets are counted too; operator[] inserts a zero entry first.
    ++requests_[target];
    if (auto found = answers_.find(target); found != answers_.end()) {
      answer = found->second;
    }
  }
  const std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                               " X\r\nContent-Type: " + answer.contentType +
                               "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                               "\r\nConnection: close\r\n\r\n" + answer.body;
  // With 60 header bytes, a 17-byte body and sentAtOnce 5, atOnce is 65. A sentAtOnce above the
  // body size is clamped to the whole response.
  const std::size_t atOnce =
      response.size() - answer.body.size() + std::min(answer.sentAtOnce, answer.body.size());
  // With sentAtOnce 0 nothing goes out before the delay, so the client sees not even the status
  // line until it ends.
  if (answer.sentAtOnce > 0) {
    send(client, response.data(), atOnce, MSG_NOSIGNAL);
  }
  const auto until = std::chrono::steady_clock::now() + answer.delay;
  // Sleeping in kStopCheck steps lets the destructor stop a 5-second delay within about 20 ms.
  while (std::chrono::steady_clock::now() < until && !stopping_) {
    std::this_thread::sleep_for(kStopCheck);
  }
  const std::size_t sent = answer.sentAtOnce > 0 ? atOnce : 0;
  send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
  close(client);
}

}  // namespace testsupport
