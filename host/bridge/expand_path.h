#pragma once
// Path prefixes that pages use to name files beside the program.

#include <string>
#include <string_view>

namespace panehost::bridge {

// "cef:\rest" -> programFolder + rest; "app:\rest" -> programFolder + "../"
// + rest; matched in this letter case only, anything else unchanged. The
// rest of a prefixed path is relative in the pages' own notation, so its
// "\" separators become "/". `programFolder` ends with "/".
std::string ExpandPath(std::string_view path, std::string_view programFolder);

}  // namespace panehost::bridge
