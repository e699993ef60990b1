// The host's side of the window protocol against the parent stand-in, an
// independent plain-Xlib implementation of the parent's side.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/host_messages.h"
#include "child_process.h"
#include "gui_environment.h"
#include "platform/host_window.h"
#include "platform/pane_messages.h"
#include "platform/x_windows.h"

namespace panehost::app {
namespace {

using namespace std::chrono_literals;
constexpr auto kCeiling = 20s;

class StandInPeer : public ::testing::Test {
 protected:
  // The stand-in starts a program that ends at once; its windows stay.
  StandInPeer() : standIn_({STANDIN_PATH, "/bin/true"}) {
    // The line reads "MESSAGE_WINDOW <id>", and substr(15) skips that 15-character prefix. With no
    // line the id stays 0, which each test rejects first with ASSERT_NE.
    const auto line = standIn_.WaitForPrefix("MESSAGE_WINDOW ", kCeiling);
    messageWindow_ = line ? static_cast<platform::WindowId>(std::stoul(line->substr(15))) : 0;
  }
  ~StandInPeer() override { standIn_.WriteLine("quit"); }

  testsupport::ChildProcess standIn_;
  platform::WindowId messageWindow_ = 0;
  // A window of the host's own kind, used here only as the sender's handle.
  platform::HostWindow host_{"protocol", 100, 100};
};

TEST_F(StandInPeer, SetTextIsLoggedAndAnswered) {
  ASSERT_NE(messageWindow_, 0u);
  const std::string caption = "工程造价 - 第1页";
  EXPECT_TRUE(platform::SendSetText(host_.Handle(), messageWindow_, caption));
  EXPECT_EQ(standIn_.WaitForPrefix("WM_SETTEXT ", kCeiling), "WM_SETTEXT " + caption);
}

TEST_F(StandInPeer, PostedMessagesAreLoggedByKind) {
  ASSERT_NE(messageWindow_, 0u);
  struct Case {
    platform::PaneMessage message;
    std::vector<std::string> logged;
  };
  const auto make = [](std::uint32_t number, std::uint32_t wParam, std::uint32_t lParam) {
    platform::PaneMessage m;
    m.message = number;
    m.wParam = wParam;
    m.lParam = lParam;
    return m;
  };
  const Case cases[] = {
      {make(CM_BROWSER_READY, kBrowserReadyWParam, host_.Handle()),
       {"CM_BROWSER_READY wParam=0x20 lParam=" + std::to_string(host_.Handle())}},
      // The announced block is looked for, and there is none to acknowledge.
      {make(0x9C98, 3, static_cast<std::uint32_t>(-5)),
       {"CM_IPC_MESSAGE wParam=3 lParam=-5", "BLOCK id=-5 none"}},
      {make(0x9C99, 77, 0), {"CM_IPC_FREEMAPPING wParam=77 unknown"}},
      {make(0x0010, 0, 0), {"WM_CLOSE"}},
      {make(0x0401, 1, 2), {"MESSAGE 0x0401 wParam=1 lParam=2"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::PostMessage(messageWindow_, c.message));
    // Without a flush the posted message could sit in the client queue while the test waits on the
    // log.
    platform::FlushRequests();
    for (const auto& logged : c.logged) {
      // Skips the STARTED and EXITED lines about the launched program, since they can arrive
      // between the protocol lines.
      const auto line = standIn_.WaitForLine(
          [](const std::string& l) { return l.rfind("STARTED", 0) != 0 && l.rfind("EXITED", 0) != 0; },
          kCeiling);
      EXPECT_EQ(line, logged);
    }
  }
}

}  // namespace
}  // namespace panehost::app
