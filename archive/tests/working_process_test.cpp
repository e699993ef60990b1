// Work a thread began belongs to the process that began it: a child that
// returned into it (forked from a signal handler that interrupted it) makes
// no file-system call of it, through a name or through a descriptor it
// inherited, and its clean-up closes nothing; a child that begins work of
// its own, or one forked while no work was under way on its thread, works
// as any process does.
#include "support/working_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/file_helpers.h"
#include "lib/output_file.h"
#include "stream/lfn_file_stream.h"
#include "support/exceptions.h"
#include "support/system_calls.h"
#include "temp_dir.h"

// getrandom, put in front of the C library's for this program: the work's
// mark is drawn with it, and a test may act in the middle of the draw. A
// cancellation point, as the C library's is.
namespace {
void (*duringNextDraw)() = nullptr;
}  // namespace

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  ::pthread_testcancel();
  const ssize_t n = ::syscall(SYS_getrandom, buffer, length, flags);
  if (void (*step)() = duringNextDraw; step != nullptr) {
    duringNextDraw = nullptr;
    step();
  }
  return n;
}

namespace datamend {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Runs `step` in a forked child; what the child's exit status says: "made"
// when the step's call went through, "refused" when it failed with
// kForeignProcessError, else "other".
std::string InAChild(const std::function<bool()>& step) {
  const pid_t child = ::fork();
  if (child == 0) {
    errno = 0;
    bool made = false;
    try {
      made = step();
    } catch (const Exception&) {
      made = false;
    }
    ::_exit(made ? 0 : errno == kForeignProcessError ? 1 : 2);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "(no child)";
  switch (WEXITSTATUS(status)) {
    case 0:
      return "made";
    case 1:
      return "refused";
    default:
      return "other";
  }
}

TEST(WorkingProcess, AChildInTheParentsWorkTouchesNoFile) {
  TempDir dir;
  const std::string file = dir.file("held");
  WriteFile(file, "the parent's");
  const TProcessWork work;
  // What the work held when the child was forked.
  auto stream = std::make_unique<TLFNFileStream>(file, kArchiveBufferSize, true, fmOpenReadWrite);
  auto temp = MakeTempFile(dir.path());
  const std::string tempName = temp->FileName();
  struct Case {
    std::string what;
    std::function<bool()> step;
  };
  const Case cases[] = {
      {"a write through an inherited stream",
       [&] { return stream->Write("the child's", 11) == 11 && stream->FlushWrites(); }},
      {"a read through one",
       [&] {
         char byte = 0;
         return sys::pread(LfnFileHandle(*stream), &byte, 1, 0) == 1;
       }},
      {"a new file",
       [&] { return sys::open(dir.file("new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) >= 0; }},
      {"a new temporary file", [&] { return MakeTempFile(dir.path()) != nullptr; }},
      {"an open by name", [&] { return TFileStream(file, fmOpenRead).Handle() >= 0; }},
      {"a rename over the file", [&] { return RenameOnSameDrive(tempName, file); }},
      {"a removal",
       [&] {
         RemoveFileQuietly(tempName);
         errno = kForeignProcessError;
         return ::access(tempName.c_str(), F_OK) != 0;  // removed
       }},
      {"a look at a name", [&] { return LibFileExists(file); }},
      {"the streams' clean-up",
       [&] {
         const int fd = LfnFileHandle(*stream);
         stream->Write("x", 1);
         stream.reset();
         temp.reset();
         errno = kForeignProcessError;
         return ::fcntl(fd, F_GETFD) < 0;  // closed
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InAChild(c.step), "refused");
    EXPECT_EQ(ReadFile(file),
              (std::vector<uint8_t>{'t', 'h', 'e', ' ', 'p', 'a', 'r', 'e', 'n', 't', '\'', 's'}));
    EXPECT_TRUE(LibFileExists(tempName));
    EXPECT_FALSE(LibFileExists(dir.file("new")));
  }
  // The parent goes on as if there had been no fork.
  EXPECT_EQ(stream->Write("THE", 3), 3);
  EXPECT_TRUE(stream->FlushWrites());
  EXPECT_TRUE(RenameOnSameDrive(tempName, dir.file("renamed")));
}

TEST(WorkingProcess, AChildOutsideTheParentsWorkWorksAsAnyProcess) {
  TempDir dir;
  // Forked while no work was under way on the thread.
  EXPECT_EQ(
      InAChild([&] { return sys::open(dir.file("a").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) >= 0; }),
      "made");
  // Work of the child's own, begun there.
  EXPECT_EQ(InAChild([&] {
              const TProcessWork own;
              return sys::open(dir.file("b").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) >= 0;
            }),
            "made");
  EXPECT_TRUE(LibFileExists(dir.file("a")));
  EXPECT_TRUE(LibFileExists(dir.file("b")));
}

// Nothing of the above rests on fork handlers: a child made without them
// (_Fork, as from a signal handler; a raw clone, as into a pid namespace of
// its own, where its process id may be its parent's) finds the parent's
// work foreign all the same, and the lock of work free though another
// thread of its parent holds it.
TEST(WorkingProcess, AChildMadeWithoutForkHandlersFindsNothingOfTheParentsHeld) {
  TempDir dir;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    const TOneWorkAtATime lock;
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const TProcessWork work;
  const std::string file = dir.file("never");
  struct Case {
    std::string what;
    std::function<pid_t()> makeChild;
  };
  const Case cases[] = {
      {"_Fork", [] { return ::_Fork(); }},
      {"a raw clone",
       [] { return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0)); }},
  };
  constexpr int kParentsWork = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = c.makeChild();
    if (child == 0) {
      if (sys::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) >= 0) ::_exit(kParentsWork);
      const TOneWorkAtATime lock;  // would wait for ever, were it held
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 10'000 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(ended, child) << "the child waited for the parent's lock";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child made a call of the parent's work";
    EXPECT_FALSE(LibFileExists(file));
  }
  release = true;
  holder.join();
}

// Runs `body` in a forked child, whose page holds no mark yet; its exit
// status, or -1 when it had not ended after 10 s (then it is killed).
int StatusOfAChild(int (*body)()) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  if (child < 0) return -1;
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 10'000 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ended != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A thread cancelled while it draws the process's mark still sets it: a
// claim left behind would hold every later piece of work of the process.
TEST(WorkingProcess, AThreadCancelledWhileItDrawsTheMarkLeavesNoClaim) {
  EXPECT_EQ(StatusOfAChild([] {
              pthread_t drawing;
              auto draw = [](void*) -> void* {
                ::pthread_cancel(::pthread_self());
                const TProcessWork work;
                ::pthread_testcancel();
                return nullptr;
              };
              if (::pthread_create(&drawing, nullptr, draw, nullptr) != 0) return 2;
              ::pthread_join(drawing, nullptr);
              const TProcessWork work;
              return InWorkingProcess() ? 0 : 1;
            }),
            0);
}

// A child forked while its parent's thread drew the mark, in which a
// thread of the child's own claims the draw before the interrupted one
// comes back to it: the interrupted thread's work is still its parent's.
int claimedPipe[2];
int releasePipe[2];
bool inGrandchild = false;
std::thread* childsOwnDraw = nullptr;

void HoldTheDraw() {
  char byte = 'c';
  (void)!::write(claimedPipe[1], &byte, 1);
  (void)!::read(releasePipe[0], &byte, 1);
}

void ForkAndClaimInTheChild() {
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
  }
  inGrandchild = true;
  if (::pipe(claimedPipe) != 0 || ::pipe(releasePipe) != 0) ::_exit(2);
  duringNextDraw = HoldTheDraw;
  childsOwnDraw = new std::thread([] { const TProcessWork own; });
  char byte = 0;
  if (::read(claimedPipe[0], &byte, 1) != 1) ::_exit(2);
}

TEST(WorkingProcess, AClaimOnTheDrawIsTheClaimingThreadsAlone) {
  EXPECT_EQ(StatusOfAChild([] {
              duringNextDraw = ForkAndClaimInTheChild;
              const TProcessWork work;
              if (!inGrandchild) return 2;
              const bool parentsWorkGoesOn = InWorkingProcess();
              char byte = 'r';
              (void)!::write(releasePipe[1], &byte, 1);
              childsOwnDraw->join();
              return parentsWorkGoesOn ? 1 : 0;
            }),
            0);
}

// A thread that waits while another draws the mark, interrupted by a
// signal whose handler forks: the child that returns into that thread's
// work finds it its parent's, as a child forked at any later moment does.
std::atomic<bool> waiterStarting{false};
int grandchildStatus = -1;

void ForkInTheHandler(int) {
  const int error = errno;
  const pid_t child = ::fork();
  if (child == 0) {
    inGrandchild = true;
  } else if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    grandchildStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  }
  errno = error;
}

TEST(WorkingProcess, AChildForkedWhileAThreadWaitsForTheMarkHasNoPartInItsWork) {
  EXPECT_EQ(StatusOfAChild([] {
              if (::pipe(claimedPipe) != 0 || ::pipe(releasePipe) != 0) return 2;
              duringNextDraw = HoldTheDraw;
              std::thread drawing([] { const TProcessWork own; });
              char byte = 0;
              if (::read(claimedPipe[0], &byte, 1) != 1) return 2;
              struct sigaction forking {};
              forking.sa_handler = ForkInTheHandler;
              ::sigaction(SIGUSR1, &forking, nullptr);
              std::thread waiting([] {
                waiterStarting = true;
                const TProcessWork work;
                if (inGrandchild) ::_exit(InWorkingProcess() ? 1 : 0);
              });
              while (!waiterStarting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              ::pthread_kill(waiting.native_handle(), SIGUSR1);
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              byte = 'r';
              (void)!::write(releasePipe[1], &byte, 1);
              drawing.join();
              waiting.join();
              return grandchildStatus;
            }),
            0);
}

}  // namespace
}  // namespace datamend
