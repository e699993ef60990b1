// Another local user against a download: someone in the team's group who
// may write a folder on the target's path, watches every step with
// inotify and swaps names and links as fast as they like. Nothing they do
// may get a file of theirs opened, get a checked file changed before it
// is opened, or lead the download into the host's own files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "net/down_thread.h"
#include "net/made_folders.h"
#include "net/md5_hex.h"
#include "net/partial_file.h"
#include "test_http_server.h"

namespace net {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::TestHttpServer;

// The other user, and the team group both belong to.
constexpr uid_t kOtherUser = 4301;
constexpr gid_t kTeamGroup = 4310;
// What the server's /slow answer sends, in five parts 50 ms apart.
constexpr const char* kSlowBody = "slow-0;slow-1;slow-2;slow-3;slow-4;";
// An attacker's child gives up after this long without the event it waits for.
constexpr int kAttackWaitMs = 10000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Md5Of(const std::string& text) {
  return Md5Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Makes `path` a folder of the host's user and the team's group with `mode`.
void TeamFolder(const std::string& path, mode_t mode) {
  fs::create_directory(path);
  ASSERT_EQ(::chown(path.c_str(), ::geteuid(), kTeamGroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Starts `attack` in a child that runs as the other user, in the team's
// group; only system calls happen there (the parent has threads).
pid_t AsOtherUser(const std::function<int()>& attack) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(1, &kTeamGroup) != 0 || ::setresgid(kTeamGroup, kTeamGroup, kTeamGroup) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      ::_exit(100);
    }
    ::_exit(attack());
  }
  return child;
}

int ExitCode(pid_t child) {
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Waits for an event of `mask` on a name in the folder `watchFd` watches;
// the event's name is copied to `name` (of `size` bytes). False when none
// came in time.
bool NextEvent(int inotifyFd, std::uint32_t mask, char* name, std::size_t size) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd p{inotifyFd, POLLIN, 0};
    if (::poll(&p, 1, kAttackWaitMs) <= 0) return false;
    const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & mask) != 0 && event->len > 0) {
        std::strncpy(name, event->name, size - 1);
        name[size - 1] = '\0';
        return true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

class OtherUserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    files_ = new TempFolder();
    server_ = new TestHttpServer(files_->Path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete files_;
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's part needs root";
    // The other user may pass through the work folder to the team's.
    ASSERT_EQ(::chmod(work_.Path().c_str(), 0755), 0);
  }

  // A download of the slow answer to `toFile`, with its hash, to be opened.
  std::unique_ptr<TDownThread> Download(const std::string& toFile) {
    auto t = std::make_unique<TDownThread>(server_->Url("/slow"), false);
    t->SetCachePath(work_.Path() + "cache/");
    t->SetToFile(toFile);
    t->SetCheckHash(Md5Of(kSlowBody));
    t->SetExecOnCompleted(true);
    t->SetShellOpener([this](const std::string& file, const std::string&) {
      std::lock_guard hold(lock_);
      opened_.push_back(ReadFile(file));  // what the opener would read
    });
    return t;
  }

  // Runs the download and answers what standard error got.
  static std::string Run(TDownThread& t) {
    ::testing::internal::CaptureStderr();
    t.Start();
    t.WaitFor();
    return ::testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> Opened() {
    std::lock_guard hold(lock_);
    return opened_;
  }

  static TempFolder* files_;
  static TestHttpServer* server_;
  TempFolder work_;
  std::mutex lock_;
  std::vector<std::string> opened_;  // the content each opener call read
};

TempFolder* OtherUserTest::files_ = nullptr;
TestHttpServer* OtherUserTest::server_ = nullptr;

// A checked download is opened only where no one else can change it or
// lead its name elsewhere: not in a folder the team may write (the other
// user could rename the folder made for it and put one of theirs in its
// place, or rename their own file over it, between the placement and the
// opener), not under a folder an ACL lets them write, not when the old
// file let the team write it (they could write into it once it had that
// access, before it took its place). Once each of these handed the
// opener the other user's bytes. Where nothing of the path is theirs to
// change, it is opened, by its folder's path. Where it is not opened, it
// stays saved and standard error says why.
TEST_F(OtherUserTest, OpensADownloadOnlyWhereNoOneElseCanChangeIt) {
  struct Case {
    const char* what;
    // Prepares the work folder `w` (ending with "/"); the target is w + "dl/tool.sh".
    std::function<void(const std::string& w)> prepare;
    std::string reason;  // empty: opened
  };
  const std::string kFolder = "another user may change a folder on its path";
  const Case cases[] = {
      {"the host's own folder", [](const std::string& w) { TeamFolder(w + "dl", 0755); }, ""},
      {"a sticky folder open to all, the file the host's",
       [](const std::string& w) { TeamFolder(w + "dl", 01777); }, ""},
      {"a team folder without the sticky bit", [](const std::string& w) { TeamFolder(w + "dl", 02770); },
       kFolder},
      {"a folder above open to the team",
       [](const std::string& w) {
         TeamFolder(w + "team", 02770);
         TeamFolder(w + "team/dl", 0755);
         fs::create_directory_symlink(w + "team/dl", w + "dl");
       },
       kFolder},
      {"a folder of the other user's",
       [](const std::string& w) {
         TeamFolder(w + "dl", 0755);
         ASSERT_EQ(::chown((w + "dl").c_str(), kOtherUser, kTeamGroup), 0);
       },
       kFolder},
      {"a folder whose ACL lets the other user write",
       [](const std::string& w) {
         TeamFolder(w + "dl", 0755);
         // u::rwx,user:4301:rwx,g::r-x,m::rwx,o::r-x
         std::string acl;
         const auto put = [&acl](std::uint32_t v, int size) {
           for (int i = 0; i < size; ++i) acl.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
         };
         put(2, 4);
         for (const auto& [tag, bits, id] :
              std::initializer_list<std::tuple<int, int, std::uint32_t>>{{0x01, 7, 0xFFFFFFFF},
                                                                         {0x02, 7, kOtherUser},
                                                                         {0x04, 5, 0xFFFFFFFF},
                                                                         {0x10, 7, 0xFFFFFFFF},
                                                                         {0x20, 5, 0xFFFFFFFF}}) {
           put(static_cast<std::uint32_t>(tag), 2);
           put(static_cast<std::uint32_t>(bits), 2);
           put(id, 4);
         }
         if (::setxattr((w + "dl").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
           GTEST_SKIP() << "no ACLs here";
         }
       },
       kFolder},
      {"an old file the team may write",
       [](const std::string& w) {
         TeamFolder(w + "dl", 0755);
         WriteFile(w + "dl/tool.sh", "old");
         ASSERT_EQ(::chown((w + "dl/tool.sh").c_str(), ::geteuid(), kTeamGroup), 0);
         ASSERT_EQ(::chmod((w + "dl/tool.sh").c_str(), 0660), 0);
       },
       "another user may write it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder work;
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    c.prepare(work.Path());
    if (HasFatalFailure() || IsSkipped()) return;
    opened_.clear();
    const std::string target = work.Path() + "dl/tool.sh";
    auto t = Download(target);
    const std::string error = Run(*t);
    EXPECT_EQ(ReadFile(target), kSlowBody);
    if (c.reason.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Opened(), std::vector<std::string>{kSlowBody});
    } else {
      EXPECT_EQ(error,
                "Panehost: the downloaded file " + target + " was saved but not opened: " + c.reason + "\n");
      EXPECT_TRUE(Opened().empty());
    }
  }
}

// The other user's moves while the download runs, as they found them:
// the folder made for the target renamed and one of theirs put in its
// place with their file under the target's name; their own file renamed
// over the placed one the moment it appears; and, in a folder only the
// host may change, the partial file opened for writing the moment it gets
// the team's write access (the old file's), to write into it after its
// hash was checked. None of them gets their bytes opened.
TEST_F(OtherUserTest, NoMoveOfTheOtherUserGetsTheirBytesOpened) {
  const std::string w = work_.Path();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<int()> attack;  // in the other user's child; 0 when it did its part
    std::string target;
  };
  const Case cases[] = {
      {"the made folder renamed, theirs put in its place", [&] { TeamFolder(w + "team", 02770); },
       [&] {
         const int in = ::inotify_init1(IN_CLOEXEC);
         if (in < 0 || ::inotify_add_watch(in, (w + "team").c_str(), IN_CREATE) < 0) return 1;
         char name[256];
         do {
           if (!NextEvent(in, IN_CREATE, name, sizeof name)) return 2;
         } while (std::strcmp(name, "new") != 0);
         ::usleep(50000);  // the body is flowing into the folder made
         if (::rename((w + "team/new").c_str(), (w + "team/new.moved").c_str()) != 0) return 3;
         if (::mkdir((w + "team/new").c_str(), 0777) != 0) return 4;
         const int fd =
             ::open((w + "team/new/tool.sh").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
         if (fd < 0 || ::write(fd, "EVILEVIL", 8) != 8) return 5;
         ::close(fd);
         return 0;
       },
       "team/new/tool.sh"},
      {"their file renamed over the placed one", [&] { TeamFolder(w + "team", 02770); },
       [&] {
         const int fd = ::open((w + "team/theirs").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
         if (fd < 0 || ::write(fd, "EVILEVIL", 8) != 8) return 1;
         ::close(fd);
         const int in = ::inotify_init1(IN_CLOEXEC);
         if (in < 0 || ::inotify_add_watch(in, (w + "team").c_str(), IN_MOVED_TO) < 0) return 2;
         char name[256];
         do {
           if (!NextEvent(in, IN_MOVED_TO, name, sizeof name)) return 3;
         } while (std::strcmp(name, "tool.sh") != 0);
         return ::rename((w + "team/theirs").c_str(), (w + "team/tool.sh").c_str()) == 0 ? 0 : 4;
       },
       "team/tool.sh"},
      {"the partial file written once it has the team's write access",
       [&] {
         TeamFolder(w + "dl", 0755);
         WriteFile(w + "dl/tool.sh", "old");
         ASSERT_EQ(::chown((w + "dl/tool.sh").c_str(), ::geteuid(), kTeamGroup), 0);
         ASSERT_EQ(::chmod((w + "dl/tool.sh").c_str(), 0660), 0);
       },
       [&] {
         const int in = ::inotify_init1(IN_CLOEXEC);
         if (in < 0 || ::inotify_add_watch(in, (w + "dl").c_str(), IN_ATTRIB) < 0) return 1;
         char name[256];
         for (;;) {
           if (!NextEvent(in, IN_ATTRIB, name, sizeof name)) return 2;
           if (std::strncmp(name, ".download-", 10) != 0) continue;
           const int fd = ::open((w + "dl/" + name).c_str(), O_WRONLY | O_CLOEXEC);
           if (fd < 0 && errno == ENOENT) return 0;  // too late this time: placed already
           if (fd < 0) continue;                     // not yet the team's to write
           const bool wrote = ::pwrite(fd, "EVIL", 4, 0) == 4;
           ::close(fd);
           return wrote ? 0 : 3;
         }
       },
       "dl/tool.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(w + "team");
    fs::remove_all(w + "dl");
    c.prepare();
    if (HasFatalFailure()) return;
    opened_.clear();
    auto t = Download(w + c.target);
    const pid_t attacker = AsOtherUser(c.attack);
    const std::string error = Run(*t);
    EXPECT_EQ(ExitCode(attacker), 0) << "the attack did not run as planned";
    EXPECT_TRUE(Opened().empty()) << Opened().front();
    EXPECT_NE(error.find("was saved but not opened"), std::string::npos) << error;
  }
}

// A link the other user puts on the path (in a team folder, to a folder
// of the host's own) is not followed: the download fails before anything
// is written, says so, and leaves the host's file as it was. Once the
// host's own file was replaced through it. A link only the host or root
// could have put there, in a folder no one else may change, is followed.
TEST_F(OtherUserTest, ALinkAnotherUserMayHavePutOnThePathIsNotFollowed) {
  const std::string w = work_.Path();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool followed;
  };
  const Case cases[] = {
      {"their link in the team's folder",
       [&] {
         TeamFolder(w + "team", 02770);
         ASSERT_EQ(ExitCode(AsOtherUser([&] {
                     return ::symlink((w + "private").c_str(), (w + "team/shared").c_str()) == 0 ? 0 : 1;
                   })),
                   0);
       },
       false},
      {"the host's link in the team's folder, which they may swap",
       [&] {
         TeamFolder(w + "team", 02770);
         fs::create_directory_symlink(w + "private", w + "team/shared");
       },
       false},
      {"their link in a sticky folder",
       [&] {
         TeamFolder(w + "team", 01777);
         ASSERT_EQ(ExitCode(AsOtherUser([&] {
                     return ::symlink((w + "private").c_str(), (w + "team/shared").c_str()) == 0 ? 0 : 1;
                   })),
                   0);
       },
       false},
      {"the host's link in the host's folder",
       [&] {
         TeamFolder(w + "team", 0755);
         fs::create_directory_symlink(w + "private", w + "team/shared");
       },
       true},
      {"the host's link in a sticky folder",
       [&] {
         TeamFolder(w + "team", 01777);
         fs::create_directory_symlink("../private", w + "team/shared");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(w + "team");
    fs::remove_all(w + "private");
    fs::create_directory(w + "private");
    WriteFile(w + "private/tool.sh", "mine");
    c.prepare();
    if (HasFatalFailure()) return;
    opened_.clear();
    const std::string target = w + "team/shared/deeper/tool.sh";
    auto t = Download(target);
    const std::string error = Run(*t);
    std::vector<std::string> inPrivate;
    for (const auto& entry : fs::recursive_directory_iterator(w + "private")) {
      inPrivate.push_back(entry.path().string().substr(w.size()));
    }
    std::sort(inPrivate.begin(), inPrivate.end());
    EXPECT_EQ(ReadFile(w + "private/tool.sh"), "mine");
    if (c.followed) {
      EXPECT_EQ(inPrivate,
                (std::vector<std::string>{"private/deeper", "private/deeper/tool.sh", "private/tool.sh"}));
      EXPECT_EQ(ReadFile(w + "private/deeper/tool.sh"), kSlowBody);
    } else {
      EXPECT_EQ(inPrivate, std::vector<std::string>{"private/tool.sh"});
      EXPECT_TRUE(Opened().empty());
      EXPECT_EQ(error, "Panehost: the download to " + target + " was refused: " + w +
                           "team/shared (a link that another user may have put there is not followed): "
                           "Operation not permitted\n");
      EXPECT_TRUE(fs::is_symlink(w + "team/shared"));
    }
  }
}

// A user of their own private group (umask 002, as on systems that give
// each user one) downloads into their own 0775 folders, made 0775 too:
// the file (0664) is opened, as the group is theirs alone. Once group
// write always counted as open, so no download was ever opened under such
// a umask. A group with another member, one of another name, or a folder
// whose ACL names another user, is still open to others. The user and
// group databases are the test's own, in a mount namespace of the child.
TEST(PrivateGroup, GroupWriteOfTheUsersOwnGroupLeavesADownloadOpenable) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's part needs root";
  constexpr uid_t kUser = 4320;
  constexpr gid_t kGroup = 4320;
  constexpr int kOpened = 0, kNotOpened = 1, kFailed = 2, kNoNamespace = 3;
  struct Case {
    const char* groupName;
    const char* members;
    bool namedAcl;  // the user's folder's ACL names another user
    bool opened;
  };
  const Case cases[] = {
      {"pane", "", false, true},   {"pane", "pane", false, true}, {"pane", "pane,other", false, false},
      {"panes", "", false, false}, {"pane", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.groupName) + ":" + c.members + (c.namedAcl ? " with a named ACL entry" : ""));
    const TempFolder work;
    const std::string w = work.Path();
    ASSERT_EQ(::chmod(w.c_str(), 0755), 0);
    WriteFile(w + "passwd", "root:x:0:0:root:/root:/bin/sh\npane:x:4320:4320::/nonexistent:/bin/false\n");
    WriteFile(w + "group", std::string("root:x:0:\n") + c.groupName + ":x:4320:" + c.members + "\n");
    const std::string home = w + "home/";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), kUser, kGroup), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0775), 0);
    if (c.namedAcl) {
      // u::rwx,user:4301:r-x,g::rwx,m::rwx,o::r-x: the mask shows as group write.
      std::string acl;
      const auto put = [&acl](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) acl.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
      };
      put(2, 4);
      for (const auto& [tag, bits, id] : {std::tuple<uint16_t, uint16_t, uint32_t>{0x01, 7, 0xFFFFFFFF},
                                          {0x02, 5, kOtherUser},
                                          {0x04, 7, 0xFFFFFFFF},
                                          {0x10, 7, 0xFFFFFFFF},
                                          {0x20, 5, 0xFFFFFFFF}}) {
        put(tag, 2);
        put(bits, 2);
        put(id, 4);
      }
      if (::setxattr(home.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "no ACLs here";
      }
    }
    const pid_t child = ::fork();
    if (child == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount((w + "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
          ::mount((w + "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(kNoNamespace);
      }
      if (::setgroups(1, &kGroup) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
          ::setresuid(kUser, kUser, kUser) != 0) {
        ::_exit(kFailed);
      }
      ::umask(002);
      try {
        TMadeFolders made(home + "a/b/");
        TPartialFile file(made.Target());
        const std::string bytes = "#!/bin/sh\n";
        file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        const TPlacedFile placed = file.Commit("tool.sh", "tool.sh.delete");
        made.Keep();
        ::_exit(placed.CheckOpenable(made.WalkClosedToOthers()).ok ? kOpened : kNotOpened);
      } catch (const std::exception&) {
        ::_exit(kFailed);
      }
    }
    const int result = ExitCode(child);
    if (result == kNoNamespace) GTEST_SKIP() << "no mount namespace for the test's user database";
    EXPECT_EQ(result, c.opened ? kOpened : kNotOpened);
    struct stat st {};
    ASSERT_EQ(::stat((home + "a/b/tool.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);  // the umask's own, not narrowed
  }
}

}  // namespace
}  // namespace net
