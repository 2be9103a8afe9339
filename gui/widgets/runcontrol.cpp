/*
 * Runs one worker per window: worker_ tracks it until it is deleted, and active_ marks the run as
 * going, so running() gives the worker only from start until runEnded or its finish. controlled()
 * narrows that to controllable runs, and only those get pause, restart and stop. The window calls
 * runStarted and runEnded at the run's steps; close is done once and cuts the worker off from
 * calls_.
 */
#include "gui/widgets/runcontrol.h"

#include "core/checker/checkerthread.h"
#include "core/system/workerstop.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace platform {

RunControl::RunControl(QWidget* window, Controls controls)
    : QObject(window), controls_(std::move(controls)), calls_(window)
{
    connect(controls_.pause, &QPushButton::clicked, this, &RunControl::pause);
    connect(controls_.restart, &QPushButton::clicked, this, &RunControl::restart);
    connect(controls_.stop, &QPushButton::clicked, this, &RunControl::stop);
    // All run buttons stay off until a controllable run starts.
    setRunButtons(false, false, false);
}

RunControl::~RunControl() { close(); }

void RunControl::start(engine::CheckerThread* worker, bool controllable)
{
    // The worker deletes itself once finished; worker_ then reads null.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, worker] {
        // A worker that finishes after a newer one has started leaves the newer run active:
        // worker_ then points at the newer one.
        if (!worker_ || worker_.data() == worker)
            active_ = false;
    });
    worker_ = worker;
    active_ = true;
    controllable_ = controllable;
    controls_.enableStartControls(false);
    worker->start();
}

engine::CheckerThread* RunControl::running() const { return active_ ? worker_.data() : nullptr; }

engine::CheckerThread* RunControl::controlled() const { return controllable_ ? running() : nullptr; }

void RunControl::setRunButtons(bool pause, bool restart, bool stop)
{
    controls_.pause->setEnabled(pause);
    controls_.restart->setEnabled(restart);
    controls_.stop->setEnabled(stop);
}

void RunControl::runStarted()
{
    controls_.enableStartControls(false);
    // A run that is not controllable leaves the run buttons and the notice alone.
    if (controllable_) {
        controls_.notice->hide();
        setRunButtons(true, false, true);
    }
}

void RunControl::runEnded()
{
    // The run counts as over here, even while its thread is still ending.
    active_ = false;
    if (controllable_)
        controls_.notice->hide();
    controls_.enableStartControls(true);
    if (controllable_)
        setRunButtons(false, false, false);
}

void RunControl::pause()
{
    engine::CheckerThread* worker = controlled();
    if (!worker)
        return;
    worker->pause();
    // An empty caption keeps the notice's own text.
    if (!controls_.pauseCaption.isEmpty())
        controls_.notice->setText(controls_.pauseCaption);
    controls_.notice->show();
    controls_.notice->raise();
    // While paused only restart and stop are on.
    setRunButtons(false, true, true);
}

void RunControl::restart()
{
    engine::CheckerThread* worker = controlled();
    if (!worker)
        return;
    worker->restart();
    controls_.notice->hide();
    setRunButtons(true, false, true);
}

void RunControl::stop()
{
    controls_.notice->hide();
    setRunButtons(false, false, false);
    if (running()) {
        // Also releases a paused worker; its end step brings the start controls back.
        if (engine::CheckerThread* worker = controlled())
            worker->stop();
        return;
    }
    // Nothing runs: idle at once.
    controls_.enableStartControls(true);
    setRunButtons(false, false, false);
}

void RunControl::close()
{
    // A second call, such as the destructor's after the window's own, does nothing.
    if (closing_)
        return;
    closing_ = true;
    // Kept in a local guard, since the callback below captures it by reference.
    const QPointer<engine::CheckerThread> worker = worker_;
    if (!worker) {
        // With no worker, or one already deleted, only the link is closed.
        calls_.close();
        return;
    }
    // Cut the worker off as it is stopped: waiting for a call on this thread, it is
    // woken at once and ends instead of waiting for a window that is going.
    platform::stopWorker(*worker, [&] {
        worker->abandon();
        calls_.close();
    });
}

} // namespace platform
