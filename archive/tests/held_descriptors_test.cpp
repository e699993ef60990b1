// A child forked without exec finds every descriptor the library holds
// open on nothing: the numbers stay taken, but nothing can be read,
// written or locked through them, nor named relative to them. Descriptors
// the library gives up while forks are under way are closed once the last
// of those forks has ended.
#include "support/held_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/file_helpers.h"
#include "stream/lfn_file_stream.h"
#include "temp_dir.h"

namespace datamend {
namespace {

using testing::TempDir;
using testing::WriteFile;

// What a child can do through an inherited descriptor, as one text: "r"
// read, "w" written, "l" locked, "n" a folder named relative to it, "-"
// none of these; "closed" when the number is free.
std::string WhatItAllows(int fd) {
  if (::fcntl(fd, F_GETFD) < 0) return "closed";
  std::string allowed;
  char byte = 0;
  if (::pread(fd, &byte, 1, 0) >= 0) allowed += "r";
  if (::pwrite(fd, "x", 1, 0) >= 0) allowed += "w";
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) allowed += "l";
  const int named = ::openat(fd, ".", O_RDONLY | O_CLOEXEC);
  if (named >= 0) {
    allowed += "n";
    ::close(named);
  }
  return allowed.empty() ? "-" : allowed;
}

// Runs `child` in a forked child and answers the text it wrote.
template <typename Child>
std::string InAChild(Child child) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string text = child();
    ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST(HeldDescriptors, AForkedChildFindsEachOpenOnNothing) {
  TempDir dir;
  const std::string file = dir.file("file");
  WriteFile(file, "contents");
  const int plain = ::open(file.c_str(), O_RDWR | O_CLOEXEC);  // not the library's
  ASSERT_GE(plain, 0);
  TLFNFileStream stream(file, kArchiveBufferSize, false, fmOpenReadWrite);
  struct Case {
    std::string what;
    int fd;
  };
  const Case cases[] = {
      {"a file opened for reading and writing",
       OpenMarked([&] { return ::open(file.c_str(), O_RDWR | O_CLOEXEC); })},
      {"a folder",
       OpenMarked([&] { return ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })},
      {"a folder opened as a path",
       OpenMarked([&] { return ::open(dir.path().c_str(), O_PATH | O_CLOEXEC); })},
      {"the archive code's file stream", LfnFileHandle(stream)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(InAChild([&] { return WhatItAllows(c.fd); }), "-");
  }
  EXPECT_EQ(InAChild([&] { return WhatItAllows(plain); }), "rwl") << "a descriptor of the caller's own";
  // The child's own files take other numbers.
  EXPECT_EQ(InAChild([&] {
              const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
              for (const Case& c : cases) {
                if (fd == c.fd) return std::string("reused");
              }
              return std::string("kept");
            }),
            "kept");
  // The parent's own are as they were.
  uint8_t bytes[8] = {};
  EXPECT_EQ(stream.Read(bytes, sizeof bytes), 8);
  for (const Case& c : cases) {
    if (c.fd != LfnFileHandle(stream)) CloseMarked(c.fd);
  }
  ::close(plain);
}

// What a child finds at the number of a descriptor open in its parent:
// "kept" when it is the parent's open file, "given up" when it is not.
std::string FoundInAChild(int fd) {
  struct stat parents {};
  if (::fstat(fd, &parents) != 0) return "not open in the parent";
  return InAChild([&] {
    struct stat childs {};
    const bool same =
        ::fstat(fd, &childs) == 0 && childs.st_dev == parents.st_dev && childs.st_ino == parents.st_ino;
    return std::string(same ? "kept" : "given up");
  });
}

// Another thread of the caller takes the number that an open of the
// library foresaw for itself, just before that open, and a fork comes
// while the open runs or once it has: the child keeps the caller's
// descriptor, and gives up the library's.
TEST(HeldDescriptors, ADescriptorOfTheCallersThatTookTheNumberOfAnOpenIsKeptInAChild) {
  TempDir dir;
  const std::string file = dir.file("file");
  WriteFile(file, "contents");
  struct Case {
    std::string what;
    std::function<int()> open;
  };
  const Case cases[] = {
      {"a pipe of the caller's, close-on-exec",
       [] {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
         ::close(ends[1]);
         return ends[0];
       }},
      {"a file of the caller's for the programs it starts", [&] { return ::open(file.c_str(), O_RDWR); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lowest number free: the one the library's open foresees.
    const int foreseen = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(foreseen, 0);
    ::close(foreseen);
    int callers = -1;
    std::string whileOpening;
    const int fd = OpenMarked([&] {
      callers = c.open();
      const int own = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      whileOpening = FoundInAChild(callers);
      return own;
    });
    ASSERT_GE(fd, 0);
    ASSERT_EQ(callers, foreseen) << "the caller's descriptor did not take the foreseen number";
    EXPECT_EQ(whileOpening, "kept") << "forked while the library's open ran";
    EXPECT_EQ(FoundInAChild(callers), "kept") << "forked once it had returned";
    EXPECT_EQ(FoundInAChild(fd), "given up") << "the library's own";
    CloseMarked(fd);
    ::close(callers);
  }
}

// The descriptors open in this process.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;  // the listing's own
}

// A thread forks children again and again while the library opens and
// gives up descriptors: each child finds none of them live, and once the
// forks have ended the library holds none.
TEST(HeldDescriptors, DescriptorsGivenUpWhileForksRunAreClosedOnceTheyEnd) {
  TempDir dir;
  const std::string file = dir.file("file");
  WriteFile(file, "contents");
  struct stat target {};
  ASSERT_EQ(::stat(file.c_str(), &target), 0);
  const int before = OpenDescriptors();
  std::atomic<bool> done{false};
  std::atomic<int> children{0};
  std::atomic<int> sawLive{0};
  std::thread forker([&] {
    while (!done.load()) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Live: open on the file, readable.
        int live = 0;
        for (int fd = 3; fd < 1024; ++fd) {
          struct stat st {};
          char byte = 0;
          if (::fstat(fd, &st) == 0 && st.st_ino == target.st_ino && st.st_dev == target.st_dev &&
              ::pread(fd, &byte, 1, 0) == 1) {
            ++live;
          }
        }
        ::_exit(live);
      }
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        ++children;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) ++sawLive;
      }
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const int fd = OpenMarked([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); });
    ASSERT_GE(fd, 0);
    CloseMarked(fd);
    TFileStream stream(file, fmOpenRead);
  }
  done = true;
  forker.join();
  EXPECT_GT(children.load(), 0);
  EXPECT_EQ(sawLive.load(), 0) << "of " << children.load() << " children";
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace datamend
