// The host's memory stays bounded whatever the size of what it takes in:
// the real Panehost inside the parent stand-in, its peak resident size
// (VmHWM) watched while it downloads, unpacks, hashes and receives inputs
// of a gigabyte or more. No test asserts on how long anything takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "big_inputs.h"
#include "host_session.h"
#include "temp_folder.h"
#include "test_http_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HostSession;
namespace fs = std::filesystem;

constexpr auto kStartCeiling = 60s;
constexpr auto kWaitCeiling = 30s;
// A gigabyte through the host (with the sanitizers, too) may take minutes.
constexpr auto kLargeCeiling = 600s;

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kGiB = 1u << 30;
// The sanitizer build keeps freed memory aside (up to 256 MiB) to catch its
// use after free, so that much more may stay resident there.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kQuarantineKiB = 256 * 1024;
#else
constexpr long kQuarantineKiB = 0;
#endif
// What a gigabyte-sized input may add to the host's peak over that of the
// host that has only loaded its page: the few blocks it works in, and room
// for the engine's and the allocator's own.
constexpr long kGrowthBoundKiB = 256 * 1024 + kQuarantineKiB;

const std::string kPanehost = PANEHOST_PATH;
const std::string kStandIn = STANDIN_PATH;

// An ID for a block the test makes, far from the host's and the stand-in's.
std::int32_t OwnBlockId(int n) {
  return 1700000000 + (::getpid() % 100000) * 10 + n;
}

bool Eventually(const std::function<bool()>& done) {
  return testsupport::Eventually(done, kLargeCeiling);
}

std::uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class HostMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("no_proxy", "*", 1);
    served_ = new net::test::TempFolder();
    server_ = new net::test::TestHttpServer(served_->Path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete served_;
  }

  void SetUp() override { StartHost(); }

  void StartHost() {
    tmp_.Write("page.html", testsupport::HostTestPage("page"));
    host_.reset();
    host_.emplace(testsupport::HostSessionOptions{kStandIn,
                                                  kPanehost,
                                                  tmp_.Path().string() + "/",
                                                  {"-o:" + tmp_ / "page.html"},
                                                  {},
                                                  {},
                                                  tmp_ / "stderr.txt",
                                                  false});
    ASSERT_TRUE(host_->WaitReady("page", kStartCeiling)) << "the page did not load";
    baselineKiB_ = host_->PeakResidentKiB();
  }

  // How far the host's peak has grown since its page loaded.
  long GrowthKiB() const { return host_->PeakResidentKiB() - baselineKiB_; }

  std::string Download(const std::string& path, const std::string& file, bool zip) {
    return "JS_VM.getJson(JSON.stringify({Command: 1, URL: '" + server_->Url(path) + "', FileName: '" + file +
           "', IsZip: " + (zip ? "true" : "false") + "}))";
  }

  static net::test::TempFolder* served_;
  static net::test::TestHttpServer* server_;
  testsupport::TempFolder tmp_;
  std::optional<HostSession> host_;
  long baselineKiB_ = 0;
};

net::test::TempFolder* HostMemory::served_ = nullptr;
net::test::TestHttpServer* HostMemory::server_ = nullptr;

TEST_F(HostMemory, LargeDownloadsGoToDiskInBlocks) {
  struct Case {
    const char* what;
    std::string path;
    bool zip;
  };
  const Case cases[] = {
      {"a body without a length", "/noclen-bytes/" + std::to_string(kGiB), false},
      {"a zlib body inflating to 1 GiB", "/zlib-zeros/" + std::to_string(kGiB), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = tmp_ / ("dl" + std::to_string(n++));
    const std::string file = folder + "/file.bin";
    ASSERT_TRUE(host_->Run(Download(c.path, file, c.zip)));
    EXPECT_TRUE(Eventually([&] { return SizeOf(file) == kGiB; }));
    EXPECT_LT(GrowthKiB(), kGrowthBoundKiB);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"file.bin"});
    fs::remove(file);
  }
}

// The host ends while a body that never ends is being written: by SIGTERM
// (an orderly end) or because the parent went away. Either way the target
// is still the old file and no partial file is left.
TEST_F(HostMemory, ABodyThatNeverEndsIsCutOffByTheEndOfTheHost) {
  for (const std::string ending : {"quit", "destroy-parent"}) {
    SCOPED_TRACE(ending);
    const std::string folder = tmp_ / ("endless-" + ending);
    const std::string file = folder + "/file.bin";
    tmp_.Write("endless-" + ending + "/file.bin", "old");
    ASSERT_TRUE(host_->Run(Download("/noclen-bytes/endless", file, false)));
    // A gigabyte of it has gone through the host.
    EXPECT_TRUE(Eventually([&] {
      for (const auto& name : Names(folder)) {
        if (name != "file.bin" && SizeOf(folder + "/" + name) >= kGiB) return true;
      }
      return false;
    }));
    EXPECT_LT(GrowthKiB(), kGrowthBoundKiB);
    ASSERT_TRUE(host_->Command(ending));
    EXPECT_EQ(host_->Process().WaitForLine(
                  [](const std::string& l) { return l.rfind("EXITED", 0) == 0 || l.rfind("KILLED", 0) == 0; },
                  kWaitCeiling),
              "EXITED 0");
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"file.bin"});
    if (ending == "quit") StartHost();
  }
}

TEST_F(HostMemory, APackEntryInflatesToItsFileInBlocks) {
  const std::string pack = tmp_ / "big.pack";
  testsupport::WritePackWithZeros(pack, "big.bin", kGiB,
                                  {{"after.html", testsupport::HostTestPage("after")}});
  ASSERT_TRUE(host_->Command(R"(navigate {"Path":")" + pack + R"(","Url":"after.html"})"));
  EXPECT_TRUE(host_->PageBlock("loaded after", kLargeCeiling));
  EXPECT_EQ(SizeOf(tmp_ / "cef/temp/big.bin"), kGiB);
  EXPECT_LT(GrowthKiB(), kGrowthBoundKiB);
}

TEST_F(HostMemory, Command2HashesALargeFileInBlocks) {
  const std::string file = tmp_ / "big.bin";
  ASSERT_TRUE(testsupport::MakeSparseFile(file, 2 * kGiB));
  ASSERT_TRUE(host_->Run("JS_VM.getJson(JSON.stringify({Command: 2, FileName: '" + file + "'}))"));
  const auto answer = host_->PageBlock("echo:", kLargeCeiling);
  ASSERT_TRUE(answer);
  // The MD5 of 2 GiB of zero bytes.
  EXPECT_NE(answer->find(R"("Size":2147483648,"Hash":"a981130cf2b7e09f4686dc273cf7187e")"), std::string::npos)
      << *answer;
  EXPECT_LT(GrowthKiB(), kGrowthBoundKiB);
}

// A block whose header declares 1 GiB in a block of that size, all holes:
// it costs its sender nothing, and is acknowledged and dropped.
TEST_F(HostMemory, ABlockDeclaringAGigabyteIsAcknowledgedAndDropped) {
  const std::int32_t id = OwnBlockId(1);
  testsupport::HandMadeBlock block(id, host_->MessageWindow(), static_cast<std::uint32_t>(kGiB), 12 + kGiB);
  ASSERT_TRUE(block.Made());
  ASSERT_TRUE(host_->Command("post 1 " + std::to_string(id)));
  ASSERT_TRUE(host_->Command("text after"));
  EXPECT_TRUE(host_->PageBlock("echo:after", kWaitCeiling));
  EXPECT_EQ(host_->CountLines("CM_IPC_FREEMAPPING"), 2) << "the dropped block and the text after it";
  EXPECT_LT(GrowthKiB(), kGrowthBoundKiB);
  // Once dropped without a word.
  std::ifstream errors(tmp_ / "stderr.txt");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(errors), {})
                .find("Panehost: a text from the parent was dropped: its 1073741824 bytes are more than the "
                      "268435456 taken\n"),
            std::string::npos);
}

// A text of 100 Mi characters (200 MiB as UTF-16) for the page: copied once
// from its block, and each form of it let go when the next exists; the
// largest part is the engine's own copies of the script that carries it.
TEST_F(HostMemory, AHundredMebicharacterTextForThePageCostsAFewTimesItsSize) {
  constexpr std::size_t kUnits = 100 * kMiB;
  constexpr long kPayloadKiB = static_cast<long>(kUnits * 2 / 1024);
  const std::int32_t id = OwnBlockId(2);
  testsupport::HandMadeBlock block(id, host_->MessageWindow(), static_cast<std::uint32_t>(kUnits * 2 + 2),
                                   12 + kUnits * 2 + 2);
  ASSERT_TRUE(block.WriteText(std::u16string(kUnits, u'a')));
  ASSERT_TRUE(host_->Command("post 1 " + std::to_string(id)));
  EXPECT_TRUE(host_->PageBlock("echo-length:" + std::to_string(kUnits), kLargeCeiling));
  EXPECT_LT(GrowthKiB(), 3 * kPayloadKiB + kQuarantineKiB);
}

}  // namespace
