#pragma once
// Entry names: how stored UTF-8 bytes become the name the reader hands out,
// how names are compared, and which names may be written below a folder.

#include <string>
#include <string_view>

namespace pack {

// The stored bytes read as UTF-8 and written back as UTF-8: every byte
// sequence that is not valid UTF-8 becomes U+FFFD, so the name handed out is
// always valid text whatever the pack holds.
std::string DecodeUtf8Name(std::string_view stored);

// Names are equal when they differ at most in the case of the letters A..Z.
bool SameEntryName(std::string_view a, std::string_view b);

// The name with a..z made upper case: equal keys for exactly the names that
// SameEntryName calls equal.
std::string EntryNameKey(std::string_view name);

// True when the name, joined to a folder, stays below that folder and
// shows as it is: no leading "\" or "/", no drive ("C:"), no ".." component
// (components split at "\" and at "/"), and no character that ShownText
// escapes (NUL, which would cut the path short, and every other control
// character, which would steer a terminal that shows the name).
bool IsSafeEntryName(std::string_view name);

// Text (a name, a path) for a message or a console line: every character
// that would steer a terminal rather than show is written as an escape,
// "\x1B" for one of U+0000..U+007F and "\u009B" for the others: the C0
// controls, DEL and the C1 controls (which break the line, forge another or
// start an escape sequence), the line and paragraph separators, and the
// bidirectional controls (which reorder what is shown). So is every byte
// that is no part of a UTF-8 character ("\xFF"). All else stays as it is.
std::string ShownText(std::string_view text);

// The name as a relative path of this file system: "\" becomes "/".
std::string EntryNameToRelativePath(std::string_view name);

}  // namespace pack
