// Splitting of member names and item paths at their last "\". Names are GBK
// text, so a "\" that is the second byte of a double-byte character is no
// separator.
#pragma once

#include <string>
#include <string_view>

namespace datamend {

// The text after the last "\" (all of it when there is none).
std::string FileNamePart(std::string_view path);
// The text up to and including the last "\" (empty when there is none).
std::string DirectoryPart(std::string_view path);
// "X:" for a path starting with a drive letter, "\\server\share" for a
// network path, else empty.
std::string DrivePart(std::string_view path);

}  // namespace datamend
