// The search window under load, offscreen: a checker feed fills 10,000 rows x 50
// result columns through the window's checker host while the user-interface thread
// is watched for stalls, and 50 libraries are ticked one by one at 10,000 rows.
//
// Comparators, measured in the same run:
// - hand-off: the same feed written straight into a bare book table on one thread
//   (what the writes themselves cost), next to the feed through the checker host;
// - stalls: the frame time of a 60 Hz screen (16.7 ms);
// - ticking: laying out all 50 result columns in one step.
//
//   build/bench/searchwindow [rows] [libraries]      (default 10000 50)
#include "gui/search/bookgrid.h"
#include "gui/search/booktablemodel.h"
#include "gui/search/librarypicker.h"
#include "gui/search/librarysearchwindow.h"
#include "gui/search/windowcheckerhost.h"
#include "messagecapture.h"
#include "uiwatch.h"

#include "core/catalogue/librarytable.h"
#include "core/checker/checkerthread.h"

#include <QApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

double cpuNow(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Counts the paints of a widget.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Peak resident memory of the process so far, in MB.
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The paced feed: rows and the wait after each.
constexpr int kPacedRows = 300;
constexpr int kPacedPauseMs = 20;

const QString kVerdicts[] = {QStringLiteral("소장"), QStringLiteral("미소장"), QStringLiteral("재검색")};
constexpr std::uint32_t kColours[] = {0x0000FF, 0xFF0000, 0x008000};

// What a run loop tells the window about one row, without the fetches.
class Feed final : public engine::CheckerThread {
public:
    using CheckerThread::CheckerThread;
    double cpuSeconds = 0;
    int checks = 0;
    int lastRow = 0;  // 0: every row
    int pauseMs = 0;  // a wait after each row, as for a catalogue's answers
    int shift = 0;    // moves the verdicts along, so that a second feed changes every cell

protected:
    void Execute() override
    {
        engine::CheckerHost& h = host();
        const double cpu0 = cpuNow(CLOCK_THREAD_CPUTIME_ID);
        h.beginRun();
        const int rows = lastRow > 0 ? std::min(lastRow, h.rowCount() - 1) : h.rowCount() - 1;
        for (int row = 1; row <= rows; ++row) {
            const engine::CheckerHost::RowInputs in = h.readRow(row, 8);
            h.setRowColour(row, 0x00FF00);
            for (size_t i = 0; i < in.chosen.size(); ++i) {
                h.setStatus(in.chosen[i].name);
                const int verdict = (row + int(i) + shift) % 3;
                h.writeResult(row, in.chosen[i].column, kVerdicts[verdict], kColours[verdict]);
                ++checks;
            }
            h.setGauge(row);
            h.setCaption(engine::CheckerHost::Caption::Rows, QStringLiteral("%1   /   %2").arg(row).arg(rows));
            h.setRowColour(row, 0xCCFFFF);
            h.setCurrentRow(row);
            if (pauseMs > 0)
                QThread::msleep(unsigned(pauseMs));
        }
        h.endRun();
        cpuSeconds = cpuNow(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    }
};

QVector<QStringList> bookRows(int rows)
{
    QVector<QStringList> books;
    books.reserve(rows);
    for (int i = 1; i <= rows; ++i)
        books << QStringList{QString::number(i), QStringLiteral("출판사"), QStringLiteral("97889%1").arg(i, 8, 10, QLatin1Char('0')),
                             QString(), QStringLiteral("도서 제목 %1").arg(i), QStringLiteral("저자"), QStringLiteral("출판사")};
    return books;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int libraryCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    testsupport::MessageCapture messages(true);

    const QStringList libraries =
        catalogue::LibraryTable::builtIn().names(catalogue::LibraryGroup::Public).mid(0, libraryCount);
    const QVector<QStringList> books = bookRows(rows);
    const double startMb = peakMegabytes();

    auto* window = new LibrarySearchWindow;
    window->resize(1280, 900);
    window->show();
    window->books().replaceBooks(books);
    window->picker().showGroup(catalogue::LibraryGroup::Public);
    QApplication::processEvents();

    // --- ticking 50 libraries one by one, against laying them out at once ---------------
    QElapsedTimer clock;
    clock.start();
    for (const QString& name : libraries) {
        window->picker().setPicked(name, true);
        QApplication::processEvents();
    }
    const double tickSeconds = clock.nsecsElapsed() / 1e9;
    {
        holdings::BookTableModel bare(holdings::BookTableModel::searchHeaders(), {});
        bare.replaceBooks(books);
        clock.restart();
        bare.setResultLibraries(libraries);
        const double atOnce = clock.nsecsElapsed() / 1e9;
        std::printf("ticking %d libraries one by one at %d rows: %.3f s (target under 1 s); "
                    "all at once in a bare table %.3f s (%.1fx)\n",
                    int(libraries.size()), rows, tickSeconds, atOnce, tickSeconds / std::max(atOnce, 1e-9));
    }

    // --- the feed through the window, the user-interface thread watched ------------------
    bench::StallWatch watch;
    Feed feed(window->checkerHost());
    PaintCounter gridPaints;
    window->findChild<holdings::BookGrid*>()->viewport()->installEventFilter(&gridPaints);
    const double uiCpu0 = cpuNow(CLOCK_THREAD_CPUTIME_ID);
    clock.restart();
    watch.start();
    QEventLoop untilDone;
    QObject::connect(&feed, &QThread::finished, &untilDone, &QEventLoop::quit);
    feed.start();
    untilDone.exec();
    feed.wait();
    QApplication::processEvents();
    watch.stop();
    const double longestGap = watch.longestMs();
    const double wall = clock.nsecsElapsed() / 1e9;
    const double uiCpu = cpuNow(CLOCK_THREAD_CPUTIME_ID) - uiCpu0;
    const int checks = std::max(feed.checks, 1);

    // --- the comparator: the same writes into a bare table, one thread ------------------
    double bareSeconds = 0;
    {
        holdings::BookTableModel bare(holdings::BookTableModel::searchHeaders(), {});
        bare.replaceBooks(books);
        bare.setResultLibraries(libraries);
        const double cpu0 = cpuNow(CLOCK_THREAD_CPUTIME_ID);
        for (int row = 1; row <= rows; ++row) {
            bare.setRowColor(row, QColor(0, 255, 0));
            for (int i = 0; i < libraries.size(); ++i)
                bare.writeResult(row, holdings::kBookColumns + i, kVerdicts[(row + i) % 3], kColours[(row + i) % 3]);
            bare.setRowColor(row, QColor(255, 255, 204));
            bare.setCurrentRow(row);
        }
        bareSeconds = cpuNow(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    }

    const double handOffUs = (feed.cpuSeconds + uiCpu) * 1e6 / checks;
    const double bareUs = bareSeconds * 1e6 / checks;
    std::printf("fill %d rows x %d libraries through the window: %d checks in %.2f s\n", rows,
                int(libraries.size()), checks, wall);
    std::printf("  hand-off CPU per check (checker + user-interface thread): %.2f us (target under 50 us); "
                "bare table writes %.2f us (%.1fx)\n",
                handOffUs, bareUs, handOffUs / std::max(bareUs, 1e-9));
    std::printf("    of which checker thread %.2f us, user-interface thread %.2f us\n",
                feed.cpuSeconds * 1e6 / checks, uiCpu * 1e6 / checks);
    std::printf("    the grid painted %d times, %.2f ms of user-interface CPU per paint at most\n", gridPaints.paints,
                uiCpu * 1e3 / std::max(gridPaints.paints, 1));
    std::printf("  longest user-interface stall: %.1f ms (target under 50 ms; a 60 Hz frame is 16.7 ms: %.1fx)\n",
                longestGap, longestGap / 16.7);
    std::printf("  peak memory: %.0f MB (%.0f MB before the window; target under 150 MB)\n", peakMegabytes(),
                startMb);

    // --- the same at a catalogue's pace: the window paints at every frame for a few
    // checks, so the painting is no longer shared out over many ----------------------------
    {
        Feed paced(window->checkerHost());
        paced.lastRow = std::min(rows, kPacedRows);
        paced.pauseMs = kPacedPauseMs;
        paced.shift = 1;
        const int paintsBefore = gridPaints.paints;
        const double pacedUi0 = cpuNow(CLOCK_THREAD_CPUTIME_ID);
        QEventLoop pacedDone;
        QObject::connect(&paced, &QThread::finished, &pacedDone, &QEventLoop::quit);
        paced.start();
        pacedDone.exec();
        paced.wait();
        QApplication::processEvents();
        const double pacedUi = cpuNow(CLOCK_THREAD_CPUTIME_ID) - pacedUi0;
        const int pacedChecks = std::max(paced.checks, 1);
        std::printf("  at a catalogue's pace (a row of %d checks every %d ms, %d rows): hand-off CPU per check %.2f us "
                    "(target under 50 us; checker thread %.2f us, user-interface thread %.2f us); the grid painted "
                    "%d times\n",
                    int(libraries.size()), kPacedPauseMs, paced.lastRow,
                    (paced.cpuSeconds + pacedUi) * 1e6 / pacedChecks, paced.cpuSeconds * 1e6 / pacedChecks,
                    pacedUi * 1e6 / pacedChecks, gridPaints.paints - paintsBefore);
    }
    if (window->books().cellText(rows, holdings::kBookColumns).isEmpty()) {
        std::fprintf(stderr, "the feed did not reach the last row\n");
        return 1;
    }
    delete window;
    return 0;
}
