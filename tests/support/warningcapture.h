// Collects the warnings logged while it lives, from any thread; every message still
// goes on to the handler before it. One at a time.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace testsupport {

class WarningCapture {
public:
    WarningCapture()
    {
        std::lock_guard lock(mutex());
        // The pointer is set before the handler is installed, and both happen under the lock, so a
        // message from another thread always finds this instance.
        active() = this;
        previous_ = qInstallMessageHandler(&WarningCapture::handle);
    }
    ~WarningCapture()
    {
        std::lock_guard lock(mutex());
        // The earlier handler is restored before the pointer is cleared, so messages stop reaching
        // this instance first.
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    // Every warning, as "category: message".
    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        QStringList out;
        for (const Warning& w : warnings_)
            out << QString::fromLatin1(w.category) + QStringLiteral(": ") + w.message;
        return out;
    }

    // The messages of the warnings logged on one category.
    QStringList of(const char* category) const
    {
        std::lock_guard lock(mutex());
        QStringList out;
        for (const Warning& w : warnings_)
            if (w.category == category)
                out << w.message;
        return out;
    }

private:
    struct Warning {
        QByteArray category;
        QString message;
    };

    static std::mutex& mutex()
    {
        // These function-local statics give every instance one lock and one active pointer, which
        // is why only one capture may live at a time.
        static std::mutex m;
        return m;
    }
    static WarningCapture*& active()
    {
        static WarningCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler forward = nullptr;
        {
            std::lock_guard lock(mutex());
            WarningCapture* capture = active();
            if (!capture)
                return;
            // Only warnings are kept; every other type is just passed on.
            if (type == QtWarningMsg)
                capture->warnings_ << Warning{QByteArray(context.category), message};
            forward = capture->previous_;
        }
        // Forwarding happens outside the lock: a handler that logs again would otherwise deadlock
        // on this mutex, which cannot be locked twice.
        if (forward)
            forward(type, context, message);
    }

    QtMessageHandler previous_ = nullptr;
    QList<Warning> warnings_;
};

} // namespace testsupport
