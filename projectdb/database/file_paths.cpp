/*
 * Converts GBK paths to UTF-8 only when the conversion is exact, and builds three helpers on it.
 * One compares two paths for one file, one tests for existence, and one flattens a path into a
 * single backup file name. SameFile and FileExists treat a path that does not convert as naming no
 * file.
 */
#include "database/file_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/gbk_text.h"
#include "support/system_calls.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// " ： " and " ｜ " in GBK.
constexpr std::string_view kColonReplacement = "\x20\xA3\xBA\x20";
constexpr std::string_view kSeparatorReplacement = "\x20\xA3\xFC\x20";

}  // namespace

std::optional<std::string> FileSystemPathOf(std::string_view gbkPath) {
  if (gbkPath.find('\0') != std::string_view::npos) return std::nullopt;
  return GbkToUtf8Exact(gbkPath);
}

bool SameFile(std::string_view gbkPathA, std::string_view gbkPathB) {
  const auto a = FileSystemPathOf(gbkPathA);
  const auto b = FileSystemPathOf(gbkPathB);
  if (!a || !b) return false;
  // Resolving takes several calls, made as one.
  const auto resolved = sys::Guarded(std::optional<bool>(false), [&]() -> std::optional<bool> {
    std::error_code ec;
    const auto resolvedA = std::filesystem::weakly_canonical(*a, ec);
    if (ec) return std::nullopt;
    const auto resolvedB = std::filesystem::weakly_canonical(*b, ec);
    if (ec) return std::nullopt;
    return resolvedA == resolvedB;
  });
  // Resolution failed for either path: only identical converted texts count as one file.
  if (!resolved) return *a == *b;
  if (*resolved) return true;
  // Different resolved paths can still be one file through a hard link, so matching device and
  // inode numbers settle it; a stat failure on either side gives false.
  struct stat sa {};
  struct stat sb {};
  return sys::stat(a->c_str(), &sa) == 0 && sys::stat(b->c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool FileExists(std::string_view gbkPath) {
  const auto path = FileSystemPathOf(gbkPath);
  struct stat st {};
  // lstat rather than stat, so a dangling symbolic link still counts as existing.
  return path && sys::lstat(path->c_str(), &st) == 0;
}

std::string BackupFileNameOf(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 16);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A double-byte character is copied whole; "C:\a" becomes "C", the colon replacement, the
    // separator replacement, then "a".
    if (IsGbkLeadByte(static_cast<unsigned char>(c)) && i + 1 < name.size()) {
      out += c;
      out += name[++i];
    } else if (c == ':') {
      out += kColonReplacement;
    } else if (c == '\\' || c == '/') {
      out += kSeparatorReplacement;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace projectdb
