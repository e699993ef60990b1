/*
 * Handles the parent's two messages for the host window. CMIPCMessage reads and acknowledges the
 * announced block, then by its kind either hands the trimmed text to the page's callback as UTF-8
 * or navigates. CMIPCFreeMapping releases, through the shared registry, a block the host sent.
 * Navigation takes a plain address, or a JSON object whose "Path" pack is unpacked into the
 * window's unpack folder and whose "Url" is opened in that folder or as given, whichever names an
 * existing file. A text that cannot be received or handed on yields a reason string instead of an
 * exception.
 */
#include "bridge/parent_message_handler.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "bridge/json_text.h"
#include "bridge/page_callback.h"
#include "ipc/ipc_message.h"
#include "ipc/utf_text.h"

namespace panehost::bridge {
namespace {

constexpr char16_t kBlankOrControl = 32;  // trimming removes units up to this
// At most this many units from the first "?" on are removed from "Url" to
// get the name whose existence is tested.
constexpr size_t kQueryCutLength = 255;

// Drops units of 32 and below (space, every C0 control, a terminating zero) from both ends; u"
// a\0" gives u"a", and an all-blank text gives an empty view.
std::u16string_view Trim(std::u16string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] <= kBlankOrControl) ++first;
  while (last > first && text[last - 1] <= kBlankOrControl) --last;
  return text.substr(first, last - first);
}

// Only an existing regular file counts; a filesystem error lands in ec and reads as false, and an
// empty path is false without asking the filesystem.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

}  // namespace

void ParentMessageHandler::CMIPCFreeMapping(uint32_t wParam) {
  ipc::TIPCSendMessage::FreeMapping(wParam, registry_);
}

std::string ParentMessageHandler::CMIPCMessage(uint32_t wParam, int32_t lParam) {
  const ipc::PostMessageFn post = [this](ipc::WindowHandle w, uint32_t m, uint32_t wp, int32_t lp) {
    return window_.PostMessage(w, m, wp, lp);
  };
  std::u16string received;
  {
    // The acknowledgment goes out when this scope ends, so each early return below still
    // acknowledges the block.
    ipc::TIPCReceiveMessage message(lParam, post);
    // A text above the receiver's ceiling is acknowledged and goes no further.
    if (message.Dropped()) {
      return "a text from the parent was dropped: its " + std::to_string(message.MessageLength()) +
             " bytes are more than the " + std::to_string(ipc::kMaxReceivedPayload) + " taken";
    }
    if (message.OpenError() != 0) {
      return "a text from the parent was dropped: its block could not be opened (" +
             std::string(std::strerror(message.OpenError())) + ")";
    }
    if (message.OutOfMemory()) {
      return "a text from the parent was dropped: not enough memory to copy its " +
             std::to_string(message.MessageLength()) + " bytes";
    }
    // The text is taken before the scope ends, so it is still held after the block is
    // acknowledged.
    received = message.TakeMessage();
  }  // acknowledged here
  try {
    // A view into received; for page text it is last used before received is released below.
    const std::u16string_view trimmed = Trim(received);
    // Kinds other than page text and navigation are read, acknowledged and then ignored, with an
    // empty result.
    if (wParam == ipc::kKindPageText) {
      if (!window_.HasBrowser()) return "a text from the parent was dropped: the page has no browser yet";
      std::string utf8 = ipc::Utf16ToUtf8(trimmed);
      // Only one form of a large text is kept at a time.
      std::u16string().swap(received);
      CallPageCallback(window_, std::move(utf8));
    } else if (wParam == ipc::kKindNavigate) {
      // The JSON test uses the trimmed form; a plain address uses the text as received.
      Navigate(received, trimmed);
    }
  } catch (const std::bad_alloc&) {
    return "a text from the parent was dropped: not enough memory to hand it on";
  }
  return {};
}

void ParentMessageHandler::Navigate(std::u16string_view received, std::u16string_view trimmed) {
  window_.StopLoad();
  // Example: u"  {\"Url\":\"a\"}\0" trims to the braces and is read as JSON; a lone "{" is too
  // short to qualify.
  if (trimmed.size() >= 2 && trimmed.front() == u'{' && trimmed.back() == u'}') {
    NavigateByJson(ipc::Utf16ToUtf8(trimmed));
    return;
  }
  // A plain address, as received but without its terminating zero unit.
  if (!received.empty() && received.back() == u'\0') received.remove_suffix(1);
  // Blanks around a plain address are kept; only one final zero unit is removed.
  window_.OpenUrl(ipc::Utf16ToUtf8(received));
}

void ParentMessageHandler::NavigateByJson(const std::string& utf8Json) {
  const auto parsed = ParseJsonLenient(utf8Json);
  // Loading has already been stopped, so an unreadable object leaves the view stopped with nothing
  // opened.
  if (!parsed) return;

  const std::string unpackDir = window_.UnpackDir();
  const std::string pack = MemberText(*parsed, "Path");
  // Unpacking runs only when "Path" names an existing regular file; if it throws, the message is
  // shown and nothing is opened.
  if (FileExists(pack)) {
    try {
      window_.UnpackFile(pack, unpackDir);
    } catch (const std::exception& e) {
      window_.ShowErrorBox(e.what());
      return;
    }
  }

  const std::string url = MemberText(*parsed, "Url");
  std::u16string testName = ipc::Utf8ToUtf16(url);
  // Example: "page.html?x=1" tests "page.html". At most 255 units are erased, so the tail of a
  // longer query stays in the tested name.
  if (const size_t query = testName.find(u'?'); query != std::u16string::npos)
    testName.erase(query, kQueryCutLength);
  const std::string test = ipc::Utf16ToUtf8(testName);

  // The unpacked copy is tried first, by plain concatenation; the address opened keeps its query,
  // and when neither file exists nothing opens.
  if (FileExists(unpackDir + test)) {
    window_.OpenUrl(unpackDir + url);
  } else if (FileExists(test)) {
    window_.OpenUrl(url);
  }
}

}  // namespace panehost::bridge
