/*
 * Splits parameter text into arguments at blanks and tabs outside double quotes, which are
 * dropped.
 */
#include "net/shell_opener.h"

namespace net {

std::vector<std::string> SplitParams(std::string_view params) {
  std::vector<std::string> result;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (char c : params) {
    if (c == '"') {
      // A quote counts as argument text, so "" yields one empty argument.
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) result.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) result.push_back(std::move(current));
  return result;
}

}  // namespace net
