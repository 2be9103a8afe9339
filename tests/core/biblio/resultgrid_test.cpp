// The bookstore result grid's rows without a window: the book-table fallback row, the
// rows a loaded book-list sheet gives and the cover addresses a click may open.
#include "core/biblio/resultgrid.h"

#include <gtest/gtest.h>

using namespace biblio;

// bookTableRow leaves column colNo empty, puts the given ISBN in colIsbn and copies the record
// from colIsbn13 onward. The expected "c2" and "c16" pin colIsbn13 at 2 and colCategory at 16.
TEST(BookTableRow, TheRecordFillsColumnsTwoToSixteen)
{
    // The record has one cell per column from colIsbn13 to the last, each labelled with its own
    // column index, so any shift in placement shows as a wrong label.
    QStringList record;
    for (int c = colIsbn13; c < kResultColumns; ++c)
        record << QStringLiteral("c%1").arg(c);
    const QStringList row = bookTableRow(QStringLiteral("9791190000009"), record);
    ASSERT_EQ(row.size(), kResultColumns);
    EXPECT_EQ(row[colNo], "");
    EXPECT_EQ(row[colIsbn], "9791190000009");
    EXPECT_EQ(row[colIsbn13], "c2");
    EXPECT_EQ(row[colCategory], "c16");

    // A short record leaves the rest empty; no record leaves only the ISBN.
    EXPECT_EQ(bookTableRow("1", QStringList{"isbn13", "title"}).mid(colIsbn13),
              QStringList({"isbn13", "title"}) + QStringList(kResultColumns - colTitle - 1));
    // Without a record, the row still has kResultColumns cells.
    const QStringList missing = bookTableRow(QStringLiteral("1234567890"), std::nullopt);
    ASSERT_EQ(missing.size(), kResultColumns);
    EXPECT_EQ(missing[colIsbn], "1234567890");
    // Joining with an empty separator gives only the ISBN, so every other cell is an empty string.
    EXPECT_EQ(missing.join(QString()), "1234567890");
}

// Every sheet row after the first becomes a result row. Only the first kLoadedColumns cells are
// copied, and each row is padded to kResultColumns.
TEST(LoadedResultRows, SheetRowsTwoOnInTheFirstTwelveColumns)
{
    platform::SheetData sheet;
    QStringList header;
    for (int c = 0; c < 13; ++c)
        header << QStringLiteral("h%1").arg(c);
    // This row is wider than kLoadedColumns, so dropping its extra cells is observable.
    QStringList wide;
    for (int c = 0; c < 14; ++c)
        wide << QStringLiteral("w%1").arg(c);
    // The rows are a header, the wide row, a two-cell row and an empty row. The empty row must
    // still give a result row.
    sheet.rows = {header, wide, {"1", "0321125215"}, {}};
    const QVector<QStringList> rows = loadedResultRows(sheet);
    ASSERT_EQ(rows.size(), 3) << "every row after the header, empty ones included";
    for (const QStringList& row : rows)
        ASSERT_EQ(row.size(), kResultColumns);
    EXPECT_EQ(rows[0].mid(0, kLoadedColumns), wide.mid(0, kLoadedColumns));
    // The wide row had text in these columns, yet its result row is blank there.
    EXPECT_EQ(rows[0].mid(kLoadedColumns).join(QString()), "") << "columns M onward are not read";
    EXPECT_EQ(rows[1][colNo], "1");
    EXPECT_EQ(rows[1][colIsbn], "0321125215");
    EXPECT_EQ(rows[1].mid(colIsbn13).join(QString()), "") << "a short row leaves the rest empty";
    EXPECT_EQ(rows[2].join(QString()), "");

    // A header alone and a sheet with no rows both give no result rows.
    EXPECT_TRUE(loadedResultRows(platform::SheetData{{header}}).isEmpty()) << "the header alone";
    EXPECT_TRUE(loadedResultRows(platform::SheetData{}).isEmpty());
}

// coverAddress trims surrounding whitespace and accepts only http and https addresses. It
// lowercases the scheme but keeps the path's case. Empty, blank, scheme-less, other-scheme and
// malformed-host cells give nullopt.
TEST(CoverAddress, OnlyWebAddressesOpen)
{
    const struct {
        const char* cell;
        const char* opened;  // nullptr: nothing opens
    } cases[] = {
        {"http://image.example/c.jpg", "http://image.example/c.jpg"},
        {" \thttps://image.example/c.jpg?x=1 \r\n", "https://image.example/c.jpg?x=1"},
        {"HTTP://image.example/C.jpg", "http://image.example/C.jpg"},
        {"", nullptr},
        {"   ", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://image.example/c.jpg", nullptr},
        {"image.example/c.jpg", nullptr},
        {"http://exa mple/c.jpg", nullptr},
    };
    // A null expectation means nullopt. Otherwise the URL's string form must equal the expected
    // text exactly, which also checks the normalised scheme.
    for (const auto& c : cases) {
        const std::optional<QUrl> url = coverAddress(QString::fromUtf8(c.cell));
        if (!c.opened) {
            EXPECT_FALSE(url) << c.cell;
            continue;
        }
        ASSERT_TRUE(url) << c.cell;
        EXPECT_EQ(url->toString(), QString::fromUtf8(c.opened)) << c.cell;
    }
}
