#pragma once
// The host's side of JS_VM: every script message from the page comes here.
// A page command (a JSON object with a positive "Command") is carried out
// by the host whatever the message's name; any other text is relayed by
// name to the parent.

#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge_window.h"
#include "bridge/digest_queue.h"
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

  // Ends the digests still running; no answer of theirs reaches the page.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // `cwbProcessMessageReceived`: the message's name and argument list; the
  // result tells whether the message was handled. When the page's text
  // could not be handed on, `failure` (when given) says why, for the
  // page's call to report; it is left empty otherwise.
  bool cwbProcessMessageReceived(std::string_view name, const ScriptArguments& args,
                                 std::string* failure = nullptr);

  // `DoJsonCommand`: true for commands 1 and 2, false (and nothing done)
  // for any other number. Command 2 reads the file off this thread; once
  // it has, the page gets `command` with "Size" and "Hash" added, through
  // RunOnMainLoop. When the file cannot be read at all (no thread to read
  // it), `failure` (when given) says why and no answer comes.
  bool DoJsonCommand(Json command, std::string* failure = nullptr);

 private:
  // Empty when the text went to the parent, else why it could not.
  std::string RelayToParent(uint32_t kind, const std::string& utf8Text);
  void PlaceParentWindow(int32_t width, int32_t height);
  // Empty when the digest is under way, else why it could not be begun.
  std::string AnswerFileInfo(Json command);
  // On the loop: the page's object (as written by WriteCompactJson) goes
  // back to the page with "Size" and "Hash" set.
  void AnswerPage(std::string asked, int64_t size, const std::string& md5);

  BridgeWindow& window_;
  ipc::MappingRegistry& registry_;
  // Lets an answer that was queued for the loop find out, there, that the
  // bridge has gone meanwhile.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  // Last: its threads, which use the members above, end first.
  DigestQueue digests_;
};

}  // namespace panehost::bridge
