// Panehost end to end against what a hostile page, server or local process
// can hand it: the real program inside the parent stand-in on a real X
// server. Each test is the smallest case that once crashed, hung, lost data
// or grew the host without bound.

#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "big_inputs.h"
#include "child_process.h"
#include "host_session.h"
#include "http_server.h"
#include "stalled_share.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HostSession;
using testsupport::TempFolder;

// Ceilings for waits on a real web engine, generous for the sanitizer
// build; no test asserts on how fast anything is.
constexpr auto kStartCeiling = 60s;
constexpr auto kWaitCeiling = 30s;

const std::string kPanehost = PANEHOST_PATH;
const std::string kStandIn = STANDIN_PATH;
// A library that starts a thread before the program's main.
const std::string kThreadBeforeMain = THREAD_BEFORE_MAIN_PATH;
// A library that lets SIGTERM through before the program's main.
const std::string kLetsSigtermThrough = LETS_SIGTERM_THROUGH_PATH;

// When this variable names a file, this program was started as the opener
// of a new window by a host under test: it writes there, one a line, the
// signals it was started with held back (SigBlk, in hexadecimal), those
// it was started with ignored (SigIgn, in hexadecimal) and the numbers of
// the descriptors it was given, and ends before any test runs.
constexpr const char* kOpenerRecord = "PANEHOST_TEST_OPENER_RECORD";
[[maybe_unused]] const bool kRanAsOpener = [] {
  const char* record = std::getenv(kOpenerRecord);
  if (record == nullptr) return false;
  sigset_t held;
  ::sigprocmask(SIG_BLOCK, nullptr, &held);
  std::uint64_t mask = 0;
  std::uint64_t ignored = 0;
  for (int signal = 1; signal < 64; ++signal) {
    if (::sigismember(&held, signal) == 1) mask |= std::uint64_t{1} << (signal - 1);
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      ignored |= std::uint64_t{1} << (signal - 1);
    }
  }
  std::vector<int> given;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // The listing's own descriptor is a folder of /proc.
    if (std::filesystem::read_symlink(fd.path(), ec).string().rfind("/proc/", 0) == 0) continue;
    given.push_back(std::stoi(fd.path().filename().string()));
  }
  std::sort(given.begin(), given.end());
  {
    std::ofstream out(std::string(record) + ".part");
    out << std::hex << mask << "\n" << ignored << std::dec << "\n";
    for (const int fd : given) out << fd << "\n";
  }
  std::filesystem::rename(std::string(record) + ".part", record, ec);
  std::_Exit(0);
}();

// A block ID of the test's own, far from the host's (its tick count) and
// the stand-in's (negative).
std::int32_t OwnBlockId(int n) {
  return 1800000000 + (::getpid() % 100000) * 10 + n;
}

std::string BlockPath(std::int32_t id) {
  return "/dev/shm/CM_IPC_FILEMAPPING_MAPPING_" + std::to_string(id);
}

bool Eventually(const std::function<bool()>& done) {
  return testsupport::Eventually(done, kWaitCeiling);
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override { tmp_.Write("page.html", testsupport::HostTestPage("page")); }

  // Starts the host on the test page; its temporary folder is `tmpDir`
  // (default: the test's folder).
  void Start(std::vector<std::string> args = {}, std::vector<std::string> env = {},
             std::vector<std::string> launcher = {}, const std::string& tmpDir = "") {
    args.push_back("-o:" + tmp_ / "page.html");
    host_.emplace(testsupport::HostSessionOptions{kStandIn, kPanehost,
                                                  tmpDir.empty() ? tmp_.Path().string() + "/" : tmpDir, args,
                                                  env, launcher, tmp_ / "stderr.txt", false});
    ASSERT_TRUE(host_->WaitReady("page", kStartCeiling)) << "the page did not load";
  }

  // What the host has written to its standard error so far.
  std::string Errors() const {
    std::ifstream in(tmp_ / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The host still answers: a text for the page comes back as its echo.
  bool StillAnswers(const std::string& word) {
    return host_->Command("text " + word) && host_->PageBlock("echo:" + word, kWaitCeiling).has_value();
  }

  TempFolder tmp_;
  std::optional<HostSession> host_;
};

TEST_F(HostileInput, DeeplyNestedJsonTravelsAsPlainText) {
  Start();
  constexpr int kDepth = 100000;
  const std::string head = R"({"Command":2,"a":)";
  const std::string tail = R"(,"b":1})";
  // From the page: relayed to the parent as the text it is.
  ASSERT_TRUE(host_->Run("JS_VM.getJson('" + head + "' + '['.repeat(" + std::to_string(kDepth) +
                         ") + ']'.repeat(" + std::to_string(kDepth) + ") + '" + tail + "')"));
  const auto line = host_->PageBlock(head + "[[[", kWaitCeiling);
  ASSERT_TRUE(line);
  const size_t units = head.size() + 2 * kDepth + tail.size();
  EXPECT_NE(line->find(" kind=3 length=" + std::to_string((units + 1) * 2) + " "), std::string::npos);
  // From the parent as a navigate text: not JSON, so nothing is opened.
  ASSERT_TRUE(host_->Command(R"(navigate {"Url":"page.html","a":)" + std::string(kDepth, '[') +
                             std::string(kDepth, ']') + "}"));
  EXPECT_TRUE(StillAnswers("alive"));
  int loaded = 0;
  for (const auto& l : host_->Process().Lines()) loaded += l.find(" text=loaded page") != std::string::npos;
  EXPECT_EQ(loaded, 1);
}

TEST_F(HostileInput, AFifoUnderABlockNameIsNoBlock) {
  Start();
  const std::int32_t id = OwnBlockId(1);
  ASSERT_EQ(::mkfifo(BlockPath(id).c_str(), 0600), 0);
  ASSERT_TRUE(host_->Command("post 1 " + std::to_string(id)));
  // Once the host held in open() until a writer came.
  EXPECT_TRUE(StillAnswers("after-fifo"));
  ::unlink(BlockPath(id).c_str());
}

TEST_F(HostileInput, UnpairedSurrogatesInPageTextsBecomeReplacementCharacters) {
  Start();
  struct Case {
    std::string script;    // a JavaScript string literal
    std::string expected;  // the text as the parent receives it, UTF-8
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"('a\udc00b')", "a" + replacement + "b"},
      {R"('\ud800')", replacement},
      {R"('x\udc00\ud800y')", "x" + replacement + replacement + "y"},
      {R"('pair \ud83d\ude00 kept')", "pair \xF0\x9F\x98\x80 kept"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string mark = "s" + std::to_string(n++) + ":";
    ASSERT_TRUE(host_->Run("JS_VM.setJson('" + mark + "' + " + c.script + ")"));
    const auto block = host_->PageBlock(mark, kWaitCeiling);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->substr(block->find(" text=") + 6), mark + c.expected);
    ASSERT_TRUE(host_->Run("JS_VM.setCaption('" + mark + "' + " + c.script + ")"));
    EXPECT_EQ(host_->Process().WaitForPrefix("WM_SETTEXT " + mark, kWaitCeiling),
              "WM_SETTEXT " + mark + c.expected);
  }
}

// The parent never answers WM_SETTEXT: the host waits (the message is
// sent, not posted), but the parent going away or SIGTERM still ends it.
TEST_F(HostileInput, ACaptionTheParentNeverAnswersStillLetsTheHostEnd) {
  for (const std::string ending : {"destroy-parent", "quit"}) {
    SCOPED_TRACE(ending);
    Start();
    ASSERT_TRUE(host_->Command("settext off"));
    ASSERT_TRUE(host_->Command("ack off"));
    ASSERT_TRUE(host_->Run("JS_VM.getJson('pending'); JS_VM.setCaption('never answered')"));
    const auto block = host_->PageBlock("pending", kWaitCeiling);
    ASSERT_TRUE(block);
    const int id = std::stoi(block->substr(std::string("BLOCK id=").size()));
    ASSERT_TRUE(host_->Process().WaitForPrefix("WM_SETTEXT never answered", kWaitCeiling));
    ASSERT_TRUE(host_->Command(ending));
    // An orderly end (code 0, not killed after the stand-in's grace time),
    // which frees the block the parent never acknowledged.
    EXPECT_EQ(host_->Process().WaitForLine(
                  [](const std::string& l) { return l.rfind("EXITED", 0) == 0 || l.rfind("KILLED", 0) == 0; },
                  kWaitCeiling),
              "EXITED 0");
    EXPECT_FALSE(std::filesystem::exists(BlockPath(id))) << id;
    host_.reset();
  }
}

// The cache folder $TMPDIR/cef/ and the unpack folder inside it lie in the
// shared temporary folder. Made first by someone else, or holding a link,
// they are refused with a clear error and nothing is written through them;
// made by the host, they are the user's alone.
TEST_F(HostileInput, RuntimeFoldersAreThisUsersAloneOrNotUsed) {
  tmp_.Write("packed/pages/start.html", testsupport::HostTestPage("start"));
  testsupport::WritePackWithZeros(tmp_ / "site.pack", "pages\\zeros.bin", 10,
                                  {{"pages\\start.html", testsupport::HostTestPage("start")}});
  const std::string victim = tmp_ / "victim";
  std::filesystem::create_directories(victim);
  struct Case {
    const char* what;
    std::function<void(const std::string& tmp)> arrange;
    const char* refusal;  // in the error shown; none: the pack unpacks
  };
  const Case cases[] = {
      {"made by the host", [](const std::string&) {}, nullptr},
      {"the cache folder is a link",
       [&](const std::string& t) { std::filesystem::create_directory_symlink(victim, t + "cef"); },
       "is a symbolic link"},
      {"a link below the unpack folder",
       [&](const std::string& t) {
         std::filesystem::create_directories(t + "cef/temp");
         std::filesystem::create_directory_symlink(victim, t + "cef/temp/pages");
       },
       "Cannot create folder"},
      {"the cache folder is another user's",
       [](const std::string& t) {
         constexpr uid_t kNobody = 65534;
         std::filesystem::create_directories(t + "cef");
         if (::chmod((t + "cef").c_str(), 0777) != 0 || ::chown((t + "cef").c_str(), kNobody, kNobody) != 0) {
           GTEST_SKIP() << "needs root to make a folder of another user";
         }
       },
       "belongs to another user"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tmp = tmp_ / ("tmp" + std::to_string(n++)) + "/";
    std::filesystem::create_directories(tmp);
    c.arrange(tmp);
    if (::testing::Test::IsSkipped()) break;
    Start({}, {}, {}, tmp);
    ASSERT_TRUE(
        host_->Command(R"(navigate {"Path":")" + tmp_ / "site.pack" + R"(","Url":"pages/start.html"})"));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(host_->PageBlock("loaded start", kWaitCeiling));
      for (const std::string folder : {"cef", "cef/temp", "cef/temp/pages"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((tmp + folder).c_str(), &info), 0) << folder;
        if (folder != "cef/temp/pages") {
          EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
        }
      }
    } else {
      EXPECT_TRUE(StillAnswers("after-refusal"));
      EXPECT_NE(Errors().find(c.refusal), std::string::npos) << Errors();
    }
    host_->Quit(kWaitCeiling);
    host_.reset();
    EXPECT_TRUE(std::filesystem::is_empty(victim)) << "written through a link";
  }
}

// A $TMPDIR that cannot be used: too long, relative, a file, missing. One
// of 254 characters or more was once taken as empty text, and the cache
// folder cef/ was made in the working folder, wherever the host was
// started; a relative one put it below the working folder. Now any such
// $TMPDIR gives /tmp. The host runs with a /tmp of its own (a private
// mount, seen through /proc/PID/root) and its working folder inside it.
TEST_F(HostileInput, AnUnusableTmpdirGivesTmpNeverTheWorkingFolder) {
  if (std::system("/usr/bin/unshare --mount --map-root-user true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace to be had for a /tmp of the host's own";
  }
  for (const std::string& program : {kStandIn, kPanehost}) {
    if (program.rfind("/tmp/", 0) == 0)
      GTEST_SKIP() << program << " lies in /tmp, which the host's own would hide";
  }
  // The test's own folder lies under the /tmp the host does not see.
  testsupport::HttpServer server;
  server.Serve("/page.html", {200, "text/html; charset=utf-8", testsupport::HostTestPage("page"), 0ms});
  const std::string tooLong = "/tmp/" + std::string(200, 'l') + "/" + std::string(100, 'm');
  const std::string setUp = "mount -t tmpfs -o mode=1777 none /tmp && mkdir -p /tmp/work/rel '" + tooLong +
                            "' && mkdir -m 0777 /tmp/open && : > /tmp/afile && cd /tmp/work && exec \"$@\"";
  struct Case {
    const char* what;
    std::string tmpdir;
  };
  const Case cases[] = {
      {"too long", tooLong},
      {"relative", "rel/"},
      {"a file", "/tmp/afile"},
      {"missing", "/tmp/missing/"},
      // Others could swap the private folders made there for their own.
      {"a folder others may write", "/tmp/open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.emplace(testsupport::HostSessionOptions{
        kStandIn,
        kPanehost,
        c.tmpdir,
        {"-o:" + server.Url("/page.html")},
        {},
        {"/usr/bin/unshare", "--mount", "--map-root-user", "/bin/sh", "-c", setUp, "sh"},
        tmp_ / "stderr.txt",
        false});
    ASSERT_TRUE(host_->WaitReady("page", kStartCeiling)) << Errors();
    const std::string tmp = "/proc/" + std::to_string(host_->HostPid()) + "/root/tmp/";
    struct stat info {};
    ASSERT_EQ(::lstat((tmp + "cef").c_str(), &info), 0) << "no cache folder in /tmp";
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::vector<std::string> inWorkingFolder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp + "work")) {
      inWorkingFolder.push_back(entry.path().string().substr(tmp.size()));
    }
    EXPECT_EQ(inWorkingFolder, std::vector<std::string>{"work/rel"});
    // The toolkit, the web engine and the programs the host starts read
    // $TMPDIR themselves: the host hands them the folder it took, as its
    // engine's helpers show.
    const std::vector<pid_t> helpers = testsupport::ChildrenOf(host_->HostPid());
    EXPECT_FALSE(helpers.empty()) << "no helper of the web engine";
    for (const pid_t helper : helpers) {
      std::ifstream environment("/proc/" + std::to_string(helper) + "/environ");
      std::vector<std::string> tmpdirs;
      for (std::string entry; std::getline(environment, entry, '\0');) {
        if (entry.rfind("TMPDIR=", 0) == 0) tmpdirs.push_back(entry);
      }
      EXPECT_EQ(tmpdirs, std::vector<std::string>{"TMPDIR=/tmp"}) << "helper " << helper;
    }
    host_->Quit(kWaitCeiling);
    host_.reset();
  }
}

// An updater rewriting the pack while the host unpacks it: cut short under
// the reader, it once ended the host with SIGBUS. It is a damaged pack now:
// the error is shown and the host goes on.
TEST_F(HostileInput, APackCutShortWhileItUnpacksIsADamagedPack) {
  // About 500 KB read in several blocks, each of which the host takes a
  // while to inflate and write out.
  constexpr std::uint64_t kInflated = 512u << 20;
  const std::string pack = tmp_ / "big.pack";
  testsupport::WritePackWithZeros(pack, "big.bin", kInflated, {});
  Start();
  const std::string unpacked = tmp_ / "cef/temp/big.bin";
  std::thread cutter([&] {
    // Once the host is writing the entry, the pack shrinks to 4 KB.
    std::error_code ec;
    const bool writing = testsupport::Eventually(
        [&] { return std::filesystem::file_size(unpacked, ec) > 0 && !ec; }, kWaitCeiling);
    if (writing) std::filesystem::resize_file(pack, 4096);
  });
  ASSERT_TRUE(host_->Command(R"(navigate {"Path":")" + pack + R"(","Url":"page.html"})"));
  cutter.join();
  EXPECT_TRUE(StillAnswers("after-cut"));
  EXPECT_NE(Errors().find("Panehost: System Error.  Code: 13.\nPanehost: The data is invalid.\n"),
            std::string::npos)
      << Errors();
  EXPECT_EQ(std::filesystem::file_size(unpacked), 0u);  // the broken entry's file is left empty
}

// "Max open files" of a process: its soft and its hard limit.
std::pair<std::string, std::string> DescriptorLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(std::string("Max open files").size()));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return {soft, hard};
    }
  }
  return {};
}

// Every pending block holds a descriptor: under the common soft limit of
// 1024 a page's burst of 10,000 texts once lost a third of them (announced
// with ID 0). The host raises its soft limit to the hard one.
TEST_F(HostileInput, ABurstOfTextsIsNotLostUnderTheCommonDescriptorLimit) {
  constexpr int kTexts = 10000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kTexts) {
    GTEST_SKIP() << "the hard descriptor limit (" << limit.rlim_max << ") cannot hold the burst";
  }
  Start({}, {}, {"/bin/sh", "-c", "ulimit -Sn 1024 && exec \"$@\"", "sh"});
  const auto [soft, hard] = DescriptorLimits(host_->HostPid());
  EXPECT_EQ(soft, hard);
  ASSERT_TRUE(host_->Command("ack off"));
  ASSERT_TRUE(
      host_->Run("for (var i = 0; i < " + std::to_string(kTexts) + "; ++i) JS_VM.getJson('burst ' + i)"));
  ASSERT_TRUE(host_->PageBlock("burst " + std::to_string(kTexts - 1), 300s));
  EXPECT_EQ(host_->CountLines("CM_IPC_MESSAGE wParam=3 lParam=0"), 0);
  EXPECT_EQ(host_->CountLines("CM_IPC_MESSAGE wParam=3 "), kTexts + 1)
      << "the burst and the page's first text";
}

// Whether process `pid` holds `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::canonical(path, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec) == wanted) return true;
  }
  return false;
}

// The number of lines holding `part`.
int LinesWith(HostSession& host, const std::string& part) {
  int n = 0;
  for (const auto& line : host.Process().Lines()) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// Command 2 on a file of a terabyte (sparse: it costs no disk) reads for
// the better part of an hour. Once that held the host's loop: the
// parent's texts went unanswered, and neither the parent's going nor
// SIGTERM ended the host. Now the file is read beside the loop, and the
// host answers and ends as when idle, leaving no block behind.
TEST_F(HostileInput, ADigestOfAHugeFileHoldsNeitherTheParentNorTheEnd) {
  const std::string huge = tmp_ / "huge.bin";
  ASSERT_TRUE(testsupport::MakeSparseFile(huge, std::uint64_t{1} << 40));
  for (const std::string ending : {"a parent text answered", "destroy-parent", "quit"}) {
    SCOPED_TRACE(ending);
    Start();
    ASSERT_TRUE(host_->Command("ack off"));
    ASSERT_TRUE(host_->Run("JS_VM.getJson('pending'); JS_VM.getJson(JSON.stringify({Command: 2, FileName: '" +
                           huge + "'}))"));
    const auto block = host_->PageBlock("pending", kWaitCeiling);
    ASSERT_TRUE(block);
    const int id = std::stoi(block->substr(std::string("BLOCK id=").size()));
    ASSERT_TRUE(Eventually([&] { return HoldsOpen(host_->HostPid(), huge); })) << "the digest did not start";
    if (ending == "a parent text answered") {
      EXPECT_TRUE(StillAnswers("while-digesting"));
    }
    ASSERT_TRUE(host_->Command(ending == "destroy-parent" ? ending : "quit"));
    // An orderly end: code 0, and not killed after the stand-in's grace time.
    EXPECT_EQ(host_->Process().WaitForLine(
                  [](const std::string& l) { return l.rfind("EXITED", 0) == 0 || l.rfind("KILLED", 0) == 0; },
                  kWaitCeiling),
              "EXITED 0");
    EXPECT_FALSE(std::filesystem::exists(BlockPath(id))) << id;
    EXPECT_EQ(LinesWith(*host_, "\"Size\":"), 0) << "a digest cut short is not answered";
    host_.reset();
  }
}

// Descriptors process `pid` holds on `path`, as the process names it.
int TimesOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    n += std::filesystem::read_symlink(fd.path(), ec) == path ? 1 : 0;
  }
  return n;
}

// Command 2 on a file whose reads never return, as on a hung network share:
// its digests sit in read(), where no stop request reaches them. Once the
// end waited for them for ever: SIGTERM and SIGINT left the host running
// with the blocks the parent never acknowledged, and a supervisor's SIGKILL
// then left those blocks in /dev/shm. Now each end releases the blocks
// first, gives the digests a short grace and leaves them to the process's
// end: the host exits on its own, at once.
TEST_F(HostileInput, DigestsStuckInAReadHoldNoEnd) {
  const std::filesystem::path mountPoint = tmp_ / "share";
  std::filesystem::create_directories(mountPoint);
  testsupport::StalledShare share(mountPoint, 1 << 20);
  if (!share.Available()) GTEST_SKIP() << "no FUSE file system of the test's own: " << share.Why();
  // Four digests run at once; the other two wait behind them.
  constexpr int kDigests = 6;
  constexpr int kRunningAtOnce = 4;
  // Far below what it once took (for ever); the stand-in itself kills a
  // host that has not ended 2 s after SIGTERM.
  constexpr auto kEndCeiling = 10s;
  struct Case {
    const char* what;
    std::function<bool()> end;
  };
  const Case cases[] = {
      {"SIGTERM", [&] { return host_->Command("quit"); }},
      {"SIGINT", [&] { return ::kill(host_->HostPid(), SIGINT) == 0; }},
      {"the parent gone", [&] { return host_->Command("destroy-parent"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start({}, {}, share.Launcher());
    ASSERT_TRUE(host_->Command("ack off"));
    ASSERT_TRUE(host_->Run("JS_VM.getJson('pending'); for (var i = 0; i < " + std::to_string(kDigests) +
                           "; ++i) JS_VM.getJson(JSON.stringify({Command: 2, FileName: '" +
                           share.StalledFile() + "'}))"));
    const auto block = host_->PageBlock("pending", kWaitCeiling);
    ASSERT_TRUE(block);
    const int id = std::stoi(block->substr(std::string("BLOCK id=").size()));
    ASSERT_TRUE(Eventually([&] {
      return share.ReadsHeld() > 0 && TimesOpen(host_->HostPid(), share.StalledFile()) == kRunningAtOnce;
    })) << "the digests did not start reading";
    EXPECT_TRUE(StillAnswers("while-stuck"));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.end());
    const auto ended = host_->Process().WaitForLine(
        [](const std::string& l) { return l.rfind("EXITED", 0) == 0 || l.rfind("KILLED", 0) == 0; },
        kEndCeiling);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("%s: the host ended in %lld ms (%s)\n", c.what, static_cast<long long>(took.count()),
                ended ? ended->c_str() : "still running");
    EXPECT_EQ(ended, "EXITED 0");
    EXPECT_FALSE(std::filesystem::exists(BlockPath(id))) << id;
    EXPECT_EQ(LinesWith(*host_, "\"Size\":"), 0) << "a digest cut short is not answered";
    host_.reset();
  }
}

// Whether process `pid` runs Panehost (`program`, or the host it becomes,
// from the same folder) and has taken `signal` in hand, holding it back or
// with a handler of its own: its first moment is past.
bool TakesInHand(pid_t pid, const std::string& program, int signal) {
  std::error_code ec;
  const auto running = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (running.parent_path() != std::filesystem::canonical(program, ec).parent_path()) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    for (const std::string set : {"SigBlk:", "SigCgt:"}) {
      if (line.rfind(set, 0) == 0 &&
          ((std::stoull(line.substr(set.size()), nullptr, 16) >> (signal - 1)) & 1) != 0) {
        return true;
      }
    }
  }
  return false;
}

// Whether process `pid` has ended (a zombie counts as ended).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// Whether the main thread of process `pid` waits in the kernel in a wait
// that no caught signal ends ("D" in its state).
bool WaitsInTheKernel(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) == "D";
}

// The end line of the stand-in's log: "EXITED <code>" or "KILLED <signal>".
bool IsEndLine(const std::string& line) {
  return line.rfind("EXITED", 0) == 0 || line.rfind("KILLED", 0) == 0;
}

// Every end once waited for whatever the host's loop was doing: SIGTERM
// during an unpack of a large entry that the parent asked for ended the host
// only when the unpack had (seconds later, and the parent's loss was seen
// no sooner, its check running on the same loop); SIGTERM while the unpack
// error box was shown, or while a download's write never returned, left
// the host running for ever; and in the first moments, or during a "-u:"
// unpack at start-up, SIGTERM killed the host outright, leaving a cut-short
// file. A supervisor's SIGKILL then left the block the parent had not
// acknowledged, the partial download and the cut-short file behind. Now
// every end is carried out beside the loop within a fixed bound, from the
// program's first moment: the host exits with code 0 within the 2 s a
// supervisor gives before its SIGKILL, leaving no block, no partial
// download, no folder a download made and no cut-short unpacked file, and
// the web engine's helpers end with it. Each case has a block pending and a
// download under way when the end comes, unless the end comes during
// start-up.
TEST_F(HostileInput, EveryEndIsBoundedWhateverTheLoopIsDoing) {
  // What a supervisor gives the host after SIGTERM, as the stand-in does.
  constexpr auto kEndCeiling = 2s;
  // Takes several seconds to unpack: far longer than an end may take.
  constexpr std::uint64_t kBigEntry = std::uint64_t{4} << 30;
  const std::string bigPack = tmp_ / "big.pack";
  testsupport::WritePackWithZeros(bigPack, "big.bin", kBigEntry, {});
  const std::string damagedPack = tmp_.Write("damaged.pack", "no pack at all");
  const std::string unpacked = tmp_ / "cef/temp/big.bin";
  const std::filesystem::path mountPoint = tmp_ / "share";
  std::filesystem::create_directories(mountPoint);
  testsupport::StalledShare share(mountPoint, 1 << 20);
  testsupport::HttpServer server;
  // Its body begins at once and then stalls: its partial file exists.
  server.Serve("/stall", {200, "application/octet-stream", "stalled body", 120s, 4});
  server.Serve("/file", {200, "application/octet-stream", std::string(4096, 'x'), 0ms});

  const auto unpackingBig = [&] {
    std::error_code ec;
    return Eventually([&] { return std::filesystem::file_size(unpacked, ec) > 0 && !ec; });
  };
  const auto navigateTo = [&](const std::string& pack) {
    return host_->Command(R"(navigate {"Path":")" + pack + R"(","Url":"page.html"})");
  };
  // The loop's thread asks for the pack's first bytes and the kernel holds
  // it (a later host waits for the page an earlier one left unread).
  const auto readingStalledPack = [&] {
    return navigateTo(share.StalledFile()) && Eventually([&] {
             return TimesOpen(host_->HostPid(), share.StalledFile()) > 0 &&
                    WaitsInTheKernel(host_->HostPid());
           });
  };
  const auto sigterm = [&] { return ::kill(host_->HostPid(), SIGTERM) == 0; };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> launcher;
    bool ready;                  // the end comes once the page has loaded; else during start-up
    std::function<bool()> busy;  // brings the host where the end finds it
    std::function<bool()> end;
    std::string cutShort;  // a file the end finds being unpacked
  };
  const Case cases[] = {
      {"SIGTERM during an unpack the parent asked for",
       {},
       {},
       {},
       true,
       [&] { return navigateTo(bigPack) && unpackingBig(); },
       sigterm,
       unpacked},
      {"the parent gone during an unpack the parent asked for",
       {},
       {},
       {},
       true,
       [&] { return navigateTo(bigPack) && unpackingBig(); },
       [&] { return host_->Command("destroy-parent"); },
       unpacked},
      {"SIGTERM while the unpack error box is shown",
       {},
       {"PANEHOST_MESSAGE_BOX=dialog"},
       {},
       true,
       [&] {
         return navigateTo(damagedPack) &&
                Eventually([&] { return testsupport::ShowsATopLevelWindow(host_->HostPid()); });
       },
       sigterm,
       ""},
      {"SIGTERM while a download's write never returns",
       {},
       {},
       share.Launcher(),
       true,
       [&] {
         return host_->Run("JS_VM.getJson(JSON.stringify({Command: 1, URL: '" + server.Url("/file") +
                           "', FileName: '" + share.Folder() + "file.bin'}))") &&
                Eventually([&] { return share.WritesHeld() > 0; });
       },
       sigterm,
       ""},
      // The loop's thread waits in the kernel for the pack's bytes, in a
      // wait a kill ends but a caught signal does not: once the kernel
      // handed the end signals to that thread, and they stayed pending
      // until the share answered.
      {"SIGTERM while the loop waits for a pack's read that never returns",
       {},
       {},
       share.Launcher(),
       true,
       readingStalledPack,
       sigterm,
       ""},
      {"SIGINT while the loop waits for a pack's read that never returns",
       {},
       {},
       share.Launcher(),
       true,
       readingStalledPack,
       [&] { return ::kill(host_->HostPid(), SIGINT) == 0; },
       ""},
      // A terminal or a session that hangs up: once it killed the host
      // outright, leaving its blocks behind.
      {"SIGHUP while the loop waits for a pack's read that never returns",
       {},
       {},
       share.Launcher(),
       true,
       readingStalledPack,
       [&] { return ::kill(host_->HostPid(), SIGHUP) == 0; },
       ""},
      {"SIGTERM in the first moments",
       {},
       {},
       {},
       false,
       [&] { return Eventually([&] { return TakesInHand(host_->HostPid(), kPanehost, SIGTERM); }); },
       sigterm,
       ""},
      {"SIGTERM during a start-up unpack", {"-u:" + bigPack}, {}, {}, false, unpackingBig, sigterm, unpacked},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.launcher.empty() && !share.Available()) {
      std::printf("%s: skipped, no FUSE file system of the test's own: %s\n", c.what, share.Why().c_str());
      continue;
    }
    std::filesystem::remove(unpacked);
    std::optional<int> id;
    const std::string downloads = tmp_ / ("dl" + std::to_string(n++));
    if (c.ready) {
      Start(c.args, c.env, c.launcher);
      ASSERT_TRUE(host_->Command("ack off"));
      ASSERT_TRUE(host_->Run("JS_VM.getJson('pending'); JS_VM.getJson(JSON.stringify({Command: 1, URL: '" +
                             server.Url("/stall") + "', FileName: '" + downloads + "/f.bin'}))"));
      const auto block = host_->PageBlock("pending", kWaitCeiling);
      ASSERT_TRUE(block);
      id = std::stoi(block->substr(std::string("BLOCK id=").size()));
      ASSERT_TRUE(Eventually([&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(downloads, ec)) {
          if (entry.path().filename().string().rfind(".download-", 0) == 0) return true;
        }
        return false;
      })) << "the download did not begin its file";
    } else {
      std::vector<std::string> args = c.args;
      args.push_back("-o:" + tmp_ / "page.html");
      host_.emplace(testsupport::HostSessionOptions{kStandIn, kPanehost, tmp_.Path().string() + "/", args,
                                                    c.env, c.launcher, tmp_ / "stderr.txt", false});
    }
    ASSERT_TRUE(c.busy()) << "the host did not get where the end should find it";
    const std::vector<pid_t> helpers = testsupport::ChildrenOf(host_->HostPid());
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.end());
    const auto ended = host_->Process().WaitForLine(IsEndLine, kEndCeiling + 1s);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("%s: the host ended in %lld ms (%s)\n", c.what, static_cast<long long>(took.count()),
                ended ? ended->c_str() : "still running");
    EXPECT_EQ(ended, "EXITED 0");
    EXPECT_LE(took, kEndCeiling);
    if (id) {
      EXPECT_FALSE(std::filesystem::exists(BlockPath(*id))) << *id;
    }
    EXPECT_FALSE(std::filesystem::exists(downloads)) << "the folder a download made, or its partial file";
    if (!c.cutShort.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.cutShort)) << "a cut-short unpacked file";
    }
    EXPECT_TRUE(Eventually([&] {
      for (const pid_t helper : helpers) {
        if (!Ended(helper)) return false;
      }
      return true;
    })) << "a helper of the web engine outlived the host";
    host_.reset();
  }
}

// The signals process `pid` holds back (SigBlk), as a mask; all ones when
// it cannot be read.
std::uint64_t HeldBack(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return ~std::uint64_t{0};
}

constexpr std::uint64_t Bit(int signal) {
  return std::uint64_t{1} << (signal - 1);
}

// The host holds SIGTERM, SIGINT and SIGHUP back on all its threads, so
// that only its end watch takes them. The programs it starts must not
// inherit that: the web engine's helpers and the opener of a new window
// begin with no signal held back, and the opener with no descriptor but
// the standard three. The host runs under its own name: a supervisor, an
// administrator and the installer look for "Panehost", which once found
// nothing ("panehost_host").
TEST_F(HostileInput, ProgramsTheHostStartsBeginWithNothingHeldBack) {
  const std::string record = tmp_ / "opener.txt";
  // This test program is the opener (see kOpenerRecord).
  Start({}, {"PANEHOST_SHELL_OPENER=" + std::filesystem::read_symlink("/proc/self/exe").string(),
             std::string(kOpenerRecord) + "=" + record});
  const pid_t host = host_->HostPid();
  std::ifstream comm("/proc/" + std::to_string(host) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "Panehost");
  EXPECT_EQ(HeldBack(host) & (Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGHUP)),
            Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGHUP));
  const std::vector<pid_t> helpers = testsupport::ChildrenOf(host);
  EXPECT_FALSE(helpers.empty()) << "no helper of the web engine";
  for (const pid_t helper : helpers) {
    EXPECT_EQ(HeldBack(helper), 0u) << "helper " << helper;
  }
  ASSERT_TRUE(host_->Run("window.open('http://127.0.0.1:9/elsewhere', '_blank')"));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(record); })) << "the opener was not started";
  std::ifstream opened(record);
  std::string held;
  std::string ignored;
  std::getline(opened, held);
  std::getline(opened, ignored);
  EXPECT_EQ(held, "0");
  std::vector<std::string> descriptors;
  for (std::string line; std::getline(opened, line);) descriptors.push_back(line);
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"})) << "nothing of the host's";
  ASSERT_TRUE(host_->Command("quit"));
  EXPECT_EQ(host_->Process().WaitForLine(IsEndLine, kWaitCeiling), "EXITED 0");
  host_.reset();
}

// The signals process `pid` ignores (SigIgn), as a mask; none when it
// cannot be read.
std::uint64_t Ignored(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Whether process `pid` is still there and not a zombie.
bool Alive(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
  }
  return false;
}

// Started under nohup (SIGHUP ignored) with SIGINT ignored too, the host
// stayed up on a hang-up of its process group, but the web engine's
// helpers and the opener were started with the signals back at their
// defaults: the hang-up killed the helpers, and the engine started new
// ones and loaded the page a second time, losing its state. Every program
// the host starts now keeps them ignored.
TEST_F(HostileInput, EndSignalsIgnoredAtTheStartStayIgnoredInWhatTheHostStarts) {
  const std::string record = tmp_ / "opener.txt";
  // Its own session and process group, led by the host, as under a
  // terminal that hangs up.
  const std::string wrapper =
      tmp_.Write("nohup.sh", "#!/bin/sh\ntrap '' HUP INT\nexec setsid '" + kPanehost + "' \"$@\"\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
  host_.emplace(testsupport::HostSessionOptions{
      kStandIn,
      wrapper,
      tmp_.Path().string() + "/",
      {"-o:" + tmp_ / "page.html"},
      {"PANEHOST_SHELL_OPENER=" + std::filesystem::read_symlink("/proc/self/exe").string(),
       std::string(kOpenerRecord) + "=" + record},
      {},
      tmp_ / "stderr.txt",
      false});
  ASSERT_TRUE(host_->WaitReady("page", kStartCeiling)) << "the page did not load";
  const pid_t host = host_->HostPid();
  ASSERT_EQ(::getpgid(host), host) << "the host leads its own process group";
  const std::uint64_t ignored = Bit(SIGHUP) | Bit(SIGINT);
  EXPECT_EQ(Ignored(host) & ignored, ignored);
  const std::vector<pid_t> helpers = testsupport::ChildrenOf(host);
  ASSERT_FALSE(helpers.empty()) << "no helper of the web engine";
  for (const pid_t helper : helpers) EXPECT_EQ(Ignored(helper) & ignored, ignored) << "helper " << helper;

  ASSERT_TRUE(host_->Run("window.open('http://127.0.0.1:9/elsewhere', '_blank')"));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(record); })) << "the opener was not started";
  std::ifstream opened(record);
  std::string held;
  std::string openerIgnored;
  std::getline(opened, held);
  std::getline(opened, openerIgnored);
  EXPECT_EQ(std::stoull(openerIgnored, nullptr, 16) & ignored, ignored) << "the opener";

  ASSERT_EQ(::kill(-host, SIGHUP), 0);
  ASSERT_EQ(::kill(-host, SIGINT), 0);
  EXPECT_TRUE(StillAnswers("after-the-hang-up"));
  for (const pid_t helper : helpers) EXPECT_TRUE(Alive(helper)) << "helper " << helper;
  int loads = 0;
  for (const auto& line : host_->Process().Lines()) {
    loads += line.rfind("BLOCK ", 0) == 0 && line.find(" text=loaded page") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(loads, 1) << "the page was loaded again";
  ASSERT_TRUE(host_->Command("quit"));
  EXPECT_EQ(host_->Process().WaitForLine(IsEndLine, kWaitCeiling), "EXITED 0");
  host_.reset();
}

// The signals process `pid` holds back on each of its threads.
std::vector<std::uint64_t> HeldBackOnEveryThread(pid_t pid) {
  std::vector<std::uint64_t> masks;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) masks.push_back(std::stoull(line.substr(7), nullptr, 16));
    }
  }
  return masks;
}

// Whoever starts the host decides which end signals end it. One it set to
// be ignored once ended the host all the same (nohup's SIGHUP on logout, a
// wrapper's SIGINT); now it leaves the host running, and SIGTERM still
// ends it in order. The host started without its first part (a packager's
// wrapper, a debugger) let SIGTERM through on the threads its libraries
// started before it took the signals in hand, where SIGTERM killed it and
// left its blocks behind; now every thread holds them back. Here a library
// preloaded into the host starts such a thread.
TEST_F(HostileInput, EndSignalsEndTheHostAsItsStarterExpects) {
  const std::string hostProgram = std::filesystem::path(kPanehost).parent_path() / "panehost_host";
  struct Case {
    const char* what;
    std::string program;  // what the wrapper runs
    std::string ignore;   // the shell's trap before it does
    int ignoredSent;      // sent, and left the host running; 0: none
  };
  const Case cases[] = {
      {"SIGHUP ignored", kPanehost, "trap '' HUP", SIGHUP},
      {"SIGINT ignored", kPanehost, "trap '' INT", SIGINT},
      {"the host started directly", hostProgram, ":", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The preloaded library goes to the host alone, and after the
    // sanitizers' runtime where the host is built with them.
    const std::string wrapper =
        tmp_.Write("wrapper.sh",
                   "#!/bin/sh\n" + c.ignore +
                       "\nexport ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\n" +
                       "LD_PRELOAD='" + kThreadBeforeMain + "' exec '" + c.program + "' \"$@\"\n");
    ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
    host_.emplace(testsupport::HostSessionOptions{kStandIn,
                                                  wrapper,
                                                  tmp_.Path().string() + "/",
                                                  {"-o:" + tmp_ / "page.html"},
                                                  {},
                                                  {},
                                                  tmp_ / "stderr.txt",
                                                  false});
    ASSERT_TRUE(host_->WaitReady("page", kStartCeiling)) << "the page did not load";
    const std::uint64_t ends = Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGHUP);
    for (const std::uint64_t held : HeldBackOnEveryThread(host_->HostPid())) EXPECT_EQ(held & ends, ends);
    ASSERT_TRUE(host_->Command("ack off"));
    ASSERT_TRUE(host_->Run("JS_VM.getJson('pending')"));
    const auto block = host_->PageBlock("pending", kWaitCeiling);
    ASSERT_TRUE(block);
    const int id = std::stoi(block->substr(std::string("BLOCK id=").size()));
    if (c.ignoredSent != 0) {
      ASSERT_EQ(::kill(host_->HostPid(), c.ignoredSent), 0);
      EXPECT_TRUE(StillAnswers("after-the-ignored-signal"));
    }
    ASSERT_TRUE(host_->Command("quit"));
    EXPECT_EQ(host_->Process().WaitForLine(IsEndLine, kWaitCeiling), "EXITED 0");
    EXPECT_FALSE(std::filesystem::exists(BlockPath(id))) << id;
    host_.reset();
  }
}

// The dynamic loader this test program was started with (its PT_INTERP),
// the one the host's programs name too.
std::string DynamicLoader() {
  std::string loader;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_INTERP) continue;
          *static_cast<std::string*>(out) =
              reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
        return 1;  // the program is the first
      },
      &loader);
  return loader;
}

// The host started directly starts itself again with the end signals held
// back. Where something before its main let SIGTERM through again, it once
// started again for ever, some ten times a second, never saying a word;
// started through the dynamic loader, it ran the loader with the host's
// arguments, which ended with the loader's error. Both now refuse with a
// line of the host's own.
TEST_F(HostileInput, TheHostStartsItselfAgainOnceAndOnlyAsItself) {
  const std::string hostProgram = std::filesystem::path(kPanehost).parent_path() / "panehost_host";
  const std::string asan =
      "ASAN_OPTIONS=" + std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
      ":verify_asan_link_order=0";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    const char* says;  // part of the refusal line
  };
  const Case cases[] = {
      {"a preloaded library lets SIGTERM through again",
       {hostProgram, "-w:1", "-m:2"},
       {"LD_PRELOAD=" + kLetsSigtermThrough, asan},
       "let through again"},
      {"started through the dynamic loader",
       {DynamicLoader(), hostProgram, "-w:1", "-m:2"},
       {},
       "dynamic loader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string errors = tmp_ / "refusal.txt";
    testsupport::ChildProcess host(c.argv, c.env, errors);
    EXPECT_EQ(host.WaitExit(kWaitCeiling), 1);
    std::ifstream in(errors);
    const std::string said(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(said.rfind("Panehost: ", 0), 0u) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

// Started with its standard descriptors closed, the host once made its own
// descriptors under those numbers: its end watch's stop event became
// descriptor 2, and the first line on standard error (an unpack error)
// stood the watch down, after which SIGTERM and a closed window did
// nothing. The program's first part now puts /dev/null there.
TEST_F(HostileInput, StandardDescriptorsClosedAtTheStartAreDevNull) {
  const std::string closing =
      tmp_.Write("closing.sh", "#!/bin/sh\nexec '" + kPanehost + "' \"$@\" 0<&- 1>&- 2>&-\n");
  ASSERT_EQ(::chmod(closing.c_str(), 0700), 0);
  const std::string damagedPack = tmp_.Write("damaged.pack", "no pack at all");
  tmp_.Write("page.html", testsupport::HostTestPage("page"));
  host_.emplace(testsupport::HostSessionOptions{kStandIn,
                                                closing,
                                                tmp_.Path().string() + "/",
                                                {"-o:" + tmp_ / "page.html"},
                                                {},
                                                {},
                                                tmp_ / "stderr.txt",
                                                false});
  ASSERT_TRUE(host_->WaitReady("page", kStartCeiling)) << "the page did not load";
  for (const int standard : {0, 1, 2}) {
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(
                  "/proc/" + std::to_string(host_->HostPid()) + "/fd/" + std::to_string(standard), ec),
              "/dev/null")
        << standard;
  }
  ASSERT_TRUE(host_->Command("ack off"));
  ASSERT_TRUE(host_->Run("JS_VM.getJson('pending')"));
  const auto block = host_->PageBlock("pending", kWaitCeiling);
  ASSERT_TRUE(block);
  const int id = std::stoi(block->substr(std::string("BLOCK id=").size()));
  // The error's lines go to standard error.
  ASSERT_TRUE(host_->Command(R"(navigate {"Path":")" + damagedPack + R"(","Url":"page.html"})"));
  EXPECT_TRUE(StillAnswers("after-the-error"));
  ASSERT_TRUE(host_->Command("quit"));
  EXPECT_EQ(host_->Process().WaitForLine(IsEndLine, kWaitCeiling), "EXITED 0");
  EXPECT_FALSE(std::filesystem::exists(BlockPath(id))) << id;
  host_.reset();
}

// The exit status of process `pid`, a child of ours, once it has ended;
// nothing when it has not within `ceiling`.
std::optional<int> ReapWithin(pid_t pid, std::chrono::milliseconds ceiling) {
  std::optional<int> status;
  testsupport::Eventually(
      [&] {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
        status = raw;
        return true;
      },
      ceiling);
  return status;
}

// The X server going away (a logout, a crashed server) while a block was
// unacknowledged and a download into new folders was under way once ended
// the host through the toolkit: "X connection ... broken", exit code 1,
// and the block, the partial file and the folders stayed. The host's window
// and its parent are gone with the server: it is the parent's loss now,
// with its releases and exit code 0. The host and the stand-in run on an X
// server of the test's own, which the test kills; the stand-in ends with
// it, so the host, orphaned, is reaped by the test.
TEST_F(HostileInput, TheXServersLossIsTheParentsLoss) {
  constexpr auto kEndCeiling = 2s;
  testsupport::ChildProcess server(
      {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"}, {},
      tmp_ / "xvfb.txt");
  const auto display = server.ReadLine(kWaitCeiling);
  ASSERT_TRUE(display) << "no X server of the test's own";
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testsupport::HttpServer web;
  web.Serve("/stall", {200, "application/octet-stream", "stalled body", 120s, 4});
  Start({}, {"DISPLAY=:" + *display});
  const pid_t host = host_->HostPid();
  ASSERT_TRUE(host_->Command("ack off"));
  const std::string downloads = tmp_ / "dl";
  ASSERT_TRUE(host_->Run("JS_VM.getJson('pending'); JS_VM.getJson(JSON.stringify({Command: 1, URL: '" +
                         web.Url("/stall") + "', FileName: '" + downloads + "/new/f.bin'}))"));
  const auto block = host_->PageBlock("pending", kWaitCeiling);
  ASSERT_TRUE(block);
  const int id = std::stoi(block->substr(std::string("BLOCK id=").size()));
  ASSERT_TRUE(Eventually([&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(downloads + "/new", ec)) {
      if (entry.path().filename().string().rfind(".download-", 0) == 0) return true;
    }
    return false;
  })) << "the download did not begin its file";
  const std::vector<pid_t> helpers = testsupport::ChildrenOf(host);
  server.Kill();
  const auto status = ReapWithin(host, kEndCeiling);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(status) << "the host outlived its X server";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "status " << *status << "; " << Errors().substr(0, 4096);
  EXPECT_FALSE(std::filesystem::exists(BlockPath(id))) << id;
  EXPECT_FALSE(std::filesystem::exists(downloads)) << "the folders a download made, or its partial file";
  for (const pid_t helper : helpers) {
    EXPECT_TRUE(ReapWithin(helper, kWaitCeiling)) << "a helper of the web engine outlived the host";
  }
  host_.reset();
}

// A download put in place on a slow share, where chmod and chown, fsync,
// link or rename take long. An end during the placement once left a
// complete ".download-" file and the name "<target>.delete" behind: the
// partial file left the end's list before it was linked and renamed. Now
// the end waits a moment for the step under way and removes what the
// placement has made and not yet removed, and the target is whole, the old
// file or the new one. A step the share holds past the end's bound holds
// the process until it returns, as the kernel waits for it; the partial
// file and the backup's name may stay then, the target is still whole.
TEST_F(HostileInput, AnEndDuringAPlacementOnASlowShareLeavesTheTargetWhole) {
  using Step = testsupport::StalledShare::Step;
  const std::string kOld = "the user's file\n";
  const std::string kNew(4096, 'n');
  testsupport::HttpServer server;
  server.Serve("/file", {200, "application/octet-stream", kNew, 0ms});
  struct Case {
    const char* what;
    Step step;  // the end comes while the placement waits for this step
    std::chrono::milliseconds delay;
    bool everyStepSlow;      // else only `step` is
    bool sigterm;            // else the parent goes
    bool withinBound;        // the step returns within the end's bound
    bool parentToo = false;  // after SIGTERM, the parent goes as well: a second end
  };
  const Case cases[] = {
      {"the parent gone during chown and chmod", Step::kChangeAttributes, 100ms, true, false, true},
      {"the parent gone during fsync", Step::kSync, 100ms, true, false, true},
      {"the parent gone during link", Step::kLink, 100ms, true, false, true},
      {"the parent gone during rename", Step::kRename, 100ms, true, false, true},
      {"SIGTERM during chown and chmod", Step::kChangeAttributes, 300ms, true, true, true},
      {"SIGTERM during fsync", Step::kSync, 300ms, true, true, true},
      {"SIGTERM during link", Step::kLink, 300ms, true, true, true},
      {"SIGTERM during rename", Step::kRename, 300ms, true, true, true},
      // The second end once cut the first one's removals short.
      {"SIGTERM, then the parent gone, during chown and chmod", Step::kChangeAttributes, 300ms, true, true,
       true, true},
      {"SIGTERM, then the parent gone, during fsync", Step::kSync, 300ms, true, true, true, true},
      {"SIGTERM, then the parent gone, during link", Step::kLink, 300ms, true, true, true, true},
      {"SIGTERM, then the parent gone, during rename", Step::kRename, 300ms, true, true, true, true},
      // SIGTERM sent directly: the stand-in's own SIGKILL, 2 s after its
      // SIGTERM, would hide the exit code.
      {"SIGTERM during a link of 3 s", Step::kLink, 3000ms, false, true, false},
      {"SIGTERM during a rename of 3 s", Step::kRename, 3000ms, false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path mountPoint = tmp_ / ("slow" + std::to_string(n++));
    std::filesystem::create_directories(mountPoint);
    testsupport::StalledShare share(mountPoint, 1, testsupport::StalledShare::Writes::kKept);
    if (!share.Available()) GTEST_SKIP() << "no FUSE file system of the test's own: " << share.Why();
    share.Put("f.bin", kOld);
    for (const Step step : {Step::kChangeAttributes, Step::kSync, Step::kLink, Step::kRename}) {
      if (c.everyStepSlow || step == c.step) share.SlowDown(step, c.delay);
    }
    Start({}, {}, share.Launcher());
    ASSERT_TRUE(host_->Run("JS_VM.getJson(JSON.stringify({Command: 1, URL: '" + server.Url("/file") +
                           "', FileName: '" + share.Folder() + "f.bin'}))"));
    ASSERT_TRUE(Eventually([&] { return share.StepsHeld(c.step) > 0; })) << "the placement did not get there";
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.sigterm ? ::kill(host_->HostPid(), SIGTERM) == 0 : host_->Command("destroy-parent"));
    if (c.parentToo) {
      std::this_thread::sleep_for(30ms);
      ASSERT_TRUE(host_->Command("destroy-parent"));
    }
    const auto ended = host_->Process().WaitForLine(IsEndLine, c.delay + kWaitCeiling);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    const std::set<std::string> left = share.FilesMade();
    std::string names;
    for (const std::string& name : left) names += " " + name;
    std::printf("%s: the host ended in %lld ms (%s); left:%s\n", c.what, static_cast<long long>(took.count()),
                ended ? ended->c_str() : "still running", names.c_str());
    EXPECT_EQ(ended, "EXITED 0") << Errors();
    const std::optional<std::string> target = share.Content("f.bin");
    ASSERT_TRUE(target) << "the user's file is gone";
    EXPECT_TRUE(*target == kOld || *target == kNew) << "a mixed target of " << target->size() << " bytes";
    if (c.withinBound) {
      EXPECT_EQ(left, std::set<std::string>{"f.bin"}) << Errors();
    }
    host_.reset();
  }
}

// How often `part` occurs in `text`.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The address space process `pid` uses now, in bytes (VmSize).
std::uint64_t AddressSpace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(std::string("VmSize:").size())) << 10;
  }
  return 0;
}

// A host whose address space is nearly used up (a limit 16 MiB above what
// it uses, as a user sets one) once ended by std::terminate, without an
// answer, when the memory for one request could not be had: a digest's
// read block, or the step buffer for a parent's text, 1 MiB even for a
// 300-byte text. Now such a request fails alone: the page's call is
// rejected saying why, or the text is dropped with a line on standard
// error, and the host goes on, answering again once memory is to be had.
TEST_F(HostileInput, AnAllocationThatFailsFailsItsRequestAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's operator new ends the process when memory runs short: there is no "
                  "std::bad_alloc to handle";
#endif
  // Beyond the requests' own needs, room for what the web engine's threads
  // take meanwhile: the engine ends the process when its own allocation
  // fails, which no request of ours could answer for.
  constexpr std::uint64_t kRoom = std::uint64_t{48} << 20;
  constexpr int kCalls = 10;
  const std::string small = tmp_.Write("small.txt", "abc");
  const std::string text(300, 't');
  // Reads the stand-in's log until `done` holds, or the ceiling passes.
  const auto Answered = [&](const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + kWaitCeiling;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      host_->Process().ReadLine(100ms);
    }
    return true;
  };
  struct Case {
    const char* what;
    std::function<bool()> ask;
    std::function<bool()> settled;  // every request answered or failed, saying why
    std::uint64_t room = kRoom;     // above what the host uses
  };
  const auto longTextSettled = [&] {
    return Answered([&] {
      return LinesWith(*host_, " text=echo-length:100000") == 1 ||
             Errors().find("a text from the parent was dropped") != std::string::npos;
    });
  };
  const Case cases[] = {
      {"ten of command 2",
       [&] {
         return host_->Run(
             "var ok = 0, failed = []; function settle() { if (ok + failed.length === " +
             std::to_string(kCalls) +
             ") JS_VM.setCaption('settled ' + ok + ' ' + failed.length + ': ' + failed.join(' | ')); }"
             " for (var i = 0; i < " +
             std::to_string(kCalls) + "; ++i) JS_VM.getJson(JSON.stringify({Command: 2, FileName: '" + small +
             "', Tag: i})).then(function () { ++ok; settle(); }, function (e) {"
             " failed.push(String(e.message)); settle(); });");
       },
       [&] {
         const auto caption = host_->Process().WaitForPrefix("WM_SETTEXT settled ", kWaitCeiling);
         if (!caption) return false;
         std::istringstream report(caption->substr(std::string("WM_SETTEXT settled ").size()));
         int resolved = -1;
         int rejected = -1;
         report >> resolved >> rejected;
         EXPECT_EQ(resolved + rejected, kCalls) << *caption;
         if (rejected > 0) {
           EXPECT_NE(caption->find("a file's size and MD5 were not read: "), std::string::npos) << *caption;
         }
         // Each call that was taken is answered, or the host says why not.
         return Answered([&] {
           return LinesWith(*host_, R"("Size":3)") +
                      Occurrences(Errors(), "could not be handed to the page") ==
                  resolved;
         });
       }},
      {"a text from the parent", [&] { return host_->Command("text " + text); },
       [&] {
         return Answered([&] {
           return LinesWith(*host_, " text=echo:" + text) == 1 ||
                  Errors().find("a text from the parent was dropped") != std::string::npos;
         });
       }},
      // Once dropped without a line on standard error; with less room than
      // the engine's copy of the script takes, the engine itself dropped it.
      {"a 100,000-unit text from the parent with a mebibyte of room",
       [&] { return host_->Command("text " + std::string(100000, 'u')); }, longTextSettled,
       std::uint64_t{1} << 20},
      {"a 100,000-unit text from the parent with 128 KiB of room",
       [&] { return host_->Command("text " + std::string(100000, 'u')); }, longTextSettled,
       std::uint64_t{128} << 10},
      // Its copy alone takes more than the room.
      {"a text from the parent larger than the room",
       [&] { return host_->Command("text " + std::string(kRoom * 2, 'L')); },
       [&] {
         return Answered([&] {
           return Errors().find("a text from the parent was dropped: not enough memory") != std::string::npos;
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    const pid_t pid = host_->HostPid();
    const rlimit tight{AddressSpace(pid) + c.room, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &tight, nullptr), 0);
    ASSERT_TRUE(c.ask());
    EXPECT_TRUE(c.settled()) << Errors();
    const rlimit roomy{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &roomy, nullptr), 0);
    EXPECT_TRUE(StillAnswers("after-the-squeeze"));
    ASSERT_TRUE(host_->Command("quit"));
    EXPECT_EQ(host_->Process().WaitForLine(IsEndLine, kWaitCeiling), "EXITED 0") << Errors();
    host_.reset();
  }
}

// Downloads from a dead mirror (it takes the connection and sends little
// or nothing for a long time) once held every worker of a small pool; each
// download starts at once now, up to a ceiling. Below it, a good download
// is written while the stalled ones still wait. Beyond it, under a low
// descriptor limit, the stalled ones once held every descriptor (four
// each): the page's texts reached the parent without their blocks and a
// good download was never written. Now the ceiling leaves room for the
// rest: every text arrives whole, and the good download, waiting its turn,
// is written once stalled ones end.
TEST_F(HostileInput, StalledDownloadsHoldNoOtherDownloadBack) {
  struct Case {
    const char* what;
    int descriptorLimit;  // soft and hard, for the host; 0: the test's own
    int stalled;
    int runningAtOnce;  // stalled downloads under way before the good one starts
    testsupport::HttpServer::Answer stall;
    bool stalledAtTheEnd;
  };
  const Case cases[] = {
      {"below the ceiling", 0, 50, 50, {200, "application/octet-stream", "too late", 120s}, true},
      // The ceiling for 1024 descriptors is 76; each stalled download has
      // begun its body, so it holds its partial file too.
      {"beyond the ceiling under a low descriptor limit",
       1024,
       300,
       60,
       {200, "application/octet-stream", "too late", 3s, 3},
       false},
  };
  constexpr int kTexts = 100;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (c.descriptorLimit > 0 && own.rlim_max != RLIM_INFINITY &&
        own.rlim_max < static_cast<rlim_t>(c.descriptorLimit)) {
      GTEST_SKIP() << "the hard descriptor limit is below " << c.descriptorLimit;
    }
    testsupport::HttpServer server;
    server.Serve("/stall", c.stall);
    server.Serve("/good", {200, "application/octet-stream", "good file", 0ms});
    std::vector<std::string> launcher;
    if (c.descriptorLimit > 0) {
      launcher = {"/bin/sh", "-c", "ulimit -n " + std::to_string(c.descriptorLimit) + " && exec \"$@\"",
                  "sh"};
    }
    Start({}, {}, launcher);
    const std::string folder = tmp_ / ("dl" + std::to_string(n++));
    const auto download = [&](const std::string& path, const std::string& file) {
      return "JS_VM.getJson(JSON.stringify({Command: 1, URL: '" + server.Url(path) + "', FileName: '" +
             folder + "/' + " + file + "}))";
    };
    ASSERT_TRUE(host_->Run("for (var i = 0; i < " + std::to_string(c.stalled) + "; ++i) " +
                           download("/stall", "'f' + i")));
    ASSERT_TRUE(Eventually([&] { return server.Requests("/stall") >= c.runningAtOnce; }))
        << server.Requests("/stall") << " of the stalled downloads started";
    // Every download the host lets run has taken what it holds.
    int held = -1;
    ASSERT_TRUE(Eventually([&] {
      std::this_thread::sleep_for(300ms);
      const int now = host_->OpenDescriptors();
      return std::exchange(held, now) == now;
    }));
    ASSERT_TRUE(
        host_->Run("for (var i = 0; i < " + std::to_string(kTexts) + "; ++i) JS_VM.getJson('text ' + i)"));
    ASSERT_TRUE(host_->Run(download("/good", "'good'")));
    EXPECT_TRUE(host_->PageBlock("text " + std::to_string(kTexts - 1), kWaitCeiling));
    EXPECT_TRUE(StillAnswers("while-stalled"));
    EXPECT_EQ(LinesWith(*host_, " text=text "), kTexts);
    EXPECT_EQ(host_->CountLines("CM_IPC_MESSAGE wParam=3 lParam=0"), 0);
    // Far less than the minute a stalled download holds on.
    EXPECT_TRUE(Eventually([&] {
      std::ifstream in(folder + "/good");
      return std::string(std::istreambuf_iterator<char>(in), {}) == "good file";
    }));
    if (c.stalledAtTheEnd) {
      EXPECT_EQ(server.Requests("/stall"), c.stalled);
    }
    ASSERT_TRUE(host_->Command("quit"));
    EXPECT_EQ(host_->Process().WaitForPrefix("EXITED", kWaitCeiling), "EXITED 0");
    if (c.stalledAtTheEnd) {
      EXPECT_FALSE(std::filesystem::exists(folder + "/f0"));
    }
    EXPECT_EQ(Errors().find("Too many open files"), std::string::npos) << Errors();
    host_.reset();
  }
}

// A text for which no block can be made once reached the parent as
// CM_IPC_MESSAGE with lParam 0: the parent learned of a text it could
// never read. A block that was made but could not be written (tmpfs grants
// a block's bytes only when they are written) was announced all zeros: no
// sender to acknowledge, no text, and a parent that maps it faults on its
// first read. Neither is announced now; the page's call fails, saying why,
// and so does the host's standard error. The host and the stand-in run
// with a shared-memory file system of their own that has room for a few
// dozen blocks, by its count of files or by its bytes, so blocks the parent
// does not acknowledge soon leave no room for another.
TEST_F(HostileInput, ATextWithoutABlockFailsThePagesCallAndIsNotAnnounced) {
  constexpr int kTexts = 400;
  constexpr int kShmEntries = 40;
  if (std::system("/usr/bin/unshare --mount --map-root-user true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace to be had for a shared-memory file system of the test's own";
  }
  struct Case {
    std::string room;  // the tmpfs option that bounds it
  };
  // A block of a short text takes one file and one page.
  const Case cases[] = {
      {"nr_inodes=" + std::to_string(kShmEntries)},
      {"size=" + std::to_string(kShmEntries * ::sysconf(_SC_PAGESIZE))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    Start({}, {},
          {"/usr/bin/unshare", "--mount", "--map-root-user", "/bin/sh", "-c",
           "mount -t tmpfs -o " + c.room + ",mode=1777 none /dev/shm && exec \"$@\"", "sh"});
    ASSERT_TRUE(host_->Command("ack off"));
    ASSERT_TRUE(host_->Run(
        "var failed = 0, why = '', calls = []; for (var i = 0; i < " + std::to_string(kTexts) +
        "; ++i) calls.push(JS_VM.getJson('many ' + i).then(function () {}, function (e) {"
        " ++failed; why = String(e && e.message !== undefined ? e.message : e); }));"
        " Promise.all(calls).then(function () { JS_VM.setCaption('failed ' + failed + ': ' + why); "
        "})"));
    const auto caption = host_->Process().WaitForPrefix("WM_SETTEXT failed ", kWaitCeiling);
    ASSERT_TRUE(caption) << Errors().substr(0, 4096);
    const std::string report = caption->substr(std::string("WM_SETTEXT failed ").size());
    const int failed = std::stoi(report);
    const std::string why = report.substr(report.find(": ") + 2);
    EXPECT_GE(failed, kTexts - kShmEntries) << "the file system never filled";
    EXPECT_EQ(LinesWith(*host_, " text=many "), kTexts - failed);
    EXPECT_EQ(host_->CountLines("CM_IPC_MESSAGE wParam=3 "), kTexts - failed + 1)
        << "and the page's first text";
    EXPECT_EQ(host_->CountLines("CM_IPC_MESSAGE wParam=3 lParam=0"), 0);
    EXPECT_EQ(LinesWith(*host_, " length=0 "), 0) << "a block announced unwritten";
    EXPECT_NE(why.find("no shared-memory block could be made (No space left on device)"), std::string::npos)
        << why;
    EXPECT_NE(Errors().find("Panehost: " + why + "\n"), std::string::npos) << Errors().substr(0, 4096);
    // The parent's side of a full file system: the stand-in makes no block
    // for its own text either, and says so.
    ASSERT_TRUE(host_->Command("text when full"));
    EXPECT_EQ(host_->Process().WaitForPrefix("ERROR ", kWaitCeiling), "ERROR cannot make a block");
    ASSERT_TRUE(host_->Command("quit"));
    const auto exited = host_->Process().WaitForPrefix("EXITED", kWaitCeiling);
    const std::string errors = Errors();
    EXPECT_EQ(exited, "EXITED 0") << errors.substr(errors.size() - std::min<size_t>(errors.size(), 4096));
    host_.reset();
  }
}

}  // namespace
