/*
 * Installs a message hook for the object's lifetime that records each message's text, kind,
 * details, parent window and whether that window was visible, and answers with answer_; the
 * destructor puts the previous hook back. All five lists grow together under one mutex, so index i
 * in each describes the same message, and the getters return copies.
 */
#include "messagecapture.h"

namespace testsupport {

MessageCapture::MessageCapture(bool answer) : answer_(answer)
{
    previous_ = platform::setMessageHook(
        [this](platform::MessageKind kind, const QString& text, const QString& details, QWidget* parent) {
        std::lock_guard lock(mutex_);
        texts_ << text;
        kinds_ << kind;
        details_ << details;
        parents_ << QPointer<QWidget>(parent);
        // Visibility is taken when the message comes, since the parent may be hidden or deleted
        // later, which turns its QPointer null.
        parentsShown_ << (parent && parent->isVisible());
        return answer_;
    });
}

MessageCapture::~MessageCapture() { platform::setMessageHook(previous_); }

QStringList MessageCapture::texts() const
{
    std::lock_guard lock(mutex_);
    return texts_;
}

QList<platform::MessageKind> MessageCapture::kinds() const
{
    std::lock_guard lock(mutex_);
    return kinds_;
}

QString MessageCapture::last() const
{
    std::lock_guard lock(mutex_);
    return texts_.isEmpty() ? QString() : texts_.last();
}

QStringList MessageCapture::details() const
{
    std::lock_guard lock(mutex_);
    return details_;
}

QList<QPointer<QWidget>> MessageCapture::parents() const
{
    std::lock_guard lock(mutex_);
    return parents_;
}

QList<bool> MessageCapture::parentsShown() const
{
    std::lock_guard lock(mutex_);
    return parentsShown_;
}

void MessageCapture::clear()
{
    std::lock_guard lock(mutex_);
    texts_.clear();
    kinds_.clear();
    details_.clear();
    parents_.clear();
    parentsShown_.clear();
}

void MessageCapture::setAnswer(bool answer)
{
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

} // namespace testsupport
