// Matching of names against masks: "*" any run, "?" one character, "<set>"
// one character of a set ("<!set>" or "<^set>" outside it), "*<set>" a run
// restricted to a set. Letters A to Z match without regard to case; every
// other byte matches only itself.
#pragma once

#include <string_view>

namespace datamend {

// Why a name did or did not match (the result of MatchPattern).
enum MatchResult : int {
  kMatchValid = 1,           // the name matches the mask
  kMatchEndOfMask = 2,       // the mask is used up, characters of the name are left
  kMatchAbort = 3,           // the name is used up, or a star met a character outside its set
  kMatchRangeRefused = 4,    // a "<set>" refused the name's character
  kMatchLiteralDiffers = 5,  // a literal character of the mask differs
  kMatchBadPattern = 6,      // a malformed "<set>"
};

// MatchPattern(Mask, Name) = kMatchValid.
bool IsMatch(std::string_view mask, std::string_view name);

// One of MatchResult. Takes time in proportion to the mask's length times the
// name's, whatever the number of stars. Stateless between calls and safe to
// call from several threads: the star set lives for one call only.
int MatchPattern(std::string_view mask, std::string_view name);

}  // namespace datamend
