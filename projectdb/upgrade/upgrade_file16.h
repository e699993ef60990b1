#pragma once
// The version upgrade of a project file, in process. The library's C export
// wraps this function; everything it needs lies below this folder.
#include <string>
#include <string_view>

namespace projectdb {
// Runs the upgrade; true when it completed (the result byte 1). A refusal
// that the original reports only through the result byte answers false;
// failures that leave the function with an exception throw a
// std::exception whose what() is the message in GBK (e.g. "读文件错误 - "
// followed by the file name).
bool UpgradeFile16(std::string_view newVersion, std::string_view oldVersion, std::string_view fileSpec);

// The same; when it answers false, `refusal` holds a short reason in GBK
// (ASCII words, then " - " and the file name where one is concerned), and
// it is emptied otherwise. Exceptions leave as above.
bool UpgradeFile16(std::string_view newVersion, std::string_view oldVersion, std::string_view fileSpec,
                   std::string& refusal);
}  // namespace projectdb
