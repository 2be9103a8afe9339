// The run of a window: its worker, the pause, restart and stop buttons with the
// pause notice, the start controls, and closing the window during a run.
#include "gui/widgets/runcontrol.h"

#include "core/checker/checkerthread.h"
#include "waituntil.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>

using platform::RunControl;
using testsupport::waitUntil;

namespace {

// A window with the run controls and one start button.
struct RunWindow {
    QWidget window;
    QPushButton* start = new QPushButton("start", &window);
    QPushButton* pause = new QPushButton("pause", &window);
    QPushButton* restart = new QPushButton("restart", &window);
    QPushButton* stop = new QPushButton("stop", &window);
    QLabel* notice = new QLabel("paused", &window);
    RunControl* run = nullptr;

    RunWindow()
    {
        notice->hide();
        RunControl::Controls controls{pause, restart, stop, notice, "일시정지", [this](bool on) { start->setEnabled(on); }};
        run = new RunControl(&window, std::move(controls));
    }

    // pause, restart, stop enabled; the notice shown.
    std::tuple<bool, bool, bool, bool> state() const
    {
        return {pause->isEnabled(), restart->isEnabled(), stop->isEnabled(), !notice->isHidden()};
    }
};

// A worker as the windows run them: the start step and the end step through the
// window's link, checkpoints between its steps until it is stopped.
class Worker final : public engine::CheckerThread {
public:
    explicit Worker(RunWindow& w) : engine::CheckerThread(nullptr), calls_(w.run->calls()), run_(w.run) {}
    std::atomic<int> steps{0};
    std::atomic<bool> abandoned{false};
    std::atomic<bool> cutOff{false};

    void abandon() override
    {
        abandoned = true;
        CheckerThread::abandon();
    }

protected:
    void Execute() override
    {
        try {
            calls_.call<QWidget>([run = run_](QWidget&) { run->runStarted(); });
            while (checkpoint()) {
                // Each step asks the window something, as a checker reads its row.
                calls_.call<QWidget>([](QWidget&) {});
                ++steps;
                QThread::msleep(2);
            }
            calls_.call<QWidget>([run = run_](QWidget&) { run->runEnded(); });
        } catch (const engine::HostGone&) {
            cutOff = true;
        }
    }

private:
    platform::WindowCalls calls_;
    QPointer<RunControl> run_;
};

} // namespace

TEST(WindowRunControl, PauseRestartAndStopDriveTheWorkerTheButtonsAndTheNotice)
{
    RunWindow w;
    EXPECT_EQ(w.state(), std::make_tuple(false, false, false, false));
    auto* worker = new Worker(w);  // frees itself when it ends
    QPointer<Worker> alive = worker;
    w.run->start(worker);
    EXPECT_FALSE(w.start->isEnabled());
    EXPECT_EQ(w.run->running(), worker);
    ASSERT_TRUE(waitUntil([&] { return w.pause->isEnabled() && worker->steps > 0; }));
    EXPECT_EQ(w.state(), std::make_tuple(true, false, true, false));

    w.pause->click();
    EXPECT_TRUE(worker->isPausedRequested());
    EXPECT_EQ(w.state(), std::make_tuple(false, true, true, true));
    EXPECT_EQ(w.notice->text(), "일시정지");

    w.restart->click();
    EXPECT_FALSE(worker->isPausedRequested());
    EXPECT_EQ(w.state(), std::make_tuple(true, false, true, false));

    // A stop releases a paused worker; its end step gives the start controls back.
    w.pause->click();
    w.stop->click();
    EXPECT_TRUE(worker->isStopRequested());
    EXPECT_EQ(w.state(), std::make_tuple(false, false, false, false));
    EXPECT_FALSE(w.start->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return w.start->isEnabled(); }));
    EXPECT_EQ(w.run->running(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }));
    EXPECT_FALSE(worker->abandoned);
}

TEST(WindowRunControl, AWorkerStartedAsNotControllableIsLeftToRunToItsEnd)
{
    RunWindow w;
    auto* worker = new Worker(w);
    QPointer<Worker> alive = worker;
    w.run->start(worker, false);
    ASSERT_TRUE(waitUntil([&] { return worker->steps > 0; }));
    EXPECT_EQ(w.state(), std::make_tuple(false, false, false, false));
    // The buttons are off; pressed all the same they change nothing.
    for (QPushButton* b : {w.pause, w.restart, w.stop})
        b->setEnabled(true);
    w.pause->click();
    w.stop->click();
    EXPECT_FALSE(worker->isPausedRequested());
    EXPECT_FALSE(worker->isStopRequested());
    EXPECT_FALSE(w.start->isEnabled());
    EXPECT_EQ(w.run->running(), worker);
    worker->stop();
    ASSERT_TRUE(waitUntil([&] { return w.start->isEnabled() && alive.isNull(); }));
}

TEST(WindowRunControl, AStopWithNothingRunningGivesTheStartControlsBack)
{
    RunWindow w;
    w.start->setEnabled(false);
    w.stop->setEnabled(true);
    w.notice->show();
    w.stop->click();
    EXPECT_TRUE(w.start->isEnabled());
    EXPECT_EQ(w.state(), std::make_tuple(false, false, false, false));
    // Pause and restart have nothing to act on.
    w.pause->setEnabled(true);
    w.pause->click();
    EXPECT_EQ(w.state(), std::make_tuple(true, false, false, false));
}

TEST(WindowRunControl, ClosingStopsAPausedWorkerCutsItOffAndWaitsForIt)
{
    RunWindow w;
    auto* worker = new Worker(w);
    QPointer<Worker> alive = worker;
    w.run->start(worker);
    ASSERT_TRUE(waitUntil([&] { return worker->steps > 0; }));
    w.pause->click();

    w.run->close();
    EXPECT_TRUE(w.run->isClosing());
    EXPECT_TRUE(worker->abandoned);
    EXPECT_TRUE(worker->isFinished()) << "closing waits for the worker";
    EXPECT_TRUE(w.run->calls().isClosed());
    // The worker ended without its end step: the window was not touched again.
    EXPECT_FALSE(w.start->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }));
    w.run->close();  // once is enough; a second close does nothing
}
