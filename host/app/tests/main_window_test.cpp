// The main window in this process, with the real web view: command-line
// effects, page loading and its retries.

#include "app/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/host_messages.h"
#include "gui_environment.h"
#include "http_server.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/x_windows.h"
#include "temp_folder.h"
#include "x_peer.h"

namespace panehost::app {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpServer;
using testsupport::TempFolder;

// Upper bound for every RunLoopUntil and NextMessage wait here; each wait ends as soon as its
// condition holds, so this only limits how long a failing test takes.
constexpr auto kCeiling = 30s;

// One cache folder serves every window made here, because the TempFolder is a function static that
// is created on the first call. Its path gets a trailing slash appended. File URLs may read files,
// which the loading tests need for pages written into a TempFolder.
platform::WebEngineSettings EngineSettings() {
  static TempFolder cache;
  platform::WebEngineSettings settings;
  settings.cacheFolder = cache.Path().string() + "/";
  settings.fileUrlsReadFiles = true;
  return settings;
}

// Expected URLs in the unpack test are built from this same call's unpackDir, not from a literal,
// so the two always agree.
RuntimeFolders Folders() {
  return MakeRuntimeFolders("/tmp/panehost-unpack-test/");
}

// Records each hook call as "pack -> target" in call order and throws for any pack path containing
// "broken", so a test can check which packs were handed over and how a failure is reported. The
// hook captures this, so the recorder must outlive the window given the hook.
class UnpackRecorder {
 public:
  UnpackHook Hook() {
    return [this](const std::string& pack, const std::string& target) {
      calls.push_back(pack + " -> " + target);
      if (pack.find("broken") != std::string::npos) {
        throw std::runtime_error("bad pack: " + pack);
      }
      return true;
    };
  }
  std::vector<std::string> calls;
};

TEST(MainWindowCommandLine, UnpackedPacksMakeTheStartPageRelativeToTheUnpackFolder) {
  TempFolder folder;
  const std::string good = folder.Write("good.pak", "x");
  const std::string broken = folder.Write("broken.pak", "x");
  // Never written, so this path names nothing on disk.
  const std::string missing = folder / "missing.pak";
  // A folder whose name looks like a pack, to show that folders are skipped.
  std::filesystem::create_directory(folder.Path() / "dir.pak");
  const std::string directory = folder / "dir.pak";
  const std::string unpackDir = Folders().unpackDir;

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expectedCalls;
    std::string expectedUrl;
    std::string expectedError;
  };
  // Each case gives arguments, expected hook calls, pending URL and stderr text. The first two
  // differ only in the order of -u and -o, with the same result. In the last case the same pack
  // given twice is unpacked twice, and of -o:a and -o:b the later one wins, giving unpackDir +
  // "b".
  const Case cases[] = {
      {{"-o:page.html", "-u:" + good}, {good + " -> " + unpackDir}, unpackDir + "page.html", ""},
      {{"-u:" + good, "-o:page.html"}, {good + " -> " + unpackDir}, unpackDir + "page.html", ""},
      // A pack that is absent, or a folder, is skipped without notice.
      {{"-u:" + missing, "-o:page.html"}, {}, "page.html", ""},
      {{"-u:" + directory, "-o:page.html"}, {}, "page.html", ""},
      // A failing pack is reported and does not count as unpacked...
      {{"-u:" + broken, "-o:page.html"},
       {broken + " -> " + unpackDir},
       "page.html",
       "Panehost: bad pack: " + broken + "\n"},
      // ...but another pack that succeeds does; every pack is tried in order.
      {{"-u:" + broken, "-u:" + good, "-o:page.html"},
       {broken + " -> " + unpackDir, good + " -> " + unpackDir},
       unpackDir + "page.html",
       "Panehost: bad pack: " + broken + "\n"},
      {{"-u:" + good, "-u:" + good, "-o:a", "-o:b"},
       {good + " -> " + unpackDir, good + " -> " + unpackDir},
       unpackDir + "b",
       ""},
  };
  // Message boxes go to stderr so the failing-pack report can be captured as text. This is set
  // once for the whole process.
  setenv("PANEHOST_MESSAGE_BOX", "stderr", 1);
  for (const auto& c : cases) {
    // A fresh recorder for each case, so calls from one case never show up in the next.
    UnpackRecorder recorder;
    std::vector<std::string> args = c.args;
    args.push_back("-debug");
    ::testing::internal::CaptureStderr();
    // Unpacking and the pending URL are settled during construction, which is why stderr is
    // captured around the constructor alone.
    TFrmMain frmMain(args, Folders(), EngineSettings(), recorder.Hook());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.calls, c.expectedCalls) << c.args[0];
    EXPECT_EQ(frmMain.PendingUrl(), c.expectedUrl) << c.args[0];
    EXPECT_EQ(errors, c.expectedError) << c.args[0];
  }
}

// Without a hook the pack is not unpacked, so the start page stays as given instead of moving
// under the unpack folder.
TEST(MainWindowCommandLine, WithoutAnUnpackerPacksCountAsNotUnpacked) {
  TempFolder folder;
  const std::string pack = folder.Write("a.pak", "x");
  TFrmMain frmMain({"-u:" + pack, "-o:page.html", "-debug"}, Folders(), EngineSettings());
  EXPECT_EQ(frmMain.PendingUrl(), "page.html");
}

// No event loop runs here, so the parent check (which would end the
// program, as the windows are not embedded) never fires.
TEST(MainWindowCommandLine, UrlBoxShowsInDebugModeOnly) {
  testsupport::XPeer peer;
  // The parent is 300x200 and its id is passed with -w, while the message window's id is passed
  // with -m.
  const std::string parent = "-w:" + std::to_string(peer.CreateWindow(0, 300, 200));
  const std::string message = "-m:" + std::to_string(peer.CreateWindow());
  struct Case {
    std::vector<std::string> args;
    bool debug;
  };
  // Both "/Debug" and "-debug" turn on debug mode, and "-debug" works even without any windows.
  const Case cases[] = {
      {{parent, message}, false},
      {{parent, message, "/Debug"}, true},
      {{"-debug"}, true},
  };
  for (const auto& c : cases) {
    TFrmMain frmMain(c.args, Folders(), EngineSettings());
    EXPECT_EQ(frmMain.DebugMode(), c.debug);
    // The URL box shows exactly when debug mode is on, while the caption is the same fixed text in
    // all three cases.
    EXPECT_EQ(frmMain.Window().UrlBoxVisible(), c.debug);
    EXPECT_EQ(frmMain.Window().Caption(), "CEF浏览器嵌入");
  }
}

TEST(MainWindowEmbedding, BecomesTheParentsChildAndReportsReady) {
  testsupport::XPeer peer;
  const platform::WindowId parentWindow = peer.CreateWindow(0, 420, 260);
  const platform::WindowId messageWindow = peer.CreateWindow();
  // Debug mode keeps the parent check from ending this test program when
  // the parent goes away below; embedding works the same in both modes.
  TFrmMain frmMain({"-w:" + std::to_string(parentWindow), "-m:" + std::to_string(messageWindow), "-debug"},
                   Folders(), EngineSettings());
  // InitUI does the reparenting and starts the resize timer, so both checks can run right after it
  // without running the loop.
  frmMain.InitUI();
  EXPECT_EQ(platform::ParentOf(frmMain.Window().Handle()), parentWindow);
  EXPECT_TRUE(frmMain.ResizeTimerEnabled());
  // The browser is created asynchronously, so the loop has to run until it reports that it is
  // initialized.
  ASSERT_TRUE(platform::RunLoopUntil([&] { return frmMain.Browser().Initialized(); }, kCeiling));
  // Sends the queued X requests so the ready messages reach the peer's connection.
  platform::FlushRequests();
  // Two ready messages are expected, each carrying the message id, the fixed wParam and the window
  // handle in l[0], l[1] and l[2].
  for (int i = 0; i < 2; ++i) {
    const auto ready = peer.NextMessage(kCeiling);
    ASSERT_TRUE(ready.has_value()) << "message " << i;
    EXPECT_EQ(ready->l[0], CM_BROWSER_READY);
    EXPECT_EQ(ready->l[1], kBrowserReadyWParam);
    EXPECT_EQ(ready->l[2], frmMain.Window().Handle());
  }
  platform::Rect client;
  // The window takes the parent's client size of 420x260. The wait is on the width only, and the
  // height is then checked once.
  ASSERT_TRUE(platform::RunLoopUntil(
      [&] { return platform::ClientRect(frmMain.Window().Handle(), client) && client.Width() == 420; },
      kCeiling));
  EXPECT_EQ(client.Height(), 260);

  // Once the parent is gone the size following stops for good.
  peer.DestroyWindow(parentWindow);
  // Destroying the parent must switch the resize timer off, and the loop runs until that happens.
  EXPECT_TRUE(platform::RunLoopUntil([&] { return !frmMain.ResizeTimerEnabled(); }, kCeiling));
}

// Each test gets a new debug-mode window with no browser yet. pages_ is declared first, so it is
// made before frmMain_ and destroyed after it.
class MainWindowLoading : public ::testing::Test {
 protected:
  MainWindowLoading() : frmMain_({"-debug"}, Folders(), EngineSettings()) {}

  // Kept out of the constructor so a test can act before the browser exists.
  void CreateBrowser() {
    frmMain_.InitUI();
    ASSERT_TRUE(platform::RunLoopUntil([&] { return frmMain_.Browser().Initialized(); }, kCeiling));
  }

  // True only once the main frame shows `url` and is no longer loading, so a page that has merely
  // started does not count.
  bool Shows(const std::string& url) {
    return platform::RunLoopUntil(
        [&] { return frmMain_.Browser().MainFrameUrl() == url && !frmMain_.Browser().IsLoading(); },
        kCeiling);
  }

  // Lets the loop run for a while, as a page would be left alone.
  static void Idle(std::chrono::milliseconds span) {
    // The condition is never true, so this always runs the full span.
    platform::RunLoopUntil([] { return false; }, span);
  }

  TempFolder pages_;
  TFrmMain frmMain_;
};

TEST_F(MainWindowLoading, PageOpenedBeforeTheBrowserLoadsOnceItExists) {
  const std::string page = pages_.Write("early.html", "<html><body>early</body></html>");
  // Before the browser exists the URL only waits: after 700 ms nothing is shown and the load timer
  // is still on.
  frmMain_.OpenUrl(page);
  Idle(700ms);
  EXPECT_EQ(frmMain_.Browser().MainFrameUrl(), "");
  EXPECT_TRUE(frmMain_.LoadTimerEnabled());
  CreateBrowser();
  EXPECT_TRUE(Shows("file://" + page));
  EXPECT_TRUE(platform::RunLoopUntil([&] { return !frmMain_.LoadTimerEnabled(); }, kCeiling));
  EXPECT_EQ(frmMain_.Window().Caption(), "file://" + page) << "the caption follows the main frame";
}

TEST_F(MainWindowLoading, BlankPageKeepsTheLoadTimerRunningUntilAnotherPage) {
  CreateBrowser();
  // Both about:blank and the empty string leave the load timer on, checked after 1.5 s of idling
  // for each.
  for (const std::string blank : {"about:blank", ""}) {
    frmMain_.OpenUrl(blank);
    Idle(1500ms);
    EXPECT_TRUE(frmMain_.LoadTimerEnabled()) << "'" << blank << "'";
  }
  const std::string page = pages_.Write("real.html", "<html><body>real</body></html>");
  frmMain_.OpenUrl(page);
  EXPECT_TRUE(platform::RunLoopUntil([&] { return !frmMain_.LoadTimerEnabled(); }, kCeiling));
  EXPECT_EQ(frmMain_.Browser().MainFrameUrl(), "file://" + page);
}

TEST_F(MainWindowLoading, EnterInTheUrlBoxOpensItsTextUnlessEmpty) {
  CreateBrowser();
  const std::string page = pages_.Write("typed.html", "<html><body>typed</body></html>");
  // Enter with empty text neither sets a pending URL nor starts the load timer.
  frmMain_.Window().OnUrlEnter("");
  EXPECT_EQ(frmMain_.PendingUrl(), "");
  EXPECT_FALSE(frmMain_.LoadTimerEnabled());
  frmMain_.Window().OnUrlEnter(page);
  EXPECT_EQ(frmMain_.PendingUrl(), page);
  EXPECT_TRUE(Shows("file://" + page));
}

// "404.html" beside the running program, for one test.
class ErrorPageBesideProgram {
 public:
  ErrorPageBesideProgram() : path_(platform::ProgramFolder() + "404.html") {
    std::ofstream(path_) << "<html><body>not found</body></html>";
  }
  ~ErrorPageBesideProgram() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(MainWindowLoading, FailedLoadShowsTheErrorPageButAnAbortedOneDoesNot) {
  ErrorPageBesideProgram errorPage;
  HttpServer server;
  // The five-second delay keeps the slow load in flight while the second navigation replaces it.
  server.Serve("/slow", {200, "text/html", "<html>slow</html>", 5s});
  server.Serve("/fast", {200, "text/html", "<html>fast</html>", 0ms});
  CreateBrowser();

  // Aborted by a new navigation: no error page.
  frmMain_.OpenUrl(server.Url("/slow"));
  // Waits until the server has seen the slow request, so that the next OpenUrl aborts a load that
  // is really under way.
  ASSERT_TRUE(platform::RunLoopUntil([&] { return server.Requests("/slow") > 0; }, kCeiling));
  frmMain_.OpenUrl(server.Url("/fast"));
  EXPECT_TRUE(Shows(server.Url("/fast")));
  // A second later the fast page is still shown, which means the aborted load brought up no error
  // page.
  Idle(1s);
  EXPECT_EQ(frmMain_.Browser().MainFrameUrl(), server.Url("/fast"));

  // Failed: the error page replaces it.
  frmMain_.OpenUrl(pages_ / "missing.html");
  EXPECT_TRUE(Shows("file://" + errorPage.Path()));
}

}  // namespace
}  // namespace panehost::app
