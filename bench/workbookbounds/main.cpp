// Reads each workbook in a fresh child process and prints the wall time and the peak
// memory of that process, against the bounds a hostile file must keep (2 s, 300 MB) and
// against reading a plain 20,000-row book list. Besides the hostile fixtures it builds
// more: a sheet of 250 MB of elements that are not cells, one of 9.6 million number cells
// of 100,000 values (refused by the memory budget), one element with 51 million attributes, a part of a
// million distinct element names, and a book list whose one far cell lies at XFD1048576
// (read as the search window reads a book list: 13 columns from row 2).
//
// Then the export into an existing workbook, each in a fresh child process as well: the
// book list exported into itself (the list on top of the old one), against reading it,
// and a result sheet of 100 rows exported into small workbooks that unpack to 250 MiB (in
// "ResultSheet" or in another sheet) or hold a 200 MiB cell, against the same bounds; a
// refused export must leave the file byte for byte.
//
// Last, the memory of writing many rows into an existing workbook: 200,000 rows of 12 texts
// as a sheet added beside another, and 100,000 rows of 12 texts put above 50,000 old rows,
// each against exporting the same rows as a new workbook (the peak of the process, which
// holds the rows to write in both). The peak above the new workbook must stay under 64 MiB.
#include "core/workbook/workbook.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Result of one measured operation, sent from the child to the parent as raw bytes through a pipe,
// so it holds only plain values and a fixed text buffer. ok stays false whenever no whole record
// arrived.
struct Figure {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
    // Filled by snprintf, so a longer message is cut to 159 characters plus the terminator.
    char outcome[160] = {};
    // Set when the operation threw, so the time and peak describe a refusal rather than a finished
    // read or export.
    bool refused = false;
};

// Chooses the child's work: WholeSheet reads the first sheet whole, BookList reads 13 columns from
// the second row, and Export or WideExport builds resultSheet or wideSheet and exports it into the
// file.
enum class Read { WholeSheet, BookList, Export, WideExport };

// What the export writes: "ResultSheet" with a header and rows of book columns.
platform::SheetOut resultSheet(int rows)
{
    // Header plus the given number of rows, so resultSheet(100) holds 101 rows and the outcome
    // reads "exported 101 rows".
    platform::SheetOut sheet;
    sheet.name = QStringLiteral("ResultSheet");
    sheet.boldFirstRow = true;
    sheet.rows.append({platform::CellOut::text(QStringLiteral("연번")), platform::CellOut::text(QStringLiteral("ISBN")),
                       platform::CellOut::text(QStringLiteral("서명")), platform::CellOut::text(QStringLiteral("저자")),
                       platform::CellOut::text(QStringLiteral("출판사"))});
    // The running number is a number cell and the rest are texts; for r = 1 the ISBN text is
    // 9788965700001.
    for (int r = 1; r <= rows; ++r)
        sheet.rows.append({platform::CellOut::number(QString::number(r)),
                           platform::CellOut::text(QString::number(9788965700000LL + r)),
                           platform::CellOut::text(QStringLiteral("도서 제목 %1").arg(r)),
                           platform::CellOut::text(QStringLiteral("저자 %1").arg(r % 977)),
                           platform::CellOut::text(QStringLiteral("출판사 %1").arg(r % 131))});
    return sheet;
}

// "ResultSheet" with a header and rows of 12 book columns, all texts.
platform::SheetOut wideSheet(int rows)
{
    platform::SheetOut sheet;
    sheet.name = QStringLiteral("ResultSheet");
    sheet.boldFirstRow = true;
    // Twelve titles, kept as narrow UTF-8 literals and converted with fromUtf8.
    QVector<platform::CellOut> header;
    for (const char* title : {"연번", "ISBN", "서명", "저자", "출판사", "발행지", "발행년", "가격", "분류", "소장처",
                              "등록번호", "비고"})
        header.append(platform::CellOut::text(QString::fromUtf8(title)));
    sheet.rows.append(header);
    // Every column is text, the running number included; the last-but-one column pads r to seven
    // digits, so r = 42 gives EM0000042.
    for (int r = 1; r <= rows; ++r)
        sheet.rows.append({platform::CellOut::text(QString::number(r)),
                           platform::CellOut::text(QString::number(9788965700000LL + r)),
                           platform::CellOut::text(QStringLiteral("도서 제목 %1").arg(r)),
                           platform::CellOut::text(QStringLiteral("저자 %1").arg(r % 977)),
                           platform::CellOut::text(QStringLiteral("출판사 %1").arg(r % 131)),
                           platform::CellOut::text(QStringLiteral("서울")),
                           platform::CellOut::text(QString::number(1990 + r % 35)),
                           platform::CellOut::text(QString::number(10000 + (r % 50) * 500)),
                           platform::CellOut::text(QStringLiteral("%1.%2").arg(r % 1000).arg(r % 97)),
                           platform::CellOut::text(QStringLiteral("중앙도서관 %1층").arg(r % 5 + 1)),
                           platform::CellOut::text(QStringLiteral("EM%1").arg(r, 7, 10, QLatin1Char('0'))),
                           platform::CellOut::text(QStringLiteral("비고 %1").arg(r % 13))});
    return sheet;
}

// One read in a child process, so that each peak is its own.
Figure measure(const QString& path, Read how = Read::WholeSheet, int exportRows = 100,
               const QString& sheetName = QStringLiteral("ResultSheet"))
{
    // A default Figure has ok false, so returning it unchanged when the pipe cannot be made
    // reports a failed measurement.
    Figure f;
    int fds[2];
    if (pipe(fds) != 0)
        return f;
    // A failed fork gives -1; that case skips both branches below and returns f with ok still
    // false.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Figure r;
        // The clock starts before the export sheet is built, so an export's time includes building
        // its rows in the child.
        const auto start = std::chrono::steady_clock::now();
        try {
            if (how == Read::Export || how == Read::WideExport) {
                // The sheet keeps its built rows but takes the caller's name, which defaults to
                // "ResultSheet".
                platform::SheetOut sheet = how == Read::Export ? resultSheet(exportRows) : wideSheet(exportRows);
                sheet.name = sheetName;
                platform::exportIntoWorkbook(path, sheet);
                std::snprintf(r.outcome, sizeof r.outcome, "exported %d rows", int(sheet.rows.size()));
            } else if (how == Read::BookList) {
                const platform::SheetColumns list = platform::readFirstSheetColumns(path, 13, 1);
                std::snprintf(r.outcome, sizeof r.outcome, "book list of %d rows", list.rowCount());
            } else {
                const platform::SheetData s = platform::readFirstSheet(path);
                std::snprintf(r.outcome, sizeof r.outcome, "read %d rows x %d columns", s.rowCount(),
                              s.columnCount());
            }
        } catch (const std::exception& e) {
            // A refusal is still timed and measured below, since the clock is read after the
            // catch.
            std::snprintf(r.outcome, sizeof r.outcome, "refused: %s", e.what());
            r.refused = true;
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
        r.peakMb = usage.ru_maxrss / 1024.0;
        // Set only here, after the work ends without an uncaught exception, so the parent can tell
        // a complete record from a child that died.
        r.ok = true;
        (void)!write(fds[1], &r, sizeof r);
        // _exit skips the stdio flush, so output buffered in the parent before the fork and copied
        // into the child is not printed a second time.
        _exit(0);
    }
    // With its own write end closed, the parent's read returns early if the child ends without
    // writing, instead of waiting on a pipe that stays open.
    close(fds[1]);
    if (pid > 0) {
        // A short read, for example from a child killed while over its memory, resets the record
        // so ok is false.
        if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f))
            f = Figure{};
        int status;
        // Reaps the child so no zombie stays behind; its exit status is not used.
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return f;
}

// A package with the given sheets (name, worksheet XML) in this order.
bool writePackage(const QString& path, const std::vector<std::pair<std::string, std::string>>& sheets)
{
    // The smallest package the readers are given: content types, the root relationship to the
    // workbook, the workbook and its relationships, with no styles or shared strings.
    const std::string types = "<?xml version=\"1.0\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    const std::string rels = "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    std::string workbook = "<?xml version=\"1.0\"?><workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string workbookRels = "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Parts hold pointers, so workbook and workbookRels can still be appended below;
    // zip_source_buffer is given no free flag, so every string must live until zip_close.
    std::vector<std::pair<std::string, const std::string*>> parts = {
        {"[Content_Types].xml", &types}, {"_rels/.rels", &rels}, {"xl/workbook.xml", &workbook},
        {"xl/_rels/workbook.xml.rels", &workbookRels}};
    // Sheet i gets id, relationship and part number i + 1; the second of "ResultSheet" and "Other"
    // becomes sheetId 2, rId2 and xl/worksheets/sheet2.xml.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        workbookRels += "<Relationship Id=\"rId" + n
            + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
              "Target=\"worksheets/sheet" + n + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", &sheets[i].second);
    }
    workbook += "</sheets></workbook>";
    workbookRels += "</Relationships>";
    int error = 0;
    // ZIP_TRUNCATE replaces any file already at the path.
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const auto& [name, data] : parts) {
        zip_source_t* source = zip_source_buffer(zip, data->data(), data->size(), 0);
        // On a failed add, zip_discard drops the archive without writing it and the build reports
        // failure.
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
    }
    // The archive is written only at zip_close, so success depends on its result.
    return zip_close(zip) == 0;
}

// A one-sheet package with the given worksheet XML.
bool writeSheetPackage(const QString& path, std::string sheetXml)
{
    return writePackage(path, {{"S", std::move(sheetXml)}});
}

// Reserves the exact final size first, so building a string of hundreds of megabytes does not
// reallocate as it grows.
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
    // Each cell's value is 100000 plus its position modulo 100000; cell (0, 0) gives 100000, and
    // cell (6, 4000) is position 100000 and gives 100000 again.
    std::string s = "<worksheet><sheetData>";
    // Each cell "<c><v>1xxxxx</v></c>" is exactly 20 bytes, hence the reservation per cell.
    s.reserve(std::size_t(rows) * std::size_t(columns) * 20 + 64);
    for (int r = 0; r < rows; ++r) {
        s += "<row>";
        for (int c = 0; c < columns; ++c)
            s += "<c><v>" + std::to_string(100000 + (r * columns + c) % 100000) + "</v></c>";
        s += "</row>";
    }
    return s + "</sheetData></worksheet>";
}

// Pads the name to 28 columns so the figures line up.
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
        // 20,000 rows under a header; here the ISBN is a number cell, unlike resultSheet's text.
        for (int r = 1; r <= 20000; ++r)
            sheet.rows.append({platform::CellOut::number(QString::number(r)),
                               platform::CellOut::number(QString::number(9788965700000LL + r)),
                               platform::CellOut::text(QStringLiteral("도서 제목 %1").arg(r)),
                               platform::CellOut::text(QStringLiteral("저자 %1").arg(r % 977)),
                               platform::CellOut::text(QStringLiteral("출판사 %1").arg(r % 131))});
        platform::writeXlsx(listPath, {sheet});
    }
    // HOSTILE_WORKBOOKS must be defined when compiling, as a directory path string.
    const QString fixtures = QStringLiteral(HOSTILE_WORKBOOKS);
    const QString junkPath = QDir(dir.path()).filePath(QStringLiteral("junk.xlsx"));
    const QString numbersPath = QDir(dir.path()).filePath(QStringLiteral("numbers.xlsx"));
    const QString attributesPath = QDir(dir.path()).filePath(QStringLiteral("attributes.xlsx"));
    const QString namesPath = QDir(dir.path()).filePath(QStringLiteral("names.xlsx"));
    const QString farPath = QDir(dir.path()).filePath(QStringLiteral("farcell.xlsx"));
    // Builds a million distinct empty elements n0 to n999999 after an empty sheetData.
    std::string names = "<worksheet><sheetData/><extLst>";
    for (int i = 0; i < 1000000; ++i)
        names += "<n" + std::to_string(i) + "/>";
    names += "</extLst></worksheet>";
    // The && chain stops at the first package that cannot be written, and any failure ends the run
    // with 1.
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
    // Kept, unlike most reads here, because its time and peak are the baseline for the cell bomb.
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

    // Exports: each into a fresh copy of its workbook; a refusal must leave the copy as it was.
    const QString exportListPath = QDir(dir.path()).filePath(QStringLiteral("exportlist.xlsx"));
    {
        platform::SheetOut sheet = resultSheet(20000);
        platform::writeXlsx(exportListPath, {sheet});
    }
    // Each padded element is 6 + 1000 + 3 = 1009 bytes, so bigSheet(mib250) appends 262,078,464 /
    // 1009 = 259,740 of them after one real cell.
    const std::string padded = "<x a=\"" + std::string(1000, 'a') + "\"/>";
    const auto bigSheet = [&](std::size_t bytes) {
        return repeated("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", padded,
                        bytes / padded.size(), "</sheetData></worksheet>");
    };
    const auto bigCellSheet = [](std::size_t bytes) {
        // One inline string cell made of the given number of letters; for mib200 that is
        // 209,715,200 bytes.
        return repeated("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>", "a", bytes,
                        "</t></is></c></row></sheetData></worksheet>");
    };
    const std::string small = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
    // 64 KiB less than 250 MiB, that is 262,078,464 bytes.
    const std::size_t mib250 = 250u * 1024 * 1024 - 64 * 1024;
    const std::size_t mib200 = 200u * 1024 * 1024;
    struct ExportCase {
        const char* name;
        QString path;
        // Unless a case says otherwise, the export goes to "ResultSheet".
        QString sheet = QStringLiteral("ResultSheet");
    };
    std::vector<ExportCase> exports;
    // Files are numbered by the count of cases before the push, export0.xlsx upward, so each is
    // distinct; a case whose package cannot be written is not added.
    const auto add = [&](const char* name, const std::vector<std::pair<std::string, std::string>>& sheets) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("export%1.xlsx").arg(exports.size()));
        if (!writePackage(path, sheets))
            return false;
        exports.push_back({name, path});
        return true;
    };
    // Only the first and fourth cases put the large content in the exported sheet; the third has
    // no "ResultSheet", so the export adds it.
    const bool exportsBuilt = add("250 MiB in ResultSheet", {{"ResultSheet", bigSheet(mib250)}})
        && add("250 MiB in another sheet", {{"ResultSheet", small}, {"Other", bigSheet(mib250)}})
        && add("250 MiB, sheet added", {{"Other", bigSheet(mib250)}})
        && add("200 MiB cell in ResultSheet", {{"ResultSheet", bigCellSheet(mib200)}})
        && add("200 MiB cell in another sheet", {{"ResultSheet", small}, {"Other", bigCellSheet(mib200)}});
    if (!exportsBuilt) {
        std::printf("cannot build the generated workbooks for the export\n");
        return 1;
    }
    // The fixtures are not written to; exportInto exports into a copy of them.
    exports.push_back({"cell bomb as the sheet", fixtures + QStringLiteral("/xlsx-cell-bomb.xlsx"), QStringLiteral("S")});
    exports.push_back({"cell bomb, sheet added", fixtures + QStringLiteral("/xlsx-cell-bomb.xlsx")});

    // Exported into a copy; prints whether a refused export left the copy as it was.
    const auto exportInto = [&](const char* name, const QString& original, int rows, const QString& sheet) {
        // The same target path serves every case; it is removed first because QFile::copy does not
        // overwrite an existing file.
        const QString copy = QDir(dir.path()).filePath(QStringLiteral("target.xlsx"));
        QFile::remove(copy);
        QFile::copy(original, copy);
        // Makes the copy readable and writable by its owner before the export.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        QFile in(copy);
        // The bytes before the export, compared afterwards only when the export was refused.
        const QByteArray before = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        in.close();
        Figure f = measure(copy, Read::Export, rows, sheet);
        print(name, f);
        // A finished export is meant to change the file, so only a refusal is checked for being
        // left as it was.
        if (f.ok && f.refused) {
            QFile out(copy);
            const bool intact = out.open(QIODevice::ReadOnly) && out.readAll() == before;
            std::printf("%-28s  file %s\n", "", intact ? "left byte for byte" : "CHANGED");
        }
        QFile::remove(copy);
        return f;
    };
    std::printf("\nexports into an existing workbook, each in a fresh process\n");
    const Figure listRead = measure(exportListPath);
    print("reading the list 20000 x 5", listRead);
    const Figure listExport = exportInto("20000 rows onto the list", exportListPath, 20000, QStringLiteral("ResultSheet"));
    // Starts at a peak of 0 and keeps the case with the highest peak; if no case measured, its
    // outcome is printed empty.
    Figure worst;
    for (const ExportCase& c : exports) {
        const Figure f = exportInto(c.name, c.path, 100, c.sheet);
        if (f.peakMb > worst.peakMb)
            worst = f;
    }

    // Many rows into an existing workbook against the same rows as a new workbook.
    std::printf("\nmany rows exported, each in a fresh process, against the same rows as a new workbook\n");
    const QString besidePath = QDir(dir.path()).filePath(QStringLiteral("beside.xlsx"));
    const QString belowPath = QDir(dir.path()).filePath(QStringLiteral("below.xlsx"));
    {
        platform::SheetOut other;
        other.name = QStringLiteral("Other");
        other.rows.append({platform::CellOut::text(QStringLiteral("메모")), platform::CellOut::number(QStringLiteral("1"))});
        platform::writeXlsx(besidePath, {other});
        // Fifty thousand old rows in "ResultSheet", so the exported rows are put above them.
        platform::writeXlsx(belowPath, {wideSheet(50000)});
    }
    // The path is removed first, so the export writes a new workbook rather than into an old one.
    const auto newWorkbook = [&](int rows) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("new.xlsx"));
        QFile::remove(path);
        const Figure f = measure(path, Read::WideExport, rows);
        QFile::remove(path);
        return f;
    };
    const auto intoCopy = [&](const QString& original, int rows) {
        const QString copy = QDir(dir.path()).filePath(QStringLiteral("target.xlsx"));
        QFile::remove(copy);
        QFile::copy(original, copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        const Figure f = measure(copy, Read::WideExport, rows);
        QFile::remove(copy);
        return f;
    };
    struct Wide {
        const char* name;
        Figure fresh;
        Figure into;
    };
    // The members of a braced list are evaluated in order, so the four children run one after
    // another.
    const Wide wide[] = {
        {"200000 x 12, sheet added", newWorkbook(200000), intoCopy(besidePath, 200000)},
        {"100000 x 12 above 50000", newWorkbook(100000), intoCopy(belowPath, 100000)},
    };
    bool wideOk = true;
    for (const Wide& w : wide) {
        print(w.name, w.into);
        print("  the same as a new workbook", w.fresh);
        // A pair counts only when both sides finished without refusal; otherwise no comparison is
        // printed and the run returns 1 further down.
        const bool ok = w.fresh.ok && w.into.ok && !w.fresh.refused && !w.into.refused;
        wideOk = wideOk && ok;
        if (ok)
            std::printf("  peak above the new workbook: %.1f MiB of 64 MiB (x%.2f)\n", w.into.peakMb - w.fresh.peakMb,
                        w.into.peakMb / w.fresh.peakMb);
    }

    // Only these results decide the exit code; the other cases are printed and not judged.
    if (!list.ok || !bomb.ok || !listRead.ok || !listExport.ok || !wideOk)
        return 1;
    // Fractions of each bound, so 0.5 s prints 0.25 of 2 s.
    std::printf("\ncell bomb against the bounds: time %.2f of 2 s, memory %.2f of 300 MB\n", bomb.seconds / 2.0,
                bomb.peakMb / 300.0);
    std::printf("cell bomb against the book list: time x%.2f, memory x%.2f\n", bomb.seconds / list.seconds,
                bomb.peakMb / list.peakMb);
    std::printf("export of the list against reading it: time x%.2f, memory x%.2f\n",
                listExport.seconds / listRead.seconds, listExport.peakMb / listRead.peakMb);
    // worst.peakMb is 0 if no hostile export measured.
    std::printf("hostile exports, the highest peak against the bounds: memory %.2f of 300 MB (%s)\n",
                worst.peakMb / 300.0, worst.outcome);
    return 0;
}
