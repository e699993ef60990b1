#pragma once
// The argument list of one script message from the page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace panehost::bridge {

// A text (UTF-8), a 32-bit integer, or anything else (kept as nothing).
using ScriptArgument = std::variant<std::monostate, std::string, int32_t>;
using ScriptArguments = std::vector<ScriptArgument>;

// Argument `index` read as text: empty when missing or not a text.
const std::string& ArgumentText(const ScriptArguments& args, size_t index);
// Argument `index` read as an integer: 0 when missing or not an integer.
int32_t ArgumentInteger(const ScriptArguments& args, size_t index);

// The list from the JSON form of the message body (the web view hands the
// body over as JSON): an array of strings and numbers. Any other body gives
// an empty list; other element types become nothing.
ScriptArguments ScriptArgumentsFromJson(std::string_view json);

}  // namespace panehost::bridge
