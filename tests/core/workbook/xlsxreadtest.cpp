// Reading .xlsx packages built here part by part.
#include "packagebuilder.h"
#include "core/workbook/workbook.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::readFirstSheet;
using platform::SheetData;
using platform::WorkbookError;
using namespace wbtest;

namespace {

// This relationship type marks a worksheet target in workbook.xml.rels. It is shared by the
// builders below and by the broken-package cases.
const std::string kWorksheetType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

// Two sheets where the first in the workbook's order is sheet3.xml, reached through the
// given relationship target; the shared strings cover plain, rich, padded, phonetic and
// escaped texts; the sheet has sparse cells, cells and rows without references, and a
// dimension starting at row 3.
Parts twoSheetWorkbook(const std::string& firstSheetTarget, const std::string& relPrefix = "r")
{
    // The first argument fills sheet1.xml with "wrong sheet", so reading that sheet instead of
    // sheet3 would show in the results. The second argument supplies the shared strings, indexed 0
    // to 7 in the order written.
    Parts parts = simpleWorkbook(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong sheet</t></is></c></row>",
        "<si><t>연번</t></si>"
        "<si><t>ISBN</t></si>"
        "<si><r><rPr><b/></rPr><t>굵은</t></r><r><t xml:space=\"preserve\"> 제목</t></r></si>"
        "<si><t xml:space=\"preserve\">  padded  </t></si>"
        "<si><t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh><phoneticPr fontId=\"1\"/></si>"
        "<si><t>line_x000D__x000A_break _x005F_x0041_</t></si>"
        "<si><t xml:space=\"preserve\"> </t></si>"
        "<si><t>a&amp;b &lt;c&gt;</t></si>");
    // rId1 (sheet1) is listed before rId7 (sheet3), so the order of relationships differs from the
    // order of sheets in the workbook. The reader has to follow the workbook's order.
    parts["xl/_rels/workbook.xml.rels"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + kWorksheetType + "\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId7\" Type=\"" + kWorksheetType + "\" Target=\"" + firstSheetTarget + "\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/></Relationships>";
    // relPrefix binds the relationships namespace to a chosen prefix. The first sheet element,
    // "Books", points at rId7 through that prefix.
    parts["xl/workbook.xml"] = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMainNs + "\" xmlns:"
        + relPrefix + "=\"" + kRelNs + "\"><sheets>"
        + "<sheet name=\"Books\" sheetId=\"3\" " + relPrefix + ":id=\"rId7\"/>"
        + "<sheet name=\"Other\" sheetId=\"1\" " + relPrefix + ":id=\"rId1\"/></sheets></workbook>";
    // The worksheet is built to exercise placement: row 5 has no r attribute, so it follows row 4.
    // C4 and D4 have no reference, so they take the next columns. J12 and K12 are styled but
    // empty, and the dimension A3:K12 claims more than the cells hold.
    parts["xl/worksheets/sheet3.xml"] = worksheet(
        "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c><c r=\"B3\" t=\"s\"><v>1</v></c><c r=\"C3\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"4\"><c r=\"A4\"><v>1</v></c><c r=\"B4\" t=\"n\"><v>9788965700036</v></c>"
        "<c t=\"s\"><v>3</v></c><c t=\"inlineStr\"><is><r><t>인라인</t></r><r><t>!</t></r></is></c></row>"
        "<row><c r=\"B5\" t=\"b\"><v>1</v></c><c r=\"C5\" t=\"b\"><v>0</v></c><c r=\"D5\" t=\"e\"><v>#N/A</v></c>"
        "<c r=\"E5\" t=\"str\"><f>A1&amp;\"x\"</f><v>계산</v></c></row>"
        "<row r=\"7\"><c r=\"F7\" t=\"s\"><v>4</v></c><c t=\"s\"><v>5</v></c></row>"
        "<row r=\"9\"><c r=\"A9\"><v>0.30000000000000004</v></c><c r=\"B9\"><v>12.50</v></c><c r=\"C9\"><v>-0</v></c>"
        "<c r=\"D9\"><v>1E+20</v></c><c r=\"E9\" s=\"0\"/><c r=\"F9\"><f>1+1</f></c>"
        "<c r=\"H9\" t=\"s\"><v>6</v></c><c r=\"I9\" t=\"s\"><v>7</v></c></row>"
        "<row r=\"12\"><c r=\"J12\" s=\"1\"/><c r=\"K12\" t=\"s\"></c></row>",
        "<dimension ref=\"A3:K12\"/>");
    return parts;
}

// Zips the parts into a temporary folder and reads the first sheet. The folder is removed when dir
// goes out of scope, which happens only after readFirstSheet has returned.
SheetData readParts(const Parts& parts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    writeZip(path, parts);
    return readFirstSheet(path);
}

} // namespace

TEST(XlsxRead, FirstSheetInWorkbookOrderWithEveryKindOfCell)
{
    const SheetData s = readParts(twoSheetWorkbook("/xl/worksheets/sheet3.xml"));
    ASSERT_EQ(s.rowCount(), 9);    // from row 1, although the sheet starts at row 3
    ASSERT_EQ(s.columnCount(), 9); // A to I; styled empty cells do not widen the range
    for (const QStringList& row : s.rows)
        EXPECT_EQ(row.size(), 9);

    // Row 1 does not exist in the sheet, yet it reads back as nine empty strings, because every
    // row is padded to the full column count.
    EXPECT_EQ(s.rows[0], QStringList(9, QString()));
    EXPECT_EQ(s.cell(3, 1), "연번");
    EXPECT_EQ(s.cell(3, 2), "ISBN");
    // The rich runs are joined with their formatting dropped. The second run's preserved leading
    // space turns "굵은" and "제목" into one text with a space between them.
    EXPECT_EQ(s.cell(3, 3), "굵은 제목");
    // A4 has no type, so it reads as the number "1". C4 takes the column after B4 and keeps the
    // padding that xml:space="preserve" protects.
    EXPECT_EQ(s.cell(4, 1), "1");
    EXPECT_EQ(s.cell(4, 2), "9788965700036");
    EXPECT_EQ(s.cell(4, 3), "  padded  ");
    // D4 is an inline string with two runs, and its text is the runs joined.
    EXPECT_EQ(s.cell(4, 4), "인라인!");
    EXPECT_EQ(s.cell(5, 1), "");
    // Boolean 1 and 0 read as TRUE and FALSE. The error cell reads as its text, and the str
    // formula cell reads as its cached value.
    EXPECT_EQ(s.cell(5, 2), "TRUE");
    EXPECT_EQ(s.cell(5, 3), "FALSE");
    EXPECT_EQ(s.cell(5, 4), "#N/A");
    EXPECT_EQ(s.cell(5, 5), "계산");
    EXPECT_EQ(s.cell(6, 6), "");
    // The phonetic run (rPh) and phoneticPr of shared string 4 are dropped, leaving only the base
    // text.
    EXPECT_EQ(s.cell(7, 6), "漢字");
    // "_x000D_" and "_x000A_" decode to CR and LF. "_x005F_" decodes to a single underscore, so
    // the following "x0041_" stays literal.
    EXPECT_EQ(s.cell(7, 7), "line\r\nbreak _x0041_");
    // Numbers read back shortened: the stored 0.30000000000000004 reads "0.3", "12.50" reads
    // "12.5", and "-0" reads "0". "1E+20" keeps its exponent form.
    EXPECT_EQ(s.cell(9, 1), "0.3");
    EXPECT_EQ(s.cell(9, 2), "12.5");
    EXPECT_EQ(s.cell(9, 3), "0");
    EXPECT_EQ(s.cell(9, 4), "1E+20");
    EXPECT_EQ(s.cell(9, 5), "");
    EXPECT_EQ(s.cell(9, 6), ""); // formula without a cached value
    // Shared string 6 is a single preserved space, and it is not trimmed away.
    EXPECT_EQ(s.cell(9, 8), " ");
    EXPECT_EQ(s.cell(9, 9), "a&b <c>");

    // 1-based access outside the range is empty, never a crash.
    EXPECT_EQ(s.cell(0, 1), "");
    EXPECT_EQ(s.cell(10, 1), "");
    EXPECT_EQ(s.cell(1, 10), "");
    EXPECT_EQ(s.cell(-3, -3), "");
}

TEST(XlsxRead, RelationshipTargetsInEveryForm)
{
    // The targets cover the forms a relationship may take: relative to xl/, absolute from the
    // package root, with "./" or "../xl/" segments, and with "%33" percent-encoded. Each must
    // resolve to xl/worksheets/sheet3.xml.
    for (const char* target : {"worksheets/sheet3.xml", "/xl/worksheets/sheet3.xml", "./worksheets/sheet3.xml",
                               "../xl/worksheets/sheet3.xml", "worksheets/sheet%33.xml"}) {
        SCOPED_TRACE(target);
        const SheetData s = readParts(twoSheetWorkbook(target));
        EXPECT_EQ(s.cell(3, 1), "연번");
    }
    // Another prefix for the relationships namespace.
    EXPECT_EQ(readParts(twoSheetWorkbook("worksheets/sheet3.xml", "rel")).cell(3, 1), "연번");
}

TEST(XlsxRead, PrefixedElementsAndChartSheetBeforeTheWorksheet)
{
    // The workbook starts empty, and its sheet is then replaced by one whose elements all use the
    // prefix x instead of the default namespace.
    Parts parts = simpleWorkbook("");
    parts["xl/worksheets/sheet1.xml"] = std::string("<x:worksheet xmlns:x=\"") + kMainNs
        + "\"><x:sheetData><x:row r=\"2\"><x:c r=\"B2\" t=\"inlineStr\"><x:is><x:t>prefixed</x:t></x:is></x:c>"
          "</x:row></x:sheetData></x:worksheet>";
    parts["xl/chartsheets/sheet1.xml"] = "<chartsheet/>";
    parts["xl/_rels/workbook.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + kWorksheetType + "\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId9\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet\" "
        "Target=\"chartsheets/sheet1.xml\"/></Relationships>";
    // The chartsheet comes first in the workbook's order. The reader skips it and takes the first
    // worksheet, "Data".
    parts["xl/workbook.xml"] = std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs
        + "\"><sheets><sheet name=\"Chart\" sheetId=\"2\" r:id=\"rId9\"/>"
          "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const SheetData s = readParts(parts);
    // Only B2 holds data, yet rows and columns are counted from 1, which gives a 2 by 2 result.
    ASSERT_EQ(s.rowCount(), 2);
    ASSERT_EQ(s.columnCount(), 2);
    EXPECT_EQ(s.cell(2, 2), "prefixed");
}

TEST(XlsxRead, EmptySheetAndPackageWithoutPackageRelationships)
{
    Parts parts = simpleWorkbook("");
    parts.erase("_rels/.rels"); // falls back to xl/workbook.xml
    const SheetData s = readParts(parts);
    // A sheet with no rows reads as zero rows and zero columns, not as one empty row.
    EXPECT_EQ(s.rowCount(), 0);
    EXPECT_EQ(s.columnCount(), 0);
}

namespace {

// The position of an xf inside cellXfs is the cell's s attribute. kDateCases uses these positions:
// style 1 is numFmtId 14, style 4 is custom format 164, and style 13 is custom format 170.
const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"7\">"
    "<numFmt numFmtId=\"164\" formatCode=\"yyyy&quot;년&quot; m&quot;월&quot; d&quot;일&quot;\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"0.00&quot;days&quot;\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"[$-412]mmmm\\ yy\"/>"
    "<numFmt numFmtId=\"168\" formatCode=\"h:mm AM/PM\"/>"
    "<numFmt numFmtId=\"169\" formatCode=\"#,##0_);[Red]\\(#,##0\\)\"/>"
    "<numFmt numFmtId=\"170\" formatCode=\"[Blue]mmm\"/>"
    "</numFmts><cellXfs count=\"14\">"
    "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/><xf numFmtId=\"20\"/>"
    "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/>"
    "<xf numFmtId=\"168\"/><xf numFmtId=\"169\"/><xf numFmtId=\"31\"/><xf numFmtId=\"49\"/>"
    "<xf numFmtId=\"47\"/><xf numFmtId=\"170\"/></cellXfs></styleSheet>";

// style is an index into cellXfs, value is the raw text of the cell, and expected1900 is what the
// reader must return under the 1900 date system.
struct DateCase {
    int style;
    const char* value;
    const char* expected1900;
};

// Worked cases: 45021.5 carries half a day, giving 12:00:00. 0.354166666666667 days is 8.5 hours,
// giving 08:30:00. With a time-only format, 1.75 drops its whole day and reads 18:00:00. Serials
// 59, 60 and 61 read February 28, February 29 and March 1, 1900. 2958465 is the last serial that
// reads as a date.
const DateCase kDateCases[] = {
    {1, "45021", "2023-04-05"},
    {1, "45021.5", "2023-04-05 12:00:00"},        // a date format still shows the time the value carries
    {2, "44561.5732638889", "2021-12-31 13:45:30"},
    {2, "44561", "2021-12-31"},
    {3, "0.354166666666667", "08:30:00"},
    {3, "1.75", "18:00:00"},
    {4, "45021", "2023-04-05"},                    // custom Korean date
    {5, "1.5", "1.5"},                             // elapsed hours stay a number
    {6, "3.25", "3.25"},                           // date letters only inside quotes
    {7, "45021", "2023-04-05"},
    {8, "0.75", "18:00:00"},
    {9, "1234", "1234"},
    {10, "45021", "2023-04-05"},                   // Korean built-in 31
    {11, "45021", "45021"},                        // text format
    {12, "0.5", "12:00:00"},
    {13, "45021", "2023-04-05"},                   // month name only
    {1, "1", "1900-01-01"},
    {1, "59", "1900-02-28"},
    {1, "60", "1900-02-29"},
    {1, "61", "1900-03-01"},
    {1, "2958465", "9999-12-31"},
    {1, "2958466", "2958466"},                     // beyond the calendar: the number
    {1, "-1", "-1"},
    {1, "45021.99999999", "2023-04-06"},           // rounds to the next midnight
    {99, "45021", "45021"},                        // unknown style index: general
};

// Puts each case in column A of its own row, so row r of the result matches the case at position
// r-1. A last row without an r attribute follows them.
std::string dateSheet()
{
    std::string rows;
    int r = 1;
    for (const DateCase& c : kDateCases) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" s=\""
            + std::to_string(c.style) + "\"><v>" + c.value + "</v></c></row>";
        ++r;
    }
    // t="d" cells hold ISO text. A midnight time reads as the date alone, and the trailing Z is
    // dropped, as the test checks.
    rows += "<row><c t=\"d\"><v>2023-04-05T00:00:00</v></c><c t=\"d\"><v>2023-04-05T13:45:30Z</v></c></row>";
    return rows;
}

} // namespace

TEST(XlsxRead, DatesByNumberFormatIn1900System)
{
    // The third argument of simpleWorkbook supplies the styles. No date-system flag is passed, so
    // serials count from 1900.
    const SheetData s = readParts(simpleWorkbook(dateSheet(), {}, kStyles));
    int r = 1;
    for (const DateCase& c : kDateCases) {
        SCOPED_TRACE(std::string("style ") + std::to_string(c.style) + " value " + c.value);
        EXPECT_EQ(s.cell(r, 1), QString::fromUtf8(c.expected1900));
        ++r;
    }
    // After the loop, r points at the row holding the two t="d" cells.
    EXPECT_EQ(s.cell(r, 1), "2023-04-05");
    EXPECT_EQ(s.cell(r, 2), "2023-04-05 13:45:30");
}

TEST(XlsxRead, DatesIn1904System)
{
    const std::string rows = "<row><c s=\"1\"><v>0</v></c><c s=\"1\"><v>43830</v></c><c s=\"2\"><v>43830.25</v></c>"
                             "<c s=\"3\"><v>43830.25</v></c><c><v>43830</v></c></row>";
    // The fourth argument selects the 1904 date system. There serial 0 is 1904-01-01 and 43830 is
    // 2024-01-01, whereas under the 1900 system 43830 would be 2019-12-31. The .25 fraction is 6
    // hours. The unstyled cell stays a number.
    const SheetData s = readParts(simpleWorkbook(rows, {}, kStyles, true));
    EXPECT_EQ(s.rows[0], QStringList({"1904-01-01", "2024-01-01", "2024-01-01 06:00:00", "06:00:00", "43830"}));
}

TEST(XlsxRead, MissingStylesAndSharedStringsRelationshipsFallBackToUsualParts)
{
    Parts parts = simpleWorkbook("<row><c t=\"s\"><v>0</v></c><c s=\"1\"><v>45021</v></c></row>", "<si><t>x</t></si>",
                                 kStyles);
    // The new relationships list only the worksheet. The reader still finds the shared string "x"
    // and the style-1 date, so it falls back to xl/sharedStrings.xml and xl/styles.xml.
    parts["xl/_rels/workbook.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + kWorksheetType + "\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
    const SheetData s = readParts(parts);
    EXPECT_EQ(s.rows[0], QStringList({"x", "2023-04-05"}));
}

TEST(XlsxRead, BrokenPackagesThrow)
{
    // name labels the failure trace. damage edits a fresh valid package into one broken form.
    struct Case {
        const char* name;
        std::function<void(Parts&)> damage;
    };
    const std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // The row and cell cases probe the sheet limits. Rows run from 1 to 1048576 and columns up to
    // XFD, so 0, 1048577 and XFE are each one step out. XFD1048576 alone lies within both limits
    // but makes a used range the reader refuses.
    const Case cases[] = {
        {"no workbook part", [](Parts& p) { p.erase("xl/workbook.xml"); }},
        {"no sheet part", [](Parts& p) { p.erase("xl/worksheets/sheet1.xml"); }},
        {"no workbook relationships", [](Parts& p) { p.erase("xl/_rels/workbook.xml.rels"); }},
        {"sheet id not in relationships",
         [](Parts& p) {
             // The only sheet refers to rId5, which no relationship defines.
             p["xl/workbook.xml"] = std::string("<workbook xmlns:r=\"") + kRelNs
                 + "\"><sheets><sheet r:id=\"rId5\"/></sheets></workbook>";
         }},
        {"no sheets", [](Parts& p) { p["xl/workbook.xml"] = "<workbook><sheets/></workbook>"; }},
        {"target outside the package",
         [&](Parts& p) {
             // The target climbs above the package root, so it resolves outside the package and
             // must throw.
             p["xl/_rels/workbook.xml.rels"] = rels + "<Relationship Id=\"rId1\" Type=\"" + kWorksheetType
                 + "\" Target=\"../../../etc/passwd\"/></Relationships>";
         }},
        {"malformed sheet XML", [](Parts& p) { p["xl/worksheets/sheet1.xml"] = "<worksheet><sheetData><row>"; }},
        {"malformed workbook XML", [](Parts& p) { p["xl/workbook.xml"] = "<workbook><sheets"; }},
        {"malformed shared strings",
         [](Parts& p) { p["xl/sharedStrings.xml"] = "<sst><si><t>a</si></sst>"; }},
        {"sheet root is not a worksheet", [](Parts& p) { p["xl/worksheets/sheet1.xml"] = "<chartsheet/>"; }},
        {"shared string index out of range",
         [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c t=\"s\"><v>1</v></c></row>"); }},
        {"shared string index not a number",
         [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c t=\"s\"><v>x</v></c></row>"); }},
        {"row number 0", [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row r=\"0\"/>"); }},
        {"row number too large", [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row r=\"1048577\"/>"); }},
        {"row number text", [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row r=\"x\"/>"); }},
        {"cell row 0", [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c r=\"A0\"><v>1</v></c></row>"); }},
        {"cell column past XFD",
         [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c r=\"XFE1\"><v>1</v></c></row>"); }},
        {"cell row past the last row",
         [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c r=\"A1048577\"><v>1</v></c></row>"); }},
        {"cell reference without letters",
         [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c r=\"17\"><v>1</v></c></row>"); }},
        {"cell reference in R1C1 form",
         [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c r=\"R1C1\"><v>1</v></c></row>"); }},
        {"cell reference with trailing text",
         [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c r=\"B2x\"><v>1</v></c></row>"); }},
        {"used range too large",
         [](Parts& p) { p["xl/worksheets/sheet1.xml"] = worksheet("<row><c r=\"XFD1048576\"><v>1</v></c></row>"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid package with one shared string at index 0, so only the
        // damage makes reading fail. That is also why index 1 is out of range.
        Parts parts = simpleWorkbook("<row><c t=\"s\"><v>0</v></c></row>", "<si><t>a</t></si>");
        c.damage(parts);
        EXPECT_THROW(readParts(parts), WorkbookError);
    }
}

TEST(XlsxRead, CellsAtTheSheetLimitsRead)
{
    // B1048576 sits on the last row. Each extreme on its own reads, unlike the refused XFD1048576
    // among the broken cases.
    const SheetData s = readParts(simpleWorkbook("<row r=\"1048576\"><c r=\"B1048576\"><v>7</v></c></row>"));
    EXPECT_EQ(s.rowCount(), 1048576);
    EXPECT_EQ(s.cell(1048576, 2), "7");
    const SheetData wide = readParts(simpleWorkbook("<row><c r=\"XFD1\"><v>8</v></c></row>"));
    EXPECT_EQ(wide.columnCount(), 16384);
    EXPECT_EQ(wide.cell(1, 16384), "8");
}

// The XML forms a spreadsheet program or a hand-made package may use.
TEST(XlsxRead, XmlFormsReadLikeAnyXmlReader)
{
    // These strings are replaced below by the same text encoded in UTF-16. The CDATA section ends
    // at the first "]]>", so its content is "<b>&amp;]]" with the entity left undecoded.
    Parts parts = simpleWorkbook("", "<si><t><![CDATA[<b>&amp;]]]]></t></si>"
                                     "<si><t>a<!-- note -->b</t><?pi x?></si>");
    // This sheet covers byte order mark, single quotes, spaces around '=', and CRLF, which reads
    // back as LF. It also has character references up to U+1F600, a second v ignored after the
    // first, a v inside extLst ignored, and " 42 " trimmed. A second sheetData and text after the
    // root are not read.
    parts["xl/worksheets/sheet1.xml"] =
        "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"
        "<x:worksheet xmlns:x='" + std::string(kMainNs) + "'>\r\n"
        "  <x:sheetData>\r\n"
        "    <x:row r = '1' >\r\n"
        "      <x:c t='s'><x:v>0</x:v></x:c>\r\n"
        "      <x:c t='s'><x:v>1</x:v></x:c>\r\n"
        "      <x:c t=\"inlineStr\"><x:is><x:t>line\r\nbreak &#x41;&#66;&#xAC00;&#x1F600; &apos;&quot;&gt;</x:t></x:is></x:c>\r\n"
        "      <x:c t='str'><x:f>A1</x:f><x:v>first</x:v><x:v>second</x:v></x:c>\r\n"
        "      <x:c t='n'><x:extLst><x:v>9</x:v></x:extLst><x:v> 42 </x:v></x:c>\r\n"
        "    </x:row>\r\n"
        "    <x:row/>\r\n"
        "    <x:row><x:c/><x:c><x:v>3</x:v></x:c></x:row>\r\n"
        "  </x:sheetData>\r\n"
        "  <x:sheetData><x:row><x:c><x:v>ignored</x:v></x:c></x:row></x:sheetData>\r\n"
        "</x:worksheet>\r\n"
        "<!-- after the root --> and what a broken writer left behind <x:row/>";
    // The shared strings in UTF-16, which the format allows besides UTF-8.
    const QString utf16Strings = QStringLiteral("\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst>"
                                                "<si><t><![CDATA[<b>&amp;]]]]></t></si>"
                                                "<si><t>a<!-- note -->b</t><?pi x?></si></sst>");
    // utf16() yields UTF-16 code units in host byte order, so the leading U+FEFF written in that
    // same order tells the parser the byte order.
    parts["xl/sharedStrings.xml"] =
        std::string(reinterpret_cast<const char*>(utf16Strings.utf16()), std::size_t(utf16Strings.size()) * 2);
    const SheetData s = readParts(parts);
    // There are three rows because the empty x:row still counts as row 2. The x:row after the root
    // adds none.
    ASSERT_EQ(s.rowCount(), 3);
    EXPECT_EQ(s.cell(1, 1), "<b>&amp;]]");
    EXPECT_EQ(s.cell(1, 2), "ab");
    EXPECT_EQ(s.cell(1, 3), QStringLiteral("line\nbreak AB가\U0001F600 '\">"));
    EXPECT_EQ(s.cell(1, 4), "first");
    EXPECT_EQ(s.cell(1, 5), "42");
    EXPECT_EQ(s.cell(3, 2), "3");
    // Row 1 sets the width at five columns. The cell in the second sheetData, which is ignored,
    // does not widen it.
    EXPECT_EQ(s.columnCount(), 5);
}

TEST(XlsxRead, MalformedXmlInTheStreamedPartsThrows)
{
    // Every sheet breaks one XML rule, and each must throw WorkbookError instead of producing
    // partial data.
    const char* sheets[] = {
        "<worksheet><sheetData><row><c><v>1</v></row></sheetData></worksheet>", // end tag does not match
        "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData>",         // root never closed
        "<worksheet><sheetData><row r=1/></sheetData></worksheet>",              // value without quotes
        "<worksheet><sheetData><row r=\"<1\"/></sheetData></worksheet>",         // '<' in a value
        "<worksheet><sheetData><row r\"1\"/></sheetData></worksheet>",           // no '='
        "<worksheet><sheetData><![CDATA[open</sheetData></worksheet>",           // CDATA never closed
        "<worksheet><!-- open</worksheet>",                                      // comment never closed
        "",                                                                      // no root at all
        "<worksheet></ worksheet>",                                              // no name in the end tag
        "<worksheet><sheetData><row r=\"1\" r=\"2\"/></sheetData></worksheet>",  // an attribute twice
        "<worksheet>&unknown;</worksheet>",                                     // an entity never declared
        "<worksheet>a & b</worksheet>",                                         // '&' that starts no reference
        "<worksheet>&#0;</worksheet>",                                          // a character XML cannot carry
        "<?xml version=\"1.0\" encoding=\"x-unknown\"?><worksheet/>",           // an encoding unknown to the parser
    };
    for (const char* sheet : sheets) {
        SCOPED_TRACE(sheet);
        Parts parts = simpleWorkbook("");
        parts["xl/worksheets/sheet1.xml"] = sheet;
        EXPECT_THROW(readParts(parts), WorkbookError);
    }
    // Three hundred nested elements are opened under a cell and never closed, and reading must
    // throw.
    std::string deep = "<worksheet><sheetData><row><c>";
    for (int i = 0; i < 300; ++i)
        deep += "<x>";
    Parts parts = simpleWorkbook("");
    parts["xl/worksheets/sheet1.xml"] = deep;
    EXPECT_THROW(readParts(parts), WorkbookError);
    // A single shared string of 2 MiB characters is far longer than the writer tests allow in one
    // cell.
    parts = simpleWorkbook("", "<si><t>" + std::string(2 * 1024 * 1024, 'a') + "</t></si>");
    EXPECT_THROW(readParts(parts), WorkbookError); // a text longer than any cell may hold
}
