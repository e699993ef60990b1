// A small builder of archives in the format's own layout for the reader
// tests: members go through the record writers, method-8 data through zlib's
// raw deflate and enciphered members through the cipher, so a test shows
// what the bytes are and can damage them where it wants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"
#include "records/end_central.h"
#include "records/zip_header_info.h"
#include "stream/stream.h"
#include "test_support/zlib_reference.h"

namespace datamend::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Deterministic bytes: text-like runs with some noise, so deflate finds both
// matches and literals.
inline Bytes SampleBytes(size_t n, uint32_t variant) {
  Bytes out(n);
  uint32_t x = 2463534242u ^ variant;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "0123456789", "\x01\x02\x03"};
  size_t i = 0;
  while (i < n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x % 7 == 0) {
      out[i++] = static_cast<uint8_t>(x >> 8);
      continue;
    }
    for (const char* w = words[x % 6]; *w != 0 && i < n; ++w) out[i++] = static_cast<uint8_t>(*w);
  }
  return out;
}

struct Member {
  std::string name{};  // as held in memory: "dir\file", "dir\" for a folder
  Bytes data{};        // the plain bytes
  uint16_t method = kMethodDeflated;
  int level = 6;  // zlib level for method 8
  // Compressed bytes made by the test itself (legacy methods, damage).
  std::optional<Bytes> compressed{};
  std::string password{};  // non-empty: enciphered
  std::string comment{};
  uint16_t extraFlags = 0;
  uint32_t dateTime = 0x5A8C6B21;  // 2025-04-12 13:25:02
  uint32_t externalAttributes = kDefaultExternalAttributes;
  std::optional<uint32_t> crc{};          // stored CRC instead of the real one
  std::optional<int32_t> uncompressed{};  // stored uncompressed size instead of the real one
  uint16_t startPart = 0;
};

// Where the builder put things, for tests that damage them.
struct Layout {
  std::vector<int64_t> localOffsets;
  std::vector<int64_t> centralOffsets;
  int64_t directoryOffset = 0;
  int64_t endRecordOffset = 0;
};

class ArchiveBuilder {
 public:
  ArchiveBuilder& Add(Member m) {
    members_.push_back(std::move(m));
    return *this;
  }
  // Central records in this order of member indices instead of 0..n-1.
  ArchiveBuilder& CentralOrder(std::vector<size_t> order) {
    order_ = std::move(order);
    return *this;
  }
  ArchiveBuilder& Comment(std::string text) {
    comment_ = std::move(text);
    return *this;
  }

  // Local records and data only.
  Bytes LocalPart(Layout* layout = nullptr) {
    Build(layout);
    return Bytes(bytes_.begin(), bytes_.begin() + localEnd_);
  }
  // Central records and end record only (the content of a side file).
  Bytes DirectoryPart(uint16_t thisPart = 0) {
    Build(nullptr, thisPart, /*directoryFirst=*/true);
    return bytes_;
  }
  Bytes Archive(Layout* layout = nullptr) {
    Build(layout);
    return bytes_;
  }

  std::vector<TZipHeaderInfo> entries;  // as written, in member order

 private:
  void Build(Layout* layout, uint16_t thisPart = 0, bool directoryFirst = false) {
    TMemoryStream out;
    entries.clear();
    Layout l;
    for (const Member& m : members_) {
      TZipHeaderInfo e;
      const size_t split = m.name.find_last_of('\\');
      if (split != std::string::npos) {
        e.SetEntryDirectory(m.name.substr(0, split + 1));
        e.SetEntryName(m.name.substr(split + 1));
      } else {
        e.SetEntryName(m.name);
      }
      e.Method = m.method;
      e.DateTime = m.dateTime;
      e.ExternalAttributes = m.externalAttributes;
      e.StartPart = m.startPart;
      Bytes data = m.compressed ? *m.compressed
                                : (m.method == kMethodDeflated ? ZlibRawDeflate(m.data, m.level) : m.data);
      e.Crc32 = m.crc.value_or(Crc32Of(m.data.data(), m.data.size()));
      e.UncompressedSize = m.uncompressed.value_or(static_cast<int32_t>(m.data.size()));
      e.Flags = m.extraFlags;
      Bytes header;
      if (!m.password.empty()) {
        ArchiveCipher cipher;
        TMemoryStream h;
        cipher.WriteEncryptionHeader(m.password, e.Crc32, h);
        header.assign(h.Data().begin(), h.Data().end());
        cipher.EncryptBuffer(data.data(), data.size());
        e.Flags |= kFlagEncrypted;
      }
      e.CompressedSize = static_cast<int32_t>(header.size() + data.size());
      if (!m.comment.empty()) e.SetEntryCommentText(m.comment);
      l.localOffsets.push_back(out.Position());
      e.WriteLocalHeader(out);
      out.WriteBuffer(header.data(), static_cast<int32_t>(header.size()));
      out.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
      entries.push_back(e);
    }
    localEnd_ = out.Position();
    if (directoryFirst) out.Clear();
    l.directoryOffset = out.Position();
    std::vector<size_t> order = order_;
    if (order.empty()) {
      for (size_t i = 0; i < entries.size(); ++i) order.push_back(i);
    }
    l.centralOffsets.resize(entries.size());
    for (size_t i : order) {
      l.centralOffsets[i] = out.Position();
      entries[i].WriteCentralHeader(out);
    }
    TEndCentral end;
    end.ThisPart = thisPart;
    end.DirectoryPart = thisPart;
    end.EntriesOnThisPart = static_cast<uint16_t>(order.size());
    end.TotalEntries = static_cast<uint16_t>(order.size());
    end.DirectorySize = static_cast<uint32_t>(out.Position() - l.directoryOffset);
    end.DirectoryOffset = static_cast<int32_t>(l.directoryOffset);
    end.SetArchiveCommentText(comment_);
    l.endRecordOffset = out.Position();
    end.WriteEndRecord(out);
    bytes_.assign(out.Data().begin(), out.Data().end());
    if (layout != nullptr) *layout = l;
  }

  std::vector<Member> members_;
  std::vector<size_t> order_;
  std::string comment_;
  Bytes bytes_;
  int64_t localEnd_ = 0;
};

inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace datamend::testing
