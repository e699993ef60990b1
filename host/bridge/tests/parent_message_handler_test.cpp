// Blocks from the parent, made in real shared memory as the parent makes
// them, through the host window's handlers; the window is a recording fake.
#include "bridge/parent_message_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "bridge/page_callback.h"
#include "ipc/ipc_message.h"
#include "ipc/shared_block.h"
#include "ipc/utf_text.h"
#include "recording_window.h"
#include "tight_address_space.h"

namespace panehost::bridge {
namespace {

using testing::RecordingWindow;
using testing::TightAddressSpace;
namespace fs = std::filesystem;

constexpr ipc::WindowHandle kParentMessageWindow = 0x00D00004;
constexpr uint32_t kParentBlockHandle = 0x1234;  // the parent's own handle, handed back on acknowledgment

class ParentMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<uint32_t> testNo{0};
    nextId_ = static_cast<uint32_t>(::getpid()) * 4096u + 3072u + testNo++ * 32u;
    dir_ = fs::temp_directory_path() / ("parent_msg_test_" + std::to_string(nextId_));
    fs::create_directories(dir_ / "unpack");
    window_.unpackDir = (dir_ / "unpack").string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Makes a block as the parent does, announces it to the host with `kind`
  // and closes it again once the host is done, as the parent would on the
  // acknowledgment. What the host says of the text on standard error goes
  // to said_ ("" when it says nothing).
  void Deliver(uint32_t kind, const std::u16string& text) {
    const auto id = static_cast<ipc::TMappingID>(nextId_++);
    const auto payload = ipc::TextPayload(text);
    auto made = ipc::CreateSharedBlock(ipc::MappingName(id), ipc::kHeaderSize + payload.size());
    ASSERT_EQ(made.status, ipc::CreateStatus::Created);
    {
      auto view = ipc::WritableBlockView::Map(made.block, ipc::kHeaderSize + payload.size());
      ASSERT_TRUE(view);
      ipc::WriteHeader(view->Bytes(), {static_cast<uint32_t>(kParentMessageWindow), kParentBlockHandle,
                                       static_cast<uint32_t>(payload.size())});
      std::copy(payload.begin(), payload.end(), view->Bytes().begin() + ipc::kHeaderSize);
    }
    said_ = handler_.CMIPCMessage(kind, id);
  }
  void ExpectOneAcknowledgment() {
    ASSERT_EQ(window_.posted.size(), 1u);
    EXPECT_EQ(window_.posted[0].window, kParentMessageWindow);
    EXPECT_EQ(window_.posted[0].msg, ipc::CM_IPC_FREEMAPPING);
    EXPECT_EQ(window_.posted[0].wParam, kParentBlockHandle);
    EXPECT_EQ(window_.posted[0].lParam, 0);
  }
  void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<html></html>";
  }

  uint32_t nextId_ = 0;
  std::string said_;
  fs::path dir_;
  RecordingWindow window_;
  ipc::MappingRegistry registry_;
  ParentMessageHandler handler_{window_, registry_};
};

TEST_F(ParentMessageTest, TextForThePageGoesToGetJsonCallbackTrimmed) {
  Deliver(ipc::kKindPageText, u" \r\n{\"msg\":\"你好\"}\t ");
  ExpectOneAcknowledgment();
  ASSERT_EQ(window_.scripts.size(), 1u);
  EXPECT_EQ(window_.scripts[0].text, GetJsonCallbackScript("{\"msg\":\"你好\"}"));
  EXPECT_EQ(window_.scripts[0].sourceUrl, "about:blank");
}

TEST_F(ParentMessageTest, TextForThePageIsDroppedWithoutBrowserButAcknowledged) {
  window_.hasBrowser = false;
  Deliver(ipc::kKindPageText, u"{}");
  EXPECT_EQ(said_, "a text from the parent was dropped: the page has no browser yet");
  ExpectOneAcknowledgment();
  EXPECT_TRUE(window_.scripts.empty());
}

TEST_F(ParentMessageTest, OtherKindsAreReadAndAcknowledgedOnly) {
  for (uint32_t kind : {2u, 3u, 7u, 0xFFFFFFFFu}) {
    window_.posted.clear();
    Deliver(kind, u"http://127.0.0.1/ignored");
    ExpectOneAcknowledgment();
  }
  EXPECT_TRUE(window_.calls.empty());
  EXPECT_TRUE(window_.scripts.empty());
}

TEST_F(ParentMessageTest, PlainAddressIsOpenedAsReceived) {
  Deliver(ipc::kKindNavigate, u"  http://127.0.0.1:8000/page.html ");
  ExpectOneAcknowledgment();
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"StopLoad", "OpenUrl"}));
  EXPECT_EQ(window_.opened[0], "  http://127.0.0.1:8000/page.html ");
}

TEST_F(ParentMessageTest, NavigateJsonFindsThePageInTheUnpackFolderFirst) {
  Touch(dir_ / "unpack" / "pages" / "index.html");
  Touch(dir_ / "elsewhere.html");
  const std::string longQuery = "?" + std::string(300, 'q');
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> opened;
  };
  const std::string unpack = window_.unpackDir;
  const std::string elsewhere = (dir_ / "elsewhere.html").string();
  const Case cases[] = {
      {"page in the unpack folder", R"({"Url":"pages/index.html"})", {unpack + "pages/index.html"}},
      {"query kept for opening",
       R"({"Url":"pages/index.html?a=1&b=2"})",
       {unpack + "pages/index.html?a=1&b=2"}},
      {"blanks and line breaks around",
       " \n{\"Url\":\"pages/index.html\"}\r\n ",
       {unpack + "pages/index.html"}},
      {"found by its own name", R"({"Url":")" + elsewhere + R"(?x"})", {elsewhere + "?x"}},
      {"query over 255 characters leaves its tail", R"({"Url":"pages/index.html)" + longQuery + "\"}", {}},
      {"no such page", R"({"Url":"pages/missing.html"})", {}},
      {"folder is no page", R"({"Url":"pages"})", {}},
      {"no Url", R"({"Path":""})", {}},
      {"not JSON", R"({not json})", {}},
      {"text after the object is ignored", R"({"Url":"pages/index.html"} {})", {unpack + "pages/index.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window_.posted.clear();
    window_.calls.clear();
    window_.opened.clear();
    Deliver(ipc::kKindNavigate, ipc::Utf8ToUtf16(c.json));
    ExpectOneAcknowledgment();
    ASSERT_FALSE(window_.calls.empty());
    EXPECT_EQ(window_.calls[0], "StopLoad");
    EXPECT_EQ(window_.opened, c.opened);
  }
}

TEST_F(ParentMessageTest, NavigateJsonUnpacksThePackBeforeLookingForThePage) {
  Touch(dir_ / "site.pack");
  window_.onUnpack = [](const std::string& target) {
    std::ofstream(fs::path(target) / "start.html") << "<html></html>";
  };
  const std::string json =
      R"({"Path":")" + (dir_ / "site.pack").string() + R"(","Url":"start.html?from=parent"})";
  Deliver(ipc::kKindNavigate, ipc::Utf8ToUtf16(json));
  ExpectOneAcknowledgment();
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"StopLoad", "UnpackFile", "OpenUrl"}));
  EXPECT_EQ(window_.unpacked, (std::vector<std::string>{(dir_ / "site.pack").string()}));
  EXPECT_EQ(window_.opened, (std::vector<std::string>{window_.unpackDir + "start.html?from=parent"}));
}

TEST_F(ParentMessageTest, NavigateJsonStopsAtAPackThatFailsToUnpack) {
  Touch(dir_ / "broken.pack");
  Touch(dir_ / "unpack" / "start.html");
  window_.unpackError = "bad pack header";
  const std::string json = R"({"Path":")" + (dir_ / "broken.pack").string() + R"(","Url":"start.html"})";
  Deliver(ipc::kKindNavigate, ipc::Utf8ToUtf16(json));
  ExpectOneAcknowledgment();
  EXPECT_EQ(window_.errors, (std::vector<std::string>{"bad pack header"}));
  EXPECT_TRUE(window_.opened.empty());
}

TEST_F(ParentMessageTest, MissingPackIsSkippedSilently) {
  Touch(dir_ / "unpack" / "start.html");
  Deliver(ipc::kKindNavigate, ipc::Utf8ToUtf16(R"({"Path":"/no/such.pack","Url":"start.html"})"));
  EXPECT_TRUE(window_.unpacked.empty());
  EXPECT_EQ(window_.opened, (std::vector<std::string>{window_.unpackDir + "start.html"}));
}

TEST_F(ParentMessageTest, UnreadableBlockGivesEmptyTextAndNoAcknowledgment) {
  const auto missingId = static_cast<ipc::TMappingID>(nextId_++);
  handler_.CMIPCMessage(ipc::kKindNavigate, missingId);
  EXPECT_TRUE(window_.posted.empty());
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"StopLoad", "OpenUrl"}));
  EXPECT_EQ(window_.opened, (std::vector<std::string>{""}));

  handler_.CMIPCMessage(ipc::kKindPageText, missingId);
  EXPECT_TRUE(window_.posted.empty());
  ASSERT_EQ(window_.scripts.size(), 1u);
  EXPECT_EQ(window_.scripts[0].text, "GetJsonCallback(\"\")");
}

// A block that the host has no descriptor left to open may be whole: its
// text is dropped with a line, never taken for an empty one. Once a
// navigate was read as "" and stopped the page's load, and a text for the
// page reached it as "". Here every descriptor is taken, the reserve kept
// for receiving as well (a block of the parent's held open).
TEST_F(ParentMessageTest, BlockThatCannotBeOpenedForLackOfDescriptorsIsDroppedWithALine) {
  std::vector<ipc::SharedBlockHandle> made;
  std::vector<ipc::TMappingID> ids;
  for (int i = 0; i < 3; ++i) {
    const auto id = static_cast<ipc::TMappingID>(nextId_++);
    const auto payload = ipc::TextPayload(u"https://example.com/");
    auto block = ipc::CreateSharedBlock(ipc::MappingName(id), ipc::kHeaderSize + payload.size());
    ASSERT_EQ(block.status, ipc::CreateStatus::Created);
    auto view = ipc::WritableBlockView::Map(block.block, ipc::kHeaderSize + payload.size());
    ASSERT_TRUE(view);
    ipc::WriteHeader(view->Bytes(), {static_cast<uint32_t>(kParentMessageWindow), kParentBlockHandle,
                                     static_cast<uint32_t>(payload.size())});
    std::copy(payload.begin(), payload.end(), view->Bytes().begin() + ipc::kHeaderSize);
    made.push_back(std::move(block.block));
    ids.push_back(id);
  }
  ASSERT_TRUE(ipc::ReserveDescriptorForReceiving());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int highest = ::dup(STDIN_FILENO);
  ::close(highest);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
  std::vector<std::string> said;
  {
    const auto holdingTheReserve = ipc::ReadOnlyBlock::Open(ipc::MappingName(ids[0]));
    EXPECT_TRUE(holdingTheReserve);
    said.push_back(handler_.CMIPCMessage(ipc::kKindNavigate, ids[1]));
    said.push_back(handler_.CMIPCMessage(ipc::kKindPageText, ids[2]));
  }
  for (const int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (const std::string& line : said) {
    EXPECT_NE(line.find("a text from the parent was dropped: its block could not be opened"),
              std::string::npos)
        << line;
  }
  EXPECT_TRUE(window_.calls.empty()) << "no navigation, no text for the page";
  EXPECT_TRUE(window_.scripts.empty());
  EXPECT_TRUE(window_.posted.empty()) << "nothing was read, so nobody is known to acknowledge";
}

// A text the host does not copy is acknowledged all the same, so the parent
// can free its block, and nothing else happens for it: one above the
// ceiling, with its length (once without a word); one the memory for which
// cannot be had, with the reason. Memory running short once ended the host
// by std::terminate, even for a 300-byte text, whose copy took a step
// buffer of 1 MiB: a copy takes no more than the text now. Each case runs
// in a child process, whose address space it may take away.
TEST_F(ParentMessageTest, TextNotCopiedIsAcknowledgedAndDropped) {
  // Room for the host's own work on a short text, far less than a megabyte.
  constexpr size_t kRoom = size_t{512} << 10;
  constexpr uint64_t kAboveTheCeiling = ipc::kMaxReceivedPayload + 2;
  // Larger than the 64 MiB heap the allocator gives a thread.
  constexpr uint64_t kBeyondAnyHeap = uint64_t{65} << 20;
  struct Case {
    const char* what;
    uint64_t length;  // the payload length the header declares; 0: more than memory left
    bool squeezed;    // copied under a tight address space
    bool dropped;     // for want of memory, which the result then says
    bool handed;      // the text reached the page
  };
  const Case cases[] = {
      {"above the ceiling", kAboveTheCeiling, false, false, false},
      {"a 300-byte text with memory short", 300, true, false, true},
      {"a text larger than the memory left", 0, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.squeezed && testing::kAllocationFailuresAreFatal) continue;
    // More than the heap's free memory and the room together, and more
    // than the heap of another thread holds, so its copy cannot be had; the
    // child starts with this process's heap.
    const uint64_t length =
        c.length != 0 ? c.length : TightAddressSpace::FreeHeapBytes() + kRoom + kBeyondAnyHeap;
    // A block that declares the length; beyond its header it reads as zeros.
    const auto id = static_cast<ipc::TMappingID>(nextId_++);
    auto made = ipc::CreateSharedBlock(ipc::MappingName(id), ipc::kHeaderSize + length);
    ASSERT_EQ(made.status, ipc::CreateStatus::Created);
    std::vector<uint8_t> header(ipc::kHeaderSize);
    ipc::WriteHeader(header, {static_cast<uint32_t>(kParentMessageWindow), kParentBlockHandle,
                              static_cast<uint32_t>(length)});
    ASSERT_EQ(::pwrite(made.block.Descriptor(), header.data(), header.size(), 0),
              static_cast<ssize_t>(header.size()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string failure;
      {
        std::optional<TightAddressSpace> squeezed;
        if (c.squeezed) squeezed.emplace(kRoom);
        failure = handler_.CMIPCMessage(ipc::kKindPageText, id);
      }
      const std::string why =
          c.dropped ? "a text from the parent was dropped: not enough memory to copy its " +
                          std::to_string(length) + " bytes"
          : c.length == kAboveTheCeiling
              ? "a text from the parent was dropped: its 268435458 bytes are more than the 268435456 taken"
              : "";
      const bool acknowledged = window_.posted.size() == 1 && window_.posted[0].wParam == kParentBlockHandle;
      if (failure != why || !acknowledged || window_.scripts.size() != (c.handed ? 1u : 0u)) {
        std::fprintf(stderr, "failure \"%s\", %zu acknowledgments, %zu scripts\n", failure.c_str(),
                     window_.posted.size(), window_.scripts.size());
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(ParentMessageTest, AcknowledgmentFreesOnlyTheHostsOwnPendingBlocks) {
  const ipc::TMappingID id = ipc::TIPCSendMessage::Send(RecordingWindow::kHost, u"to parent", registry_);
  ASSERT_NE(id, 0);
  uint32_t handle = 0;
  ipc::TIPCReceiveMessage::Receive(id, [&](ipc::WindowHandle, uint32_t, uint32_t wp, int32_t) {
    handle = wp;
    return true;
  });
  handler_.CMIPCFreeMapping(handle + 1000);
  EXPECT_EQ(registry_.PendingCount(), 1u);
  handler_.CMIPCFreeMapping(handle);
  EXPECT_EQ(registry_.PendingCount(), 0u);
  EXPECT_FALSE(fs::exists("/dev/shm/" + ipc::MappingName(id)));
}

}  // namespace
}  // namespace panehost::bridge
