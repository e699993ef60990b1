#pragma once
// Shared pieces of the project-database tests: small tables and their
// table-stream bytes, and what an archive file holds as a fresh reader sees
// it. Fixture archives come from our writer (through the database) or from
// the archive tests' own builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "database/member_outcome.h"
#include "stream/binary_stream_format.h"
#include "table/mem_table.h"
#include "temp_dir.h"
#include "writer/bexo_pack.h"

namespace projectdb {

// Names in test failures instead of bytes.
inline void PrintTo(TArchiveState state, std::ostream* os) {
  static const char* const kNames[] = {"NotOpened", "NoDirectory", "Rebuilt", "MultiPart", "Sound"};
  *os << kNames[static_cast<int>(state)];
}
inline void PrintTo(TMemberOutcome outcome, std::ostream* os) {
  static const char* const kNames[] = {"NotRead", "Absent", "Unreadable", "LoadFailed", "Loaded"};
  *os << kNames[static_cast<int>(outcome)];
}

}  // namespace projectdb

namespace projectdb::testing {

using datamend::testing::ArchiveBuilder;
using datamend::testing::Bytes;
using datamend::testing::Member;
using datamend::testing::ReadFile;
using datamend::testing::SampleBytes;
using datamend::testing::TempDir;
using datamend::testing::WriteFile;

// The archive password of project files, as the tests check it.
inline const std::string kPassword = "hxwpnd$]?*5816";

// Gives a closed table without fields the columns id (Integer) and name
// (String 20), opens it and appends one row per name.
inline void MakeTable(TMemTable& t, const std::vector<std::string>& names) {
  t.AddFieldDef("id", TFieldType::ftInteger);
  t.AddFieldDef("name", TFieldType::ftString, 20);
  t.Open();
  int32_t id = 0;
  for (const std::string& name : names) {
    t.Append();
    t.Fields(0).SetAsInteger(++id);
    t.Fields(1).SetAsString(name);
    t.Post();
  }
}

inline std::vector<std::string> NamesOf(TMemTable& t) {
  std::vector<std::string> names;
  if (!t.Active()) return names;
  TField* name = t.FindField("name");
  if (name == nullptr) return names;
  for (t.First(); !t.Eof(); t.Next()) names.push_back(name->AsString());
  return names;
}

// The table stream of a table made by MakeTable.
inline Bytes TableStreamOf(const std::vector<std::string>& names) {
  TMemTable t;
  MakeTable(t, names);
  TBinaryStreamFormat format;
  datamend::TMemoryStream stream;
  SaveTableToStream(t, stream, &format);
  return Bytes(stream.Data().begin(), stream.Data().end());
}

// The names of the rows of a stored table stream.
inline std::vector<std::string> NamesInStream(const Bytes& bytes) {
  TMemTable t;
  TBinaryStreamFormat format;
  datamend::TMemoryStream stream(bytes);
  LoadTableFromStream(t, stream, &format);
  return NamesOf(t);
}

inline Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Writes a multi-part set of blocks of 1000 bytes into `folder`: a member
// `member` holding `data`, then enough other bytes to need more parts.
// Returns the name of the part a reader opens.
inline std::string WriteMultiPartSet(const TempDir& folder, const std::string& member, const Bytes& data) {
  datamend::TBexoPack writer;
  writer.SetMultiMode(datamend::TMultiMode::mmBlocks);
  writer.MultiZipInfo.FirstBlockSize = 1000;
  writer.MultiZipInfo.BlockSize = 1000;
  writer.PackLevel = 0;
  WriteFile(folder.file(member), data);
  WriteFile(folder.file("big.bin"), SampleBytes(3000, 2));
  writer.FilesList = {folder.file(member), folder.file("big.bin")};
  writer.SetZipName(folder.file("set.zip"));
  if (writer.RunZip() != 2) ADD_FAILURE() << "the set was not written";
  return writer.GetZipName();
}

// One entry of an archive file as a fresh reader sees it.
struct StoredMember {
  std::string name;  // folder and file name
  bool enciphered;   // flag bit 0
  bool sound;        // extracted with a correct CRC (with the password given)
  Bytes plain;       // the extracted bytes
  Bytes stored;      // the data as stored (cipher header and compressed bytes)
  bool operator==(const StoredMember&) const = default;
};

inline std::vector<StoredMember> MembersOf(const std::string& path, const std::string& password = "") {
  const Bytes file = ReadFile(path);
  datamend::TBexoUnPack reader;
  reader.Password = password;
  reader.SetZipName(path);
  reader.OpenArchive();
  std::vector<StoredMember> members;
  for (int32_t i = 0; i < reader.EntryCount(); ++i) {
    const datamend::TZipHeaderInfo& entry = reader.Entry(i);
    StoredMember m;
    m.name = reader.EntryFullName(i);
    m.enciphered = entry.IsEncrypted();
    // The local record gives the lengths of the name and extra field it is
    // followed by (offsets 26 and 28); the data come after them.
    const size_t local = static_cast<size_t>(entry.LocalHeaderOffset);
    if (local + 30 <= file.size()) {
      const size_t start = local + 30 + (file[local + 26] | file[local + 27] << 8) +
                           (file[local + 28] | file[local + 29] << 8);
      const size_t end = start + static_cast<size_t>(entry.CompressedSize);
      if (end <= file.size()) m.stored.assign(file.begin() + start, file.begin() + end);
    }
    datamend::TMemoryStream out;
    m.sound = reader.ExtractIndexToStream(&out, i) == 1;
    m.plain.assign(out.Data().begin(), out.Data().end());
    members.push_back(std::move(m));
  }
  return members;
}

inline std::vector<std::string> MemberNamesOf(const std::string& path) {
  std::vector<std::string> names;
  for (const StoredMember& m : MembersOf(path)) names.push_back(m.name);
  return names;
}

}  // namespace projectdb::testing
