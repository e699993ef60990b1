#pragma once
// The check a project file's name must pass before the database reads it as
// a whole or saves all tables into it. Names are GBK text; a path splits
// into its folder part (up to and including the last "/", "\" or ":") and its
// name part (the rest), character by character, so the second byte of a
// double-byte character never splits it.
#include <string>
#include <string_view>

namespace projectdb {

struct TPathParts {
  std::string_view Folder;  // empty, or ending in "/", "\" or ":"
  std::string_view Name;
};

TPathParts SplitFilePath(std::string_view path);

// The name part holds none of the characters " * / : < > ? \ | (each byte is
// looked at, so a trail byte equal to one of them counts).
bool IsValidFileName(std::string_view namePart);
// The folder part holds none of the characters " * < > ? | (bytes as above);
// "/", "\" and ":" are allowed there.
bool IsValidFilePath(std::string_view folderPart);

// The whole check: the name part is not blank, does not begin with "数据",
// and both parts hold only allowed characters; and the path converts to the
// file system's form exactly (FileSystemPathOf).
bool FileNameAccepted(std::string_view path);

// The extension of the name part: the text after its last ".", empty when
// there is none.
std::string_view ExtensionOf(std::string_view path);

}  // namespace projectdb
