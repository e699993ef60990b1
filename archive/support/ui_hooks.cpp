/*
 * Keeps the caller's four hooks and forwards each Show or Process call to its hook where one is
 * set. Otherwise the message box writes to stderr and returns the default answer, dialogs count as
 * cancelled, and message processing does nothing.
 */
#include "support/ui_hooks.h"

#include <cstdio>
#include <utility>

namespace datamend {
namespace {

// A function-local static is built on first use, so a hook set from another file's static
// initialiser finds it ready, whatever order the files are initialised in.
MessageBoxHook& messageBoxHook() {
  static MessageBoxHook hook;
  return hook;
}

ProcessMessagesHook& processMessagesHook() {
  static ProcessMessagesHook hook;
  return hook;
}

FileDialogHook& fileDialogHook() {
  static FileDialogHook hook;
  return hook;
}

FolderDialogHook& folderDialogHook() {
  static FolderDialogHook hook;
  return hook;
}

}  // namespace

void SetFileDialogHook(FileDialogHook hook) {
  fileDialogHook() = std::move(hook);
}

void SetFolderDialogHook(FolderDialogHook hook) {
  folderDialogHook() = std::move(hook);
}

std::optional<std::string> ShowFileOpenDialog(const std::string& initialDir, const std::string& filter) {
  if (fileDialogHook()) return fileDialogHook()(initialDir, filter);
  return std::nullopt;
}

std::optional<std::string> ShowFolderDialog(const std::string& initialDir) {
  if (folderDialogHook()) return folderDialogHook()(initialDir);
  return std::nullopt;
}

void SetMessageBoxHook(MessageBoxHook hook) {
  messageBoxHook() = std::move(hook);
}

void SetProcessMessagesHook(ProcessMessagesHook hook) {
  processMessagesHook() = std::move(hook);
}

MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxAnswer defaultAnswer) {
  if (messageBoxHook()) return messageBoxHook()(text, caption, defaultAnswer);
  // Without a hook the box prints "caption: text" and answers as nobody were there to ask: Retry
  // given as the default comes back as Retry.
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return defaultAnswer;
}

void ProcessPendingMessages() {
  if (processMessagesHook()) processMessagesHook()();
}

}  // namespace datamend
