// A worker's link to its window: calls carried out on the window's thread, the
// window going ending every wait, and waits for a window event that end at the
// event, the deadline or the worker's stop.
#include "gui/widgets/windowcalls.h"

#include "core/checker/checkerthread.h"
#include "waituntil.h"
#include "warningcapture.h"

#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

using platform::WindowCalls;
using testsupport::waitUntil;

namespace {

template <class T>
bool ready(std::future<T>& f)
{
    return waitUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
}

// A worker thread of the kind the windows run: its stop is asked for from outside.
class WaitingWorker final : public engine::CheckerThread {
public:
    WaitingWorker(WindowCalls calls, WindowCalls::Clock::duration wait)
        : engine::CheckerThread(nullptr), calls_(std::move(calls)), wait_(wait)
    {
    }
    std::atomic<bool> waiting{false};
    std::atomic<bool> woken{false};
    std::atomic<bool> held{true};

protected:
    void Execute() override
    {
        waiting = true;
        held = calls_.waitUntil(WindowCalls::Clock::now() + wait_, [] { return false; });
        woken = true;
    }

private:
    WindowCalls calls_;
    WindowCalls::Clock::duration wait_;
};

} // namespace

TEST(WindowCalls, ACallRunsOnTheWindowsThreadAndAnswersOrThrowsAsTheJobDid)
{
    QWidget window;
    window.setObjectName("window");
    const WindowCalls calls(&window);
    QThread* windowThread = QThread::currentThread();

    // On the window's thread a call runs at once, without the event loop.
    EXPECT_EQ(calls.call<QWidget>([](QWidget& w) { return w.objectName(); }), "window");

    testsupport::WarningCapture warnings;
    auto worker = std::async(std::launch::async, [&] {
        const bool onWindowThread = calls.call<QWidget>([&](QWidget&) { return QThread::currentThread() == windowThread; });
        calls.call<QWidget>([](QWidget& w) { w.setObjectName("renamed"); });
        QString failure;
        try {
            calls.call<QWidget>([](QWidget&) -> int { throw std::runtime_error("no such cell"); });
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        return std::make_pair(onWindowThread, failure);
    });
    ASSERT_TRUE(ready(worker));
    const auto [onWindowThread, failure] = worker.get();
    EXPECT_TRUE(onWindowThread);
    EXPECT_EQ(window.objectName(), "renamed");
    EXPECT_EQ(failure, "no such cell");
    EXPECT_EQ(warnings.of("copyprobe.gui"), QStringList{"a worker's call to its window failed: no such cell"});
}

// A posted job that throws does not escape into the event loop: it is logged and its
// failure reaches the worker, once, at its next call or at once in its wait.
TEST(WindowCalls, APostedJobThatThrowsIsLoggedAndItsFailureReachesTheWorker)
{
    QWidget window;
    const WindowCalls calls(&window);
    testsupport::WarningCapture warnings;
    const auto failing = [](const char* what) {
        return [what](QWidget&) { throw std::runtime_error(what); };
    };
    auto worker = std::async(std::launch::async, [&] {
        QStringList seen;
        const auto attempt = [&](const std::function<void()>& step) {
            try {
                step();
                seen << "ran";
            } catch (const std::runtime_error& e) {
                seen << e.what();
            }
        };
        // The posted job runs before the call that follows it.
        calls.post<QWidget>(failing("no such row"));
        attempt([&] { calls.call<QWidget>([](QWidget&) {}); });
        attempt([&] { calls.call<QWidget>([](QWidget&) {}); });
        // A worker waiting for the window is told at once.
        calls.post<QWidget>(failing("no such column"));
        attempt([&] { calls.waitUntil(WindowCalls::Clock::now() + std::chrono::minutes(5), [] { return false; }); });
        attempt([&] { calls.post<QWidget>([](QWidget&) {}); });
        return seen;
    });
    ASSERT_TRUE(ready(worker));
    EXPECT_EQ(worker.get(), QStringList({"no such row", "ran", "no such column", "ran"}));
    EXPECT_EQ(warnings.of("copyprobe.gui"), QStringList({"a worker's call to its window failed: no such row",
                                                         "a worker's call to its window failed: no such column"}));
}

TEST(WindowCalls, TheWindowGoingEndsAWaitingCallAndDropsWhatIsQueued)
{
    // Closed as the window's close does, or destroyed without being closed.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        auto window = std::make_unique<QWidget>();
        const WindowCalls calls(window.get());
        auto ran = std::make_shared<std::atomic<int>>(0);
        calls.post<QWidget>([ran](QWidget&) { ++*ran; });
        // The window's thread does not run its loop here: the call stays queued.
        auto worker = std::async(std::launch::async, [&] { return calls.call<QWidget>([ran](QWidget&) { return ++*ran; }); });
        EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        if (destroy)
            window.reset();
        else
            calls.close();
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_THROW(worker.get(), engine::HostGone);

        QCoreApplication::processEvents();
        EXPECT_EQ(*ran, 0) << "nothing queued reaches a window that is gone";
        EXPECT_TRUE(calls.isClosed());
        EXPECT_THROW(calls.call<QWidget>([](QWidget&) {}), engine::HostGone);
        EXPECT_THROW(calls.post<QWidget>([](QWidget&) {}), engine::HostGone);
        auto waiting = std::async(std::launch::async, [&] {
            return calls.waitUntil(WindowCalls::Clock::now() + std::chrono::seconds(1), [] { return true; });
        });
        EXPECT_THROW(waiting.get(), engine::HostGone);
    }
}

TEST(WindowCalls, AWaitForTheWindowEndsAtItsEventItsDeadlineOrTheWindowGoing)
{
    QWidget window;
    const WindowCalls calls(&window);
    bool pageShown = false;  // under the link's lock

    // The event: the window reports it through change(), which wakes the waiter.
    auto shown = std::async(std::launch::async, [&] {
        return calls.waitUntil(WindowCalls::Clock::now() + std::chrono::seconds(60), [&] { return pageShown; });
    });
    EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    calls.change([&] { pageShown = true; });
    ASSERT_TRUE(ready(shown));
    EXPECT_TRUE(shown.get());

    // The deadline.
    auto late = std::async(std::launch::async, [&] {
        return calls.waitUntil(WindowCalls::Clock::now() + std::chrono::milliseconds(50), [] { return false; });
    });
    ASSERT_TRUE(ready(late));
    EXPECT_FALSE(late.get());

    // The window going.
    auto gone = std::async(std::launch::async, [&] {
        return calls.waitUntil(WindowCalls::Clock::now() + std::chrono::seconds(60), [] { return false; });
    });
    EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    calls.close();
    ASSERT_TRUE(ready(gone));
    EXPECT_THROW(gone.get(), engine::HostGone);
}

TEST(WindowCalls, AWorkersStopWakesItsWaitAtOnce)
{
    QWidget window;
    const WindowCalls calls(&window);
    // A wait far longer than the test allows: only the stop can end it in time.
    WaitingWorker worker(calls, std::chrono::minutes(5));
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.waiting.load(); }, 10000));
    EXPECT_FALSE(worker.woken);
    worker.stop();
    ASSERT_TRUE(waitUntil([&] { return worker.woken.load(); }, 10000));
    EXPECT_FALSE(worker.held);
    EXPECT_TRUE(worker.wait(10000));

    // A stop asked for before the wait begins ends it as well.
    WaitingWorker stopped(calls, std::chrono::minutes(5));
    stopped.stop();
    stopped.start();
    EXPECT_TRUE(waitUntil([&] { return stopped.woken.load(); }, 10000));
    EXPECT_TRUE(stopped.wait(10000));
}
