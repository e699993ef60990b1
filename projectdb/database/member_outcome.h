#pragma once
// What reading a member of a project file came to, so that a caller can tell
// a member that is not there from one that is there but could not be read.
#include <cstdint>
#include <map>
#include <string>

#include "database/project_archive.h"

namespace projectdb {

enum class TMemberOutcome {
  NotRead,     // nothing was read: the file was refused or could not be opened
  Absent,      // the archive holds no such member
  Unreadable,  // present, but its bytes are not sound (wrong or missing password, CRC, damage)
  LoadFailed,  // extracted, but the table could not be loaded from the bytes
  Loaded,      // loaded (an empty member: the table has no rows)
};

// What the last opening of all tables (ReadAllTables) found.
struct TOpenReport {
  TArchiveState Archive = TArchiveState::NotOpened;
  TMemberOutcome Profile = TMemberOutcome::NotRead;
  // By registry key (the table name in ASCII upper case), one entry per
  // table registered at the time of the open.
  std::map<std::string, TMemberOutcome> Tables;

  // NotRead for a key that was not registered.
  TMemberOutcome TableOutcome(const std::string& key) const {
    const auto found = Tables.find(key);
    return found == Tables.end() ? TMemberOutcome::NotRead : found->second;
  }
};

}  // namespace projectdb
