#pragma once
// The version upgrade of a project file, in process. The library's C export
// wraps this function; everything it needs lies below this folder.
#include <string_view>

namespace projectdb {
// Runs the upgrade; true when it completed (the result byte 1). A refusal
// that the original reports only through the result byte answers false;
// failures that leave the function with an exception throw a
// std::exception whose what() is the message in GBK (e.g. "读文件错误 - "
// followed by the file name).
bool UpgradeFile16(std::string_view newVersion, std::string_view oldVersion, std::string_view fileSpec);
}  // namespace projectdb
