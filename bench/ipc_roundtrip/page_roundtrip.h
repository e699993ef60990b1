#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The whole path, page -> host -> parent -> acknowledgment: a page in the
// real Panehost calls JS_VM.getJson with a text, the host makes a block
// and announces it, the parent stand-in reads and acknowledges it and
// answers "next" to the page, which then sends the next text. The page
// counts its round trips; empty when the programs could not be run.
struct PageRoundTrips {
  std::size_t payloadBytes;
  std::uint64_t roundTrips;
  double seconds;
};

std::vector<PageRoundTrips> MeasurePageRoundTrips(const std::vector<std::size_t>& payloadBytes);
