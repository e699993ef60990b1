// The page's messages through the bridge, with real shared-memory blocks
// and real files; the window is a recording fake.
#include "bridge/page_bridge.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bridge/digest_queue.h"
#include "bridge/expand_path.h"
#include "bridge/file_digest.h"
#include "bridge/jsvm_script.h"
#include "bridge/page_callback.h"
#include "ipc/ipc_message.h"
#include "ipc/utf_text.h"
#include "recording_window.h"

namespace panehost::bridge {
namespace {

using testing::RecordingWindow;
namespace fs = std::filesystem;

constexpr uint32_t kIdsPerTest = 64;

std::string DecodeCallbackArgument(const std::string& script) {
  const std::string prefix = "GetJsonCallback(\"";
  EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
  EXPECT_EQ(script.substr(script.size() - 2), "\")");
  const std::string b64 = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : b64) {
    if (ch == '=') break;
    acc = (acc << 6) | static_cast<uint32_t>(kAlphabet.find(ch));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<uint32_t> testNo{0};
    base_ = static_cast<uint32_t>(::getpid()) * 4096u + 2048u + testNo++ * kIdsPerTest;
    registry_.SeedMappingIDCounter(static_cast<ipc::TMappingID>(base_));
    dir_ = fs::temp_directory_path() /
           ("bridge_test_" + std::to_string(::getpid()) + "_" + std::to_string(base_));
    fs::create_directories(dir_);
    window_.programFolder = dir_.string() + "/";
  }
  void TearDown() override {
    registry_.ReleaseAllMappings();
    for (uint32_t i = 0; i <= kIdsPerTest; ++i) {
      EXPECT_FALSE(fs::exists("/dev/shm/" + ipc::MappingName(static_cast<ipc::TMappingID>(base_ + i))));
    }
    fs::remove_all(dir_);
  }
  bool Message(std::string_view name, ScriptArguments args, std::string* failure = nullptr) {
    return bridge_.cwbProcessMessageReceived(name, args, failure);
  }
  void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // The text of the block announced by window_.posted[i], read as the parent would.
  std::u16string AnnouncedText(size_t i) {
    const auto& p = window_.posted.at(i);
    std::vector<testing::Posted> acks;
    const std::u16string text = ipc::TIPCReceiveMessage::Receive(
        p.lParam, [&](ipc::WindowHandle w, uint32_t m, uint32_t wp, int32_t lp) {
          acks.push_back({w, m, wp, lp});
          return true;
        });
    EXPECT_EQ(acks.size(), 1u);
    if (acks.size() == 1) {
      EXPECT_EQ(acks[0].window, RecordingWindow::kHost);
      EXPECT_EQ(acks[0].msg, ipc::CM_IPC_FREEMAPPING);
      EXPECT_TRUE(registry_.FreeMapping(acks[0].wParam));
    }
    return text;
  }

  uint32_t now_ = 1;
  ipc::MappingRegistry registry_{[this] { return now_; }};
  uint32_t base_ = 0;
  fs::path dir_;
  RecordingWindow window_;
  PageBridge bridge_{window_, registry_};
};

TEST_F(PageBridgeTest, GetJsonAndSetJsonReachTheParentAsKinds3And2) {
  struct Case {
    std::string_view name;
    std::string text;
    uint32_t kind;
  };
  const Case cases[] = {
      {kMsgSendJson, "{\"q\":\"工程造价\"}", ipc::kKindPageGetJson},
      {kMsgGetJson, "plain text, not JSON", ipc::kKindPageSetJson},
      {kMsgSendJson, "[1,2,3]", ipc::kKindPageGetJson},
      {kMsgSendJson, "{\"Command\":\"two\"}", ipc::kKindPageGetJson},
      {kMsgSendJson, "{\"Command\":0}", ipc::kKindPageGetJson},
      {kMsgSendJson, "{\"Command\":", ipc::kKindPageGetJson},
      {kMsgGetJson, "", ipc::kKindPageSetJson},
      // Nested deeper than any page needs: not JSON, relayed as plain text.
      {kMsgSendJson,
       "{\"Command\":2,\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"b\":1}",
       ipc::kKindPageGetJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    window_.posted.clear();
    EXPECT_TRUE(Message(c.name, {c.text}));
    ASSERT_EQ(window_.posted.size(), 1u);
    EXPECT_EQ(window_.posted[0].window, RecordingWindow::kMessage);
    EXPECT_EQ(window_.posted[0].msg, ipc::CM_IPC_MESSAGE);
    EXPECT_EQ(window_.posted[0].wParam, c.kind);
    EXPECT_NE(window_.posted[0].lParam, 0);
    EXPECT_EQ(AnnouncedText(0), ipc::Utf8ToUtf16(c.text) + u'\0');
  }
  EXPECT_EQ(registry_.PendingCount(), 0u);
}

// A text that drew ID 0 (the host started shortly before its tick count
// wrapped) once had its block made and written, but was not announced: the
// page's call was rejected with "(Success)" and the block stayed until the
// end. ID 0 is skipped now.
TEST_F(PageBridgeTest, ATextAtTheCountersWrapGoesUnderTheNextId) {
  registry_.SeedMappingIDCounter(-1);
  std::string failure = "stale";
  EXPECT_TRUE(Message(kMsgSendJson, {std::string("at the wrap")}, &failure));
  EXPECT_EQ(failure, "");
  ASSERT_EQ(window_.posted.size(), 1u);
  EXPECT_GT(window_.posted[0].lParam, 0);
  EXPECT_FALSE(fs::exists("/dev/shm/" + ipc::MappingName(0)));
  EXPECT_EQ(AnnouncedText(0), u"at the wrap" + std::u16string(1, u'\0'));
  EXPECT_EQ(registry_.PendingCount(), 0u);
}

TEST_F(PageBridgeTest, MegabyteGetJsonArrivesWhole) {
  std::string text = "\"";
  while (text.size() < (1u << 20)) text += "数据 data ";
  text += "\"";
  EXPECT_TRUE(Message(kMsgSendJson, {text}));
  ASSERT_EQ(window_.posted.size(), 1u);
  EXPECT_EQ(ipc::Utf16ToUtf8(AnnouncedText(0)), text + '\0');
}

// With no descriptor left for a new block, the text cannot be sent: the
// parent is told nothing (a message without a block would only lose the
// text there), nothing is left pending, and the call learns why.
TEST_F(PageBridgeTest, TextWithoutABlockIsNotAnnouncedAndTheCallLearnsWhy) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 3;  // only the standard streams: shm_open must fail
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    std::string failure;
    const bool handled = Message(kMsgSendJson, {std::string("lost text")}, &failure);
    const bool said =
        failure.find("no shared-memory block could be made (Too many open files)") != std::string::npos;
    ::_exit(handled && said && window_.posted.empty() && registry_.PendingCount() == 0 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A text that went out leaves no failure behind.
  std::string failure = "stale";
  EXPECT_TRUE(Message(kMsgGetJson, {std::string("sent")}, &failure));
  EXPECT_EQ(failure, "");
  EXPECT_EQ(AnnouncedText(0), u"sent" + std::u16string(1, u'\0'));
}

TEST_F(PageBridgeTest, CloseCaptionAndSizeActOnTheParent) {
  EXPECT_TRUE(Message(kMsgSetClose, {}));
  ASSERT_EQ(window_.posted.size(), 1u);
  EXPECT_EQ(window_.posted[0].window, RecordingWindow::kMessage);
  EXPECT_EQ(window_.posted[0].msg, ipc::WM_CLOSE);
  EXPECT_EQ(window_.posted[0].wParam, 0u);
  EXPECT_EQ(window_.posted[0].lParam, 0);

  EXPECT_TRUE(Message(kMsgSetCaption, {std::string("预算 – budget")}));
  ASSERT_EQ(window_.captions.size(), 1u);
  EXPECT_EQ(window_.captions[0], u"预算 – budget");
  EXPECT_EQ(window_.captionWindows[0], RecordingWindow::kMessage);
}

TEST_F(PageBridgeTest, SetSizeCentresTheParentOnTheVirtualScreen) {
  struct Case {
    ScriptArguments args;
    ScreenSize screen;
    WindowPlacement expected;
  };
  const Case cases[] = {
      {{800, 600}, {1920, 1080}, {560, 240, 800, 600}},
      {{801, 601}, {1920, 1080}, {559, 239, 801, 601}},
      {{2000, 1200}, {1920, 1080}, {-40, -60, 2000, 1200}},
      {{2001, 1081}, {1920, 1080}, {-40, 0, 2001, 1081}},  // truncation toward zero
      {{std::string("800"), std::monostate{}}, {1920, 1080}, {960, 540, 0, 0}},
      {{INT32_MIN, INT32_MAX}, {1920, 1080}, {1073742784, -1073741283, INT32_MIN, INT32_MAX}},
  };
  for (const auto& c : cases) {
    window_.placed.clear();
    window_.screen = c.screen;
    EXPECT_TRUE(Message(kMsgSetSize, c.args));
    ASSERT_EQ(window_.placed.size(), 1u);
    EXPECT_EQ(window_.placed[0].window, RecordingWindow::kParent);
    const auto& p = window_.placed[0].placement;
    EXPECT_EQ(p.left, c.expected.left);
    EXPECT_EQ(p.top, c.expected.top);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
  }
}

TEST_F(PageBridgeTest, UnknownMessageNameIsNotHandled) {
  EXPECT_FALSE(Message("JSContextSomethingElse", {std::string("x")}));
  EXPECT_FALSE(Message("jscontextsendjson", {std::string("x")}));
  EXPECT_TRUE(window_.NothingHappened());
}

TEST_F(PageBridgeTest, FileInfoCommandAnswersSizeAndMd5WithOtherMembersIntact) {
  WriteFile("three.bin", "abc");
  const std::string command =
      R"({"Command":2,"FileName":"cef:\\three.bin","Tag":"x/y","N":[1,{"k":null}],"Size":99})";
  EXPECT_TRUE(Message(kMsgSendJson, {command}));
  EXPECT_TRUE(window_.posted.empty()) << "a command is not relayed";
  EXPECT_TRUE(window_.scripts.empty()) << "the file is read off the loop";
  ASSERT_TRUE(window_.RunLoopSteps(1));
  ASSERT_EQ(window_.scripts.size(), 1u);
  EXPECT_EQ(window_.scripts[0].sourceUrl, "about:blank");
  EXPECT_EQ(DecodeCallbackArgument(window_.scripts[0].text),
            R"({"Command":2,"FileName":"cef:\\three.bin","Tag":"x\/y","N":[1,{"k":null}],"Size":3,)"
            R"("Hash":"900150983cd24fb0d6963f7d28e17f72"})");
}

// Nothing read gives the MD5 of empty input. A file that is there but
// cannot be read still reports its size; a missing file, a folder or a FIFO
// (also behind a link) reports none, and so does a name holding a NUL,
// which the system would read only up to it.
TEST_F(PageBridgeTest, FileInfoForMissingOrUnreadableFileReportsNothingRead) {
  const std::string kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
  fs::create_directories(dir_ / "folder");
  WriteFile("plain.txt", "plain");
  // Opening a FIFO to read would wait for a writer.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  WriteFile("locked.bin", "12345");
  fs::permissions(dir_ / "locked.bin", fs::perms::none);
  fs::create_symlink(dir_ / "locked.bin", dir_ / "link-to-locked");
  fs::create_symlink(dir_ / "folder", dir_ / "link-to-folder");
  fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
  struct Case {
    std::string command;
    int64_t size;
  };
  const Case cases[] = {
      {R"({"Command":"2","FileName":"cef:\\absent.bin"})", 0},
      {R"({"Command":2,"FileName":"cef:\\folder"})", 0},
      {R"({"Command":2,"FileName":"cef:\\fifo"})", 0},
      {R"({"Command":2})", 0},
      {R"({"Command":2,"FileName":"cef:\\locked.bin"})", 5},
      {R"({"Command":2,"FileName":"cef:\\link-to-locked"})", 5},
      {R"({"Command":2,"FileName":"cef:\\link-to-folder"})", 0},
      {R"({"Command":2,"FileName":"cef:\\link-to-fifo"})", 0},
      {R"({"Command":2,"FileName":"cef:\\plain.txt\u0000tail"})", 0},
  };
  // What differs from the table, one line a case.
  const auto mismatches = [&] {
    std::string found;
    for (const Case& c : cases) {
      window_.scripts.clear();
      if (!Message(kMsgSendJson, {c.command}) || !window_.RunLoopSteps(1) || window_.scripts.size() != 1) {
        found += c.command + ": no answer\n";
        continue;
      }
      const auto answer = Json::parse(DecodeCallbackArgument(window_.scripts[0].text));
      if (answer["Size"] != c.size || answer["Hash"] != kEmptyMd5) {
        found += c.command + ": answered " + answer.dump() + "\n";
      }
    }
    return found;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(mismatches(), "");
    return;
  }
  // Every file opens for root: the cases run in a child that has become an
  // ordinary user.
  constexpr uid_t kNobody = 65534;
  constexpr int kCannotDrop = 77;
  fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);  // the child reaches its files
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kCannotDrop);
    const std::string found = mismatches();
    std::fputs(found.c_str(), stderr);
    ::_exit(found.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDrop) GTEST_SKIP() << "running as root, and cannot become another user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the differences are on standard error";
}

// While it lives, no thread can be started in this process: each new one
// asks for a stack larger than the address space.
class NoNewThreads {
 public:
  NoNewThreads() {
    ::pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, size_t{1} << 62);
    ::pthread_setattr_default_np(&huge);
    ::pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

// With no thread to be had for a digest and none there to take it later,
// command 2 once waited for ever and nothing said why. Now the page's call
// fails saying why (the host writes it to its standard error too), and the
// digest is dropped: no late answer comes once threads are to be had.
TEST_F(PageBridgeTest, FileInfoWithNoThreadToReadItFailsTheCallSayingWhy) {
  WriteFile("f.txt", "abc");
  {
    const NoNewThreads noThreads;
    std::string failure;
    EXPECT_TRUE(Message(kMsgGetJson, {std::string(R"({"Command":2,"FileName":"cef:\\f.txt","Tag":"lost"})")},
                        &failure));
    EXPECT_NE(failure.find("no thread could be started to read it (Resource temporarily unavailable)"),
              std::string::npos)
        << failure;
  }
  EXPECT_TRUE(window_.NothingHappened());
  std::string failure = "stale";
  EXPECT_TRUE(Message(kMsgGetJson, {std::string(R"({"Command":2,"FileName":"cef:\\f.txt","Tag":"read"})")},
                      &failure));
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(window_.RunLoopSteps(1));
  EXPECT_FALSE(window_.RunLoopSteps(1, std::chrono::milliseconds(500))) << "a dropped digest was answered";
  ASSERT_EQ(window_.scripts.size(), 1u);
  EXPECT_NE(DecodeCallbackArgument(window_.scripts[0].text).find(R"("Tag":"read")"), std::string::npos);
}

TEST_F(PageBridgeTest, CommandInAnyMessageRunsInsteadOfItsAction) {
  WriteFile("f.txt", "hello");
  // setCaption with a download command: the download starts, the caption stays.
  EXPECT_TRUE(
      Message(kMsgSetCaption, {std::string(R"({"Command":1,"URL":"http://127.0.0.1/x","FileName":"out"})")}));
  EXPECT_TRUE(window_.captions.empty());
  EXPECT_EQ(window_.downloads.size(), 1u);
  // setJson with command 2: answered to the page, nothing to the parent.
  EXPECT_TRUE(Message(kMsgGetJson, {std::string(R"({"Command":2,"FileName":"cef:\\f.txt"})")}));
  ASSERT_TRUE(window_.RunLoopSteps(1));
  EXPECT_EQ(window_.scripts.size(), 1u);
  // setClose and setSize take no text, but their first argument counts too.
  EXPECT_TRUE(Message(kMsgSetClose, {std::string(R"({"Command":2})")}));
  ASSERT_TRUE(window_.RunLoopSteps(1));
  EXPECT_EQ(window_.scripts.size(), 2u);
  EXPECT_TRUE(window_.posted.empty());
}

TEST_F(PageBridgeTest, OtherCommandNumbersDoNothingAtAll) {
  for (const char* command : {R"({"Command":3})", R"({"Command":"3"})", R"({"Command":99,"FileName":"x"})"}) {
    EXPECT_FALSE(Message(kMsgSendJson, {std::string(command)})) << command;
  }
  EXPECT_FALSE(Message(kMsgSetCaption, {std::string(R"({"Command":3})")}));
  EXPECT_TRUE(window_.NothingHappened());
  EXPECT_EQ(registry_.PendingCount(), 0u);
}

TEST_F(PageBridgeTest, DownloadCommandReadsItsSettings) {
  struct Case {
    const char* members;
    bool isZip;
    bool execute;
  };
  const Case cases[] = {
      {R"("IsZip":true)", true, false},      {R"("IsZip":"TRUE")", true, false},
      {R"("IsZip":1)", true, false},         {R"("IsZip":"1")", true, false},
      {R"("IsZip":false)", false, false},    {R"("IsZip":0)", false, false},
      {R"("IsZip":"yes")", false, false},    {R"("Other":1)", false, false},
      {R"("Execute":"false")", false, true}, {R"("Execute":true)", false, true},
      {R"("Execute":0)", false, false},      {R"("Execute":"")", false, false},
  };
  for (const auto& c : cases) {
    window_.downloads.clear();
    const std::string command = std::string(R"({"Command":1,"URL":"http://127.0.0.1:8080/f.zip",)") +
                                R"("FileName":"app:\\data\\f.bin","Params":"-q","Hash":"ABC",)" + c.members +
                                "}";
    EXPECT_TRUE(Message(kMsgSendJson, {command}));
    ASSERT_EQ(window_.downloads.size(), 1u) << c.members;
    const auto& d = window_.downloads[0];
    EXPECT_EQ(d.url, "http://127.0.0.1:8080/f.zip");
    EXPECT_EQ(d.toFile, window_.programFolder + "../data/f.bin");
    EXPECT_EQ(d.execParams, "-q");
    EXPECT_EQ(d.checkHash, "ABC");
    EXPECT_EQ(d.isZip, c.isZip) << c.members;
    EXPECT_EQ(d.execOnCompleted, c.execute) << c.members;
  }
}

// Whether a finished download may be opened is decided by the download once
// it knows whether the content matched "Hash"; the bridge hands both over as
// the page gave them.
TEST_F(PageBridgeTest, DownloadGetsExecuteAndHashAsThePageGaveThem) {
  struct Case {
    const char* members;
    bool execute;
    const char* hash;
  };
  const Case cases[] = {
      {R"("Execute":true,"Hash":"900150983cd24fb0d6963f7d28e17f72")", true,
       "900150983cd24fb0d6963f7d28e17f72"},
      {R"("Execute":true)", true, ""},
      {R"("Execute":true,"Hash":"")", true, ""},
      {R"("Execute":"false","Hash":"900150983CD24FB0D6963F7D28E17F72")", true,
       "900150983CD24FB0D6963F7D28E17F72"},
      {R"("Hash":"900150983cd24fb0d6963f7d28e17f72")", false, "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : cases) {
    window_.downloads.clear();
    EXPECT_TRUE(Message(kMsgSendJson,
                        {std::string(R"({"Command":1,"URL":"http://127.0.0.1/a.exe","FileName":"/tmp/a",)") +
                         c.members + "}"}));
    ASSERT_EQ(window_.downloads.size(), 1u);
    EXPECT_EQ(window_.downloads[0].execOnCompleted, c.execute) << c.members;
    EXPECT_EQ(window_.downloads[0].checkHash, c.hash) << c.members;
  }
}

TEST(ExpandPath, PrefixesAreMatchedInLowerCaseOnly) {
  struct Case {
    const char* path;
    const char* expanded;
  };
  const Case cases[] = {
      {"cef:\\page.html", "/opt/ph/page.html"},
      {"cef:\\sub\\page.html", "/opt/ph/sub/page.html"},
      {"app:\\data\\x.bin", "/opt/ph/../data/x.bin"},
      {"CEF:\\page.html", "CEF:\\page.html"},
      {"App:\\x", "App:\\x"},
      {"cef:/page.html", "cef:/page.html"},
      {"/abs/path\\kept", "/abs/path\\kept"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPath(c.path, "/opt/ph/"), c.expanded) << c.path;
}

TEST(PageCallback, Base64IsStandardPaddedAndUnbroken) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out);
  const std::string longText(10000, 'x');
  const std::string encoded = Base64Encode(longText);
  EXPECT_EQ(encoded.size(), (longText.size() + 2) / 3 * 4);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(GetJsonCallbackScript("{}"), "GetJsonCallback(\"e30=\")");
  // Large texts are encoded in several steps; the groups join seamlessly.
  const std::string manySteps((3u << 21) + 2, 'x');
  std::string expected;
  for (size_t i = 0; i < manySteps.size() / 3; ++i) expected += "eHh4";
  expected += "eHg=";
  EXPECT_EQ(Base64Encode(manySteps), expected);
  EXPECT_EQ(GetJsonCallbackScript(manySteps), "GetJsonCallback(\"" + expected + "\")");
}

TEST(FileDigest, Md5IsLowerCaseHex) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

// A file is hashed in blocks; sizes around the block's give the digest of
// the whole content.
TEST(FileDigest, FileHashedInBlocksGivesTheDigestOfTheWhole) {
  std::vector<unsigned char> block(kHashBlockBytes);
  const fs::path file = fs::temp_directory_path() / ("digest_test_" + std::to_string(::getpid()));
  for (const size_t size : {size_t{0}, size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{3} << 20) + 5}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    const auto digest = DigestFile(file.string(), block);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, static_cast<int64_t>(size));
    EXPECT_EQ(digest->md5, Md5Hex(content)) << size;
  }
  fs::remove(file);
}

// Size counts the bytes hashed, so the two always describe the same bytes:
// a /proc file reports a size of 0 yet has content, and a file that grows
// while it is read is sized and hashed as far as it was read.
TEST(FileDigest, SizeIsTheCountOfTheBytesHashed) {
  const auto read = [](const std::string& path, size_t most) {
    std::ifstream in(path, std::ios::binary);
    std::string content(most, '\0');
    in.read(content.data(), static_cast<std::streamsize>(most));
    content.resize(static_cast<size_t>(in.gcount()));
    return content;
  };

  std::vector<unsigned char> block(kHashBlockBytes);
  const std::string cmdline = read("/proc/self/cmdline", size_t{1} << 20);
  ASSERT_FALSE(cmdline.empty());
  const auto proc = DigestFile("/proc/self/cmdline", block);
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->size, static_cast<int64_t>(cmdline.size()));
  EXPECT_EQ(proc->md5, Md5Hex(cmdline));

  constexpr size_t kBlock = size_t{1} << 20;
  constexpr size_t kMostGrown = 64 * kBlock;
  const fs::path file = fs::temp_directory_path() / ("growing_" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << std::string(8 * kBlock, 'a');
  std::atomic<bool> stop{false};
  std::atomic<size_t> grown{0};
  std::thread writer([&] {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    for (char c = 'b'; !stop && grown < kMostGrown; c = c == 'z' ? 'b' : static_cast<char>(c + 1)) {
      out << std::string(kBlock, c) << std::flush;
      grown += kBlock;
    }
  });
  while (grown == 0) std::this_thread::yield();
  const auto digest = DigestFile(file.string(), block);
  stop = true;
  writer.join();
  ASSERT_TRUE(digest);
  EXPECT_GE(digest->size, static_cast<int64_t>(9 * kBlock));
  EXPECT_EQ(digest->md5, Md5Hex(read(file.string(), static_cast<size_t>(digest->size))));
  fs::remove(file);
}

// Threads running in this process now.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once threads that were joined have left the process's
// list too (the kernel lists one a moment after its join has returned);
// at most a few seconds.
size_t ThreadCountOnceSettledAt(size_t expected) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t n = ThreadCount();
  while (n != expected && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = ThreadCount();
  }
  return n;
}

// However many digests a page asks for, a few run, each on a thread of its
// own, and the others wait their turn; ending the queue stops the running
// ones between two blocks and answers none of them.
TEST(DigestQueue, RunsAFewAtATimeAndEndsPromptly) {
  const fs::path folder = fs::temp_directory_path() / ("digest_queue_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string small = (folder / "small.bin").string();
  std::ofstream(small, std::ios::binary) << "abc";
  const std::string huge = (folder / "huge.bin").string();
  std::ofstream(huge, std::ios::binary).close();
  fs::resize_file(huge, uint64_t{1} << 40);  // a terabyte of holes: read for the rest of the test

  const size_t before = ThreadCount();
  constexpr int kEach = 40;
  std::mutex lock;
  std::vector<FileDigest> answers;
  const auto keep = [&](const FileDigest& digest) {
    std::lock_guard hold(lock);
    answers.push_back(digest);
  };
  auto ended = std::chrono::steady_clock::now();
  {
    DigestQueue queue;
    for (int i = 0; i < kEach; ++i) EXPECT_FALSE(queue.Add(small, keep));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto answered = [&] {
      std::lock_guard hold(lock);
      return answers.size();
    };
    while (answered() < kEach && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(answered(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_FALSE(queue.Add(huge, keep));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(ThreadCount(), before + DigestQueue::kMostRunning);
    ended = std::chrono::steady_clock::now();
  }
  // Generous: a stopped digest ends within one block of its file.
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(10));
  EXPECT_EQ(ThreadCountOnceSettledAt(before), before);
  ASSERT_EQ(answers.size(), static_cast<size_t>(kEach)) << "a huge file was answered";
  for (const FileDigest& digest : answers) {
    EXPECT_EQ(digest.size, 3);
    EXPECT_EQ(digest.md5, "900150983cd24fb0d6963f7d28e17f72");
  }
  fs::remove_all(folder);
}

TEST(ScriptArguments, BodyJsonBecomesTextsAndIntegers) {
  const ScriptArguments args =
      ScriptArgumentsFromJson(R"(["t",5,-2147483648,2147483648,1.5,null,{"a":1},3.0])");
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(ArgumentText(args, 0), "t");
  EXPECT_EQ(ArgumentInteger(args, 1), 5);
  EXPECT_EQ(ArgumentInteger(args, 2), INT32_MIN);
  EXPECT_EQ(ArgumentInteger(args, 3), 0);
  EXPECT_EQ(ArgumentInteger(args, 4), 0);
  EXPECT_EQ(ArgumentText(args, 5), "");
  EXPECT_EQ(ArgumentText(args, 6), "");
  EXPECT_EQ(ArgumentInteger(args, 7), 3);
  EXPECT_EQ(ArgumentText(args, 1), "") << "a number read as text";
  EXPECT_EQ(ArgumentInteger(args, 0), 0) << "a text read as a number";
  EXPECT_EQ(ArgumentText(args, 99), "");
  EXPECT_TRUE(ScriptArgumentsFromJson("{\"a\":1}").empty());
  EXPECT_TRUE(ScriptArgumentsFromJson("not json").empty());
}

}  // namespace
}  // namespace panehost::bridge
