#pragma once

// The plain message box every message to the user goes through.

#include <QString>
#include <functional>

namespace tovrin {

// Modal, one OK button, no icon, titled with the application title, centred
// on the screen. From a worker thread it runs on the UI thread and waits.
void ShowMessage(const QString& text);

// Tests: while a sink is set, messages go to it instead of a box. An empty
// function restores the box.
using MessageSink = std::function<void(const QString& text)>;
void SetMessageSink(MessageSink sink);

// The same box with a second button, 打开文件夹 (open folder), that opens
// `folder` in the desktop's file manager (QDesktopServices). With a sink
// set, the text goes to it as any message's.
void ShowMessageOpeningFolder(const QString& text, const QString& folder);

// A question with the buttons 继续 (go on) and 取消 (cancel), 取消 the
// default; true for 继续. From a worker thread it runs on the UI thread.
bool AskToGoOn(const QString& text);
// Tests: while a sink is set, it answers instead of a box.
using QuestionSink = std::function<bool(const QString& text)>;
void SetQuestionSink(QuestionSink sink);

}  // namespace tovrin
