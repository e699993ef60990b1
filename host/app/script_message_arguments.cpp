#include "app/script_message_arguments.h"

#include <charconv>

#include "bridge/jsvm_script.h"

namespace panehost::app {

namespace {

// The page script sends integers already cut to 32 bits, so anything else
// (a page that posted to the handler by itself) becomes no argument.
bridge::ScriptArgument IntegerArgument(const std::string& text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) {
    return std::monostate{};
  }
  return value;
}

}  // namespace

bridge::ScriptArguments ScriptArgumentsFromTexts(const std::string& name, std::vector<std::string> texts) {
  bridge::ScriptArguments args;
  const bool integers = name == bridge::kMsgSetSize;
  for (auto& text : texts) {
    if (integers) {
      args.push_back(IntegerArgument(text));
    } else {
      args.emplace_back(std::move(text));
    }
  }
  return args;
}

}  // namespace panehost::app
