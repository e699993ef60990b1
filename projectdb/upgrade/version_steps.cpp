#include "upgrade/version_steps.h"

#include <string_view>

#include "database/database_errors.h"

namespace projectdb {
namespace {

struct TMemberRename {
  std::string_view from;
  std::string_view to;
};
constexpr TMemberRename kTxbRenames[] = {{"st_TXB", "st_TXB11"}, {"qst_TXB", "qst_TXB11"}};
constexpr TMemberRename kFlRenames[] = {{"stFLXX", "stFLXX2"}, {"st_FLBL", "stFLBL2"}};

// The members that st_FBFX4 takes in turn for the protected kind.
constexpr std::string_view kFbfxMembers[] = {"mst_FBFX4", "qst_FBFX4"};

void RenameMembers(TBexoDatabase& db, std::span<const TMemberRename> renames) {
  // A member that is not there, or whose new name is taken, keeps its name.
  for (const TMemberRename& r : renames)
    db.RenameMember(std::string(r.from), db.DataPath(), std::string(r.to));
}

// Reloads a conversion's source table from its member; false only when the
// archive holds no such member, so that nothing is converted and nothing is
// stored over what the file holds. A member that is there but cannot be read
// (damaged, enciphered where no password is due, a table stream that does
// not load, a read that ran out of memory) ends the upgrade: skipping it
// would record the new version over a conversion that never ran, and no
// later upgrade would run it.
bool ReloadSource(TBexoDatabase& db, TBexoMemTable& table) {
  TMemberOutcome outcome = TMemberOutcome::NotRead;
  db.LoadTable(table, &outcome);
  if (outcome == TMemberOutcome::Absent) return false;
  if (outcome != TMemberOutcome::Loaded) throw EReadFileError(db.DatabaseName());
  if (!table.Active()) table.Open();  // an empty member loads no structure and leaves it closed
  return true;
}

// Appends every row of `from` to `into`, field i taking the value of field
// i (nulls stay null) over the fields of `from`; `into` has at least as
// many (checked when the file was opened).
void CopyRowsByPosition(TMemTable& from, TMemTable& into) {
  const size_t count = from.FieldCount();
  for (from.First(); !from.Eof(); from.Next()) {
    into.Append();
    for (size_t i = 0; i < count; ++i) into.Fields(i).SetValue(from.Fields(i).Value());
    into.Post();
  }
}

void StoreAs(TBexoDatabase& db, const std::string& member, TMemTable& table) {
  if (!db.SaveDataSetAs(member, table)) throw ESaveTableError(member);
}

// st_ZJF4 gets mtZJF's structure, with yyfw 80 bytes long.
void ConvertZjf(TdmGcZjf& m) {
  TBexoDatabase& db = m.BexoDB();
  if (!ReloadSource(db, m.stZJF())) return;
  m.mtZJF().ClearTable();
  CopyRowsByPosition(m.stZJF(), m.mtZJF());
  StoreAs(db, m.stZJF().TableName(), m.mtZJF());
}

// The rows of st_GLJHZ go to st_GLJHZ_2, whose further fields stay null;
// st_GLJHZ stays as it is.
void ConvertGljhz(TdmGcZjf& m) {
  TBexoDatabase& db = m.BexoDB();
  if (!m.mtGLJHZ().Active()) m.mtGLJHZ().Open();
  if (!m.stGLJHZ().Active()) m.stGLJHZ().Open();
  if (!ReloadSource(db, m.mtGLJHZ())) return;
  m.stGLJHZ().ClearTable();
  CopyRowsByPosition(m.mtGLJHZ(), m.stGLJHZ());
  if (!db.SaveTable(m.stGLJHZ())) throw ESaveTableError(m.stGLJHZ().TableName());
}

// stGCKK gets mtGCKK's structure and index, its rows copied by field name
// and stored in NodeType order.
void ConvertGckk(TdmGcZjf& m) {
  TBexoDatabase& db = m.BexoDB();
  if (!ReloadSource(db, m.stGCKK())) return;
  if (!m.mtGCKK().Active()) m.mtGCKK().Open();
  m.mtGCKK().LoadFromDataSet(m.stGCKK());
  StoreAs(db, m.stGCKK().TableName(), m.mtGCKK());
}

}  // namespace

void RunVersionSteps(TdmGcZjf& module, const TUpgradeSteps& steps) {
  if (steps.RenameTxbTables) RenameMembers(module.BexoDB(), kTxbRenames);
  if (steps.ConvertZjf) ConvertZjf(module);
  if (steps.ConvertGljhz) ConvertGljhz(module);
  if (steps.ConvertGckk) ConvertGckk(module);
  if (steps.RenameFlTables) RenameMembers(module.BexoDB(), kFlRenames);
}

void EncipherFbfxMembers(TdmGcZjf& module) {
  TBexoDatabase& db = module.BexoDB();
  TBexoMemTable& table = module.st_FBFX4();
  for (std::string_view member : kFbfxMembers) {
    const std::string name(member);
    table.SetTableName(name);
    table.ClearTable();
    TMemberOutcome outcome = TMemberOutcome::NotRead;
    db.LoadTable(table, &outcome);  // EReadFileError when the file itself cannot be read
    if (outcome == TMemberOutcome::Unreadable || outcome == TMemberOutcome::LoadFailed) {
      // One enciphered already stays as it is. Any other that is there but
      // cannot be read (damaged, or a read that failed) would stay in the
      // clear in a file of the protected kind: the upgrade fails rather
      // than report the file converted.
      if (db.MemberEnciphered(name)) continue;
      throw EReadFileError(db.DatabaseName());
    }
    if (outcome == TMemberOutcome::Loaded && table.RecordCount() > 0 && !db.SaveTableProtected(name, table)) {
      throw ESaveTableError(name);
    }
  }
}

}  // namespace projectdb
