// Stopping a worker thread: one that honours its stop ends within the wait and is
// deleted; one that does not is logged, left to end by itself and deleted when it does.
#include "core/system/workerstop.h"

#include "gate.h"
#include "waituntil.h"
#include "warningcapture.h"

#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Runs until it is stopped or, when it ignores its stop, until the gate opens.
class Worker final : public QThread {
public:
    Worker(bool honoursStop, std::shared_ptr<testsupport::Gate> gate) : honoursStop_(honoursStop), gate_(std::move(gate))
    {
    }
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> started{false};

protected:
    void run() override
    {
        started = true;
        if (honoursStop_) {
            while (!stopAsked)
                QThread::msleep(1);
        } else {
            gate_->waitOpen(std::chrono::seconds(20));
        }
    }

private:
    bool honoursStop_;
    std::shared_ptr<testsupport::Gate> gate_;
};

} // namespace

TEST(WorkerStop, AWorkerThatHonoursItsStopEndsWithinTheWaitAndIsDeleted)
{
    // Running when stopped, or already ended before.
    for (const bool endedBefore : {false, true}) {
        SCOPED_TRACE(endedBefore ? "ended before" : "running");
        testsupport::WarningCapture warnings;
        auto* worker = new Worker(true, nullptr);
        QPointer<Worker> alive(worker);
        worker->start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return worker->started.load(); }));
        if (endedBefore) {
            worker->stopAsked = true;
            ASSERT_TRUE(worker->wait(10000));
        }
        EXPECT_TRUE(platform::stopWorker(*worker, [worker] { worker->stopAsked = true; }));
        EXPECT_TRUE(worker->isFinished());
        EXPECT_TRUE(testsupport::waitUntil([&] { return alive.isNull(); }));
        EXPECT_EQ(warnings.lines(), QStringList());
    }
}

TEST(WorkerStop, AWorkerThatIgnoresItsStopIsLoggedLeftRunningAndDeletedWhenItEnds)
{
    testsupport::WarningCapture warnings;
    auto gate = std::make_shared<testsupport::Gate>();
    auto* worker = new Worker(false, gate);
    worker->setObjectName("stuck lookup");
    QPointer<Worker> alive(worker);
    worker->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return worker->started.load(); }));
    EXPECT_FALSE(platform::stopWorker(*worker, [worker] { worker->stopAsked = true; }, std::chrono::milliseconds(50)));
    EXPECT_TRUE(worker->stopAsked);
    EXPECT_FALSE(worker->isFinished());
    EXPECT_EQ(warnings.of("copyprobe.core"),
              QStringList{"stuck lookup still running 50 ms after its stop; left to end by itself"});
    QCoreApplication::processEvents();
    ASSERT_FALSE(alive.isNull()) << "not deleted while it runs";
    gate->open();
    EXPECT_TRUE(testsupport::waitUntil([&] { return alive.isNull(); }));
}
