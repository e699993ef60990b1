#include "page_roundtrip.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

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

// The page runs the loops and reports "RESULT bytes:inFlight:count:ms ..."
// through getJson. A text of n units is a payload of 2n + 2 bytes. With
// more than one text in flight the page sends the next batch once the
// parent has answered every text of the last one.
std::string Page(const std::vector<PageCase>& cases) {
  std::string list;
  for (const auto& c : cases) {
    list += (list.empty() ? "[" : ",[") + std::to_string(c.payloadBytes) + "," + std::to_string(c.inFlight) + "]";
  }
  return R"(<!doctype html><meta charset="utf-8"><script>
var cases = [)" + list + R"(], runFor = )" + std::to_string(kRunForMs) + R"(, warmUp = )" +
         std::to_string(kWarmUp) + R"(;
var index = -1, text = '', batch = 1, waiting = 0, warm = 0, count = 0, start = 0, results = [], done = false;
function send() { waiting = batch; for (var i = 0; i < batch; i++) JS_VM.getJson(text); }
function next() {
  index++;
  if (index >= cases.length) { done = true; JS_VM.getJson('RESULT ' + results.join(' ')); return; }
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
    results.push(cases[index][0] + ':' + batch + ':' + count + ':' + elapsed);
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
  const auto line = standIn.WaitForLine(
      [](const std::string& l) { return l.rfind("BLOCK ", 0) == 0 && l.find(" text=RESULT ") != std::string::npos; },
      kRunCeiling);
  standIn.WriteLine("quit");
  standIn.WaitExit(kStartCeiling);
  if (!line) {
    std::fprintf(stderr, "page round trip: no result from the page\n");
    return results;
  }
  std::istringstream in(line->substr(line->find(" text=RESULT ") + 13));
  std::string item;
  while (in >> item) {
    PageRoundTrips r{};
    double ms = 0;
    unsigned long long count = 0;
    if (std::sscanf(item.c_str(), "%zu:%zu:%llu:%lf", &r.payloadBytes, &r.inFlight, &count, &ms) == 4) {
      r.roundTrips = count;
      r.seconds = ms / 1000.0;
      results.push_back(r);
    }
  }
  return results;
}
