// The files and folders a download makes, reached only through the
// folders it holds, and no one else's to open while they fill.
#include "net/partial_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "file_attributes.h"
#include "net/made_folders.h"
#include "platform/process.h"
#include "test_http_server.h"

namespace net {
namespace {

namespace fs = std::filesystem;
using test::AclBytes;
using test::Attribute;
using test::TempFolder;

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
constexpr uint32_t kNoId = 0xFFFFFFFF;
// The other local user of the tests: named in a folder's default ACL.
constexpr uid_t kOtherUser = 4301;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in `folder` that begin with ".download-".
std::vector<std::string> PartialNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.rfind(".download-", 0) == 0) names.push_back(name);
  }
  return names;
}

// Runs `body` in a child and answers its exit code (-1 when it did not exit).
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets the process's umask for a scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t before_;
};

// While it fills, the partial file is mode 0600 without an ACL, whatever
// the folder's default ACL and the umask would give a new file: another
// user named in the default ACL cannot open it. Once it had the folder's
// default ACL and 0666 & ~umask until the end, so that user could hold it
// open read-write and change a hash-checked file after the check. Its
// final access comes only as it takes its place: the old file's, or what
// a file created there would have had.
TEST(PartialFile, IsItsOwnersAloneUntilItTakesItsPlace) {
  // u::rwx,user:4301:rw-,g::r-x,m::rwx,o::---
  const std::string folderDefault = AclBytes(
      {{0x01, 7, kNoId}, {0x02, 6, kOtherUser}, {0x04, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 0, kNoId}});
  // What the kernel gives a file created there with mode 0666.
  const std::string inherited = AclBytes(
      {{0x01, 6, kNoId}, {0x02, 6, kOtherUser}, {0x04, 5, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});
  struct Case {
    const char* what;
    bool withDefault;  // the folder has the default ACL above
    mode_t umask;
    std::optional<mode_t> oldMode;  // of a target there before; none: nothing replaced
    mode_t finalMode;
    std::string finalAcl;
  };
  const Case cases[] = {
      {"a 0600 file replaced in a folder with a default ACL", true, 022, 0600, 0600, "(none)"},
      {"a new file in a folder with a default ACL", true, 022, std::nullopt, 0660, inherited},
      {"a new file under umask 022", false, 022, std::nullopt, 0644, "(none)"},
      {"a new file under umask 077", false, 077, std::nullopt, 0600, "(none)"},
      {"a 0644 file replaced under umask 077", false, 077, 0644, 0644, "(none)"},
  };
  const TempFolder work;
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = work.Path() + "f" + std::to_string(row++) + "/";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    if (c.withDefault &&
        ::setxattr(folder.c_str(), kDefaultAcl, folderDefault.data(), folderDefault.size(), 0) != 0) {
      GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    const std::string target = folder + "tool.sh";
    if (c.oldMode) {
      WriteFile(target, "old");
      ::removexattr(target.c_str(), kAccessAcl);  // the one the folder's default gave it
      ASSERT_EQ(::chmod(target.c_str(), *c.oldMode), 0);
    }
    const Umask mask(c.umask);
    TMadeFolders made(folder);
    TPartialFile file(made.Target());
    const std::string body = "#!/bin/sh\necho downloaded\n";
    file.Write({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    const std::vector<std::string> partials = PartialNames(folder);
    ASSERT_EQ(partials.size(), 1u);
    const std::string partial = folder + partials.front();
    struct stat st {};
    ASSERT_EQ(::stat(partial.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(Attribute(partial, kAccessAcl), "(none)");
    if (::geteuid() == 0) {
      // The user the folder's default ACL names tries to hold it open.
      const int opened = InChild([&] {
        if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
          return 2;
        }
        return ::open(partial.c_str(), O_RDWR | O_CLOEXEC) >= 0 ? 1 : 0;
      });
      EXPECT_EQ(opened, 0) << "another user opened the partial file";
    }
    file.Commit("tool.sh", "tool.sh.delete");
    EXPECT_EQ(ReadFile(target), body);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.finalMode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(Attribute(target, kAccessAcl), c.finalAcl);
    EXPECT_FALSE(fs::exists(target + ".delete"));
  }
}

// A partial file that never completes is removed from the folder it was
// made in, even when the path to it now leads elsewhere: once it was
// unlinked by path, through a link put in place of a folder the download
// made, and a file of the same name there went instead.
TEST(PartialFile, IsRemovedFromTheFolderItWasMadeInNotWhereThePathLeadsNow) {
  const TempFolder work;
  const std::string w = work.Path();
  fs::create_directory(w + "elsewhere");
  {
    TMadeFolders made(w + "a/");
    TPartialFile file(made.Target());
    const std::vector<std::string> partials = PartialNames(w + "a/");
    ASSERT_EQ(partials.size(), 1u);
    fs::rename(w + "a", w + "ours");
    WriteFile(w + "elsewhere/" + partials.front(), "theirs");
    fs::create_directory_symlink(w + "elsewhere", w + "a");
  }
  EXPECT_TRUE(PartialNames(w + "ours").empty());
  EXPECT_EQ(PartialNames(w + "elsewhere").size(), 1u);
  EXPECT_TRUE(fs::is_symlink(w + "a"));
}

// A path thousands of folders deep is made one folder at a time from the
// one above, held, and an end removes the partial file and then every
// folder through the folders it holds, within the releases' bound: a
// removed folder is held no longer when the one above it goes. Once each
// removed folder stayed held below the next, the kernel walked them all
// again for each removal, and 16,000 folders took 6 s, far past the
// bound, which left most of them behind. A second end (the parent's loss
// just after SIGTERM) waits for the first within the same bound. The time
// itself is measured in the download benchmark.
TEST(MadeFolders, AnEndRemovesThousandsOfMadeFoldersAndTheFileInThemWithinItsBound) {
  // A bound on the end, cut short as the releases' own (250 ms) would be.
  // The releases' time itself is measured in the download benchmark; here
  // the bound leaves room for a loaded machine and a sanitizer's build,
  // and still ends an end whose cost grows with the square of the depth
  // (16,000 folders took 6 s so).
  constexpr std::chrono::milliseconds kReleaseBound{2000};
  // What the child answers once its end has removed everything itself;
  // the bound ends it with 0 (or SIGALRM) first.
  constexpr int kRemovedInTime = 7;
  constexpr int kTooFewDescriptors = 3;
  struct Case {
    int depth;
    bool secondEnd;  // a second end comes 30 ms after the first
  };
  const Case cases[] = {{2000, false}, {8000, false}, {16000, false}, {16000, true}};
  // The bound is for the cost of the walk, not of the disk: where a disk
  // takes 0.1 ms for each rmdir, 16,000 of them take longer whatever the
  // order. In memory when the machine has it; elsewhere the end is only
  // checked to leave nothing.
  struct statfs shm {};
  const bool inMemory =
      ::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK | X_OK) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.secondEnd ? " folders, two ends" : " folders"));
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string tmpdirBefore = tmpdir == nullptr ? "" : tmpdir;
    if (inMemory) ::setenv("TMPDIR", "/dev/shm", 1);
    const TempFolder work;
    if (tmpdir == nullptr) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", tmpdirBefore.c_str(), 1);
    }
    const std::string w = work.Path();
    std::string path = w;
    for (int i = 0; i < c.depth; ++i) path += "d/";
    const int result = InChild([&] {
      // One descriptor for each folder held, and the process's own.
      constexpr rlim_t kOtherDescriptors = 512;
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      if (limit.rlim_max < static_cast<rlim_t>(c.depth) + kOtherDescriptors ||
          ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return kTooFewDescriptors;
      }
      try {
        TMadeFolders made(path);
        TPartialFile file(made.Target());
        const std::string bytes = "partial";
        file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (inMemory) panehost::platform::EndWithin(kReleaseBound);
        std::thread second;
        if (c.secondEnd) {
          second = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            RemovePartialFilesBeforeTermination();
          });
        }
        RemovePartialFilesBeforeTermination();
        if (second.joinable()) second.join();
        ::_exit(kRemovedInTime);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
      }
    });
    if (result == kTooFewDescriptors) GTEST_SKIP() << "the descriptor limit is too low";
    EXPECT_EQ(result, kRemovedInTime) << "the end did not finish within its bound";
    EXPECT_TRUE(fs::is_empty(w));
  }
}

// A made folder that cannot be removed when its download fails (someone
// put a file in it) stays on the list, so that the end of the process
// tries again and removes it once it is empty. Once a failed removal
// forgot the folder.
TEST(MadeFolders, AFolderThatCouldNotBeRemovedIsTriedAgainAtTheEnd) {
  const TempFolder work;
  const std::string w = work.Path();
  const int result = InChild([&] {
    {
      TMadeFolders made(w + "a/b/");
      WriteFile(w + "a/b/theirs", "theirs");
    }
    if (!fs::is_directory(w + "a/b")) return 1;
    fs::remove(w + "a/b/theirs");
    RemovePartialFilesBeforeTermination();
    return fs::exists(w + "a") ? 2 : 0;
  });
  EXPECT_EQ(result, 0);
}

// An end while a download walks its path, makes its folders and fills its
// file leaves nothing, however the two meet: once a folder made just
// after the end looked (or made but not yet listed) stayed, and so did the
// folder above it, which the end found not empty and its download left
// for the end. A child per try: one thread downloads again and again into
// new folders, the end comes after a random moment, and then either the
// thread is let finish (an orderly end) or the process goes at once (a
// signal's end).
TEST(MadeFolders, AnEndDuringTheWalkLeavesNoFolder) {
  struct Case {
    const char* path;
    bool orderly;
  };
  const Case cases[] = {{"d/d/d/", true}, {"d/", false}, {"d/d/d/", false}};
  // Once about one try in ten left a folder; each takes a few milliseconds.
  constexpr int kTries = 400;
  constexpr int kLongestWaitMicroseconds = 3000;
  std::minstd_rand random(std::random_device{}());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.orderly ? " orderly" : " signal"));
    const TempFolder work;
    const std::string base = work.Path();
    int left = 0;
    for (int i = 0; i < kTries; ++i) {
      const int waitMicroseconds = static_cast<int>(random() % (kLongestWaitMicroseconds + 1));
      const int result = InChild([&] {
        std::thread download([&] {
          const std::string bytes = "partial";
          for (;;) {
            try {
              TMadeFolders made(base + c.path);
              TPartialFile file(made.Target());
              file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            } catch (const std::system_error& error) {
              if (error.code().value() == ECANCELED) return;
            }
          }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(waitMicroseconds));
        RemovePartialFilesBeforeTermination();
        if (!c.orderly) ::_exit(0);
        download.join();
        return 0;
      });
      ASSERT_EQ(result, 0);
      if (!fs::is_empty(base)) {
        ++left;
        for (const auto& entry : fs::directory_iterator(base)) fs::remove_all(entry.path());
      }
    }
    EXPECT_EQ(left, 0) << "tries that left something, of " << kTries;
  }
}

}  // namespace
}  // namespace net
