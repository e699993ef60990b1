#pragma once

#include <string>
#include <vector>

#include "bridge/script_arguments.h"

namespace panehost::app {

// The web view hands each script message over as a list of texts. JS_VM
// sends setSize's two arguments as 32-bit integers and every other
// argument as a string, so the message name tells how to read them back.
bridge::ScriptArguments ScriptArgumentsFromTexts(const std::string& name, std::vector<std::string> texts);

}  // namespace panehost::app
