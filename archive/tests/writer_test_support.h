// Fixtures of the writer tests: a small independent reader of the archives
// the writer produces (directory, members through zlib or our inflate,
// the cipher), and a driver for one build.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/deflate_static_tables.h"
#include "codec_test_support.h"
#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"
#include "lib/dos_date_time.h"
#include "lib/file_helpers.h"
#include "records/end_central.h"
#include "records/little_endian.h"
#include "records/signatures.h"
#include "records/zip_header_info.h"
#include "stream/lfn_file_stream.h"
#include "temp_dir.h"
#include "writer/pack_build.h"

namespace datamend::testing {

using Bytes = std::vector<uint8_t>;

// Copies the string byte for byte, so test text can be compared directly with member bytes.
inline Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Names of the files in dir, sorted.
inline std::vector<std::string> FilesIn(const std::string& dir) {
  // Lists only the entries directly in dir. Sorting makes the result independent of the file
  // system's listing order.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The existing archive as the build sees it, read with the record readers.
class FileOldArchive : public OldArchive {
 public:
  explicit FileOldArchive(std::string path) : path_(std::move(path)) {}

  // Opens the file on first use and reads the directory only once. CloseArchive drops both, so the
  // next call reads what the last build wrote.
  void EnsureArchiveOpen() override {
    if (!stream_) stream_ = std::make_unique<TLFNFileStream>(path_, kArchiveBufferSize, false, fmOpenRead);
    if (directory_) return;
    // Cleared before the search so no field from an earlier read carries over.
    end_ = TEndCentral();
    if (!end_.FindEndRecord(*stream_)) throw std::runtime_error("no end record in " + path_);
    directory_ = std::make_unique<TSortedZip>(TDuplicates::Error);
    stream_->Seek(end_.DirectoryOffset, soBeginning);
    TStream* s = stream_.get();
    // Each central read stops after the record's fixed part, so the extra bytes and the comment
    // are skipped to reach the next record.
    for (int i = 0; i < end_.TotalEntries; ++i) {
      auto entry = std::make_unique<TZipHeaderInfo>();
      if (!entry->ReadCentralHeader(s)) throw std::runtime_error("bad central record");
      stream_->Seek(entry->CentralExtraLength + entry->CommentLength, soCurrent);
      directory_->Add(entry.release());
    }
  }
  TStream& ArchiveStream() override { return *stream_; }
  TSortedZip* Directory() override { return directory_.get(); }
  TEndCentral& EndRecord() override { return end_; }
  double EntryDateTime(const TZipHeaderInfo& entry) override {
    // An entry whose DOS stamp does not convert is given the current time.
    return DosDateTimeToDateTime(entry.DateTime).value_or(NowDateTime());
  }
  void CloseArchive() override {
    stream_.reset();
    directory_.reset();
    // Lets a test check that the build closed the archive.
    closed = true;
  }

  bool closed = false;

 private:
  std::string path_;
  std::unique_ptr<TLFNFileStream> stream_;
  std::unique_ptr<TSortedZip> directory_;
  TEndCentral end_;
};

// One entry as read back, with the bytes of its local header.
struct ReadEntry {
  std::unique_ptr<TZipHeaderInfo> central;
  // Fields read back from the local record, for comparison with the central ones.
  std::string localName;
  uint16_t localFlags = 0;
  uint16_t localMethod = 0;
  uint32_t localCrc = 0;
  uint32_t localCompressed = 0;
  uint32_t localUncompressed = 0;
  Bytes data;  // compressed bytes, cipher header included
};

struct ReadArchive {
  TEndCentral end;
  std::vector<ReadEntry> entries;
};

// Reads every central record first, keeping its comment, then visits each entry's local record.
// The data read is CompressedSize bytes, starting right after the local name and extra field.
inline ReadArchive ReadWholeArchive(const std::string& path) {
  TLFNFileStream s(path, kArchiveBufferSize, false, fmOpenRead);
  ReadArchive a;
  if (!a.end.FindEndRecord(s)) throw std::runtime_error("no end record");
  s.Seek(a.end.DirectoryOffset, soBeginning);
  TStream* sp = &s;
  for (int i = 0; i < a.end.TotalEntries; ++i) {
    ReadEntry e;
    e.central = std::make_unique<TZipHeaderInfo>();
    if (!e.central->ReadCentralHeader(sp)) throw std::runtime_error("bad central record");
    // Unlike FileOldArchive, the comment is read and kept so tests can check entry comments.
    s.Seek(e.central->CentralExtraLength, soCurrent);
    if (e.central->CommentLength != 0) {
      std::string comment(e.central->CommentLength, '\0');
      s.ReadBuffer(comment.data(), e.central->CommentLength);
      e.central->SetEntryCommentText(comment);
    }
    a.entries.push_back(std::move(e));
  }
  for (ReadEntry& e : a.entries) {
    std::array<uint8_t, kLocalRecordSize> r{};
    s.Seek(e.central->LocalHeaderOffset, soBeginning);
    s.ReadBuffer(r.data(), kLocalRecordSize);
    // A wrong signature is reported, but reading goes on.
    EXPECT_EQ(le::Get32(r.data() + 14), kLocalSignature);
    e.localFlags = le::Get16(r.data() + 8);
    e.localCompressed = le::Get32(r.data() + 10);
    e.localUncompressed = le::Get32(r.data() + 4);
    e.localCrc = le::Get32(r.data() + 20);
    e.localMethod = le::Get16(r.data() + 24);
    e.localName.resize(le::Get16(r.data() + 26));
    s.ReadBuffer(e.localName.data(), static_cast<int32_t>(e.localName.size()));
    // Skips the local extra field, whose length need not match the central one.
    s.Seek(le::Get16(r.data() + 28), soCurrent);
    e.data.resize(static_cast<size_t>(e.central->CompressedSize));
    // An empty member reads nothing.
    if (!e.data.empty()) s.ReadBuffer(e.data.data(), static_cast<int32_t>(e.data.size()));
  }
  return a;
}

// Lets a test check the writer's output against zlib and against the project's own decoder.
enum class Inflater { Zlib, Ours };

// The member's plain bytes: deciphered with password, decompressed by the
// chosen inflate; the CRC is checked.
inline Bytes MemberBytes(const ReadEntry& e, const std::string& password = {},
                         Inflater with = Inflater::Zlib) {
  Bytes data = e.data;
  // For an encrypted member, the first kCipherHeaderSize bytes are the cipher header. Deciphering
  // it gives a check byte that is compared with the entry's expected byte; the header is then cut
  // off and the rest is deciphered.
  if (e.central->IsEncrypted()) {
    ArchiveCipher cipher;
    EXPECT_GE(data.size(), static_cast<size_t>(kCipherHeaderSize));
    std::array<uint8_t, kCipherHeaderSize> header{};
    std::copy_n(data.begin(), kCipherHeaderSize, header.begin());
    const uint8_t check = cipher.DecryptHeader(password, header);
    EXPECT_EQ(check, ArchiveCipher::ExpectedCheckByte(*e.central));
    data.erase(data.begin(), data.begin() + kCipherHeaderSize);
    cipher.DecryptBuffer(data.data(), data.size());
  }
  Bytes plain;
  const auto size = static_cast<size_t>(e.central->UncompressedSize);
  // Stored members are taken as they are; every other method is inflated as deflate.
  if (e.central->Method == kMethodStored) {
    plain = data;
  } else if (with == Inflater::Zlib) {
    plain = codec::testing::ZlibRawInflate(data, size);
  } else {
    plain = codec::testing::DecodeMember(kMethodDeflated, data, static_cast<uint32_t>(size)).out;
  }
  // Size and CRC are checked against the central record, and a CRC failure names the entry.
  EXPECT_EQ(plain.size(), size);
  EXPECT_EQ(Crc32Of(plain.data(), plain.size()), e.central->Crc32) << e.central->FullName();
  return plain;
}

// The settings the project database uses, and a driver for one build.
struct BuildDriver {
  // Paths are stored relative to the root and folders are recursed.
  explicit BuildDriver(std::string zip) : zipName(std::move(zip)), old(zipName) {
    settings.storePaths = true;
    settings.relativePaths = true;
    settings.recurse = true;
  }

  // Stores one member from memory, as AddStreamEntry does.
  int32_t AddStream(const Bytes& bytes, const std::string& name) {
    // The name is the only item. With streamSource set, the build takes the member's data from
    // this stream rather than from disk.
    TMemoryStream stream(bytes);
    PackContext ctx = Context();
    ctx.streamSource = &stream;
    std::vector<std::string> files{name};
    PackBuild build(settings, hooks, ctx, old);
    const int32_t n = build.Run(files);
    // Closing after each run makes the next build read the archive afresh.
    old.CloseArchive();
    return n;
  }
  // Rewrites the archive with the given items (disk paths) or none.
  int32_t Build(std::vector<std::string> files) {
    PackContext ctx = Context();
    PackBuild build(settings, hooks, ctx, old);
    const int32_t n = build.Run(files);
    old.CloseArchive();
    return n;
  }
  // Each context points at the driver's own password, cancel flag, cipher and tables, so a test
  // can change them between builds.
  PackContext Context() {
    PackContext ctx;
    ctx.zipName = zipName;
    ctx.password = password;
    ctx.cancelRequested = &cancel;
    ctx.cipher = &cipher;
    ctx.tables = &tables;
    return ctx;
  }

  std::string zipName;
  // Declared after zipName, so it is constructed from the name already set.
  FileOldArchive old;
  PackSettings settings;
  PackHooks hooks;
  std::string password;
  bool cancel = false;
  ArchiveCipher cipher;
  codec::DeflateStaticTables tables;
};

}  // namespace datamend::testing
