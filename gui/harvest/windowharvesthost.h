// The harvest window as seen by a harvest job. Every call is carried out on the
// user-interface thread through the window's link for worker calls, and the job
// waits for it; once the window is closed or destroyed every call throws
// engine::HostGone, a waiting job is woken at once, and a call still queued finds
// the window gone and does nothing.
#pragma once

#include "core/harvest/harvesthost.h"
#include "gui/widgets/windowcalls.h"

#include <utility>

class HarvestWindow;

namespace harvest {

class WindowHarvestHost final : public HarvestHost {
public:
    // Made on the user-interface thread by the window itself, with its link.
    explicit WindowHarvestHost(platform::WindowCalls calls) : calls_(std::move(calls)) {}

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
    // Runs job with the window on the user-interface thread and returns its answer.
    template <class Job>
    auto onWindow(Job job)
    {
        return calls_.call<HarvestWindow>(std::move(job));
    }

    platform::WindowCalls calls_;
};

} // namespace harvest
