// Captures the program's message boxes for the lifetime of the object.
#pragma once

#include "gui/widgets/messagebox.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <mutex>

namespace testsupport {

class MessageCapture {
public:
    // answer: what questions are answered with.
    explicit MessageCapture(bool answer = true);
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList texts() const;            // every message and question, in order
    QList<platform::MessageKind> kinds() const;  // the kind of each, in the same order
    QStringList details() const;                 // the details of each (mostly empty), in the same order
    // The window each was shown over (null: none, or gone since), in the same order.
    QList<QPointer<QWidget>> parents() const;
    // Whether that window was on the screen when the message came, in the same order.
    QList<bool> parentsShown() const;
    QString last() const;
    void clear();
    void setAnswer(bool answer);

private:
    mutable std::mutex mutex_;
    QStringList texts_;
    QList<platform::MessageKind> kinds_;
    QStringList details_;
    QList<QPointer<QWidget>> parents_;
    QList<bool> parentsShown_;
    bool answer_;
    platform::MessageHook previous_;
};

} // namespace testsupport
