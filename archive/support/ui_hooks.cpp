#include "support/ui_hooks.h"

#include <cstdio>
#include <utility>

namespace datamend {
namespace {

MessageBoxHook& messageBoxHook() {
  static MessageBoxHook hook;
  return hook;
}

ProcessMessagesHook& processMessagesHook() {
  static ProcessMessagesHook hook;
  return hook;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) { messageBoxHook() = std::move(hook); }

void SetProcessMessagesHook(ProcessMessagesHook hook) { processMessagesHook() = std::move(hook); }

MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxAnswer defaultAnswer) {
  if (messageBoxHook()) return messageBoxHook()(text, caption, defaultAnswer);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return defaultAnswer;
}

void ProcessPendingMessages() {
  if (processMessagesHook()) processMessagesHook()();
}

}  // namespace datamend
