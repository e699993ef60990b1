// Panehost with its page bridge, end to end: the parent stand-in starts the
// real program on a real X server, a test page talks through JS_VM, and
// every text crosses real shared memory in both directions.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_session.h"
#include "http_server.h"
#include "net/md5_hex.h"
#include "pack_builder.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempFolder;

// Ceilings for waits on a real web engine, generous for the sanitizer
// build; no test asserts on how fast anything is.
constexpr auto kStartCeiling = 60s;
constexpr auto kWaitCeiling = 20s;

const std::string kPanehost = PANEHOST_PATH;
const std::string kStandIn = STANDIN_PATH;
constexpr const char* kBlockPrefix = "CM_IPC_FILEMAPPING_MAPPING_";

std::string Md5(const std::string& text) {
  return net::Md5Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool BlockExists(std::int32_t id) {
  return std::filesystem::exists("/dev/shm/" + std::string(kBlockPrefix) + std::to_string(id));
}

bool Eventually(const std::function<bool()>& done) {
  return testsupport::Eventually(done, kWaitCeiling);
}

class BridgeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("page.html", testsupport::HostTestPage("page"));
    // One field per argument, so the test sees how the arguments were cut;
    // the line is written at once. Like gio, it takes a first argument that
    // begins with "-" for an option and refuses it.
    const std::string record = tmp_ / "opened.txt";
    opener_ = tmp_.Write("opener.sh",
                         "#!/bin/sh\n"
                         "case \"$1\" in -*) printf 'refused %s\\n' \"$1\" >> '" +
                             record +
                             "'; exit 1;; esac\n"
                             "line=\n"
                             "for a in \"$@\"; do line=\"$line$a|\"; done\n"
                             "printf '%s\\n' \"$line\" >> '" +
                             record + "'\n");
    std::filesystem::permissions(opener_, std::filesystem::perms::owner_all);
    unpackDir_ = (tmp_.Path() / "cef" / "temp").string() + "/";
  }

  void TearDown() override {
    if (standIn_) {
      standIn_->WriteLine("quit");
      standIn_->WaitExit(kWaitCeiling);
    }
  }

  // Starts the stand-in with Panehost and waits until the page (or the
  // page named by `ready`) has loaded.
  void Start(std::vector<std::string> args, const std::string& ready = "loaded page") {
    std::vector<std::string> argv = {kStandIn, kPanehost};
    argv.insert(argv.end(), args.begin(), args.end());
    standIn_.emplace(
        argv,
        std::vector<std::string>{"TMPDIR=" + tmp_.Path().string() + "/", "PANEHOST_SHELL_OPENER=" + opener_,
                                 "PANEHOST_MESSAGE_BOX=stderr"},
        tmp_ / "stderr.txt");
    ASSERT_TRUE(standIn_->WaitForPrefix("CM_BROWSER_READY", kStartCeiling));
    ASSERT_TRUE(PageBlock(ready, kStartCeiling)) << "the page did not load";
  }
  void StartOnPage() { Start({"-o:" + tmp_ / "page.html"}); }

  // The next block the host announces whose text starts with `text`; the
  // whole BLOCK line. Blocks read on the way are kept by ID.
  std::optional<std::string> PageBlock(const std::string& text,
                                       std::chrono::milliseconds ceiling = kWaitCeiling) {
    return standIn_->WaitForLine(
        [&](const std::string& line) {
          return line.rfind("BLOCK ", 0) == 0 && line.find(" text=" + text) != std::string::npos;
        },
        ceiling);
  }
  // Runs script in the page, sent by the parent as a kind-1 text.
  void Run(const std::string& script) { ASSERT_TRUE(standIn_->WriteLine("text run:" + script)); }

  // IDs of every block the host has announced so far.
  std::set<std::int32_t> HostBlockIds() const {
    std::set<std::int32_t> ids;
    for (const auto& line : standIn_->Lines()) {
      if (line.rfind("CM_IPC_MESSAGE ", 0) == 0) ids.insert(std::stoi(line.substr(line.find("lParam=") + 7)));
    }
    return ids;
  }
  int CountLines(const std::string& prefix) const {
    int n = 0;
    for (const auto& line : standIn_->Lines()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  TempFolder tmp_;
  std::string opener_;
  std::string unpackDir_;
  std::optional<ChildProcess> standIn_;
};

TEST_F(BridgeEndToEnd, PageTextsReachTheParentAsBlocksOfTheirKind) {
  StartOnPage();
  Run(R"(JS_VM.getJson('{"工程":"造价","n":1}'))");
  auto line = PageBlock(R"({"工程":"造价","n":1})");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(" kind=3 "), std::string::npos) << *line;
  // 17 units and the terminating zero, two bytes each.
  EXPECT_NE(line->find(" length=" + std::to_string((17 + 1) * 2) + " "), std::string::npos) << *line;

  Run("JS_VM.setJson('第二 second')");
  line = PageBlock("第二 second");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(" kind=2 "), std::string::npos) << *line;

  // Once the parent has acknowledged them, the host has freed every block.
  const auto ids = HostBlockIds();
  EXPECT_GE(ids.size(), 3u);
  EXPECT_TRUE(Eventually([&] {
    for (const auto id : ids)
      if (BlockExists(id)) {
        return false;
      }
    return true;
  }));
}

TEST_F(BridgeEndToEnd, ParentTextsReachThePageAndEachBlockIsAcknowledgedOnce) {
  StartOnPage();
  ASSERT_TRUE(standIn_->WriteLine("text  {\"from\":\"父窗口\"} "));
  EXPECT_TRUE(PageBlock(R"(echo:{"from":"父窗口"})"));
  // Kind 7 is read and acknowledged, nothing more.
  ASSERT_TRUE(standIn_->WriteLine("send 7 ignored"));
  ASSERT_TRUE(standIn_->WriteLine("text last"));
  EXPECT_TRUE(PageBlock("echo:last"));
  // Every one of our blocks acknowledged exactly once; no stray handle. The
  // host acknowledges a block before the page can answer it, so all
  // acknowledgments are logged by now.
  EXPECT_EQ(CountLines("SENT "), 3);
  EXPECT_EQ(CountLines("CM_IPC_FREEMAPPING"), 3);
  for (const auto& l : standIn_->Lines()) {
    if (l.rfind("CM_IPC_FREEMAPPING", 0) == 0) {
      EXPECT_NE(l.find(" freed id="), std::string::npos) << l;
    }
    EXPECT_EQ(l.find("echo:ignored"), std::string::npos);
  }
}

TEST_F(BridgeEndToEnd, NavigateOpensAnAddressAPageInTheUnpackFolderOrAPackPage) {
  tmp_.Write("second.html", testsupport::HostTestPage("second"));
  tmp_.Write("cef/temp/third.html", testsupport::HostTestPage("third"));
  tmp_.Write("packed/fourth.html", testsupport::HostTestPage("fourth"));
  tmp_.Write("packed/sub/other.txt", "x");
  pack_writer::WritePack(tmp_ / "site.pack", pack_writer::CollectFolder(
                                                 tmp_ / "packed", [](const std::string&) { return true; }));
  StartOnPage();

  ASSERT_TRUE(standIn_->WriteLine("navigate file://" + tmp_ / "second.html"));
  EXPECT_TRUE(PageBlock("loaded second"));
  // Blanks and line-break-free JSON with a query: the page is looked up
  // without its query and opened with it.
  ASSERT_TRUE(standIn_->WriteLine(R"(navigate  {"Url":"third.html?a=1&b=二"} )"));
  EXPECT_TRUE(PageBlock("loaded third?a=1&b="));
  ASSERT_TRUE(
      standIn_->WriteLine(R"(navigate {"Path":")" + tmp_ / "site.pack" + R"(","Url":"fourth.html"})"));
  EXPECT_TRUE(PageBlock("loaded fourth"));
  EXPECT_TRUE(std::filesystem::exists(unpackDir_ + "sub/other.txt"));
}

TEST_F(BridgeEndToEnd, NavigateWithABrokenPackOrBadJsonOpensNothing) {
  tmp_.Write("cef/temp/next.html", testsupport::HostTestPage("next"));
  tmp_.Write("broken.pack", "not a pack at all");
  StartOnPage();
  ASSERT_TRUE(
      standIn_->WriteLine(R"(navigate {"Path":")" + tmp_ / "broken.pack" + R"(","Url":"next.html"})"));
  ASSERT_TRUE(standIn_->WriteLine("navigate {not json}"));
  ASSERT_TRUE(standIn_->WriteLine(R"(navigate {"Url":"missing.html"})"));
  // The same page still answers, and every block was acknowledged.
  Run("JS_VM.getJson('still ' + document.title)");
  EXPECT_TRUE(PageBlock("still page"));
  EXPECT_EQ(CountLines("CM_IPC_FREEMAPPING"), 4);
  for (const auto& line : standIn_->Lines()) EXPECT_EQ(line.find("loaded next"), std::string::npos);
  // The unpack error went to the (non-blocking) message box.
  std::ifstream in(tmp_ / "stderr.txt");
  const std::string errors(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(errors.find("System Error.  Code: "), std::string::npos) << errors;
}

TEST_F(BridgeEndToEnd, StartPageFromAPackNamedOnTheCommandLine) {
  tmp_.Write("packed/start.html", testsupport::HostTestPage("start"));
  pack_writer::WritePack(tmp_ / "start.pack", pack_writer::CollectFolder(
                                                  tmp_ / "packed", [](const std::string&) { return false; }));
  tmp_.Write("broken.pack", "PK not a pack");
  // A pack that fails is reported and skipped; the good one still counts.
  Start({"-u:" + tmp_ / "broken.pack", "-u:" + tmp_ / "start.pack", "-o:start.html"}, "loaded start");
  EXPECT_TRUE(std::filesystem::exists(unpackDir_ + "start.html"));
  std::ifstream in(tmp_ / "stderr.txt");
  const std::string errors(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(errors.find("System Error.  Code: "), std::string::npos) << errors;
}

TEST_F(BridgeEndToEnd, CaptionSizeCloseAndFileInformation) {
  tmp_.Write("three.bin", "abc");
  StartOnPage();
  Run("JS_VM.setCaption('造价 caption')");
  EXPECT_TRUE(standIn_->WaitForPrefix("WM_SETTEXT 造价 caption", kWaitCeiling));

  // A command passed to setCaption runs the command; the caption stays.
  Run(R"(JS_VM.setCaption(JSON.stringify({Command: 2, FileName: ')" + tmp_ / "three.bin" +
      R"(', Keep: 'é/x'})))");
  const auto answer = PageBlock("echo:");
  ASSERT_TRUE(answer);
  // The answer's own backslashes are doubled in the stand-in's log.
  EXPECT_NE(answer->find(R"("Keep":"\\u00e9\\/x")"), std::string::npos) << *answer;
  EXPECT_NE(answer->find(R"("Size":3)"), std::string::npos) << *answer;
  EXPECT_NE(answer->find(R"("Hash":"900150983cd24fb0d6963f7d28e17f72")"), std::string::npos) << *answer;
  EXPECT_EQ(CountLines("WM_SETTEXT"), 1);

  ASSERT_TRUE(standIn_->WriteLine("resize 500 400"));
  ASSERT_TRUE(standIn_->WaitForPrefix("OK resize", kWaitCeiling));
  Run("JS_VM.setSize(800, 600)");
  std::optional<std::string> geometry;
  for (const auto giveUp = std::chrono::steady_clock::now() + kWaitCeiling;
       std::chrono::steady_clock::now() < giveUp;) {
    ASSERT_TRUE(standIn_->WriteLine("parent-geometry"));
    geometry = standIn_->WaitForPrefix("PARENT_GEOMETRY", kWaitCeiling);
    if (!geometry || *geometry == "PARENT_GEOMETRY 560 240 800 600") break;
    std::this_thread::sleep_for(50ms);
  }
  // Centred on the 1920x1080 test screen.
  EXPECT_EQ(geometry, "PARENT_GEOMETRY 560 240 800 600");
  Run("JS_VM.setClose()");
  EXPECT_TRUE(standIn_->WaitForPrefix("WM_CLOSE", kWaitCeiling));
}

TEST_F(BridgeEndToEnd, DownloadCommandStoresTheFileAndOpensItOnlyWithAMatchingHash) {
  testsupport::HttpServer server;
  const std::string body = "downloaded body";
  server.Serve("/file.bin", {200, "application/octet-stream", body, 0ms});
  // The host's current folder, where relative names land.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(tmp_.Path());
  const std::filesystem::path hostFolder = std::filesystem::current_path();
  StartOnPage();
  std::filesystem::current_path(before);
  const auto command = [&](const std::string& file, const std::string& hash) {
    return R"(JS_VM.getJson(JSON.stringify({Command: 1, URL: ')" + server.Url("/file.bin") +
           "', FileName: '" + file + "', Execute: true, Params: '--flag two'" +
           (hash.empty() ? "" : ", Hash: '" + hash + "'") + "}))";
  };
  const std::string unchecked = tmp_ / "dl/unchecked.bin";
  Run(command(unchecked, ""));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(unchecked); }));

  const std::string checked = tmp_ / "dl/checked.bin";
  Run(command(checked, Md5(body)));
  const auto opened = [&] {
    std::ifstream in(tmp_ / "opened.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(Eventually([&] { return !opened().empty(); }));
  // The parameters reach the opener as the one text the page gave.
  EXPECT_EQ(opened(), checked + "|--flag two|\n");
  std::ifstream saved(unchecked);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), body);

  // A relative name that an opener would take for an option reaches it as
  // the absolute path of the file stored in the host's current folder.
  Run(command("-rf/opt.bin", Md5(body)));
  ASSERT_TRUE(Eventually([&] {
    const std::string text = opened();
    return std::count(text.begin(), text.end(), '\n') >= 2;
  }));
  EXPECT_EQ(opened(), checked + "|--flag two|\n" + (hostFolder / "-rf/opt.bin").string() + "|--flag two|\n");
  EXPECT_TRUE(std::filesystem::exists(hostFolder / "-rf/opt.bin"));
  // No command was relayed to the parent.
  EXPECT_EQ(CountLines("CM_IPC_MESSAGE"), 1);
}

TEST_F(BridgeEndToEnd, LargeTextAndNoBlockOutlivesTheHost) {
  StartOnPage();
  Run("JS_VM.getJson('大'.repeat(1 << 19) + 'end')");
  const auto line = PageBlock("大大大");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(" length=" + std::to_string(((1 << 19) + 3 + 1) * 2) + " "), std::string::npos);
  EXPECT_EQ(line->substr(line->size() - 6), "大end");

  // A block the parent never acknowledges is still freed when the parent
  // goes away and the host ends itself.
  ASSERT_TRUE(standIn_->WriteLine("ack off"));
  Run("JS_VM.getJson('kept')");
  ASSERT_TRUE(PageBlock("kept"));
  const auto ids = HostBlockIds();
  ASSERT_TRUE(BlockExists(*ids.rbegin()));
  ASSERT_TRUE(standIn_->WriteLine("destroy-parent"));
  EXPECT_EQ(standIn_->WaitForPrefix("EXITED", kWaitCeiling), "EXITED 0");
  for (const auto id : ids) EXPECT_FALSE(BlockExists(id)) << id;
}

TEST_F(BridgeEndToEnd, AHostAskedToStopFreesItsPendingBlocks) {
  StartOnPage();
  ASSERT_TRUE(standIn_->WriteLine("ack off"));
  Run("JS_VM.setJson('kept')");
  ASSERT_TRUE(PageBlock("kept"));
  const auto ids = HostBlockIds();
  ASSERT_TRUE(BlockExists(*ids.rbegin()));
  ASSERT_TRUE(standIn_->WriteLine("quit"));
  EXPECT_EQ(standIn_->WaitForPrefix("EXITED", kWaitCeiling), "EXITED 0");
  standIn_->WaitExit(kWaitCeiling);
  standIn_.reset();
  for (const auto id : ids) EXPECT_FALSE(BlockExists(id)) << id;
}

}  // namespace
