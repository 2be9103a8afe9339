#include "gui/widgets/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <mutex>

namespace platform {
namespace {
std::mutex hookMutex;
MessageHook currentHook;

MessageHook hook()
{
    std::lock_guard lock(hookMutex);
    return currentHook;
}

QString title() { return QApplication::applicationDisplayName(); }
} // namespace

MessageHook setMessageHook(MessageHook h)
{
    std::lock_guard lock(hookMutex);
    std::swap(currentHook, h);
    return h;
}

static void show(MessageKind kind, const QString& text, QWidget* parent)
{
    if (auto h = hook()) {
        h(kind, text);
        return;
    }
    QMessageBox box(kind == MessageKind::Error     ? QMessageBox::Critical
                    : kind == MessageKind::Warning ? QMessageBox::Warning
                                                   : QMessageBox::Information,
                    title(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void showMessage(const QString& text, QWidget* parent) { show(MessageKind::Information, text, parent); }
void showWarning(const QString& text, QWidget* parent) { show(MessageKind::Warning, text, parent); }
void showError(const QString& text, QWidget* parent) { show(MessageKind::Error, text, parent); }

bool askYesNo(const QString& text, QWidget* parent)
{
    if (auto h = hook())
        return h(MessageKind::Question, text);
    QMessageBox box(QMessageBox::Question, title(), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace platform
