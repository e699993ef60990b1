// The block layer against real POSIX shared memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc_message.h"
#include "ipc/mapping_registry.h"
#include "ipc/shared_block.h"
#include "ipc/utf_text.h"

namespace panehost::ipc {
namespace {

constexpr WindowHandle kHostWindow = 0x0340000A;
constexpr uint32_t kIdsPerTest = 64;  // every test stays inside its own stretch of IDs

bool BlockExists(TMappingID id) {
  return std::filesystem::exists(std::filesystem::path("/dev/shm") / MappingName(id));
}

std::vector<uint8_t> ReadRawBlock(TMappingID id) {
  auto block = ReadOnlyBlock::Open(MappingName(id));
  if (!block) return {};
  std::vector<uint8_t> bytes(block->Size());
  bytes.resize(block->ReadAt(0, bytes));
  return bytes;
}

struct PostedMessage {
  WindowHandle window;
  uint32_t msg;
  uint32_t wParam;
  int32_t lParam;
};

// A settable tick clock and a registry seeded to a stretch of IDs that no
// other test process uses, so tests running side by side never share names.
class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<uint32_t> testNo{0};
    base_ = static_cast<TMappingID>(static_cast<uint32_t>(::getpid()) * 4096u + testNo++ * kIdsPerTest);
    registry_.SeedMappingIDCounter(base_);
  }
  void TearDown() override {
    registry_.ReleaseAllMappings();
    for (uint32_t i = 0; i <= kIdsPerTest; ++i) {
      const auto id = static_cast<TMappingID>(static_cast<uint32_t>(base_) + i);
      EXPECT_FALSE(BlockExists(id)) << MappingName(id) << " left behind";
    }
  }
  TMappingID Id(uint32_t offset) const {
    return static_cast<TMappingID>(static_cast<uint32_t>(base_) + offset);
  }

  PostMessageFn Recorder() {
    return [this](WindowHandle w, uint32_t m, uint32_t wp, int32_t lp) {
      posted_.push_back({w, m, wp, lp});
      return true;
    };
  }

  uint32_t now_ = 1000;
  MappingRegistry registry_{[this] { return now_; }};
  TMappingID base_ = 0;
  std::vector<PostedMessage> posted_;
};

TEST_F(SharedMemoryTest, TextOfNUnitsGivesBlockOf2nPlus14BytesWithItsHeader) {
  const std::u16string texts[] = {u"", u"x", u"{\"a\":1}", u"中文文本", u"\U0001F600"};
  for (const auto& text : texts) {
    const TMappingID id = TIPCSendMessage::Send(kHostWindow, text, registry_);
    ASSERT_NE(id, 0);
    const auto block = ReadRawBlock(id);
    ASSERT_EQ(block.size(), 2 * text.size() + 14);
    const auto parsed = ParseBlock(block);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.senderWindow, kHostWindow);
    EXPECT_TRUE(registry_.IsPending(parsed->header.senderHandle));
    EXPECT_EQ(parsed->header.payloadLength, 2 * text.size() + 2);
    EXPECT_EQ(block[block.size() - 1], 0);
    EXPECT_EQ(block[block.size() - 2], 0);
    EXPECT_EQ(PayloadText(parsed->payload), text + u'\0');
  }
}

TEST_F(SharedMemoryTest, BlockIsCreatedForItsOwnerOnly) {
  const TMappingID id = TIPCSendMessage::Send(kHostWindow, u"secretive", registry_);
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm/" + MappingName(id)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SharedMemoryTest, BytesArePayloadUnchanged) {
  const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF, 0x7F};
  const TMappingID id = TIPCSendMessage::Send(kHostWindow, std::span<const uint8_t>(bytes), registry_);
  EXPECT_EQ(TIPCReceiveMessage::ReceiveBytes(id, Recorder()), bytes);
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_TRUE(TIPCSendMessage::FreeMapping(posted_[0].wParam, registry_));
}

TEST_F(SharedMemoryTest, ConsecutiveSendsTakeConsecutiveIds) {
  EXPECT_EQ(TIPCSendMessage::Send(kHostWindow, u"one", registry_), Id(1));
  EXPECT_EQ(TIPCSendMessage::Send(kHostWindow, u"two", registry_), Id(2));
  EXPECT_EQ(registry_.PendingCount(), 2u);
}

// The counter wraps through the negative IDs, and past 0 to 1: ID 0 reads
// as "no block" to whoever gets it. A host started shortly before its tick
// count wraps once made and wrote a block under ID 0, announced nothing,
// and left the block in /dev/shm until its end.
TEST_F(SharedMemoryTest, CounterWrapsToNegativeIdsAndNeverGivesZero) {
  struct Case {
    TMappingID counterBefore;     // the counter's value before the first send
    std::vector<TMappingID> ids;  // the IDs the sends get, in order
  };
  const Case cases[] = {
      {INT32_MAX, {INT32_MIN}}, {-2, {-1, 1}},  // the tick count just below its wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counterBefore);
    registry_.SeedMappingIDCounter(c.counterBefore);
    for (const TMappingID expected : c.ids) {
      const TMappingID id = TIPCSendMessage::Send(kHostWindow, u"wrapped", registry_);
      EXPECT_EQ(id, expected);
      EXPECT_TRUE(BlockExists(expected));
    }
    EXPECT_FALSE(BlockExists(0));
    registry_.ReleaseAllMappings();
    for (const TMappingID id : c.ids) EXPECT_FALSE(BlockExists(id));
  }
}

TEST_F(SharedMemoryTest, TakenNameIsSkippedAndLeftAlone) {
  // Someone else's block under the next ID.
  CreateResult foreign = CreateSharedBlock(MappingName(Id(1)), 16);
  ASSERT_EQ(foreign.status, CreateStatus::Created);
  {
    auto view = WritableBlockView::Map(foreign.block, 16);
    ASSERT_TRUE(view);
    view->Bytes()[0] = 0x5A;
  }

  EXPECT_EQ(TIPCSendMessage::Send(kHostWindow, u"mine", registry_), Id(2));
  EXPECT_EQ(registry_.PendingCount(), 1u);
  EXPECT_FALSE(registry_.IsPending(static_cast<uint64_t>(foreign.block.Descriptor())));
  registry_.ReleaseAllMappings();

  const auto block = ReadRawBlock(Id(1));
  ASSERT_EQ(block.size(), 16u);
  EXPECT_EQ(block[0], 0x5A);
  foreign.block.Close();
}

TEST_F(SharedMemoryTest, AcknowledgmentTwiceClosesOnce) {
  const TMappingID id = TIPCSendMessage::Send(kHostWindow, u"ack me", registry_);
  const std::u16string text = TIPCReceiveMessage::Receive(id, Recorder());
  EXPECT_EQ(text, std::u16string(u"ack me\0", 7));
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].window, kHostWindow);
  EXPECT_EQ(posted_[0].msg, CM_IPC_FREEMAPPING);
  EXPECT_EQ(posted_[0].lParam, 0);

  EXPECT_TRUE(TIPCSendMessage::FreeMapping(posted_[0].wParam, registry_));
  EXPECT_FALSE(BlockExists(id));
  EXPECT_FALSE(TIPCSendMessage::FreeMapping(posted_[0].wParam, registry_));
}

TEST_F(SharedMemoryTest, ForeignHandleIsIgnoredAndDoesNotSweep) {
  const TMappingID id = TIPCSendMessage::Send(kHostWindow, u"old", registry_);
  now_ += MappingRegistry::kMappingTimeoutMs + 1;
  EXPECT_FALSE(TIPCSendMessage::FreeMapping(0xDEAD, registry_));
  EXPECT_TRUE(BlockExists(id)) << "a foreign acknowledgment must not sweep";
  EXPECT_EQ(registry_.PendingCount(), 1u);
}

TEST_F(SharedMemoryTest, UnacknowledgedBlockExpiresOnlyAfterMoreThan60000Ms) {
  struct Case {
    const char* what;
    uint32_t recordedAt;
    uint32_t elapsed;
    bool viaAcknowledgment;  // else the sweep comes with the next send
    bool expired;
  };
  const Case cases[] = {
      {"exactly 60000 ms, next send", 1000, 60000, false, false},
      {"60001 ms, next send", 1000, 60001, false, true},
      {"exactly 60000 ms, acknowledgment", 1000, 60000, true, false},
      {"60001 ms, acknowledgment", 1000, 60001, true, true},
      {"tick count wraps, 60001 ms", 0xFFFFFF00u, 60001, false, true},
      {"tick count wraps, 100 ms", 0xFFFFFFF0u, 100, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    now_ = c.recordedAt;
    const TMappingID old = TIPCSendMessage::Send(kHostWindow, u"unanswered", registry_);
    ASSERT_NE(old, 0);
    if (c.viaAcknowledgment) {
      // A fresh block acknowledged late: its own age is small, the old one's is not.
      now_ = c.recordedAt + c.elapsed - 1;
      const TMappingID fresh = TIPCSendMessage::Send(kHostWindow, u"answered", registry_);
      TIPCReceiveMessage::Receive(fresh, Recorder());
      now_ = c.recordedAt + c.elapsed;
      ASSERT_TRUE(TIPCSendMessage::FreeMapping(posted_.back().wParam, registry_));
    } else {
      now_ = c.recordedAt + c.elapsed;
      ASSERT_NE(TIPCSendMessage::Send(kHostWindow, u"next", registry_), 0);
    }
    EXPECT_EQ(BlockExists(old), !c.expired);
    registry_.ReleaseAllMappings();
  }
}

TEST_F(SharedMemoryTest, ReceiverCopesWithBadBlocks) {
  // What stands under the block's name.
  enum class Kind { Missing, Block, Fifo, LinkToBlock };
  struct Case {
    const char* what;
    Kind kind;
    std::vector<uint8_t> block;  // the block's bytes, header included
    uint64_t blockSize;          // its size: the bytes, then holes
    std::u16string text;
    size_t byteCount;
    bool acknowledged;
    bool dropped;
  };
  auto blockOf = [](uint32_t length, std::vector<uint8_t> payload) {
    std::vector<uint8_t> b(kHeaderSize);
    WriteHeader(b, BlockHeader{0x0123, 77, length});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  };
  const uint32_t overCeiling = static_cast<uint32_t>(kMaxReceivedPayload + 2);
  const Case cases[] = {
      {"no such block", Kind::Missing, {}, 0, u"", 0, false, false},
      {"zero-filled header", Kind::Block, std::vector<uint8_t>(14, 0), 14, u"", 0, false, false},
      {"shorter than a header", Kind::Block, {1, 2, 3}, 3, u"", 0, false, false},
      {"length past the block", Kind::Block, blockOf(4096, {0x61, 0, 0, 0}), 16, std::u16string(u"a\0", 2), 4,
       true, false},
      {"odd payload length", Kind::Block, blockOf(5, {0x61, 0, 0x62, 0, 0x63}), 17, u"ab", 5, true, false},
      // Waiting for a writer would hold the host for ever.
      {"a FIFO under the name", Kind::Fifo, {}, 0, u"", 0, false, false},
      {"a link to a block", Kind::LinkToBlock, blockOf(2, {0x61, 0}), 14, u"", 0, false, false},
      // Costs its sender nothing, so it must cost the receiver nothing either.
      {"length above the ceiling in a sparse block", Kind::Block, blockOf(overCeiling, {}),
       kHeaderSize + overCeiling, u"", 0, true, true},
      {"short length in a sparse block", Kind::Block, blockOf(4, {0x61, 0, 0x62, 0}),
       kHeaderSize + overCeiling, u"ab", 4, true, false},
  };
  uint32_t next = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TMappingID id = Id(next++);
    const std::string path = "/dev/shm/" + MappingName(id);
    const TMappingID target = Id(next++);
    CreateResult made;
    if (c.kind == Kind::Block || c.kind == Kind::LinkToBlock) {
      made = CreateSharedBlock(MappingName(c.kind == Kind::Block ? id : target), c.blockSize);
      ASSERT_EQ(made.status, CreateStatus::Created);
      ASSERT_EQ(::pwrite(made.block.Descriptor(), c.block.data(), c.block.size(), 0),
                static_cast<ssize_t>(c.block.size()));
    }
    if (c.kind == Kind::Fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (c.kind == Kind::LinkToBlock) {
      std::filesystem::create_symlink("/dev/shm/" + MappingName(target), path);
    }
    for (const auto wanted : {TIPCMessageType::itString, TIPCMessageType::itBytes}) {
      posted_.clear();
      {
        TIPCReceiveMessage message(id, Recorder(), wanted);
        EXPECT_EQ(message.Dropped(), c.dropped);
        if (wanted == TIPCMessageType::itString) {
          EXPECT_EQ(message.Message(), c.text);
        } else {
          EXPECT_EQ(message.Bytes().size(), c.byteCount);
        }
        EXPECT_TRUE(posted_.empty()) << "acknowledged before the receiver is done";
      }
      EXPECT_EQ(posted_.size(), c.acknowledged ? 1u : 0u);
      if (c.acknowledged) {
        EXPECT_EQ(posted_[0].window, 0x0123u);
        EXPECT_EQ(posted_[0].wParam, 77u);
      }
    }
    if (c.kind == Kind::Fifo || c.kind == Kind::LinkToBlock) ::unlink(path.c_str());
  }
}

// Gives this process a mount namespace of its own whose /dev/shm is a new
// tmpfs of `bytes`; false where no namespace or mount is to be had. Only
// for a child process: it must be single-threaded.
bool MountOwnSharedMemory(size_t bytes) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=1777";
  return ::mount("none", "/dev/shm", "tmpfs", 0, options.c_str()) == 0;
}

// tmpfs grants a block's bytes only as they are written: a block that was
// made but could not be filled was once announced all zeros (and faulted
// whoever mapped it). Now it is removed and the send fails with the reason.
// A child process sends into a shared-memory file system of 16 pages of
// its own and reports what each send gave.
TEST_F(SharedMemoryTest, ABlockThatDoesNotFitIsNeitherMadeNorLeft) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  constexpr size_t kRoomPages = 16;
  struct Case {
    const char* what;
    size_t pages;  // the block's size, in whole pages
    const char* outcome;
  };
  const std::string noRoom = std::string("none: ") + std::strerror(ENOSPC);
  const Case cases[] = {
      {"larger than the file system", kRoomPages + 4, noRoom.c_str()},
      {"fits", 10, "made"},
      {"larger than the room left", 10, noRoom.c_str()},
      {"fills the room left", kRoomPages - 10, "made"},
      {"any, once full", 1, noRoom.c_str()},
  };
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    if (!MountOwnSharedMemory(kRoomPages * page)) ::_exit(77);
    MappingRegistry registry([] { return 1000u; });
    std::ostringstream out;
    std::vector<std::pair<TMappingID, std::string>> made;
    for (const auto& c : cases) {
      // A text whose block, with its header and terminating zero unit, is
      // exactly the case's pages.
      const std::string text((c.pages * page - kHeaderSize - 2) / 2, 'x');
      int error = 0;
      const TMappingID id = TIPCSendMessage::SendUtf8(kHostWindow, text, registry, &error);
      out << c.what << ": " << (id != 0 ? "made" : "none: " + std::string(std::strerror(error))) << "\n";
      if (id != 0) made.emplace_back(id, text);
    }
    size_t names = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/dev/shm")) ++names;
    out << "names: " << names << "\n";
    for (const auto& [id, text] : made) {
      const bool whole = TIPCReceiveMessage::Receive(id, {}) == Utf8ToUtf16(text) + u'\0';
      out << "read back: " << (whole ? "whole" : "damaged") << "\n";
    }
    const std::string text = out.str();
    ::_exit(::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 2);
  }
  ::close(report[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no mount namespace to be had for a shared-memory file system of the test's own";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string expected;
  for (const auto& c : cases) expected += std::string(c.what) + ": " + c.outcome + "\n";
  expected += "names: 2\nread back: whole\nread back: whole\n";
  EXPECT_EQ(got, expected);
}

// Takes every descriptor the process may still open, under a soft limit
// lowered to a little above those open now; gives them all back.
class EveryDescriptorTaken {
 public:
  EveryDescriptorTaken() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = ::dup(STDIN_FILENO);
    ::close(highest);
    constexpr rlim_t kRoom = 32;  // a few, so the test takes them quickly
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + kRoom;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
    error_ = errno;
  }
  ~EveryDescriptorTaken() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  int Error() const { return error_; }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  int error_ = 0;
};

TEST_F(SharedMemoryTest, TextArrivesWholeOrIsKnownLostWhenDescriptorsRunOut) {
  const TMappingID first = TIPCSendMessage::Send(kHostWindow, u"first", registry_);
  const TMappingID second = TIPCSendMessage::Send(kHostWindow, u"second", registry_);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  ASSERT_TRUE(ReserveDescriptorForReceiving());
  {
    EveryDescriptorTaken full;
    ASSERT_EQ(full.Error(), EMFILE);
    {
      TIPCReceiveMessage message(first, Recorder());
      EXPECT_EQ(message.OpenError(), 0);
      EXPECT_EQ(message.TakeMessage(), std::u16string(u"first\0", 6));
    }
    {
      // While one block holds the reserve, the next cannot be opened, and
      // says so instead of reading as an empty text.
      const auto held = ReadOnlyBlock::Open(MappingName(first));
      ASSERT_TRUE(held);
      TIPCReceiveMessage lost(second, Recorder());
      EXPECT_EQ(lost.OpenError(), EMFILE);
      EXPECT_FALSE(lost.HasSender());
      int error = 0;
      EXPECT_FALSE(ReadOnlyBlock::Open(MappingName(second), &error));
      EXPECT_TRUE(IsOutOfResources(error));
    }
    // The reserve is set aside again when the held block closes.
    TIPCReceiveMessage again(second, Recorder());
    EXPECT_EQ(again.OpenError(), 0);
    EXPECT_EQ(again.TakeMessage(), std::u16string(u"second\0", 7));
  }
  ASSERT_EQ(posted_.size(), 2u) << "each block that was read is acknowledged once";
  int missingError = 0;
  EXPECT_FALSE(ReadOnlyBlock::Open(MappingName(Id(kIdsPerTest - 1)), &missingError));
  EXPECT_FALSE(IsOutOfResources(missingError)) << "a missing block is not a lost one";
  TIPCReceiveMessage missing(Id(kIdsPerTest - 1), Recorder());
  EXPECT_EQ(missing.OpenError(), 0);
}

// A name that holds no block, posted while every descriptor is taken,
// spends the reserve for nothing; the reserve must be set aside again at
// once, or the next text (a whole block) could never be opened.
TEST_F(SharedMemoryTest, NameWithoutBlockLeavesTheReserveForTheNextText) {
  const TMappingID text = TIPCSendMessage::Send(kHostWindow, u"after", registry_);
  ASSERT_NE(text, 0);
  const TMappingID folderId = Id(kIdsPerTest - 2);
  const std::filesystem::path folder = std::filesystem::path("/dev/shm") / MappingName(folderId);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  struct Case {
    const char* what;
    TMappingID id;
    int expected;
  };
  const Case cases[] = {
      {"missing", Id(kIdsPerTest - 1), ENOENT},
      {"a folder", folderId, ReadOnlyBlock::kNoBlockError},
  };
  ASSERT_TRUE(ReserveDescriptorForReceiving());
  {
    EveryDescriptorTaken full;
    ASSERT_EQ(full.Error(), EMFILE);
    std::vector<int> sends;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      int error = 0;
      EXPECT_FALSE(ReadOnlyBlock::Open(MappingName(c.id), &error));
      EXPECT_EQ(error, c.expected);
      EXPECT_FALSE(IsOutOfResources(error));
      TIPCReceiveMessage none(c.id, Recorder());
      EXPECT_EQ(none.OpenError(), 0);
      EXPECT_FALSE(none.HasSender());
      // The host's own next send takes any number that is free, and holds
      // it until its block is acknowledged.
      const int taken = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
      EXPECT_LT(taken, 0) << "the reserve's number was left free";
      if (taken >= 0) sends.push_back(taken);
    }
    TIPCReceiveMessage message(text, Recorder());
    EXPECT_EQ(message.OpenError(), 0);
    EXPECT_EQ(message.TakeMessage(), std::u16string(u"after\0", 6));
    for (const int fd : sends) ::close(fd);
  }
  std::filesystem::remove(folder);
  EXPECT_EQ(posted_.size(), 1u) << "only the block that was read is acknowledged";
}

// A text at hand as UTF-8 makes the same block as its UTF-16 form would,
// also when it takes several writing steps.
TEST_F(SharedMemoryTest, TextSentAsUtf8MakesTheSameBlock) {
  std::string large;
  while (large.size() < (3u << 20)) large += "造价 cost \xF0\x9F\x98\x80 ";
  const std::string texts[] = {"", "x", "\xE4\xB8\xAD\xE6\x96\x87",
                               "bad\xFF"
                               " bytes",
                               large};
  for (const auto& utf8 : texts) {
    SCOPED_TRACE(utf8.substr(0, 16));
    const TMappingID fromUtf8 = TIPCSendMessage::SendUtf8(kHostWindow, utf8, registry_);
    const TMappingID fromUtf16 = TIPCSendMessage::Send(kHostWindow, Utf8ToUtf16(utf8), registry_);
    ASSERT_NE(fromUtf8, 0);
    const auto a = ReadRawBlock(fromUtf8);
    const auto b = ReadRawBlock(fromUtf16);
    ASSERT_EQ(a.size(), b.size());
    // Equal but for the sender's handle at offset 4.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4, b.begin()));
    EXPECT_TRUE(std::equal(a.begin() + 8, a.end(), b.begin() + 8));
    registry_.ReleaseAllMappings();
  }
}

TEST_F(SharedMemoryTest, MegabyteTextRoundTrips) {
  std::u16string text(1 << 20, u'字');
  for (size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char16_t>(u'a' + i % 26);
  const TMappingID id = TIPCSendMessage::Send(kHostWindow, text, registry_);
  ASSERT_NE(id, 0);
  const std::u16string received = TIPCReceiveMessage::Receive(id, Recorder());
  EXPECT_EQ(received, text + u'\0');
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_TRUE(TIPCSendMessage::FreeMapping(posted_[0].wParam, registry_));
  EXPECT_FALSE(BlockExists(id));
}

TEST_F(SharedMemoryTest, SendersOnSeveralThreadsNeverShareAnId) {
  constexpr int kThreads = 4;
  constexpr int kSendsEach = 12;  // kThreads * kSendsEach stays inside the test's IDs
  std::vector<std::vector<TMappingID>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSendsEach; ++i)
        ids[t].push_back(TIPCSendMessage::Send(kHostWindow, u"concurrent", registry_));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<TMappingID> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kSendsEach));
  EXPECT_EQ(distinct.count(0), 0u);
  EXPECT_EQ(registry_.PendingCount(), static_cast<size_t>(kThreads * kSendsEach));
}

TEST_F(SharedMemoryTest, RegistryDestructionReleasesPendingBlocks) {
  TMappingID id = 0;
  {
    MappingRegistry scoped([] { return 5u; });
    scoped.SeedMappingIDCounter(base_);
    id = TIPCSendMessage::Send(kHostWindow, u"pending", scoped);
    ASSERT_TRUE(BlockExists(id));
  }
  EXPECT_FALSE(BlockExists(id));
}

// A child process sends through the process-wide registry, reports the ID
// and ends without acknowledgment, by a normal exit or by terminating itself
// after the release step.
TEST_F(SharedMemoryTest, ProcessEndLeavesNoPendingBlock) {
  struct Case {
    const char* what;
    bool terminate;
  };
  const Case cases[] = {{"normal exit", false}, {"terminated after release", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const TMappingID startValue = Id(kIdsPerTest / 2);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DefaultMappingRegistry().SeedMappingIDCounter(startValue);
      TMappingID sent = TIPCSendMessage::Send(kHostWindow, u"orphan");
      char go = 0;
      // The parent sees the block before the child ends.
      if (::write(toParent[1], &sent, sizeof sent) != sizeof sent || ::read(toChild[0], &go, 1) != 1)
        ::_exit(2);
      if (c.terminate) {
        ReleasePendingBlocksBeforeTermination();
        ::_exit(0);
      }
      std::exit(0);
    }
    TMappingID id = 0;
    ASSERT_EQ(::read(toParent[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
    EXPECT_EQ(id, static_cast<TMappingID>(static_cast<uint32_t>(startValue) + 1));
    EXPECT_TRUE(BlockExists(id));
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(BlockExists(id));
  }
}

}  // namespace
}  // namespace panehost::ipc
