// The cross-process window protocol against windows of another X client.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gui_environment.h"
#include "platform/host_window.h"
#include "platform/main_loop.h"
#include "platform/pane_messages.h"
#include "platform/x_windows.h"
#include "x_peer.h"

namespace panehost::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::XPeer;

// Cross-client round trips need only the X server, so a shorter ceiling suffices than for the web
// engine.
constexpr auto kCeiling = 10s;

TEST(XWindows, AnswersForLiveAndVanishedWindows) {
  XPeer peer;
  const WindowId top = peer.CreateWindow(0, 300, 200);
  const WindowId child = peer.CreateWindow(top, 50, 40);
  // Destroyed through the peer's synced request, so this program's connection already sees it
  // gone.
  const WindowId gone = peer.CreateWindow();
  peer.DestroyWindow(gone);

  EXPECT_TRUE(IsWindow(top));
  EXPECT_TRUE(IsWindow(child));
  EXPECT_FALSE(IsWindow(0));
  EXPECT_FALSE(IsWindow(gone));

  EXPECT_EQ(ParentOf(child), top);
  // The parent of a top-level window is the root, which is reported as 0.
  EXPECT_EQ(ParentOf(top), 0u) << "a window under the root has no parent";
  EXPECT_EQ(ParentOf(gone), 0u);

  Rect client;
  ASSERT_TRUE(ClientRect(top, client));
  // The client rectangle starts at 0,0 with the size given at creation.
  EXPECT_EQ(client, (Rect{0, 0, 300, 200}));
  EXPECT_FALSE(ClientRect(gone, client));

  const Rect screen = VirtualScreen();
  EXPECT_GT(screen.Width(), 0);
  EXPECT_GT(screen.Height(), 0);
}

TEST(XWindows, HostWindowBecomesChildOfAForeignWindow) {
  XPeer peer;
  const WindowId parent = peer.CreateWindow(0, 400, 300);
  HostWindow host("embedded", 200, 100);
  host.Show();
  ASSERT_TRUE(SetParent(host.Handle(), parent));
  // Flushes the reparent request so the server has it before the parent is queried.
  FlushRequests();
  EXPECT_EQ(ParentOf(host.Handle()), parent);
  LowerToBottom(host.Handle());
  // Only checked for returning without error; their effect on stacking and focus is not verified.
  RaiseAndActivate(host.Handle());
  EXPECT_FALSE(SetParent(host.Handle(), 0x7ffffff0u)) << "no such parent";
  EXPECT_EQ(ParentOf(host.Handle()), parent);
}

TEST(PaneMessages, PostCarriesNumberParametersAndSender) {
  struct Case {
    const char* name;
    bool (*post)(WindowId, const PaneMessage&);
  };
  // Both posting functions must deliver exactly the same four values.
  const Case cases[] = {{"PostMessage", PostMessage}, {"PostMessageNoWait", PostMessageNoWait}};
  XPeer peer;
  const WindowId target = peer.CreateWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneMessage message;
    message.message = 0x9C98;
    message.wParam = 3;
    message.lParam = 0xFFFFFFFEu;  // -2 as a 32-bit value
    message.sender = 0x1234;
    ASSERT_TRUE(c.post(target, message));
    // Pushes the event out of this program's connection before the peer starts waiting.
    FlushRequests();
    const auto got = peer.NextMessage(kCeiling);
    ASSERT_TRUE(got.has_value());
    // 0 marks a PANE_MESSAGE.
    EXPECT_EQ(got->type, 0u);
    EXPECT_EQ(got->l[0], 0x9C98u);
    EXPECT_EQ(got->l[1], 3u);
    EXPECT_EQ(got->l[2], 0xFFFFFFFEu);
    EXPECT_EQ(got->l[3], 0x1234u);
  }
}

TEST(PaneMessages, PostToMissingWindowFails) {
  XPeer peer;
  const WindowId gone = peer.CreateWindow();
  peer.DestroyWindow(gone);
  // 0 never names a window, so the post fails before reaching the server.
  EXPECT_FALSE(PostMessage(0, PaneMessage{}));
  EXPECT_FALSE(PostMessage(gone, PaneMessage{}));
}

TEST(PaneMessages, PostWithoutWaitToMissingWindowLeavesLaterChecksRight) {
  XPeer peer;
  const WindowId live = peer.CreateWindow();
  const WindowId gone = peer.CreateWindow();
  peer.DestroyWindow(gone);
  EXPECT_FALSE(PostMessageNoWait(0, PaneMessage{}));
  // The server's error for the vanished window comes later; it must end
  // neither the program nor the verdict of the checked calls after it.
  for (int i = 0; i < 3; ++i) {
    // Without waiting for the server, the call cannot yet know the window is gone and reports
    // success.
    EXPECT_TRUE(PostMessageNoWait(gone, PaneMessage{}));
  }
  FlushRequests();
  PaneMessage message;
  message.message = 0x9C99;
  // This checked call must judge only its own request, not the earlier unchecked errors.
  ASSERT_TRUE(PostMessage(live, message));
  EXPECT_TRUE(IsWindow(live));
  EXPECT_FALSE(IsWindow(gone));
  FlushRequests();
  const auto got = peer.NextMessage(kCeiling);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->l[0], 0x9C99u);
}

TEST(PaneMessages, HostWindowDispatchesByMessageNumber) {
  HostWindow host("receiver", 100, 100);
  std::vector<PaneMessage> ipc;
  std::vector<PaneMessage> free;
  host.Messages().SetHandler(0x9C98, [&](const PaneMessage& m) { ipc.push_back(m); });
  host.Messages().SetHandler(0x9C99, [&](const PaneMessage& m) { free.push_back(m); });

  XPeer peer;
  const WindowId sender = peer.CreateWindow();
  peer.Post(host.Handle(), 0x1234, 1, 2, sender);  // no handler: dropped
  peer.Post(host.Handle(), 0x9C98, 1, 77, sender);
  peer.Post(host.Handle(), 0x9C99, 5, 0, sender);
  // -9 travels as a 32-bit pattern and comes back as -9 when cast back to a signed int.
  peer.Post(host.Handle(), 0x9C98, 0, static_cast<std::uint32_t>(-9), 0);
  // Messages for one number arrive in posting order, so ipc[0] is the post with lParam 77.
  ASSERT_TRUE(RunLoopUntil([&] { return ipc.size() == 2 && free.size() == 1; }, kCeiling));
  EXPECT_EQ(ipc[0].wParam, 1u);
  EXPECT_EQ(ipc[0].lParam, 77u);
  EXPECT_EQ(ipc[0].sender, sender);
  EXPECT_EQ(static_cast<std::int32_t>(ipc[1].lParam), -9);
  EXPECT_EQ(ipc[1].sender, 0u);
  EXPECT_EQ(free[0].wParam, 5u);
}

TEST(PaneMessages, SetTextWaitsForTheReceiversAnswer) {
  HostWindow host("sender", 100, 100);
  XPeer peer;
  const WindowId receiver = peer.CreateWindow();
  const std::string caption = "工程造价 — caption";
  std::string received;
  std::atomic<bool> replied{false};
  std::thread answering([&] {
    // The set-text message carries the sender window in its fourth long and the property holding
    // the text in its third.
    const auto message = peer.NextMessage(kCeiling);
    if (!message || message->l[0] != kWmSetText) {
      return;
    }
    received = peer.ReadText(message->l[3], message->l[2]);
    // The sender must still be waiting when the answer comes.
    std::this_thread::sleep_for(200ms);
    // Set before Reply, so the main thread sees true only if SendSetText was still blocked when
    // the answer came.
    replied = true;
    peer.Reply(message->l[3]);
  });
  const bool answered = SendSetText(host.Handle(), receiver, caption);
  const bool sawReply = replied.load();
  answering.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(sawReply) << "SendSetText returned before the answer";
  EXPECT_EQ(received, caption);
}

TEST(PaneMessages, SetTextStopsWaitingWhenTheReceiverVanishes) {
  HostWindow host("sender", 100, 100);
  XPeer peer;
  const WindowId receiver = peer.CreateWindow();
  std::thread vanishing([&] {
    // The receiver is destroyed on the first message without any reply, so SendSetText must notice
    // it is gone.
    peer.NextMessage(kCeiling);
    peer.DestroyWindow(receiver);
  });
  EXPECT_FALSE(SendSetText(host.Handle(), receiver, "never answered"));
  vanishing.join();
  // The receiver no longer exists, so this call fails without waiting for an answer.
  EXPECT_FALSE(SendSetText(host.Handle(), receiver, "gone before sending"));
}

}  // namespace
}  // namespace panehost::platform
