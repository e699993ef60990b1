// Panehost as a program: started by the parent stand-in (or directly) on a
// real X server, with the real web view.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"

// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempFolder;

// Ceilings for waits on a real web engine, generous for the sanitizer
// build; no test asserts on how fast anything is.
constexpr auto kStartCeiling = 60s;
// Ceiling for command answers and for polling with Eventually.
constexpr auto kWaitCeiling = 20s;

const std::string kPanehost = PANEHOST_PATH;
const std::string kStandIn = STANDIN_PATH;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  unsigned long parent = 0;
  bool valid = false;
};

// Panehost (the program and the host it loads from beside it) copied into a
// folder of its own, so files beside it ("404.html") belong to this test
// alone.
class HostCopy {
 public:
  // Copies both files with owner read, write and execute permissions, so the copied program can
  // run and the copy is found beside it.
  HostCopy() {
    const std::filesystem::path built = std::filesystem::path(kPanehost).parent_path();
    for (const char* file : {"Panehost", "panehost_host"}) {
      std::filesystem::copy_file(built / file, folder_ / file);
      std::filesystem::permissions(folder_ / file, std::filesystem::perms::owner_all);
    }
  }
  std::string Program() const { return folder_ / "Panehost"; }
  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
};

class StandIn {
 public:
  StandIn(const std::string& panehost, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}, const std::string& size = "800x600")
      : process_(MakeArgs(panehost, args, size), WithDefaults(env)) {
    parent_ = ReadId("PARENT ");
    messageWindow_ = ReadId("MESSAGE_WINDOW ");
  }

  ChildProcess& Process() { return process_; }
  unsigned long Parent() const { return parent_; }

  // Waits for the next CM_BROWSER_READY and returns its lParam (0: none).
  unsigned long NextBrowserReady(std::chrono::milliseconds ceiling = kStartCeiling) {
    auto line = process_.WaitForPrefix("CM_BROWSER_READY ", ceiling);
    if (!line) {
      return 0;
    }
    EXPECT_NE(line->find("wParam=0x20 "), std::string::npos) << *line;
    // Adding 7 skips "lParam=", and stoul reads the handle up to the next non-digit.
    return std::stoul(line->substr(line->find("lParam=") + 7));
  }

  // Gives an empty string on timeout, so callers see a failed parse or a mismatch instead of a
  // hang.
  std::string Command(const std::string& command, const std::string& answerPrefix) {
    process_.WriteLine(command);
    auto line = process_.WaitForPrefix(answerPrefix, kWaitCeiling);
    return line ? *line : std::string();
  }

  // Expects "GEOMETRY x y w h <word> parent". An empty or short answer sets the fail bit, leaving
  // valid false.
  Geometry HostGeometry() {
    Geometry g;
    std::istringstream in(Command("geometry", "GEOMETRY "));
    std::string word;
    std::string parentWord;
    in >> word >> g.x >> g.y >> g.width >> g.height >> parentWord >> g.parent;
    g.valid = !in.fail();
    return g;
  }

  std::string Title() {
    const std::string line = Command("title", "TITLE");
    // substr(6) drops "TITLE " (the prefix and its space). An answer of six characters or fewer
    // yields an empty title.
    return line.size() > 6 ? line.substr(6) : std::string();
  }

  // Polls until `check` holds or the ceiling passes.
  template <typename Check>
  bool Eventually(Check check, std::chrono::milliseconds ceiling = kWaitCeiling) {
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (!check()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      // Polls every 100 ms, so a check may run one last time just after the deadline passes.
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  // Exit code of Panehost as the stand-in logged it; -1 when it did not end.
  int HostExit(std::chrono::milliseconds ceiling = kWaitCeiling) {
    auto line = process_.WaitForLine(
        [](const std::string& l) { return l.rfind("EXITED ", 0) == 0 || l.rfind("KILLED ", 0) == 0; },
        ceiling);
    if (!line) {
      return -1;
    }
    // A kill is reported as 128 plus the signal number, so "KILLED 9" gives 137, which keeps it
    // apart from any normal exit code.
    return line->rfind("EXITED ", 0) == 0 ? std::stoi(line->substr(7)) : 128 + std::stoi(line->substr(7));
  }

 private:
  static std::vector<std::string> MakeArgs(const std::string& panehost, const std::vector<std::string>& args,
                                           const std::string& size) {
    std::vector<std::string> all = {kStandIn, "--size", size, panehost};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  static std::vector<std::string> WithDefaults(std::vector<std::string> env) {
    // Appended after the caller's entries, so every run routes message boxes to stderr.
    env.push_back("PANEHOST_MESSAGE_BOX=stderr");
    return env;
  }
  unsigned long ReadId(const std::string& prefix) {
    auto line = process_.WaitForPrefix(prefix, kWaitCeiling);
    return line ? std::stoul(line->substr(prefix.size())) : 0;
  }

  ChildProcess process_;
  unsigned long parent_ = 0;
  unsigned long messageWindow_ = 0;
};

std::string PageUrl(const std::string& path) {
  return "file://" + path;
}

// --- start-up without valid windows --------------------------------------

class StartupRefusal : public ::testing::Test {
 protected:
  // gone_ is created and then destroyed at once, so its id names no window. Selecting
  // SubstructureNotify on the root makes top-level maps arrive as MapNotify. XSync with discard
  // True drops the events queued so far, so counting starts here.
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    const Window root = DefaultRootWindow(display_);
    parent_ = XCreateSimpleWindow(display_, root, 0, 0, 300, 200, 0, 0, 0);
    message_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    // A window id that names nothing: one made and destroyed at once.
    gone_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display_, gone_);
    XSelectInput(display_, root, SubstructureNotifyMask);
    XSync(display_, True);
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  // Top-level windows mapped since SetUp (none of ours are). The toolkit's
  // invisible 1x1 helper windows are override-redirect and do not count.
  int MappedWindows() {
    // Drains every pending event, so each call counts only the maps since the previous call.
    XSync(display_, False);
    int mapped = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify && event.xmap.override_redirect == False) {
        ++mapped;
      }
    }
    return mapped;
  }

  Display* display_ = nullptr;
  Window parent_ = 0;
  Window message_ = 0;
  Window gone_ = 0;
};

TEST_F(StartupRefusal, EndsWithCodeZeroBeforeShowingAWindow) {
  const std::string parent = std::to_string(parent_);
  const std::string message = std::to_string(message_);
  // Covers missing ids, zero ids, a non-numeric id, a destroyed window and trailing junk after an
  // id. Each must end with code 0 and map no window.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-w:" + parent},
      {"-m:" + message},
      {"-w:0", "-m:" + message},
      {"-w:" + parent, "-m:0"},
      {"-w:parent", "-m:" + message},
      {"-w:" + parent, "-m:" + std::to_string(gone_)},
      {"-w:" + std::to_string(gone_), "-m:" + message, "-o:about:blank"},
      {"-w:" + parent, "-m:" + message + "x"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {kPanehost};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess host(argv, {"PANEHOST_MESSAGE_BOX=stderr"});
    std::string joined;
    for (const auto& a : args) {
      joined += a + " ";
    }
    EXPECT_EQ(host.WaitExit(kStartCeiling), 0) << joined;
    // Also drains this case's events, so the next case starts counting from zero.
    EXPECT_EQ(MappedWindows(), 0) << joined;
  }
}

TEST(StartupWithoutDisplay, EndsWithCodeZero) {
  // No X server answers on this display, and the program still ends with 0, even in debug mode.
  ChildProcess host({kPanehost, "-w:1", "-m:2", "-debug"}, {"DISPLAY=:12345"});
  EXPECT_EQ(host.WaitExit(kStartCeiling), 0);
}

TEST_F(StartupRefusal, DebugModeWithoutParentStaysATopLevelWindow) {
  ChildProcess host({kPanehost, "-debug", "-m:" + std::to_string(message_)});
  // Shown where the window system places it...
  const auto deadline = std::chrono::steady_clock::now() + kStartCeiling;
  int mapped = 0;
  // Stops as soon as a window maps, the host exits or the deadline passes.
  while (mapped == 0 && std::chrono::steady_clock::now() < deadline && host.Running()) {
    mapped += MappedWindows();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(mapped, 0);
  // ...and never ended by the parent check, which runs every second.
  EXPECT_FALSE(host.WaitExit(3s).has_value());
  host.Kill();
}

// --- start-up inside the stand-in ----------------------------------------

TEST(StartupInParent, ReportsReadyTwiceAndFillsTheParent) {
  TempFolder pages;
  const std::string page = pages.Write("start.html", "<html><body>start</body></html>");
  StandIn standIn(kPanehost, {"-o:" + page});
  // Both ready messages must name the same window.
  const unsigned long first = standIn.NextBrowserReady();
  ASSERT_NE(first, 0u);
  const unsigned long second = standIn.NextBrowserReady();
  EXPECT_EQ(second, first);

  EXPECT_TRUE(standIn.Eventually([&] {
    const Geometry g = standIn.HostGeometry();
    return g.valid && g.parent == standIn.Parent() && g.x == 0 && g.y == 0 && g.width == 800 &&
           g.height == 600;
  }));
  // The start page is loaded once the browser exists; the caption follows.
  EXPECT_TRUE(standIn.Eventually([&] { return standIn.Title() == PageUrl(page); })) << standIn.Title();

  // After the parent is resized, the host must follow it to 640x360.
  standIn.Command("resize 640 360", "OK resize");
  EXPECT_TRUE(standIn.Eventually([&] {
    const Geometry g = standIn.HostGeometry();
    return g.valid && g.x == 0 && g.y == 0 && g.width == 640 && g.height == 360;
  }));
  standIn.Command("quit", "EXITED");
}

TEST(StartupInParent, EndsWithCodeZeroWhenTheParentGoesAway) {
  for (const std::string command : {"destroy-parent", "destroy-message", "reparent-away"}) {
    StandIn standIn(kPanehost, {});
    ASSERT_NE(standIn.NextBrowserReady(), 0u) << command;
    standIn.Process().WriteLine(command);
    EXPECT_EQ(standIn.HostExit(), 0) << command;
  }
}

TEST(StartupInParent, ParentVanishingDuringStartUpEndsTheHost) {
  StandIn standIn(kPanehost, {"-o:about:blank"});
  // Sent without waiting for a ready message, so the parent can vanish while the host is still
  // starting. That is why the wait uses the start ceiling.
  standIn.Process().WriteLine("destroy-parent");
  EXPECT_EQ(standIn.HostExit(kStartCeiling), 0);
}

// --- page loading ---------------------------------------------------------

TEST(PageLoading, LoadErrorShowsTheErrorPageBesideTheProgramWhenPresent) {
  enum class ErrorPage { File, Absent, Folder };
  struct Case {
    ErrorPage errorPage;
    bool expectErrorPage;
  };
  for (const Case c :
       {Case{ErrorPage::File, true}, Case{ErrorPage::Absent, false}, Case{ErrorPage::Folder, false}}) {
    // A new copy for each case, so its 404.html (or a folder of that name) affects only that case.
    HostCopy host;
    const std::string errorPage = host.Folder() / "404.html";
    if (c.errorPage == ErrorPage::File) {
      host.Folder().Write("404.html", "<html><body>not found</body></html>");
    } else if (c.errorPage == ErrorPage::Folder) {
      // Not a file: treated as absent.
      std::filesystem::create_directory(errorPage);
    }
    const std::string missing = host.Folder() / "no-such-page.html";
    StandIn standIn(host.Program(), {"-o:" + missing});
    ASSERT_NE(standIn.NextBrowserReady(), 0u);
    if (c.expectErrorPage) {
      EXPECT_TRUE(standIn.Eventually([&] { return standIn.Title() == PageUrl(errorPage); }))
          << standIn.Title();
    } else {
      // The failed page keeps being requested; the error page never shows.
      EXPECT_TRUE(standIn.Eventually([&] { return standIn.Title() == PageUrl(missing); })) << standIn.Title();
      // The wait gives the host time to try again, and the title must still name the missing page
      // afterwards.
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(standIn.Title(), PageUrl(missing));
    }
    standIn.Command("quit", "EXITED");
  }
}

TEST(PageLoading, PopupTargetGoesToTheShellOpener) {
  TempFolder folder;
  const std::string record = folder / "opened.txt";
  // The script appends each argument it receives as its own line, so the first line of the record
  // is the first argument.
  const std::string opener = folder.Write(
      "opener.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n");
  // Made executable so it can be run as the opener.
  chmod(opener.c_str(), 0755);
  const std::string target = "http://127.0.0.1:9/target page?x=1;y=2";
  const std::string page = folder.Write(
      "popup.html", "<html><body><script>window.open('" + target + "', '_blank');</script></body></html>");
  StandIn standIn(kPanehost, {"-o:" + page}, {"PANEHOST_SHELL_OPENER=" + opener});
  ASSERT_NE(standIn.NextBrowserReady(), 0u);
  std::string opened;
  // Polls until the record's first line is non-empty.
  EXPECT_TRUE(standIn.Eventually([&] {
    std::ifstream in(record);
    std::getline(in, opened);
    return !opened.empty();
  })) << "the opener was not called";
  // One argument, the address as the engine normalised it.
  EXPECT_EQ(opened, "http://127.0.0.1:9/target%20page?x=1;y=2");
  standIn.Command("quit", "EXITED");
}

}  // namespace
