// Settings, events and the view of the existing archive that one build of
// the archive writer works with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/end_central.h"
#include "records/sorted_zip.h"
#include "records/zip_header_info.h"
#include "stream/stream.h"

namespace datamend {

// How a disk file meets an existing entry of the same stored name.
enum class TZipAction : uint8_t { zaUpdate, zaReplace, zaFreshen };
enum class TUpdateAction : uint8_t { uaReplacing, uaKeeping };
// Why an item was not written (mapped onto the reader's skip reasons).
enum class PackSkipCause : uint8_t { NoOverwrite, FileOpenError };

// The writer's own settings, as its published properties hold them.
struct PackSettings {
  int32_t packLevel = 6;  // 0 stores; 1..9 deflate level
  bool recurse = false;
  bool dispose = false;
  bool storePaths = false;
  bool relativePaths = false;
  bool storeVolumes = false;
  TZipAction zipAction = TZipAction::zaUpdate;
  bool store83Names = false;
  std::string tempPath;
  bool skipIfArchiveBitNotSet = false;
  bool resetArchiveBitOnZip = false;
  std::vector<std::string> excludeList;
  std::vector<std::string> noCompressList;
  bool addDirEntriesOnRecurse = false;
};

// The events of a build, without their sender (the component binds it).
struct PackHooks {
  std::function<void(int32_t numFiles, int64_t totalBytes, TEndCentral& end, bool& stopNow)> startZipInfo;
  std::function<void(const std::string& name, TZipHeaderInfo& header, bool& skip)> startZip;
  std::function<void(const std::string& name, int32_t uncompressed, int32_t compressed, int32_t zipSize)>
      endZip;
  std::function<void(TUpdateAction action, int32_t fileIndex)> update;
  std::function<void(const std::string& name)> noSuchFile;
  std::function<void(const std::string& name)> recursingFile;
  std::function<void(const std::string& name, bool& skip)> disposeFile;
  std::function<void(PackSkipCause cause, const std::string& name, int32_t fileIndex, bool& retry)> skipping;
  std::function<void(int32_t percent)> filePercent;
  std::function<void(int32_t percent)> totalPercent;
};

// The existing archive as the reader holds it. A build reads the old
// directory in physical order and copies kept entries from its stream.
class OldArchive {
 public:
  virtual ~OldArchive() = default;
  // Opens the archive stream and reads the directory when needed; raises
  // the reader's exception for a file that is no archive.
  virtual void EnsureArchiveOpen() = 0;
  virtual TStream& ArchiveStream() = 0;
  // Physical order; null when no directory has been read.
  virtual TSortedZip* Directory() = 0;
  virtual TEndCentral& EndRecord() = 0;
  // The entry's date as a date-time value.
  virtual double EntryDateTime(const TZipHeaderInfo& entry) = 0;
  // Closes the stream and drops the directory: the file is about to be
  // replaced by the rebuilt archive.
  virtual void CloseArchive() = 0;
};

}  // namespace datamend
