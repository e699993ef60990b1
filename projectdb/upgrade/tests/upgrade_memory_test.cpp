// What an upgrade costs in memory when its profile is large: the profile's
// own bytes are kept (they are what is stored back), the INI object holds
// what its parse keeps, the bytes are copied once on their way back, and
// each section and line the object holds costs an entry however short it
// is, so the peak grows by at most about three times the profile's size
// plus the entries of the most sections and lines
// a profile may hold, whatever the profile's shape (one long line, or as
// many short lines and sections as its bytes make). A profile of more lines
// and sections than one may hold is refused once its bytes are read, before
// they are parsed. Each upgrade runs in a child process of its own, whose
// peak resident size (VmHWM) is read; no test here looks at how long
// anything takes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "database/database_errors.h"
#include "reader/bexo_unpack.h"
#include "stream_bytes.h"
#include "upgrade_in_child.h"
#include "upgrade_test_support.h"
#include "writer/bexo_pack.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;

constexpr int64_t kMiB = int64_t{1} << 20;
// The size of the repeated part of most profiles: large beside everything
// else the upgrade holds, and below the size above which a profile is
// refused.
constexpr int64_t kFillBytes = 60 * kMiB;
// Room over three times the profile's size for the upgrade's own blocks (the
// compressor's and the reader's buffers, the small tables) and the
// allocator's: about 2 MiB measured.
constexpr int64_t kOwnRoomKiB = 12 * 1024;
// Room for the entries of the most sections and lines a profile may hold
// (TBexoCustomDatabase::kProfileLineCeiling), up to about 300 bytes each
// with the lookup tables: about 18 MiB measured for sections of distinct
// names of 16 characters, the costliest shape (a name of 16 characters no
// longer fits in its entry, and distinct names each take a node of the
// section lookup); about 14 MiB for empty section names.
constexpr int64_t kHeldLinesRoomKiB = 20 * 1024;

// Replaces the profile member of the plain project file `path` by `text`
// byte for byte, comments and all (the INI object would drop them).
void StoreProfileBytes(const std::string& path, const std::string& text) {
  datamend::TBexoPack writer;
  writer.SetZipName(path);
  writer.SetRelativePaths(true);
  datamend::TMemoryStream stream(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  ASSERT_EQ(writer.AddStreamEntry(&stream, "PROFILE.INI"), 1);
}

// The sanitizers keep shadow memory and a quarantine of freed blocks far
// larger than the difference this test looks for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(UpgradeMemory, AProfileCostsAtMostAboutThreeTimesItsSizePlusItsHeldLinesWhateverItsShape) {
  if (kSanitized) GTEST_SKIP() << "peak resident sizes are measured in the build without sanitizers";
  const std::string fileInfo = "[FILEINFO]\r\nVERSION=10.00\r\n";
  const int64_t ceiling = TBexoCustomDatabase::kProfileSizeCeiling;
  const auto heldLines = static_cast<int64_t>(TBexoCustomDatabase::kProfileLineCeiling);
  std::string sections;
  for (int64_t i = 0; i < heldLines - 3; ++i) sections += "[]\n";
  std::string namedSections;
  for (int64_t i = 0; i < heldLines - 3; ++i)
    namedSections += "[section-" + std::to_string(10000000 + i) + "]\n";
  struct Case {
    std::string what;
    std::string before;
    std::string unit;  // repeated to fill `fill` bytes, whole units only
    int64_t fill;
    std::string after;
    bool completes;  // else refused as unreadable
  };
  const Case cases[] = {
      // One long line.
      {"a comment line", fileInfo + ";", "x", kFillBytes, "\r\n", true},
      // Kept, and stored back twice (plain, then enciphered).
      {"a value in the section the upgrade writes", "[FILEINFO]\r\nNOTE=", "x", kFillBytes,
       "\r\nVERSION=10.00\r\n", true},
      {"a key in the section the upgrade writes", "[FILEINFO]\r\n", "x", kFillBytes,
       "=1\r\nVERSION=10.00\r\n", true},
      {"a section name", "[", "x", kFillBytes, "]\r\na=1\r\n" + fileInfo, true},
      // As many lines as the bytes make: far more than a profile may hold.
      {"empty section lines", fileInfo, "[]\n", kFillBytes, "", false},
      {"named section lines", fileInfo, "[s]\n", kFillBytes, "", false},
      {"two-byte lines", fileInfo, "a\n", kFillBytes, "", false},
      {"two-byte lines up to the size ceiling", fileInfo, "a\n",
       ceiling - static_cast<int64_t>(fileInfo.size()), "", false},
      {"key lines", fileInfo, "a=\n", kFillBytes, "", false},
      // Lines the parse drops hold nothing: their number does not count.
      {"comment lines", fileInfo, ";\n", kFillBytes, "", true},
      // The most lines and sections a profile may hold, all of them empty
      // sections but the one the upgrade writes, which holds a long value.
      {"as many sections as a profile may hold and a long value", sections + fileInfo + "NOTE=", "x",
       kFillBytes, "\r\n", true},
      {"as many sections of distinct 16-character names as a profile may hold and a long value",
       namedSections + fileInfo + "NOTE=", "x", kFillBytes, "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("p.VOZ");
    MakeFullProject(path, "10.00");
    int64_t profileKiB = 0;
    {
      // Gone again before the child starts as a copy of this process.
      std::string profile = c.before;
      const auto units = static_cast<size_t>(c.fill) / c.unit.size();
      profile.reserve(c.before.size() + units * c.unit.size() + c.after.size());
      for (size_t i = 0; i < units; ++i) profile += c.unit;
      profile += c.after;
      ASSERT_LE(static_cast<int64_t>(profile.size()), ceiling);
      profileKiB = static_cast<int64_t>(profile.size()) / 1024;
      StoreProfileBytes(path, profile);
    }

    const ChildUpgrade run = UpgradeInChild("23.00", "10.00", path);
    ASSERT_GT(run.baselineKiB, 0);
    std::cout << "[          ] " << c.what << ": profile " << profileKiB << " KiB, peak " << run.peakKiB
              << " KiB (" << run.baselineKiB << " KiB before the upgrade), "
              << (run.completed ? "upgraded" : "not upgraded") << "\n";
    EXPECT_LE(run.peakKiB - run.baselineKiB, 3 * profileKiB + kOwnRoomKiB + kHeldLinesRoomKiB);
    if (c.completes) {
      ASSERT_TRUE(run.completed) << run.failure;
      EXPECT_EQ(VersionOf(dir.file("p.JGCX")), "23.00");
    } else {
      EXPECT_FALSE(run.completed);
      EXPECT_EQ(run.failure, std::string(EReadFileError::kText) + path);
      EXPECT_TRUE(std::filesystem::exists(path));
    }
  }
}

// A table member that declares more than a table member may hold is never
// extracted, whatever its compressed size: the file's other members are
// upgraded, and it stays byte for byte; where a step needs it read, the
// file is not upgraded. Either way the upgrade takes a few MiB, not the
// member's gigabyte.
TEST(UpgradeMemory, ATableMemberPastItsCeilingIsNeverExtracted) {
  if (kSanitized) GTEST_SKIP() << "peak resident sizes are measured in the build without sanitizers";
  const Member zeros = ZerosMember("stGCKK", TBexoCustomDatabase::kTableMemberSizeCeiling + 1);
  struct Case {
    std::string oldVersion;
    bool completes;  // else: stGCKK is stored over, and must be read
  };
  const Case cases[] = {{"14.00", true}, {"12.00", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldVersion);
    TempDir dir;
    const std::string path = dir.file("p.prj");
    WriteFile(path,
              ArchiveBuilder()
                  .Add({.name = "st_TXB", .data = TableStreamOf({"txb"})})
                  .Add(zeros)
                  .Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=" + c.oldVersion)})
                  .Archive());
    // The member as listed, read without extracting it.
    const auto listed = [&] {
      datamend::TBexoUnPack reader;
      reader.SetZipName(path);
      reader.OpenArchive();
      for (int32_t i = 0; i < reader.EntryCount(); ++i) {
        const datamend::TZipHeaderInfo& e = reader.Entry(i);
        if (reader.EntryFileName(i) == "stGCKK") {
          return std::to_string(e.Crc32) + " " + std::to_string(e.CompressedSize) + " " +
                 std::to_string(static_cast<uint32_t>(e.UncompressedSize));
        }
      }
      return std::string("(none)");
    };
    const std::string listedBefore = listed();

    const ChildUpgrade run = UpgradeInChild("23.00", c.oldVersion, path);
    std::cout << "[          ] key " << c.oldVersion << ": peak " << run.peakKiB - run.baselineKiB
              << " KiB over the " << run.baselineKiB << " KiB before the upgrade\n";
    EXPECT_LE(run.peakKiB - run.baselineKiB, kOwnRoomKiB);
    EXPECT_EQ(run.completed, c.completes) << run.failure;
    if (c.completes) {
      EXPECT_EQ(listed(), listedBefore);
    } else {
      EXPECT_EQ(run.failure, std::string(EReadFileError::kText) + path);
    }
  }
}

// Memory that runs out while a ".VOZ" file's mst_FBFX4 is loaded to be
// re-stored enciphered: the member cannot be converted to the protected
// kind, so the upgrade fails with the read error and leaves the file as it
// was, rather than answer "upgraded" with the member in the clear. Its
// 2,600,000 rows of one null value are 13 MB of member and take about
// 200 MiB as a table; the child may map 96 MiB more than it has.
TEST(UpgradeMemory, AProtectedMemberThatRunsOutOfMemoryFailsTheUpgrade) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers map far more than the limit leaves";
  StreamBytes rows;
  rows.Header(251).List().FieldDef(251, "ID", "Integer", 0).End().List().End().List();
  for (int i = 0; i < 2600000; ++i) rows.List().Int(0).Bool(true).End();
  rows.End();
  TempDir dir;
  const std::string path = dir.file("p.VOZ");
  WriteFile(path, ArchiveBuilder()
                      .Add({.name = "mst_FBFX4", .data = rows.Bytes()})
                      .Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=14.00\r\n")})
                      .Archive());
  const Bytes before = ReadFile(path);

  const ChildUpgrade run = UpgradeInChild("23.00", "14.00", path, 96 * 1024);
  EXPECT_FALSE(run.completed);
  EXPECT_EQ(run.failure, std::string(EReadFileError::kText) + path);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.JGCX")));
}

}  // namespace
}  // namespace projectdb
