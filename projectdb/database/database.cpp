#include "database/database.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "database/database_errors.h"
#include "database/stream_text.h"

namespace projectdb {

// ---- registry ----

bool TBexoDatabase::RegisterTable(TBexoMemTable& table) {
  std::string key = MemberKey(table.TableName());
  if (FindTable(key) != nullptr) return false;
  registry_.push_back(TRegistryLine{std::move(key), &table});
  return true;
}

bool TBexoDatabase::UnregisterTable(TBexoMemTable& table) {
  const auto line = std::find_if(registry_.begin(), registry_.end(),
                                 [&](const TRegistryLine& l) { return l.Table == &table; });
  if (line == registry_.end()) return false;
  registry_.erase(line);
  return true;
}

TBexoMemTable* TBexoDatabase::FindTable(const std::string& key) const {
  for (const TRegistryLine& line : registry_) {
    if (line.Key == key) return line.Table;
  }
  return nullptr;
}

TMemberOutcome TBexoDatabase::OpenOutcome(const TBexoMemTable& table) const {
  for (const TRegistryLine& line : registry_) {
    if (line.Table == &table) return LastOpenReport().TableOutcome(line.Key);
  }
  return TMemberOutcome::NotRead;
}

// ---- reading ----

namespace {

// Whether the member's declared size is one a table member may have; the
// extraction never makes more bytes than a member declares.
bool TableMemberFits(datamend::TBexoPack& pack, int32_t index) {
  const auto declared = static_cast<uint32_t>(pack.Entry(index).UncompressedSize);
  return declared <= TBexoCustomDatabase::kTableMemberSizeCeiling;
}

}  // namespace

int32_t TBexoDatabase::ReadAllTables(const std::string& fileName) {
  // The report is made aside and published on the way out: the archive code
  // lets the caller's messages run while it extracts, and an open started
  // from one of them must not replace the report under this one.
  TOpenReport report;
  struct Publish {
    TOpenReport& to;
    TOpenReport& from;
    ~Publish() { to = std::move(from); }
  } publish{OpenReport(), report};
  for (const TRegistryLine& line : registry_) report.Tables[line.Key] = TMemberOutcome::NotRead;

  std::optional<TProjectArchive> archive;
  try {
    archive.emplace(fileName, TPasswordRule::ByExtension, ArchivePassword());
    archive->Open();
  } catch (const std::exception&) {
    return -1;
  }
  report.Archive = archive->State();
  // A file without a directory lists no members: none can be said absent.
  if (report.Archive == TArchiveState::NoDirectory) return 0;
  report.Profile = TMemberOutcome::Absent;
  for (auto& [key, outcome] : report.Tables) outcome = TMemberOutcome::Absent;

  datamend::TBexoPack& pack = archive->Pack();
  const int32_t entryCount = pack.EntryCount();
  // The folder is compared as the writer compares it when it stores a
  // member of the data path: what a store would replace is what is read.
  const std::string folder = MemberKey(DataPath());
  const auto inDataPath = [&](int32_t i) { return MemberKey(pack.EntryDirectory(i)) == folder; };
  // Only the later of two members of one name is read, so two members are
  // never run together; an earlier one counts as not there.
  std::map<std::string, int32_t> laterOf;
  for (int32_t i = 0; i < entryCount; ++i) {
    if (inDataPath(i)) laterOf[MemberKey(pack.EntryFileName(i))] = i;
  }

  int32_t found = 0;
  datamend::TMemoryStream stream;
  for (int32_t i = 0; i < entryCount; ++i) {
    if (!inDataPath(i)) continue;
    stream.Clear();
    if (OnOpenProgress) OnOpenProgress(entryCount - 1, i);
    const std::string key = MemberKey(pack.EntryFileName(i));
    if (laterOf[key] != i) continue;
    if (key == kProfileMember) {
      report.Profile = LoadProfile(*archive, i);
      continue;
    }
    TBexoMemTable* table = FindTable(key);
    if (table == nullptr) continue;  // not ours: it stays in the file untouched
    ++found;
    TMemberOutcome& outcome = report.Tables[key];
    if (!TableMemberFits(pack, i) || !archive->Extract(i, stream)) {
      outcome = TMemberOutcome::Unreadable;
      continue;
    }
    try {
      LoadTableFromStream(*table, stream, MemDataFormat());
      if (!table->Active()) table->Open();
      outcome = TMemberOutcome::Loaded;
    } catch (const std::exception&) {
      outcome = TMemberOutcome::LoadFailed;
    }
  }
  return found;
}

TMemberOutcome TBexoDatabase::LoadProfile(TProjectArchive& archive, int32_t index) {
  const auto declared = static_cast<uint32_t>(archive.Pack().Entry(index).UncompressedSize);
  if (declared > kProfileSizeCeiling) return TMemberOutcome::Unreadable;
  // A stream of its own, freed on return (the tables' stream keeps its
  // room), whose bytes are parsed where they lie.
  datamend::TMemoryStream stream;
  if (!archive.Extract(index, stream)) return TMemberOutcome::Unreadable;
  const std::string_view text = ReadStringFromStream(stream);
  if (TBexoMemIni::HeldLineCount(text) > kProfileLineCeiling) return TMemberOutcome::Unreadable;
  // A profile whose parse does not see all of it (text after a NUL, lines
  // before the first header) is not read: its version may lie where the
  // parse does not look, and a change made through the parse would miss it.
  if (TBexoMemIni::LosesText(text)) return TMemberOutcome::Unreadable;
  SetProfileText(text);
  return TMemberOutcome::Loaded;
}

bool TBexoDatabase::MemberEnciphered(const std::string& name) {
  try {
    TProjectArchive archive(DatabaseName(), TPasswordRule::ByExtension, ArchivePassword());
    archive.Open();
    const int32_t index = archive.FindMember(DataPath() + name);
    return index >= 0 && archive.Pack().Entry(index).IsEncrypted();
  } catch (const std::exception&) {
    throw EReadFileError(DatabaseName());
  }
}

TMemberOutcome TBexoDatabase::ReadTable(const std::string& name, TMemTable& table) {
  std::optional<TProjectArchive> archive;
  try {
    archive.emplace(DatabaseName(), TPasswordRule::ByExtension, ArchivePassword());
    archive->Open();
  } catch (const std::exception&) {
    throw EReadFileError(DatabaseName());
  }
  // The member of a file without a directory cannot be read, and the table
  // is not emptied as if it were absent.
  if (archive->State() == TArchiveState::NoDirectory) return TMemberOutcome::Unreadable;
  const int32_t index = archive->FindMember(DataPath() + name);
  datamend::TMemoryStream stream;
  if (index >= 0 && (!TableMemberFits(archive->Pack(), index) || !archive->Extract(index, stream))) {
    return TMemberOutcome::Unreadable;
  }
  try {
    if (stream.Size() > 0) {
      LoadTableFromStream(table, stream, MemDataFormat());
    } else {
      table.ClearTable();
    }
  } catch (const std::exception&) {
    return TMemberOutcome::LoadFailed;
  }
  return index >= 0 ? TMemberOutcome::Loaded : TMemberOutcome::Absent;
}

// ---- writing ----

int32_t TBexoDatabase::WriteAllTables(const std::string& fileName) {
  return WriteTables(fileName, TPasswordRule::ByExtension);
}

int32_t TBexoDatabase::WriteAllTablesPlain(const std::string& fileName) {
  return WriteTables(fileName, TPasswordRule::None);
}

int32_t TBexoDatabase::WriteTables(const std::string& fileName, TPasswordRule rule) {
  int32_t stored = 0;
  datamend::TMemoryStream stream;
  // A profile that could not be stored is found before any table is.
  ProfileBytes(stream);
  TProjectArchive archive(fileName, rule, ArchivePassword(), MissingFile());
  // By index: a table's own steps may change the registry while it opens.
  for (size_t i = 0; i < registry_.size(); ++i) {
    TBexoMemTable& table = *registry_[i].Table;
    if (!table.Active()) {
      table.Open();
    } else if (table.State() == TDataSetState::dsEdit || table.State() == TDataSetState::dsInsert) {
      table.Post();
    }
    const std::string name = table.TableName();
    stream.Clear();
    SaveTableToStream(table, stream, MemDataFormat());
    try {
      if (archive.Store(stream, DataPath(), name) == 1) ++stored;
    } catch (const std::exception&) {
      throw ESaveTableError(name);
    }
  }
  StoreProfile(archive);
  return stored;
}

bool TBexoDatabase::WriteTable(const std::string& name, TMemTable& dataSet) {
  return WriteOneTable(name, dataSet, TPasswordRule::ByExtension);
}

bool TBexoDatabase::WriteTableProtected(const std::string& name, TMemTable& dataSet) {
  return WriteOneTable(name, dataSet, TPasswordRule::Always);
}

bool TBexoDatabase::WriteOneTable(const std::string& name, TMemTable& dataSet, TPasswordRule rule) {
  datamend::TMemoryStream stream;
  SaveTableToStream(dataSet, stream, MemDataFormat());  // a closed table raises here
  try {
    TProjectArchive archive(DatabaseName(), rule, ArchivePassword(), MissingFile());
    return archive.Store(stream, DataPath(), name) == 1;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace projectdb
