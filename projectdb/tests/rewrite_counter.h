#pragma once
// Counts how often a file is written anew, as its folder reports it.
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace projectdb::testing {

// Counts the times a file is written anew in its folder: created under its
// name, or renamed onto it (a rebuilt archive replacing the old one).
class RewriteCounter {
 public:
  RewriteCounter(const std::string& folder, std::string name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~RewriteCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  RewriteCounter(const RewriteCounter&) = delete;
  RewriteCounter& operator=(const RewriteCounter&) = delete;

  // The rewrites since the last call.
  int Take() {
    int count = 0;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace projectdb::testing
