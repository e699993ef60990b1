/*
 * Exercises TS_BufferStream, which reads ahead of and writes behind an inner stream, and the file
 * streams built on it. Most tests wrap either a file in a TempDir or a RecordingStream. A
 * RecordingStream logs the position and length of every write that reaches it and can refuse
 * writes past a limit, so a test can see exactly what the buffer passes down. Read-ahead is
 * observed through OnBufferRefilled, and flush failures through FlushWrites and FlushFailed. The
 * last test runs random reads, writes and seeks against both a buffered file and a plain
 * TMemoryStream, and requires the same results and the same final contents.
 */
#include "stream/buffer_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "stream/file_stream.h"
#include "stream/lfn_file_stream.h"
#include "support/exceptions.h"
#include "temp_dir.h"

namespace datamend {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Returns n bytes counting up from first and wrapping past 255, so Bytes(3, 254) gives 254, 255,
// 0. With the default start each byte's value equals its offset, which is how the tests tell where
// a read byte came from.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// A memory stream that remembers where each write landed and can refuse
// writes beyond a limit, as a full disk does.
class RecordingStream : public TMemoryStream {
 public:
  // One write as it reached the memory stream: where it started and how many bytes were let
  // through, not how many were asked for.
  struct WriteAt {
    int64_t position;
    int32_t count;
  };
  // Trims the request to the room left before limit_. With a limit of 0 at position 0, min(count,
  // 0) is 0 and max(0, 0) lets nothing through, so the base write sees a count of zero, as on a
  // full disk. The trimmed count is both logged and returned.
  int32_t Write(const void* buffer, int32_t count) override {
    const int64_t at = Position();
    int32_t allowed = count;
    if (limit_ >= 0)
      allowed = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, limit_ - at)));
    writes.push_back({at, allowed});
    return TMemoryStream::Write(buffer, allowed);
  }
  void LimitTo(int64_t size) { limit_ = size; }
  std::vector<WriteAt> writes;

 private:
  // A negative value means no limit; LimitTo(0) refuses every write.
  int64_t limit_ = -1;
};

TEST(BufferStream, ReadFillsTheBufferOnceAndStopsAtTheEnd) {
  TempDir dir;
  WriteFile(dir.file("ten"), Bytes(10));
  TFileStream file(dir.file("ten"), fmOpenRead);
  TS_BufferStream stream(file, kArchiveBufferSize);
  int refills = 0;
  stream.OnBufferRefilled = [&refills](TS_BufferStream&) { ++refills; };

  uint8_t out[32] = {};
  EXPECT_EQ(stream.Read(out, 4), 4);
  EXPECT_EQ(stream.Position(), 4);
  // The file stands at 10 while the buffered stream reports 4: the first read asked the file for a
  // whole buffer and got all ten bytes ahead of time.
  EXPECT_EQ(file.Position(), 10);
  // Only the six buffered bytes 4 to 9 remain, so a read of 20 comes back short rather than
  // failing.
  EXPECT_EQ(stream.Read(out, 20), 6);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[5], 9);
  EXPECT_EQ(refills, 2);  // the data, then the end
}

TEST(BufferStream, AskingForThePositionKeepsTheReadAhead) {
  TempDir dir;
  WriteFile(dir.file("f"), Bytes(100));
  TLFNFileStream stream(dir.file("f"), kArchiveBufferSize, false, fmOpenRead);
  int refills = 0;
  stream.OnBufferRefilled = [&refills](TS_BufferStream&) { ++refills; };
  uint8_t out[10];
  stream.ReadBuffer(out, 10);
  EXPECT_EQ(stream.Position(), 10);
  // A seek to the position the stream already holds keeps the read-ahead. The next read is then
  // served from the buffer, and the refill count stays at one.
  EXPECT_EQ(stream.Seek(10, soBeginning), 10);
  stream.ReadBuffer(out, 10);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(refills, 1);
}

TEST(BufferStream, WriteThenReadPassesTheWrittenBytesOnFirst) {
  RecordingStream inner;
  const std::vector<uint8_t> original = Bytes(20, 100);
  inner.Write(original.data(), 20);
  inner.SetPosition(0);
  TS_BufferStream stream(inner, 64);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  // Forget the setup write, so that only writes made through the buffer are counted.
  inner.writes.clear();
  ASSERT_EQ(stream.Write(five, 5), 5);
  uint8_t out[3] = {};
  // Before reading, the five pending bytes must reach the inner stream in one write at offset 0.
  // The read then continues at logical position 5, so out[0] is 100 + 5 = 105 and the position
  // ends at 5 + 3 = 8.
  ASSERT_EQ(stream.Read(out, 3), 3);
  ASSERT_EQ(inner.writes.size(), 1u);
  EXPECT_EQ(inner.writes[0].position, 0);
  EXPECT_EQ(inner.writes[0].count, 5);
  EXPECT_EQ(out[0], 105);
  EXPECT_EQ(out[2], 107);
  EXPECT_EQ(stream.Position(), 8);
}

TEST(BufferStream, ReadThenWriteLandsAtTheLogicalPositionAndRewritesNothingEarlier) {
  TempDir dir;
  WriteFile(dir.file("f"), Bytes(10));
  {
    RecordingStream inner;
    inner.Write(Bytes(10).data(), 10);
    inner.SetPosition(0);
    inner.writes.clear();
    TS_BufferStream stream(inner, kArchiveBufferSize);
    uint8_t out[3];
    // After this read the inner stream stands at 10 because of the read-ahead. The write that
    // follows must still land at logical offset 3, and must not write back the three bytes that
    // were only read.
    stream.ReadBuffer(out, 3);
    const uint8_t two[2] = {0xAA, 0xBB};
    stream.WriteBuffer(two, 2);
    EXPECT_EQ(stream.Position(), 5);
    ASSERT_TRUE(stream.FlushWrites());
    ASSERT_EQ(inner.writes.size(), 1u);
    EXPECT_EQ(inner.writes[0].position, 3);
    EXPECT_EQ(inner.writes[0].count, 2);
  }
  {
    // Same steps against a real file; the pending bytes reach the file when the stream is
    // destroyed at the end of this block.
    TLFNFileStream stream(dir.file("f"), kArchiveBufferSize, false, fmOpenReadWrite);
    uint8_t out[3];
    stream.ReadBuffer(out, 3);
    const uint8_t two[2] = {0xAA, 0xBB};
    stream.WriteBuffer(two, 2);
  }
  EXPECT_EQ(ReadFile(dir.file("f")), (std::vector<uint8_t>{0, 1, 2, 0xAA, 0xBB, 5, 6, 7, 8, 9}));
}

// Requests of a whole buffer or more pass straight through once the bytes
// buffered before them are dealt with; small ones around them still go
// through the buffer, and the order of the bytes never changes.
TEST(BufferStream, LargeRequestsPassTheBufferByInOrder) {
  RecordingStream inner;
  const std::vector<uint8_t> file = Bytes(100);
  inner.Write(file.data(), 100);
  inner.SetPosition(0);
  inner.writes.clear();
  TS_BufferStream stream(inner, 16);
  int refills = 0;
  stream.OnBufferRefilled = [&refills](TS_BufferStream&) { ++refills; };
  uint8_t out[100] = {};
  ASSERT_EQ(stream.Read(out, 3), 3);    // fills the buffer: 16 bytes read ahead
  ASSERT_EQ(stream.Read(out, 40), 40);  // 13 from the buffer, 27 straight from the inner stream
  // Bytes read straight from the inner stream do not count as a refill.
  EXPECT_EQ(refills, 1);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[39], 42);
  EXPECT_EQ(stream.Position(), 43);
  ASSERT_EQ(stream.Read(out, 2), 2);  // small again: through the buffer
  EXPECT_EQ(out[0], 43);
  EXPECT_EQ(refills, 2);

  stream.Seek(0, soBeginning);
  const std::vector<uint8_t> five(5, 0xAA);
  const std::vector<uint8_t> forty(40, 0xBB);
  ASSERT_EQ(stream.Write(five.data(), 5), 5);
  ASSERT_EQ(stream.Write(forty.data(), 40), 40);  // 11 fill the buffer, 29 go straight on
  ASSERT_EQ(stream.Write(five.data(), 5), 5);
  ASSERT_TRUE(stream.FlushWrites());
  // Three writes reach the inner stream. The full buffer of 5 + 11 = 16 bytes goes at 0, the 29
  // direct bytes at 16, and the last 5 buffered bytes at 16 + 29 = 45 when FlushWrites runs.
  ASSERT_EQ(inner.writes.size(), 3u);
  EXPECT_EQ(inner.writes[0].position, 0);
  EXPECT_EQ(inner.writes[0].count, 16);
  EXPECT_EQ(inner.writes[1].position, 16);
  EXPECT_EQ(inner.writes[1].count, 29);
  EXPECT_EQ(inner.writes[2].position, 45);
  EXPECT_EQ(inner.writes[2].count, 5);
  std::vector<uint8_t> expected = file;
  std::fill_n(expected.begin(), 5, 0xAA);
  std::fill_n(expected.begin() + 5, 40, 0xBB);
  std::fill_n(expected.begin() + 45, 5, 0xAA);
  const auto data = inner.Data();
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), expected);
  EXPECT_FALSE(stream.FlushFailed());
}

TEST(BufferStream, SeekFromTheEndCountsBackEitherSign) {
  TempDir dir;
  WriteFile(dir.file("f"), Bytes(50));
  TLFNFileStream stream(dir.file("f"), kArchiveBufferSize, false, fmOpenRead);
  // The sign of an offset from the end is ignored: both -5 and 5 land five bytes before the end of
  // the 50-byte file.
  EXPECT_EQ(stream.Seek(-5, soEnd), 45);
  EXPECT_EQ(stream.Seek(5, soEnd), 45);
  uint8_t b = 0;
  stream.ReadBuffer(&b, 1);
  EXPECT_EQ(b, 45);
  try {
    stream.Seek(0, 3);
    FAIL() << "origin 3 accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid seek origin (3)");
  }
}

TEST(BufferStream, LogicalSizeCountsBytesNotYetOnDisk) {
  TempDir dir;
  TLFNFileStream stream(dir.file("new"), kArchiveBufferSize, false, fmCreate);
  stream.WriteBuffer(Bytes(100).data(), 100);
  // Size and a seek to the end both count the 100 bytes still held in the buffer, while the file
  // on disk is still empty.
  EXPECT_EQ(stream.Size(), 100);
  EXPECT_EQ(stream.Seek(0, soEnd), 100);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST(BufferStream, DestructionWritesPendingBytes) {
  TempDir dir;
  {
    TLFNFileStream stream(dir.file("new"), kArchiveBufferSize, true, fmCreate);
    // Nothing is flushed explicitly; leaving the block destroys the stream, and the file must then
    // hold all 100 bytes.
    stream.WriteBuffer(Bytes(100).data(), 100);
  }
  EXPECT_EQ(ReadFile(dir.file("new")), Bytes(100));
}

TEST(BufferStream, PutBackNeedsRoomInFrontOfTheReadPosition) {
  TempDir dir;
  WriteFile(dir.file("f"), Bytes(10));
  TLFNFileStream stream(dir.file("f"), kArchiveBufferSize, false, fmOpenRead);
  try {
    // A fresh stream has no byte before its read position to step back over, so PutBack throws.
    stream.PutBack(1);
    FAIL() << "put-back accepted on a fresh stream";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Putback overflow");
  }
  uint8_t out[2];
  stream.ReadBuffer(out, 2);
  // After reading 0 and 1, PutBack steps back one place and stores 0x77 there. The next read
  // therefore gives 0x77 in place of 1, followed by 2.
  stream.PutBack(0x77);
  stream.ReadBuffer(out, 2);
  EXPECT_EQ(out[0], 0x77);
  EXPECT_EQ(out[1], 2);
}

TEST(BufferStream, RefusedFlushShowsAsShortWriteAndSeekError) {
  struct Case {
    const char* what;
    int32_t request;
    int32_t expected;
  };
  // Buffer of 16, the inner stream refuses everything.
  const Case cases[] = {
      {"request fits the buffer: the loss shows only on the next flush", 10, 10},
      {"request ends exactly at the end of the buffer", 16, 0},
      {"request runs past the buffer", 20, 0},
      {"second buffer refused after none was taken", 40, 0},
  };
  // With a 16-byte buffer, a request under 16 is only stored and returned whole. A request that
  // fills the buffer flushes inside Write, meets the refusal and reports 0, whatever its size.
  for (const Case& c : cases) {
    RecordingStream inner;
    inner.LimitTo(0);
    TS_BufferStream stream(inner, 16);
    EXPECT_EQ(stream.Write(Bytes(static_cast<size_t>(c.request)).data(), c.request), c.expected) << c.what;
    // Either the explicit flush meets the refused bytes, or an earlier one
    // already did (and dropped them): the failure is on record both ways.
    EXPECT_EQ(stream.FlushWrites(), c.request >= 16) << c.what;
    EXPECT_TRUE(stream.FlushFailed()) << c.what;
  }
  RecordingStream inner;
  inner.LimitTo(0);
  TS_BufferStream stream(inner, 16);
  // Four bytes wait in the buffer; the seek must flush them first, and the refusal comes out as an
  // exception from Seek.
  stream.WriteBuffer(Bytes(4).data(), 4);
  try {
    stream.Seek(0, soBeginning);
    FAIL() << "seek over a refused flush succeeded";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "\nSeek error");
  }
}

TEST(BufferStream, FullDiskShowsAsShortWrite) {
  // A file stream opens regular files only; /dev/full is held here.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  {
    THandleStream device(full);
    TS_BufferStream stream(device, kArchiveBufferSize);
    const std::vector<uint8_t> data = Bytes(kArchiveBufferSize * 2);
    // Two buffers' worth forces a flush during the Write, and every write to /dev/full fails with
    // ENOSPC, so the count returned is below the request.
    EXPECT_LT(stream.Write(data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_TRUE(stream.FlushFailed());
  }
  ::close(full);
}

TEST(BufferStream, OpenAndCreateFailuresRaiseAndLeaveNothingOpen) {
  TempDir dir;
  // A missing file and a folder cannot be opened for reading, and a file in a missing folder
  // cannot be created; each case raises its own exception type.
  EXPECT_THROW(TLFNFileStream(dir.file("missing"), kArchiveBufferSize, false, fmOpenRead), EFOpenError);
  EXPECT_THROW(TLFNFileStream(dir.file("no/such/dir"), kArchiveBufferSize, false, fmCreate), EFCreateError);
  EXPECT_THROW(TLFNFileStream(dir.path(), kArchiveBufferSize, false, fmOpenRead), EFOpenError);
}

// Whoever shares the open file (a duplicate of the descriptor, a child
// forked without exec) may move its offset; the stream reads and writes at
// its own position regardless, and seeks past the end as the system lets
// a file be written there.
TEST(BufferStream, AFileStreamKeepsItsPositionWhoeverMovesTheOffset) {
  TempDir dir;
  WriteFile(dir.file("f"), Bytes(100));
  TFileStream file(dir.file("f"), fmOpenReadWrite);
  // dup gives a second descriptor on the same open file, sharing its offset.
  const int sharer = ::dup(file.Handle());
  ASSERT_GE(sharer, 0);
  uint8_t got[4] = {};
  ASSERT_EQ(file.Read(got, 4), 4);
  // Moving the shared offset to 90 does not change the next read, which continues at the stream's
  // own position 4.
  ASSERT_EQ(::lseek(sharer, 90, SEEK_SET), 90);
  ASSERT_EQ(file.Read(got, 4), 4);
  EXPECT_EQ(got[0], 4);
  ASSERT_EQ(::lseek(sharer, 0, SEEK_SET), 0);
  const uint8_t mark[] = {0xEE, 0xEE};
  // The two bytes land at the stream's position 8, not at the shared offset 0, and the position
  // moves on to 10.
  ASSERT_EQ(file.Write(mark, 2), 2);
  EXPECT_EQ(file.Position(), 10);
  EXPECT_EQ(file.Seek(-1, soEnd), 99);
  // From 99, ten more gives 109, past the end of the 100-byte file. The seek is accepted, but
  // nothing is written there, so the file keeps its length.
  EXPECT_EQ(file.Seek(10, soCurrent), 109);
  EXPECT_THROW(file.Seek(-1, soBeginning), EStreamError);
  EXPECT_EQ(file.Position(), 109) << "a refused seek moved the stream";
  ::close(sharer);
  std::vector<uint8_t> expected = Bytes(100);
  expected[8] = expected[9] = 0xEE;
  EXPECT_EQ(ReadFile(dir.file("f")), expected);
}

// A read the system refuses (here: a folder read as a file) is an error,
// not the end of the file: taken as the end, a damaged disk would make an
// archive look cut short or empty.
TEST(BufferStream, AFailedReadRaisesInsteadOfEndingTheFile) {
  TempDir dir;
  // Opening a folder with O_DIRECTORY succeeds, but read() on it fails with EISDIR, and both
  // streams must raise that as EReadError.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    THandleStream raw(fd);
    uint8_t byte = 0;
    EXPECT_THROW(raw.Read(&byte, 1), EReadError);
    TS_BufferStream buffered(raw, 16);
    EXPECT_THROW(buffered.Read(&byte, 1), EReadError);
  }
  ::close(fd);
}

// Random reads, writes and seeks through a small buffer must leave the file
// and every read exactly as an unbuffered stream would.
TEST(BufferStream, RandomOperationsAgreeWithAnUnbufferedStream) {
  TempDir dir;
  // A fixed seed, so every run replays the same operations.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    const std::vector<uint8_t> initial =
        Bytes(200 + static_cast<size_t>(round) * 13, static_cast<uint8_t>(round));
    WriteFile(dir.file("f"), initial);
    TMemoryStream model;
    model.Write(initial.data(), static_cast<int32_t>(initial.size()));
    model.SetPosition(0);
    {
      // The buffer size grows from 7 to 26 over the rounds. Requests of 0 to 39 bytes therefore
      // fall both inside buffers and across their edges.
      TLFNFileStream stream(dir.file("f"), 7 + round, false, fmOpenReadWrite);
      for (int op = 0; op < 400; ++op) {
        const int kind = static_cast<int>(random() % 4);
        const auto n = static_cast<int32_t>(random() % 40);
        if (kind == 0) {
          std::vector<uint8_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
          ASSERT_EQ(stream.Read(a.data(), n), model.Read(b.data(), n));
          ASSERT_EQ(a, b);
        } else if (kind == 1) {
          const std::vector<uint8_t> data = Bytes(static_cast<size_t>(n), static_cast<uint8_t>(op));
          ASSERT_EQ(stream.Write(data.data(), n), model.Write(data.data(), n));
        } else if (kind == 2) {
          // Targets run from 0 to Size inclusive, so a seek to the exact end is covered.
          const int64_t target = static_cast<int64_t>(random() % static_cast<uint32_t>(model.Size() + 1));
          ASSERT_EQ(stream.Seek(target, soBeginning), model.Seek(target, soBeginning));
        } else {
          ASSERT_EQ(stream.Position(), model.Position());
          ASSERT_EQ(stream.Size(), model.Size());
        }
      }
    }
    // The buffered stream was destroyed with its block, so its pending writes are in the file
    // before the file is compared with the model.
    const auto data = model.Data();
    ASSERT_EQ(ReadFile(dir.file("f")), std::vector<uint8_t>(data.begin(), data.end())) << "round " << round;
  }
}

}  // namespace
}  // namespace datamend
