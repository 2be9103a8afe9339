// The export's row-shift plan: which sheet takes the rows, what gets selected, whether the
// header is bold, and the used range after the insert.
#include "core/workbook/xlsxmerge.h"

#include <gtest/gtest.h>

using namespace platform::detail;
using platform::CellOut;
using platform::SheetOut;

namespace {

// Every entry is marked as a worksheet; only the name and the hidden flag vary.
std::vector<SheetEntry> sheetsOf(std::initializer_list<std::pair<const char*, bool>> namesHidden)
{
    std::vector<SheetEntry> sheets;
    for (const auto& [name, hidden] : namesHidden) {
        SheetEntry s;
        s.name = QString::fromUtf8(name);
        s.hidden = hidden;
        s.worksheet = true;
        sheets.push_back(s);
    }
    return sheets;
}

// The sheet is always named ResultSheet and, unless told otherwise, asks for a bold first row.
SheetOut sheetOf(QVector<QVector<CellOut>> rows, bool bold = true)
{
    SheetOut s;
    s.name = QStringLiteral("ResultSheet");
    s.rows = std::move(rows);
    s.boldFirstRow = bold;
    return s;
}

} // namespace

TEST(MergePlan, TheFirstVisibleSheetIsSelected)
{
    EXPECT_EQ(firstVisibleSheet(sheetsOf({{"a", false}, {"b", false}})), 0);
    // The first sheet that is not hidden wins, here index 2 after two hidden sheets.
    EXPECT_EQ(firstVisibleSheet(sheetsOf({{"a", true}, {"b", true}, {"c", false}})), 2);
    // Only the added sheet will be visible.
    EXPECT_EQ(firstVisibleSheet(sheetsOf({{"a", true}, {"b", true}})), 2);
}

TEST(MergePlan, TheSheetThatTakesTheRowsOrTheOneAdded)
{
    const std::vector<SheetEntry> sheets = sheetsOf({{"숨김", true}, {"목록", false}, {"resultsheet", false}});
    const SheetOut sheet = sheetOf({{CellOut::text("연번"), {}, CellOut::text("ISBN")},
                                    {CellOut::number("1"), CellOut::text("9788965700036")}});

    // Sheet 2 is named as the target. The plan keeps the workbook's spelling of the name and
    // selects index 1, the first visible sheet. The range is A1:C2 because the header row has
    // three cells, including an empty one.
    const MergePlan into = planMerge(sheet, sheets, 2);
    EXPECT_EQ(into.target, 2);
    EXPECT_EQ(into.sheetName, QStringLiteral("resultsheet")); // as the workbook names it
    EXPECT_EQ(into.rows, 2);
    EXPECT_EQ(into.selected, 1);
    EXPECT_TRUE(into.boldHeader);
    EXPECT_EQ(rangeText(into.newCells), "A1:C2");
    // The shift of the sheet itself is the number of new rows, so A1 moves to A3.
    EXPECT_EQ(into.ownShift().rows(), 2);
    std::string moved;
    EXPECT_TRUE(into.ownShift().formula("A1", moved));
    EXPECT_EQ(moved, "A3");
    EXPECT_FALSE(into.shiftElsewhere().formula("A1", moved)); // elsewhere only references naming the sheet
    EXPECT_TRUE(into.shiftElsewhere().formula("ResultSheet!A1", moved));
    EXPECT_EQ(moved, "ResultSheet!A3");

    // With -1, no existing sheet takes the rows, and the plan takes its name from the output
    // sheet.
    const MergePlan added = planMerge(sheet, sheets, -1);
    EXPECT_EQ(added.target, -1);
    EXPECT_EQ(added.sheetName, QStringLiteral("ResultSheet"));
    EXPECT_EQ(added.selected, 1);
}

TEST(MergePlan, TheHeaderIsBoldWhenAskedForAndItHoldsSomething)
{
    const struct {
        const char* what;
        SheetOut sheet;
        bool bold;
    } cases[] = {
        {"a header", sheetOf({{CellOut::text("연번")}}), true},
        {"not asked for", sheetOf({{CellOut::text("연번")}}, false), false},
        {"an empty header", sheetOf({{CellOut{}, CellOut::text("")}, {CellOut::number("1")}}), false},
        {"no rows", sheetOf({}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(planMerge(c.sheet, sheetsOf({{"a", false}}), 0).boldHeader, c.bold) << c.what;
}

TEST(MergePlan, TheUsedRangeAfterTheInsert)
{
    MergePlan plan;
    plan.rows = 2;
    // The cells added at (0,0) and (1,3) span A1:D2.
    plan.newCells.add(0, 0);
    plan.newCells.add(1, 3); // A1:D2
    const struct {
        const char* old; // nullptr: no dimension
        bool hadCells;
        int rows;
        const char* expected;
    } cases[] = {
        {"A1:C4", true, 2, "A1:D6"},
        {"B2", true, 2, "A1:D4"},
        {"$A$1:$F$3", true, 2, "A1:F5"},
        {"A1:C4", false, 2, "A1:D2"}, // the old range held no cell
        {nullptr, true, 2, "A1:D2"},
        {"junk", true, 2, "A1:D2"},
        {"A1:A1048575", true, 3, "A1:D1048576"}, // never past the last row
    };
    for (const auto& c : cases) {
        plan.rows = c.rows;
        const std::string old = c.old ? c.old : "";
        EXPECT_EQ(movedDimension(c.old ? &old : nullptr, c.hadCells, plan), c.expected) << (c.old ? c.old : "none");
    }
    MergePlan nothing;
    // With no rows, no cells and no old dimension, the answer is A1.
    EXPECT_EQ(movedDimension(nullptr, false, nothing), "A1");
}
