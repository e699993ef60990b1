// The two places where the archive code reaches the user interface of its
// caller: a message box and the processing of pending window messages. Both
// are hooks the caller may set; the library itself has no window.
#pragma once

#include <functional>
#include <string>

namespace datamend {

enum class MessageBoxAnswer { Ok, Cancel, Yes, No, Retry, Ignore, Abort };

// Text, caption and the answer the box gives when nobody is there to ask.
using MessageBoxHook =
    std::function<MessageBoxAnswer(const std::string& text, const std::string& caption,
                                   MessageBoxAnswer defaultAnswer)>;
using ProcessMessagesHook = std::function<void()>;

// Replaces the hook; an empty function restores the default (the text goes to
// stderr and the default answer is returned).
void SetMessageBoxHook(MessageBoxHook hook);
void SetProcessMessagesHook(ProcessMessagesHook hook);

MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxAnswer defaultAnswer);
// Lets the caller's pending window messages run; does nothing by default.
void ProcessPendingMessages();

}  // namespace datamend
