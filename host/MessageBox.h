// Message boxes of the host, with texts from its string table.
#pragma once

#include <string>

class QWidget;

enum class MessageBoxStyle { Warning, Question };

// Shows a message box when a widget application is running; Question asks yes or no.
// True when the user answered yes (Question) or closed the box (Warning); false when none could be shown.
bool showMessageBox(
    QWidget* owner, const std::u16string& text, const std::u16string& caption, MessageBoxStyle style);

// The text is string id in the thread's language.
bool messageBoxFromResource(
    QWidget* owner, unsigned id, const std::u16string& caption, MessageBoxStyle style);
