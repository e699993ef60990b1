#include "net/shell_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace net {
namespace {

// Runs argv[0] found on PATH; false when it could not be started at all.
bool SpawnAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

TShellOpener DefaultShellOpener() {
  return [](const std::string& file, const std::vector<std::string>& params) {
    std::vector<std::string> args{"xdg-open", file};
    args.insert(args.end(), params.begin(), params.end());
    if (SpawnAndWait(args)) return;
    args = {"gio", "open", file};
    args.insert(args.end(), params.begin(), params.end());
    SpawnAndWait(args);
  };
}

std::vector<std::string> SplitParams(std::string_view params) {
  std::vector<std::string> result;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (char c : params) {
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) result.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) result.push_back(std::move(current));
  return result;
}

}  // namespace net
