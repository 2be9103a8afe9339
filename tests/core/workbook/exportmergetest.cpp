// Export into an existing workbook: read back with openpyxl and opened by LibreOffice, and
// files that cannot be changed safely left exactly as they were.
#include "packagebuilder.h"
#include "core/workbook/sheetxml.h"
#include "core/workbook/workbook.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <set>

using platform::CellOut;
using platform::exportIntoWorkbook;
using platform::SheetOut;
using platform::WorkbookCancelled;
using platform::WorkbookExportError;
using namespace wbtest;

namespace {

// The Debian interpreter carries openpyxl; another python3 on PATH may not.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Runs a python script with its arguments; its standard output, or a test failure.
QByteArray runPython(const char* script, const QStringList& args)
{
    // Starts the interpreter with the script passed through -c and its arguments after it, so
    // inside the script sys.argv[1] is the first of args.
    QProcess p;
    p.start(kPython, QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    // Waits up to 120000 ms, two minutes; a timeout, a crash or a nonzero exit each count as a
    // failure, with the script's standard error in the message.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python failed: " << p.readAllStandardError().toStdString();
        // An empty result after a failure lets the caller go on; describe then parses nothing and
        // its lookups fail the test.
        return {};
    }
    return p.readAllStandardOutput();
}

// A workbook as openpyxl sees it: sheet names, the active sheet, and per sheet its cells
// (value and type), bold cells, merged ranges and tab selection; the defined names.
const char* const kDescribe = R"PY(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], data_only=(sys.argv[2] == "values"))
out = {"sheets": wb.sheetnames, "active": wb.sheetnames.index(wb.active.title), "names": {}, "book": {}}
for dn in wb.defined_names.definedName:
    out["names"][dn.name] = dn.attr_text
for ws in wb.worksheets:
    cells, types, bold = {}, {}, []
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            cells[c.coordinate] = c.value if isinstance(c.value, (int, float, str)) else str(c.value)
            types[c.coordinate] = c.data_type
            if c.font is not None and c.font.b:
                bold.append(c.coordinate)
    out["book"][ws.title] = {"cells": cells, "types": types, "bold": bold,
                             "merged": sorted(str(r) for r in ws.merged_cells.ranges),
                             "selected": bool(ws.sheet_view.tabSelected)}
print(json.dumps(out, ensure_ascii=False))
)PY";

// A user's workbook: a first sheet with text in a bold font and a formula; with "with", an
// earlier result sheet (lower case, the selected one) between it and a last sheet, formulas
// on the first sheet and on the result sheet, a merged range and a defined name over the
// earlier rows; else a second sheet of notes.
const char* const kMakeWorkbook = R"PY(
import sys, openpyxl
from openpyxl.styles import Font
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
first = wb.active
first.title = "목록"
first["A1"] = "다른 시트"
first["A1"].font = Font(bold=True, italic=True)
first["B1"] = 21
first["C1"] = "=B1*2"
if sys.argv[2] == "with":
    first["D1"] = "=resultsheet!B3*2"
    first["E1"] = "=SUM('resultsheet'!B2:B3)"
    rs = wb.create_sheet("resultsheet")
    rs.append(["번호", "값"])
    rs.append([1, 10])
    rs.append([2, 20, "=A3+B3"])
    rs["A4"] = "합친 칸"
    rs.merge_cells("A4:B4")
    wb.defined_names.append(DefinedName("earlier", attr_text="resultsheet!$A$2:$B$3"))
    wb.create_sheet("끝")["A1"] = "마지막"
    first.sheet_view.tabSelected = False
    rs.sheet_view.tabSelected = True
    wb.active = 1
else:
    notes = wb.create_sheet("메모")
    notes["A1"] = "메모 칸"
    first.sheet_view.tabSelected = True
    notes.sheet_view.tabSelected = False
wb.save(sys.argv[1])
)PY";

using json = nlohmann::json;

json describe(const QString& path, bool values = false)
{
    const QByteArray out =
        runPython(kDescribe, {path, values ? QStringLiteral("values") : QStringLiteral("formulas")});
    // With exceptions turned off, nlohmann's parse gives a discarded value for text that is not
    // JSON instead of throwing.
    return json::parse(out.constData(), out.constData() + out.size(), nullptr, false);
}

json cellsOf(const json& book, const std::string& sheet)
{
    // at() throws for a sheet openpyxl did not list; a sheet without cells gives an empty object,
    // so missing cells read as absent.
    return book.at("book").at(sheet).value("cells", json::object());
}

QStringList folderEntries(const QString& dir)
{
    // Hidden and system entries are included so that a temporary file left beside the workbook,
    // even a dot-file, is counted.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Every entry of a zip, unpacked.
std::map<std::string, std::string> zipEntries(const QString& path)
{
    std::map<std::string, std::string> entries;
    int error = 0;
    // Opened read-only; a file that is no zip gives an empty map, which the callers' checks then
    // catch.
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!za)
        return entries;
    // Each entry is read through readZipEntry by path and name, and the map is keyed by name, so
    // entries compare by name whatever their order in the zip.
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        entries[zip_get_name(za, zip_uint64_t(i), 0)] = readZipEntry(path, zip_get_name(za, zip_uint64_t(i), 0));
    // zip_discard closes the archive without writing anything back.
    zip_discard(za);
    return entries;
}

// What an export window hands over: the sheet "ResultSheet" with a bold header.
SheetOut resultSheet(QVector<QVector<CellOut>> rows)
{
    // boldFirstRow marks only the first row of this sheet; the checks below expect its cells bold
    // and no others.
    SheetOut s;
    s.name = QStringLiteral("ResultSheet");
    s.boldFirstRow = true;
    s.rows = std::move(rows);
    return s;
}

SheetOut firstExport()
{
    // Three rows, four columns: ISBN13 goes in as text so it stays a string, the old ISBN as a
    // number, and the last row's fourth cell is empty and so written as no cell at all.
    return resultSheet({
        {CellOut::text("연번"), CellOut::text("ISBN13"), CellOut::text("서  명"), CellOut::text("ISBN")},
        {CellOut::number("1"), CellOut::text("9788965700036"), CellOut::text("1984"), CellOut::number("8965700030")},
        {CellOut::number("2"), CellOut::text("9791190000007"), CellOut::text("  앞뒤 공백 "), CellOut{}},
    });
}

SheetOut secondExport()
{
    // Two rows, three columns; the title carries "&", "<" and ">" so the writer's XML escaping is
    // checked on read-back.
    return resultSheet({
        {CellOut::text("연번"), CellOut::text("ISBN13"), CellOut::text("서  명")},
        {CellOut::number("1"), CellOut::text("9780000000002"), CellOut::text("두 번째 & <끝>")},
    });
}

// Checks of the workbook with the result sheet after both exports, on openpyxl's reading
// of formulas or (values) of the values a spreadsheet program calculated.
void expectBothExportsAboveTheOldRows(json book, bool values)
{
    // The exports land in the existing lower-case "resultsheet", so the name is matched ignoring
    // case and the sheet keeps its place between the other two.
    EXPECT_EQ(book["sheets"], json::array({"목록", "resultsheet", "끝"}));
    json rs = cellsOf(book, "resultsheet");
    // the second export on top, the first under it, the old rows last
    EXPECT_EQ(rs["A1"], "연번");
    EXPECT_EQ(rs["C2"], "두 번째 & <끝>");
    EXPECT_EQ(rs["B2"], "9780000000002");
    EXPECT_EQ(rs["D3"], "ISBN");
    // The first export starts at row 3 because the second one, two rows, went above it.
    EXPECT_EQ(rs["A4"], 1);
    EXPECT_EQ(rs["B4"], "9788965700036");
    EXPECT_EQ(rs["C4"], "1984");
    EXPECT_EQ(rs["D4"], 8965700030.0);
    EXPECT_EQ(rs["C5"], "  앞뒤 공백 ");
    // The empty fourth cell of the first export's last row is not written, so openpyxl sees no D5.
    EXPECT_FALSE(rs.contains("D5"));
    EXPECT_EQ(rs["A6"], "번호");
    EXPECT_EQ(rs["B7"], 10);
    EXPECT_EQ(rs["B8"], 20);
    EXPECT_EQ(rs["A9"], "합친 칸");
    // Second export 3 + 3 cells, first export 4 + 4 + 3 (D5 empty), old rows 2 + 2 + 3 + 1: 6 + 11
    // + 8 = 25 cells.
    EXPECT_EQ(rs.size(), 6 + 11 + 8);
    json first = cellsOf(book, "목록");
    EXPECT_EQ(first["A1"], "다른 시트");
    EXPECT_EQ(first["B1"], 21);
    EXPECT_EQ(cellsOf(book, "끝")["A1"], "마지막");
    // The old merged range A4:B4 moved down five rows, two from each export's rows and header
    // counted together: 2 + 3 = 5, so A9:B9.
    EXPECT_EQ(book["book"]["resultsheet"]["merged"], json::array({"A9:B9"}));
    if (values) {
        // Values as calculated on load: the old row now at 8 gives 2 + 20 = 22.
        EXPECT_EQ(rs["C8"], 22);      // =A8+B8 of the old row
        // The first sheet's formula now reads B8, which holds 20, so 20 * 2 = 40; E1 sums B7:B8,
        // 10 + 20 = 30.
        EXPECT_EQ(first["D1"], 40);   // the old B3, now B8, times two
        EXPECT_EQ(first["E1"], 30);
    } else {
        EXPECT_EQ(rs["C8"], "=A8+B8");
        EXPECT_EQ(first["C1"], "=B1*2");
        // A reference from another sheet to the result sheet moves with the rows; C1 refers to its
        // own sheet and stays.
        EXPECT_EQ(first["D1"], "=resultsheet!B8*2");
        EXPECT_EQ(first["E1"], "=SUM('resultsheet'!B7:B8)");
        // text stays text, numbers numbers; the headers bold, the other sheet's font kept
        json types = book["book"]["resultsheet"]["types"];
        EXPECT_EQ(types["B4"], "s");
        EXPECT_EQ(types["C4"], "s");
        EXPECT_EQ(types["A4"], "n");
        EXPECT_EQ(types["D4"], "n");
        // Only the two header rows are bold: row 1 of the second export and row 3 of the first.
        EXPECT_EQ(book["book"]["resultsheet"]["bold"],
                  json::array({"A1", "B1", "C1", "A3", "B3", "C3", "D3"}));
        EXPECT_EQ(book["book"]["목록"]["bold"], json::array({"A1"}));
        // The defined name over the old rows $A$2:$B$3 moved by five rows.
        EXPECT_EQ(book["names"]["earlier"], "resultsheet!$A$7:$B$8");
        // the first sheet is the selected one
        EXPECT_EQ(book["active"], 0);
        EXPECT_TRUE(book["book"]["목록"]["selected"] == true);
        EXPECT_FALSE(book["book"]["resultsheet"]["selected"] == true);
    }
}

// The user's workbook, with or without the result sheet.
QString makeWorkbook(const QTemporaryDir& dir, bool withResultSheet, const QString& name)
{
    // The script saves the workbook at this path; if it fails, runPython has already recorded the
    // failure and the tests find no file.
    const QString path = dir.filePath(name);
    runPython(kMakeWorkbook, {path, withResultSheet ? QStringLiteral("with") : QStringLiteral("without")});
    return path;
}

} // namespace

// Both a path with no file and a zero-byte file are taken as "no workbook yet" and get a new one.
TEST(ExportIntoWorkbook, WithoutAFileItWritesANewWorkbook)
{
    QTemporaryDir dir;
    const QString absent = dir.filePath(QStringLiteral("새 결과.xlsx"));
    exportIntoWorkbook(absent, firstExport());
    const QString empty = dir.filePath(QStringLiteral("빈 파일.xlsx"));
    writeFile(empty, {});
    exportIntoWorkbook(empty, firstExport());

    // readFirstSheet gives the cells as text, so the number 8965700030 reads back as its digits.
    for (const QString& path : {absent, empty}) {
        const platform::SheetData s = platform::readFirstSheet(path);
        ASSERT_EQ(s.rowCount(), 3);
        EXPECT_EQ(s.rows[1], QStringList({"1", "9788965700036", "1984", "8965700030"}));
        EXPECT_NE(readZipEntry(path, "xl/workbook.xml").find("name=\"ResultSheet\""), std::string::npos);
    }
    // Exactly the two workbooks: the writes leave no temporary file in the folder.
    EXPECT_EQ(folderEntries(dir.path()).size(), 2);
}

TEST(ExportIntoWorkbook, TwiceIntoAWorkbookWithTheSheetPutsTheSecondAboveTheFirst)
{
    QTemporaryDir dir;
    const QString path = makeWorkbook(dir, true, QStringLiteral("books.xlsx"));
    // Guards against a failed python run, which would otherwise surface as a confusing export
    // result.
    ASSERT_TRUE(QFileInfo::exists(path));
    exportIntoWorkbook(path, firstExport());
    exportIntoWorkbook(path, secondExport());

    // Read as formulas, not values: openpyxl only reads what was written, nothing is recalculated.
    expectBothExportsAboveTheOldRows(describe(path), false);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"books.xlsx"}));

    // The header's bold is one cell format, found again by the second export.
    const std::string styles = readZipEntry(path, "xl/styles.xml");
    // The workbook has three sheets and the result sheet is the second; the test reads sheet2.xml
    // as its part.
    const std::string sheet = readZipEntry(path, "xl/worksheets/sheet2.xml");
    // The style index of the first header cell is cut out after its 13-character prefix; for s="2"
    // the text "2" is taken.
    const std::size_t header = sheet.find("<c r=\"A1\" s=\"");
    ASSERT_NE(header, std::string::npos) << sheet;
    // The second export's header at row 1 and the first export's header at row 3 must share that
    // style index, so the bold format was found again rather than added twice.
    EXPECT_NE(sheet.find("<c r=\"A3\" s=\"" + sheet.substr(header + 13, sheet.find('"', header + 13) - header - 13)),
              std::string::npos);
    // fullCalcOnLoad makes a spreadsheet program recalculate every formula on opening, so the
    // values shifted with the rows are not stale.
    EXPECT_NE(readZipEntry(path, "xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);
}

TEST(ExportIntoWorkbook, WithoutTheSheetItIsAddedLastAndNothingElseChanges)
{
    QTemporaryDir dir;
    const QString path = makeWorkbook(dir, false, QStringLiteral("books.xlsx"));
    // The workbook's entries as openpyxl saved them, for comparison with what the export writes.
    const auto before = zipEntries(path);
    ASSERT_FALSE(before.empty());
    SheetOut sheet = firstExport();
    // Widths for the first two columns only; the others keep the default.
    sheet.columnWidths = {8, 20.5};
    exportIntoWorkbook(path, sheet);

    json book = describe(path);
    // A workbook without a sheet of that name gets it as the last sheet.
    EXPECT_EQ(book["sheets"], json::array({"목록", "메모", "ResultSheet"}));
    json rs = cellsOf(book, "ResultSheet");
    EXPECT_EQ(rs["B2"], "9788965700036");
    EXPECT_EQ(rs["D2"], 8965700030.0);
    EXPECT_EQ(rs["C3"], "  앞뒤 공백 ");
    EXPECT_EQ(book["book"]["ResultSheet"]["bold"], json::array({"A1", "B1", "C1", "D1"}));
    EXPECT_EQ(cellsOf(book, "목록")["C1"], "=B1*2");
    // The first sheet stays active and the added sheet is not selected.
    EXPECT_EQ(book["active"], 0);
    EXPECT_FALSE(book["book"]["ResultSheet"]["selected"] == true);

    // Only the entries that list the new sheet (and the styles, for the bold header) change.
    const auto after = zipEntries(path);
    // Entries that name the new sheet, plus styles for the bold header; only these may change.
    const std::set<std::string> listing = {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                           "xl/styles.xml"};
    for (const auto& [name, content] : before) {
        ASSERT_TRUE(after.count(name)) << name;
        if (!listing.count(name)) {
            // Every other entry must come back with identical content.
            EXPECT_EQ(after.at(name), content) << name;
        }
    }
    // One entry more: only the new sheet's part.
    EXPECT_EQ(after.size(), before.size() + 1);
    // With two sheets already there, the new part is numbered sheet3.xml.
    const std::string added = after.at("xl/worksheets/sheet3.xml");
    // The second column's width, given as 20.5, is stored as a value that starts with 21.28; only
    // that start is matched.
    EXPECT_NE(added.find("<col min=\"2\" max=\"2\" width=\"21.28"), std::string::npos) << added;
    EXPECT_NE(after.at("[Content_Types].xml").find("/xl/worksheets/sheet3.xml"), std::string::npos);
}

TEST(ExportIntoWorkbook, LibreOfficeOpensTheResults)
{
    // The test needs the soffice program on the PATH and is skipped without it.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed; scripts/setup-deps.sh installs it";
    QTemporaryDir dir;
    // The same two workbooks as the tests above: one with both exports over old rows, one with the
    // sheet added.
    const QString merged = makeWorkbook(dir, true, QStringLiteral("merged.xlsx"));
    exportIntoWorkbook(merged, firstExport());
    exportIntoWorkbook(merged, secondExport());
    const QString added = makeWorkbook(dir, false, QStringLiteral("added.xlsx"));
    exportIntoWorkbook(added, firstExport());

    // One conversion of both, with a profile of its own; what LibreOffice saves is read back.
    const QString out = dir.filePath(QStringLiteral("out"));
    QProcess office;
    // A profile directory inside the temporary folder, given as a file URL, keeps this run apart
    // from any user profile; both files are converted in one run into out.
    office.start(soffice, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath("profile")).toString(),
                           QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("xlsx"),
                           QStringLiteral("--outdir"), out, merged, added});
    // Up to 240000 ms, four minutes, for the start of the office program and both conversions.
    ASSERT_TRUE(office.waitForFinished(240000)) << "LibreOffice did not finish";
    ASSERT_TRUE(QFileInfo::exists(out + "/merged.xlsx") && QFileInfo::exists(out + "/added.xlsx"))
        << office.readAllStandardOutput().toStdString() << office.readAllStandardError().toStdString();

    // Read with data_only, so these are the values LibreOffice calculated and saved, checked
    // against the same cells as before.
    expectBothExportsAboveTheOldRows(describe(out + "/merged.xlsx", true), true);
    json book = describe(out + "/added.xlsx", true);
    EXPECT_EQ(book["sheets"], json::array({"목록", "메모", "ResultSheet"}));
    EXPECT_EQ(cellsOf(book, "ResultSheet")["B2"], "9788965700036");
    // The untouched first sheet still calculates: B1 is 21, so C1 = 42.
    EXPECT_EQ(cellsOf(book, "목록")["C1"], 42);
    EXPECT_EQ(cellsOf(book, "메모")["A1"], "메모 칸");
}

namespace {

const char* const kChartType = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";

// A workbook written with a prefix for the spreadsheet namespace, the result sheet (upper
// case, second, found through an absolute relationship target) full of references: rows
// without numbers, shared and array formulas, a filter, merged cells, conditional formats,
// validation, a link, a page break; the first sheet, a chart and defined names point at it.
Parts referencePackage()
{
    // The spreadsheet namespace is bound to the prefix "x", so the export must find elements by
    // namespace and not by a bare name.
    const std::string ns = std::string("xmlns:x=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\"";
    Parts p;
    p["[Content_Types].xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>"
        "<Override PartName=\"/xl/charts/chart1.xml\" ContentType=\"" + std::string(kChartType) + "\"/></Types>";
    p["_rels/.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    // rId2, the result sheet, has a target starting with "/", which is taken from the package root
    // instead of from xl/.
    p["xl/_rels/workbook.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain\" Target=\"calcChain.xml\"/>"
        "</Relationships>";
    // activeTab and firstSheet point at the result sheet, the second sheet, index 1.
    p["xl/workbook.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<x:workbook " + ns
        + "><x:bookViews><x:workbookView activeTab=\"1\" firstSheet=\"1\"/></x:bookViews><x:sheets>"
          "<x:sheet name=\"Data\" sheetId=\"3\" r:id=\"rId1\"/><x:sheet name=\"RESULTSHEET\" sheetId=\"7\" r:id=\"rId2\"/>"
          "</x:sheets><x:definedNames><x:definedName name=\"_xlnm.Print_Titles\" localSheetId=\"1\">RESULTSHEET!$1:$1</x:definedName>"
          "<x:definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" hidden=\"1\">RESULTSHEET!$A$1:$B$3</x:definedName>"
          "</x:definedNames><x:calcPr calcId=\"191029\"/></x:workbook>";
    p["xl/styles.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><x:styleSheet " + ns
        + "><x:fonts count=\"1\"><x:font><x:sz val=\"11\"/><x:name val=\"맑은 고딕\"/></x:font></x:fonts>"
          "<x:fills count=\"1\"><x:fill><x:patternFill patternType=\"none\"/></x:fill></x:fills>"
          "<x:borders count=\"1\"><x:border/></x:borders><x:cellStyleXfs count=\"1\"><x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></x:cellStyleXfs>"
          "<x:cellXfs count=\"1\"><x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></x:cellXfs></x:styleSheet>";
    // A calculation chain that names cells of the result sheet; after the rows move it no longer
    // matches them.
    p["xl/calcChain.xml"] = std::string("<calcChain xmlns=\"") + kMainNs + "\"><c r=\"B2\" i=\"7\"/><c r=\"B1\" i=\"3\"/></calcChain>";
    // The result sheet: an XML comment before the root, extra namespaces and an ignorable prefix
    // that must all survive as written.
    p["xl/worksheets/sheet1.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- kept as written -->\n<x:worksheet " + ns
        + " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
          "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" mc:Ignorable=\"x14ac\">"
          "<x:dimension ref=\"A1:C4\"/><x:sheetViews><x:sheetView tabSelected=\"1\" workbookViewId=\"0\">"
          "<x:selection activeCell=\"B2\" sqref=\"B2\"/></x:sheetView></x:sheetViews><x:sheetData>\n"
          "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>old head</x:t></x:is></x:c><x:c r=\"B1\"><x:v>5</x:v></x:c></x:row>\n"
          "<x:row><x:c t=\"inlineStr\"><x:is><x:t>no numbers</x:t></x:is></x:c><x:c><x:f t=\"shared\" ref=\"B2:B3\" si=\"0\">B1*2</x:f><x:v>10</x:v></x:c></x:row>\n"
          "<x:row r=\"3\"><x:c r=\"A3\"><x:v>7</x:v></x:c><x:c r=\"B3\"><x:f t=\"shared\" si=\"0\"/><x:v>20</x:v></x:c>"
          "<x:c r=\"C3\"><x:f t=\"array\" ref=\"C3:C4\">A3:A4*2</x:f><x:v>14</x:v></x:c></x:row>\n"
          "<x:row r=\"4\" spans=\"1:3\" x14ac:dyDescent=\"0.25\"><x:c r=\"A4\"><x:v>8</x:v></x:c><x:c r=\"C4\"><x:v>16</x:v></x:c></x:row>\n"
          "</x:sheetData><x:autoFilter ref=\"A1:B3\"/><x:mergeCells count=\"1\"><x:mergeCell ref=\"A4:B4\"/></x:mergeCells>"
          "<x:conditionalFormatting sqref=\"A1:A4 C3\"><x:cfRule type=\"expression\" priority=\"1\"><x:formula>A1&gt;B$1</x:formula></x:cfRule></x:conditionalFormatting>"
          "<x:dataValidations count=\"1\"><x:dataValidation type=\"list\" sqref=\"B2:B3\"><x:formula1>$A$1:$A$3</x:formula1></x:dataValidation></x:dataValidations>"
          "<x:hyperlinks><x:hyperlink ref=\"A3\" location=\"'RESULTSHEET'!B1\" display=\"up\"/></x:hyperlinks>"
          "<x:pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
          "<x:rowBreaks count=\"1\" manualBreakCount=\"1\"><x:brk id=\"2\" max=\"16383\" man=\"1\"/></x:rowBreaks>"
          "<x:extLst><x:ext uri=\"{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}\" "
          "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"><x14:dataValidations count=\"1\" "
          "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"><x14:dataValidation type=\"list\">"
          "<x14:formula1><xm:f>$B$1:$B$2</xm:f></x14:formula1><xm:sqref>C1:C2</xm:sqref></x14:dataValidation>"
          "</x14:dataValidations></x:ext></x:extLst></x:worksheet>";
    // The first sheet, "Data", refers to the result sheet in two spellings of its name and once to
    // its own cells.
    p["xl/worksheets/sheet2.xml"] = worksheet(
        "<row r=\"1\"><c r=\"A1\"><f>RESULTSHEET!B1+SUM('resultsheet'!A3:A4)</f><v>20</v></c>"
        "<c r=\"B1\"><f>SUM(B2:B9)</f><v>0</v></c></row>",
        "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>");
    // A chart that refers to the result sheet from outside the worksheets.
    p["xl/charts/chart1.xml"] =
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart><c:plotArea><c:barChart>"
        "<c:ser><c:val><c:numRef><c:f>RESULTSHEET!$B$1:$B$4</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
    p["docProps/app.xml"] = "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\"/>";
    // Sixteen bytes with embedded NULs, which the length argument keeps; a binary part that must
    // be copied unchanged.
    p["xl/media/image1.png"] = std::string("\x89PNG\r\n\x1a\n\0\0binary", 16);
    return p;
}

SheetOut twoRows()
{
    // "12.50" is written as the number 12.5; the text's literal "_x0041_" and its control
    // character must be written escaped so they read back as given.
    return resultSheet({{CellOut::text("머리")}, {CellOut::number("12.50"), CellOut::text("_x0041_ \x01")}});
}

} // namespace

// A referencePackage written with two rows above its old rows: every place that names a row of the
// result sheet must move down by two.
TEST(ExportIntoWorkbook, EveryReferenceToTheSheetMovesWithItsRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refs.xlsx"));
    const Parts parts = referencePackage();
    writeZip(path, parts);
    const platform::SheetData firstSheet = platform::readFirstSheet(path);
    // The reader's first sheet is "Data", first in workbook order; its cells read as their cached
    // values 20 and 0.
    ASSERT_EQ(firstSheet.rows, QVector<QStringList>({{"20", "0"}}));
    exportIntoWorkbook(path, twoRows());

    const auto after = zipEntries(path);
    // In the result sheet: the dimension A1:C4 becomes A1:C6, tabSelected goes, the new rows take
    // r numbers, the first with bold style 1; the old rows, shared and array formula ranges,
    // filter, merged cells, conditional formats, validations, link and page break all move by two;
    // the comment, the namespaces and the numberless cell survive.
    expectContains(after.at("xl/worksheets/sheet1.xml"),
                   {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- kept as written -->\n<x:worksheet",
                    "mc:Ignorable=\"x14ac\"", "<x:dimension ref=\"A1:C6\"/>",
                    "<x:sheetView workbookViewId=\"0\"><x:selection activeCell=\"B2\" sqref=\"B2\"/>",
                    "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\" s=\"1\" t=\"inlineStr\"><x:is><x:t>머리</x:t></x:is></x:c></x:row>"
                    "<x:row r=\"2\"><x:c r=\"A2\"><x:v>12.5</x:v></x:c><x:c r=\"B2\" t=\"inlineStr\"><x:is>"
                    "<x:t>_x005F_x0041_ _x0001_</x:t></x:is></x:c></x:row>\n<x:row r=\"3\">",
                    "<x:c r=\"A3\" t=\"inlineStr\"><x:is><x:t>old head</x:t>",
                    "<x:row r=\"4\"><x:c t=\"inlineStr\"><x:is><x:t>no numbers</x:t></x:is></x:c><x:c>"
                    "<x:f t=\"shared\" ref=\"B4:B5\" si=\"0\">B3*2</x:f><x:v>10</x:v>",
                    "<x:c r=\"B5\"><x:f t=\"shared\" si=\"0\"/>", "<x:f t=\"array\" ref=\"C5:C6\">A5:A6*2</x:f>",
                    "<x:row r=\"6\" spans=\"1:3\" x14ac:dyDescent=\"0.25\">", "<x:autoFilter ref=\"A3:B5\"/>",
                    "<x:mergeCell ref=\"A6:B6\"/>", "<x:conditionalFormatting sqref=\"A3:A6 C5\">",
                    "<x:formula>A3&gt;B$3</x:formula>", "<x:dataValidation type=\"list\" sqref=\"B4:B5\">",
                    "<x:formula1>$A$3:$A$5</x:formula1>",
                    "<x:hyperlink ref=\"A5\" location=\"'RESULTSHEET'!B3\" display=\"up\"/>",
                    "<x:brk id=\"4\" max=\"16383\" man=\"1\"/>",
                    "<x14:formula1><xm:f>$B$3:$B$4</xm:f></x14:formula1><xm:sqref>C3:C4</xm:sqref>"});
    // Data becomes the selected sheet; its references to the result sheet, in either case, move by
    // two, and SUM(B2:B9) on its own cells stays.
    expectContains(after.at("xl/worksheets/sheet2.xml"),
                   {"<sheetView workbookViewId=\"0\" tabSelected=\"1\"/>",
                    "<f>RESULTSHEET!B3+SUM('resultsheet'!A5:A6)</f>", "<f>SUM(B2:B9)</f>"});
    // The workbook view now points at the first sheet; the print titles and filter names move;
    // calcPr gains fullCalcOnLoad.
    expectContains(after.at("xl/workbook.xml"),
                   {"<x:workbookView activeTab=\"0\" firstSheet=\"0\"/>", ">RESULTSHEET!$3:$3<",
                    ">RESULTSHEET!$A$3:$B$5<", "<x:calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>"});
    expectContains(after.at("xl/charts/chart1.xml"), {"<c:f>RESULTSHEET!$B$3:$B$6</c:f>"});
    // A bold copy of font 0 is added as font 1 and a cell format that uses it as format 1, so each
    // count goes from 1 to 2.
    expectContains(after.at("xl/styles.xml"),
                   {"<x:fonts count=\"2\">", "<x:font><x:b/><x:sz val=\"11\"/><x:name val=\"맑은 고딕\"/></x:font>",
                    "<x:cellXfs count=\"2\">", "<x:xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"});
    // The calculation chain goes (the program rebuilds it); what was not touched stays.
    EXPECT_FALSE(after.count("xl/calcChain.xml"));
    // The relationship and the content type that named the calculation chain go with it.
    EXPECT_EQ(after.at("xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    EXPECT_EQ(after.at("[Content_Types].xml").find("calcChain"), std::string::npos);
    // Parts the export had no reason to touch come back byte for byte.
    for (const char* kept : {"docProps/app.xml", "xl/media/image1.png", "_rels/.rels"})
        EXPECT_EQ(after.at(kept), parts.at(kept)) << kept;

    // The program's reader sees the first sheet as before; a second export finds the bold again.
    EXPECT_EQ(platform::readFirstSheet(path).rows, firstSheet.rows);
    // The second export finds the bold format added by the first: both counts stay at 2.
    exportIntoWorkbook(path, twoRows());
    const std::string styles = readZipEntry(path, "xl/styles.xml");
    expectContains(styles, {"<x:fonts count=\"2\">", "<x:cellXfs count=\"2\">"});
    // The first sheet's references move by two more: B3 to B5, A5:A6 to A7:A8.
    expectContains(readZipEntry(path, "xl/worksheets/sheet2.xml"), {"<f>RESULTSHEET!B5+SUM('resultsheet'!A7:A8)</f>"});
}

namespace {

// A one-sheet package whose sheet is "ResultSheet", with what hangs on it.
Parts resultSheetPackage(const std::string& sheetXml, const std::string& sheetRels = {})
{
    // The first "Sheet1" in the workbook part, six characters, is renamed so that the export
    // targets the package's only sheet.
    Parts p = simpleWorkbook("");
    std::string& workbook = p["xl/workbook.xml"];
    workbook.replace(workbook.find("Sheet1"), 6, "ResultSheet");
    p["xl/worksheets/sheet1.xml"] = sheetXml;
    // A relationship part for the sheet is written only when relationships are given.
    if (!sheetRels.empty())
        p["xl/worksheets/_rels/sheet1.xml.rels"] =
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + sheetRels
            + "</Relationships>";
    return p;
}

QByteArray compoundFile(const QByteArray& streamNames)
{
    // The eight leading bytes, 504 zero bytes to make a first block of 512, then the stream names
    // and 1024 more zero bytes.
    QByteArray bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    bytes += QByteArray(504, '\0') + streamNames + QByteArray(1024, '\0');
    return bytes;
}

// The zip with the named entry claiming, in both its headers, to unpack to size bytes.
QByteArray claimingSize(QByteArray zip, const QByteArray& name, quint32 size)
{
    // Per zip header kind: its four-byte signature, the offset of its 32-bit uncompressed size and
    // of the file name after the fixed fields; 22 and 30 for the local header, 24 and 46 for the
    // central directory entry.
    const struct {
        const char* signature;
        int sizeAt;
        int nameAt;
    } headers[] = {{"PK\x03\x04", 22, 30}, {"PK\x01\x02", 24, 46}};
    for (const auto& h : headers) {
        // Every occurrence of the signature is visited, stepping four bytes past each.
        for (qsizetype at = zip.indexOf(h.signature); at >= 0; at = zip.indexOf(h.signature, at + 4)) {
            // Only headers whose name matches get the size patched, little-endian as the zip
            // format stores it; the compressed data stays as it was.
            if (zip.mid(at + h.nameAt, name.size()) == name)
                qToLittleEndian(size, zip.data() + at + h.sizeAt);
        }
    }
    return zip;
}

QByteArray utf16(const char* text)
{
    // The Latin-1 text as two bytes per character, in the host's byte order, for the stream names
    // above.
    const QString s = QString::fromLatin1(text);
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

} // namespace

TEST(ExportIntoWorkbook, FilesThatCannotBeChangedSafelyStayByteForByte)
{
    QTemporaryDir scratch;
    platform::writeXlsx(scratch.filePath("ok.xlsx"), {firstExport()});
    // A valid package written by the program, later cut to two thirds.
    const QByteArray valid = readFile(scratch.filePath("ok.xlsx"));
    Parts pivot = resultSheetPackage(worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    pivot["[Content_Types].xml"].insert(pivot["[Content_Types].xml"].find("</Types>"),
                                        "<Override PartName=\"/xl/pivotCache/pivotCacheDefinition1.xml\" ContentType=\"application/"
                                        "vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml\"/>");
    // The pivot cache names the sheet as "resultSHEET", differing only in case, and still counts
    // as a pivot over it.
    pivot["xl/pivotCache/pivotCacheDefinition1.xml"] =
        std::string("<pivotCacheDefinition xmlns=\"") + kMainNs + "\"><cacheSource type=\"worksheet\">"
        "<worksheetSource ref=\"A1:A1\" sheet=\"resultSHEET\"/></cacheSource></pivotCacheDefinition>";

    // A chart that would unpack beyond the limits (it is read to move its references).
    Parts bomb = resultSheetPackage(worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    bomb["[Content_Types].xml"].insert(bomb["[Content_Types].xml"].find("</Types>"),
                                       "<Override PartName=\"/xl/charts/chart1.xml\" ContentType=\"" + std::string(kChartType)
                                           + "\"/>");
    // A tiny chart; claimingSize later makes its headers claim 300u << 20 bytes, 300 MiB.
    bomb["xl/charts/chart1.xml"] = "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"/>";

    // Styles that would take beyond the export's memory as a document (the bold header is
    // looked for in them): a few hundred kilobytes that unpack to millions of elements.
    std::string styleFlood = std::string("<styleSheet xmlns=\"") + kMainNs + "\"><fonts><font/>";
    for (int i = 0; i < 3'000'000; ++i)
        styleFlood += "<x/>";
    styleFlood += "</fonts><cellXfs><xf fontId=\"0\"/></cellXfs></styleSheet>";
    Parts floodedStyles = resultSheetPackage(worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    floodedStyles["xl/styles.xml"] = styleFlood;
    // A styles relationship is inserted so the workbook reaches the flooded part.
    std::string& floodedRels = floodedStyles["xl/_rels/workbook.xml.rels"];
    floodedRels.insert(floodedRels.find("</Relationships>"),
                       "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/styles\" Target=\"styles.xml\"/>");

    std::string protectedSheet = worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    // Protection is inserted just before the end of the worksheet element.
    protectedSheet.insert(protectedSheet.find("</worksheet>"), "<sheetProtection sheet=\"1\" objects=\"1\"/>");
    std::string latin1Sheet = worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    // Only the declared encoding changes; the bytes themselves stay ASCII.
    latin1Sheet.replace(latin1Sheet.find("UTF-8"), 5, "ISO-8859-1");

    // Each case: a description, the file's bytes, and text its error message must contain.
    const struct {
        const char* what;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"an .xls workbook", compoundFile(utf16("Workbook")), "(.xls)"},
        {"an encrypted workbook", compoundFile(utf16("EncryptionInfo") + utf16("EncryptedPackage")), "암호"},
        {"a cut-off package", valid.left(valid.size() * 2 / 3), "손상"},
        {"text", QByteArray("ISBN\n9788965700036\n"), "손상"},
        {"a zip without a workbook", zipBytes({{"hello.txt", "hello"}}), "손상"},
        {"a sheet with a table",
         zipBytes(resultSheetPackage(worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "<tableParts count=\"1\"/>"),
                                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                                     "2006/relationships/table\" Target=\"../tables/table1.xml\"/>")),
         "표"},
        {"a pivot table over the sheet", zipBytes(pivot), "피벗"},
        {"a protected sheet", zipBytes(resultSheetPackage(protectedSheet)), "보호"},
        {"a full sheet", zipBytes(resultSheetPackage(worksheet("<row r=\"1048575\"><c r=\"A1048575\"><v>1</v></c></row>"))),
         "자리"},
        {"a part that unpacks beyond the limits", claimingSize(zipBytes(bomb), "xl/charts/chart1.xml", 300u << 20),
         "너무 커서"},
        {"a sheet the reader refuses",
         zipBytes(resultSheetPackage(worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>"))), "읽을 수 없어"},
        {"a sheet part that is not UTF-8", zipBytes(resultSheetPackage(latin1Sheet)), "손상"},
        {"styles too large to read", zipBytes(floodedStyles), "너무 커서"},
        // A LibreOffice sheet with a filter has a drawing part; protected, it is refused for that.
        {"a protected LibreOffice sheet with a filter", readFile(fixture("lo-protected-filter.xlsx")),
         "ResultSheet 시트가 보호되어 있어"},
        {"a workbook whose structure is locked, to add the sheet",
         zipBytes(workbookOf({{"목록", worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}},
                             "<workbookProtection lockStructure=\"1\"/>")),
         "구조가 보호되어"},
    };
    // Every case gets its own folder and the same file name, so one case's file cannot touch the
    // next.
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
        writeFile(path, c.bytes);
        try {
            // Reaching the next line means the export went ahead, which every case must refuse.
            exportIntoWorkbook(path, firstExport());
            ADD_FAILURE() << c.what << ": exported";
        } catch (const WorkbookExportError& e) {
            const QString message = QString::fromUtf8(e.what());
            // Each refusal names its reason and ends with the same sentence about the file.
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << c.what << ": " << e.what();
            EXPECT_TRUE(message.contains(QStringLiteral("파일은 바뀌지 않았습니다."))) << c.what << ": " << e.what();
        }
        // After any refusal the file is byte for byte as written and the folder holds only it.
        EXPECT_EQ(readFile(path), c.bytes) << c.what;
        EXPECT_EQ(folderEntries(dir.path()), QStringList({"목록.xlsx"})) << c.what;
    }
}

namespace {

// A fault planted in the row writer for the life of the guard.
class PlantedFault {
public:
    // The fault is planted in RowWriter itself, so it lasts until the guard goes out of scope.
    explicit PlantedFault(platform::detail::RowWriter::Fault fault) { platform::detail::RowWriter::plantFault(fault); }
    // The destructor plants an empty fault, so later exports write normally even after a failed
    // check or an exception.
    ~PlantedFault() { platform::detail::RowWriter::plantFault({}); }
    PlantedFault(const PlantedFault&) = delete;
    PlantedFault& operator=(const PlantedFault&) = delete;
};

} // namespace

// The rows read back are compared with the rows handed to the export, not with what the
// writer made of them: a writer that drops a row, writes one twice or writes a cell wrong
// is caught, the export refused and the workbook left byte for byte, on top of the old rows
// and in a sheet added alike.
TEST(ExportIntoWorkbook, AFaultyRowWriterIsCaughtOnReadBackAndTheFileStays)
{
    using Fault = platform::detail::RowWriter::Fault;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
    // Two rows in "ResultSheet": the exports below go on top of these or, under the other name,
    // into a sheet added beside them.
    platform::writeXlsx(path, {secondExport()});
    const QByteArray before = readFile(path);

    const struct {
        const char* what;
        Fault fault;
    } faults[] = {
        {"a row in the middle dropped", {Fault::DropRow, 1}},
        {"the last row dropped", {Fault::DropRow, 2}},
        {"the header written twice", {Fault::RepeatRow, 0}},
        {"a number cell written wrong", {Fault::AlterCell, 2}},
        {"a header cell written wrong", {Fault::AlterCell, 0}},
    };
    // "ResultSheet" exists and takes the rows above the old ones; "새 결과" does not and is added.
    for (const QString& sheetName : {QStringLiteral("ResultSheet"), QStringLiteral("새 결과")}) {
        SheetOut rows = firstExport();
        rows.name = sheetName;
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(f.what) + " into " + sheetName.toStdString());
            {
                // Planted only for this export; the file checks after the block run with the fault
                // removed.
                const PlantedFault planted(f.fault);
                try {
                    exportIntoWorkbook(path, rows);
                    ADD_FAILURE() << "exported";
                } catch (const WorkbookExportError& e) {
                    // Every fault gives the same message, whatever the writer got wrong.
                    EXPECT_EQ(QString::fromUtf8(e.what()),
                              QStringLiteral("결과를 넣은 통합 문서를 다시 읽어 확인하지 못해 저장하지 않았습니다. "
                                             "파일은 바뀌지 않았습니다."));
                }
            }
            // The file and its folder are checked after each fault, so one failed export cannot
            // hide behind another.
            EXPECT_EQ(readFile(path), before);
            EXPECT_EQ(folderEntries(dir.path()), QStringList({"목록.xlsx"}));
        }
    }

    // Without the fault the same rows go in.
    exportIntoWorkbook(path, firstExport());
    const platform::SheetData s = platform::readFirstSheet(path);
    // The first export's three rows above the two old rows.
    ASSERT_EQ(s.rowCount(), 3 + 2);
    // The empty fourth cell reads back as "", and the old row, three cells wide, is read four wide
    // with an empty last cell.
    EXPECT_EQ(s.rows[2], QStringList({"2", "9791190000007", "  앞뒤 공백 ", ""}));
    EXPECT_EQ(s.rows[4], QStringList({"1", "9780000000002", "두 번째 & <끝>", ""}));
}

TEST(ExportIntoWorkbook, ACancelAtAnyPointLeavesTheFileAndNothingElse)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.xlsx"));
    SheetOut earlier = firstExport();
    for (int r = 0; r < 3000; ++r)
        earlier.rows.push_back({CellOut::number(QString::number(r)), CellOut::text(QStringLiteral("줄 %1").arg(r))});
    platform::writeXlsx(path, {earlier});
    const QByteArray before = readFile(path);

    // Cancelled at the first, second, ... report, until the export gets through.
    int cancelledAt = 1;
    // The callback returns false at the cancelledAt-th report: with cancelledAt 1 the first call
    // makes reports 1, and 1 < 1 is false.
    for (;; ++cancelledAt) {
        // Bounds the loop in case the export never gets through.
        ASSERT_LT(cancelledAt, 100);
        int reports = 0;
        try {
            // Leaving the loop means the export ran to its end without being cancelled.
            exportIntoWorkbook(path, secondExport(), [&](int, int) { return ++reports < cancelledAt; });
            break;
        } catch (const WorkbookCancelled&) {
        }
        // Each cancel, at any report, must leave the file as it was and no other file in the
        // folder.
        ASSERT_EQ(readFile(path), before) << "cancelled at report " << cancelledAt;
        ASSERT_EQ(folderEntries(dir.path()), QStringList({"long.xlsx"})) << "cancelled at report " << cancelledAt;
    }
    // The reading, rewriting and reading-back each report, so more than six cancel points are
    // tried.
    EXPECT_GT(cancelledAt, 6); // reading, rewriting and reading back all report
    const platform::SheetData s = platform::readFirstSheet(path);
    // Two new rows above the first export's three and the 3000 rows added to it.
    ASSERT_EQ(s.rowCount(), 2 + 3 + 3000);
    // cell takes a 1-based row and column: the new header's third cell.
    EXPECT_EQ(s.cell(1, 3), "서  명");
    // Row 3 is the old header, whose fourth cell was written as "ISBN".
    EXPECT_EQ(s.cell(3, 4), "ISBN");
    // Row 3005 is the last of the 3000 added rows, numbered 0 to 2999.
    EXPECT_EQ(s.cell(3005, 2), "줄 2999");
}

// Rows enough to be written in many pieces come out whole, on top of old rows and as a
// sheet added: every cell reads back as it was given.
TEST(ExportIntoWorkbook, ManyRowsComeOutWholeAcrossThePiecesTheyAreMadeIn)
{
    QTemporaryDir dir;
    // A header and 6000 rows, with escapes and the literal "_x0041_" text in every row.
    SheetOut many = resultSheet({{CellOut::text("연번"), CellOut::text("서명"), CellOut::text("비고")}});
    for (int r = 1; r <= 6000; ++r)
        many.rows.push_back({CellOut::number(QString::number(r)), CellOut::text(QStringLiteral("도서 & <제목> %1").arg(r)),
                             CellOut::text(QStringLiteral(" _x0041_ %1 ").arg(r % 7))});
    // Compares every cell given with what is read back, rows counted from from + 1 and columns
    // from 1.
    auto expectMany = [&](const platform::SheetData& s, int from) {
        for (int r = 0; r < many.rows.size(); ++r) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(s.cell(from + r + 1, c + 1), many.rows[r][c].value) << "row " << r << ", column " << c;
        }
    };

    const QString onTop = dir.filePath(QStringLiteral("old.xlsx"));
    SheetOut old = resultSheet({{CellOut::text("예전")}});
    for (int r = 0; r < 500; ++r)
        old.rows.push_back({CellOut::text(QStringLiteral("예전 %1").arg(r))});
    platform::writeXlsx(onTop, {old});
    exportIntoWorkbook(onTop, many);
    const platform::SheetData s = platform::readFirstSheet(onTop);
    // The 6001 new rows above the 501 old ones.
    ASSERT_EQ(s.rowCount(), 6001 + 501);
    expectMany(s, 0);
    // The last old row, after every new one.
    EXPECT_EQ(s.cell(6001 + 501, 1), "예전 499");

    // A sheet added: its part, read as the only sheet of a workbook, holds every row.
    const QString beside = dir.filePath(QStringLiteral("beside.xlsx"));
    platform::writeXlsx(beside, {resultSheet({{CellOut::text("다른 시트")}})});
    // A name the workbook does not have, so the rows go into a sheet added as the second.
    many.name = QStringLiteral("Added");
    exportIntoWorkbook(beside, many);
    const QString alone = dir.filePath(QStringLiteral("alone.xlsx"));
    // The added sheet's part alone in a one-sheet workbook, since readFirstSheet reads only the
    // first sheet.
    writeZip(alone, workbookOf({{"Added", readZipEntry(beside, "xl/worksheets/sheet2.xml")}}));
    const platform::SheetData added = platform::readFirstSheet(alone);
    ASSERT_EQ(added.rowCount(), 6001);
    expectMany(added, 0);
}

TEST(ExportIntoWorkbook, AnEmptySheetOfThatNameTakesTheRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.xlsx"));
    // A sheet with an empty sheetData and a dimension of only A1.
    std::string sheet = worksheet("", "<dimension ref=\"A1\"/>");
    // The 23 characters of the empty element pair become a self-closing one, which the export must
    // open to put rows in.
    sheet.replace(sheet.find("<sheetData></sheetData>"), 23, "<sheetData/>");
    writeZip(path, resultSheetPackage(sheet));
    exportIntoWorkbook(path, secondExport());

    const std::string written = readZipEntry(path, "xl/worksheets/sheet1.xml");
    // The dimension grows to the two rows of three columns, and the rows go inside sheetData.
    expectContains(written, {"<dimension ref=\"A1:C2\"/>", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\">",
                             "</row></sheetData></worksheet>"});
    const platform::SheetData s = platform::readFirstSheet(path);
    ASSERT_EQ(s.rowCount(), 2);
    EXPECT_EQ(s.rows[1], QStringList({"1", "9780000000002", "두 번째 & <끝>"}));
}

// LibreOffice writes an empty drawing part for a sheet with a filter and an empty
// <workbookProtection/> into every workbook: such files take the rows and new sheets. A
// workbook whose structure is locked takes no new sheet, but rows into a sheet it has.
TEST(ExportIntoWorkbook, WorkbooksWithAFilterOrAnOpenStructureTakeTheRows)
{
    QTemporaryDir dir;
    const QString filtered = dir.filePath(QStringLiteral("filter.xlsx"));
    // QFile::copy carries the fixture's permissions; the owner's read and write are set so the
    // export can replace the copy.
    ASSERT_TRUE(QFile::copy(fixture("lo-filter.xlsx"), filtered));
    QFile::setPermissions(filtered, QFile::ReadOwner | QFile::WriteOwner);
    // The empty drawing part LibreOffice writes for the filter; it must come back as it was.
    const std::string drawing = readZipEntry(filtered, "xl/drawings/drawing1.xml");
    ASSERT_FALSE(drawing.empty());
    exportIntoWorkbook(filtered, secondExport());
    const platform::SheetData s = platform::readFirstSheet(filtered);
    // Two new rows above the fixture's three.
    ASSERT_EQ(s.rowCount(), 5);
    EXPECT_EQ(s.rows[1], QStringList({"1", "9780000000002", "두 번째 & <끝>"}));
    EXPECT_EQ(s.rows[2], QStringList({"연번", "ISBN", "서명"}));
    EXPECT_EQ(s.rows[4], QStringList({"2", "9791190000007", "책 둘"}));
    EXPECT_EQ(readZipEntry(filtered, "xl/drawings/drawing1.xml"), drawing);
    // The filter moved with its rows.
    EXPECT_NE(readZipEntry(filtered, "xl/workbook.xml").find("ResultSheet!$A$3:$C$5"), std::string::npos);

    // A sheet of another name is added to the same workbook.
    SheetOut other = secondExport();
    other.name = QStringLiteral("새 결과");
    exportIntoWorkbook(filtered, other);
    // The new sheet goes last; the existing ones keep their order.
    EXPECT_EQ(describe(filtered)["sheets"], json::array({"ResultSheet", "메모", "새 결과"}));

    const QString locked = dir.filePath(QStringLiteral("locked.xlsx"));
    // The locked structure holds "ResultSheet", so the export needs no new sheet.
    writeZip(locked, workbookOf({{"ResultSheet", worksheet("<row r=\"1\"><c r=\"A1\"><v>7</v></c></row>")}},
                                "<workbookProtection lockStructure=\"1\"/>"));
    exportIntoWorkbook(locked, secondExport());
    // The old 7 moved from row 1 to row 3.
    EXPECT_EQ(platform::readFirstSheet(locked).cell(3, 1), QStringLiteral("7"));
}

// The file is compared by content before it is replaced: one put in its place meanwhile,
// of the same size and time, stays and the export fails with its reason.
TEST(ExportIntoWorkbook, AFileReplacedMeanwhileIsNotOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("books.xlsx"));
    platform::writeXlsx(path, {firstExport()});
    QByteArray replacement = readFile(path);
    // The lowest bit of the middle byte is flipped: the size stays and the content differs.
    replacement[replacement.size() / 2] = char(replacement[replacement.size() / 2] ^ 1); // the same size

    bool replaced = false;
    // The progress callback replaces the file once, at the first report, while the export is
    // running.
    const auto replace = [&](int, int) {
        if (!replaced) {
            replaced = true;
            // The access and modification times are taken before the write and put back after it,
            // so only the content tells the files apart.
            struct stat before {};
            ::stat(QFile::encodeName(path).constData(), &before);
            writeFile(path, replacement);
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        }
        // Returning true never cancels: the export goes on to the point of replacing the file.
        return true;
    };
    try {
        exportIntoWorkbook(path, secondExport(), replace);
        ADD_FAILURE() << "exported over the replacement";
    } catch (const WorkbookExportError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("다른 프로그램이 파일을 바꾸어"))) << e.what();
    }
    EXPECT_TRUE(replaced);
    // The replacement stays, not the export's output.
    EXPECT_EQ(readFile(path), replacement);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"books.xlsx"}));
}

// Under a file-size limit the export into a workbook fails with its reason, leaves the file
// as it was and nothing beside it, and does not end the program.
TEST(ExportIntoWorkbook, AFileSizeLimitFailsTheExportAndEndsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("books.xlsx"));
    platform::writeXlsx(path, {firstExport()});
    const QByteArray before = readFile(path);
    SheetOut large = firstExport();
    for (int r = 0; r < 3000; ++r)
        large.rows.push_back({CellOut::number(QString::number(r)), CellOut::text(QString::fromStdString(noise(40)))});
    // The limit is the old file's size plus 16 KiB, below what 3000 more rows of 40 characters
    // need.
    const int outcome = underFileSizeLimit(std::uint64_t(before.size()) + 16 * 1024, [&] {
        try {
            exportIntoWorkbook(path, large);
            // 1 if written; a refusal gives 0 with the expected message and 2 with any other.
            return 1;
        } catch (const WorkbookExportError& e) {
            return QString::fromUtf8(e.what()) == QStringLiteral("파일 크기 제한에 걸려 저장할 수 없습니다. 파일은 바뀌지 않았습니다.")
                ? 0
                : 2;
        }
    });
    // A negative outcome would mean the process ended by the signal for the exceeded limit.
    EXPECT_EQ(outcome, 0) << "1 written, 2 another reason, negative: ended by that signal";
    // Under the limit, the file keeps its content and no partial file is left beside it.
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"books.xlsx"}));
}

// What the export does not change is copied as it is stored, never unpacked: a sheet of a
// quarter of a gigabyte of empty cells stays as it was when the result sheet is added beside
// it (only the views before its cells are looked at).
TEST(ExportIntoWorkbook, PartsThatDoNotChangeAreCopiedAsStored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bomb.xlsx"));
    ASSERT_TRUE(QFile::copy(fixture("xlsx-cell-bomb.xlsx"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // The sheet part as read with the third argument set; it must stay under 1 MiB, 1 << 20 bytes,
    // and match after the export.
    const std::string stored = readZipEntry(path, "xl/worksheets/sheet1.xml", true);
    ASSERT_LT(stored.size(), 1u << 20);
    exportIntoWorkbook(path, secondExport());

    // The large sheet's part is identical after the export added the result sheet beside it.
    EXPECT_EQ(readZipEntry(path, "xl/worksheets/sheet1.xml", true), stored);
    const std::string workbook = readZipEntry(path, "xl/workbook.xml");
    EXPECT_NE(workbook.find("<sheet name=\"S\""), std::string::npos);
    // The new sheet follows the existing one and takes sheetId 2.
    EXPECT_NE(workbook.find("<sheet name=\"ResultSheet\" sheetId=\"2\""), std::string::npos);
    const std::string added = readZipEntry(path, "xl/worksheets/sheet2.xml");
    // The title's "&", "<" and ">" are escaped in the added part.
    EXPECT_NE(added.find("<t>두 번째 &amp; &lt;끝&gt;</t>"), std::string::npos) << added.substr(0, 500);
}
