// Format detection, file-level limits, zip size checks, the committed .xls/.xlsx fixtures
// and the shared number and date texts.
#include "packagebuilder.h"
#include "core/workbook/workbook.h"
#include "core/workbook/xlsxreader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using platform::readFirstSheet;
using platform::SheetData;
using platform::WorkbookError;
using namespace wbtest;

namespace {

// Offsets of the size fields of the named entry in the local header and the central directory.
struct EntryOffsets {
    // The offset of the four-byte uncompressed size in the entry's local file header, 22 bytes
    // after its signature in the ZIP layout; -1 until the entry is found.
    qsizetype localUncompressed = -1;
    qsizetype centralUncompressed = -1;
};

// Tries every byte as a header start: a local header signature followed by the name at offset 30,
// or a central directory signature followed by it at offset 46, gives that header's size field.
// Both offsets are taken so a test can change both copies of the size.
EntryOffsets findEntry(const QByteArray& zip, const std::string& name)
{
    EntryOffsets o;
    // Stops once fewer than 47 bytes remain from i, so the 46 fixed bytes of a central directory
    // record that starts at i lie inside the data.
    for (qsizetype i = 0; i + 46 < zip.size(); ++i) {
        if (std::memcmp(zip.constData() + i, "PK\x03\x04", 4) == 0
            && zip.mid(i + 30, static_cast<qsizetype>(name.size())) == QByteArray::fromStdString(name))
            o.localUncompressed = i + 22;
        if (std::memcmp(zip.constData() + i, "PK\x01\x02", 4) == 0
            && zip.mid(i + 46, static_cast<qsizetype>(name.size())) == QByteArray::fromStdString(name))
            o.centralUncompressed = i + 24;
    }
    return o;
}

// Writes v little-endian, the byte order of ZIP fields: 0xFFFFFFF0 becomes the bytes F0 FF FF FF
// at positions at to at+3.
void putU32(QByteArray& data, qsizetype at, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        data[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

} // namespace

// Each input that is no readable workbook, down to a bare signature, ends in WorkbookError rather
// than in an empty sheet.
TEST(ReadFile, UnknownMissingEmptyAndOversizedFilesThrow)
{
    QTemporaryDir dir;
    EXPECT_THROW(readFirstSheet(dir.filePath("missing.xlsx")), WorkbookError);
    EXPECT_THROW(readFirstSheet(dir.path()), WorkbookError); // a folder

    const QString empty = dir.filePath("empty.xlsx");
    writeFile(empty, {});
    EXPECT_THROW(readFirstSheet(empty), WorkbookError);

    const QString csv = dir.filePath("list.xlsx"); // chosen by content, not by name
    writeFile(csv, "연번,ISBN\n1,9788965700036\n");
    EXPECT_THROW(readFirstSheet(csv), WorkbookError);

    const QString shortZip = dir.filePath("short.xlsx");
    // A local header signature alone: nothing after it can be read as an entry.
    writeFile(shortZip, "PK\x03\x04");
    EXPECT_THROW(readFirstSheet(shortZip), WorkbookError);

    const QString shortOle = dir.filePath("short.xls");
    writeFile(shortOle, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    EXPECT_THROW(readFirstSheet(shortOle), WorkbookError);

    const QString big = dir.filePath("big.xlsx");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK\x03\x04");
        ASSERT_TRUE(f.resize(platform::detail::kMaxFileBytes + 1)); // sparse, quick
    }
    // The message must name the size: only "too large" tells this failure apart from the
    // unreadable files above.
    try {
        readFirstSheet(big);
        FAIL() << "no error for an oversized file";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

// A valid package is patched in place: only the declared uncompressed size of the worksheet entry
// changes, in both its headers, so the compressed bytes stay as they were.
TEST(ReadFile, ZipEntrySizesAreCheckedBeforeAndWhileUnpacking)
{
    const Parts parts = simpleWorkbook("<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>");
    const QByteArray good = zipBytes(parts);
    const EntryOffsets o = findEntry(good, "xl/worksheets/sheet1.xml");
    ASSERT_GE(o.localUncompressed, 0);
    ASSERT_GE(o.centralUncompressed, 0);
    QTemporaryDir dir;

    // Claims more than the unpacked limit: refused without unpacking.
    QByteArray huge = good;
    // Declares about 4 GiB, so the read must stop with "too large" on the declared size alone.
    putU32(huge, o.localUncompressed, 0xFFFFFFF0u);
    putU32(huge, o.centralUncompressed, 0xFFFFFFF0u);
    writeFile(dir.filePath("huge.xlsx"), huge);
    try {
        readFirstSheet(dir.filePath("huge.xlsx"));
        FAIL() << "no error for an oversized part";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }

    // Claims less than it holds: the extra data is noticed.
    const quint32 actual = static_cast<quint32>(worksheet("<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>").size());
    QByteArray lying = good;
    // Half the real length: unpacking yields twice the declared bytes, which must end the read
    // with an error rather than a sheet cut short.
    putU32(lying, o.localUncompressed, actual / 2);
    putU32(lying, o.centralUncompressed, actual / 2);
    writeFile(dir.filePath("lying.xlsx"), lying);
    EXPECT_THROW(readFirstSheet(dir.filePath("lying.xlsx")), WorkbookError);

    writeFile(dir.filePath("good.xlsx"), good);
    EXPECT_EQ(readFirstSheet(dir.filePath("good.xlsx")).rows[0], QStringList({"1", "2", "3"}));
}

// Rows are padded to the widest one: column F holds a value only in row 7, yet rows 1 to 5 each
// end in an empty sixth text.
TEST(ReadFile, XlsFixtureFromASpreadsheetProgram)
{
    const SheetData s = readFirstSheet(fixture("basic.xls"));
    ASSERT_EQ(s.rowCount(), 7);
    ASSERT_EQ(s.columnCount(), 6);
    EXPECT_EQ(s.rows[0], QStringList({"연번", "ISBN", "도서명", "정가", "발행일", ""}));
    EXPECT_EQ(s.rows[1], QStringList({"1", "9788965700036", "한국어 제목", "12.5", "2023-04-05", ""}));
    EXPECT_EQ(s.rows[2], QStringList({"2", "89-1234-567-X", "", "-0.25", "2021-12-31 13:45:30", ""}));
    // FreeXL reports booleans as 1/0 and gives no value for error results or string formula results.
    EXPECT_EQ(s.rows[3], QStringList({"1", "", "1234567.125", "1E+20", "08:30:00", ""}));
    // Row 5 holds nothing in the file, yet stays as six empty texts because later rows hold
    // values.
    EXPECT_EQ(s.rows[4], QStringList(6, QString()));
    // cell counts from 1: row 7, column 6 is rows[6][5].
    EXPECT_EQ(s.cell(7, 6), "끝");
}

// A fixture in the 1904 date system whose values start below row 1: the rows above stay as empty
// texts and the date must still read 2000-02-29.
TEST(ReadFile, XlsFixtureIn1904SystemStartingBelowRowOne)
{
    const SheetData s = readFirstSheet(fixture("late1904.xls"));
    ASSERT_EQ(s.rowCount(), 4);
    ASSERT_EQ(s.columnCount(), 3);
    EXPECT_EQ(s.rows[0], QStringList(3, QString()));
    EXPECT_EQ(s.rows[2], QStringList({"", "B3", "2000-02-29"}));
    EXPECT_EQ(s.rows[3], QStringList({"", "0.1", ""}));
}

// The same content as the .xls fixture; in row 4 this reader gives the #N/A error text and the
// "abcd" string formula result that the .xls reader leaves empty.
TEST(ReadFile, XlsxFixtureFromASpreadsheetProgram)
{
    const SheetData s = readFirstSheet(fixture("calc.xlsx"));
    ASSERT_EQ(s.rowCount(), 7);
    ASSERT_EQ(s.columnCount(), 6);
    EXPECT_EQ(s.rows[0], QStringList({"연번", "ISBN", "도서명", "정가", "발행일", ""}));
    EXPECT_EQ(s.rows[1], QStringList({"1", "9788965700036", "한국어 제목", "12.5", "2023-04-05", ""}));
    EXPECT_EQ(s.rows[2], QStringList({"2", "89-1234-567-X", "", "-0.25", "2021-12-31 13:45:30", ""}));
    EXPECT_EQ(s.rows[3], QStringList({"1", "#N/A", "1234567.125", "1E+20", "08:30:00", "abcd"}));
    EXPECT_EQ(s.cell(7, 6), "끝");
}

// General format: at most 15 significant digits, so 0.1 + 0.2 gives 0.3 and 1/3 fifteen threes;
// integers up to 15 digits in full, 1e15 and beyond as an exponent with sign and two digits; -0 as
// 0.
TEST(CellText, GeneralNumberText)
{
    using platform::detail::generalNumberText;
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {-42, "-42"},
        {9788965700036, "9788965700036"},
        {999999999999999, "999999999999999"},
        {1e15, "1E+15"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {-1234567.125, "-1234567.125"},
        {1e20, "1E+20"},
        {1.5e-7, "1.5E-07"},
        {0.0001, "0.0001"},
        {123456789.123, "123456789.123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generalNumberText(c.value), QString::fromLatin1(c.text)) << c.text;
}

// Elapsed-time brackets such as [h] give None, as do AM/PM after a non-time code, quoted text with
// date letters, colours and conditions; a [$-F800] locale prefix still gives Date.
TEST(CellText, CustomFormatClassification)
{
    using platform::detail::customFormatStyle;
    using platform::detail::DateStyle;
    const struct {
        const char* code;
        DateStyle style;
    } cases[] = {
        {"yyyy-mm-dd", DateStyle::Date},
        {"yyyy\\-mm\\-dd\\ hh:mm:ss", DateStyle::Date},
        {"d-mmm", DateStyle::Date},
        {"mmm", DateStyle::Date},
        {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", DateStyle::Date},
        {"hh:mm:ss", DateStyle::Time},
        {"mm:ss.0", DateStyle::Time},
        {"h:mm AM/PM", DateStyle::Time},
        {"[h]:mm:ss", DateStyle::None},
        {"[mm]:ss", DateStyle::None},
        {"General", DateStyle::None},
        {"0.00E+00", DateStyle::None},
        {"#,##0 \"days\"", DateStyle::None},
        {"[Red][<=100]0;[Blue]0", DateStyle::None},
        {"_(* #,##0_);_(* \\(#,##0\\)", DateStyle::None},
        {"@", DateStyle::None},
        {"0.00 AM/PM", DateStyle::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(customFormatStyle(QString::fromUtf8(c.code)), c.style) << c.code;
}
