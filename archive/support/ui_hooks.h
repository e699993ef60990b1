// The two places where the archive code reaches the user interface of its
// caller: a message box and the processing of pending window messages. Both
// are hooks the caller may set; the library itself has no window.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace datamend {

enum class MessageBoxAnswer { Ok, Cancel, Yes, No, Retry, Ignore, Abort };

// Text, caption and the answer the box gives when nobody is there to ask.
using MessageBoxHook = std::function<MessageBoxAnswer(const std::string& text, const std::string& caption,
                                                      MessageBoxAnswer defaultAnswer)>;
using ProcessMessagesHook = std::function<void()>;
// A file-open or folder dialog: the initial folder (and, for files, the
// filter); the chosen path, or none when the user cancelled.
using FileDialogHook =
    std::function<std::optional<std::string>(const std::string& initialDir, const std::string& filter)>;
using FolderDialogHook = std::function<std::optional<std::string>(const std::string& initialDir)>;

// Replaces the hook; an empty function restores the default (the text goes to
// stderr and the default answer is returned).
void SetMessageBoxHook(MessageBoxHook hook);
void SetProcessMessagesHook(ProcessMessagesHook hook);
// Without a hook there is nobody to choose, so a dialog counts as cancelled.
void SetFileDialogHook(FileDialogHook hook);
void SetFolderDialogHook(FolderDialogHook hook);

MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxAnswer defaultAnswer);
// Lets the caller's pending window messages run; does nothing by default.
void ProcessPendingMessages();
std::optional<std::string> ShowFileOpenDialog(const std::string& initialDir, const std::string& filter);
std::optional<std::string> ShowFolderDialog(const std::string& initialDir);

}  // namespace datamend
