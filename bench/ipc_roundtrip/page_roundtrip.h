#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The whole path, page -> host -> parent -> acknowledgment: a page in the
// real Panehost calls JS_VM.getJson with a text, the host makes a block
// and announces it, the parent stand-in reads and acknowledges it and
// answers "next" to the page (a block of its own, acknowledged in turn),
// which then sends the next text. `inFlight` texts are sent at once and
// answered before the next batch goes. The page counts its round trips;
// empty when the programs could not be run.
struct PageCase {
  std::size_t payloadBytes;
  std::size_t inFlight;
};

struct PageRoundTrips {
  std::size_t payloadBytes;
  std::size_t inFlight;
  std::uint64_t roundTrips;
  double seconds;
};

std::vector<PageRoundTrips> MeasurePageRoundTrips(const std::vector<PageCase>& cases);
