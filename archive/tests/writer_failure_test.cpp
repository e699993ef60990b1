// Writes that fail: a file system that fills up part-way through a rebuild,
// and an output that takes fewer bytes than it is given. The archive is
// either the complete new one or byte for byte the old one, and no
// temporary file is left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "support/archive_errors.h"
#include "writer/bexo_pack.h"
#include "writer/entry_data_writer.h"
#include "writer_test_support.h"

namespace datamend::testing {
namespace {

namespace fs = std::filesystem;
using codec::testing::RandomBytes;
using codec::testing::TextBytes;

// A folder whose file system runs out of room. A small tmpfs when this
// process may mount one (real ENOSPC from the kernel); otherwise a file-size
// limit on the process (EFBIG on the write that passes it).
class FillingFolder {
 public:
  // Bytes the tmpfs holds in all.
  static constexpr size_t kTmpfsBytes = 1 << 20;

  FillingFolder() {
    const std::string options = "size=" + std::to_string(kTmpfsBytes);
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FillingFolder() {
    setRoom(RLIM_INFINITY);
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  FillingFolder(const FillingFolder&) = delete;
  FillingFolder& operator=(const FillingFolder&) = delete;

  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

  // Leaves about `room` bytes writable beyond what the folder holds now.
  void LeaveRoom(size_t room) {
    if (mounted_) {
      fs::remove(file("filler"));
      const fs::space_info space = fs::space(dir_.path());
      const size_t fill = space.available > room ? space.available - room : 0;
      WriteFile(file("filler"), Bytes(fill, 0));
    } else {
      limited_ = true;
      setRoom(room);
    }
  }
  void Unlimit() {
    if (mounted_) {
      fs::remove(file("filler"));
    } else {
      setRoom(RLIM_INFINITY);
    }
  }
  bool Mounted() const { return mounted_; }

 private:
  void setRoom(rlim_t bytes) {
    if (!limited_) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes == RLIM_INFINITY ? limit.rlim_max : bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }

  TempDir dir_;
  bool mounted_ = false;
  bool limited_ = false;
};

// Names of the files in dir, sorted, less the file that fills the file system.
std::vector<std::string> FilesBesideFiller(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "filler") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriterFailure, FullFileSystemNeverLosesTheArchive) {
  FillingFolder folder;
  const std::string zip = folder.file("p.voz");
  const Bytes kept = TextBytes(60000, 1);
  const Bytes added = RandomBytes(90000, 2);  // stays stored: its size is known
  {
    TBexoPack pack;
    pack.SetZipName(zip);
    pack.Password = "pw";
    TMemoryStream a(TextBytes(40000, 3));
    TMemoryStream b(kept);
    ASSERT_EQ(pack.AddStreamEntry(&a, "first"), 1);
    ASSERT_EQ(pack.AddStreamEntry(&b, "second"), 1);
  }
  const Bytes before = ReadFile(zip);
  const size_t needed = before.size() + added.size() + 200;

  int failures = 0;
  int successes = 0;
  bool namedTheKeptMember = false;
  bool namedTheNewMember = false;
  // From no room at all up to enough: the failure moves through the copy
  // of the old entries, the new data, the directory and the final flush.
  constexpr size_t kStep = 4096;
  for (size_t room = 0; room <= needed + kStep; room += kStep) {
    SCOPED_TRACE(room);
    folder.LeaveRoom(room);
    TBexoPack pack;
    pack.SetZipName(zip);
    pack.Password = "pw";
    TMemoryStream m(added);
    bool failed = false;
    try {
      pack.AddStreamEntry(&m, "FIRST");  // replaces the first entry
    } catch (const Exception& e) {
      failed = true;
      // The failure names the archive, and the member in hand if any.
      EXPECT_EQ(e.ArchiveName(), zip);
      EXPECT_TRUE(e.MemberName().empty() || e.MemberName() == "FIRST" || e.MemberName() == "second")
          << e.MemberName();
      if (e.MemberName() == "second") namedTheKeptMember = true;
      if (e.MemberName() == "FIRST") namedTheNewMember = true;
    }
    folder.Unlimit();
    EXPECT_EQ(FilesBesideFiller(folder.path()), std::vector<std::string>{"p.voz"});
    if (failed) {
      ++failures;
      EXPECT_EQ(ReadFile(zip), before);
      continue;
    }
    ++successes;
    ReadArchive a = ReadWholeArchive(zip);
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(MemberBytes(a.entries[0], "pw"), added);
    EXPECT_EQ(MemberBytes(a.entries[1], "pw"), kept);
    break;  // the archive has changed; more room proves nothing new
  }
  EXPECT_GT(failures, 3);
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(namedTheKeptMember);
  EXPECT_TRUE(namedTheNewMember);
}

TEST(WriterFailure, NewArchiveThatDoesNotFitIsRemoved) {
  FillingFolder folder;
  folder.LeaveRoom(16384);
  TBexoPack pack;
  pack.SetZipName(folder.file("new.zip"));
  TMemoryStream m(RandomBytes(200000, 5));
  EXPECT_THROW(pack.AddStreamEntry(&m, "big"), Exception);
  folder.Unlimit();
  EXPECT_TRUE(FilesBesideFiller(folder.path()).empty());
}

// An output that accepts only so many bytes.
class ShortStream : public TMemoryStream {
 public:
  explicit ShortStream(int32_t room) : room_(room) {}
  int32_t Write(const void* buffer, int32_t count) override {
    const int32_t n = std::min(count, room_);
    room_ -= n;
    return TMemoryStream::Write(buffer, n);
  }

 private:
  int32_t room_;
};

TEST(WriterFailure, ShortOutputWriteIsNotEnoughRoom) {
  const Bytes source = RandomBytes(100000, 6);
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    TMemoryStream in(source);
    ShortStream out(5000);
    ArchiveCipher cipher;
    EntryDataWriter io(in, out, cipher, "", static_cast<int32_t>(source.size()), EntryProgress{}, {});
    auto run = [&] {
      if (level == 0) {
        io.StoreCopy();
      } else {
        codec::CompressorBuffers buffers;
        codec::DeflateStaticTables tables;
        codec::Deflater deflater(buffers, tables);
        codec::MemberFacts facts;
        facts.method = codec::kMethodDeflated;
        deflater.DeflateLazy(level, facts, io);
      }
    };
    try {
      run();
      FAIL() << "no exception";
    } catch (const ENotEnoughRoom& e) {
      EXPECT_STREQ(e.what(), "Not enough room to write archive");
    }
  }
}

}  // namespace
}  // namespace datamend::testing
