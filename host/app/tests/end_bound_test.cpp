// Two ends, one bound: the parent's loss during an orderly end waits for
// the orderly end's releases instead of ending the process under them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/process_end.h"
#include "net/made_folders.h"
#include "platform/process.h"
#include "temp_folder.h"

namespace panehost::app {
namespace {

// Downloads whose targets lie 2,000 folders deep, each folder made by the
// download: the orderly end's removals then take some hundreds of
// milliseconds, longer than the parent's loss alone would give them.
constexpr int kDownloads = 4;
constexpr int kDepth = 2000;
// The parent goes this long after the orderly end began.
constexpr std::chrono::milliseconds kSecondEndAfter{30};
// The child's exit code when it may not hold that many descriptors.
constexpr int kTooFewDescriptors = 3;
// Besides the folders: the process's own, with room to spare.
constexpr rlim_t kOtherDescriptors = 512;

TEST(EndBound, ASecondEndWaitsForTheFirstOnesReleases) {
  const testsupport::TempFolder work;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One descriptor for each folder held.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    if (limit.rlim_max < kDownloads * kDepth + kOtherDescriptors || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      ::_exit(kTooFewDescriptors);
    }
    platform::StartEndBoundKeeper();
    std::vector<std::unique_ptr<net::TMadeFolders>> downloads;
    try {
      for (int d = 0; d < kDownloads; ++d) {
        std::string path = work / ("t" + std::to_string(d)) + "/";
        for (int i = 0; i < kDepth; ++i) path += "d/";
        downloads.push_back(std::make_unique<net::TMadeFolders>(path));
      }
    } catch (...) {
      ::_exit(2);
    }
    // The orderly end: asked for, then the loop's thread releases.
    std::thread orderly([] {
      StopWorkForEnd();
      ReleaseBeforeEnd();
    });
    std::this_thread::sleep_for(kSecondEndAfter);
    EndProcessNow();  // the parent's loss
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kTooFewDescriptors) GTEST_SKIP() << "the descriptor limit is too low";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::is_empty(work.Path())) << "the second end cut the first one's removals short";
}

}  // namespace
}  // namespace panehost::app
