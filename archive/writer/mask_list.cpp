/*
 * Matches a text against the writer's mask lists, case-insensitively for ASCII, choosing for each
 * mask whether to match the whole text or only its file-name part.
 */
#include "writer/mask_list.h"

#include "match/wildcard_match.h"
#include "support/ascii_text.h"
#include "writer/member_path.h"

namespace datamend {

bool MatchesMaskList(const std::vector<std::string>& masks, std::string_view text) {
  if (masks.empty()) return false;
  const std::string whole = LowerAscii(text);
  const std::string fileName = FileNamePart(whole);
  for (const std::string& m : masks) {
    const std::string mask = LowerAscii(m);
    // For example, "*.txt" is tried against "a.txt" from "dir\a.txt", while "dir\*" is tried
    // against the whole text.
    const bool againstWhole = mask.find('\\') != std::string::npos;
    if (IsMatch(mask, againstWhole ? whole : fileName)) return true;
  }
  return false;
}

}  // namespace datamend
