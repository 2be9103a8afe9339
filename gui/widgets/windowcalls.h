// How a worker thread reaches a window. The window lives on the user-interface
// thread: a call is posted to a receiver the window owns, and the worker waits
// until it has run there. A worker may also wait for something the window reports
// later (a page it has loaded); that wait ends when the report comes, at its
// deadline, when the worker's stop is asked for, or when the window goes.
//
// The window going is the one thing that ends every wait early: once it is closed
// (close(), or its receiver destroyed with it) every call throws engine::HostGone,
// every waiting worker is woken at once, and a call still queued is dropped
// without touching the window. No wait polls: each is woken by what it waits for.
//
// Copies share one link to the window.
#pragma once

#include "core/checker/checkerhost.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

class QThread;

namespace platform {

class WindowCalls {
public:
    using Clock = std::chrono::steady_clock;

    // Made on the user-interface thread; the receiver becomes a child of window.
    explicit WindowCalls(QWidget* window);

    // The window is closing or going; any thread.
    void close() const;
    bool isClosed() const;
    // Whether the caller runs on the window's thread.
    bool onWindowThread() const;

    // Runs job(window) on the window's thread and returns its answer; on that thread
    // at once. Another thread waits until the job has run or the window goes
    // (HostGone); what the job throws is logged on lcGui and thrown to the caller.
    template <class Window, class Job>
    auto call(Job job) const -> std::invoke_result_t<Job&, Window&>
    {
        using Answer = std::invoke_result_t<Job&, Window&>;
        if constexpr (std::is_void_v<Answer>) {
            run([job = std::move(job)](QWidget& w) mutable { job(static_cast<Window&>(w)); });
        } else {
            // The answer lives on the heap: a job that runs late never writes into a
            // waiter that has already given up.
            auto answer = std::make_shared<std::optional<Answer>>();
            run([answer, job = std::move(job)](QWidget& w) mutable { *answer = job(static_cast<Window&>(w)); });
            return std::move(**answer);
        }
    }

    // Queues job(window) on the window's thread without waiting; dropped when the
    // window goes before it runs. Throws HostGone once the window is gone. What the
    // job throws is logged on lcGui and thrown to the worker by its next call, post
    // or wait (a wait under way ends with it at once).
    template <class Window, class Job>
    void post(Job job) const
    {
        queue([job = std::move(job)](QWidget& w) mutable { job(static_cast<Window&>(w)); });
    }

    // Runs f under the lock that waitUntil() checks its condition under and returns
    // its answer; inside, closedUnderLock() tells whether the window is gone.
    template <class F>
    decltype(auto) locked(F&& f) const
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return std::forward<F>(f)();
    }
    bool closedUnderLock() const { return state_->closed; }
    // As locked(), then wakes every waiting worker to look again.
    template <class F>
    void change(F&& f) const
    {
        locked(std::forward<F>(f));
        state_->wake.notify_all();
    }

    // Waits on a worker's thread until ready() holds (it is checked under the lock),
    // the deadline passes or the calling worker's stop is asked for; true when ready()
    // held. Throws HostGone when the window goes first.
    template <class Ready>
    bool waitUntil(Clock::time_point deadline, Ready ready) const
    {
        return waitFor(deadline, std::function<bool()>(std::move(ready)));
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        bool closed = false;
        QObject* receiver = nullptr;  // child of the window; valid while !closed
        std::exception_ptr postedFailure;  // of a posted job, until a worker is told
        QPointer<QWidget> window;     // read on the window's thread only
        QThread* thread = nullptr;    // the window's thread
    };

    // Runs job; what it throws is logged (HostGone excepted) and returned.
    static std::exception_ptr runJob(const std::function<void(QWidget&)>& job, QWidget& window);
    // Under the lock, off the window's thread: throws a posted job's failure once.
    static void throwPostedFailure(State& state);
    void run(std::function<void(QWidget&)> job) const;
    void queue(std::function<void(QWidget&)> job) const;
    bool waitFor(Clock::time_point deadline, const std::function<bool()>& ready) const;
    static void closeState(State& state);
    // The window, on its thread, while the link is open; closes the link when the
    // window is gone.
    static QWidget* liveWindow(State& state);

    std::shared_ptr<State> state_;
};

} // namespace platform
