#pragma once

#include <functional>

namespace panehost::platform {

// A repeating timer of the event loop, off when made. The handler may
// switch its own timer off or on while it runs.
class Timer {
 public:
  Timer(unsigned intervalMs, std::function<void()> onTick);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void SetEnabled(bool enabled);
  bool Enabled() const { return source_ != 0; }

 private:
  static int Tick(void* self);

  unsigned intervalMs_;
  std::function<void()> onTick_;
  unsigned source_ = 0;
};

}  // namespace panehost::platform
