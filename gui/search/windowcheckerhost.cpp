#include "gui/search/windowcheckerhost.h"

#include "gui/search/booktablemodel.h"
#include "gui/search/librarypicker.h"
#include "gui/search/librarysearchwindow.h"

#include "core/checker/checkerthread.h"
#include "gui/widgets/logging.h"
#include "gui/widgets/messagebox.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace holdings {

namespace {

// How long a waiting checker sleeps before it looks at the gone flag again
// (it is also woken at once when the window goes).
constexpr std::chrono::milliseconds kWaitSlice{100};
// How long a browser reset waits for the blank page.
constexpr std::chrono::milliseconds kBlankWait{3000};
// Queued reports reach the window at most once per frame of a 60 Hz screen.
constexpr std::chrono::milliseconds kFrame{16};

bool isBookRow(LibrarySearchWindow& w, int row)
{
    return row >= 1 && row < w.books().gridRowCount();
}

} // namespace

WindowCheckerHost::WindowCheckerHost(LibrarySearchWindow* window)
    : shared_(std::make_shared<Shared>()), receiver_(new QObject(window))
{
    receiver_->setObjectName(QStringLiteral("checkerHostReceiver"));
    shared_->receiver = receiver_;
    shared_->window = window;
}

WindowCheckerHost::~WindowCheckerHost()
{
    markGone();
}

void WindowCheckerHost::markGone()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->gone = true;
        shared_->receiver = nullptr;
    }
    shared_->cv.notify_all();
}

bool WindowCheckerHost::isGone() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->gone;
}

void WindowCheckerHost::run(std::function<void(LibrarySearchWindow&)> job, Before before)
{
    const std::shared_ptr<Shared> shared = shared_;
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->gone)
        throw engine::HostGone();

    if (QThread::currentThread() == shared->receiver->thread()) {
        // Already on the user-interface thread: no hand-over needed.
        LibrarySearchWindow* w = shared->window.data();
        lock.unlock();
        if (!w)
            throw engine::HostGone();
        flushReports(shared);
        job(*w);
        return;
    }

    struct Call {
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(
        shared->receiver,
        [shared, call, before, job = std::move(job)] {
            LibrarySearchWindow* w = nullptr;
            {
                std::lock_guard<std::mutex> guard(shared->mutex);
                if (!shared->gone) {
                    w = shared->window.data();
                    if (!w)
                        shared->gone = true;
                }
            }
            if (!w) {
                shared->cv.notify_all();
                return;
            }
            // A failure of the window's own code is logged here and handed to the
            // checker, which ends its row or run as for any failure.
            std::exception_ptr error;
            try {
                if (before == Before::CarryOutReports)
                    flushReports(shared);
                job(*w);
            } catch (const std::exception& e) {
                qCWarning(lcGui, "a checker's call to the search window failed: %s", e.what());
                error = std::current_exception();
            } catch (...) {
                qCWarning(lcGui, "a checker's call to the search window failed: an exception of unknown type");
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> guard(shared->mutex);
                call->done = true;
                call->error = error;
            }
            shared->cv.notify_all();
        },
        Qt::QueuedConnection);

    while (!call->done && !shared->gone)
        shared->cv.wait_for(lock, kWaitSlice);
    if (!call->done)
        throw engine::HostGone();
    if (call->error)
        std::rethrow_exception(call->error);
}

void WindowCheckerHost::post(std::function<void(LibrarySearchWindow&)> job)
{
    const std::shared_ptr<Shared> shared = shared_;
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->gone)
        throw engine::HostGone();
    QMetaObject::invokeMethod(
        shared->receiver,
        [shared, job = std::move(job)] {
            LibrarySearchWindow* w = nullptr;
            {
                std::lock_guard<std::mutex> guard(shared->mutex);
                if (!shared->gone)
                    w = shared->window.data();
            }
            if (w)
                job(*w);
        },
        Qt::QueuedConnection);
}

template <class Add>
void WindowCheckerHost::report(const Add& add)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->gone)
        throw engine::HostGone();
    add(shared_->reports);
    scheduleFlush(lock);
}

void WindowCheckerHost::scheduleFlush(std::unique_lock<std::mutex>& lock)
{
    if (QThread::currentThread() == shared_->receiver->thread()) {
        // On the user-interface thread the report is carried out at once.
        lock.unlock();
        flushReports(shared_);
        return;
    }
    if (shared_->flushPosted)
        return;
    shared_->flushPosted = true;
    const std::shared_ptr<Shared> shared = shared_;
    QObject* receiver = shared->receiver;
    QMetaObject::invokeMethod(
        receiver,
        [shared, receiver] {
            std::chrono::steady_clock::time_point last;
            {
                std::lock_guard<std::mutex> guard(shared->mutex);
                last = shared->lastFlush;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                last + kFrame - std::chrono::steady_clock::now());
            if (wait.count() <= 0)
                flushReports(shared);
            else
                QTimer::singleShot(wait, receiver, [shared] { flushReports(shared); });
        },
        Qt::QueuedConnection);
}

void WindowCheckerHost::flushReports(const std::shared_ptr<Shared>& shared)
{
    Shared::Reports r;
    LibrarySearchWindow* w = nullptr;
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        std::swap(r, shared->reports);
        shared->flushPosted = false;
        shared->lastFlush = std::chrono::steady_clock::now();
        if (shared->gone)
            return;  // the window is gone: what it was sent is dropped
        w = shared->window.data();
    }
    if (!w)
        return;
    // Writes are confined to the book rows and existing columns: a grid changed
    // under a running checker never gets its header row or a new row written.
    BookTableModel& books = w->books();
    books.writeResults(r.results, r.rowColours);
    if (r.currentRow && isBookRow(*w, *r.currentRow))
        books.setCurrentRow(*r.currentRow);
    if (r.status)
        w->showStatus(*r.status);
    if (r.gauge)
        w->showProgress(*r.gauge);
    for (int c = 0; c < 2; ++c)
        if (r.captions[c])
            w->showCaption(static_cast<Caption>(c), *r.captions[c]);
    if (r.diagnostic)
        w->showDiagnostic(*r.diagnostic);
    for (const QString& line : r.logLines)
        w->appendLog(line);

    // The emptied lists go back to the queue with their room, so that the next
    // frame's reports are not queued into lists grown anew.
    r.results.clear();
    r.rowColours.clear();
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (shared->reports.results.empty())
        std::swap(shared->reports.results, r.results);
    if (shared->reports.rowColours.empty())
        std::swap(shared->reports.rowColours, r.rowColours);
}

// --- start and end of a run ----------------------------------------------------

void WindowCheckerHost::beginRun()
{
    run([](LibrarySearchWindow& w) { w.runStartStep(); }, Before::CarryOutReports);
}

void WindowCheckerHost::endRun()
{
    run([](LibrarySearchWindow& w) { w.runEndStep(); }, Before::CarryOutReports);
}

// --- the job -----------------------------------------------------------------------

int WindowCheckerHost::rowCount()
{
    return fetch<int>([](LibrarySearchWindow& w) { return w.books().gridRowCount(); });
}

template <class Seen>
void WindowCheckerHost::forQueuedResults(Shared& shared, LibrarySearchWindow& w, int row, const Seen& seen)
{
    if (!isBookRow(w, row))
        return;
    const int columns = w.books().gridColumnCount();
    std::lock_guard<std::mutex> guard(shared.mutex);
    for (const BookTableModel::ResultWrite& write : shared.reports.results)
        if (write.row == row && write.column >= 0 && write.column < columns)
            seen(write.column, write.text);
}

QString WindowCheckerHost::cellText(int row, int column)
{
    return fetch<QString>([shared = shared_, row, column](LibrarySearchWindow& w) {
        QString text = w.books().cellText(row, column);
        forQueuedResults(*shared, w, row, [&](int c, const QString& queued) {
            if (c == column)
                text = queued;
        });
        return text;
    });
}

int WindowCheckerHost::resultColumnOf(const QString& library)
{
    return fetch<int>([library](LibrarySearchWindow& w) { return w.books().resultColumnOf(library); });
}

int WindowCheckerHost::chosenCount()
{
    return fetch<int>([](LibrarySearchWindow& w) { return w.picker().chosenCount(); });
}

QString WindowCheckerHost::chosenText(int index)
{
    return fetch<QString>([index](LibrarySearchWindow& w) { return w.picker().chosenText(index); });
}

bool WindowCheckerHost::chosenChecked(int index)
{
    return fetch<bool>([index](LibrarySearchWindow& w) { return w.picker().chosenChecked(index); });
}

int WindowCheckerHost::searchOption()
{
    return fetch<int>([](LibrarySearchWindow& w) { return w.searchOption(); });
}

engine::CheckerHost::RowInputs WindowCheckerHost::readRow(int row, int bookColumns)
{
    return fetch<RowInputs>([shared = shared_, row, bookColumns](LibrarySearchWindow& w) {
        const BookTableModel& books = w.books();
        const LibraryPicker& picker = w.picker();
        RowInputs in;
        in.rowCount = books.gridRowCount();
        for (int c = 0; c < bookColumns; ++c)
            in.books << books.cellText(row, c);
        const int items = picker.chosenCount();
        in.chosen.reserve(size_t(std::max(items, 0)));
        for (int i = 0; i < items; ++i) {
            RowInputs::Library library;
            library.name = picker.chosenText(i);
            library.checked = picker.chosenChecked(i);
            library.column = books.resultColumnOf(library.name);
            if (library.column >= 0)
                library.cell = books.cellText(row, library.column);
            in.chosen.push_back(std::move(library));
        }
        forQueuedResults(*shared, w, row, [&](int column, const QString& queued) {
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

void WindowCheckerHost::warn(const QString& message)
{
    post([message](LibrarySearchWindow& w) { platform::showWarning(message, &w); });
}

// --- hidden browsers ---------------------------------------------------------------

QString WindowCheckerHost::browserFailure(Browser browser)
{
    const int number = static_cast<int>(browser);
    if (number < 1 || number > 3)
        return {};
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->failures[number];
}

void WindowCheckerHost::pageComplete(int browser, quint64 ticket, bool ok, const QString& html,
                                     const QString& failure)
{
    if (browser < 1 || browser > 3)
        return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->pages[browser] = Shared::Page{ticket, ok, html, ok ? QString() : failure};
    }
    shared_->cv.notify_all();
}

std::optional<QString> WindowCheckerHost::browserFetch(Browser browser, const QString& url, const QByteArray& postData,
                                                   int timeoutMs)
{
    const int number = static_cast<int>(browser);
    // The calling checker: its stop ends the wait.
    auto* checker = qobject_cast<engine::CheckerThread*>(QThread::currentThread());
    auto stopped = [checker] { return checker && checker->isStopRequested(); };
    if (stopped())
        return std::nullopt;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->gone && shared_->receiver && QThread::currentThread() == shared_->receiver->thread())
            return std::nullopt;  // the user-interface thread cannot wait for its own browser here
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->failures[number].clear();
    }
    const quint64 ticket = fetch<quint64>([number, url, postData](LibrarySearchWindow& w) {
        return w.startBrowserFetch(number, url, postData);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock<std::mutex> lock(shared_->mutex);
    for (;;) {
        if (shared_->gone)
            throw engine::HostGone();
        const Shared::Page& page = shared_->pages[number];
        if (page.ticket == ticket) {
            shared_->failures[number] = page.ok ? QString() : page.failure;
            return page.ok ? std::optional<QString>(page.html) : std::nullopt;
        }
        if (stopped() || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        shared_->cv.wait_for(lock, kWaitSlice);
    }
}

void WindowCheckerHost::blankShown(int browser, quint64 reset)
{
    if (browser < 1 || browser > 3)
        return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->blanks[browser] = std::max(shared_->blanks[browser], reset);
    }
    shared_->cv.notify_all();
}

void WindowCheckerHost::browserReset(Browser browser)
{
    const int number = static_cast<int>(browser);
    const quint64 reset = fetch<quint64>([number](LibrarySearchWindow& w) { return w.resetBrowser(number); });
    if (reset == 0)
        return;
    // The blank page is no page of the checker's, but a navigation that starts
    // while it is still loading can be dropped by the browser: the next fetch
    // starts once the blank page is shown (or after a short bound).
    const auto deadline = std::chrono::steady_clock::now() + kBlankWait;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->gone || !shared_->receiver || QThread::currentThread() == shared_->receiver->thread())
        return;  // on the user-interface thread the blank page could not arrive while we wait
    while (!shared_->gone && shared_->blanks[number] < reset && std::chrono::steady_clock::now() < deadline)
        shared_->cv.wait_for(lock, kWaitSlice);
    if (shared_->gone)
        throw engine::HostGone();
}

// --- connection and diagnostics ----------------------------------------------------

bool WindowCheckerHost::isOffline()
{
    return fetch<bool>([](LibrarySearchWindow& w) { return w.isOffline(); });
}

void WindowCheckerHost::offlineNotice()
{
    run([](LibrarySearchWindow& w) { w.offlineNotice(); }, Before::CarryOutReports);
}

void WindowCheckerHost::setDiagnostic(const QString& text)
{
    report([&](Shared::Reports& r) { r.diagnostic = text; });
}

} // namespace holdings
