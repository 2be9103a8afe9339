// Import and export of book lists: our reader and writer against openpyxl's read-only
// and write-only modes on the same data, 10,000 and 50,000 rows, in one run.
// Prints CPU seconds of each side and the ratio (openpyxl / ours: above 1 means faster).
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

QVector<platform::CellOut> bookRow(int i)
{
    using platform::CellOut;
    return {CellOut::number(QString::number(i)),
            CellOut::text(QStringLiteral("출판사%1").arg(i % 50)),
            CellOut::text(QStringLiteral("97889%1").arg(i, 8, 10, QLatin1Char('0'))),
            CellOut::text(QStringLiteral("03810")),
            CellOut::text(QStringLiteral("도서 제목 %1 한글").arg(i)),
            CellOut::text(QStringLiteral("저자%1").arg(i % 300)),
            CellOut::text(QStringLiteral("출판사%1").arg(i % 50)),
            CellOut::text(QStringLiteral("2024-%1-01").arg(i % 12 + 1, 2, 10, QLatin1Char('0'))),
            CellOut::number(QString::number(10000 + i % 30 * 500)),
            CellOut::text(QString()),
            CellOut::number(QString::number(100 + i % 400)),
            CellOut::text(QStringLiteral("A5")),
            CellOut::text(QString())};
}

platform::SheetOut bookList(int rows)
{
    platform::SheetOut sheet;
    QVector<platform::CellOut> header;
    for (const char* h : {"연번", "발행처", "ISBN", "부가코드", "도서명", "저자", "출판사", "발행년(월일)", "정가",
                          "비고(메모)", "페이지", "판형", "기타"})
        header << platform::CellOut::text(QString::fromUtf8(h));
    sheet.rows << header;
    for (int i = 1; i <= rows; ++i)
        sheet.rows << bookRow(i);
    sheet.boldFirstRow = true;
    return sheet;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("%-8s %-7s %12s %12s %8s\n", "rows", "step", "ours (s)", "openpyxl (s)", "ratio");
    for (int rows : {10000, 50000}) {
        const QString ours = dir.filePath(QStringLiteral("ours-%1.xlsx").arg(rows));
        const platform::SheetOut sheet = bookList(rows);

        double t = cpuSeconds();
        platform::writeXlsx(ours, {sheet});
        const double write = cpuSeconds() - t;

        t = cpuSeconds();
        const platform::SheetData read = platform::readFirstSheet(ours);
        const double readTime = cpuSeconds() - t;
        if (read.rowCount() != rows + 1) {
            std::fprintf(stderr, "read %d rows, wrote %d\n", read.rowCount(), rows + 1);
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
        std::printf("%-8d %-7s %12.3f %12.3f %7.1fx\n", rows, "import", readTime, pyRead, pyRead / readTime);
        std::printf("%-8d %-7s %12.3f %12.3f %7.1fx\n", rows, "export", write, pyWrite, pyWrite / write);
    }
    return 0;
}
