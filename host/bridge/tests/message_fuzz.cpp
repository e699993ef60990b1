// Any text as the first argument of any page message: the bridge must not
// crash, and what the compact writer writes must read back as the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/json_text.h"
#include "bridge/jsvm_script.h"
#include "bridge/page_bridge.h"
#include "fuzzing/long_inputs.h"
#include "recording_window.h"

namespace {

using panehost::bridge::testing::RecordingWindow;

// Keeps nothing between inputs, so memory stays flat over a long run.
class QuietWindow : public RecordingWindow {
 public:
  void Reset() { *this = QuietWindow(); }
};

}  // namespace

// Page texts long enough to nest 100,000 levels deep.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  panehost::fuzzing::AskForLongInputs(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace panehost::bridge;
  if (size == 0) return 0;
  static panehost::ipc::MappingRegistry registry;
  static QuietWindow window;
  window.Reset();
  const std::string_view names[] = {kMsgSendJson, kMsgGetJson, kMsgSetCaption,
                                    kMsgSetClose, kMsgSetSize, "Other"};
  const std::string_view name = names[data[0] % std::size(names)];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  PageBridge bridge(window, registry);
  bridge.cwbProcessMessageReceived(name, {text, static_cast<int32_t>(size)});
  registry.ReleaseAllMappings();

  if (const auto parsed = ParseJsonLenient(text)) {
    const std::string written = WriteCompactJson(*parsed);
    const auto reread = ParseJsonLenient(written);
    if (!reread || *reread != *parsed) __builtin_trap();
  }
  return 0;
}
