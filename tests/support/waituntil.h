// Waits for a condition while the event loop runs; every wait in the tests is bounded.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <functional>

namespace testsupport {

// Processes events (deferred deletes included) until cond holds or the time is up.
inline bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

} // namespace testsupport
