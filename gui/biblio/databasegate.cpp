/*
 * Holds a window's database work until an asynchronous connect has ended, and shows a busy state
 * in the meantime. whenConnected does one of three things: it runs work at once, adds it to the
 * queue of a connect already being watched, or starts a connect and watches it. connectEnded then
 * runs the queue in order or reports the failure. whenFirstShown sends the opening read down the
 * same path from the window's first Show event.
 */
#include "gui/biblio/databasegate.h"

#include "gui/widgets/messagebox.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QWidget>

const QString DatabaseGate::kConnecting = QStringLiteral("데이터베이스에 연결하는 중입니다...");

DatabaseGate::DatabaseGate(QWidget* window, std::function<QFuture<QString>()> connect, QLabel* notice,
                           QList<QWidget*> controls)
    : QObject(window), window_(window), connect_(std::move(connect)), notice_(notice)
{
    for (QWidget* w : controls)
        controls_ << w;
}

void DatabaseGate::whenConnected(std::function<void()> work)
{
    // A watcher exists only while a connect is pending, so later work joins its queue instead of
    // starting a second connect.
    if (watcher_) {
        waiting_ << std::move(work);
        return;
    }
    if (!connect_) {
        work();
        return;
    }
    const QFuture<QString> pending = connect_();
    // A future that has already finished is settled here with no watcher or busy state; an empty
    // result string means success.
    if (pending.isFinished()) {
        const QString failure = pending.result();
        if (failure.isEmpty())
            work();
        else
            platform::showError(failure, window_);
        return;
    }
    waiting_ << std::move(work);
    watcher_ = new QFutureWatcher<QString>(this);
    connect(watcher_, &QFutureWatcherBase::finished, this, &DatabaseGate::connectEnded);
    watcher_->setFuture(pending);
    showConnecting(true);
}

void DatabaseGate::whenFirstShown(std::function<void()> read)
{
    openingRead_ = std::move(read);
    window_->installEventFilter(this);
}

bool DatabaseGate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Show && openingRead_) {
        window_->removeEventFilter(this);
        // Queued so the read starts after the show has been handled; exchange empties
        // openingRead_, so later Show events do nothing.
        QMetaObject::invokeMethod(
            window_, [this, read = std::exchange(openingRead_, {})] { whenConnected(read); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void DatabaseGate::connectEnded()
{
    const QString failure = watcher_->future().result();
    watcher_->deleteLater();
    watcher_ = nullptr;
    showConnecting(false);
    // The queue is taken and emptied first, so a failure drops all of it.
    const QList<std::function<void()>> work = std::exchange(waiting_, {});
    if (!failure.isEmpty()) {
        platform::showError(failure, window_);
        return;
    }
    // The work may close the window (and this gate with it): each piece is taken first.
    const QPointer<DatabaseGate> alive(this);
    for (const auto& w : work) {
        w();
        if (!alive)
            return;
    }
}

void DatabaseGate::showConnecting(bool on)
{
    if (on) {
        wereEnabled_.clear();
        for (const QPointer<QWidget>& w : controls_) {
            // A force-disabled control is saved as false, so restoring keeps it disabled.
            wereEnabled_ << (w && !w->testAttribute(Qt::WA_ForceDisabled));
            if (w)
                w->setEnabled(false);
        }
        window_->setCursor(Qt::BusyCursor);
        if (notice_) {
            notice_->setText(kConnecting);
            notice_->show();
            notice_->raise();
        }
        return;
    }
    for (int i = 0; i < controls_.size(); ++i)
        if (controls_[i])
            controls_[i]->setEnabled(wereEnabled_.value(i, true));
    window_->unsetCursor();
    if (notice_) {
        notice_->hide();
        notice_->clear();
    }
}
