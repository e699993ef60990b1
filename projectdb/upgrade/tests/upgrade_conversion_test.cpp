// ".VOZ" and ".VOD" files become ".JGCX" and ".JSHX" files with their FBFX
// members and profile enciphered, under a name no other file has; and the
// backup copy beside the calling program.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "database/file_paths.h"
#include "upgrade_test_support.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;
namespace fs = std::filesystem;

class ProtectedKind : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(BackupFolder()); }

  TempDir dir;
};

TEST_F(ProtectedKind, TakesTheFirstFreeNameAndNeverReplacesAFile) {
  struct Case {
    std::string file;
    std::vector<std::string> present;  // files beside it, each left byte for byte
    std::string expected;
  };
  const Case cases[] = {
      {"p.VOZ", {"p.JGCX", "p1.JGCX"}, "p2.JGCX"},
      {"p.VOD", {"p.JSHX"}, "p1.JSHX"},
      {"p.voz", {}, "p.JGCX"},
      {"p.Vod", {"p.JGCX"}, "p.JSHX"},
      {"a.b.VOZ", {}, "a.b.JGCX"},
      // Already of the protected kind: not converted again.
      {"p.JGCX", {"p1.JGCX"}, "p.JGCX"},
      // Without an extension: upgraded in place, as a file of no kind.
      {"p", {"p.JGCX"}, "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir folder;
    MakeFullProject(folder.file(c.file), "14.00");
    std::vector<std::string> expectedFiles = {c.expected};
    for (const std::string& name : c.present) {
      WriteFile(folder.file(name), "another file: " + name);
      expectedFiles.push_back(name);
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());

    const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", folder.file(c.file));
    ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
    EXPECT_EQ(FilesIn(folder.path()), expectedFiles);
    for (const std::string& name : c.present) {
      EXPECT_EQ(ReadFile(folder.file(name)), BytesOf("another file: " + name)) << name;
    }
    EXPECT_EQ(VersionOf(folder.file(c.expected)), "23.00");
  }
}

// A name of 253 bytes in the file system (83 characters "项" and ".VOZ"):
// the upgrade's working copy beside it must not need a longer one.
TEST_F(ProtectedKind, AFileWhoseNameIsNearTheLongestTheFileSystemTakesIsConverted) {
  std::string base;
  for (int i = 0; i < 83; ++i) base += "\xCF\xEE";
  const std::string path = dir.file(base + ".VOZ");
  MakeFullProject(path, "14.00");

  const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  const std::string converted = FileSystemPathOf(dir.file(base + ".JGCX")).value();
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{fs::path(converted).filename().string()});
  EXPECT_EQ(VersionOf(converted), "23.00");
}

// The FBFX members that hold rows and the profile are enciphered; every
// other member stays as it was stored, and the file opens as a project file
// of its new kind.
TEST_F(ProtectedKind, EnciphersTheFbfxMembersWithRowsAndTheProfile) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "10.00");
  // qst_FBFX4 without rows stays plain.
  TMemTable empty;
  empty.AddFieldDef("ID", TFieldType::ftAutoInc);
  ProjectFileMaker(path).Table("qst_FBFX4", empty);

  const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  const std::string converted = dir.file("p.JGCX");
  ASSERT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.JGCX"});
  std::vector<std::string> enciphered;
  for (const StoredMember& m : MembersOf(converted, kPassword)) {
    EXPECT_TRUE(m.sound) << m.name;
    if (m.enciphered) enciphered.push_back(m.name);
  }
  EXPECT_EQ(enciphered, (std::vector<std::string>{"mst_FBFX4", "PROFILE.INI"}));

  const auto fbfx = MemberTable(converted, "mst_FBFX4");
  TdmGcZjf expected;
  FillFbfx(expected.st_FBFX4(), 6);
  for (const char* field : {"ID", "pid", "bm", "mc", "gcl", "sRgfDj"}) {
    EXPECT_EQ(ColumnOf(*fbfx, field), ColumnOf(expected.st_FBFX4(), field)) << field;
  }

  TdmGcZjf reader;
  reader.OpenDatabase(converted, "");
  EXPECT_EQ(reader.BexoDB().LastOpenReport().Profile, TMemberOutcome::Loaded);
  EXPECT_EQ(reader.GetProfileIni().GetValue("FILEINFO", "VERSION", ""), "23.00");
  EXPECT_EQ(reader.BexoDB().OpenOutcome(reader.stGCKK()), TMemberOutcome::Loaded);
}

TEST_F(ProtectedKind, FbfxMembersOfADataPathAreEncipheredInThatFolder) {
  const std::string path = dir.file("p.VOD");
  MakeFullProject(path, "21.00", "sub\\");
  TdmGcZjf tables;
  FillFbfx(tables.st_FBFX4(), 1);
  ProjectFileMaker(path).Table("mst_FBFX4", tables.st_FBFX4());

  const UpgradeOutcome outcome = RunUpgrade("23.00", "21.00", path + "@sub");
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  std::vector<std::string> enciphered;
  for (const StoredMember& m : MembersOf(dir.file("p.JSHX"), kPassword)) {
    if (m.enciphered) enciphered.push_back(m.name);
  }
  EXPECT_EQ(enciphered, (std::vector<std::string>{"sub\\mst_FBFX4", "sub\\qst_FBFX4", "sub\\PROFILE.INI"}));
}

// ------------------------------------------------------------------ backup

TEST_F(ProtectedKind, TheBackupCopyIsTheUpgradedFileBeforeItIsEnciphered) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "12.00");
  fs::create_directories(BackupFolder());
  WriteFile(BackupFolder() + "/p.bak", "an older copy");

  const UpgradeOutcome outcome = RunUpgrade("23.00", "12.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{"p.bak"});
  const std::string backup = BackupFolder() + "/p.bak";
  EXPECT_EQ(VersionOf(backup), "23.00");
  EXPECT_EQ(MemberTable(backup, "stGCKK")->IndexDefs()[0].Name, "mtGCKKIndexNodetype");
  for (const StoredMember& m : MembersOf(backup)) {
    EXPECT_FALSE(m.enciphered) << m.name;
    EXPECT_TRUE(m.sound) << m.name;
  }
}

TEST_F(ProtectedKind, TheBackupReplacesALinkAtItsNameWithoutWritingThroughIt) {
  TempDir elsewhere;
  const std::string outside = elsewhere.file("outside");
  WriteFile(outside, "not to be written");
  fs::create_directories(BackupFolder());
  fs::create_symlink(outside, BackupFolder() + "/p.bak");
  const std::string path = dir.file("p.JGCX");
  MakeFullProject(path, "15.00");

  const UpgradeOutcome outcome = RunUpgrade("23.00", "15.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  EXPECT_EQ(ReadFile(outside), BytesOf("not to be written"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(BackupFolder() + "/p.bak")));
  EXPECT_EQ(ReadFile(BackupFolder() + "/p.bak"), ReadFile(path));
}

TEST_F(ProtectedKind, ABackupThatCannotBeWrittenDoesNotStopTheUpgrade) {
  // A file where the folder "Back" would be.
  const std::string back = fs::path(BackupFolder()).parent_path().string();
  fs::remove_all(back);
  WriteFile(back, "in the way");
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "16.00");

  const UpgradeOutcome outcome = RunUpgrade("23.00", "16.00", path);
  fs::remove(back);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.JGCX"});
}

TEST_F(ProtectedKind, TheConvertedFileKeepsThePermissionsOfTheOriginal) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "17.00");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  ASSERT_TRUE(RunUpgrade("23.00", "17.00", path).completed);
  EXPECT_EQ(fs::status(dir.file("p.JGCX")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// ---------------------------------------------------- owner, group and mode

// Users and groups of the cases below. The upgrade learns the groups of a
// file's owner from the account databases, which a child running a case
// sees as kAccounts and kGroups (UseTestAccounts); the caller's own groups
// it takes from the process.
constexpr uid_t kTeammate = 61001;  // in the team
constexpr uid_t kMember = 61002;    // the caller of the member's cases
constexpr uid_t kOutsider = 61003;  // in none of the team's groups
constexpr uid_t kNoAccount = 61004;
constexpr gid_t kTeam = 61010;
constexpr gid_t kReviewers = 61011;   // another group of the member's
constexpr gid_t kMembersOwn = 61012;  // the member's own group
constexpr gid_t kStrangers = 61013;   // a group the member is not in
constexpr gid_t kAuditors = 61014;    // a group of the member's and the teammate's
constexpr const char* kAccounts =
    "root:x:0:0::/root:/bin/sh\n"
    "teammate:x:61001:61001::/:/bin/false\n"
    "member:x:61002:61012::/:/bin/false\n"
    "outsider:x:61003:61003::/:/bin/false\n";
constexpr const char* kGroups =
    "root:x:0:\n"
    "teammate:x:61001:\n"
    "outsider:x:61003:\n"
    "team:x:61010:teammate,member\n"
    "reviewers:x:61011:member\n"
    "auditors:x:61014:teammate,member\n"
    "membersown:x:61012:\n"
    "strangers:x:61013:\n";

// Puts kAccounts and kGroups, written into `folder`, over the system's
// account databases for this process alone (a mount namespace of its
// own). False when it cannot have one.
bool UseTestAccounts(const std::string& folder) {
  const std::string accounts = folder + "/passwd";
  const std::string groups = folder + "/group";
  WriteFile(accounts, std::string(kAccounts));
  WriteFile(groups, std::string(kGroups));
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(accounts.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(groups.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

// The owner, group and mode of a file as one text: "uid:gid mode" (octal).
std::string Ownership(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "(none)";
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %04o", static_cast<unsigned>(st.st_uid),
                static_cast<unsigned>(st.st_gid), static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

std::string Owned(uid_t owner, gid_t group, mode_t mode) {
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %04o", owner, group, mode);
  return text;
}

// A project file and its folder as they were before an upgrade, for a
// refusal to be checked against.
class FileBefore {
 public:
  explicit FileBefore(const std::string& path)
      : path_(path),
        bytes_(ReadFile(path)),
        ownership_(Ownership(path)),
        folder_(FilesIn(fs::path(path).parent_path().string())) {}
  void ExpectUnchanged() const {
    EXPECT_TRUE(ReadFile(path_) == bytes_) << "the file changed";
    EXPECT_EQ(Ownership(path_), ownership_);
    EXPECT_EQ(FilesIn(fs::path(path_).parent_path().string()), folder_);
  }

 private:
  std::string path_;
  Bytes bytes_;
  std::string ownership_;
  std::vector<std::string> folder_;
};

// The name the upgrade leaves a project file under: its ".JGCX" name.
std::string UpgradedName(const std::string& path) {
  return fs::path(path).replace_extension(".JGCX").string();
}

// What an upgrade of `path` from 14.00 answers when a child of this test
// runs it with the test's accounts, as root (`byMember` false) or as the
// member of the team (its own group, and the team, the reviewers and the
// auditors among its groups): "completed", or the refusal or failure. Empty when the
// child could not have the accounts or become the member.
std::string UpgradeInAChild(bool byMember, const std::string& path) {
  constexpr int kCannotBecomeMember = 77;
  int answer[2];
  if (::pipe(answer) != 0) return "(no pipe)";
  const std::string accounts = fs::path(path).parent_path().parent_path().string();
  const pid_t child = ::fork();
  if (child == 0) {
    const gid_t groups[] = {kTeam, kReviewers, kAuditors};
    if (!UseTestAccounts(accounts)) ::_exit(kCannotBecomeMember);
    if (byMember && (::setgroups(std::size(groups), groups) != 0 ||
                     ::setresgid(kMembersOwn, kMembersOwn, kMembersOwn) != 0 ||
                     ::setresuid(kMember, kMember, kMember) != 0)) {
      ::_exit(kCannotBecomeMember);
    }
    const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
    const std::string text = outcome.completed ? "completed" : outcome.refusal + outcome.error;
    ::_exit(::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(answer[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "(the child failed)";
  return WEXITSTATUS(status) == kCannotBecomeMember ? "" : text;
}

const std::string kCannotKeep = "owner and mode cannot both be kept - ";

// Upgrades `path` in a child (UpgradeInAChild) and checks the outcome
// against `after`: kCannotKeep for that refusal, which leaves the file and
// its folder as they were; else the Ownership() of the upgraded file,
// which records the new version. False when the child could not become
// the member.
bool UpgradeInAChildAsExpected(bool byMember, const std::string& path, const std::string& after) {
  const FileBefore before(path);
  const std::string text = UpgradeInAChild(byMember, path);
  if (text.empty()) return false;
  if (after == kCannotKeep) {
    EXPECT_EQ(text, kCannotKeep + path);
    before.ExpectUnchanged();
  } else {
    EXPECT_EQ(text, "completed");
    EXPECT_EQ(Ownership(UpgradedName(path)), after);
    EXPECT_EQ(VersionOf(UpgradedName(path)), "23.00");
  }
  return true;
}

// The upgraded file (the converted one, for a ".VOZ" file) keeps the
// owner and group of the original wherever the caller may set them (root:
// both; another caller: the group, when it belongs to it) and its mode;
// so a team keeps its access to a file that one of them, or root,
// upgraded. The set-user-ID bit stays only with the owner, the
// set-group-ID bit only with the owner and the group. Where the owner or
// the group cannot be kept and the mode would then lock the caller, the
// owner or the group out of the file, or open it to a group it was closed
// to, the upgrade is refused before anything is written. The caller is
// root, or a member of the team (a user of its own, with the team among
// its groups) in a folder of the team's, with or without the setgid bit.
TEST_F(ProtectedKind, TheUpgradedFileKeepsItsOwnerAndGroupWhereTheCallerMaySetThemAndItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  struct Case {
    std::string what;
    bool byMember;
    bool setgidFolder;
    std::string name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string after;  // Ownership() of the upgraded file, or the refusal
  };
  const Case cases[] = {
      {"root keeps a user's owner and group", false, false, "a.JGCX", kTeammate, kTeam, 0664,
       Owned(kTeammate, kTeam, 0664)},
      {"root converting keeps them", false, false, "b.VOZ", kTeammate, kTeam, 0640,
       Owned(kTeammate, kTeam, 0640)},
      {"root keeps a mode that lets only the group in", false, false, "c.JGCX", kTeammate, kTeam, 0060,
       Owned(kTeammate, kTeam, 0060)},
      {"a member keeps the team's group", true, false, "d.JGCX", kTeammate, kTeam, 0664,
       Owned(kMember, kTeam, 0664)},
      {"a member converting in a setgid folder keeps it", true, true, "e.VOZ", kTeammate, kTeam, 0664,
       Owned(kMember, kTeam, 0664)},
      {"a member keeps another of its groups over the setgid folder's", true, true, "f.JGCX", kTeammate,
       kAuditors, 0660, Owned(kMember, kAuditors, 0660)},
      {"a group the member is not in cannot be kept", true, false, "g.JGCX", kTeammate, kStrangers, 0666,
       Owned(kMember, kMembersOwn, 0666)},
      {"a mode that lets only the group in would lock the member out", true, false, "h.JGCX", kTeammate,
       kTeam, 0060, kCannotKeep},
      {"so would a mode that lets the owner only read, when converting", true, true, "i.VOZ", kTeammate,
       kTeam, 0460, kCannotKeep},
      {"root keeps a user's set-ID bits with its owner and group", false, false, "j.JGCX", kTeammate, kTeam,
       06777, Owned(kTeammate, kTeam, 06777)},
      {"a member drops the set-ID bits of a teammate's file", true, false, "k.JGCX", kTeammate, kTeam, 06770,
       Owned(kMember, kTeam, 0770)},
      {"the owner keeps its own set-ID bits in its group", true, false, "l.JGCX", kMember, kTeam, 06770,
       Owned(kMember, kTeam, 06770)},
      {"the set-group-ID bit goes with a group that cannot be kept", true, false, "m.JGCX", kMember,
       kStrangers, 06666, Owned(kMember, kMembersOwn, 04666)},
      {"a group that cannot be kept would open the file to the member's own", true, false, "n.JGCX", kMember,
       kStrangers, 0660, kCannotKeep},
      {"an owner outside the file's group would be shut out", true, false, "o.JGCX", kOutsider, kTeam, 0660,
       kCannotKeep},
      {"an owner outside the group keeps what the others' bits give", true, false, "p.VOZ", kOutsider, kTeam,
       0666, Owned(kMember, kTeam, 0666)},
      {"an owner without an account cannot be judged", true, false, "q.JGCX", kNoAccount, kTeam, 0666,
       kCannotKeep},
  };
  ::chmod(dir.path().c_str(), 0711);  // the member reaches the folders
  const std::string plain = dir.file("plain");
  const std::string setgid = dir.file("setgid");
  for (const std::string& folder : {plain, setgid}) {
    fs::create_directory(folder);
    ::chown(folder.c_str(), 0, kTeam);
    ::chmod(folder.c_str(), folder == setgid ? 02775 : 0775);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = c.setgidFolder ? setgid : plain;
    const std::string path = folder + "/" + c.name;
    MakeFullProject(path, "14.00");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (!UpgradeInAChildAsExpected(c.byMember, path, c.after)) GTEST_SKIP() << "cannot become another user";
  }
}

// ------------------------------------------------ ACLs and extended attributes

// An access ACL as the kernel keeps it in "system.posix_acl_access".
struct AclEntry {
  uint16_t tag;  // 0x01 owner, 0x02 named user, 0x04 owning group, 0x08 named group, 0x10 mask, 0x20 others
  uint16_t bits;
  uint32_t id = 0xFFFFFFFF;
};

std::string AclBytes(const std::vector<AclEntry>& entries) {
  std::string bytes;
  const auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);  // the version
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.bits, 2);
    put(e.id, 4);
  }
  return bytes;
}

// An extended attribute of a file; "(none)" when it has none of that name.
std::string Attribute(const std::string& path, const char* name) {
  std::string value(1 << 16, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return "(none)";
  value.resize(static_cast<size_t>(n));
  return value;
}

bool SetAttribute(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The upgraded file keeps the original's access ACL and "user." attributes
// and gets no entry from its working folder's default ACL. The ACL counts
// when the upgrade judges who would be locked out: a user that only the
// ACL lets in (by name or by a named group) does not take the file from
// its owner, who could then no longer read it; one that belongs to the
// file's group does, where the owner belongs to it too.
TEST_F(ProtectedKind, TheUpgradedFileKeepsItsAclAndItsUserAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  // Only a named user may write, with the mask letting it; the owning group
  // may not, though the mode's group bits (the mask) say read and write.
  const std::string namedMember = AclBytes({{0x01, 6}, {0x02, 6, kMember}, {0x04, 0}, {0x10, 6}, {0x20, 0}});
  const std::string namedMemberAndTeam =
      AclBytes({{0x01, 6}, {0x02, 6, kMember}, {0x04, 6}, {0x10, 6}, {0x20, 0}});
  const std::string namedReviewers =
      AclBytes({{0x01, 6}, {0x04, 0}, {0x08, 6, kReviewers}, {0x10, 6}, {0x20, 0}});
  struct Case {
    std::string what;
    bool byMember;
    std::string name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string acl;    // empty: none
    std::string after;  // Ownership() of the upgraded file, or the refusal
  };
  const Case cases[] = {
      {"root keeps a named user", false, "a.JGCX", kTeammate, kTeam, 0660, namedMember,
       Owned(kTeammate, kTeam, 0660)},
      {"the member only the ACL lets in would lock the owner out", true, "b.JGCX", kTeammate, kTeam, 0660,
       namedMember, kCannotKeep},
      {"the member the ACL and the group let in keeps the owner's way in", true, "c.VOZ", kTeammate, kTeam,
       0660, namedMemberAndTeam, Owned(kMember, kTeam, 0660)},
      {"the member a named group lets in would lock the owner out", true, "d.JGCX", kTeammate, kStrangers,
       0660, namedReviewers, kCannotKeep},
      {"a file without an ACL gets none", true, "e.JGCX", kTeammate, kTeam, 0664, "",
       Owned(kMember, kTeam, 0664)},
      {"the member the ACL and the group let in would lock out an owner outside the group", true, "f.JGCX",
       kOutsider, kTeam, 0660, namedMemberAndTeam, kCannotKeep},
  };
  ::chmod(dir.path().c_str(), 0711);
  // The folder's default ACL would give a stranger every right to what is
  // made in it, the working folder and its copy included.
  const std::string folder = dir.file("team");
  fs::create_directory(folder);
  ::chown(folder.c_str(), 0, kTeam);
  ::chmod(folder.c_str(), 0777);
  const std::string defaults = AclBytes({{0x01, 7}, {0x02, 7, 61099}, {0x04, 7}, {0x10, 7}, {0x20, 7}});
  if (!SetAttribute(folder, kDefaultAcl, defaults)) GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder + "/" + c.name;
    MakeFullProject(path, "14.00");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // Made in the folder, the file got the default ACL: it gets the case's.
    if (c.acl.empty()) {
      ASSERT_EQ(::removexattr(path.c_str(), kAccessAcl), 0);
    } else {
      ASSERT_TRUE(SetAttribute(path, kAccessAcl, c.acl));
    }
    ASSERT_EQ(Ownership(path), Owned(c.owner, c.group, c.mode));
    if (!SetAttribute(path, "user.project", "keepme")) GTEST_SKIP() << "no user attributes here";
    if (!UpgradeInAChildAsExpected(c.byMember, path, c.after)) GTEST_SKIP() << "cannot become another user";
    if (c.after == kCannotKeep) continue;
    const std::string upgraded = UpgradedName(path);
    EXPECT_EQ(Attribute(upgraded, kAccessAcl), c.acl.empty() ? "(none)" : c.acl);
    EXPECT_EQ(Attribute(upgraded, "user.project"), "keepme");
  }
}

// ------------------------------------------------------- the backup's access

// The backup copy is never open to anyone the project file was closed to:
// it is the caller's, of mode 0600 and without an ACL, whoever owns the
// project file, whatever its mode, and whatever the folder it lies in lets
// others do. The folders the upgrade makes for it are private (0700); one
// that exists keeps its mode.
TEST_F(ProtectedKind, TheBackupCopyIsTheCallersAlone) {
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string what;
    mode_t mode;
    bool ofAnotherUser;
    mode_t backupFolder;  // 0: the upgrade makes it
  };
  const Case cases[] = {
      {"a file others may read, in a private folder of its own", 0644, true, 0},
      {"a file its group may write", 0664, true, 0},
      {"a file others may read but its group may not", 0604, true, 0},
      {"a file with the set-ID bits", 06777, true, 0},
      {"a backup folder others may read", 0644, false, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(BackupFolder()).parent_path());
    if (c.backupFolder != 0) {
      fs::create_directories(BackupFolder());
      ::chmod(BackupFolder().c_str(), c.backupFolder);
    }
    TempDir own;
    const std::string path = own.file("p.JGCX");
    MakeFullProject(path, "14.00");
    if (c.ofAnotherUser && root) {
      ASSERT_EQ(::chown(path.c_str(), kTeammate, kTeam), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);

    const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
    ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
    const std::string backup = BackupFolder() + "/p.bak";
    EXPECT_EQ(Ownership(backup), Owned(::geteuid(), ::getegid(), 0600));
    EXPECT_EQ(Attribute(backup, kAccessAcl), "(none)");
    EXPECT_EQ(VersionOf(backup), "23.00");
    const mode_t folders = c.backupFolder != 0 ? c.backupFolder : 0700;
    EXPECT_EQ(Ownership(BackupFolder()), Owned(::geteuid(), ::getegid(), folders));
    if (c.backupFolder == 0) {
      EXPECT_EQ(Ownership(fs::path(BackupFolder()).parent_path()), Owned(::geteuid(), ::getegid(), 0700));
    }
  }
  // A default ACL of the backup folder that would let a stranger in gives
  // the copy nothing.
  const std::string defaults = AclBytes({{0x01, 7}, {0x02, 7, 61099}, {0x04, 7}, {0x10, 7}, {0x20, 7}});
  if (!SetAttribute(BackupFolder(), kDefaultAcl, defaults)) GTEST_SKIP() << "no ACLs here";
  const std::string path = dir.file("q.JGCX");
  MakeFullProject(path, "14.00");
  ASSERT_TRUE(RunUpgrade("23.00", "14.00", path).completed);
  EXPECT_EQ(Ownership(BackupFolder() + "/q.bak"), Owned(::geteuid(), ::getegid(), 0600));
  EXPECT_EQ(Attribute(BackupFolder() + "/q.bak", kAccessAcl), "(none)");
}

// A link where the folder "Back" or "bak" should be is not followed: the
// backup copy is left out, and nothing is written where the link leads.
TEST_F(ProtectedKind, ABackupFolderThatIsALinkIsNotWrittenThrough) {
  const std::string back = fs::path(BackupFolder()).parent_path().string();
  for (const bool linkIsBack : {true, false}) {
    SCOPED_TRACE(linkIsBack ? "Back is a link" : "bak is a link");
    fs::remove_all(back);
    TempDir elsewhere;
    fs::create_directory(elsewhere.file("bak"));
    if (linkIsBack) {
      fs::create_directory_symlink(elsewhere.path(), back);
    } else {
      fs::create_directory(back);
      fs::create_directory_symlink(elsewhere.file("bak"), BackupFolder());
    }
    const std::string path = dir.file("p.JGCX");
    MakeFullProject(path, "14.00");

    const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
    ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
    EXPECT_EQ(FilesIn(elsewhere.file("bak")), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(elsewhere.path()), std::vector<std::string>{"bak"});
    fs::remove_all(back);
    fs::remove(path);
  }
  fs::remove_all(back);
}

}  // namespace
}  // namespace projectdb
