#pragma once
// The host window's handlers for the two messages that come from the
// parent: a block announced to the host, and the acknowledgment of a block
// the host sent.

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/bridge_window.h"
#include "ipc/mapping_registry.h"

namespace panehost::bridge {

class ParentMessageHandler {
 public:
  explicit ParentMessageHandler(BridgeWindow& window,
                                ipc::MappingRegistry& registry = ipc::DefaultMappingRegistry())
      : window_(window), registry_(registry) {}

  // `CMIPCMessage`: wParam is the kind, lParam the block ID. The block is
  // read and acknowledged first, whatever the kind. When the memory to
  // handle the text cannot be had, the text is dropped and the result says
  // why; it is empty otherwise.
  std::string CMIPCMessage(uint32_t wParam, int32_t lParam);
  // `CMIPCFreeMapping`: wParam is the handle of a block the host sent.
  void CMIPCFreeMapping(uint32_t wParam);

 private:
  void Navigate(std::u16string_view received, std::u16string_view trimmed);
  void NavigateByJson(const std::string& utf8Json);

  BridgeWindow& window_;
  ipc::MappingRegistry& registry_;
};

}  // namespace panehost::bridge
