// The book table: result columns come and go one at a time without touching the
// others, sorting moves whole rows, and the stored colours read back as written.
#include "gui/biblio/itemgrid.h"
#include "gui/search/booktablemodel.h"
#include "gui/widgets/tcolor.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using holdings::BookTableModel;
using holdings::fromTColor;
namespace tc = holdings::tcolor;

namespace {

// Builds a search table with the given number of book rows. The grid has one more row than that,
// because row 0 is the header, as the check at 122 shows.
std::unique_ptr<BookTableModel> searchTable(int books)
{
    auto t = std::make_unique<BookTableModel>(BookTableModel::searchHeaders(), QList<int>{holdings::colPrice});
    t->setBookRowCount(books);
    return t;
}

} // namespace

TEST(BookTable, PickingOrDroppingALibraryTouchesOnlyItsColumn)
{
    auto t = searchTable(3);
    // Result columns follow the 13 fixed columns, so 가, 나 and 다 sit at columns 13, 14 and 15.
    t->setResultLibraries({"가", "나", "다"});
    t->writeResult(1, t->resultColumnOf("가"), "소장", tc::Red);
    t->writeResult(2, t->resultColumnOf("다"), "미소장", tc::Blue);

    QSignalSpy inserted(t.get(), &QAbstractItemModel::columnsInserted);
    QSignalSpy removed(t.get(), &QAbstractItemModel::columnsRemoved);
    QSignalSpy reset(t.get(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(t.get(), &QAbstractItemModel::layoutChanged);

    // Appending 라 inserts only column 16: the single columnsInserted signal has 16 as both its
    // first and its last column.
    t->setResultLibraries({"가", "나", "다", "라"});
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 16);
    EXPECT_EQ(inserted[0][2].toInt(), 16);

    // Dropping 나 removes only its column 14, with no reset or layout change. 다 and 라 shift left to
    // 14 and 15 and keep their text and colour.
    t->setResultLibraries({"가", "다", "라"});
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 14);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(layout.size(), 0);

    EXPECT_EQ(t->resultHeaders(), QStringList({"가", "다", "라"}));
    EXPECT_EQ(t->cellText(1, 13), "소장");
    EXPECT_EQ(t->cellFontColor(1, 13), fromTColor(tc::Red));
    EXPECT_EQ(t->cellText(2, 14), "미소장");
    EXPECT_EQ(t->cellFontColor(2, 14), fromTColor(tc::Blue));
    // 라's cells were never written, so they read empty in the default black.
    EXPECT_EQ(t->cellText(2, 15), "");
    EXPECT_EQ(t->cellFontColor(2, 15), fromTColor(tc::Black));
}

TEST(BookTable, LibrariesAreMatchedByNameEvenWhenTheirOrderChanges)
{
    auto t = searchTable(2);
    // A name may repeat: 가 takes columns 13 and 15, and 나 takes 14.
    t->setResultLibraries({"가", "나", "가"});
    t->setCellText(1, 13, "first");
    t->setCellText(1, 15, "second");
    t->setCellText(2, 14, "나의 결과");

    // The first wanted "가" keeps the first old "가" column.
    EXPECT_FALSE(t->resultLibrariesDropResults({"나", "가", "가"}));
    // Only one 가 is wanted here, so the second old 가 column (text "second") would be lost, and the
    // call returns true. The three-name list above keeps every old column and returns false.
    EXPECT_TRUE(t->resultLibrariesDropResults({"나", "가"}));
    // 나 moves from 14 to 13. The two 가 columns pair first with first and land at 14 and 15, and
    // resultColumnOf gives the first match.
    t->setResultLibraries({"나", "가", "가"});
    EXPECT_EQ(t->cellText(2, 13), "나의 결과");
    EXPECT_EQ(t->cellText(1, 14), "first");
    EXPECT_EQ(t->cellText(1, 15), "second");
    EXPECT_EQ(t->resultColumnOf("가"), 14);

    // An empty list leaves only the 13 fixed columns.
    t->setResultLibraries({});
    EXPECT_EQ(t->gridColumnCount(), 13);
    EXPECT_FALSE(t->hasResults());
}

TEST(BookTable, SortingMovesWholeRowsNumbersFirstAndKeepsTies)
{
    auto t = searchTable(5);
    t->setResultLibraries({"가"});
    // Ascending puts numbers first, reading the thousands comma: 9 (row 3), 9 (row 5), 10 (row 1),
    // 1,000 (row 4), then the text "b" (row 2).
    const QStringList serials = {"10", "b", "9", "1,000", "9"};
    for (int r = 1; r <= 5; ++r) {
        t->setCellText(r, 0, serials[r - 1]);
        t->setCellText(r, holdings::colTitle, QString("책%1").arg(r));
        t->setRowCheckBox(r, true);
    }
    t->writeResult(3, 13, "소장", tc::Red);
    t->setRowColor(3, fromTColor(tc::Cream));
    // Model row 2 is grid row 3, so only that book is checked. It also carries the result, the
    // cream colour and the current row, and all of these must land on grid row 1 after sorting.
    t->setData(t->index(2, 0), Qt::Checked, Qt::CheckStateRole);  // row 3
    t->setCurrentRow(3);

    t->sortRows(0, Qt::AscendingOrder);
    QStringList titles;
    for (int r = 1; r <= 5; ++r)
        titles << t->cellText(r, holdings::colTitle);
    EXPECT_EQ(titles, QStringList({"책3", "책5", "책1", "책4", "책2"}));
    EXPECT_EQ(t->cellText(1, 13), "소장");
    EXPECT_EQ(t->cellFontColor(1, 13), fromTColor(tc::Red));
    EXPECT_EQ(t->rowColor(1), fromTColor(tc::Cream));
    EXPECT_TRUE(t->rowChecked(1));
    EXPECT_FALSE(t->rowChecked(2));
    EXPECT_EQ(t->currentRow(), 1);

    // Descending puts the text first, then 1,000 and 10. The tied 9s stay in their existing order
    // (책3 before 책5), so the current row follows 책3 to row 4.
    t->sortRows(0, Qt::DescendingOrder);
    titles.clear();
    for (int r = 1; r <= 5; ++r)
        titles << t->cellText(r, holdings::colTitle);
    EXPECT_EQ(titles, QStringList({"책2", "책4", "책1", "책3", "책5"}));
    EXPECT_EQ(t->currentRow(), 4);
}

TEST(BookTable, RowsAndHeaderOutsideTheTableAreLeftAlone)
{
    auto t = searchTable(1);
    // Each write here misses the grid: row 2 is past the single book row, row 0 is the header for
    // writeResult, row 5 does not exist, and column 40 is past the last column.
    t->setCellText(2, 0, "x");
    t->writeResult(0, 0, "y", tc::Red);
    t->setRowColor(5, fromTColor(tc::Lime));
    t->setCellText(1, 40, "z");
    EXPECT_EQ(t->gridRowCount(), 2);
    EXPECT_EQ(t->cellText(0, 0), "연번");
    EXPECT_EQ(t->cellText(1, 0), "");
    EXPECT_EQ(t->cellText(2, 0), "");
    EXPECT_EQ(t->rowColor(1), fromTColor(tc::White));
}

TEST(BookTable, ClearingResultsKeepsBooksAndMakesRowsWhite)
{
    auto t = searchTable(2);
    t->setResultLibraries({"가"});
    t->setCellText(1, holdings::colIsbn, "9788965700036");
    t->writeResult(1, 13, "소장", tc::Red);
    t->setRowColor(1, fromTColor(tc::Lime));
    // Only the result cells and the row colours are reset; the book's own columns stay.
    t->clearResults();
    EXPECT_EQ(t->cellText(1, holdings::colIsbn), "9788965700036");
    EXPECT_EQ(t->cellText(1, 13), "");
    EXPECT_EQ(t->cellFontColor(1, 13), fromTColor(tc::Black));
    EXPECT_EQ(t->rowColor(1), fromTColor(tc::White));
    EXPECT_FALSE(t->hasResults());
}

// Every grid model counts its rows alike: row 0 is the header, rows 1 .. n the model's
// rows 0 .. n - 1; a write lands in the model's own cell and is announced for it, and
// anything outside the grid reads empty and is left alone.
TEST(GridRows, HeaderIsRowZeroInEveryModel)
{
    BookTableModel books({"가", "나", "다"}, {});
    books.setBookRowCount(2);
    ItemGridModel items(2, 3);
    items.setHorizontalHeaderLabels({"가", "나", "다"});

    // A generic lambda, so the same checks run against both model types.
    const auto check = [](auto& model, const char* name) {
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        EXPECT_EQ(model.gridRowCount(), 3) << name;
        EXPECT_EQ(model.cellText(0, 1), "나") << name;
        // The header row has no model index, and row 3 is one past the last book row.
        EXPECT_FALSE(model.cellIndex(0, 1).isValid()) << name;
        EXPECT_FALSE(model.cellIndex(3, 1).isValid()) << name;
        EXPECT_EQ(model.cellIndex(2, 1), model.index(1, 1)) << name;

        model.setCellText(2, 1, "책");
        EXPECT_EQ(model.index(1, 1).data().toString(), "책") << name;
        EXPECT_EQ(model.rowCells(2), QStringList({"", "책", ""})) << name;
        ASSERT_EQ(changed.size(), 1) << name;
        EXPECT_EQ(changed[0][0].toModelIndex(), model.index(1, 1)) << name;

        // A write to row 0 goes to the horizontal header rather than a cell and emits no
        // dataChanged, as the final count of 1 shows.
        model.setCellText(0, 2, "라");
        EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "라") << name;
        // Rows 3 and -1, and columns 3 and -1, each lie just outside the 3 by 3 grid.
        for (const auto& [row, column] : {std::pair{3, 0}, {-1, 0}, {1, 3}, {1, -1}}) {
            model.setCellText(row, column, "x");
            EXPECT_EQ(model.cellText(row, column), "") << name << " " << row << "," << column;
        }
        EXPECT_EQ(changed.size(), 1) << name << ": nothing outside the grid was written";
    };
    check(books, "book table");
    check(items, "item grid");
}
