/*
 * Carries a checker thread's requests to TfrmLibrarySearch on its own thread. Each call is posted
 * with a queued invokeMethod to a receiver that the window owns; run() holds the caller on a
 * condition variable in 100 ms slices until the job reports done or the host is gone, while post()
 * does not wait. One mutex guards the gone flag, the receiver, the window pointer and the latest
 * page and blank-page report of each browser. pageComplete and blankShown store reports and wake
 * waiters, which browserFetch and browserReset match against the ticket or reset number they got
 * from the window.
 */
#include "holdings/uicheckerhost.h"

#include "holdings/frmlibrarysearch.h"

#include "adapters/engine/checkerthread.h"
#include "holdings/tcolor.h"
#include "platform/messagebox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace holdings {

namespace {

// How long a waiting checker sleeps before it looks at the gone flag again
// (it is also woken at once when the window goes).
constexpr std::chrono::milliseconds kWaitSlice{100};
// How long a browser reset waits for the blank page.
constexpr std::chrono::milliseconds kBlankWait{3000};

QLineEdit* fieldEdit(TfrmLibrarySearch& w, engine::CheckerHost::Field field)
{
    using F = engine::CheckerHost::Field;
    switch (field) {
    case F::Status:
        return w.Edit1;
    case F::FirstPass:
        return w.Edit2;
    case F::Mode:
        return w.Edit3;
    case F::RangeFirst:
        return w.Edit4;
    case F::RangeLast:
        return w.Edit5;
    }
    // Reached only for a Field value outside the listed cases.
    return w.Edit1;
}

bool isBookRow(TfrmLibrarySearch& w, int row)
{
    // Row 0 is the header: with 5 grid rows the book rows are 1 to 4.
    return row >= 1 && row < w.gridRowCount();
}

} // namespace

// The receiver is a child of the window, so it is deleted with it, and queued jobs aimed at it go
// with it.
UiCheckerHost::UiCheckerHost(TfrmLibrarySearch* window)
    : shared_(std::make_shared<Shared>()), receiver_(new QObject(window))
{
    receiver_->setObjectName(QStringLiteral("checkerHostReceiver"));
    shared_->receiver = receiver_;
    shared_->window = window;
}

UiCheckerHost::~UiCheckerHost()
{
    // Wakes every waiting checker, which then throws HostGone.
    markGone();
}

void UiCheckerHost::markGone()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->gone = true;
        // Cleared under the lock, so no later run or post can target a receiver that is gone.
        shared_->receiver = nullptr;
    }
    shared_->cv.notify_all();
}

bool UiCheckerHost::isGone() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->gone;
}

void UiCheckerHost::run(std::function<void(TfrmLibrarySearch&)> job)
{
    const std::shared_ptr<Shared> shared = shared_;
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->gone)
        throw engine::HostGone();

    // The lock is released before the job runs so a job that calls back into the host does not
    // block on the same mutex.
    if (QThread::currentThread() == shared->receiver->thread()) {
        // Already on the user-interface thread: no hand-over needed.
        TfrmLibrarySearch* w = shared->window.data();
        lock.unlock();
        if (!w)
            throw engine::HostGone();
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
        [shared, call, job = std::move(job)] {
            TfrmLibrarySearch* w = nullptr;
            {
                std::lock_guard<std::mutex> guard(shared->mutex);
                // A window deleted before the gone flag was set is marked gone here so the waiting
                // checker stops waiting.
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
            std::exception_ptr error;
            // The job's exception is carried back and rethrown on the checker's thread instead of
            // escaping into the event loop.
            try {
                job(*w);
            } catch (...) {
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

    // done and error are written under the mutex; the slices recheck both flags even when a wake
    // is missed.
    while (!call->done && !shared->gone)
        shared->cv.wait_for(lock, kWaitSlice);
    if (!call->done)
        throw engine::HostGone();
    if (call->error)
        std::rethrow_exception(call->error);
}

void UiCheckerHost::post(std::function<void(TfrmLibrarySearch&)> job)
{
    const std::shared_ptr<Shared> shared = shared_;
    std::lock_guard<std::mutex> lock(shared->mutex);
    // The job runs later with no one waiting; it is dropped if the host is gone by then.
    if (shared->gone)
        throw engine::HostGone();
    QMetaObject::invokeMethod(
        shared->receiver,
        [shared, job = std::move(job)] {
            TfrmLibrarySearch* w = nullptr;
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

// --- start and end of a run ----------------------------------------------------

void UiCheckerHost::beginRun()
{
    // run() holds the checker until the window has finished its start step.
    run([](TfrmLibrarySearch& w) { w.runStartStep(); });
}

void UiCheckerHost::endRun()
{
    run([](TfrmLibrarySearch& w) { w.runEndStep(); });
}

// --- the job -----------------------------------------------------------------------

int UiCheckerHost::rowCount()
{
    return fetch<int>([](TfrmLibrarySearch& w) { return w.gridRowCount(); });
}

int UiCheckerHost::currentRow()
{
    return fetch<int>([](TfrmLibrarySearch& w) { return w.currentGridRow(); });
}

QString UiCheckerHost::cellText(int row, int column)
{
    return fetch<QString>([row, column](TfrmLibrarySearch& w) {
        // Bounds are checked on the window's thread when the read happens: an out-of-range cell
        // gives an empty string.
        if (row < 0 || row >= w.gridRowCount() || column < 0 || column >= w.gridColumnCount())
            return QString();
        return w.cellText(row, column);
    });
}

int UiCheckerHost::resultColumnOf(const QString& library)
{
    return fetch<int>([library](TfrmLibrarySearch& w) { return w.resultColumnOf(library); });
}

int UiCheckerHost::chosenCount()
{
    return fetch<int>([](TfrmLibrarySearch& w) { return w.chosenCount(); });
}

QString UiCheckerHost::chosenText(int index)
{
    return fetch<QString>([index](TfrmLibrarySearch& w) { return w.chosenText(index); });
}

bool UiCheckerHost::chosenChecked(int index)
{
    return fetch<bool>([index](TfrmLibrarySearch& w) { return w.chosenChecked(index); });
}

QString UiCheckerHost::fieldText(Field field)
{
    return fetch<QString>([field](TfrmLibrarySearch& w) { return fieldEdit(w, field)->text(); });
}

int UiCheckerHost::lastPass()
{
    return fetch<int>([](TfrmLibrarySearch& w) { return w.runLastPass(); });
}

int UiCheckerHost::searchOption()
{
    return fetch<int>([](TfrmLibrarySearch& w) { return w.searchOption(); });
}

// --- reports -------------------------------------------------------------------------
// Writes are confined to the book rows and existing columns: a grid changed
// under a running checker never gets its header row or a new row written.

void UiCheckerHost::setFieldText(Field field, const QString& text)
{
    run([field, text](TfrmLibrarySearch& w) { fieldEdit(w, field)->setText(text); });
}

void UiCheckerHost::writeResult(int row, int column, const QString& text, std::uint32_t colour)
{
    run([=](TfrmLibrarySearch& w) {
        // Checked against the grid as it is when the job runs; a header row or missing column is
        // skipped silently.
        if (!isBookRow(w, row) || column < 0 || column >= w.gridColumnCount())
            return;
        w.setCellText(row, column, text);
        w.setCellFontColor(row, column, fromTColor(colour));
    });
}

void UiCheckerHost::setRowColour(int row, std::uint32_t colour)
{
    run([=](TfrmLibrarySearch& w) {
        if (isBookRow(w, row))
            w.setRowColor(row, fromTColor(colour));
    });
}

void UiCheckerHost::setCurrentRow(int row)
{
    run([row](TfrmLibrarySearch& w) {
        if (isBookRow(w, row))
            w.setCurrentGridRow(row);
    });
}

void UiCheckerHost::setGauge(int progress)
{
    run([progress](TfrmLibrarySearch& w) { w.Gauge1->setValue(progress); });
}

void UiCheckerHost::setCaption(Caption caption, const QString& text)
{
    run([caption, text](TfrmLibrarySearch& w) {
        QLabel* label = caption == Caption::Rows ? w.Label1 : w.Label3;
        label->setText(text);
        // repaint() draws the label at once instead of at the next paint event.
        label->repaint();
    });
}

void UiCheckerHost::log(const QString& line)
{
    run([line](TfrmLibrarySearch& w) { w.Memo3->appendPlainText(line); });
}

void UiCheckerHost::warn(const QString& message)
{
    // Posted, so the checker does not wait for the warning to be dealt with.
    post([message](TfrmLibrarySearch& w) { platform::showWarning(message, &w); });
}

// --- hidden browsers ---------------------------------------------------------------

void UiCheckerHost::pageComplete(int browser, quint64 ticket, bool ok, const QString& html)
{
    // Only browsers 1 to 3 have slots; any other report is ignored.
    if (browser < 1 || browser > 3)
        return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Replaces the browser's previous report; a waiter takes it only when its ticket matches,
        // so a report of an earlier fetch is not taken for the current one.
        shared_->pages[browser] = Shared::Page{ticket, ok, html};
    }
    shared_->cv.notify_all();
}

std::optional<QString> UiCheckerHost::browserFetch(Browser browser, const QString& url, const QByteArray& postData,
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
        // The user-interface thread would be waiting for a page that only it can deliver, so it
        // gets no answer.
        if (!shared_->gone && shared_->receiver && QThread::currentThread() == shared_->receiver->thread())
            return std::nullopt;  // the user-interface thread cannot wait for its own browser here
    }
    const quint64 ticket = fetch<quint64>([number, url, postData](TfrmLibrarySearch& w) {
        return w.startBrowserFetch(number, url, postData);
    });
    // A negative timeout counts as 0: the page is checked once and nothing is returned unless it
    // has already arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock<std::mutex> lock(shared_->mutex);
    for (;;) {
        if (shared_->gone)
            throw engine::HostGone();
        const Shared::Page& page = shared_->pages[number];
        if (page.ticket == ticket)
            return page.ok ? std::optional<QString>(page.html) : std::nullopt;
        if (stopped() || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // A stop request is rechecked after each wake or slice.
        shared_->cv.wait_for(lock, kWaitSlice);
    }
}

void UiCheckerHost::blankShown(int browser, quint64 reset)
{
    if (browser < 1 || browser > 3)
        return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // The highest reset number is kept, so a late blank report of an older reset cannot lower
        // it.
        shared_->blanks[browser] = std::max(shared_->blanks[browser], reset);
    }
    shared_->cv.notify_all();
}

void UiCheckerHost::browserReset(Browser browser)
{
    const int number = static_cast<int>(browser);
    const quint64 reset = fetch<quint64>([number](TfrmLibrarySearch& w) { return w.resetBrowser(number); });
    // 0 means there is no blank page to wait for.
    if (reset == 0)
        return;
    // The blank page is no page of the checker's, but a navigation that starts
    // while it is still loading can be dropped by the browser: the next fetch
    // starts once the blank page is shown (or after a short bound).
    const auto deadline = std::chrono::steady_clock::now() + kBlankWait;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->gone || !shared_->receiver || QThread::currentThread() == shared_->receiver->thread())
        return;  // on the user-interface thread the blank page could not arrive while we wait
    // With reset 4 the wait ends once a blank report of 4 or more has arrived, or silently after 3
    // seconds.
    while (!shared_->gone && shared_->blanks[number] < reset && std::chrono::steady_clock::now() < deadline)
        shared_->cv.wait_for(lock, kWaitSlice);
    if (shared_->gone)
        throw engine::HostGone();
}

// --- connection and diagnostics ----------------------------------------------------

bool UiCheckerHost::isOffline()
{
    return fetch<bool>([](TfrmLibrarySearch& w) { return w.isOffline(); });
}

void UiCheckerHost::offlineNotice()
{
    run([](TfrmLibrarySearch& w) { w.OfflineNotice(); });
}

void UiCheckerHost::setDiagnostic(const QString& text)
{
    run([text](TfrmLibrarySearch& w) { w.Label5->setText(text); });
}

} // namespace holdings
