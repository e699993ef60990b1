// The writer's mask lists: disk files never added and entry names stored
// without compression.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace datamend {

// True when a mask of the list matches: text and masks are lower-cased
// (ASCII only); a mask holding "\" is matched against the whole text, any
// other against its file-name part (after the last "\"). An empty list
// matches nothing.
bool MatchesMaskList(const std::vector<std::string>& masks, std::string_view text);

}  // namespace datamend
