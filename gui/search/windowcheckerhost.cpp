/*
 * Connects a checker thread to the search window. Reads run as synchronous jobs on the
 * user-interface thread through calls_.call. Reports are gathered in a Shared block under the
 * link's lock and drained by flushReports. The first report after a flush sets flushPosted and
 * posts a single flush, which scheduleFlush holds back until a frame has passed since lastFlush.
 * windowStep, and any report made on the window thread, flush first. cellText and readRow lay
 * queued results over the grid's text, so the checker sees its own unflushed writes. Browser
 * fetches and resets hand a ticket or reset number to the window and then wait through
 * calls_.waitUntil until pageComplete or blankShown records a matching value.
 */
#include "gui/search/windowcheckerhost.h"

#include "gui/search/booktablemodel.h"
#include "gui/search/librarypicker.h"
#include "gui/search/librarysearchwindow.h"

#include "core/checker/checkerthread.h"
#include "gui/widgets/messagebox.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace holdings {

namespace {

// How long a browser reset waits for the blank page.
constexpr std::chrono::milliseconds kBlankWait{3000};
// Queued reports reach the window at most once per frame of a 60 Hz screen.
constexpr std::chrono::milliseconds kFrame{16};

// Row 0 is excluded, and the upper bound is gridRowCount() itself. A grid of 5 rows therefore
// accepts rows 1 to 4.
bool isBookRow(LibrarySearchWindow& w, int row)
{
    return row >= 1 && row < w.books().gridRowCount();
}

} // namespace

// Shared sits behind a shared_ptr so that every lambda posted to the window holds a copy and keeps
// the queue alive while that lambda is pending.
WindowCheckerHost::WindowCheckerHost(platform::WindowCalls calls)
    : calls_(std::move(calls)), shared_(std::make_shared<Shared>())
{
}

template <class Add>
void WindowCheckerHost::report(const Add& add)
{
    // This is read before the lock is taken. It decides both whether a flush is posted and whether
    // the flush runs right here.
    const bool onWindowThread = calls_.onWindowThread();
    // The lambda returns whether this call must post a flush. It returns false on the window
    // thread, which flushes below, and false when a flush is already posted. This means a second
    // post is not made until flushReports clears flushPosted.
    const bool schedule = calls_.locked([&] {
        // Closure is tested under the same lock as the queue, so no report is added once the
        // window counts as closed.
        if (calls_.closedUnderLock())
            throw engine::HostGone();
        add(shared_->reports);
        if (onWindowThread || shared_->flushPosted)
            return false;
        shared_->flushPosted = true;
        return true;
    });
    // The direct flush also drains anything other threads queued earlier, so reports keep their
    // order relative to this one.
    if (onWindowThread) {
        // On the user-interface thread the report is carried out at once.
        onWindow([calls = calls_, shared = shared_](LibrarySearchWindow& w) { flushReports(calls, *shared, w); });
    } else if (schedule) {
        scheduleFlush();
    }
}

void WindowCheckerHost::scheduleFlush()
{
    calls_.post<LibrarySearchWindow>([calls = calls_, shared = shared_](LibrarySearchWindow& w) {
        const auto last = calls.locked([&] { return shared->lastFlush; });
        // Suppose the last flush was 10 ms ago: wait is 16 - 10 = 6 ms, and a single-shot timer
        // flushes then. If 20 ms have passed, wait is -4 ms and the flush runs at once.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(last + kFrame - std::chrono::steady_clock::now());
        if (wait.count() <= 0)
            flushReports(calls, *shared, w);
        else
            QTimer::singleShot(wait, &w, [calls, shared, &w] { flushReports(calls, *shared, w); });
    });
}

void WindowCheckerHost::flushReports(const platform::WindowCalls& calls, Shared& shared, LibrarySearchWindow& w)
{
    // The whole Reports block is swapped out, so the lock is held only for the exchange and the
    // window is updated outside it. Clearing flushPosted lets the next report post a new flush,
    // and lastFlush starts the next frame's wait.
    Shared::Reports r;
    const bool gone = calls.locked([&] {
        std::swap(r, shared.reports);
        shared.flushPosted = false;
        shared.lastFlush = std::chrono::steady_clock::now();
        return calls.closedUnderLock();
    });
    if (gone)
        return;  // the window is gone: what it was sent is dropped
    // Writes are confined to the book rows and existing columns: a grid changed
    // under a running checker never gets its header row or a new row written.
    BookTableModel& books = w.books();
    books.writeResults(r.results, r.rowColours);
    if (r.currentRow && isBookRow(w, *r.currentRow))
        books.setCurrentRow(*r.currentRow);
    if (r.status)
        w.showStatus(*r.status);
    if (r.gauge)
        w.showProgress(*r.gauge);
    // Index c runs over the two captions slots, which setCaption fills by casting a Caption value
    // to int.
    for (int c = 0; c < 2; ++c)
        if (r.captions[c])
            w.showCaption(static_cast<Caption>(c), *r.captions[c]);
    if (r.diagnostic)
        w.showDiagnostic(*r.diagnostic);
    for (const QString& line : r.logLines)
        w.appendLog(line);

    // The emptied lists go back to the queue with their room, so that the next
    // frame's reports are not queued into lists grown anew.
    r.results.clear();
    r.rowColours.clear();
    calls.locked([&] {
        // Room is handed back only if no reports of that kind arrived while the window was being
        // updated. Otherwise the newer queue is kept and r's storage is freed with r.
        if (shared.reports.results.empty())
            std::swap(shared.reports.results, r.results);
        if (shared.reports.rowColours.empty())
            std::swap(shared.reports.rowColours, r.rowColours);
    });
}

template <class Step>
void WindowCheckerHost::windowStep(Step step)
{
    // The flush and the step run in one window job, so nothing queued before this call can be
    // shown after the step.
    onWindow([calls = calls_, shared = shared_, step](LibrarySearchWindow& w) {
        flushReports(calls, *shared, w);
        step(w);
    });
}

// --- start and end of a run ----------------------------------------------------

void WindowCheckerHost::beginRun()
{
    windowStep([](LibrarySearchWindow& w) { w.runStartStep(); });
}

void WindowCheckerHost::endRun()
{
    windowStep([](LibrarySearchWindow& w) { w.runEndStep(); });
}

// --- the job -----------------------------------------------------------------------

int WindowCheckerHost::rowCount()
{
    // The count includes row 0, matching the upper bound isBookRow uses.
    return onWindow([](LibrarySearchWindow& w) { return w.books().gridRowCount(); });
}

template <class Seen>
void WindowCheckerHost::forQueuedResults(const platform::WindowCalls& calls, Shared& shared, LibrarySearchWindow& w,
                                         int row, const Seen& seen)
{
    // A row outside the book rows yields nothing, so the header row never picks up queued text.
    if (!isBookRow(w, row))
        return;
    // Queued writes to columns the grid does not have are skipped, as are negative columns.
    const int columns = w.books().gridColumnCount();
    // Results are visited in queue order, so in both callers a later write to the same cell
    // overrides an earlier one.
    calls.locked([&] {
        for (const BookTableModel::ResultWrite& write : shared.reports.results)
            if (write.row == row && write.column >= 0 && write.column < columns)
                seen(write.column, write.text);
    });
}

QString WindowCheckerHost::cellText(int row, int column)
{
    return onWindow([calls = calls_, shared = shared_, row, column](LibrarySearchWindow& w) {
        // If a write to this cell is still waiting for the next frame, its text is returned
        // instead of the grid's older text.
        QString text = w.books().cellText(row, column);
        forQueuedResults(calls, *shared, w, row, [&](int c, const QString& queued) {
            if (c == column)
                text = queued;
        });
        return text;
    });
}

int WindowCheckerHost::resultColumnOf(const QString& library)
{
    return onWindow([library](LibrarySearchWindow& w) { return w.books().resultColumnOf(library); });
}

int WindowCheckerHost::chosenCount()
{
    return onWindow([](LibrarySearchWindow& w) { return w.picker().chosenCount(); });
}

QString WindowCheckerHost::chosenText(int index)
{
    return onWindow([index](LibrarySearchWindow& w) { return w.picker().chosenText(index); });
}

bool WindowCheckerHost::chosenChecked(int index)
{
    return onWindow([index](LibrarySearchWindow& w) { return w.picker().chosenChecked(index); });
}

int WindowCheckerHost::searchOption()
{
    return onWindow([](LibrarySearchWindow& w) { return w.searchOption(); });
}

engine::CheckerHost::RowInputs WindowCheckerHost::readRow(int row, int bookColumns)
{
    // All of a row's inputs are gathered in one window job, so the checker makes one cross-thread
    // round trip instead of one per cell and per library.
    return onWindow([calls = calls_, shared = shared_, row, bookColumns](LibrarySearchWindow& w) {
        const BookTableModel& books = w.books();
        const LibraryPicker& picker = w.picker();
        RowInputs in;
        in.rowCount = books.gridRowCount();
        for (int c = 0; c < bookColumns; ++c)
            in.books << books.cellText(row, c);
        const int items = picker.chosenCount();
        // The max keeps a negative count from wrapping when cast to size_t.
        in.chosen.reserve(size_t(std::max(items, 0)));
        for (int i = 0; i < items; ++i) {
            RowInputs::Library library;
            library.name = picker.chosenText(i);
            library.checked = picker.chosenChecked(i);
            // A negative column means the library has no result column, and its cell is then left
            // unset.
            library.column = books.resultColumnOf(library.name);
            if (library.column >= 0)
                library.cell = books.cellText(row, library.column);
            in.chosen.push_back(std::move(library));
        }
        forQueuedResults(calls, *shared, w, row, [&](int column, const QString& queued) {
            // The column is known to be non-negative here, so only the upper bound of the book
            // columns needs a check.
            if (column < in.books.size())
                in.books[column] = queued;
            for (RowInputs::Library& library : in.chosen)
                if (library.column == column)
                    library.cell = queued;
        });
        return in;
    });
}

// --- reports -------------------------------------------------------------------------

void WindowCheckerHost::setStatus(const QString& text)
{
    // Capturing text by reference holds because report runs add before it returns. The status
    // keeps only the latest text until the next flush.
    report([&](Shared::Reports& r) { r.status = text; });
}

void WindowCheckerHost::writeResult(int row, int column, const QString& text, std::uint32_t colour)
{
    report([&](Shared::Reports& r) { r.results.push_back({row, column, text, colour}); });
}

void WindowCheckerHost::setRowColour(int row, std::uint32_t colour)
{
    // A row searched and done within one frame is painted once.
    report([&](Shared::Reports& r) {
        // Only the last entry is merged. Rows 5 then 5 before a flush give one entry, but rows 5,
        // 6, 5 give three.
        if (!r.rowColours.empty() && r.rowColours.back().first == row)
            r.rowColours.back().second = colour;
        else
            r.rowColours.emplace_back(row, colour);
    });
}

void WindowCheckerHost::setCurrentRow(int row)
{
    report([&](Shared::Reports& r) { r.currentRow = row; });
}

void WindowCheckerHost::setGauge(int progress)
{
    report([&](Shared::Reports& r) { r.gauge = progress; });
}

void WindowCheckerHost::setCaption(Caption caption, const QString& text)
{
    report([&](Shared::Reports& r) { r.captions[static_cast<int>(caption)] = text; });
}

void WindowCheckerHost::log(const QString& line)
{
    report([&](Shared::Reports& r) { r.logLines << line; });
}

void WindowCheckerHost::warn(const QString& message, const QString& details)
{
    // The warning is posted on its own instead of being queued. It may therefore appear before
    // reports queued earlier have been flushed.
    calls_.post<LibrarySearchWindow>(
        [message, details](LibrarySearchWindow& w) { platform::showWarning(message, &w, details); });
}

// --- hidden browsers ---------------------------------------------------------------

QString WindowCheckerHost::browserFailure(Browser browser)
{
    const int number = static_cast<int>(browser);
    // Numbers outside 1 to 3 answer empty, which keeps the index inside the four-element arrays
    // whose slot 0 is unused.
    if (number < 1 || number > 3)
        return {};
    return calls_.locked([&] { return shared_->failures[number]; });
}

void WindowCheckerHost::pageComplete(int browser, quint64 ticket, bool ok, const QString& html,
                                     const QString& failure)
{
    if (browser < 1 || browser > 3)
        return;
    // The page replaces the browser's previous one. A waiter matches it by ticket, so a late page
    // from an earlier fetch does not end a newer wait.
    calls_.change([&] { shared_->pages[browser] = Shared::Page{ticket, ok, html, ok ? QString() : failure}; });
}

std::optional<QString> WindowCheckerHost::browserFetch(Browser browser, const QString& url, const QByteArray& postData,
                                                   int timeoutMs)
{
    const int number = static_cast<int>(browser);
    // The calling checker: its stop ends the wait.
    auto* checker = qobject_cast<engine::CheckerThread*>(QThread::currentThread());
    if (checker && checker->isStopRequested())
        return std::nullopt;
    if (!calls_.isClosed() && calls_.onWindowThread())
        return std::nullopt;  // the user-interface thread cannot wait for its own browser here
    // The previous reason is cleared before navigating, so browserFailure never reports an earlier
    // fetch's failure for this one.
    calls_.locked([&] { shared_->failures[number].clear(); });
    // The ticket returned by startBrowserFetch identifies this navigation, and it is what the wait
    // below matches.
    const quint64 ticket = onWindow([number, url, postData](LibrarySearchWindow& w) {
        return w.startBrowserFetch(number, url, postData);
    });
    // A negative timeout is clamped to zero, so the deadline is never before now.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    Shared::Page page;
    const bool arrived = calls_.waitUntil(deadline, [&] {
        // The page is copied inside the predicate because the next pageComplete can overwrite the
        // slot once the lock is released.
        if (shared_->pages[number].ticket != ticket)
            return false;
        page = shared_->pages[number];  // as it came, under the lock
        return true;
    });
    // On a timeout the failure stays cleared, so browserFailure answers empty.
    if (!arrived)
        return std::nullopt;
    calls_.locked([&] { shared_->failures[number] = page.ok ? QString() : page.failure; });
    return page.ok ? std::optional<QString>(page.html) : std::nullopt;
}

void WindowCheckerHost::blankShown(int browser, quint64 reset)
{
    if (browser < 1 || browser > 3)
        return;
    // The max keeps blanks from moving backwards when an older reset's blank page is reported
    // after a newer one.
    calls_.change([&] { shared_->blanks[browser] = std::max(shared_->blanks[browser], reset); });
}

void WindowCheckerHost::browserReset(Browser browser)
{
    const int number = static_cast<int>(browser);
    const quint64 reset = onWindow([number](LibrarySearchWindow& w) { return w.resetBrowser(number); });
    // A zero reset number returns at once, with no wait.
    if (reset == 0)
        return;
    if (calls_.isClosed() || calls_.onWindowThread())
        return;  // on the user-interface thread the blank page could not arrive while we wait
    // The blank page is no page of the checker's, but a navigation that starts
    // while it is still loading can be dropped by the browser: the next fetch
    // starts once the blank page is shown (or after a short bound).
    calls_.waitUntil(std::chrono::steady_clock::now() + kBlankWait,
                     [&] { return shared_->blanks[number] >= reset; });
}

// --- connection and diagnostics ----------------------------------------------------

bool WindowCheckerHost::isOffline()
{
    return onWindow([](LibrarySearchWindow& w) { return w.isOffline(); });
}

void WindowCheckerHost::offlineNotice()
{
    // Running this as a window step means the reports queued before the notice are shown before
    // it.
    windowStep([](LibrarySearchWindow& w) { w.offlineNotice(); });
}

void WindowCheckerHost::setDiagnostic(const QString& text)
{
    // Only the latest diagnostic text survives until the next flush.
    report([&](Shared::Reports& r) { r.diagnostic = text; });
}

} // namespace holdings
