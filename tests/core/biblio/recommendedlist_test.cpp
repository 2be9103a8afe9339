// The recommended-book lists without a database: the search statement and its bound
// values, prices as the grid shows, imports and uploads them, the import's row mapping.
#include "core/biblio/recommendedlist.h"

#include <gtest/gtest.h>

using namespace biblio;

namespace {

using Values = QList<QPair<QString, QVariant>>;

// Builds one (name, value) pair in the shape of BoundStatement::values, so an expected list
// compares with the statement's list element by element, in order.
QPair<QString, QVariant> bound(const char* name, const QVariant& value) { return {QString::fromLatin1(name), value}; }

// Every statement starts with exactly this text. Each condition a filter adds is appended with a
// leading " and ", so a filter that sets nothing yields this prefix alone.
const QString kSelect = QStringLiteral("select * from ORG_CHUCHEONBOOK where organization = :organization");
// The organisation value that every case expects to be bound first. The case's own values follow
// it.
const QVariant kCouncil = QStringLiteral("청소년출판협의회");

// One filter together with the condition text and values it should add. The name is streamed into
// each failure message so the failing case can be told apart.
struct StatementCase {
    const char* name;
    RecommendedFilter filter;
    QString conditions;  // after the organisation's
    Values values;       // after the organisation's
};

} // namespace

TEST(RecommendedSearchStatement, ConditionsAndBoundValues)
{
    // Starts from a default RecommendedFilter and lets the lambda set only what one case needs, so
    // each case shows the effect of those members alone.
    const auto f = [](auto&& setup) {
        RecommendedFilter filter;
        setup(filter);
        return filter;
    };
    // For the keyword field (0), the word is trimmed and given one % at each end. Its own %, _ and
    // quote characters are passed through neither escaped nor removed.
    const QVariant quoted = QStringLiteral("%O'Brien \"x\" 100%_%");
    // A list name that is set adds its condition even when empty, binding "", while an empty
    // category adds none. Title and author search two columns with two placeholders holding the
    // same value. The ISBN is trimmed and matched with = and no %. A blank word, or field -1, adds
    // no condition.
    const std::vector<StatementCase> cases = {
        {"no filter", {}, "", {}},
        {"empty list issue still filters", f([](auto& x) { x.listName = QString(); }),
         " and listname = :listname", {bound("listname", QString(""))}},
        {"empty category does not", f([](auto& x) { x.category = QString(); }), "", {}},
        {"category", f([](auto& x) { x.category = QStringLiteral("문학"); }), " and category = :category",
         {bound("category", QStringLiteral("문학"))}},
        {"keyword keeps its pattern characters and quotes",
         f([](auto& x) { x.field = 0; x.word = QStringLiteral("  O'Brien \"x\" 100%_  "); }),
         " and keyword like :word", {bound("word", quoted)}},
        {"title or subtitle", f([](auto& x) { x.field = 1; x.word = QStringLiteral("별"); }),
         " and (title like :word1 or subtitle like :word2)",
         {bound("word1", QStringLiteral("%별%")), bound("word2", QStringLiteral("%별%"))}},
        {"author or contributors", f([](auto& x) { x.field = 2; x.word = QStringLiteral("김"); }),
         " and (author like :word1 or author2 like :word2)",
         {bound("word1", QStringLiteral("%김%")), bound("word2", QStringLiteral("%김%"))}},
        {"publisher", f([](auto& x) { x.field = 3; x.word = QStringLiteral("창비"); }), " and pub like :word",
         {bound("word", QStringLiteral("%창비%"))}},
        {"ISBN exactly", f([](auto& x) { x.field = 4; x.word = QStringLiteral(" 978-89-1 "); }),
         " and isbn = :isbn", {bound("isbn", QStringLiteral("978-89-1"))}},
        {"blank word", f([](auto& x) { x.field = 1; x.word = QStringLiteral("   "); }), "", {}},
        {"no field chosen", f([](auto& x) { x.field = -1; x.word = QStringLiteral("별"); }), "", {}},
        {"date window as numbers", f([](auto& x) {
             // The date window depends on this flag alone. The "pickers without the tick" case
             // sets a start date without it and gets no condition. Dates are bound as integers of
             // the form yyyyMMdd.
             x.dated = true;
             x.from = QDate(2015, 3, 9);
             x.to = QDate(2016, 12, 31);
         }),
         " and pubdate >= :datefrom and pubdate <= :dateto", {bound("datefrom", 20150309), bound("dateto", 20161231)}},
        {"pickers without the tick", f([](auto& x) { x.from = QDate(2015, 3, 9); }), "", {}},
        {"all, in order", f([](auto& x) {
             // This case fixes the order of the appended conditions: list name, category, word,
             // then the two date bounds. The bound values follow the same order.
             x.listName = QStringLiteral("제12호");
             x.category = QStringLiteral("문학");
             x.field = 3;
             x.word = QStringLiteral("a");
             x.dated = true;
             // With equal bounds both placeholders get the same number; because >= and <= are
             // inclusive, the window is one day.
             x.from = x.to = QDate(2015, 1, 1);
         }),
         " and listname = :listname and category = :category and pub like :word"
         " and pubdate >= :datefrom and pubdate <= :dateto",
         {bound("listname", QStringLiteral("제12호")), bound("category", QStringLiteral("문학")),
          bound("word", QStringLiteral("%a%")), bound("datefrom", 20150101), bound("dateto", 20150101)}},
    };
    for (const StatementCase& c : cases) {
        const BoundStatement s = recommendedSearch(c.filter);
        // The whole text is compared, so any change in spacing or in the order of the conditions
        // fails the case.
        EXPECT_EQ(s.sql, kSelect + c.conditions) << c.name;
        EXPECT_EQ(s.values, Values{bound("organization", kCouncil)} + c.values) << c.name;
        // No bound value's text may appear in the statement text. The length limit leaves out the
        // empty list name, which every text contains, and other one- or two-character values that
        // could match by chance.
        for (const auto& [name, value] : s.values)
            EXPECT_FALSE(s.sql.contains(value.toString()) && value.toString().size() > 2)
                << c.name << ": a value stands in the statement text";
    }
}

TEST(RecommendedPrices, AsShownImportedAndUploaded)
{
    // A null value shows as empty. Integers get comma groups of three with the minus sign kept in
    // front. A non-numeric text is shown as it is.
    const std::vector<std::pair<QVariant, QString>> shown = {
        {QVariant(), ""},
        {0, "0"},
        {999, "999"},
        {12000, "12,000"},
        {1000000, "1,000,000"},
        {-1500, "-1,500"},
        {QStringLiteral("미정"), "미정"},
    };
    for (const auto& [stored, text] : shown)
        EXPECT_EQ(groupedPrice(stored), text) << stored.toString().toStdString();

    // A text with other characters in it keeps only its digits once the fraction is cut. For
    // example, "1만2천원" gives 12, not a value in the thousands, and a cell with no digit gives the
    // empty text.
    const std::vector<std::pair<QString, QString>> imported = {
        {"12000", "12000"},
        {"12000.5", "12001"},        // a number cell in general format: rounded
        {"12000.4", "12000"},
        {"1.25E+4", "12500"},
        {"12,000", "12000"},
        {"₩12,000.50", "12000"},     // text: the fraction goes first
        {"13,500원", "13500"},
        {"1만2천원", "12"},
        {"", ""},
        {"미정", ""},
    };
    for (const auto& [cell, kept] : imported)
        EXPECT_EQ(importedPrice(cell), kept) << cell.toStdString();

    // Grouping commas are dropped before the rest is read as an integer.
    EXPECT_EQ(uploadPrice("12,000"), 12000);
    EXPECT_EQ(uploadPrice("1,000,000"), 1000000);
    // An empty text, a fraction, a currency sign, a space or letters each throw StoreError instead
    // of storing a number.
    for (const char* bad : {"", "12000.5", "₩1000", "12 000", "미정"})
        EXPECT_THROW(uploadPrice(QString::fromUtf8(bad)), StoreError) << bad;
}

TEST(RecommendedImport, SheetColumnsFillGridColumnsTwoToSixteen)
{
    QStringList sheet;
    // Each cell is padded with spaces so the test can see that texts are copied without trimming.
    for (int c = 1; c <= 17; ++c)
        sheet << QStringLiteral(" cell %1 ").arg(c);
    // The tenth cell lands in the price column and goes through the same conversion as
    // importedPrice, so "15,000원" is kept as 15000.
    sheet[9] = QStringLiteral("15,000원");
    const QStringList row = importedRow(sheet);
    // Sheet cell i goes to grid column i + 2, because the tick and number columns come first and
    // stay empty.
    ASSERT_EQ(row.size(), kRecommendedColumns);
    EXPECT_EQ(row[recCheck], "");
    EXPECT_EQ(row[recNo], "");
    EXPECT_EQ(row[recIsbn], " cell 1 ") << "texts stay untrimmed";
    EXPECT_EQ(row[recPages], " cell 9 ");
    EXPECT_EQ(row[recPrice], "15000");
    EXPECT_EQ(row[recContact], " cell 15 ") << "columns after O are not read";
    // A row with one cell fills every column from the title on with the empty text rather than
    // failing.
    EXPECT_EQ(importedRow({QStringLiteral("978")}).mid(recTitle).join(""), "") << "a short row is empty beyond";
}

TEST(RecommendedImport, RowsAfterTheHeaderNumberedFromOne)
{
    platform::SheetData sheet;
    // The first sheet row is taken as the header and skipped. The empty second row still becomes
    // book row 1, which moves the real book to number 2.
    sheet.rows = {{"ISBN", "도서명"}, {}, {"9788936433673", "채식주의자", "", "", "", "", "", "", "", "9,000"}};
    const QVector<QStringList> rows = importedRows(sheet);
    ASSERT_EQ(rows.size(), 2) << "an empty sheet row is a book row all the same";
    EXPECT_EQ(rows[0][recNo], "1");
    EXPECT_EQ(rows[0].mid(recIsbn).join(""), "");
    EXPECT_EQ(rows[1][recNo], "2");
    EXPECT_EQ(rows[1][recIsbn], "9788936433673");
    EXPECT_EQ(rows[1][recPrice], "9000");
    // A sheet that holds only the header row yields no rows.
    EXPECT_TRUE(importedRows(platform::SheetData{{{"ISBN"}}}).isEmpty()) << "the header alone";
}
