#pragma once
// The host's side of JS_VM: every script message from the page comes here.
// A page command (a JSON object with a positive "Command") is carried out
// by the host whatever the message's name; any other text is relayed by
// name to the parent.

#include <string_view>

#include "bridge/bridge_window.h"
#include "bridge/json_text.h"
#include "bridge/script_arguments.h"
#include "ipc/mapping_registry.h"

namespace panehost::bridge {

// Page commands the host carries out itself.
inline constexpr int64_t kCommandDownload = 1;
inline constexpr int64_t kCommandFileInfo = 2;

class PageBridge {
 public:
  explicit PageBridge(BridgeWindow& window, ipc::MappingRegistry& registry = ipc::DefaultMappingRegistry())
      : window_(window), registry_(registry) {}

  // `cwbProcessMessageReceived`: the message's name and argument list; the
  // result tells whether the message was handled.
  bool cwbProcessMessageReceived(std::string_view name, const ScriptArguments& args);

  // `DoJsonCommand`: true for commands 1 and 2, false (and nothing done)
  // for any other number. Command 2 adds "Size" and "Hash" to `command`.
  bool DoJsonCommand(Json& command);

 private:
  void RelayToParent(uint32_t kind, const std::string& utf8Text);
  void PlaceParentWindow(int32_t width, int32_t height);

  BridgeWindow& window_;
  ipc::MappingRegistry& registry_;
};

}  // namespace panehost::bridge
