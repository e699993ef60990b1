#pragma once
// The page-script object JS_VM: a user script injected into every frame at
// document start. Each of its functions forwards its arguments, as a list,
// to the host as a script message of the name below.

#include <array>
#include <string_view>

namespace panehost::bridge {

// getJson and setJson cross over: getJson sends "JSContextSendJson".
inline constexpr std::string_view kMsgSendJson = "JSContextSendJson";      // getJson(aJson)
inline constexpr std::string_view kMsgGetJson = "JSContextGetJson";        // setJson(aJson)
inline constexpr std::string_view kMsgSetCaption = "JSContextSetCaption";  // setCaption(aCaption)
inline constexpr std::string_view kMsgSetClose = "JSContextSetClose";      // setClose()
inline constexpr std::string_view kMsgSetSize = "JSContextSetSize";        // setSize(x, y)

inline constexpr std::array<std::string_view, 5> kScriptMessageNames = {
    kMsgSendJson, kMsgGetJson, kMsgSetCaption, kMsgSetClose, kMsgSetSize};

// The user script's text. Text arguments arrive as strings (a missing one
// as ""), the two of setSize as 32-bit integers. getJson and setJson give
// the page the promise of their message, which fails when the text could
// not be handed to the parent.
std::string_view JsVmUserScript();

}  // namespace panehost::bridge
