#include "net/down_thread.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "file_attributes.h"
#include "net/download_queue.h"
#include "net/made_folders.h"
#include "net/md5_hex.h"
#include "net/partial_file.h"
#include "test_http_server.h"
#include "zlib_compress.h"

namespace net {
namespace {

namespace fs = std::filesystem;
using test::AclBytes;
using test::Attribute;
using test::Compress;
using test::kGzipWindowBits;
using test::TempFolder;
using test::TestHttpServer;

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view s) {
  return {s.begin(), s.end()};
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Records what a download hands to the desktop instead of opening it.
struct OpenerLog {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> calls;
  TShellOpener Opener() {
    return [this](const std::string& file, const std::string& params) {
      std::lock_guard<std::mutex> hold(lock);
      calls.emplace_back(file, params);
    };
  }
};

// Makes `folder` the current one for a scope, as the host has a current
// folder of its own, and goes back to the one before.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(before_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path before_;
};

// Polls `done` until it holds (true) or half a minute has passed (false):
// far less than the minute a stalled download holds on.
bool Eventually(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The served fixtures, made here so the test shows their bytes.
const Bytes kPlain = Text("plain file content\n");
const Bytes kInflated = Text(std::string(10000, 'z') + "inflated content");

class DownThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    files_ = new TempFolder();
    WriteFile(files_->Path() + "plain.bin", kPlain);
    WriteFile(files_->Path() + "data.z", Compress(kInflated, MAX_WBITS));
    WriteFile(files_->Path() + "data.gz", Compress(kInflated, kGzipWindowBits));
    WriteFile(files_->Path() + "garbage.z", Text("this is not zlib"));
    WriteFile(files_->Path() + "large.bin", Bytes(1000, 'L'));
    WriteFile(files_->Path() + "a b.txt", Text("blank in the name"));
    WriteFile(files_->Path() + "数据 1.txt", Text("数据 content"));
    server_ = new TestHttpServer(files_->Path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete files_;
  }

  static Bytes Served(const std::string& name) {
    const std::string s = ReadFile(files_->Path() + name);
    return Text(s);
  }

  // A download the test owns and waits for.
  std::unique_ptr<TDownThread> Download(const std::string& path, const std::string& toFile) {
    auto t = std::make_unique<TDownThread>(server_->Url(path), false);
    t->SetCachePath(work_.Path() + "cache/");
    t->SetToFile(toFile);
    t->SetShellOpener(opened_.Opener());
    return t;
  }

  static void Run(TDownThread& t) {
    t.Start();
    t.WaitFor();
  }

  std::string Target(const std::string& name = "target.bin") const { return work_.Path() + name; }

  // The names in the work folder: a download leaves nothing but its target.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static TempFolder* files_;
  static TestHttpServer* server_;
  TempFolder work_;
  OpenerLog opened_;
};

TempFolder* DownThreadTest::files_ = nullptr;
TestHttpServer* DownThreadTest::server_ = nullptr;

TEST_F(DownThreadTest, SavesTheBodyAsTheTarget) {
  struct Case {
    const char* path;
    std::string content;
  };
  const Case cases[] = {
      {"/files/plain.bin", "plain file content\n"},
      {"/noclen", "body without length"},
      {"/slow", "slow-0;slow-1;slow-2;slow-3;slow-4;"},
      {"/empty", ""},  // an empty answer is an empty file
      // Addresses made from file names: the blank goes encoded.
      {"/files/a b.txt", "blank in the name"},
      {"/files/数据 1.txt", "数据 content"},
      {"/files/a%20b.txt", "blank in the name"},  // already encoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    WriteFile(Target(), Text("old"));
    auto t = Download(c.path, Target());
    t->SetExecOnCompleted(true);
    Run(*t);
    EXPECT_EQ(t->Status(), 200);
    EXPECT_EQ(ReadFile(Target()), c.content);
    EXPECT_FALSE(fs::exists(Target() + ".delete"));
  }
  EXPECT_TRUE(opened_.calls.empty());  // no hash was given
}

TEST_F(DownThreadTest, FailedAnswersTouchNothing) {
  const char* paths[] = {"/notfound", "/error", "/found", "/files/missing.bin", "/truncated"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    WriteFile(Target(), Text("old"));
    auto t = Download(path, Target());
    t->SetExecOnCompleted(true);
    Run(*t);
    EXPECT_EQ(ReadFile(Target()), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
    EXPECT_TRUE(opened_.calls.empty());
  }
  // Nothing there before: nothing there after.
  auto t = Download("/notfound", Target("absent.bin"));
  Run(*t);
  EXPECT_FALSE(fs::exists(Target("absent.bin")));
}

// An answer cut after any of its bytes by an orderly close: before its
// headers have ended, and inside a body that has a length or chunks, it is
// no download, and the old target stays as it was (an answer cut inside
// its headers once replaced it with an empty file); only the whole answer
// replaces it.
TEST_F(DownThreadTest, AnswerCutAnywhereBeforeItsEndLeavesTheOldTarget) {
  struct Case {
    std::string answer;
    std::size_t unneeded;  // bytes at the end that the body does not need
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Other: value\r\n\r\nhello", 0},
      // The last (empty) chunk makes the body whole; the line feed that
      // closes the empty trailers is not waited for.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 1},
  };
  for (const Case& c : cases) {
    const std::string encoded = test::UrlSafeBase64(c.answer);
    for (std::size_t cut = 0; cut <= c.answer.size(); ++cut) {
      SCOPED_TRACE(c.answer.substr(0, cut));
      WriteFile(Target(), Text("old"));
      auto t = Download("/raw/" + std::to_string(cut) + "/" + encoded, Target());
      Run(*t);
      EXPECT_EQ(ReadFile(Target()), cut >= c.answer.size() - c.unneeded ? "hello" : "old");
      EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
    }
  }
  // Without a length the close ends the body, but never the headers.
  const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  for (std::size_t cut = 0; cut < answer.size(); ++cut) {
    SCOPED_TRACE(answer.substr(0, cut));
    WriteFile(Target(), Text("old"));
    auto t = Download("/raw/" + std::to_string(cut) + "/" + test::UrlSafeBase64(answer), Target());
    Run(*t);
    EXPECT_EQ(ReadFile(Target()), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
  }
}

TEST_F(DownThreadTest, ChecksTheMd5OfTheBodyAsReceived) {
  const std::string plainMd5 = Md5Hex(kPlain);
  const std::string zlibMd5 = Md5Hex(Served("data.z"));
  struct Case {
    const char* name;
    const char* path;
    bool isZip;
    std::string hash;
    bool saved;
  };
  const Case cases[] = {
      {"lower case", "/files/plain.bin", false, plainMd5, true},
      {"capitals", "/files/plain.bin", false, Upper(plainMd5), true},
      {"no check", "/files/plain.bin", false, "", true},
      {"wrong", "/files/plain.bin", false, "0123456789abcdef0123456789abcdef", false},
      {"too short", "/files/plain.bin", false, plainMd5.substr(1), false},
      {"compressed bytes", "/files/data.z", true, zlibMd5, true},
      {"inflated bytes do not count", "/files/data.z", true, Md5Hex(kInflated), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Target(), Text("old"));
    auto t = Download(c.path, Target());
    t->SetIsZip(c.isZip);
    t->SetCheckHash(c.hash);
    Run(*t);
    const std::string expected = c.saved ? std::string(c.isZip ? kInflated.begin() : kPlain.begin(),
                                                       c.isZip ? kInflated.end() : kPlain.end())
                                         : "old";
    EXPECT_EQ(ReadFile(Target()), expected);
    EXPECT_FALSE(fs::exists(Target() + ".delete"));
  }
}

TEST_F(DownThreadTest, InflatesZlibAndRefusesOtherBodiesKeepingTheOldFile) {
  struct Case {
    const char* path;
    bool inflates;
  };
  const Case cases[] = {
      {"/files/data.z", true},
      {"/files/data.gz", false},  // gzip is not a zlib stream
      {"/files/garbage.z", false},
      {"/files/plain.bin", false},
  };
  for (const Case& c : cases) {
    for (bool hadOld : {true, false}) {
      SCOPED_TRACE(std::string(c.path) + (hadOld ? " over an old file" : " into nothing"));
      fs::remove(Target());
      if (hadOld) WriteFile(Target(), Text("old"));
      auto t = Download(c.path, Target());
      t->SetIsZip(true);
      Run(*t);
      if (c.inflates) {
        EXPECT_EQ(Text(ReadFile(Target())), kInflated);
      } else if (hadOld) {
        EXPECT_EQ(ReadFile(Target()), "old");  // never moved
      } else {
        EXPECT_FALSE(fs::exists(Target()));
      }
      EXPECT_FALSE(fs::exists(Target() + ".delete"));
    }
  }
}

TEST_F(DownThreadTest, CreatesMissingFoldersAndReplacesStaleBackup) {
  const std::string deep = work_.Path() + "a/b/c/file.bin";
  auto t = Download("/files/plain.bin", deep);
  Run(*t);
  EXPECT_EQ(Text(ReadFile(deep)), kPlain);

  // A backup left over from an earlier run goes; so does the replaced file.
  WriteFile(Target(), Text("old"));
  WriteFile(Target() + ".delete", Text("older"));
  auto again = Download("/files/plain.bin", Target());
  Run(*again);
  EXPECT_EQ(Text(ReadFile(Target())), kPlain);
  EXPECT_FALSE(fs::exists(Target() + ".delete"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work_.Path()), fs::directory_iterator{}), 2)
      << "only a/ and the target";
}

// A download that replaces a file leaves it as a careful copy would: with
// the old file's mode and, where the caller may set them, its owner and
// group. Once a replaced file lost both (it became the caller's, mode 0644
// by the umask), so an executable lost its execute bits and a team's file
// left the team's group.
TEST_F(DownThreadTest, ReplacedFileKeepsOwnerGroupAndModeWhereTheCallerMay) {
  constexpr uid_t kOwner = 61001;
  constexpr gid_t kTeam = 61002;
  constexpr uid_t kMember = 61003;      // belongs to kTeam
  constexpr gid_t kMembersOwn = 61004;  // the member's own group
  constexpr gid_t kStrangers = 61005;   // the member does not belong to it
  constexpr int kCannotBecomeMember = 3;
  const uid_t self = ::geteuid();
  const gid_t selfGroup = ::getegid();
  const bool root = self == 0;
  struct Ownership {
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  struct Case {
    const char* what;
    bool needsRoot;  // to set the old file's owner, or to become the member
    bool byMember;   // the download runs as kMember, else as the test
    Ownership before;
    Ownership after;
  };
  const Case cases[] = {
      {"the mode of the caller's own file", false, false, {self, selfGroup, 0750}, {self, selfGroup, 0750}},
      {"a read-only file stays so", false, false, {self, selfGroup, 0444}, {self, selfGroup, 0444}},
      {"set-ID bits are not handed on", false, false, {self, selfGroup, 06755}, {self, selfGroup, 0755}},
      {"root keeps another user's owner and group",
       true,
       false,
       {kOwner, kTeam, 0640},
       {kOwner, kTeam, 0640}},
      {"root keeps a mode that shuts the owner out",
       true,
       false,
       {kOwner, kTeam, 0060},
       {kOwner, kTeam, 0060}},
      {"a member keeps the group", true, true, {kOwner, kTeam, 0664}, {kMember, kTeam, 0664}},
      {"a group the member is not in is not kept",
       true,
       true,
       {kOwner, kStrangers, 0644},
       {kMember, kMembersOwn, 0644}},
      {"the new owner keeps reading and writing its file",
       true,
       true,
       {kOwner, kTeam, 0060},
       {kMember, kTeam, 0660}},
  };
  // A folder of the team's, which the member may write in.
  const std::string shared = work_.Path() + "shared/";
  fs::create_directory(shared);
  if (root) {
    ASSERT_EQ(::chmod(work_.Path().c_str(), 0711), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, kTeam), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
  }
  const auto ownership = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return Ownership{st.st_uid, st.st_gid, st.st_mode & 07777};
  };
  // Runs the download as the member, in a child of its own.
  const auto downloadAsMember = [&](const std::string& target) {
    const pid_t child = ::fork();
    if (child == 0) {
      const gid_t groups[] = {kTeam};
      if (::setgroups(std::size(groups), groups) != 0 ||
          ::setresgid(kMembersOwn, kMembersOwn, kMembersOwn) != 0 ||
          ::setresuid(kMember, kMember, kMember) != 0) {
        ::_exit(kCannotBecomeMember);
      }
      auto t = Download("/files/plain.bin", target);
      t->SetCachePath(shared + "cache/");
      Run(*t);
      ::_exit(t->Status() == 200 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    const std::string target = shared + "file" + std::to_string(row++) + ".bin";
    WriteFile(target, Text("old"));
    ASSERT_EQ(::chown(target.c_str(), c.before.owner, c.before.group), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.before.mode), 0);
    if (c.byMember) {
      const int status = downloadAsMember(target);
      if (status == kCannotBecomeMember) GTEST_SKIP() << "cannot become another user";
      ASSERT_EQ(status, 0);
    } else {
      auto t = Download("/files/plain.bin", target);
      Run(*t);
      ASSERT_EQ(t->Status(), 200);
    }
    EXPECT_EQ(Text(ReadFile(target)), kPlain);
    const Ownership after = ownership(target);
    EXPECT_EQ(after.owner, c.after.owner);
    EXPECT_EQ(after.group, c.after.group);
    EXPECT_EQ(after.mode, c.after.mode) << std::oct << after.mode;
  }
}

// Replacing a file neither widens nor narrows who may use it: the new file
// takes the old one's access ACL and "user." attributes, and nothing from
// the folder's default ACL that the old file lacked. Once the new file
// came out with the folder's defaults and without the ACL's named users.
TEST_F(DownThreadTest, ReplacedFileKeepsItsAclAndUserAttributes) {
  constexpr const char* kAccessAcl = "system.posix_acl_access";
  constexpr const char* kDefaultAcl = "system.posix_acl_default";
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  constexpr uint32_t kNamed = 61011;
  // Tags: owner, named user, owning group, mask, others.
  const std::string namedUser =
      AclBytes({{0x01, 6, kNoId}, {0x02, 6, kNamed}, {0x04, 0, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});
  const std::string folderDefault =
      AclBytes({{0x01, 7, kNoId}, {0x02, 7, kNamed}, {0x04, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}});
  struct Case {
    const char* what;
    std::string acl;            // of the old file; empty: none
    std::string folderDefault;  // of the folder; empty: none
    mode_t mode;
  };
  const Case cases[] = {
      {"a named user's ACL and the attributes go on", namedUser, "", 0660},
      {"the folder's default gives nothing the old file lacked", "", folderDefault, 0640},
      {"the old file's ACL, not the folder's default", namedUser, folderDefault, 0660},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = work_.Path() + "acl" + std::to_string(row++) + "/";
    fs::create_directory(folder);
    const std::string target = folder + "f.bin";
    WriteFile(target, Text("old"));
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (::setxattr(target.c_str(), "user.project", "keepme", 6, 0) != 0 ||
        (!c.acl.empty() && ::setxattr(target.c_str(), kAccessAcl, c.acl.data(), c.acl.size(), 0) != 0) ||
        (!c.folderDefault.empty() &&
         ::setxattr(folder.c_str(), kDefaultAcl, c.folderDefault.data(), c.folderDefault.size(), 0) != 0)) {
      GTEST_SKIP() << "no ACLs or user attributes here: " << std::strerror(errno);
    }
    const std::string aclBefore = Attribute(target, kAccessAcl);
    auto t = Download("/files/plain.bin", target);
    Run(*t);
    ASSERT_EQ(t->Status(), 200);
    EXPECT_EQ(Text(ReadFile(target)), kPlain);
    EXPECT_EQ(Attribute(target, kAccessAcl), aclBefore);
    EXPECT_EQ(Attribute(target, "user.project"), "keepme");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
  }
}

TEST_F(DownThreadTest, TargetWithoutFolderPartWritesNothing) {
  const fs::path before = fs::current_path();
  fs::current_path(work_.Path());
  for (const char* name : {"bare.bin", ""}) {
    SCOPED_TRACE(name);
    auto t = Download("/files/plain.bin", name);
    t->SetExecOnCompleted(true);
    t->SetCheckHash(Md5Hex(kPlain));
    Run(*t);
    EXPECT_EQ(t->Status(), 200);
  }
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(work_.Path() + "bare.bin"));
  EXPECT_TRUE(opened_.calls.empty());
}

TEST_F(DownThreadTest, OpensOnlyAFileWhoseHashMatched) {
  struct Case {
    const char* name;
    std::string target;  // a relative one is taken in the work folder
    std::string hash;
    std::string params;  // handed on as the text it is
    bool opened;
    bool fromRemovedFolder = false;  // the current folder is gone meanwhile
    std::string error = {};          // what standard error gets
  };
  const std::string hash = Md5Hex(kPlain);
  const Case cases[] = {
      {"matching hash", Target(), hash, "/S \"D:/My Files\"", true},
      {"matching hash, no params", Target(), Upper(hash), "", true},
      {"no hash: saved, never run", Target(), "", "/S", false},
      {"wrong hash", Target(), "ffffffffffffffffffffffffffffffff", "", false},
      // An opener would take these names for options: it gets them absolute.
      {"relative name like a short option", "-rf/opt.bin", hash, "", true},
      {"relative name like a long option", "--help/x.bin", hash, "/S", true},
      // A relative name still reaches its folder from a current folder
      // that is gone: it gets the folder's path as it is now.
      {"relative name in a removed folder", "../saved.bin", hash, "", true, true},
      // The name goes to the log as one line that cannot steer a terminal:
      // every control and format character shows as "?", the C0 ones and
      // DEL, the C1 ones (NEL, CSI) in UTF-8 or as lone bytes, the line and
      // paragraph separators and the bidirectional controls; other text
      // stays as it is. (Its folder is open to everyone, so it is saved
      // but not opened.)
      {"name full of controls in a folder open to all",
       "open/a\nb\x1b[31mc\a\x7f\td"
       "\xC2\x85\xC2\x9B\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9"
       "\x9B数据.bin",
       hash, "", false, false,
       "Panehost: the downloaded file open/a?b?[31mc???d?????????数据.bin was saved but not opened: "
       "another user may change a folder on its path\n"},
  };
  const CurrentFolder inWork(work_.Path());
  fs::create_directory("open");
  fs::permissions("open", fs::perms::all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CurrentFolder> inRemoved;
    if (c.fromRemovedFolder) {
      fs::create_directory("removed");
      inRemoved.emplace("removed");
      fs::remove(work_.Path() + "removed");
    }
    opened_.calls.clear();
    fs::remove(c.target);
    auto t = Download("/files/plain.bin", c.target);
    t->SetExecOnCompleted(true);
    t->SetCheckHash(c.hash);
    t->SetExecParams(c.params);
    ::testing::internal::CaptureStderr();
    Run(*t);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
    ASSERT_EQ(opened_.calls.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      const std::string absolute =
          c.fromRemovedFolder ? work_.Path() + "saved.bin" : (fs::current_path() / c.target).string();
      EXPECT_EQ(opened_.calls[0].first, absolute);
      EXPECT_EQ(opened_.calls[0].second, c.params);
    }
    EXPECT_EQ(fs::exists(c.target), c.hash.empty() || c.opened || !c.error.empty());
  }
}

TEST_F(DownThreadTest, FailedInflationOpensNothing) {
  WriteFile(Target(), Text("old"));
  auto t = Download("/files/data.gz", Target());
  t->SetIsZip(true);
  t->SetExecOnCompleted(true);
  t->SetCheckHash(Md5Hex(Served("data.gz")));
  Run(*t);
  EXPECT_EQ(ReadFile(Target()), "old");
  EXPECT_TRUE(opened_.calls.empty());
}

TEST_F(DownThreadTest, FolderOfTheTargetNameIsLeftAlone) {
  for (const std::string& target : {Target("folder"), Target("folder") + "/"}) {
    SCOPED_TRACE(target);
    fs::create_directories(Target("folder"));
    auto t = Download("/files/plain.bin", target);
    Run(*t);
    EXPECT_EQ(t->Status(), 200);
    EXPECT_TRUE(fs::is_directory(Target("folder")));
    EXPECT_FALSE(fs::exists(Target("folder.delete")));
    EXPECT_FALSE(fs::exists(Target("folder/.delete")));
  }
}

TEST_F(DownThreadTest, LinkAtTheTargetIsReplacedNotWrittenThrough) {
  const std::string elsewhere = Target("elsewhere.txt");
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    fs::remove(elsewhere);
    if (!dangling) WriteFile(elsewhere, Text("keep me"));
    fs::remove(Target());
    fs::create_symlink(elsewhere, Target());
    auto t = Download("/files/plain.bin", Target());
    Run(*t);
    EXPECT_FALSE(fs::is_symlink(Target()));
    EXPECT_EQ(Text(ReadFile(Target())), kPlain);
    EXPECT_EQ(fs::exists(elsewhere), !dangling);
    if (!dangling) {
      EXPECT_EQ(ReadFile(elsewhere), "keep me");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(Target() + ".delete")));
  }
}

TEST_F(DownThreadTest, WriteFailureRestoresTheOldFile) {
  WriteFile(Target(), Text("old content"));
  // The child may write only a few bytes into any file, so saving the 1000-byte body fails part way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    constexpr rlim_t kTinyFileLimit = 100;
    const rlimit limit{kTinyFileLimit, kTinyFileLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto t = Download("/files/large.bin", Target());
    Run(*t);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(ReadFile(Target()), "old content");
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
}

TEST_F(DownThreadTest, ReleasesItselfWhenDone) {
  std::promise<void> ended;
  auto t = std::make_unique<TDownThread>(server_->Url("/files/plain.bin"));
  EXPECT_TRUE(t->FreeOnTerminate());
  t->SetCachePath(work_.Path() + "cache/");
  t->SetToFile(Target());
  t->OnTerminate = [&ended] { ended.set_value(); };
  TDownThread::Start(std::move(t));
  ended.get_future().wait();
  EXPECT_EQ(Text(ReadFile(Target())), kPlain);
}

TEST_F(DownThreadTest, ParallelDownloadsToOneTargetLeaveOneWholeFile) {
  std::vector<std::unique_ptr<TDownThread>> threads;
  constexpr int kDownloads = 4;
  for (int i = 0; i < kDownloads; ++i) {
    threads.push_back(Download("/files/plain.bin", Target()));
    threads.back()->Start();
  }
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(Text(ReadFile(Target())), kPlain);
}

// A queue whose ceiling is two, with six slow downloads: never more than
// two run at once, and every one completes.
TEST_F(DownThreadTest, QueueRunsAFewDownloadsAtATime) {
  TDownloadQueue queue(2);
  constexpr int kDownloads = 6;
  for (int i = 0; i < kDownloads; ++i) queue.Add(Download("/slow", Target("slow" + std::to_string(i))));
  std::size_t mostRunning = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((queue.Queued() > 0 || queue.Running() > 0) && std::chrono::steady_clock::now() < giveUp) {
    mostRunning = std::max(mostRunning, queue.Running());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LE(mostRunning, 2u);
  for (int i = 0; i < kDownloads; ++i) {
    EXPECT_EQ(ReadFile(Target("slow" + std::to_string(i))), "slow-0;slow-1;slow-2;slow-3;slow-4;");
  }
}

// Downloads from a dead mirror (it takes the request and sends nothing) run
// beside the others instead of before them: a download from a good server
// added after fifty of them is written while they still wait.
TEST_F(DownThreadTest, StalledDownloadsHoldNoOtherBack) {
  constexpr std::size_t kStalled = 50;
  TDownloadQueue queue;
  for (std::size_t i = 0; i < kStalled; ++i) {
    queue.Add(Download("/stall", Target("stalled" + std::to_string(i))));
  }
  EXPECT_TRUE(Eventually([&] { return queue.Running() == kStalled; })) << queue.Running();
  EXPECT_EQ(queue.Queued(), 0u);
  queue.Add(Download("/files/plain.bin", Target()));
  EXPECT_TRUE(Eventually([&] { return fs::exists(Target()); }));
  EXPECT_EQ(Text(ReadFile(Target())), kPlain);
  EXPECT_TRUE(Eventually([&] { return queue.Running() == kStalled; })) << queue.Running();
  // Leaving the scope cancels the stalled ones; they leave nothing.
}

// A running download holds up to five descriptors: at the ceiling, the
// downloads use at most half of what lies beyond a fixed reserve, so the
// blocks for the parent, the window and the page always keep the rest.
TEST(DownloadCeiling, LeavesTheReserveAndHalfTheRestToEverythingElse) {
  struct Case {
    std::uint64_t descriptorLimit;
    std::size_t ceiling;
  };
  const Case cases[] = {
      {0, 1},
      {256, 1},  // nothing beyond the reserve: one download still runs
      {279, 1},
      {280, 2},
      {1024, 64},
      {4096, 320},
      {24831, 2047},
      {24832, TDownloadQueue::kMostRunning},
      {1048576, TDownloadQueue::kMostRunning},
      {UINT64_MAX, TDownloadQueue::kMostRunning},  // no limit at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TDownloadQueue::CeilingFor(c.descriptorLimit), c.ceiling) << c.descriptorLimit;
  }
  for (std::uint64_t limit = TDownloadQueue::kFixedReserve + 20; limit < 30000; ++limit) {
    const std::uint64_t downloads =
        TDownloadQueue::CeilingFor(limit) * TDownloadQueue::kDescriptorsPerDownload;
    ASSERT_LE(downloads, (limit - TDownloadQueue::kFixedReserve) / 2) << limit;
  }
}

// Downloads beyond the ceiling wait, and start as soon as it rises.
TEST_F(DownThreadTest, RaisedCeilingStartsWaitingDownloads) {
  TDownloadQueue queue(1);
  queue.Add(Download("/stall", Target("stalled")));
  queue.Add(Download("/files/plain.bin", Target()));
  ASSERT_TRUE(Eventually([&] { return queue.Running() == 1; }));
  EXPECT_EQ(queue.Queued(), 1u);
  EXPECT_FALSE(fs::exists(Target()));
  queue.SetCeiling(2);
  EXPECT_TRUE(Eventually([&] { return fs::exists(Target()); }));
  EXPECT_EQ(Text(ReadFile(Target())), kPlain);
  EXPECT_TRUE(Eventually([&] { return queue.Running() == 1; }));
  EXPECT_EQ(queue.Queued(), 0u);
}

// A body that never ends, cut off by the end of the process in both of its
// ways: an orderly one (the queue shuts down) and one without teardown (the
// partial files removed, then the process terminates itself; in a child, as
// no partial file may begin after that). The target stays the old file and
// nothing else is left: a target in folders the download made loses them
// again, which an end without teardown once left behind. Folders that were
// there already stay, also those the path reaches through ".." behind a
// folder the download made: worked out from the path as written, they
// once counted as made and the user's empty folders went with the end.
TEST_F(DownThreadTest, EndingMidBodyLeavesTheOldTargetAndNothingElse) {
  struct Case {
    const char* what;
    bool orderly;
    std::string target;                    // in the work folder
    std::vector<std::string> userFolders;  // empty folders there before
  };
  const std::string throughNew = "new/../userdir/target.bin";
  const std::string twoUpAndDown = "gone1/gone2/../../user2/deeper/target.bin";
  const Case cases[] = {
      {"orderly end", true, "target.bin", {}},
      {"termination", false, "target.bin", {}},
      {"orderly end, target in new folders", true, "new/deeper/target.bin", {}},
      {"termination, target in new folders", false, "new/deeper/target.bin", {}},
      // Both folders new: once the made folders went first, and the
      // partial file's path through ".." no longer led to it.
      {"orderly end, target in a new folder behind a new one and ..", true, "new/../x/target.bin", {}},
      {"termination, target in a new folder behind a new one and ..", false, "new/../x/target.bin", {}},
      {"orderly end, the user's folder behind a new one and ..", true, throughNew, {"userdir"}},
      {"termination, the user's folder behind a new one and ..", false, throughNew, {"userdir"}},
      {"orderly end, the user's folders behind two new ones and ../..", true, twoUpAndDown, {"user2/deeper"}},
      {"termination, the user's folders behind two new ones and ../..",
       false,
       twoUpAndDown,
       {"user2/deeper"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string partialFolder = fs::path(Target(c.target)).parent_path();
    const auto flowing = [&] {
      // The body is flowing into a partial file beside the target.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      std::error_code ec;
      while (std::chrono::steady_clock::now() < giveUp) {
        for (const auto& entry : fs::directory_iterator(partialFolder, ec)) {
          if (entry.path().filename().string().rfind(".download-", 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    WriteFile(Target(), Text("old"));
    std::vector<std::string> expected{"target.bin"};
    for (const std::string& folder : c.userFolders) {
      fs::create_directories(Target(folder));
      expected.push_back(fs::path(folder).begin()->string());
    }
    std::sort(expected.begin(), expected.end());
    if (c.orderly) {
      TDownloadQueue queue;
      queue.Add(Download("/noclen-bytes/endless", Target(c.target)));
      ASSERT_TRUE(flowing());
      // Leaving the scope cancels the download and waits for it.
    } else {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        TDownloadQueue queue;
        queue.Add(Download("/noclen-bytes/endless", Target(c.target)));
        if (!flowing()) _exit(1);
        RemovePartialFilesBeforeTermination();
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(ReadFile(Target()), "old");
    EXPECT_EQ(Entries(), expected);
    for (const std::string& folder : c.userFolders) {
      EXPECT_TRUE(fs::is_directory(Target(folder))) << folder;
      fs::remove_all(Target(fs::path(folder).begin()->string()));
    }
  }
}

// A download that fails (its hash does not match) removes the folders it
// made for its target, and those alone.
TEST_F(DownThreadTest, FailedDownloadRemovesOnlyTheFoldersItMade) {
  struct Case {
    std::string target;                    // in the work folder
    std::vector<std::string> userFolders;  // empty folders there before
    std::vector<std::string> left;         // the names in the work folder afterwards
  };
  const Case cases[] = {
      {"new/deeper/target.bin", {}, {}},
      {"new/../userdir/target.bin", {"userdir"}, {"userdir"}},
      {"gone1/gone2/../../user2/deeper/target.bin", {"user2/deeper"}, {"user2"}},
      {"user3/./new/../target.bin", {"user3"}, {"user3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (const std::string& folder : c.userFolders) fs::create_directories(Target(folder));
    auto t = Download("/files/plain.bin", Target(c.target));
    t->SetCheckHash("0123456789abcdef0123456789abcdef");
    Run(*t);
    EXPECT_EQ(Entries(), c.left);
    for (const std::string& folder : c.userFolders) {
      EXPECT_TRUE(fs::is_directory(Target(folder))) << folder;
      EXPECT_TRUE(fs::is_empty(Target(folder))) << folder;
    }
    for (const std::string& name : c.left) fs::remove_all(Target(name));
  }
}

// The folders a path names are made as the system reaches them, whatever
// its shape (relative, doubled "/", ".", ".." over a folder just made),
// and go again; a path that cannot be made leaves nothing of it.
TEST(MadeFolders, MakesWhatThePathReachesAndRemovesItAgain) {
  struct Case {
    std::string path;  // relative to the work folder, the current one
    bool absolute;     // the path given with the work folder before it
    bool makes;        // else it throws
  };
  const Case cases[] = {
      {"a/b/", false, true},
      {"a//b///", false, true},
      {"./a/./b/", false, true},
      {"a/../b/c/", false, true},
      {"a/b/", true, true},
      {"dangling/b/", false, false},
      {"file/b/", false, false},
      {"file/", false, false},
      {"dangling/", false, false},
      // The user's own links are followed, one name at a time, at most
      // forty of them; nothing is made through one.
      {"up/a/b/", false, true},
      {"loop/b/", false, false},
      {"up/up/a/", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const test::TempFolder work;
    const std::string w = work.Path();
    const CurrentFolder current(w);
    WriteFile(w + "file", Text("a file"));
    fs::create_symlink(w + "gone", w + "dangling");
    fs::create_symlink("loop", w + "loop");
    fs::create_directory_symlink(".", w + "up");
    const std::string path = (c.absolute ? w : "") + c.path;
    if (c.makes) {
      {
        TMadeFolders made(path);
        EXPECT_TRUE(fs::is_directory(path));
      }
    } else {
      EXPECT_THROW(TMadeFolders made(path), std::system_error);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(w)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dangling", "file", "loop", "up"}));
  }
}

// Between making a folder and removing it again, someone who may write
// where it lies can put something else under its name, or under the name
// of the folder it lies in. Only the folder made goes, while it is still
// that folder and empty; what was put in its place stays, and no link is
// followed.
TEST(MadeFolders, RemovesOnlyTheFolderItMadeWhileItIsStillThatFolder) {
  struct Case {
    const char* what;
    // Done between making "a/b/" and removing what was made; `w` is the
    // work folder, ending with "/".
    std::function<void(const std::string& w)> meddle;
    std::vector<std::string> left;  // paths in the work folder afterwards
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, {}},
      {"a file put in the folder made",
       [](const std::string& w) { WriteFile(w + "a/b/f", Text("theirs")); },
       {"a", "a/b", "a/b/f"}},
      {"a folder put in its place",
       [](const std::string& w) {
         fs::rename(w + "a/b", w + "a/ours");
         fs::create_directory(w + "a/b");
       },
       {"a", "a/b", "a/ours"}},
      {"a link to an empty folder put in its place",
       [](const std::string& w) {
         fs::rename(w + "a/b", w + "ours");
         fs::create_directory(w + "elsewhere");
         fs::create_directory_symlink(w + "elsewhere", w + "a/b");
       },
       {"a", "a/b", "elsewhere", "ours"}},
      // The folder made goes from the folder it was made in, wherever
      // that was moved; the link is not followed.
      {"the folder above replaced by a link to a tree with an empty b",
       [](const std::string& w) {
         fs::rename(w + "a", w + "ours");
         fs::create_directories(w + "elsewhere/b");
         fs::create_directory_symlink(w + "elsewhere", w + "a");
       },
       {"a", "elsewhere", "elsewhere/b", "ours"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::TempFolder work;
    const std::string w = work.Path();
    {
      TMadeFolders made(w + "a/b/");
      ASSERT_TRUE(fs::is_directory(w + "a/b"));
      c.meddle(w);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(w)) {
      left.push_back(entry.path().string().substr(w.size()));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace
}  // namespace net
