// What the leftover scan takes for a dead upgrade's working folder, and
// what it leaves: only a private folder of the caller's that holds its
// lock file (named as the folder was made) with the lock free, or an
// empty one; and of it only what its upgrade made (the file its lock file
// claims, the archive code's temporary files). A folder that someone
// moved to such a name keeps what it holds, and so does a running
// upgrade's folder under another such name.
#include "upgrade/scratch_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "upgrade/held_folder.h"

namespace projectdb {
namespace {

using datamend::testing::TempDir;
using datamend::testing::WriteFile;
namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".~upgrade-";

// The names in `folder`, sorted, each followed by a blank; "(gone)" when
// there is no such folder.
std::string Listing(const std::string& folder) {
  if (!fs::exists(folder)) return "(gone)";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& n : names) text += n + " ";
  return text;
}

TEST(ScratchLeftovers, OnlyAFolderWithItsFreeLockFileOrNothingIsRemoved) {
  TempDir dir;
  const TFileHandle held = OpenHeldFolder(dir.path());
  ASSERT_TRUE(held.Valid());
  // A running upgrade's working folder, with a copy in it.
  TScratchEntry running(held, kPrefix, TScratchKind::Folder);
  ASSERT_TRUE(running.Valid());
  ASSERT_TRUE(running.Claim("p.JGCX"));
  WriteFile(dir.file(running.Name() + "/p.JGCX"), "a copy");
  struct Case {
    std::string what;
    std::string name;
    std::function<void(const std::string&)> make;  // makes the folder at the path
    std::string after;                             // Listing() once the scan has run
  };
  const Case cases[] = {
      {"a private folder moved to a working folder's name", ".~upgrade-AAAAAA",
       [](const std::string& f) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
         WriteFile(f + "/notes.txt", "mine");
         WriteFile(f + "/p.JGCX", "mine too");
       },
       "notes.txt p.JGCX "},
      {"a dead upgrade's folder, renamed since", ".~upgrade-BBBBBB",
       [](const std::string& f) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
         WriteFile(f + "/.~upgrade-ZZZZZZ", "p.JGCX");  // claims the copy
         WriteFile(f + "/p.JGCX", "a dead copy");
         WriteFile(f + "/ZOZab12CD", "the archive code's");
       },
       "(gone)"},
      {"a dead upgrade's folder holding more than it made", ".~upgrade-HHHHHH",
       [](const std::string& f) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
         WriteFile(f + "/.~upgrade-HHHHHH", "p.JGCX");
         WriteFile(f + "/p.JGCX", "a dead copy");
         WriteFile(f + "/results.txt", "someone else's");
       },
       "results.txt "},
      {"an empty one", ".~upgrade-CCCCCC",
       [](const std::string& f) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
       },
       "(gone)"},
      {"a dead upgrade's folder whose lock file has another link", ".~upgrade-DDDDDD",
       [](const std::string& f) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
         WriteFile(f + "/.~upgrade-DDDDDD", "");
         ::link((f + "/.~upgrade-DDDDDD").c_str(), (f + "/other-link").c_str());
       },
       ".~upgrade-DDDDDD other-link "},
      {"one with two files that could be its lock", ".~upgrade-EEEEEE",
       [](const std::string& f) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
         WriteFile(f + "/.~upgrade-EEEEEE", "");
         WriteFile(f + "/.~upgrade-FFFFFF", "");
       },
       ".~upgrade-EEEEEE .~upgrade-FFFFFF "},
  };
  for (const Case& c : cases) c.make(dir.file(c.name));
  // The running upgrade's folder, moved by whoever may write the folder.
  const std::string moved = ".~upgrade-GGGGGG";
  ASSERT_EQ(::rename(dir.file(running.Name()).c_str(), dir.file(moved).c_str()), 0);

  RemoveScratchLeftovers(held, kPrefix, TScratchKind::Folder);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Listing(dir.file(c.name)), c.after);
  }
  EXPECT_EQ(Listing(dir.file(moved)), running.Name() + " p.JGCX ") << "the running upgrade's folder";
}

// An upgrade that ends removes from its working folder only what it made
// there: a file that someone else put in the folder stays, and with it
// the folder.
TEST(ScratchLeftovers, AnUpgradeClearsItsFolderOfWhatItMadeOnly) {
  TempDir dir;
  const TFileHandle held = OpenHeldFolder(dir.path());
  std::string name;
  {
    TScratchEntry work(held, kPrefix, TScratchKind::Folder);
    ASSERT_TRUE(work.Valid());
    name = work.Name();
    ASSERT_TRUE(work.Claim("p.JGCX"));
    WriteFile(dir.file(name + "/p.JGCX"), "the copy");
    WriteFile(dir.file(name + "/ZOZab12CD"), "the archive code's");
    WriteFile(dir.file(name + "/results.txt"), "someone else's");
  }
  EXPECT_EQ(Listing(dir.file(name)), "results.txt ");
  fs::remove(dir.file(name + "/results.txt"));
  {
    TScratchEntry work(held, kPrefix, TScratchKind::Folder);
    ASSERT_TRUE(work.Claim("p.JGCX"));
    name = work.Name();
    WriteFile(dir.file(name + "/p.JGCX"), "the copy");
  }
  EXPECT_EQ(Listing(dir.file(name)), "(gone)");
}

}  // namespace
}  // namespace projectdb
