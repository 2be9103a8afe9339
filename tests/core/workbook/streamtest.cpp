// The sheet handed over while it is read: cell batches, and the column form a book list
// is read into.
#include "packagebuilder.h"
#include "core/workbook/workbook.h"
#include "core/workbook/xlsxreader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>

using platform::SheetCell;
using platform::WorkbookError;
using namespace wbtest;

namespace {

// More cells than one batch holds, in three columns; row 1 is a header. After them,
// as files may have them: a row placed out of order, a cell repeated with a new text,
// and a last row whose only cell lies in the fifth column.
struct LongSheet {
    static constexpr int kRows = 3000;
    std::string xml;
    std::vector<SheetCell> cells;  // in the file's order

    LongSheet()
    {
        auto add = [&](int row, int column, const std::string& text) {
            const std::string ref = std::string(1, char('A' + column)) + std::to_string(row + 1);
            xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
            cells.push_back({row, column, QString::fromStdString(text)});
        };
        auto row = [&](int r, auto fill) {
            xml += "<row r=\"" + std::to_string(r + 1) + "\">";
            fill(r);
            xml += "</row>";
        };
        row(0, [&](int r) {
            add(r, 0, "no");
            add(r, 1, "isbn");
            add(r, 2, "title");
        });
        for (int r = 1; r < kRows; ++r) {
            if (r == 1500)
                continue;  // comes last
            row(r, [&](int r) {
                add(r, 0, std::to_string(r));
                if (r % 7 != 0)
                    add(r, 1, "97889" + std::to_string(10000000 + r));
                add(r, 2, "title " + std::to_string(r));
            });
        }
        row(1500, [&](int r) {
            add(r, 0, "late");
            add(r, 2, "late title");
        });
        row(2, [&](int r) { add(r, 2, "second text wins"); });
        row(kRows, [&](int r) { add(r, 4, "far right"); });
        static_assert(3 * kRows > int(platform::detail::CellBatch::kCells));
    }

    QString write(const QTemporaryDir& dir) const
    {
        const QString path = dir.filePath(QStringLiteral("long.xlsx"));
        writeZip(path, simpleWorkbook(xml));
        return path;
    }
};

} // namespace

TEST(SheetStream, CellsArriveCompleteAndInTheFileOrderAcrossBatches)
{
    const LongSheet sheet;
    QTemporaryDir dir;
    std::vector<SheetCell> got;
    std::vector<std::size_t> batches;
    platform::readFirstSheet(sheet.write(dir), [&](std::vector<SheetCell>& batch) {
        batches.push_back(batch.size());
        for (SheetCell& c : batch)
            got.push_back(std::move(c));
    });
    EXPECT_GT(batches.size(), 1u);
    for (std::size_t n : batches)
        EXPECT_LE(n, platform::detail::CellBatch::kCells);
    ASSERT_EQ(got.size(), sheet.cells.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const SheetCell& want = sheet.cells[i];
        if (got[i].row != want.row || got[i].column != want.column || got[i].text != want.text) {
            ADD_FAILURE() << "cell " << i << " is row " << got[i].row << " column " << got[i].column << " \""
                          << got[i].text.toStdString() << "\", expected row " << want.row << " column "
                          << want.column << " \"" << want.text.toStdString() << "\"";
            break;
        }
    }
}

TEST(SheetStream, ColumnsHoldWhatTheWholeSheetHolds)
{
    const LongSheet long_;
    QTemporaryDir dir;
    const QString path = long_.write(dir);
    const platform::SheetData whole = platform::readFirstSheet(path);
    ASSERT_EQ(whole.rowCount(), LongSheet::kRows + 1);
    EXPECT_EQ(whole.cell(3, 3), "second text wins");
    EXPECT_EQ(whole.cell(1501, 1), "late");

    // From row 2 on, fewer and more columns than the sheet has.
    for (int columns : {2, 7}) {
        SCOPED_TRACE(columns);
        const platform::SheetColumns list = platform::readFirstSheetColumns(path, columns, 1);
        ASSERT_EQ(int(list.columns.size()), columns);
        // Down to the last row with a value in the columns read: the row whose only cell
        // lies in the fifth column counts only where the fifth column is read.
        ASSERT_EQ(list.rowCount(), columns > 4 ? LongSheet::kRows : LongSheet::kRows - 1);
        int differing = 0;
        for (int r = 0; r < list.rowCount(); ++r)
            for (int c = 0; c < columns; ++c)
                differing += list.text(r, c) != whole.cell(r + 2, c + 1);
        EXPECT_EQ(differing, 0);
    }
    EXPECT_EQ(platform::readFirstSheetColumns(path, 3, 0).text(0, 2), "title");
    EXPECT_EQ(platform::readFirstSheetColumns(path, 3, LongSheet::kRows + 1).rowCount(), 0);
}

// A cancel from the progress callback and a failure of the cell taker both come from
// inside the XML parser's callbacks; each ends the read as itself, and the file can be
// read again afterwards.
TEST(SheetStream, CancelAndTakerFailureEndTheReadMidSheet)
{
    const LongSheet sheet;
    QTemporaryDir dir;
    const QString path = sheet.write(dir);

    std::vector<std::pair<int, int>> reports;
    std::size_t taken = 0;
    EXPECT_THROW(platform::readFirstSheet(
                     path, [&](std::vector<SheetCell>& batch) { taken += batch.size(); },
                     [&](int rowsRead, int rowsTotal) {
                         reports.emplace_back(rowsRead, rowsTotal);
                         return rowsRead < 2048;
                     }),
                 platform::WorkbookCancelled);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, 2048);
    EXPECT_LT(taken, sheet.cells.size());

    struct TakerFull : std::runtime_error {
        TakerFull() : std::runtime_error("full") {}
    };
    EXPECT_THROW(platform::readFirstSheet(path, [](std::vector<SheetCell>&) { throw TakerFull(); }), TakerFull);

    EXPECT_EQ(platform::readFirstSheet(path).rowCount(), LongSheet::kRows + 1);
}

// A sheet may declare, or hold a cell at, the far corner of the grid. The rows and columns
// read end at the last that hold a value: styled empty cells, the declared dimension and
// values outside the columns read make no empty rows.
TEST(SheetStream, FarCellsMakeNoEmptyRows)
{
    const std::string books = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>no</t></is></c></row>"
                              "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>9788965700036</v></c></row>"
                              "<row r=\"3\"><c r=\"A3\"><v>2</v></c></row>";
    const std::string dimension = "<dimension ref=\"A1:XFD1048576\"/>";
    struct Case {
        const char* name;
        std::string sheetXml;
        int wholeRows, wholeColumns;  // -1: the whole sheet is refused as too large
        int listRows;                 // 13 columns from row 2
    } cases[] = {
        {"a value in the last cell of the grid",
         worksheet(books + "<row r=\"1048576\"><c r=\"XFD1048576\"><v>7</v></c></row>", dimension), -1, -1, 2},
        {"a value far down beyond the columns read",
         worksheet(books + "<row r=\"900000\"><c r=\"N900000\" t=\"inlineStr\"><is><t>x</t></is></c></row>"),
         -1, -1, 2},
        {"a styled empty cell in the last cell of the grid",
         worksheet(books + "<row r=\"1048576\" ht=\"20\" customHeight=\"1\"><c r=\"XFD1048576\" s=\"1\"/>"
                           "<c r=\"A1048576\" t=\"s\"/><c r=\"B1048576\"><v></v></c></row>",
                   dimension),
         3, 2, 2},
        {"only the dimension", worksheet(books, dimension), 3, 2, 2},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("far.xlsx"));
        Parts parts = simpleWorkbook("");
        parts["xl/worksheets/sheet1.xml"] = c.sheetXml;
        writeZip(path, parts);
        if (c.wholeRows < 0) {
            EXPECT_THROW(platform::readFirstSheet(path), WorkbookError);
        } else {
            const platform::SheetData whole = platform::readFirstSheet(path);
            EXPECT_EQ(whole.rowCount(), c.wholeRows);
            EXPECT_EQ(whole.columnCount(), c.wholeColumns);
        }
        const platform::SheetColumns list = platform::readFirstSheetColumns(path, 13, 1);
        ASSERT_EQ(list.rowCount(), c.listRows);
        EXPECT_EQ(list.text(0, 1), "9788965700036");
        EXPECT_EQ(list.text(1, 0), "2");
    }
}

TEST(SheetStream, ColumnsCountTheTextsTheyCopy)
{
    // Cells that all show one long shared string: the whole sheet shares the text, the
    // columns would copy it into every cell and refuse before taking that much memory.
    std::string rows;
    for (int r = 1; r <= 40; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\">";
        for (char column = 'A'; column <= 'Z'; ++column)
            rows += "<c r=\"" + std::string(1, column) + std::to_string(r) + "\" t=\"s\"><v>0</v></c>";
        rows += "</row>";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.xlsx"));
    writeZip(path, simpleWorkbook(rows, "<si><t>" + std::string(500000, 'a') + "</t></si>"));

    const platform::SheetData whole = platform::readFirstSheet(path);
    EXPECT_EQ(whole.cell(40, 26).size(), 500000);
    try {
        platform::readFirstSheetColumns(path, 26, 0);
        FAIL() << "1,040 copies of a 500,000-character text were taken";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

// Texts set, overwritten, cut and reordered at random against a plain list of strings.
TEST(TextColumn, KeepsEveryTextThroughRewritesResizesAndReorders)
{
    std::mt19937 random(7);
    platform::TextColumn column;
    std::vector<QString> expected;
    auto text = [&] {
        const int length = int(random() % 40);
        QString s;
        for (int i = 0; i < length; ++i)
            s += QChar(char16_t(random() % 3 == 0 ? 0xAC00 + random() % 100 : 'a' + random() % 26));
        return s;
    };
    for (int step = 0; step < 20000; ++step) {
        const unsigned op = random() % 100;
        if (op < 2) {
            const int rows = int(random() % 600);
            column.resize(rows);
            expected.resize(size_t(rows));
        } else if (op < 3 && !expected.empty()) {
            std::vector<int> order(expected.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = int(i);
            std::shuffle(order.begin(), order.end(), random);
            column.permute(order);
            std::vector<QString> moved(expected.size());
            for (size_t i = 0; i < order.size(); ++i)
                moved[i] = expected[size_t(order[i])];
            expected.swap(moved);
        } else if (!expected.empty()) {
            const int at = int(random() % expected.size());
            expected[size_t(at)] = text();
            column.set(at, expected[size_t(at)]);
        }
        if (step % 1000 == 999 || step == 19999) {
            ASSERT_EQ(column.size(), int(expected.size())) << step;
            std::int64_t live = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(column.at(int(i)), expected[i]) << "step " << step << " row " << i;
                EXPECT_EQ(column.isEmptyAt(int(i)), expected[i].isEmpty());
                live += expected[i].size();
            }
            EXPECT_EQ(column.anyText(), live > 0);
            // Rewritten texts do not pile up: old characters are given back.
            EXPECT_LE(column.bytes(), 2 * (4 * live + 8 * std::int64_t(expected.size())) + 64 * 1024) << step;
        }
    }
    column.squeeze();
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(column.at(int(i)), expected[i]);
}
