#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/pane_messages.h"

namespace panehost::platform {

// Receives the posted messages that reach one of our windows and calls the
// handler registered for each message number. Messages without a handler
// are dropped. Lives as long as the window it watches.
class MessageReceiver {
 public:
  using Handler = std::function<void(const PaneMessage&)>;

  MessageReceiver() = default;
  ~MessageReceiver();
  MessageReceiver(const MessageReceiver&) = delete;
  MessageReceiver& operator=(const MessageReceiver&) = delete;

  // Starts watching `window`, a window of the toolkit's in this process.
  void Attach(WindowId window);
  void SetHandler(std::uint32_t message, Handler handler);

  // Entry for the toolkit's event filter; true when the event was ours.
  bool Dispatch(const PaneMessage& message);

 private:
  void* gdkWindow_ = nullptr;
  std::map<std::uint32_t, Handler> handlers_;
};

}  // namespace panehost::platform
