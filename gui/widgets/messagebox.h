// Modal message boxes of the program. Tests install a hook to capture them instead.
//
// A box never grows past the screen it shows on, whatever its text: a text too long
// for it keeps as much of its beginning as fits, and the whole text goes into the
// box's details, a scrollable area whose text can be selected and copied. A message
// may bring details of its own (a long list its text only counts, say); they are shown
// the same way.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace platform {

enum class MessageKind { Information, Warning, Error, Question };

// The hook gets every message instead of a dialog: its kind, its text, its details
// (empty when it brings none) and the window it was shown over. For questions it
// returns true for "yes"; for other kinds its return value is ignored.
using MessageHook =
    std::function<bool(MessageKind kind, const QString& text, const QString& details, QWidget* parent)>;

// Installs (or with an empty function removes) the hook; returns the previous one.
MessageHook setMessageHook(MessageHook hook);

// A plain message with an OK button (the program's ShowMessage).
void showMessage(const QString& text, QWidget* parent = nullptr);
// details: what the text leaves out, shown in the box's scrollable details.
void showWarning(const QString& text, QWidget* parent = nullptr, const QString& details = QString());
void showError(const QString& text, QWidget* parent = nullptr);
// A yes/no question; true for yes.
bool askYesNo(const QString& text, QWidget* parent = nullptr);

} // namespace platform
