// Work a thread began belongs to the process that began it: a child that
// returned into it (forked from a signal handler that interrupted it) makes
// no file-system call of it, through a name or through a descriptor it
// inherited, and its clean-up closes nothing; a child that begins work of
// its own, or one forked while no work was under way on its thread, works
// as any process does.
#include "support/working_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/file_helpers.h"
#include "lib/output_file.h"
#include "stream/lfn_file_stream.h"
#include "support/exceptions.h"
#include "support/system_calls.h"
#include "temp_dir.h"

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

}  // namespace
}  // namespace datamend
