// A large book list imported into the search window, offscreen, through the window's
// own import (reading thread, progress dialog, book table), while the user-interface
// thread is watched for stalls.
//
// Comparators, measured in the same run:
// - memory: the workbook's XML unpacked (what a reader holding the whole document
//   would start from), next to the peak the import adds and the process's peak;
// - stalls: the frame time of a 60 Hz screen (16.7 ms);
// - time: reading the same file into a plain sheet on one thread, without the window.
//
//   build/bench/importwindow [rows] [workbook]      (default 200000)
//
// The workbook is written with the rows of bench-workbookio's book list (texts in their
// cells); a workbook of the same rows given instead is read as it is, for instance one
// written with a shared string table the way spreadsheet programs write it:
//   /usr/bin/python3 bench/workbookio/openpyxl_side.py <any .xlsx> 200000 shared.xlsx
#include "booklistsheet.h"
#include "messagecapture.h"
#include "uiwatch.h"

#include "core/workbook/workbook.h"
#include "gui/search/booktablemodel.h"
#include "gui/search/librarysearchwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Starts the peak anew from the present resident size; false where the kernel does not.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The parts of a workbook as they unpack, in MB.
double unpackedMegabytes(const QString& path)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return 0;
    double bytes = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            bytes += double(st.size);
    }
    zip_discard(zip);
    return bytes / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The workbook is written by a child run of this program, so that the writer's memory
    // never counts towards the import's.
    if (argc == 4 && QByteArray(argv[1]) == "--write") {
        platform::writeXlsx(QString::fromLocal8Bit(argv[2]), {bench::bookList(std::atoi(argv[3]))});
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    testsupport::MessageCapture messages(true);

    QTemporaryDir dir;
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath(QStringLiteral("books-%1.xlsx").arg(rows));
    if (argc <= 2
        && QProcess::execute(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--write"), path, QString::number(rows)}) != 0) {
        std::fprintf(stderr, "cannot write the workbook\n");
        return 1;
    }
    const double fileMb = QFileInfo(path).size() / (1024.0 * 1024.0);
    const double xmlMb = unpackedMegabytes(path);

    auto* window = new LibrarySearchWindow;
    window->resize(1280, 900);
    window->show();
    QApplication::processEvents();

    bench::StallWatch watch;

    // One import through the window: wall time, peak memory before and during, longest stall.
    struct Run {
        double wall, beforeMb, peakMb, stallMs;
        bool peakReset;
    };
    auto importOnce = [&]() -> Run {
        Run run{};
        run.peakReset = resetPeak();
        run.beforeMb = run.peakReset ? bench::statusMegabytes("VmRSS") : bench::statusMegabytes("VmHWM");
        QElapsedTimer clock;
        clock.start();
        watch.start();
        const bool imported = window->importWorkbook(path);
        QApplication::processEvents();  // the grid's first paint of the new rows
        watch.stop();
        run.wall = clock.nsecsElapsed() / 1e9;
        run.peakMb = bench::statusMegabytes("VmHWM");
        run.stallMs = watch.longestMs();
        const QString lastIsbn = QStringLiteral("97889%1").arg(rows, 8, 10, QLatin1Char('0'));
        if (!imported || window->books().gridRowCount() != rows + 1
            || window->books().cellText(rows, holdings::colIsbn) != lastIsbn) {
            std::fprintf(stderr, "the import did not bring every row (%d of %d) %s\n",
                         window->books().gridRowCount() - 1, rows, qPrintable(messages.texts().join(QLatin1Char('\n'))));
            std::exit(1);
        }
        return run;
    };
    const Run first = importOnce();
    const Run again = importOnce();  // over the first list, which stays until the new one is complete

    // The comparator for time: the bare reader on the same file, one thread, no window.
    QElapsedTimer clock;
    clock.start();
    const platform::SheetData bare = platform::readFirstSheet(path);
    const double bareSeconds = clock.nsecsElapsed() / 1e9;

    std::printf("import of %d rows x 13 columns into the search window (file %.1f MB, XML unpacked %.1f MB)\n", rows,
                fileMb, xmlMb);
    auto report = [&](const char* what, const Run& run) {
        std::printf("%s:\n", what);
        std::printf("  wall time: %.2f s; the bare reader into a plain sheet %.2f s (%.2fx)\n", run.wall, bareSeconds,
                    run.wall / std::max(bareSeconds, 1e-9));
        std::printf("  peak memory: %.0f MB in all (target under 400 MB), %.0f MB above the %.0f MB before "
                    "(%.2fx the unpacked XML)%s\n",
                    run.peakMb, run.peakMb - run.beforeMb, run.beforeMb, (run.peakMb - run.beforeMb) / std::max(xmlMb, 1e-9),
                    run.peakReset ? "" : " [peak not resettable: counted from the earlier peak]");
        std::printf("  longest user-interface stall: %.1f ms (a 60 Hz frame is 16.7 ms: %.1fx)\n", run.stallMs,
                    run.stallMs / 16.7);
    };
    report("into the empty window", first);
    report("again, over the first list", again);
    delete window;
    return bare.rowCount() == rows + 1 ? 0 : 1;
}
