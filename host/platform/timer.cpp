#include "platform/timer.h"

#include <glib.h>

namespace panehost::platform {

Timer::Timer(unsigned intervalMs, std::function<void()> onTick)
    : intervalMs_(intervalMs), onTick_(std::move(onTick)) {}

Timer::~Timer() {
  SetEnabled(false);
}

void Timer::SetEnabled(bool enabled) {
  if (enabled == Enabled()) {
    return;
  }
  if (enabled) {
    source_ = g_timeout_add(intervalMs_, reinterpret_cast<GSourceFunc>(&Timer::Tick), this);
  } else {
    g_source_remove(source_);
    source_ = 0;
  }
}

int Timer::Tick(void* self) {
  auto* timer = static_cast<Timer*>(self);
  const unsigned running = timer->source_;
  timer->onTick_();
  // Switching off (or off and on again) inside the handler already replaced
  // this source; it must not run on.
  return timer->source_ == running ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace panehost::platform
