// Captures the program's message boxes for the lifetime of the object.
#pragma once

#include "gui/widgets/messagebox.h"

#include <QStringList>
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
    QString last() const;
    void clear();
    void setAnswer(bool answer);

private:
    mutable std::mutex mutex_;
    QStringList texts_;
    QList<platform::MessageKind> kinds_;
    bool answer_;
    platform::MessageHook previous_;
};

} // namespace testsupport
