// The host's peak resident size (VmHWM of the Panehost process) for inputs
// whose size a page, a server or the parent chooses: each case runs in a
// fresh host inside the parent stand-in and prints the peak once the input
// has been taken in, beside the peak of a host that only loaded its page.
//
// usage: bench_host_memory [PANEHOST STANDIN]   (default: the built ones)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "big_inputs.h"
#include "host_session.h"
#include "pack/pack_format.h"
#include "temp_folder.h"
#include "test_http_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HostSession;

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kGiB = 1u << 30;
// The start ceiling bounds only the host loading its first page, while the case ceiling bounds
// each case's body, which may move gigabytes.
constexpr auto kStartCeiling = 60s;
constexpr auto kCaseCeiling = 600s;
// IDs of the hand-made blocks; far from the host's (its tick count) and
// the stand-in's own (negative).
constexpr std::int32_t kBigBlockId = 1900000001;
constexpr std::int32_t kTextBlockId = 1900000002;

// Defaults come from build-time macros and are replaced only when main gets exactly two arguments.
std::string gPanehost = PANEHOST_PATH;
std::string gStandIn = STANDIN_PATH;

// Polls `done` until it returns true or the case ceiling passes, so a case that never finishes
// reports false instead of hanging.
bool Eventually(const std::function<bool()>& done) {
  return testsupport::Eventually(done, kCaseCeiling);
}

// file_size reports an error through `ec` rather than throwing, so a missing or unreadable file
// gives false, never a match.
bool HasSize(const std::string& path, std::uint64_t size) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec) == size && !ec;
}

// Runs one case in a fresh host and prints its peak.
void Measure(const char* name,
             const std::function<bool(HostSession&, const testsupport::TempFolder&)>& body) {
  // Each case gets its own folder, page and host, so one case's peak never includes memory left by
  // an earlier case.
  testsupport::TempFolder tmp;
  tmp.Write("page.html", testsupport::HostTestPage("page"));
  HostSession host({gStandIn,
                    gPanehost,
                    tmp.Path().string() + "/",
                    {"-o:" + tmp / "page.html"},
                    {},
                    {},
                    tmp / "stderr.txt",
                    true});
  // A host that never loads its page is reported and skipped; `body` does not run.
  if (!host.WaitReady("page", kStartCeiling)) {
    std::printf("%-46s  host did not start\n", name);
    return;
  }
  const bool done = body(host, tmp);
  // The peak is read after `body` returns, so it covers taking in the input; KiB are divided down
  // to whole MiB, e.g. 1,536,000 KiB prints as 1500.
  const long peak = host.PeakResidentKiB();
  std::printf("%-46s  peak %6ld MiB%s\n", name, peak / 1024, done ? "" : "  (did not complete)");
  std::fflush(stdout);
}

// A pack of `count` entries without data whose names are one letter each
// (6 pack bytes an entry: the smallest an entry can be), then the page
// `page` as "after.html". Returns the pack's size.
std::uint64_t WritePackOfTinyEntries(const std::string& path, std::size_t count, const std::string& page) {
  // Header space is reserved first and filled last, because the checksum covers every byte after
  // the header, entries included.
  std::vector<std::uint8_t> bytes(pack::kHeaderSize);
  const auto entry = [&](const std::string& name, const std::string& data) {
    std::uint8_t head[pack::kEntryFixedSize];
    // The length field counts the entry's fixed part, its name and its data, e.g. a fixed part
    // plus 1 name byte and no data for a one-letter entry.
    pack::WriteLe32(head, static_cast<std::uint32_t>(pack::kEntryFixedSize + name.size() + data.size()));
    head[4] = static_cast<std::uint8_t>(name.size());
    bytes.insert(bytes.end(), head, head + sizeof head);
    std::vector<std::uint8_t> stored(name.begin(), name.end());
    // The name is stored in the pack's encoded form; head[4] still holds the plain name length.
    pack::EncodeName(stored, head[4]);
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
  };
  // Names cycle through a to z, so most entries share a name with others.
  for (std::size_t i = 0; i < count; ++i) entry(std::string(1, static_cast<char>('a' + i % 26)), "");
  entry("after.html", page);
  bytes[0] = pack::kSignature0;
  bytes[1] = pack::kSignature1;
  pack::WriteLe16(bytes.data() + pack::kVersionOffset, pack::kFormatVersion);
  pack::WriteLe32(bytes.data() + pack::kChecksumOffset,
                  pack::PackChecksum(std::span(bytes).subspan(pack::kHeaderSize)));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes.size();
}

// Builds the page expression for a Command 1 download; `zip` sets IsZip, asking the host to
// inflate the body before writing it.
std::string Download(const std::string& url, const std::string& file, bool zip) {
  return "JS_VM.getJson(JSON.stringify({Command: 1, URL: '" + url + "', FileName: '" + file +
         "', IsZip: " + (zip ? "true" : "false") + "}))";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    gPanehost = argv[1];
    gStandIn = argv[2];
  }
  // no_proxy "*" keeps the host's requests to the local test server off any proxy in the
  // environment.
  setenv("no_proxy", "*", 1);
  net::test::TempFolder served;
  net::test::TestHttpServer server(served.Path());

  // The baseline peak, against which every later case is read.
  Measure("page loaded, nothing else", [](HostSession&, const auto&) { return true; });

  Measure("download, 1 GiB body without a length", [&](HostSession& host, const auto& tmp) {
    const std::string file = tmp / "dl/plain.bin";
    host.Run(Download(server.Url("/noclen-bytes/" + std::to_string(kGiB)), file, false));
    // The case counts as complete only when the file reaches exactly 1 GiB.
    return Eventually([&] { return HasSize(file, kGiB); });
  });

  Measure("download, IsZip body inflating to 2 GiB", [&](HostSession& host, const auto& tmp) {
    const std::string file = tmp / "dl/zeros.bin";
    host.Run(Download(server.Url("/zlib-zeros/" + std::to_string(2 * kGiB)), file, true));
    return Eventually([&] { return HasSize(file, 2 * kGiB); });
  });

  // Completion is the page "after.html" from the pack loading, which follows the 2 GiB entry.
  Measure("pack entry inflating to 2 GiB", [&](HostSession& host, const auto& tmp) {
    const std::string pack = tmp / "big.pack";
    testsupport::WritePackWithZeros(pack, "big.bin", 2 * kGiB,
                                    {{"after.html", testsupport::HostTestPage("after")}});
    host.Command(R"(navigate {"Path":")" + pack + R"(","Url":"after.html"})");
    return host.PageBlock("loaded after", kCaseCeiling).has_value();
  });

  // `name` outlives each Measure call because Measure runs its body before returning.
  for (const std::size_t entries : {2'000'000u, 10'000'000u}) {
    const std::string name = "pack of " + std::to_string(entries / 1'000'000) + " M one-letter entries";
    Measure(name.c_str(), [&](HostSession& host, const auto& tmp) {
      const std::string pack = tmp / "tiny.pack";
      const std::uint64_t size = WritePackOfTinyEntries(pack, entries, testsupport::HostTestPage("after"));
      // The pack's size is printed before navigating, beside the case's peak line.
      std::printf("%-46s  (the pack: %llu MiB)\n", name.c_str(),
                  static_cast<unsigned long long>(size / kMiB));
      host.Command(R"(navigate {"Path":")" + pack + R"(","Url":"after.html"})");
      return host.PageBlock("loaded after", kCaseCeiling).has_value();
    });
  }

  Measure("command 2 on a 2 GiB file", [&](HostSession& host, const auto& tmp) {
    const std::string file = tmp / "big.bin";
    testsupport::MakeSparseFile(file, 2 * kGiB);
    host.Run("JS_VM.getJson(JSON.stringify({Command: 2, FileName: '" + file + "'}))");
    return host.PageBlock("echo:", kCaseCeiling).has_value();
  });

  Measure("parent block declaring 1 GiB (sparse)", [&](HostSession& host, const auto&) {
    // The block declares 1 GiB of payload; the host is handed only its ID through "post 1".
    testsupport::HandMadeBlock block(kBigBlockId, host.MessageWindow(), static_cast<std::uint32_t>(kGiB),
                                     12 + kGiB);
    host.Command("post 1 " + std::to_string(kBigBlockId));
    // The text "done" follows the block, and its echo shows the host got past the block.
    host.Command("text done");
    return host.PageBlock("echo:done", kCaseCeiling).has_value();
  });

  Measure("parent text of 100 Mi characters for the page", [&](HostSession& host, const auto&) {
    const std::size_t units = 100 * kMiB;
    // A text of n units takes 2n + 2 bytes: 104,857,600 units give a payload of 209,715,202 bytes.
    testsupport::HandMadeBlock block(kTextBlockId, host.MessageWindow(),
                                     static_cast<std::uint32_t>(units * 2 + 2), 12 + units * 2 + 2);
    block.WriteText(std::u16string(units, u'a'));
    host.Command("post 1 " + std::to_string(kTextBlockId));
    // The echoed length, not the text itself, is awaited, so completion means the page saw every
    // unit.
    return host.PageBlock("echo-length:" + std::to_string(units), kCaseCeiling).has_value();
  });

  Measure("page text of 100 Mi characters for the parent", [&](HostSession& host, const auto&) {
    // The page builds the 100 Mi-character text itself; the case ends when a block starting "aaaa"
    // reaches the parent.
    host.Run("JS_VM.getJson('a'.repeat(" + std::to_string(100 * kMiB) + "))");
    return host.PageBlock("aaaa", kCaseCeiling).has_value();
  });
  return 0;
}
