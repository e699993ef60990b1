#pragma once
// The upgrade leaves its backup copy below the folder of the program it runs
// in. So that the copies made by tests and benchmarks never pile up in the
// build tree, such a program copies itself into a private temporary folder,
// runs from there, and removes the folder afterwards.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace projectdb::testing {

// In the original program: runs the copy with the same arguments and
// answers its exit status. In the copy: none, and the caller goes on.
inline std::optional<int> RunFromTemporaryCopy(char** argv) {
  namespace fs = std::filesystem;
  static constexpr const char* kRelocatedVariable = "PROJECTDB_RELOCATED_COPY";
  if (std::getenv(kRelocatedVariable) != nullptr) return std::nullopt;
  std::string folder = (fs::temp_directory_path() / "upgrade_run_XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {  // mode 0700
    std::cerr << "cannot make a temporary folder\n";
    return 1;
  }
  const fs::path copy = fs::path(folder) / "program";
  std::error_code ec;
  fs::copy_file("/proc/self/exe", copy, ec);
  if (ec) {
    std::cerr << "cannot copy the program: " << ec.message() << "\n";
    fs::remove_all(folder, ec);
    return 1;
  }
  fs::permissions(copy, fs::perms::owner_all, ec);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kRelocatedVariable, "1", 1);
    ::execv(copy.c_str(), argv);
    std::_Exit(127);
  }
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  fs::remove_all(folder, ec);
  if (child < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace projectdb::testing
