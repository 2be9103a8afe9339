// The export's sheet edits: the sheet that takes the rows, the other sheets and the charts,
// each run over hand-written parts.
#include "packagebuilder.h"
#include "core/workbook/xlsxmerge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace platform::detail;
using platform::CellOut;
using platform::SheetOut;
using platform::WorkbookError;
using wbtest::expectContains;

namespace {

// These are the main SpreadsheetML namespace and the relationships namespace, declared on the root
// of the worksheet parts.
const char* const kNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The source hands out at most 11 bytes per call, so the editor sees tags and multi-byte
// characters split across reads. The position is kept in a shared pointer so that copies of the
// callback share one offset. It returns 0 once the text is used up.
XmlSource sourceOf(const std::string& text)
{
    auto at = std::make_shared<std::size_t>(0);
    return [text, at](char* buffer, std::size_t size) {
        const std::size_t n = std::min({size, std::size_t(11), text.size() - *at});
        std::memcpy(buffer, text.data() + *at, n);
        *at += n;
        return n;
    };
}

struct Edited {
    bool changed = false;
    std::string xml;
};

// Each call builds a fresh editor, lets the setup register its edits, and runs them over the part
// under a fixed sheet path.
Edited edit(const EditSetup& setup, const std::string& part)
{
    XmlPartEditor editor;
    setup(editor);
    Edited out;
    out.changed = editor.run(sourceOf(part), "xl/worksheets/sheet1.xml", out.xml);
    return out;
}

SheetOut twoRows()
{
    SheetOut s;
    s.name = QStringLiteral("ResultSheet");
    s.boldFirstRow = true;
    s.rows = {{CellOut::text("연번"), CellOut::text("서명")}, {CellOut::number("1"), CellOut::text("a & b")}};
    return s;
}

// The plan targets sheet 0, with a row count and cell extent taken from the sheet; every other
// field keeps its default.
MergePlan planFor(const SheetOut& sheet, const QString& name = QStringLiteral("ResultSheet"))
{
    MergePlan plan;
    plan.sheetName = name;
    plan.rows = int(sheet.rows.size());
    plan.target = 0;
    plan.newCells = extentOf(sheet);
    return plan;
}

} // namespace

TEST(MergeSheets, TheNewRowsGoOnTopAndEverythingOnTheSheetMovesDown)
{
    const SheetOut sheet = twoRows();
    const std::string part = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet ") + kNs
        + "><dimension ref=\"A1:C3\"/><sheetViews><sheetView workbookViewId=\"0\"><selection activeCell=\"B2\" "
          "sqref=\"B2\"/></sheetView></sheetViews><sheetData>"
          "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
          "<row><c><f>A1*2</f><v>2</v></c><c r=\"C2\"><f t=\"shared\" ref=\"C2:C3\" si=\"0\">$A$1+B2</f></c></row>"
          "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"0\"/></c></row></sheetData>"
          "<mergeCells count=\"1\"><mergeCell ref=\"A3:B3\"/></mergeCells>"
          "<conditionalFormatting sqref=\"A1:A3\"><cfRule type=\"expression\"><formula>A1&gt;0</formula></cfRule>"
          "</conditionalFormatting><hyperlinks><hyperlink ref=\"A2\" location=\"ResultSheet!A1\"/></hyperlinks>"
          "<rowBreaks count=\"1\"><brk id=\"1\" man=\"1\"/></rowBreaks></worksheet>";
    // The 5 is the cell format written on header cells, as s="5". Old row 1 becomes 3, a row
    // without r becomes 4, and absolute references such as $A$1 move too. The shared formula's
    // range C2:C3 becomes C4:C5, and the row break id goes from 1 to 3. The dimension A1:C3 joined
    // with the new A1:B2 gives A1:C5.
    const Edited out = edit(resultSheetEdit(sheet, planFor(sheet), 5, true, true), part);
    EXPECT_TRUE(out.changed);
    expectContains(out.xml,
                   {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet ", "<dimension ref=\"A1:C5\"/>",
                    "<sheetView workbookViewId=\"0\" tabSelected=\"1\"><selection activeCell=\"B2\" sqref=\"B2\"/>",
                    "<sheetData><row r=\"1\"><c r=\"A1\" s=\"5\" t=\"inlineStr\"><is><t>연번</t></is></c>",
                    "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>a &amp; b</t></is></c></row>"
                    "<row r=\"3\"><c r=\"A3\"><v>1</v></c></row>",
                    "<row r=\"4\"><c><f>A3*2</f><v>2</v></c><c r=\"C4\"><f t=\"shared\" ref=\"C4:C5\" si=\"0\">$A$3+B4</f>",
                    "<row r=\"5\"><c r=\"C5\">", "<mergeCell ref=\"A5:B5\"/>", "sqref=\"A3:A5\"",
                    "<formula>A3&gt;0</formula>", "<hyperlink ref=\"A4\" location=\"ResultSheet!A3\"/>",
                    "<brk id=\"3\" man=\"1\"/>"});

    // The same setup, run again, starts afresh: the part is written as it was planned.
    const EditSetup setup = resultSheetEdit(sheet, planFor(sheet), 5, true, true);
    // Running the same setup twice must give the same bytes, so no state may carry over between
    // runs.
    const std::string first = edit(setup, part).xml;
    EXPECT_EQ(edit(setup, part).xml, first);
    EXPECT_EQ(first, out.xml);
}

TEST(MergeSheets, ThePrefixOfThePartIsKeptAndAnEmptySheetTakesTheRows)
{
    const SheetOut sheet = twoRows();
    const std::string prefixed = std::string("<x:worksheet xmlns:x=\"") + "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
        + "\"><x:sheetData/></x:worksheet>";
    // With -1, no s attribute is written. The new rows take the part's x: prefix, and the
    // self-closed sheetData is opened to hold them.
    const Edited out = edit(resultSheetEdit(sheet, planFor(sheet), -1, false, false), prefixed);
    EXPECT_EQ(out.xml.substr(out.xml.find("<x:sheetData>")),
              "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>연번</x:t></x:is></x:c>"
              "<x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>서명</x:t></x:is></x:c></x:row><x:row r=\"2\"><x:c r=\"A2\">"
              "<x:v>1</x:v></x:c><x:c r=\"B2\" t=\"inlineStr\"><x:is><x:t>a &amp; b</x:t></x:is></x:c></x:row>"
              "</x:sheetData></x:worksheet>");
}

TEST(MergeSheets, ASheetPartThatCannotTakeTheRowsIsRefused)
{
    const SheetOut sheet = twoRows();
    const std::string open = std::string("<worksheet ") + kNs + ">";
    const struct {
        const char* what;
        std::string part;
        bool overflow;
    } cases[] = {
        {"no cell data", open + "<dimension ref=\"A1\"/></worksheet>", false},
        {"an empty root", std::string("<worksheet ") + kNs + "/>", false},
        {"not a worksheet", "<chartsheet/>", false},
        {"a bad row number", open + "<sheetData><row r=\"x\"/></sheetData></worksheet>", false},
        {"a row number of 0", open + "<sheetData><row r=\"0\"/></sheetData></worksheet>", false},
        {"a bad cell reference", open + "<sheetData><row r=\"1\"><c r=\"1A\"/></row></sheetData></worksheet>", false},
        {"a row pushed past the last", open + "<sheetData><row r=\"1048575\"/></sheetData></worksheet>", true},
        {"a cell pushed past the last", open + "<sheetData><row><c r=\"A1048576\"/></row></sheetData></worksheet>", true},
        {"a formula pushed past the last", open + "<sheetData><row><c><f>A1048575</f></c></row></sheetData></worksheet>", true},
    };
    for (const auto& c : cases) {
        // The case name is attached to any failure raised inside this iteration.
        SCOPED_TRACE(c.what);
        const EditSetup setup = resultSheetEdit(sheet, planFor(sheet), -1, false, true);
        if (c.overflow)
            EXPECT_THROW(edit(setup, c.part), RowShiftOverflow);
        else
            EXPECT_THROW(edit(setup, c.part), WorkbookError);
    }
}

TEST(MergeSheets, TheOldRowsAreToldAsTheyPass)
{
    SheetOut sheet = twoRows();
    std::string part = std::string("<worksheet ") + kNs + "><sheetData>";
    // With 3000 old rows, the callback is told at 1024 and at 2048 rows passed; the final 3000 is
    // not reported.
    for (int r = 1; r <= 3000; ++r)
        part += "<row r=\"" + std::to_string(r) + "\"/>";
    part += "</sheetData></worksheet>";
    std::vector<long long> told;
    edit(resultSheetEdit(sheet, planFor(sheet), -1, false, true, [&](long long rows) { told.push_back(rows); }), part);
    EXPECT_EQ(told, std::vector<long long>({1024, 2048}));
}

TEST(MergeSheets, OtherSheetsSelectTheirTabAndFollowTheMovedSheet)
{
    const std::string part = std::string("<worksheet ") + kNs
        + "><sheetViews><sheetView tabSelected=\"true\" workbookViewId=\"0\"/></sheetViews><sheetData><row r=\"1\">"
          "<c r=\"A1\"><f>'Result Sheet'!B2+B2+SUM(Other!B2)</f></c></row></sheetData>"
          "<hyperlinks><hyperlink ref=\"A1\" location=\"'result sheet'!A1\"/></hyperlinks></worksheet>";
    const RowShift shift(QStringLiteral("Result Sheet"), 3, false);

    // The quoted sheet name matches regardless of case, so B2 in that sheet moves to B5 and the
    // link's A1 to A4. The unqualified B2 and Other!B2 stay, and the false drops tabSelected.
    const Edited moved = edit(otherSheetEdit(shift, false), part);
    EXPECT_TRUE(moved.changed);
    expectContains(moved.xml, {"<sheetView workbookViewId=\"0\"/>", "<f>'Result Sheet'!B5+B2+SUM(Other!B2)</f>",
                               "location=\"'result sheet'!A4\""});

    // Without a moved sheet (one is added) only the tab changes.
    const Edited unmoved = edit(otherSheetEdit(std::nullopt, true), part);
    EXPECT_FALSE(unmoved.changed);
    EXPECT_EQ(unmoved.xml, part);
    const Edited deselected = edit(otherSheetEdit(std::nullopt, false), part);
    EXPECT_TRUE(deselected.changed);
    expectContains(deselected.xml, {"<sheetView workbookViewId=\"0\"/>", "<f>'Result Sheet'!B2+B2+SUM(Other!B2)</f>"});

    const std::string plain = std::string("<worksheet ") + kNs
        + "><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetData/></worksheet>";
    // Asking for the tab to be selected adds tabSelected="1" when it is absent.
    expectContains(edit(otherSheetEdit(std::nullopt, true), plain).xml, {"<sheetView workbookViewId=\"0\" tabSelected=\"1\"/>"});
    // With no reference to the moved sheet and no tab to clear, the part is left unchanged.
    EXPECT_FALSE(edit(otherSheetEdit(shift, false), plain).changed);
}

TEST(MergeSheets, ChartsFollowTheMovedSheet)
{
    const std::string chart =
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart><c:ser>"
        "<c:tx><c:strRef><c:f>ResultSheet!$A$1</c:f></c:strRef></c:tx>"
        "<c:val><c:numRef><c:f>RESULTSHEET!$B$1:$B$4</c:f></c:numRef></c:val>"
        "<c:cat><c:strRef><c:f>Other!$A$1:$A$4</c:f></c:strRef></c:cat></c:ser></c:chart></c:chartSpace>";
    // Series formulas naming the sheet, in any case, move down 2 rows: $A$1 becomes $A$3 and
    // $B$1:$B$4 becomes $B$3:$B$6. The Other range is left alone.
    const Edited out = edit(chartEdit(RowShift(QStringLiteral("ResultSheet"), 2, false)), chart);
    EXPECT_TRUE(out.changed);
    expectContains(out.xml, {"<c:f>ResultSheet!$A$3</c:f>", "<c:f>RESULTSHEET!$B$3:$B$6</c:f>", "<c:f>Other!$A$1:$A$4</c:f>"});
    // A shift for a sheet the chart never names leaves it unchanged.
    EXPECT_FALSE(edit(chartEdit(RowShift(QStringLiteral("Elsewhere"), 2, false)), chart).changed);
}
