// The harvest window as seen by a harvest job. Every call is carried out on
// the user-interface thread: the job posts it to a receiver owned by the window
// and waits for it in short slices. Once the window is closed or destroyed
// every call throws engine::HostGone, a waiting job is woken at once, and a
// call still queued finds the window gone and does nothing.
#pragma once

#include "core/harvest/harvesthost.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class HarvestWindow;
class QObject;

namespace harvest {

class WindowHarvestHost final : public HarvestHost {
public:
    // Made on the user-interface thread by the window itself.
    explicit WindowHarvestHost(HarvestWindow* window);
    ~WindowHarvestHost() override;
    WindowHarvestHost(const WindowHarvestHost&) = delete;
    WindowHarvestHost& operator=(const WindowHarvestHost&) = delete;

    // The window is closing or going; any thread.
    void markGone();

    void beginRun(Page page) override;
    void endRun(Page page, const QString& failure) override;
    ItemChoice itemChoice(Page page, Item item) override;
    int encodingIndex(Page page) override;
    int gridRowCount() override;
    QString gridIsbn(int row) override;
    void setGridCell(int row, int column, const QString& text) override;
    void setCurrentRow(int row) override;
    void setGauge(int progress) override;
    void resetGauge(int maximum) override;
    void logRequest(const QString& entry) override;
    void clearWorkLogs() override;
    void logStore(const QString& entry) override;
    void showMessage(const QString& text) override;

private:
    struct State;
    // Runs job with the window on the user-interface thread and waits for it.
    void onWindow(const std::function<void(HarvestWindow&)>& job);
    template <class R>
    R ask(const std::function<R(HarvestWindow&)>& job)
    {
        auto result = std::make_shared<std::optional<R>>();
        onWindow([result, job](HarvestWindow& w) { *result = job(w); });
        return std::move(**result);
    }

    std::shared_ptr<State> state_;
};

} // namespace harvest
