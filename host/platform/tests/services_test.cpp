// Timers, folders, the shell opener and the message box.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_environment.h"
#include "platform/end_signals.h"
#include "platform/end_watch.h"
#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell_open.h"
#include "platform/spawned_programs.h"
#include "platform/timer.h"
#include "temp_folder.h"

namespace panehost::platform {
namespace {

using namespace std::chrono_literals;
constexpr auto kCeiling = 10s;

// Sets an environment variable for one scope and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Timer, RepeatsUntilSwitchedOffFromItsOwnHandler) {
  int ticks = 0;
  Timer* self = nullptr;
  Timer timer(10, [&] {
    if (++ticks == 3) {
      self->SetEnabled(false);
    }
  });
  self = &timer;
  EXPECT_FALSE(timer.Enabled()) << "off when made";
  timer.SetEnabled(true);
  ASSERT_TRUE(RunLoopUntil([&] { return !timer.Enabled(); }, kCeiling));
  EXPECT_EQ(ticks, 3);
  RunLoopUntil([] { return false; }, 100ms);
  EXPECT_EQ(ticks, 3) << "ticked after being switched off";
}

TEST(Timer, SwitchedOffAndOnInsideItsHandlerKeepsOneSchedule) {
  int ticks = 0;
  Timer* self = nullptr;
  Timer timer(10, [&] {
    ++ticks;
    self->SetEnabled(false);
    if (ticks < 4) {
      self->SetEnabled(true);
    }
  });
  self = &timer;
  timer.SetEnabled(true);
  ASSERT_TRUE(RunLoopUntil([&] { return ticks >= 4; }, kCeiling));
  RunLoopUntil([] { return false; }, 100ms);
  EXPECT_EQ(ticks, 4);
  EXPECT_FALSE(timer.Enabled());
}

// $TMPDIR names the temporary folder only when it can be used; any other
// value gives /tmp, never an empty or relative folder. A $TMPDIR of 254
// characters or more was once read as empty text, and the cache and
// unpack folders were then made in the current folder. A folder in which
// another user may rename what this user makes was once taken too: the
// private folders made there could be swapped for theirs once checked.
TEST(Paths, TempFolderIsTmpdirWhenItCanBeUsedElseTmp) {
  namespace fs = std::filesystem;
  const testsupport::TempFolder base;
  const std::string b = base.Path().string() + "/";
  // With its "/", 254 characters fit and 255 do not.
  constexpr std::size_t kLongestFitting = 253;
  const std::string fitting = b + std::string(kLongestFitting - b.size(), 'f');
  const std::string tooLong = b + std::string(kLongestFitting + 1 - b.size(), 'l');
  for (const std::string& folder : {b + "dir", fitting, tooLong, b + "closed", b + "open", b + "open/inner",
                                    b + "sticky", b + "theirs"}) {
    fs::create_directory(folder);
  }
  fs::permissions(b + "closed", fs::perms::owner_read | fs::perms::owner_exec);
  // Others may write in it, and so rename away the folders made in it, or
  // in a folder below it, and put theirs in their place.
  fs::permissions(b + "open", fs::perms::all);
  // As in /tmp, the sticky bit keeps others from touching what is not theirs.
  fs::permissions(b + "sticky", fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(b + "file") << "no folder";
  fs::create_directory_symlink(b + "dir", b + "link");
  fs::create_directory_symlink(b + "open", b + "link-to-open");
  struct Case {
    const char* what;
    std::optional<std::string> tmpdir;  // none: unset
    std::string expected;
  };
  std::vector<Case> cases = {
      {"unset", std::nullopt, "/tmp/"},
      {"empty", "", "/tmp/"},
      {"a folder", b + "dir", b + "dir/"},
      {"a folder with its /", b + "dir/", b + "dir/"},
      // The folder reached is the one used: a link re-pointed later moves nothing.
      {"a link to a folder", b + "link", b + "dir/"},
      {"a link inside a path", b + "link/../link", b + "dir/"},
      {"the longest that fits", fitting, fitting + "/"},
      {"one character too long", tooLong, "/tmp/"},
      {"relative", "dir", "/tmp/"},
      {"the current folder", ".", "/tmp/"},
      {"a file", b + "file", "/tmp/"},
      {"missing", b + "missing", "/tmp/"},
      {"a folder others may write", b + "open", "/tmp/"},
      {"a folder inside a folder others may write", b + "open/inner", "/tmp/"},
      {"a link to a folder others may write", b + "link-to-open", "/tmp/"},
      {"a folder others may write with the sticky bit", b + "sticky", b + "sticky/"},
  };
  // Root writes wherever the file system lets anyone, and may give a folder away.
  if (::geteuid() != 0) cases.push_back({"a folder this user may not write", b + "closed", "/tmp/"});
  constexpr uid_t kNobody = 65534;
  if (::chown((b + "theirs").c_str(), kNobody, kNobody) == 0 &&
      ::chmod((b + "theirs").c_str(), S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX) == 0) {
    cases.push_back({"another user's folder that this user may write", b + "theirs", "/tmp/"});
  }
  // A link of this user's, but where others may replace it with theirs.
  fs::create_directory_symlink(b + "dir", b + "open/link");
  cases.push_back({"a link in a folder others may write", b + "open/link", "/tmp/"});
  cases.push_back({"a path through a link in a folder others may write", b + "open/link/../dir", "/tmp/"});
  fs::create_directory_symlink(b + "dir", b + "open/inner/link");
  cases.push_back({"a link in a folder below one others may write", b + "open/inner/link", "/tmp/"});
  // Another user's link in another user's folder, pointing at a folder
  // of this user's: they could re-point it at a folder of theirs.
  if (::mkdir((b + "otherhome").c_str(), 0755) == 0 &&
      ::chown((b + "otherhome").c_str(), kNobody, kNobody) == 0) {
    fs::create_directory_symlink(b + "dir", b + "otherhome/link");
    if (::lchown((b + "otherhome/link").c_str(), kNobody, kNobody) == 0) {
      cases.push_back({"another user's link to a folder of this user's", b + "otherhome/link", "/tmp/"});
    }
    fs::create_directory_symlink(b + "dir", b + "theirs-link");
    if (::lchown((b + "theirs-link").c_str(), kNobody, kNobody) == 0) {
      cases.push_back({"another user's link in this user's folder", b + "theirs-link", "/tmp/"});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env("TMPDIR", c.tmpdir ? c.tmpdir->c_str() : nullptr);
    EXPECT_EQ(TempFolder(), c.expected);
  }
  {
    // What the host starts, and the libraries that read $TMPDIR themselves,
    // are given the folder that was checked, not the link.
    ScopedEnv env("TMPDIR", (b + "link").c_str());
    AdoptTempFolder();
    EXPECT_STREQ(std::getenv("TMPDIR"), (b + "dir").c_str());
  }
  fs::permissions(b + "closed", fs::perms::owner_all);
}

TEST(Paths, ProgramFolderHoldsTheRunningExecutable) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(FileExists(folder + "host_platform_services"));
  EXPECT_TRUE(FolderExists(folder));
  EXPECT_FALSE(FileExists(folder)) << "a folder is not a file";
  EXPECT_FALSE(FileExists(folder + "no-such-file"));
}

TEST(PrivateFolder, IsMadeForThisUserAloneOrRefused) {
  testsupport::TempFolder folder;
  const std::string victim = folder / "victim";
  std::filesystem::create_directory(victim);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> arrange;  // what stands at the path before
    bool usable;
    const char* reason;  // part of the refusal
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, true, ""},
      {"ours, open to all",
       [](const std::string& p) {
         mkdir(p.c_str(), 0777);
         chmod(p.c_str(), 0777);
       },
       true, ""},
      {"a link to a folder", [&](const std::string& p) { symlink(victim.c_str(), p.c_str()); }, false,
       "is a symbolic link"},
      {"a dangling link", [&](const std::string& p) { symlink((victim + "/none").c_str(), p.c_str()); },
       false, "is a symbolic link"},
      {"a file", [&](const std::string& p) { folder.Write(std::filesystem::path(p).filename(), "x"); }, false,
       "is not a folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const std::string trailing : {"", "/"}) {
      SCOPED_TRACE(std::string(c.what) + (trailing.empty() ? "" : ", named with a trailing /"));
      const std::string path = folder / ("case" + std::to_string(n++));
      c.arrange(path);
      const std::string refusal = MakePrivateFolder(path + trailing);
      if (c.usable) {
        EXPECT_EQ(refusal, "");
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
      } else {
        EXPECT_NE(refusal.find("\"" + path + "/\" " + c.reason), std::string::npos) << refusal;
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(victim)) << "nothing was made through a link";
}

// A folder that cannot be opened for a reason of the process's own is
// refused with that reason: once it was called "not a folder" when the
// process had no descriptor left.
TEST(PrivateFolder, RefusalNamesWhyTheFolderCouldNotBeOpened) {
  testsupport::TempFolder folder;
  const std::string path = folder / "cache";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int highest = dup(STDIN_FILENO);
  close(highest);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd; (fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
  const std::string refusal = MakePrivateFolder(path);
  for (const int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_NE(refusal.find(std::string("cannot be opened (") + std::strerror(EMFILE) + ")"), std::string::npos)
      << refusal;
  EXPECT_EQ(refusal.find("is not a folder"), std::string::npos) << refusal;
}

// Only root can give a folder to another user; elsewhere this case is skipped.
TEST(PrivateFolder, AnotherUsersFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  testsupport::TempFolder folder;
  const std::string path = folder / "theirs";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  EXPECT_NE(MakePrivateFolder(path).find("belongs to another user"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0777u) << "another user's folder is left as it is";
}

// The opener of the tests' own gets the target, and the parameter text as
// one more argument when there is one, for its caller to split as it needs.
TEST(ShellOpen, TheNamedOpenerGetsTheTargetAndTheParametersAsOneArgument) {
  testsupport::TempFolder folder;
  const std::string record = folder / "args.txt";
  const std::string opener =
      folder.Write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + ".part'\nmv '" +
                                    record + ".part' '" + record + "'\n");
  chmod(opener.c_str(), 0755);
  ScopedEnv env(kShellOpenerVariable, opener.c_str());
  const std::string canary = folder / "canary";
  const std::string file = folder / "setup.exe";
  struct Case {
    std::string target;
    std::string params;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"http://127.0.0.1/a b?x=1;touch " + canary + "&y=$(id)",
       "",
       {"http://127.0.0.1/a b?x=1;touch " + canary + "&y=$(id)"}},
      {file, "/S", {file, "/S"}},
      {file,
       "/S \"D:/My Files\" $(touch " + canary + ")",
       {file, "/S \"D:/My Files\" $(touch " + canary + ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    std::filesystem::remove(record);
    ASSERT_TRUE(ShellOpen(c.target, c.params));
    ASSERT_TRUE(RunLoopUntil([&] { return FileExists(record); }, kCeiling));
    std::ifstream in(record);
    std::string count;
    std::getline(in, count);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg);) args.push_back(arg);
    EXPECT_EQ(count, std::to_string(c.args.size()));
    EXPECT_EQ(args, c.args);
  }
  EXPECT_FALSE(FileExists(canary));
}

// Without an opener of the tests' own, the desktop's launcher found on PATH
// runs: xdg-open, or "gio open" where there is none. Both get the file
// alone, whatever the parameters: xdg-open refuses a second argument with a
// usage error, as the stand-in here does, and gio would open each one as
// another file. The stand-ins record what they got, one argument per field,
// with shell built-ins only.
TEST(ShellOpen, RunsXdgOpenOrElseGioWithTheFileAlone) {
  testsupport::TempFolder folder;
  const std::string bin = folder / "bin";
  const std::string record = folder / "record.txt";
  const std::string target = folder / "file.bin";
  ScopedEnv noOverride(kShellOpenerVariable, nullptr);
  const std::string recordArgs =
      "for a in \"$@\"; do printf '%s|' \"$a\" >> '" + record + "'; done\necho >> '" + record + "'\n";
  struct Case {
    const char* launcher;
    std::string script;
    std::string path;  // PATH while it runs: no xdg-open on it for gio
    std::string params;
    std::string expected;
  };
  const std::string xdgOpen =
      "#!/bin/sh\nif [ $# -ne 1 ]; then\n  echo 'xdg-open: unexpected argument' >&2\n  echo "
      "refused >> '" +
      record + "'\n  exit 1\nfi\n" + recordArgs;
  const std::string gio = "#!/bin/sh\n" + recordArgs;
  const Case cases[] = {
      {"xdg-open", xdgOpen, bin + ":/usr/bin:/bin", "", target + "|"},
      {"xdg-open", xdgOpen, bin + ":/usr/bin:/bin", "-x \"a b\" $(touch pwned)", target + "|"},
      {"gio", gio, bin, "", "open|" + target + "|"},
      {"gio", gio, bin, "-x \"a b\" $(touch pwned)", "open|" + target + "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.launcher) + " " + c.params);
    std::filesystem::remove_all(bin);
    std::filesystem::remove(record);
    const std::string fake = folder.Write("bin/" + std::string(c.launcher), c.script);
    chmod(fake.c_str(), 0755);
    ScopedEnv path("PATH", c.path.c_str());
    ASSERT_TRUE(ShellOpen(target, c.params));
    std::string got;
    ASSERT_TRUE(RunLoopUntil(
        [&] {
          std::ifstream in(record);
          got.assign(std::istreambuf_iterator<char>(in), {});
          return !got.empty() && got.back() == '\n';
        },
        kCeiling));
    EXPECT_EQ(got, c.expected + "\n");
  }
  EXPECT_FALSE(FileExists("pwned"));
}

TEST(ShellOpen, MissingOpenerReportsFailure) {
  ScopedEnv env(kShellOpenerVariable, "/nonexistent/opener");
  EXPECT_FALSE(ShellOpen("http://127.0.0.1/"));
}

// Every line carries the prefix; a pack error's text has two.
TEST(MessageBox, StderrModeWritesEachLineOfTheTextAfterThePrefixAndReturns) {
  ScopedEnv env(kMessageBoxVariable, "stderr");
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"包文件已损坏: pack.dat", "Panehost: 包文件已损坏: pack.dat\n"},
      {"System Error.  Code: 13.\nThe data is invalid.",
       "Panehost: System Error.  Code: 13.\nPanehost: The data is invalid.\n"},
      {"ends with a break\n", "Panehost: ends with a break\n"},
      {"", "Panehost: \n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    ShowErrorBox(0, c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written) << c.text;
  }
}

}  // namespace
}  // namespace panehost::platform

namespace panehost::platform {
namespace {

// SIGTERM is taken in hand when the end watch can have its descriptors,
// and ends the process by its default action when it cannot: once a host
// that could not make them kept the signals held back for good, and no
// SIGTERM ended it. Each case runs in a child process of its own.
TEST(EndSignals, AreTakenInHandOrElseLetThrough) {
  struct Case {
    const char* what;
    rlim_t descriptors;  // the child's soft limit; 0: as it is
    bool ended;          // SIGTERM ends the child
  };
  const Case cases[] = {
      {"with descriptors", 0, false},
      {"without descriptors", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Held back since the program's first moment, as its first part does.
      sigset_t ends;
      sigemptyset(&ends);
      sigaddset(&ends, SIGTERM);
      ::sigprocmask(SIG_BLOCK, &ends, nullptr);
      if (c.descriptors > 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = c.descriptors;
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      CatchEndSignals();
      ::kill(::getpid(), SIGTERM);
      // Held back: it waits for the watch.
      constexpr int kStillRunning = 7;
      ::_exit(kStillRunning);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.ended) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    }
  }
}

// An end signal that whoever started the host set to be ignored stays
// ignored (nohup's SIGHUP, a wrapper's SIGINT), while the others still ask
// for the end: once the host's signal descriptor read an ignored signal as
// well, and nohup did not keep it running. Each case runs in a child
// process of its own.
TEST(EndSignals, ThoseIgnoredByTheStarterStayIgnored) {
  struct Case {
    const char* what;
    int ignored;
    int sent;
    bool requested;  // the end is asked for
  };
  const Case cases[] = {
      {"SIGHUP ignored and sent", SIGHUP, SIGHUP, false},
      {"SIGINT ignored and sent", SIGINT, SIGINT, false},
      {"SIGTERM ignored and sent", SIGTERM, SIGTERM, false},
      {"SIGHUP ignored, SIGTERM sent", SIGHUP, SIGTERM, true},
      {"SIGINT ignored, SIGHUP sent", SIGINT, SIGHUP, true},
  };
  constexpr int kRequested = 3;
  constexpr int kNotRequested = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(c.ignored, SIG_IGN);
      const sigset_t ends = EndSignals();
      ::sigprocmask(SIG_BLOCK, &ends, nullptr);
      CatchEndSignals();
      EndWatch watch({}, [] { ::_exit(kRequested); });
      ::kill(::getpid(), c.sent);
      const auto until = std::chrono::steady_clock::now() + 500ms;
      while (!EndRequested() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      ::_exit(EndRequested() ? kRequested : kNotRequested);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.requested ? kRequested : kNotRequested);
  }
}

// The bound of an end is kept whatever the threads are stuck in. Here the
// main thread waits in the kernel in a wait that only a kill ends (a vfork
// whose child takes its time, as a read on a hung share does), and the
// thread that ends the process then waits for good: once the alarm that
// keeps the bound was handed to the main thread and waited with it.
TEST(EndWithin, EndsTheProcessWhileItsMainThreadWaitsInTheKernel) {
  constexpr auto kBound = 100ms;
  constexpr unsigned kMainThreadHeldSeconds = 30;
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StartEndBoundKeeper();
    std::thread ender([kBound] {
      std::this_thread::sleep_for(200ms);  // the main thread is in its wait by then
      EndWithin(kBound);
      for (;;) ::pause();
    });
    ender.detach();
    if (::vfork() == 0) {
      ::sleep(kMainThreadHeldSeconds);
      ::_exit(1);
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kMainThreadHeldSeconds / 2));
}

// The signals a program started with posix_spawn or posix_spawnp holds
// back, read by the program itself (grep of its own status) into `out`.
std::string HeldBackBySpawned(bool searchPath, const posix_spawnattr_t* attr, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = searchPath ? "grep" : "/bin/grep";
  std::string key = "SigBlk";
  std::string status = "/proc/self/status";
  char* argv[] = {program.data(), key.data(), status.data(), nullptr};
  pid_t pid = -1;
  const int error = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, attr, argv, environ)
                               : ::posix_spawn(&pid, program.c_str(), &actions, attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return "not started";
  int exit = 0;
  ::waitpid(pid, &exit, 0);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  return line;
}

// Every thread of the host holds the end signals back; the programs it
// starts through posix_spawn (the web engine's helpers among them) must
// not, unless the caller chose a mask of its own.
TEST(SpawnedPrograms, BeginWithNothingHeldBackUnlessTheCallerChoseAMask) {
  const testsupport::TempFolder folder;
  ASSERT_EQ(StartProgramsWithNoSignalHeldBack(), 0);
  posix_spawnattr_t plain;
  posix_spawnattr_init(&plain);
  posix_spawnattr_setflags(&plain, POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_t chosen;
  posix_spawnattr_init(&chosen);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  posix_spawnattr_setsigmask(&chosen, &usr1);
  posix_spawnattr_setflags(&chosen, POSIX_SPAWN_SETSIGMASK);
  struct Case {
    const char* what;
    bool searchPath;
    const posix_spawnattr_t* attr;
    std::string held;
  };
  const Case cases[] = {
      {"posix_spawn without attributes", false, nullptr, "SigBlk:\t0000000000000000"},
      {"posix_spawnp with attributes of no mask", true, &plain, "SigBlk:\t0000000000000000"},
      {"posix_spawn with the caller's mask", false, &chosen, "SigBlk:\t0000000000000200"},
  };
  const sigset_t ends = EndSignals();
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &ends, &before), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(HeldBackBySpawned(c.searchPath, c.attr, folder / "held.txt"), c.held) << c.what;
  }
  // And the caller's attributes are its own still.
  short flags = 0;
  posix_spawnattr_getflags(&plain, &flags);
  EXPECT_EQ(flags, POSIX_SPAWN_SETSIGDEF);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  posix_spawnattr_destroy(&plain);
  posix_spawnattr_destroy(&chosen);
}

// A child forked and run the way the toolkit runs the opener (it sets the
// end signals back to their defaults in the child before the exec): a
// signal ignored when the host started that comes between the fork and
// the exec ends nothing, and the program runs with it ignored and let
// through.
TEST(SpawnedPrograms, AnEndSignalIgnoredAtStartEndsNoChildBetweenForkAndExec) {
  ASSERT_EQ(StartProgramsWithNoSignalHeldBack(), 0);
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  StartProgramsWithEndSignalsIgnored(hangUp);
  const testsupport::TempFolder folder;
  const std::string record = folder / "status.txt";
  const std::string command = "grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + record + "'";
  char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                        const_cast<char*>(command.c_str()), nullptr};
  // Run with the vector form and with the list form, which the C library
  // runs through its own exec.
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "execl" : "execv");
    ::unlink(record.c_str());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGHUP, SIG_DFL);
      ::kill(::getpid(), SIGHUP);
      if (listed) {
        ::execl("/bin/sh", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execv("/bin/sh", argv);
      }
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child: " << status;
    std::ifstream in(record);
    std::string line;
    unsigned long long blocked = ~0ULL;
    unsigned long long ignored = 0;
    while (std::getline(in, line)) {
      if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
      if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    const unsigned long long bit = 1ULL << (SIGHUP - 1);
    EXPECT_EQ(blocked & bit, 0U) << "held in the program";
    EXPECT_EQ(ignored & bit, bit) << "not ignored in the program";
  }
  StartProgramsWithEndSignalsIgnored(sigset_t{});
}

// The host raises its own descriptor limit, but what it starts (an opener,
// a program forked and run) begins with the limit the host was started
// with: a program that waits on its descriptors with select() cannot
// handle one numbered 1024 or more.
TEST(SpawnedPrograms, BeginWithTheDescriptorLimitTheHostWasStartedWith) {
  constexpr rlim_t kStartLimit = 1024;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= kStartLimit) {
    GTEST_SKIP() << "the hard limit leaves nothing to raise";
  }
  rlimit start = saved;
  start.rlim_cur = kStartLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
  ASSERT_EQ(StartProgramsWithNoSignalHeldBack(), 0);
  EXPECT_GT(RaiseDescriptorLimit(), std::uint64_t{kStartLimit});

  testsupport::TempFolder folder;
  const std::string record = folder / "limit.txt";
  const std::string opener = folder.Write("opener.sh", "#!/bin/sh\nulimit -n > '" + record + ".part'\nmv '" +
                                                           record + ".part' '" + record + "'\n");
  ::chmod(opener.c_str(), 0755);
  {
    ScopedEnv env(kShellOpenerVariable, opener.c_str());
    ASSERT_TRUE(ShellOpen("http://127.0.0.1/"));
    ASSERT_TRUE(RunLoopUntil([&] { return FileExists(record); }, kCeiling));
    std::ifstream in(record);
    std::string limit;
    std::getline(in, limit);
    EXPECT_EQ(limit, std::to_string(kStartLimit)) << "the opener";
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit inChild{};
    ::getrlimit(RLIMIT_NOFILE, &inChild);
    ::_exit(inChild.rlim_cur == kStartLimit ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a forked child: " << status;

  StartProgramsWithDescriptorLimit(RLIM_INFINITY);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(MainLoop, StepsPostedFromAnotherThreadRunOnTheLoopInOrder) {
  std::vector<int> order;
  const auto loopThread = std::this_thread::get_id();
  bool allOnLoop = true;
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) {
      PostToLoop([&, i] {
        allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
        order.push_back(i);
      });
    }
  });
  poster.join();
  ASSERT_TRUE(RunLoopUntil([&] { return order.size() == 5; }, kCeiling));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnLoop);
}

}  // namespace
}  // namespace panehost::platform
