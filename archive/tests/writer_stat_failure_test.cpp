// The writer when the file system cannot say whether the archive is there.
// This test program puts its own stat() in front of the C library's and
// fails it with EIO for one chosen path, as a damaged disk or a kernel out
// of memory would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "support/exceptions.h"
#include "temp_dir.h"
#include "writer/bexo_pack.h"
#include "writer_test_support.h"

namespace {

std::string failingPath;

}  // namespace

extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  using StatFunction = int (*)(const char*, struct stat*);
  static const auto next = reinterpret_cast<StatFunction>(dlsym(RTLD_NEXT, "stat"));
  if (!failingPath.empty() && failingPath == path) {
    errno = EIO;
    return -1;
  }
  return next(path, st);
}

namespace datamend::testing {
namespace {

int32_t Store(const std::string& zip, const std::string& text, const std::string& name) {
  TBexoPack pack;
  pack.SetZipName(zip);
  pack.SetRelativePaths(true);
  pack.SetRootDir("");
  TMemoryStream m(ToBytes(text));
  return pack.AddStreamEntry(&m, name);
}

// Taken as absent, the archive would be created anew over the old one and
// lose every member not stored now.
TEST(WriterStatFailure, AnArchiveThatCannotBeLookedAtIsNotMadeAnew) {
  TempDir dir;
  const std::string zip = dir.file("p.zip");
  ASSERT_EQ(Store(zip, "first", "a"), 1);
  ASSERT_EQ(Store(zip, "second", "b"), 1);
  const auto before = ReadFile(zip);

  failingPath = zip;
  int32_t stored = -1;
  EXPECT_THROW(stored = Store(zip, "third", "c"), Exception);
  failingPath.clear();

  EXPECT_EQ(stored, -1);
  EXPECT_EQ(ReadFile(zip), before);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.zip"});
}

}  // namespace
}  // namespace datamend::testing
