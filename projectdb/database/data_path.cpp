#include "database/data_path.h"

#include <algorithm>

#include "common/gbk_text.h"
#include "database/file_name_check.h"
#include "writer/member_path.h"
#include "writer/stored_directory.h"

namespace projectdb {
namespace {

constexpr char kSeparator = '\\';
// "/" is never the second byte of a double-byte character.
constexpr char kOtherSeparator = '/';

// How the archive object of every database operation has its writer store
// member names (TProjectArchive): folders kept, relative to no root folder,
// without a drive.
const datamend::PathOptions kMemberPaths{
    .storePaths = true, .relativePaths = true, .storeVolumes = false, .rootDir = {}};

// Any member's file name: it holds no separator.
constexpr std::string_view kSampleMember = "PROFILE.INI";

}  // namespace

std::string DataPathForm(std::string_view value) {
  std::string path = TrimControl(value);
  std::replace(path.begin(), path.end(), kOtherSeparator, kSeparator);
  if (!path.empty() && path.front() == kSeparator) path.erase(0, 1);
  // Character by character: a double-byte character whose second byte is
  // 0x5C does not end the folder.
  const bool endsInSeparator = !path.empty() && path.back() == kSeparator && SplitFilePath(path).Name.empty();
  if (!path.empty() && !endsInSeparator) path += kSeparator;
  return path;
}

bool DataPathHolds(std::string_view dataPath) {
  if (dataPath.empty()) return true;
  if (dataPath.find(kOtherSeparator) != std::string_view::npos) return false;
  const std::string member = std::string(dataPath) + std::string(kSampleMember);
  // The folder the writer takes from the name (its last "\" that is a
  // character of its own), then the folder it stores; the reader lists the
  // member in the stored folder.
  return datamend::DirectoryPart(member) == dataPath &&
         datamend::StoredDirectoryForWrite(member, kMemberPaths) == dataPath;
}

}  // namespace projectdb
