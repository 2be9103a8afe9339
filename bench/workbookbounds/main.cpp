// Reads each workbook in a fresh child process and prints the wall time and the peak
// memory of that process, against the bounds a hostile file must keep (2 s, 300 MB) and
// against reading a plain 20,000-row book list. Besides the hostile fixtures it builds
// more: a sheet of 250 MB of elements that are not cells, one of 9.6 million number cells
// of 100,000 values (refused by the memory budget), one element with 51 million attributes, a part of a
// million distinct element names, and a book list whose one far cell lies at XFD1048576
// (read as the search window reads a book list: 13 columns from row 2).
#include "core/workbook/workbook.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <zip.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Figure {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
    char outcome[160] = {};
};

enum class Read { WholeSheet, BookList };

// One read in a child process, so that each peak is its own.
Figure measure(const QString& path, Read how = Read::WholeSheet)
{
    Figure f;
    int fds[2];
    if (pipe(fds) != 0)
        return f;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Figure r;
        const auto start = std::chrono::steady_clock::now();
        try {
            if (how == Read::BookList) {
                const platform::SheetColumns list = platform::readFirstSheetColumns(path, 13, 1);
                std::snprintf(r.outcome, sizeof r.outcome, "book list of %d rows", list.rowCount());
            } else {
                const platform::SheetData s = platform::readFirstSheet(path);
                std::snprintf(r.outcome, sizeof r.outcome, "read %d rows x %d columns", s.rowCount(),
                              s.columnCount());
            }
        } catch (const std::exception& e) {
            std::snprintf(r.outcome, sizeof r.outcome, "refused: %s", e.what());
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        r.peakMb = usage.ru_maxrss / 1024.0;
        r.ok = true;
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f))
            f = Figure{};
        int status;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return f;
}

// A one-sheet package with the given worksheet XML.
bool writeSheetPackage(const QString& path, std::string sheetXml)
{
    const std::string rels = "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    const std::string workbook = "<?xml version=\"1.0\"?><workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string workbookRels = "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>";
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    const std::pair<const char*, const std::string*> parts[] = {
        {"_rels/.rels", &rels}, {"xl/workbook.xml", &workbook}, {"xl/_rels/workbook.xml.rels", &workbookRels},
        {"xl/worksheets/sheet1.xml", &sheetXml}};
    for (const auto& [name, data] : parts) {
        zip_source_t* source = zip_source_buffer(zip, data->data(), data->size(), 0);
        if (!source || zip_file_add(zip, name, source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
    }
    return zip_close(zip) == 0;
}

std::string repeated(const std::string& head, const std::string& unit, std::size_t count, const std::string& tail)
{
    std::string s;
    s.reserve(head.size() + unit.size() * count + tail.size());
    s += head;
    for (std::size_t i = 0; i < count; ++i)
        s += unit;
    s += tail;
    return s;
}

// rows x columns number cells of values that do not repeat within a row.
std::string numberCells(int rows, int columns)
{
    std::string s = "<worksheet><sheetData>";
    s.reserve(std::size_t(rows) * std::size_t(columns) * 20 + 64);
    for (int r = 0; r < rows; ++r) {
        s += "<row>";
        for (int c = 0; c < columns; ++c)
            s += "<c><v>" + std::to_string(100000 + (r * columns + c) % 100000) + "</v></c>";
        s += "</row>";
    }
    return s + "</sheetData></worksheet>";
}

void print(const char* name, const Figure& f)
{
    if (!f.ok) {
        std::printf("%-28s  (the measuring process failed)\n", name);
        return;
    }
    std::printf("%-28s  %7.3f s  %7.1f MB  %s\n", name, f.seconds, f.peakMb, f.outcome);
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString listPath = QDir(dir.path()).filePath(QStringLiteral("booklist.xlsx"));
    {
        platform::SheetOut sheet;
        sheet.rows.append({platform::CellOut::text(QStringLiteral("연번")), platform::CellOut::text(QStringLiteral("ISBN")),
                           platform::CellOut::text(QStringLiteral("서명")), platform::CellOut::text(QStringLiteral("저자")),
                           platform::CellOut::text(QStringLiteral("출판사"))});
        for (int r = 1; r <= 20000; ++r)
            sheet.rows.append({platform::CellOut::number(QString::number(r)),
                               platform::CellOut::number(QString::number(9788965700000LL + r)),
                               platform::CellOut::text(QStringLiteral("도서 제목 %1").arg(r)),
                               platform::CellOut::text(QStringLiteral("저자 %1").arg(r % 977)),
                               platform::CellOut::text(QStringLiteral("출판사 %1").arg(r % 131))});
        platform::writeXlsx(listPath, {sheet});
    }
    const QString fixtures = QStringLiteral(HOSTILE_WORKBOOKS);
    const QString junkPath = QDir(dir.path()).filePath(QStringLiteral("junk.xlsx"));
    const QString numbersPath = QDir(dir.path()).filePath(QStringLiteral("numbers.xlsx"));
    const QString attributesPath = QDir(dir.path()).filePath(QStringLiteral("attributes.xlsx"));
    const QString namesPath = QDir(dir.path()).filePath(QStringLiteral("names.xlsx"));
    const QString farPath = QDir(dir.path()).filePath(QStringLiteral("farcell.xlsx"));
    std::string names = "<worksheet><sheetData/><extLst>";
    for (int i = 0; i < 1000000; ++i)
        names += "<n" + std::to_string(i) + "/>";
    names += "</extLst></worksheet>";
    const bool built =
        writeSheetPackage(junkPath, repeated("<worksheet><sheetData>", "<x/>", 250u * 1024 * 1024 / 4,
                                             "</sheetData></worksheet>"))
        && writeSheetPackage(numbersPath, numberCells(600, 16000))
        && writeSheetPackage(attributesPath, repeated("<worksheet><sheetData><row", " a=\"\"", 51'000'000,
                                                      "/></sheetData></worksheet>"))
        && writeSheetPackage(namesPath, std::move(names))
        && writeSheetPackage(farPath, "<worksheet><dimension ref=\"A1:XFD1048576\"/><sheetData>"
                                      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                      "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>"
                                      "<row r=\"1048576\"><c r=\"XFD1048576\"><v>3</v></c></row>"
                                      "</sheetData></worksheet>");
    if (!built) {
        std::printf("cannot build the generated workbooks\n");
        return 1;
    }

    std::printf("workbook reads, each in a fresh process (wall time, peak resident memory)\n");
    const Figure list = measure(listPath);
    print("book list 20000 x 5 (.xlsx)", list);
    const Figure bomb = measure(fixtures + QStringLiteral("/xlsx-cell-bomb.xlsx"));
    print("xlsx-cell-bomb.xlsx", bomb);
    print("250 MB of non-cell elements", measure(junkPath));
    print("9.6 million number cells", measure(numbersPath));
    print("51 million attributes", measure(attributesPath));
    print("a million element names", measure(namesPath));
    print("far cell, as a book list", measure(farPath, Read::BookList));
    const Figure crash = measure(fixtures + QStringLiteral("/xls-crash-open.xls"));
    print("xls-crash-open.xls", crash);
    const Figure overread = measure(fixtures + QStringLiteral("/xls-overread-open.xls"));
    print("xls-overread-open.xls", overread);

    if (!list.ok || !bomb.ok)
        return 1;
    std::printf("\ncell bomb against the bounds: time %.2f of 2 s, memory %.2f of 300 MB\n", bomb.seconds / 2.0,
                bomb.peakMb / 300.0);
    std::printf("cell bomb against the book list: time x%.2f, memory x%.2f\n", bomb.seconds / list.seconds,
                bomb.peakMb / list.peakMb);
    return 0;
}
