#include "page_roundtrip.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "child_process.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Ceilings for the programs to start and for the page to finish its loops.
constexpr auto kStartCeiling = 60s;
constexpr auto kRunCeiling = 120s;
// Milliseconds the page spends on each size, after its warm-up.
constexpr int kRunForMs = 2000;
constexpr int kWarmUp = 20;

// The page runs the loops and reports each case as its own getJson text
// "RESULT bytes:inFlight:count:ms", then "RESULT END"; one text each keeps
// them within the stand-in's brief log of a block. A text of n units is a
// payload of 2n + 2 bytes. With more than one text in flight the page sends
// the next batch once the parent has answered every text of the last one.
std::string Page(const std::vector<PageCase>& cases) {
  std::string list;
  for (const auto& c : cases) {
    list +=
        (list.empty() ? "[" : ",[") + std::to_string(c.payloadBytes) + "," + std::to_string(c.inFlight) + "]";
  }
  return R"(<!doctype html><meta charset="utf-8"><script>
var cases = [)" +
         list + R"(], runFor = )" + std::to_string(kRunForMs) + R"(, warmUp = )" + std::to_string(kWarmUp) +
         R"(;
var index = -1, text = '', batch = 1, waiting = 0, warm = 0, count = 0, start = 0, results = [], done = false;
function send() { waiting = batch; for (var i = 0; i < batch; i++) JS_VM.getJson(text); }
function next() {
  index++;
  if (index >= cases.length) {
    done = true;
    results.forEach(function (r) { JS_VM.getJson('RESULT ' + r); });
    JS_VM.getJson('RESULT END');
    return;
  }
  text = 'x'.repeat(cases[index][0] / 2 - 1);
  batch = cases[index][1];
  warm = warmUp; count = 0;
  send();
}
function GetJsonCallback(b64) {
  if (done || --waiting > 0) return;
  if (warm > 0) { if (--warm === 0) start = performance.now(); send(); return; }
  count += batch;
  var elapsed = performance.now() - start;
  if (elapsed >= runFor) {
    results.push(cases[index][0] + ':' + batch + ':' + count + ':' + elapsed.toFixed(3));
    next();
  } else {
    send();
  }
}
window.addEventListener('load', next);
</script>)";
}

}  // namespace

std::vector<PageRoundTrips> MeasurePageRoundTrips(const std::vector<PageCase>& cases) {
  testsupport::TempFolder tmp;
  const std::string page = tmp.Write("roundtrip.html", Page(cases));
  testsupport::ChildProcess standIn({STANDIN_PATH, "--brief", "--echo", PANEHOST_PATH, "-o:" + page},
                                    {"TMPDIR=" + tmp.Path().string() + "/"});
  std::vector<PageRoundTrips> results;
  if (!standIn.WaitForPrefix("CM_BROWSER_READY", kStartCeiling)) {
    std::fprintf(stderr, "page round trip: Panehost did not start\n");
    return results;
  }
  constexpr std::string_view kResult = " text=RESULT ";
  std::vector<std::string> items;
  bool ended = false;
  while (!ended) {
    const auto line = standIn.WaitForLine(
        [&](const std::string& l) {
          return l.rfind("BLOCK ", 0) == 0 && l.find(kResult) != std::string::npos;
        },
        kRunCeiling);
    if (!line) {
      break;
    }
    std::string item = line->substr(line->find(kResult) + kResult.size());
    ended = item == "END";
    if (!ended) {
      items.push_back(std::move(item));
    }
  }
  standIn.WriteLine("quit");
  standIn.WaitExit(kStartCeiling);
  if (!ended) {
    std::fprintf(stderr, "page round trip: no result from the page\n");
    return results;
  }
  for (const auto& item : items) {
    PageRoundTrips r{};
    double ms = 0;
    unsigned long long count = 0;
    if (std::sscanf(item.c_str(), "%zu:%zu:%llu:%lf", &r.payloadBytes, &r.inFlight, &count, &ms) == 4) {
      r.roundTrips = count;
      r.seconds = ms / 1000.0;
      results.push_back(r);
    } else {
      std::fprintf(stderr, "page round trip: unreadable result \"%s\"\n", item.c_str());
    }
  }
  return results;
}
