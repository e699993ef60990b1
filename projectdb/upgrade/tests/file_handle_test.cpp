// The descriptors an upgrade holds and locks. A child forked without exec
// while an upgrade holds a lock shares the open file, and holds none of the
// lock once the upgrade lets go: a lock is let go explicitly, so that the
// child keeps it no longer than the upgrade does. A child that returned
// into the upgrade itself lets go of nothing.
#include "upgrade/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/working_process.h"
#include "temp_dir.h"

namespace projectdb {
namespace {

using datamend::testing::TempDir;
using datamend::testing::WriteFile;

// Whether another open of `path` may take an exclusive lock now.
bool LockIsFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// A child that sleeps until it is killed, once the fork's handlers have
// run in it.
pid_t ForkSleeper() {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte;
  const bool started = pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return started ? pid : -1;
}

void Stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(FileHandle, AForkedChildHoldsNoLockOfTheParentsOnceItLetsGo) {
  TempDir dir;
  const std::string path = dir.file("locked");
  WriteFile(path, "x");
  struct Case {
    std::string what;
    bool shareTheOpenFile;
  };
  const Case cases[] = {
      {"a child forked while the lock is held", false},
      {"a child that shares the open file through a descriptor of its own", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t child = -1;
    int shared = -1;
    {
      TFileHandle file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(file.Valid());
      ASSERT_TRUE(file.TryLock());
      if (c.shareTheOpenFile) shared = ::fcntl(file.Get(), F_DUPFD, 0);
      child = ForkSleeper();
      ASSERT_GT(child, 0);
      EXPECT_FALSE(LockIsFree(path)) << "the lock is not held at all";
    }
    if (shared >= 0) ::close(shared);
    // The parent let go; the child lives on.
    EXPECT_TRUE(LockIsFree(path));
    Stop(child);
  }
}

// A child that returned into the parent's work (forked from a signal
// handler that interrupted it) and closes what the work held lets go of
// no lock and closes no descriptor: the number may be the child's own by
// then, and the lock is the parent's.
TEST(FileHandle, AChildInTheParentsWorkLetsGoOfNothing) {
  TempDir dir;
  const std::string path = dir.file("locked");
  WriteFile(path, "x");
  const datamend::TProcessWork work;
  TFileHandle file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file.TryLock());
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = file.Get();
    file.Close();
    ::_exit(::fcntl(fd, F_GETFD) >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child closed the descriptor";
  EXPECT_FALSE(LockIsFree(path)) << "the child let go of the parent's lock";
  file.Close();
  EXPECT_TRUE(LockIsFree(path));
}

// A lock that another open holds is waited for until the deadline, and
// taken as soon as that holder lets go.
TEST(FileHandle, ALockIsWaitedForUntilTheDeadline) {
  TempDir dir;
  const std::string path = dir.file("locked");
  WriteFile(path, "x");
  using namespace std::chrono_literals;
  struct Case {
    std::string what;
    std::chrono::milliseconds holderLetsGoAfter;  // 0: keeps it
    std::chrono::milliseconds wait;
    bool taken;
  };
  const Case cases[] = {
      {"the holder lets go before the deadline", 100ms, 30s, true},
      {"the holder keeps it past the deadline", 0ms, 100ms, false},
      {"no wait at all", 0ms, 0ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::thread holder([&] {
      if (c.holderLetsGoAfter.count() == 0) return;
      std::this_thread::sleep_for(c.holderLetsGoAfter);
      ::flock(other, LOCK_UN);
    });
    TFileHandle file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(file.Valid());
    const bool taken = file.Lock(TFileHandle::Clock::now() + c.wait);
    const int error = errno;
    holder.join();
    EXPECT_EQ(taken, c.taken);
    if (!taken) {
      EXPECT_EQ(error, EWOULDBLOCK);
    }
    ::close(other);
  }
}

}  // namespace
}  // namespace projectdb
