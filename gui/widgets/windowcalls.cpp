#include "gui/widgets/windowcalls.h"

#include "core/checker/checkerthread.h"
#include "gui/widgets/logging.h"

#include <QThread>

#include <exception>

namespace platform {

WindowCalls::WindowCalls(QWidget* window) : state_(std::make_shared<State>())
{
    auto* receiver = new QObject(window);
    receiver->setObjectName(QStringLiteral("windowCallReceiver"));
    state_->receiver = receiver;
    state_->window = window;
    state_->thread = window->thread();
    // A window destroyed without being closed first closes the link as it goes.
    QObject::connect(receiver, &QObject::destroyed, [state = state_] {
        WindowCalls::closeState(*state);
    });
}

void WindowCalls::closeState(State& state)
{
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.closed = true;
        state.receiver = nullptr;
    }
    state.wake.notify_all();
}

void WindowCalls::close() const { closeState(*state_); }

bool WindowCalls::isClosed() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->closed;
}

bool WindowCalls::onWindowThread() const { return QThread::currentThread() == state_->thread; }

QWidget* WindowCalls::liveWindow(State& state)
{
    bool gone = false;
    QWidget* window = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.closed)
            return nullptr;
        window = state.window.data();
        gone = !window;
    }
    if (gone)
        closeState(state);
    return window;
}

std::exception_ptr WindowCalls::runJob(const std::function<void(QWidget&)>& job, QWidget& window)
{
    // A failure on the window's side is logged here and handed to the worker, which
    // ends its row or its run as for any failure.
    try {
        job(window);
    } catch (const engine::HostGone&) {
        return std::current_exception();
    } catch (const std::exception& e) {
        qCWarning(lcGui, "a worker's call to its window failed: %s", e.what());
        return std::current_exception();
    } catch (...) {
        qCWarning(lcGui, "a worker's call to its window failed: an exception of unknown type");
        return std::current_exception();
    }
    return nullptr;
}

void WindowCalls::throwPostedFailure(State& state)
{
    if (!state.postedFailure || QThread::currentThread() == state.thread)
        return;
    std::exception_ptr error;
    std::swap(error, state.postedFailure);
    std::rethrow_exception(error);
}

void WindowCalls::run(std::function<void(QWidget&)> job) const
{
    const std::shared_ptr<State> state = state_;
    if (onWindowThread()) {
        // Already on the window's thread: no hand-over.
        QWidget* w = liveWindow(*state);
        if (!w)
            throw engine::HostGone();
        job(*w);
        return;
    }

    struct Call {
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->closed)
        throw engine::HostGone();
    throwPostedFailure(*state);
    // Posted under the lock: the link is closed before the receiver dies, so the
    // receiver is alive here.
    QMetaObject::invokeMethod(
        state->receiver,
        [state, call, job = std::move(job)] {
            QWidget* w = liveWindow(*state);
            if (!w)
                return;  // the waiter is woken by the close
            const std::exception_ptr error = runJob(job, *w);
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                call->done = true;
                call->error = error;
            }
            state->wake.notify_all();
        },
        Qt::QueuedConnection);

    state->wake.wait(lock, [&] { return call->done || state->closed; });
    if (!call->done)
        throw engine::HostGone();
    if (call->error)
        std::rethrow_exception(call->error);
    // A job posted before this call ran before it: its failure comes first.
    throwPostedFailure(*state);
}

void WindowCalls::queue(std::function<void(QWidget&)> job) const
{
    const std::shared_ptr<State> state = state_;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->closed)
        throw engine::HostGone();
    throwPostedFailure(*state);
    QMetaObject::invokeMethod(
        state->receiver,
        [state, job = std::move(job)] {
            QWidget* w = liveWindow(*state);
            if (!w)
                return;
            const std::exception_ptr error = runJob(job, *w);
            if (!error)
                return;
            // Nobody waits for a posted job: its failure waits for the worker, and a
            // worker waiting for the window hears of it at once.
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                if (!state->postedFailure)
                    state->postedFailure = error;
            }
            state->wake.notify_all();
        },
        Qt::QueuedConnection);
}

bool WindowCalls::waitFor(Clock::time_point deadline, const std::function<bool()>& ready) const
{
    const std::shared_ptr<State> state = state_;
    // The calling worker's stop wakes the wait: its stop asks the link to look again.
    auto* worker = qobject_cast<engine::CheckerThread*>(QThread::currentThread());
    if (worker)
        worker->setStopWaker([state] {
            { std::lock_guard<std::mutex> lock(state->mutex); }
            state->wake.notify_all();
        });
    const auto stopped = [worker] { return worker && worker->isStopRequested(); };

    // A posted job's failure ends a worker's wait; the window's own thread never hears of it.
    const bool offWindowThread = !onWindowThread();
    std::unique_lock<std::mutex> lock(state->mutex);
    state->wake.wait_until(lock, deadline, [&] {
        return state->closed || (offWindowThread && state->postedFailure) || ready() || stopped();
    });
    if (state->closed)
        throw engine::HostGone();
    throwPostedFailure(*state);
    return ready();
}

} // namespace platform
