// The upgrade leaves its backup copy below the folder of the program it runs
// in. So that the tests' copies never pile up in the build tree, the test
// program copies itself into a private temporary folder, runs the tests
// from there, and removes the folder afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

constexpr const char* kRelocatedVariable = "UPGRADE_TEST_RELOCATED";

int RunRelocated(char** argv) {
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "upgrade_test_XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {  // mode 0700
    std::cerr << "cannot make a temporary folder\n";
    return 1;
  }
  const fs::path copy = fs::path(folder) / "upgrade_test";
  std::error_code ec;
  fs::copy_file("/proc/self/exe", copy, ec);
  if (ec) {
    std::cerr << "cannot copy the test program: " << ec.message() << "\n";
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

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kRelocatedVariable) == nullptr) return RunRelocated(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
