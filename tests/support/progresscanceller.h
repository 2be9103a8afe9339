// A user who cancels the long-work progress dialog ("importProgress") of a window
// as soon as it shows: while started, a short timer looks for the dialog and
// clicks its cancel button. ticks() says whether the window's event loop ran
// meanwhile.
#pragma once

#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace testsupport {

class ProgressCanceller {
public:
    explicit ProgressCanceller(QWidget* window)
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this, window] {
            ++ticks_;
            if (auto* dialog = window->findChild<QProgressDialog*>(QStringLiteral("importProgress")))
                if (auto* cancel = dialog->findChild<QPushButton*>())
                    cancel->click();
        });
    }

    void start()
    {
        ticks_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    int ticks() const { return ticks_; }

private:
    QTimer timer_;
    int ticks_ = 0;
};

} // namespace testsupport
