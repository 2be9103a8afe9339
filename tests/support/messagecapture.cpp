#include "messagecapture.h"

namespace testsupport {

MessageCapture::MessageCapture(bool answer) : answer_(answer)
{
    previous_ = platform::setMessageHook([this](platform::MessageKind kind, const QString& text) {
        std::lock_guard lock(mutex_);
        texts_ << text;
        kinds_ << kind;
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

void MessageCapture::clear()
{
    std::lock_guard lock(mutex_);
    texts_.clear();
    kinds_.clear();
}

void MessageCapture::setAnswer(bool answer)
{
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

} // namespace testsupport
