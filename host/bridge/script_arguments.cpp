/*
 * Reads typed arguments from a script message's list and builds that list from the message's JSON
 * body. The readers return defaults rather than failing, so a handler can read any index without
 * checking its type.
 */
#include "bridge/script_arguments.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace panehost::bridge {

// The static empty string keeps the returned reference valid for a missing or non-text argument.
const std::string& ArgumentText(const ScriptArguments& args, size_t index) {
  static const std::string kNone;
  if (index >= args.size()) return kNone;
  const auto* text = std::get_if<std::string>(&args[index]);
  return text != nullptr ? *text : kNone;
}

int32_t ArgumentInteger(const ScriptArguments& args, size_t index) {
  if (index >= args.size()) return 0;
  const auto* value = std::get_if<int32_t>(&args[index]);
  return value != nullptr ? *value : 0;
}

ScriptArguments ScriptArgumentsFromJson(std::string_view json) {
  ScriptArguments args;
  // Parsing without exceptions turns malformed text into a discarded value, which is no array, so
  // the list stays empty.
  const auto body = nlohmann::json::parse(json, nullptr, false);
  if (!body.is_array()) return args;
  for (const auto& element : body) {
    if (element.is_string()) {
      args.emplace_back(element.get<std::string>());
    } else if (element.is_number_unsigned() &&
               element.get<uint64_t>() > std::numeric_limits<int32_t>::max()) {
      args.emplace_back(std::monostate{});
    } else if (element.is_number_integer()) {
      const auto v = element.get<int64_t>();
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
        args.emplace_back(static_cast<int32_t>(v));
      } else {
        args.emplace_back(std::monostate{});
      }
    } else if (element.is_number_float()) {
      // Only a finite whole value in range counts: 5.0 gives 5, while 2.5, 1e10 and NaN give
      // nothing.
      const double d = element.get<double>();
      if (std::isfinite(d) && std::trunc(d) == d && d >= std::numeric_limits<int32_t>::min() &&
          d <= std::numeric_limits<int32_t>::max()) {
        args.emplace_back(static_cast<int32_t>(d));
      } else {
        args.emplace_back(std::monostate{});
      }
    } else {
      args.emplace_back(std::monostate{});
    }
  }
  return args;
}

}  // namespace panehost::bridge
