// The kinds of archive file sets, shared by the reader (which detects the kind
// of a set it opens) and the writer (which writes in the kind it is set to).
#pragma once

#include <cstdint>

namespace datamend {

// A single file, a set spanned over removable disks (every part under the
// archive's own name), or numbered part files beside each other.
enum class TMultiMode : uint8_t { mmNone, mmSpan, mmBlocks };

}  // namespace datamend
