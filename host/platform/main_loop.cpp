#include "platform/main_loop.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/end_watch.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace panehost::platform {

namespace {

// The page and the parent answer a message within a few hundred
// microseconds; a thread that has gone to sleep takes about as long again to
// be woken on a busy or virtualised machine. So before the loop blocks it
// keeps looking for ready sources for this long; when nothing comes it
// blocks as before.
constexpr std::chrono::microseconds kLookBeforeSleeping{200};

gint LookThenPoll(GPollFD* fds, guint count, gint timeout) {
  if (timeout != 0) {
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    do {
      const gint ready = g_poll(fds, count, 0);
      if (ready != 0) {
        return ready;
      }
    } while (std::chrono::steady_clock::now() < until);
  }
  return g_poll(fds, count, timeout);
}

// The loop's context once the toolkit runs; the watch wakes it.
std::atomic<GMainContext*> gLoopContext{nullptr};

// A source that is ready once an end has been asked for: made in advance,
// so that an end needs no allocation to reach the loop, and dispatched in
// whatever loop turns, a modal box's too.
gboolean EndAskedFor(GSource*, gint* timeout) {
  *timeout = -1;
  return EndRequested() ? TRUE : FALSE;
}
gboolean EndAskedFor(GSource*) {
  return EndRequested() ? TRUE : FALSE;
}
gboolean QuitForEnd(GSource*, GSourceFunc, gpointer) {
  QuitLoop();
  return G_SOURCE_REMOVE;
}
GSourceFuncs gEndSourceFuncs = {EndAskedFor, EndAskedFor, QuitForEnd, nullptr, nullptr, nullptr};

std::function<void()> gServerLost;
XIOErrorHandler gToolkitServerLost = nullptr;

int OnXServerLost(Display* display) {
  if (!gServerLost) return gToolkitServerLost != nullptr ? gToolkitServerLost(display) : 0;
  gServerLost();
  std::fflush(nullptr);
  TerminateProcess(0);
}

}  // namespace

bool InitGui(int& argc, char**& argv) {
  // The cross-process window protocol is X11; other backends cannot speak it.
  gdk_set_allowed_backends("x11");
  if (gtk_init_check(&argc, &argv) == FALSE) {
    return false;
  }
  // Our window lives inside another process's window, which may be
  // destroyed at any moment and takes ours with it; the toolkit's requests
  // on it then fail. Such errors are expected, so a trap that is never
  // popped keeps them from ending the program (the parent check ends it).
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  // The toolkit's own handler ends the process with code 1 and leaves
  // everything behind.
  gToolkitServerLost = XSetIOErrorHandler(OnXServerLost);
  GSource* end = g_source_new(&gEndSourceFuncs, sizeof(GSource));
  g_source_set_priority(end, G_PRIORITY_HIGH);
  g_source_attach(end, g_main_context_default());
  g_source_unref(end);
  gLoopContext = g_main_context_default();
  return true;
}

void OnServerLost(std::function<void()> action) {
  gServerLost = std::move(action);
}

void RunLoop() {
  if (EndRequested()) {
    return;
  }
  GMainContext* context = g_main_context_default();
  GPollFunc previous = g_main_context_get_poll_func(context);
  g_main_context_set_poll_func(context, LookThenPoll);
  gtk_main();
  g_main_context_set_poll_func(context, previous);
}

void QuitLoop() {
  CloseMessageBoxes();
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling) {
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    // Blocks for at most one short wake-up so the deadline is honoured even
    // when no event comes.
    constexpr guint kWakeMs = 10;
    // Our own reference keeps the source valid to destroy after the
    // iteration, whether or not it fired.
    GSource* wake = g_timeout_source_new(kWakeMs);
    g_source_set_callback(
        wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

void WakeLoopForEnd() {
  if (GMainContext* context = gLoopContext.load(); context != nullptr) g_main_context_wakeup(context);
}

void PostToLoop(std::function<void()> step) {
  // Ownership passes to the idle source, which frees it once it has run.
  auto owned = std::make_unique<std::function<void()>>(std::move(step));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace panehost::platform
