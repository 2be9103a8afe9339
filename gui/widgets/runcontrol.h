// The run of a window that runs one worker at a time: the worker, the pause,
// restart and stop buttons with the pause notice, and closing. The window wires
// its buttons and start controls in; its worker reaches it through calls(), the
// window's one link for worker calls.
//
// Pause, restart and stop act on the running worker only when it was started as
// controllable; the worker honours them at its checkpoints. A stop with nothing
// running gives the start controls back at once. Closing stops the worker, a
// transfer in flight included, cuts it off from the window (every wait of it ends
// with HostGone) and waits for it to end, a bounded time.
#pragma once

#include "gui/widgets/windowcalls.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

namespace engine {
class CheckerThread;
}

namespace platform {

class RunControl final : public QObject {
public:
    struct Controls {
        QPushButton* pause = nullptr;
        QPushButton* restart = nullptr;
        QPushButton* stop = nullptr;
        QLabel* notice = nullptr;  // shown while paused
        QString pauseCaption;      // the notice's caption at a pause; empty: as it stands
        // Switches the window's start controls.
        std::function<void(bool enabled)> enableStartControls;
    };

    // Made by the window, on its thread; a child of the window.
    RunControl(QWidget* window, Controls controls);
    ~RunControl() override;

    const WindowCalls& calls() const { return calls_; }

    // Starts worker, which frees itself when it ends; the start controls go off.
    void start(engine::CheckerThread* worker, bool controllable = true);
    // The worker from its start until its run's end step or its end, else null.
    engine::CheckerThread* running() const;
    bool isClosing() const { return closing_; }

    // The run's start step (start controls off; pause and stop on) and end step
    // (the window idle again; the run counts as over).
    void runStarted();
    void runEnded();

    void pause();
    void restart();
    void stop();
    // The window is closing or going. Done once; bounded.
    void close();

private:
    // The running worker when pause, restart and stop act on it, else null.
    engine::CheckerThread* controlled() const;
    void setRunButtons(bool pause, bool restart, bool stop);

    Controls controls_;
    WindowCalls calls_;
    QPointer<engine::CheckerThread> worker_;
    bool active_ = false;
    bool controllable_ = false;
    bool closing_ = false;
};

} // namespace platform
