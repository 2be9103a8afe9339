// The workbook page's grid: the import of a sheet, the header row, the export's
// cut of long results.
#include "core/harvest/harvestgrid.h"
#include "core/harvest/harvesthost.h"

#include <gtest/gtest.h>

using harvest::HarvestGridModel;

namespace {

platform::SheetData sheetOf(const QVector<QStringList>& rows)
{
    platform::SheetData sheet;
    sheet.rows = rows;
    return sheet;
}

} // namespace

TEST(HarvestGridModel, StartsWithTheHeaderRowAndOneEmptyBook)
{
    HarvestGridModel grid;
    EXPECT_EQ(grid.gridRowCount(), 2);
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.columnCount(), 9);
    EXPECT_EQ(grid.cellText(0, 8), QStringLiteral("출판사서평"));
    EXPECT_EQ(grid.cellText(1, harvest::kIsbnColumn), QString());
    // Outside the grid: read empty, written nowhere.
    grid.setCellText(2, 1, QStringLiteral("x"));
    grid.setCellText(0, 1, QStringLiteral("x"));
    grid.setCellText(1, 9, QStringLiteral("x"));
    EXPECT_EQ(grid.gridRowCount(), 2);
    EXPECT_EQ(grid.cellText(0, 1), QStringLiteral("ISBN"));
    EXPECT_EQ(grid.cellText(1, 9), QString());
    EXPECT_EQ(grid.cellText(-1, 0), QString());
}

TEST(HarvestGridModel, ASheetReplacesTheBooksAndEmptiesTheResults)
{
    HarvestGridModel grid;
    grid.loadSheet(sheetOf({{"No", "ISBN"}, {"1", "111"}, {"2", "222"}, {"3", "333"}}));
    grid.setCellText(1, harvest::kContentsColumn, QStringLiteral("earlier result"));
    grid.setCellText(3, harvest::kCoverColumn, QStringLiteral("o"));

    int resets = 0;
    QObject::connect(&grid, &HarvestGridModel::modelReset, [&resets] { ++resets; });
    const int books = grid.loadSheet(
        sheetOf({{"No", "ISBN", "서명", "저자", "출판사", "비고"},
                 {"1", "978-89-6570-003-6", "책", "저자", "출판사", "ignored"},
                 {"2", "9791162540640"}}));
    EXPECT_EQ(books, 2);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(grid.gridRowCount(), 3);
    EXPECT_EQ(grid.cellText(1, 1), QStringLiteral("978-89-6570-003-6"));
    EXPECT_EQ(grid.cellText(1, 4), QStringLiteral("출판사"));
    for (int c = harvest::kCoverColumn; c <= harvest::kReviewColumn; ++c)
        EXPECT_EQ(grid.cellText(1, c), QString()) << c;
    EXPECT_EQ(grid.cellText(2, 2), QString());
    EXPECT_EQ(grid.cellText(3, 1), QString());  // the third book went with the new sheet
    // What a view shows is the same text, book rows counted from 0.
    EXPECT_EQ(grid.index(1, 1).data().toString(), QStringLiteral("9791162540640"));

    // A sheet of its title row alone, or an empty one, leaves no book row.
    for (const auto& rows : {QVector<QStringList>{{"No", "ISBN"}}, QVector<QStringList>{}}) {
        EXPECT_EQ(grid.loadSheet(sheetOf(rows)), 0);
        EXPECT_EQ(grid.gridRowCount(), 1);
        EXPECT_EQ(grid.cellText(1, harvest::kIsbnColumn), QString());
    }
}

TEST(HarvestGridModel, TheExportCutsLongResultsOnly)
{
    HarvestGridModel grid;
    const QString longTitle(20000, QLatin1Char('t'));
    grid.setCellText(1, 2, longTitle);
    grid.setCellText(1, harvest::kContentsColumn, QString(14010, QLatin1Char('a')));
    grid.setCellText(1, harvest::kIntroductionColumn, QString(14011, QLatin1Char('b')));
    grid.setCellText(1, harvest::kReviewColumn, QStringLiteral("short"));

    const QVector<QStringList> rows = grid.exportRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], HarvestGridModel::headers());
    EXPECT_EQ(rows[1][2], longTitle);
    EXPECT_EQ(rows[1][harvest::kContentsColumn].size(), 14010);
    EXPECT_EQ(rows[1][harvest::kIntroductionColumn], QString(14000, QLatin1Char('b')));
    EXPECT_EQ(rows[1][harvest::kReviewColumn], QStringLiteral("short"));
    // The grid itself keeps the whole text.
    EXPECT_EQ(grid.cellText(1, harvest::kIntroductionColumn).size(), 14011);
}
