// Modal message boxes of the program. Tests install a hook to capture them instead.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace platform {

enum class MessageKind { Information, Warning, Error, Question };

// The hook gets every message instead of a dialog. For questions it returns true for
// "yes"; for other kinds its return value is ignored.
using MessageHook = std::function<bool(MessageKind kind, const QString& text)>;

// Installs (or with an empty function removes) the hook; returns the previous one.
MessageHook setMessageHook(MessageHook hook);

// A plain message with an OK button (the program's ShowMessage).
void showMessage(const QString& text, QWidget* parent = nullptr);
void showWarning(const QString& text, QWidget* parent = nullptr);
void showError(const QString& text, QWidget* parent = nullptr);
// A yes/no question; true for yes.
bool askYesNo(const QString& text, QWidget* parent = nullptr);

} // namespace platform
