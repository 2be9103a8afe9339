// Import and export of book lists: our reader and writer against openpyxl's read-only
// and write-only modes on the same data, 10,000 and 50,000 rows, in one run.
// Prints CPU seconds of each side and the ratio (openpyxl / ours: above 1 means faster).
// "import" reads the whole sheet; "import-list" reads it the way the search windows take
// a book list (13 columns from row 2 into compact text columns).
// Both sides are clocked alike: an import from opening the file until every row has been
// built (and, here, freed again, as openpyxl frees each row it hands out); an export from
// a table of rows built beforehand until the file is written.
#include "booklistsheet.h"
#include "core/workbook/workbook.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("%-8s %-12s %12s %12s %8s\n", "rows", "step", "ours (s)", "openpyxl (s)", "ratio");
    for (int rows : {10000, 50000}) {
        const QString ours = dir.filePath(QStringLiteral("ours-%1.xlsx").arg(rows));
        const platform::SheetOut sheet = bench::bookList(rows);

        double t = cpuSeconds();
        platform::writeXlsx(ours, {sheet});
        const double write = cpuSeconds() - t;

        t = cpuSeconds();
        const int readRows = platform::readFirstSheet(ours).rowCount();
        const double readTime = cpuSeconds() - t;
        t = cpuSeconds();
        const int listRows = platform::readFirstSheetColumns(ours, 13, 1).rowCount();
        const double listTime = cpuSeconds() - t;
        if (readRows != rows + 1 || listRows != rows) {
            std::fprintf(stderr, "read %d and %d rows, wrote %d\n", readRows, listRows, rows + 1);
            return 1;
        }

        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),  // Debian's, which has openpyxl
                     {QStringLiteral(BENCH_SCRIPT_DIR "/openpyxl_side.py"), ours, QString::number(rows),
                      dir.filePath(QStringLiteral("openpyxl-%1.xlsx").arg(rows))});
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            std::fprintf(stderr, "openpyxl side failed: %s\n", python.readAllStandardError().constData());
            return 1;
        }
        const QStringList figures = QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char(' '));
        const double pyRead = figures.value(0).toDouble();
        const double pyWrite = figures.value(1).toDouble();
        std::printf("%-8d %-12s %12.3f %12.3f %7.1fx\n", rows, "import", readTime, pyRead, pyRead / readTime);
        std::printf("%-8d %-12s %12.3f %12.3f %7.1fx\n", rows, "import-list", listTime, pyRead, pyRead / listTime);
        std::printf("%-8d %-12s %12.3f %12.3f %7.1fx\n", rows, "export", write, pyWrite, pyWrite / write);
    }
    return 0;
}
