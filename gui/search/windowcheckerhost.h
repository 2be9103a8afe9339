// The search window as seen by a checker thread. Every call is carried out on
// the user-interface thread, through the window's link for worker calls. A read
// waits for its answer. A report (a result, a row colour, a caption, the gauge,
// ...) is queued without waiting: the queue is carried out at most once per
// screen frame, a caption, the gauge, the current row or the status showing only
// its latest value, and always before a step of the window's own (the start and
// end of a run, the offline notice). A read of a cell answers with its last
// queued text, so it sees every earlier report without waiting for the next
// frame. Once the window is closed or destroyed every call throws
// engine::HostGone; a call that was already posted or queued is then dropped, and
// its waiter is woken at once.
#pragma once

#include "core/checker/checkerhost.h"
#include "gui/search/booktablemodel.h"
#include "gui/widgets/windowcalls.h"

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class LibrarySearchWindow;

namespace holdings {

class WindowCheckerHost final : public engine::CheckerHost {
public:
    // Made on the user-interface thread by the window itself, with its link.
    explicit WindowCheckerHost(platform::WindowCalls calls);
    WindowCheckerHost(const WindowCheckerHost&) = delete;
    WindowCheckerHost& operator=(const WindowCheckerHost&) = delete;

    // The window's page-complete handler reports a hidden browser's page here
    // (user-interface thread); a checker waiting for that navigation takes it.
    void pageComplete(int browser, quint64 ticket, bool ok, const QString& html, const QString& failure = {});
    // The blank page of the browser's reset number reset is shown (user-interface thread).
    void blankShown(int browser, quint64 reset);

    // --- engine::CheckerHost ----------------------------------------------------
    void beginRun() override;
    void endRun() override;
    int rowCount() override;
    QString cellText(int row, int column) override;
    int resultColumnOf(const QString& library) override;
    int chosenCount() override;
    QString chosenText(int index) override;
    bool chosenChecked(int index) override;
    int searchOption() override;
    RowInputs readRow(int row, int bookColumns) override;
    void setStatus(const QString& text) override;
    void writeResult(int row, int column, const QString& text, std::uint32_t colour) override;
    void setRowColour(int row, std::uint32_t colour) override;
    void setCurrentRow(int row) override;
    void setGauge(int progress) override;
    void setCaption(Caption caption, const QString& text) override;
    void log(const QString& line) override;
    void warn(const QString& message, const QString& details) override;
    // Leaves the browser's page for about:blank and returns once the blank page is
    // shown (bounded), so that the next navigation is not lost to it.
    // Navigates on the user-interface thread, then waits on the checker's thread
    // for that navigation's page, bounded by timeoutMs, a stop of the calling
    // checker and the window going.
    std::optional<QString> browserFetch(Browser browser, const QString& url, const QByteArray& postData,
                                        int timeoutMs) override;
    void browserReset(Browser browser) override;
    QString browserFailure(Browser browser) override;
    bool isOffline() override;
    void offlineNotice() override;
    void setDiagnostic(const QString& text) override;

private:
    // What the checker and the window share besides the calls, under the link's lock.
    struct Shared {
        struct Page {
            quint64 ticket = 0;
            bool ok = false;
            QString html;
            QString failure;  // why it did not load, when it did not
        };
        Page pages[4];                        // last page of browser 1..3
        QString failures[4];                  // why the last fetch of browser 1..3 came back empty
        quint64 blanks[4] = {0, 0, 0, 0};     // last reset of browser 1..3 whose blank page is shown

        // Reports not yet carried out, in the order made within each kind.
        struct Reports {
            std::vector<BookTableModel::ResultWrite> results;
            std::vector<std::pair<int, std::uint32_t>> rowColours;
            std::optional<int> currentRow;
            std::optional<int> gauge;
            std::optional<QString> captions[2];
            std::optional<QString> status;
            std::optional<QString> diagnostic;
            QStringList logLines;
        };
        Reports reports;
        bool flushPosted = false;
        std::chrono::steady_clock::time_point lastFlush{};
    };
    // Carries out the queued reports (user-interface thread; nothing once the window is gone).
    static void flushReports(const platform::WindowCalls& calls, Shared& shared, LibrarySearchWindow& w);

    // Runs job with the window on the user-interface thread and returns its answer.
    template <class Job>
    auto onWindow(Job job)
    {
        return calls_.call<LibrarySearchWindow>(std::move(job));
    }
    // A step of the window's own: the queued reports are carried out first.
    template <class Step>
    void windowStep(Step step);
    // Queues a report; the first one since the last flush schedules the next flush.
    template <class Add>
    void report(const Add& add);
    // Has the queued reports carried out at the next frame.
    void scheduleFlush();
    // Calls seen(column, text) for each queued result of a row, in the order
    // queued, for the columns the window's book table has; nothing unless row is
    // one of its book rows (user-interface thread).
    template <class Seen>
    static void forQueuedResults(const platform::WindowCalls& calls, Shared& shared, LibrarySearchWindow& w, int row,
                                 const Seen& seen);

    platform::WindowCalls calls_;
    std::shared_ptr<Shared> shared_;
};

} // namespace holdings
