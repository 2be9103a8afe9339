/*
 * Runs workbook reads and other long workbook work on a QThread of their own while the calling
 * thread spins a nested QEventLoop behind a window-modal QProgressDialog. The worker and the
 * dialog share only a ReadState of atomics: the work's progress callback stores row counts and
 * reads the cancel flag, and a 50 ms timer copies the counts into the dialog and the optional
 * gauge and counter. readBookList and readSheet wrap runInBackground, empty their result on
 * cancel, and turn a thrown reader text into the user's words through workbookFailureReason.
 */
#include "gui/widgets/sheetimport.h"

#include "core/workbook/workbook.h"

#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace holdings {

namespace {
const QString kReading = QStringLiteral("엑셀파일을 읽는중..기다려주세요");
const QString kSeparator = QStringLiteral("   /   ");
// How often the display follows the reading thread.
constexpr int kProgressIntervalMs = 50;

// What the reading thread and the window share.
struct ReadState {
    // Written by the reading thread through the progress callback and read by the timer on the
    // window's thread, hence atomics instead of a lock.
    std::atomic<int> rowsRead{0};
    std::atomic<int> rowsTotal{0};
    std::atomic<bool> cancel{false};
};

void showRows(const ImportDisplay& display, QProgressDialog& dialog, const ReadState& state)
{
    const int read = state.rowsRead.load();
    // Keeps the maximum at least the value: with 120 rows read and a total still reported as 0,
    // the range becomes 0..120 instead of 0..0.
    const int total = std::max(state.rowsTotal.load(), read);
    if (total > 0) {
        dialog.setMaximum(total);
        dialog.setValue(read);
        if (display.gauge) {
            display.gauge->setRange(0, total);
            display.gauge->setValue(read);
        }
    }
    // With no total yet the counter shows the rows read followed by the separator and nothing
    // after it.
    if (display.counter)
        display.counter->setText(QString::number(read) + kSeparator + (total > 0 ? QString::number(total) : QString()));
}
} // namespace

void resetGauge(QProgressBar* gauge)
{
    if (!gauge)
        return;
    // A range of 0..0 makes a QProgressBar show a busy indicator, so 0..1 at value 0 shows it
    // empty and still.
    gauge->setRange(0, 1);
    gauge->setValue(0);
}

QString workbookFailureReason(const QString& readerText)
{
    QString reason;
    // Checked in this order: a text that starts with "cannot open" wins over the later substrings,
    // and one containing both "too large" and "out of memory" gets the too-large reason.
    if (readerText.startsWith(QLatin1String("cannot open")))
        reason = QStringLiteral("파일을 열 수 없습니다");
    else if (readerText.contains(QLatin1String("too large")))
        reason = QStringLiteral("파일이 너무 큽니다");
    else if (readerText.contains(QLatin1String("out of memory")))
        reason = QStringLiteral("메모리가 부족합니다");
    else
        reason = QStringLiteral("파일이 손상되었거나 엑셀 파일이 아닙니다");
    // With "cannot open x" the result is the reason, a line break and "(cannot open x)"; an empty
    // text falls to the last reason and gets no bracket.
    return readerText.isEmpty() ? reason : reason + QStringLiteral("\n(") + readerText + QLatin1Char(')');
}

namespace {

// Runs work on a thread of its own behind a window-modal progress dialog
// (objectName "importProgress") whose cancel reaches the work through its
// progress report; the event loop runs meanwhile. display, when given, follows
// the rows done too.
WorkbookJobOutcome runInBackground(QWidget* owner, const QString& caption, const ImportDisplay& display,
                                   const std::function<void(const platform::ReadProgress&)>& work)
{
    WorkbookJobOutcome outcome;
    // Shared so that the canceled connection, the progress callback and the thread all hold the
    // same flags.
    const auto state = std::make_shared<ReadState>();
    QProgressDialog dialog(caption, QStringLiteral("취소"), 0, 1, owner);
    dialog.setObjectName(QStringLiteral("importProgress"));
    dialog.setWindowModality(Qt::WindowModal);  // the window answers but takes no other command
    // Reaching the maximum while rows are still coming neither resets nor hides the dialog.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.setValue(0);
    // The timer also checks wasCanceled(), so a cancel is noticed whichever way it arrives.
    QObject::connect(&dialog, &QProgressDialog::canceled, [state] { state->cancel = true; });

    // work and outcome are captured by reference; they stay valid because the function waits for
    // the thread before it returns.
    std::unique_ptr<QThread> reader(QThread::create([&work, &outcome, state] {
        try {
            work([state](int rowsRead, int rowsTotal) {
                state->rowsRead = rowsRead;
                state->rowsTotal = rowsTotal;
                // Answers false once cancelled, and the work is expected to stop by throwing
                // WorkbookCancelled, which is caught without setting a failure.
                return !state->cancel.load();
            });
        } catch (const platform::WorkbookCancelled&) {
        } catch (const std::exception& e) {
            // Written on the reading thread and read only after wait() below.
            outcome.failure = QString::fromUtf8(e.what());
        }
    }));
    QEventLoop loop;
    // The loop lives on the caller's thread, so quit arrives as a posted event and still ends the
    // loop when the thread finishes before exec() starts.
    QObject::connect(reader.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer ticks;
    ticks.setInterval(kProgressIntervalMs);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (dialog.wasCanceled())
            state->cancel = true;
        showRows(display, dialog, *state);
    });
    reader->start();
    ticks.start();
    loop.exec();
    // The thread has emitted finished, but wait() makes sure it has fully ended before outcome is
    // read and the captured references go away.
    reader->wait();
    // A cancel at any time before the end counts, even when the read had just ended.
    outcome.cancelled = state->cancel.load() || dialog.wasCanceled();
    return outcome;
}

} // namespace

BookList readBookList(const QString& path, int columns, const ImportDisplay& display)
{
    if (display.status) {
        display.status->setText(kReading);
        display.status->show();
    }

    BookList list;
    // Kept so that a failed or cancelled import puts the counter back as it was.
    const QString counterBefore = display.counter ? display.counter->text() : QString();
    {
        // Without a status label the dialog has no parent window.
        QWidget* owner = display.status ? display.status->window() : nullptr;
        const WorkbookJobOutcome outcome =
            runInBackground(owner, kReading, display, [&](const platform::ReadProgress& progress) {
            list.books = platform::readFirstSheetColumns(path, columns, 1, progress);
        });
        list.cancelled = outcome.cancelled;
        // A cancel empties the rows and sets no error, even when the work had also failed.
        if (list.cancelled)
            list.books = {};
        else if (!outcome.failure.isEmpty())
            list.error = workbookFailureReason(outcome.failure);
    }
    if (display.status) {
        display.status->clear();
        display.status->hide();
    }
    if (!list.ok()) {
        resetGauge(display.gauge);
        if (display.counter)
            display.counter->setText(counterBefore);
        return list;
    }

    const int books = list.books.rowCount();
    if (display.gauge) {
        // Zero books gives a range of 0..1 at value 0, not the busy 0..0.
        display.gauge->setRange(0, qMax(books, 1));
        display.gauge->setValue(books);
    }
    if (display.counter)
        display.counter->setText(QString::number(books) + kSeparator + QString::number(books));
    return list;
}

WorkbookJobOutcome runWorkbookJob(QWidget* owner, const QString& caption,
                                  const std::function<void(const platform::ReadProgress&)>& work)
{
    // An empty display: progress shows only in the dialog.
    return runInBackground(owner, caption, {}, work);
}

SheetRead readSheet(const QString& path, QWidget* owner)
{
    SheetRead read;
    const WorkbookJobOutcome outcome = runInBackground(owner, kReading, {}, [&](const platform::ReadProgress& progress) {
        read.sheet = platform::readFirstSheet(path, progress);
    });
    read.cancelled = outcome.cancelled;
    // Same rule as the book list: cancel wins over a failure and leaves the sheet empty.
    if (read.cancelled)
        read.sheet = {};
    else if (!outcome.failure.isEmpty())
        read.failure = workbookFailureReason(outcome.failure);
    return read;
}

} // namespace holdings
