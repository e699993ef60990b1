#pragma once
// The data path: the folder inside a project file that holds a project's
// members. It is held in the form in which the archive lists the members
// stored there, so that what the database stores under a data path it
// finds again under the same data path, and nowhere else.
#include <string>
#include <string_view>

namespace projectdb {

// `value` (GBK) as a data path: characters of code 0 to 32 trimmed from both
// ends; "/" is a folder separator like "\" (the archive stores every "\" as
// "/" and lists every "/" as "\"); one leading separator names the
// archive's root, as the archive writer takes it; a path that is not empty
// ends in "\" (a "\" that is the second byte of a character ends nothing).
std::string DataPathForm(std::string_view value);

// True when the members stored in the folder `dataPath` (a DataPathForm) are
// listed in that very folder again. False when the writer would store them
// in another folder (it drops a drive and a leading "\") or when the path's
// last "\" is the second half of a character (text that ends in half a
// character): its members would lie where no open of it looks, and each
// store would add one more of them.
bool DataPathHolds(std::string_view dataPath);

}  // namespace projectdb
