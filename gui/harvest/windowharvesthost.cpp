#include "gui/harvest/windowharvesthost.h"

#include "core/harvest/harvestgrid.h"
#include "gui/harvest/harvestwindow.h"
#include "gui/widgets/logging.h"
#include "gui/widgets/messagebox.h"

#include <QThread>

#include <chrono>
#include <future>

namespace harvest {

struct WindowHarvestHost::State {
    std::mutex mutex;
    bool gone = false;
    QObject* receiver = nullptr;     // child of the window; valid while !gone
    QPointer<HarvestWindow> window;  // read on the user-interface thread only
};

namespace {

// How long a waiting job sleeps before it looks at the gone flag again.
constexpr std::chrono::milliseconds kSlice{50};

} // namespace

WindowHarvestHost::WindowHarvestHost(HarvestWindow* window) : state_(std::make_shared<State>())
{
    state_->receiver = new QObject(window);
    state_->receiver->setObjectName(QStringLiteral("harvestHostReceiver"));
    state_->window = window;
}

WindowHarvestHost::~WindowHarvestHost() { markGone(); }

void WindowHarvestHost::markGone()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->gone = true;
    state_->receiver = nullptr;
}

void WindowHarvestHost::onWindow(const std::function<void(HarvestWindow&)>& job)
{
    const std::shared_ptr<State> state = state_;
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->gone)
        throw engine::HostGone();
    if (QThread::currentThread() == state->receiver->thread()) {
        lock.unlock();
        HarvestWindow* w = state->window.data();
        if (!w)
            throw engine::HostGone();
        job(*w);
        return;
    }

    // Posted while the lock is held: the window marks the host gone before its
    // receiver dies, so the receiver is alive here.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(
        state->receiver,
        [state, done, job] {
            HarvestWindow* w = nullptr;
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                if (!state->gone)
                    w = state->window.data();
            }
            if (!w) {
                done->set_exception(std::make_exception_ptr(engine::HostGone()));
                return;
            }
            try {
                job(*w);
                done->set_value();
            } catch (const engine::HostGone&) {
                done->set_exception(std::current_exception());
            } catch (const std::exception& e) {
                // A fault of the window's side: the job hears of it and ends its run.
                qCWarning(lcGui) << "harvest window call failed:" << e.what();
                done->set_exception(std::current_exception());
            } catch (...) {
                qCWarning(lcGui) << "harvest window call failed with an exception of unknown type";
                done->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    lock.unlock();

    while (finished.wait_for(kSlice) != std::future_status::ready) {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (state->gone)
            throw engine::HostGone();
    }
    try {
        finished.get();
    } catch (const std::future_error&) {
        // The call was dropped with its receiver: the window went.
        throw engine::HostGone();
    }
}

void WindowHarvestHost::beginRun(Page page)
{
    onWindow([page](HarvestWindow& w) { w.runBegins(page); });
}

void WindowHarvestHost::endRun(Page page, const QString& failure)
{
    onWindow([page, failure](HarvestWindow& w) { w.runEnds(page, failure); });
}

ItemChoice WindowHarvestHost::itemChoice(Page page, Item item)
{
    return ask<ItemChoice>([page, item](HarvestWindow& w) { return w.itemChoice(page, item); });
}

int WindowHarvestHost::encodingIndex(Page page)
{
    return ask<int>([page](HarvestWindow& w) { return w.encodingIndex(page); });
}

int WindowHarvestHost::gridRowCount()
{
    return ask<int>([](HarvestWindow& w) { return w.grid().gridRowCount(); });
}

QString WindowHarvestHost::gridIsbn(int row)
{
    return ask<QString>([row](HarvestWindow& w) { return w.grid().cellText(row, kIsbnColumn); });
}

void WindowHarvestHost::setGridCell(int row, int column, const QString& text)
{
    onWindow([row, column, text](HarvestWindow& w) { w.grid().setCellText(row, column, text); });
}

void WindowHarvestHost::setCurrentRow(int row)
{
    onWindow([row](HarvestWindow& w) { w.setCurrentGridRow(row); });
}

void WindowHarvestHost::setGauge(int progress)
{
    onWindow([progress](HarvestWindow& w) { w.setProgress(progress); });
}

void WindowHarvestHost::resetGauge(int maximum)
{
    onWindow([maximum](HarvestWindow& w) { w.resetProgress(maximum); });
}

void WindowHarvestHost::logRequest(const QString& entry)
{
    onWindow([entry](HarvestWindow& w) { w.appendRequestLog(entry); });
}

void WindowHarvestHost::clearWorkLogs()
{
    onWindow([](HarvestWindow& w) { w.clearWorkLogs(); });
}

void WindowHarvestHost::logStore(const QString& entry)
{
    onWindow([entry](HarvestWindow& w) { w.appendStoreLog(entry); });
}

void WindowHarvestHost::showMessage(const QString& text)
{
    onWindow([text](HarvestWindow& w) { platform::showMessage(text, &w); });
}

} // namespace harvest
