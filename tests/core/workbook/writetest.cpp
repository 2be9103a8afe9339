// Writing workbooks and reading them back.
#include "packagebuilder.h"
#include "core/workbook/workbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::CellOut;
using platform::readFirstSheet;
using platform::SheetOut;
using platform::WorkbookError;
using platform::writeXlsx;
using namespace wbtest;

namespace {

SheetOut bookSheet()
{
    SheetOut s;
    s.name = QStringLiteral("결과");
    s.boldFirstRow = true;
    s.columnWidths = {8, 20.5, 40};
    s.rows = {
        {CellOut::text("연번"), CellOut::text("ISBN"), CellOut::text("도서명"), CellOut::text("서울대학교도서관")},
        {CellOut::number("1"), CellOut::text("9788965700036"), CellOut::text("'따옴표로 시작"), CellOut::text("소장")},
        {CellOut::number("2"), CellOut::number("9788965700036"), CellOut::text("줄\n바꿈 & <태그>"), CellOut::text("미소장")},
        {CellOut::number("12.50"), CellOut::number(" -0.25 "), CellOut::number("1,234"), CellOut::number("")},
        {CellOut{}, CellOut::text(""), CellOut::number("+7"), CellOut::number("1e3")},
        {CellOut::number("abc"), CellOut::number("inf"), CellOut::number("nan"), CellOut::text("0012 _x0041_ tab\tctl\x01")},
    };
    return s;
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Each assertion below checks a different rule of the writer. Number cells that parse are stored
// as numbers and read back in a normalized form. Number cells that do not parse are kept as text.
// Text is escaped so that it reads back unchanged.
TEST(WriteXlsx, RoundTripKeepsTextsAndNumbers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("결과.xlsx");
    SheetOut second;
    second.rows = {{CellOut::text("second sheet")}};
    // Both sheets are written, but only the first is read back. The second sheet has no name, so
    // it shows the default name "Sheet2", which is checked in workbook.xml below.
    writeXlsx(path, {bookSheet(), second});

    const auto s = readFirstSheet(path);
    ASSERT_EQ(s.rowCount(), 6);
    ASSERT_EQ(s.columnCount(), 4);
    EXPECT_EQ(s.rows[0], QStringList({"연번", "ISBN", "도서명", "서울대학교도서관"}));
    EXPECT_EQ(s.rows[1], QStringList({"1", "9788965700036", "'따옴표로 시작", "소장"}));
    EXPECT_EQ(s.rows[2], QStringList({"2", "9788965700036", "줄\n바꿈 & <태그>", "미소장"}));
    // Number cells come back trimmed and normalized: "12.50" reads "12.5" and " -0.25 " reads
    // "-0.25". "1,234" does not parse, so it reads back as given. An empty number reads as "".
    EXPECT_EQ(s.rows[3], QStringList({"12.5", "-0.25", "1,234", ""}));
    // A default CellOut and an empty text both read as "". "+7" reads "7", and "1e3" reads "1000".
    EXPECT_EQ(s.rows[4], QStringList({"", "", "7", "1000"}));
    EXPECT_EQ(s.rows[5], QStringList({"abc", "inf", "nan", "0012 _x0041_ tab\tctl\x01"}));

    // Text cells are strings, number cells numbers: the stored kinds, not only the texts.
    const std::string sheetXml = readZipEntry(path, "xl/worksheets/sheet1.xml");
    // B2 was given as text and B3 as a number with the same digits, so only the stored kind tells
    // them apart. That kind is checked in the raw sheet XML: t="s" marks a shared string, and no
    // type means a number.
    EXPECT_NE(sheetXml.find("<c r=\"B2\" t=\"s\""), std::string::npos) << sheetXml;
    EXPECT_NE(sheetXml.find("<c r=\"B3\"><v>9788965700036</v>"), std::string::npos) << sheetXml;
    EXPECT_NE(sheetXml.find("<c r=\"A4\"><v>12.5</v>"), std::string::npos) << sheetXml;
    // C4 was given as a number cell with "1,234". It is stored as a shared string because it does
    // not parse as a number.
    EXPECT_NE(sheetXml.find("<c r=\"C4\" t=\"s\""), std::string::npos) << sheetXml;

    // Stored so that the spreadsheet reads the same text: no raw control character, the
    // literal "_x0041_" escaped.
    const std::string strings = readZipEntry(path, "xl/sharedStrings.xml");
    EXPECT_EQ(strings.find('\x01'), std::string::npos);
    // The leading underscore of the literal "_x0041_" is itself escaped as "_x005F_", so a reader
    // will not decode it. The control character 0x01 is written as "_x0001_".
    EXPECT_NE(strings.find("0012 _x005F_x0041_ tab\tctl_x0001_"), std::string::npos) << strings;

    // Sheet names, bold header, widths.
    const std::string workbookXml = readZipEntry(path, "xl/workbook.xml");
    EXPECT_NE(workbookXml.find("name=\"결과\""), std::string::npos);
    EXPECT_NE(workbookXml.find("name=\"Sheet2\""), std::string::npos);
    // The writer stores the width with the spreadsheet's cell padding added (20.5 -> 21.29).
    EXPECT_NE(sheetXml.find("<col min=\"2\" max=\"2\" width=\"21.28"), std::string::npos) << sheetXml;
    EXPECT_NE(readZipEntry(path, "xl/styles.xml").find("<b/>"), std::string::npos);
    // A1 carries style 1, which uses the bold font found in styles.xml. A2 has no style attribute,
    // so boldness applies only to the first row.
    EXPECT_NE(sheetXml.find("<c r=\"A1\" s=\"1\" t=\"s\""), std::string::npos) << sheetXml;
    EXPECT_EQ(sheetXml.find("<c r=\"A2\" s="), std::string::npos) << sheetXml;

    EXPECT_EQ(entries(dir.path()), QStringList({"결과.xlsx"})); // no temporary file left
}

// Texts that a reader could take for the spreadsheet's "_xHHHH_" escapes, laxly written
// digits and an escape that follows the look-alike included, read back as they were given.
TEST(WriteXlsx, EscapeLookalikesReadBackAsGiven)
{
    // Each text targets a different decoding trap: an upper-case X, a space and a non-hex letter,
    // a second x, an unterminated look-alike followed by a control character, two look-alikes back
    // to back, and too few digits.
    const QStringList texts = {
        QStringLiteral("_x0041_"), QStringLiteral("_X0041_"), QStringLiteral("_x 41A_"), QStringLiteral("_x0x41_"),
        QStringLiteral("_xABCD\x01끝"), QStringLiteral("_x0041__x0042_"), QStringLiteral("_x12_"),
    };
    QVector<CellOut> row;
    for (const QString& text : texts)
        row.append(CellOut::text(text));
    SheetOut sheet;
    sheet.rows = {row};
    QTemporaryDir dir;
    const QString path = dir.filePath("escapes.xlsx");
    writeXlsx(path, {sheet});
    // Joining with '|' compares all seven cells in one message. rows.value(0) yields an empty list
    // instead of failing when no row came back.
    EXPECT_EQ(readFirstSheet(path).rows.value(0).join(QLatin1Char('|')).toStdString(),
              texts.join(QLatin1Char('|')).toStdString());
}

TEST(WriteXlsx, DefaultSheetNameAndEmptyWorkbook)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("form.xlsx");
    SheetOut s;
    s.rows = {{CellOut::text("a")}};
    // The only sheet is given no name, so the writer names it "Sheet1".
    writeXlsx(path, {s});
    EXPECT_NE(readZipEntry(path, "xl/workbook.xml").find("name=\"Sheet1\""), std::string::npos);

    // An empty list of sheets still produces a file the reader accepts, and it reads as zero rows.
    writeXlsx(dir.filePath("none.xlsx"), {});
    EXPECT_EQ(readFirstSheet(dir.filePath("none.xlsx")).rowCount(), 0);
}

TEST(WriteXlsx, FailuresThrowAndLeaveNoPartialFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.xlsx");
    // Known content sits at the target first, so every failing write below can be shown to leave
    // that content untouched.
    writeFile(path, "previous content");

    // A failing write must throw WorkbookError, keep the old bytes exactly, and leave keep.xlsx as
    // the only file in the folder.
    const auto expectFailure = [&](const QVector<SheetOut>& sheets, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_THROW(writeXlsx(path, sheets), WorkbookError);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("previous content"));
        EXPECT_EQ(entries(dir.path()), QStringList({"keep.xlsx"}));
    };

    SheetOut badName;
    // The name contains '/', '[' and ']', which the writer refuses in sheet names.
    badName.name = QStringLiteral("a/b[c]");
    expectFailure({badName}, "invalid sheet name");

    SheetOut a, b;
    a.name = b.name = QStringLiteral("같은이름");
    expectFailure({a, b}, "duplicate sheet name");

    SheetOut longText;
    // This text is 32768 characters long, one more than the length the writer accepts in a cell.
    longText.rows = {{CellOut::text(QString(32768, QLatin1Char('x')))}};
    expectFailure({longText}, "text longer than a cell holds");

    SheetOut wide;
    // This row has 16385 columns, one past column XFD (16384), which the read tests show is the
    // last readable column.
    wide.rows = {QVector<CellOut>(16385, CellOut::text("x"))};
    expectFailure({wide}, "too many columns");

    EXPECT_THROW(writeXlsx(dir.filePath("no/such/folder/x.xlsx"), {bookSheet()}), WorkbookError);
    // The path names an existing folder, so the write itself must fail and throw.
    EXPECT_THROW(writeXlsx(dir.path(), {bookSheet()}), WorkbookError); // target is a folder

    // A cancel during the write is no file either; the reports count rows of all sheets.
    SheetOut many;
    for (int r = 0; r < 6000; ++r)
        many.rows << QVector<CellOut>{CellOut::text(QStringLiteral("책 %1").arg(r))};
    std::vector<std::pair<int, int>> reports;
    // The callback receives the rows written so far and the total rows of all sheets. It answers
    // false once 3000 rows are reached, which cancels the write. The first report is therefore (0,
    // 6006): 6000 rows here plus the 6 rows of bookSheet.
    EXPECT_THROW(writeXlsx(path, {many, bookSheet()},
                           [&](int rows, int total) {
                               reports.emplace_back(rows, total);
                               return rows < 3000;
                           }),
                 platform::WorkbookCancelled);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::make_pair(0, 6000 + int(bookSheet().rows.size())));
    // The last report has at least 3000 rows, because the callback answered false exactly on the
    // report that reached 3000.
    EXPECT_GE(reports.back().first, 3000);
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("previous content"));
    EXPECT_EQ(entries(dir.path()), QStringList({"keep.xlsx"}));

    // A successful write replaces the old file.
    writeXlsx(path, {bookSheet()});
    // cell() is 1-based, so row 1, column 2 is the header "ISBN".
    EXPECT_EQ(readFirstSheet(path).cell(1, 2), "ISBN");
}

// A write past the file-size limit fails with its reason, leaves no file, and does not end
// the program (by default the signal of the limit would).
TEST(WriteXlsx, AFileSizeLimitFailsTheWriteAndEndsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("books.xlsx"));
    SheetOut large = bookSheet();
    for (int r = 0; r < 3000; ++r)
        large.rows.push_back({CellOut::number(QString::number(r)), CellOut::text(QString::fromStdString(noise(40)))});
    // The lambda runs under a 16 KiB file-size limit that 3000 rows of 40-character noise exceed.
    // It returns 1 if the write succeeded, 0 if it failed with the size reason, and 2 if it failed
    // for another reason.
    const int outcome = underFileSizeLimit(16 * 1024, [&] {
        try {
            writeXlsx(path, {large});
            return 1;
        } catch (const WorkbookError& e) {
            // Only a message that starts with the writer's file-size reason counts as 0. Any other
            // WorkbookError returns 2, so a wrong reason can be told apart from the right one.
            return QString::fromUtf8(e.what()).startsWith(QStringLiteral("파일을 저장하지 못했습니다: 파일 크기 제한을 넘었습니다.")) ? 0 : 2;
        }
    });
    EXPECT_EQ(outcome, 0) << "1 written, 2 another reason, negative: ended by that signal";
    // No earlier file existed in this folder, so it must be empty: the partly written output was
    // removed.
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(' ').toStdString();
}

TEST(ReadProgress, ReportsRowsOfTheAnnouncedTotalAndAFalseAnswerCancels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("long.xlsx");
    SheetOut sheet;
    for (int r = 0; r < 5000; ++r)
        sheet.rows << QVector<CellOut>{CellOut::number(QString::number(r)), CellOut::text(QStringLiteral("책 %1").arg(r))};
    // 5000 rows give the reader room to report several times; at least four reports are required
    // below.
    writeXlsx(path, {sheet});

    // Reported counts grow up to every row, of the total the sheet announces.
    std::vector<std::pair<int, int>> reports;
    const platform::SheetData read = readFirstSheet(path, [&](int rows, int total) {
        reports.emplace_back(rows, total);
        return true;
    });
    EXPECT_EQ(read.rowCount(), 5000);
    ASSERT_GE(reports.size(), 4u);
    // Reported counts never go down. Every report with a count above zero must carry 5000, the
    // total the sheet announces. A report at zero rows is exempt from the total check.
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].first, reports[i - 1].first);
        if (reports[i].first > 0) {
            EXPECT_EQ(reports[i].second, 5000);
        }
    }
    EXPECT_EQ(reports.back().first, 5000);

    // Answering false ends the read at once with the cancel error.
    int calls = 0;
    // The callback answers false on its third call. So exactly three calls happen, and the read
    // throws WorkbookCancelled instead of returning part of the sheet.
    EXPECT_THROW(readFirstSheet(path, [&](int rows, int) { return ++calls < 3 && rows < 5000; }),
                 platform::WorkbookCancelled);
    EXPECT_EQ(calls, 3);
}
