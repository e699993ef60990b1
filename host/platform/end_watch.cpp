#include "platform/end_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/main_loop.h"

namespace panehost::platform {

namespace {

// Set by SIGTERM, SIGINT and RequestEnd; the byte written to the pipe wakes
// the watch. Lock-free, so the signal handler may set it.
std::atomic<bool> gEndRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int gWakePipe[2] = {-1, -1};
// The process that caught the signals: a child between fork and exec runs
// the same handler, and its signals are its own.
pid_t gOwner = 0;

void Wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gWakePipe[1], &byte, 1);
}

void OnEndSignal(int signal) {
  const int saved = errno;
  if (::getpid() != gOwner) {
    // Delivered once the handler returns, with the default action.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  } else {
    gEndRequested = true;
    Wake();
  }
  errno = saved;
}

// How often the parent check runs when nothing about the windows changes.
constexpr int kParentCheckMs = 1000;
// How long standing down waits for the parent check to leave a call to the
// X server; a server that does not answer keeps the thread, not the end.
constexpr std::chrono::milliseconds kParentCheckStopGrace{200};

// Wakes the watch's threads to stand down; a one-way flag.
class StopEvent {
 public:
  StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~StopEvent() {
    if (fd_ >= 0) ::close(fd_);
  }
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  int Descriptor() const { return fd_; }
  void Set() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

}  // namespace

void CatchEndSignals() {
  if (gWakePipe[0] >= 0) return;
  // Without the pipe nothing could wake the watch: the signals then keep
  // their default, and end the process as they always did.
  if (::pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gOwner = ::getpid();
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::pthread_sigmask(SIG_UNBLOCK, &action.sa_mask, nullptr);
}

void RequestEnd() {
  gEndRequested = true;
  if (gWakePipe[1] >= 0) {
    Wake();
  } else {
    QuitLoop();  // no watch: the loop is the caller, and quits
  }
}

bool EndRequested() {
  return gEndRequested.load();
}

// What the watch's threads share with it; a thread left in a call to the
// X server finds it still there whenever the call returns.
struct EndWatch::Shared {
  std::mutex lock;  // held while the process is being ended, and to stand down
  bool stoodDown = false;
  std::function<void()> endNow;
  StopEvent stop;

  // Ends the process, unless the orderly end is complete.
  void EndNow() {
    std::lock_guard hold(lock);
    if (stoodDown) return;
    endNow();
  }
};

// The parent check on an X11 connection of its own: the toolkit's
// connection belongs to the loop's thread. Through XCB, whose errors come
// back as values, so no process-wide error handler is involved.
class EndWatch::ParentCheck {
 public:
  ParentCheck(std::shared_ptr<Shared> shared, WindowId parent, WindowId message, WindowId host)
      : state_(std::make_shared<State>()) {
    thread_ = std::thread([shared = std::move(shared), state = state_, parent, message, host] {
      Run(*shared, parent, message, host);
      std::lock_guard hold(state->lock);
      state->ended = true;
      state->endedSignal.notify_all();
    });
  }
  ~ParentCheck() {
    std::unique_lock hold(state_->lock);
    const bool ended =
        state_->endedSignal.wait_for(hold, kParentCheckStopGrace, [&] { return state_->ended; });
    hold.unlock();
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  ParentCheck(const ParentCheck&) = delete;
  ParentCheck& operator=(const ParentCheck&) = delete;

 private:
  struct State {
    std::mutex lock;
    std::condition_variable endedSignal;
    bool ended = false;
  };

  static bool IsWindow(xcb_connection_t* c, xcb_get_window_attributes_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(c, cookie, &error);
    std::free(error);
    const bool exists = reply != nullptr;
    std::free(reply);
    return exists;
  }

  // Whether both windows exist and `host` is `parent`'s child: the
  // requests go out together, one round trip.
  static bool Holds(xcb_connection_t* c, WindowId parent, WindowId message, WindowId host) {
    const auto parentCookie = xcb_get_window_attributes(c, parent);
    const auto messageCookie = xcb_get_window_attributes(c, message);
    const auto treeCookie = xcb_query_tree(c, host);
    const bool parentExists = IsWindow(c, parentCookie);
    const bool messageExists = IsWindow(c, messageCookie);
    xcb_generic_error_t* error = nullptr;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, treeCookie, &error);
    std::free(error);
    const bool child = tree != nullptr && tree->parent == parent;
    std::free(tree);
    return parentExists && messageExists && child;
  }

  static void Run(Shared& shared, WindowId parent, WindowId message, WindowId host) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
      // The loop's own check still runs.
      xcb_disconnect(c);
      return;
    }
    // Destroying or moving any of the three is reported to us at once.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (const WindowId window : {parent, message, host}) {
      xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &events);
    }
    xcb_flush(c);
    for (;;) {
      if (!Holds(c, parent, message, host)) {
        xcb_disconnect(c);
        shared.EndNow();
        return;
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {shared.stop.Descriptor(), POLLIN, 0}};
      if (::poll(fds, 2, kParentCheckMs) < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) break;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
      // The server is gone: the toolkit ends the process for that.
      if (xcb_connection_has_error(c) != 0) break;
    }
    xcb_disconnect(c);
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

EndWatch::EndWatch(std::function<void()> onRequest, std::function<void()> endNow)
    : shared_(std::make_shared<Shared>()) {
  shared_->endNow = std::move(endNow);
  if (gWakePipe[0] < 0 || shared_->stop.Descriptor() < 0) return;
  try {
    thread_ = std::thread([shared = shared_, onRequest = std::move(onRequest)] {
      std::optional<std::chrono::steady_clock::time_point> deadline;
      for (;;) {
        int timeout = -1;
        if (deadline) {
          const auto left =
              std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
          timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd fds[2] = {{gWakePipe[0], POLLIN, 0}, {shared->stop.Descriptor(), POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        if ((fds[1].revents & POLLIN) != 0) return;
        char drained[64];
        while (::read(gWakePipe[0], drained, sizeof drained) > 0) {
        }
        if (EndRequested() && !deadline) {
          deadline = std::chrono::steady_clock::now() + kLoopGrace;
          if (onRequest) onRequest();
          // Runs in whatever loop turns next: the main loop, or a modal
          // box's, which it closes.
          PostToLoop(QuitLoop);
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
          shared->EndNow();
          return;  // stood down meanwhile
        }
      }
    });
  } catch (const std::system_error& error) {
    // Ends then wait for the loop, as they did before there was a watch.
    std::fprintf(stderr, "Panehost: the end watch could not be started (%s)\n", error.what());
  }
}

EndWatch::~EndWatch() {
  StandDown();
}

void EndWatch::WatchParent(WindowId parent, WindowId message, WindowId host) {
  if (parent_) return;
  try {
    parent_ = std::make_unique<ParentCheck>(shared_, parent, message, host);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Panehost: the parent check beside the loop could not be started (%s)\n",
                 error.what());
  }
}

void EndWatch::StandDown() {
  {
    std::lock_guard hold(shared_->lock);
    if (shared_->stoodDown) return;
    shared_->stoodDown = true;
  }
  shared_->stop.Set();
  if (thread_.joinable()) thread_.join();
  parent_.reset();
}

}  // namespace panehost::platform
