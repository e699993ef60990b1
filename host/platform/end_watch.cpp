#include "platform/end_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/end_signals.h"
#include "platform/main_loop.h"
#include "platform/process.h"
#include "platform/spawned_programs.h"

namespace panehost::platform {

namespace {

// Set by the end signals and RequestEnd. Lock-free, so any thread may set
// and read it whatever it holds.
std::atomic<bool> gEndRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The watched end signals, readable once one is pending; -1 when they are
// let through instead.
int gSignalFd = -1;
// Wakes the watch for RequestEnd.
int gWakeFd = -1;
// Whether a watch thread reads the two descriptors above.
std::atomic<bool> gWatching{false};

// Nothing can watch the end signals: they get their default action back,
// and end the process as they did before there was a watch. Threads
// started afterwards take the mask of this one.
void LetEndSignalsThrough(const char* why) {
  std::fprintf(stderr, "Panehost: the end signals cannot be watched (%s); they end the process at once\n",
               why);
  if (gSignalFd >= 0) ::close(gSignalFd);
  if (gWakeFd >= 0) ::close(gWakeFd);
  gSignalFd = -1;
  gWakeFd = -1;
  const sigset_t ends = EndSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
}

void Wake(int eventDescriptor) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(eventDescriptor, &one, sizeof one);
}

// Empties a non-blocking descriptor; answers whether anything was read.
bool Drain(int descriptor) {
  // Room for several signals' records at once; an eventfd reads 8 bytes.
  alignas(signalfd_siginfo) char drained[4 * sizeof(signalfd_siginfo)];
  bool any = false;
  while (::read(descriptor, drained, sizeof drained) > 0) any = true;
  return any;
}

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
  void Set() { Wake(fd_); }

 private:
  int fd_;
};

}  // namespace

void CatchEndSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  // Held back on this thread, and so on every thread it starts: the
  // kernel hands a signal to a thread that lets it through, and one that
  // waits in a read the kernel holds would never act on it.
  const sigset_t ends = EndSignals();
  ::pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  if (const int error = StartProgramsWithNoSignalHeldBack(); error != 0) {
    LetEndSignalsThrough(std::strerror(error));
    return;
  }
  // An end signal that whoever started the host set to be ignored (nohup's
  // SIGHUP, a wrapper's SIGINT) stays ignored: a signal descriptor would
  // read it all the same, held back as it is. It stays held back, so that
  // it never ends the process, and so do the programs the host starts
  // keep it ignored.
  sigset_t watched;
  sigset_t ignored;
  sigemptyset(&watched);
  sigemptyset(&ignored);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0) continue;
    sigaddset(action.sa_handler == SIG_IGN ? &ignored : &watched, signal);
  }
  StartProgramsWithEndSignalsIgnored(ignored);
  gSignalFd = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  gWakeFd = gSignalFd >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (gWakeFd < 0) LetEndSignalsThrough(std::strerror(errno));
}

void RequestEnd() {
  gEndRequested = true;
  if (gWatching) Wake(gWakeFd);
  WakeLoopForEnd();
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
  void EndNow() noexcept {
    std::lock_guard hold(lock);
    if (stoodDown) return;
    try {
      endNow();
    } catch (...) {
      // The end does not depend on what failed in it.
    }
    TerminateProcess(0);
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

  // What the server says of one window: there, gone, or nothing (the
  // connection broke, or the reply's memory could not be had).
  enum class Answer { There, Gone, None };

  template <typename Reply>
  static Answer AnswerOf(Reply* reply, xcb_generic_error_t* error) {
    const Answer answer = reply != nullptr ? Answer::There : error != nullptr ? Answer::Gone : Answer::None;
    std::free(error);
    return answer;
  }

  // Whether both windows exist and `host` is `parent`'s child: the
  // requests go out together, one round trip. Nothing, when the server
  // gave no verdict.
  static std::optional<bool> Holds(xcb_connection_t* c, WindowId parent, WindowId message, WindowId host) {
    const auto parentCookie = xcb_get_window_attributes(c, parent);
    const auto messageCookie = xcb_get_window_attributes(c, message);
    const auto treeCookie = xcb_query_tree(c, host);
    Answer answers[3];
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, parentCookie, &error);
    answers[0] = AnswerOf(attributes, error);
    std::free(attributes);
    error = nullptr;
    attributes = xcb_get_window_attributes_reply(c, messageCookie, &error);
    answers[1] = AnswerOf(attributes, error);
    std::free(attributes);
    error = nullptr;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, treeCookie, &error);
    const bool child = tree != nullptr && tree->parent == parent;
    answers[2] = AnswerOf(tree, error);
    std::free(tree);
    for (const Answer answer : answers) {
      if (answer == Answer::Gone) return false;
    }
    for (const Answer answer : answers) {
      if (answer == Answer::None) return std::nullopt;
    }
    return child;
  }

  static void Run(Shared& shared, WindowId parent, WindowId message, WindowId host) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (const int error = xcb_connection_has_error(c); error != 0) {
      // The loop's own check still runs.
      std::fprintf(stderr,
                   "Panehost: the parent check beside the loop could not reach the X server (XCB error %d)\n",
                   error);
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
      // The server gone (logged out, crashed) takes the parent's windows
      // and ours with it: that is the parent's loss.
      if (Holds(c, parent, message, host) == false || xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        shared.EndNow();
        return;
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {shared.stop.Descriptor(), POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(kParentCheckInterval.count())) < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) break;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    }
    xcb_disconnect(c);
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

EndWatch::EndWatch(std::function<void()> onRequest, std::function<void()> endNow) {
  try {
    shared_ = std::make_shared<Shared>();
    shared_->endNow = std::move(endNow);
    if (gSignalFd < 0) return;  // let through already, and said why
    if (shared_->stop.Descriptor() < 0) {
      LetEndSignalsThrough(std::strerror(errno));
      return;
    }
    // Takes the end signals and the requests, has the loop carry out the
    // end, and keeps the bound; allocates nothing.
    thread_ = std::thread([shared = shared_, onRequest = std::move(onRequest)]() noexcept {
      std::optional<std::chrono::steady_clock::time_point> deadline;
      for (;;) {
        int timeout = -1;
        if (deadline) {
          const auto left =
              std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
          timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd fds[3] = {
            {gSignalFd, POLLIN, 0}, {gWakeFd, POLLIN, 0}, {shared->stop.Descriptor(), POLLIN, 0}};
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) return;
        if ((fds[2].revents & POLLIN) != 0) return;
        if (Drain(gSignalFd)) gEndRequested = true;
        Drain(gWakeFd);
        if (EndRequested() && !deadline) {
          deadline = std::chrono::steady_clock::now() + kLoopGrace;
          try {
            if (onRequest) onRequest();
          } catch (...) {
            // What it could not stop is left to the bound.
          }
          // Whatever loop turns next quits: the main loop, or a modal
          // box's, which it closes.
          WakeLoopForEnd();
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
          shared->EndNow();
          return;  // stood down meanwhile
        }
      }
    });
    gWatching = true;
  } catch (const std::exception& error) {
    LetEndSignalsThrough(error.what());
  }
}

EndWatch::~EndWatch() {
  StandDown();
}

void EndWatch::WatchParent(WindowId parent, WindowId message, WindowId host) {
  if (parent_ || !shared_) return;
  try {
    parent_ = std::make_unique<ParentCheck>(shared_, parent, message, host);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Panehost: the parent check beside the loop could not be started (%s)\n",
                 error.what());
  }
}

void EndWatch::EndForLostServer() {
  if (shared_) shared_->EndNow();
}

void EndWatch::StandDown() {
  if (!shared_) return;
  {
    std::lock_guard hold(shared_->lock);
    if (shared_->stoodDown) return;
    shared_->stoodDown = true;
  }
  shared_->stop.Set();
  if (thread_.joinable()) thread_.join();
  gWatching = false;
  parent_.reset();
}

}  // namespace panehost::platform
