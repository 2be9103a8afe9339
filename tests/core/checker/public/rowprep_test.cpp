// Row preparation, ISBN steps and the address encoders of the public checker.
#include "core/checker/public/rowprep.h"
#include "core/checker/request.h"

#include <gtest/gtest.h>

using namespace publiccheck;

// Each case pairs a raw cell with what its prepare function must return. Traced from the title
// cases, punctuation and whitespace runs become single spaces and the ends are trimmed: "100% 순수?!
// 이야기." gives "100 순수 이야기", and a cell of only dots or spaces comes out empty.
TEST(RowPrep, FieldsAreCleanedLikeTheCatalogueSearchExpects)
{
    struct Case {
        const char* field;
        QString cell;
        QString prepared;
    };
    // Publisher cases: a balanced parenthesised group is dropped wherever it stands ("창비(서울)교육"
    // gives "창비교육"), but an unbalanced one ("한빛(미디어", "한빛)미디어(x") leaves the cell as it was. Year
    // cases: the full date "2019-05-01" is cut to "2019", yet "20-1" only has its dash turned into
    // a space and "19.5" is kept whole.
    const Case cases[] = {
        {"title", QStringLiteral("한국사 - 개정판 (2판)"), QStringLiteral("한국사 개정판 2판")},
        {"title", QStringLiteral("a & b's"), QStringLiteral("a b s")},
        {"title", QStringLiteral("..."), QString()},
        {"title", QStringLiteral("  "), QString()},
        {"title", QStringLiteral("앞\t뒤\r\n끝"), QStringLiteral("앞 뒤 끝")},
        {"title", QStringLiteral("100% 순수?! 이야기."), QStringLiteral("100 순수 이야기")},
        {"author", QStringLiteral("홍길동 ; 김철수"), QStringLiteral("홍길동 김철수")},
        {"author", QStringLiteral("홍길동;"), QStringLiteral("홍길동")},
        {"author", QStringLiteral("지은이: 홍길동/옮긴이_김"), QStringLiteral("지은이 홍길동 옮긴이 김")},
        {"publisher", QStringLiteral("(주)문학동네(출판사)"), QStringLiteral("문학동네")},
        {"publisher", QStringLiteral("도서출판(주) 한빛"), QStringLiteral("도서출판 한빛")},
        {"publisher", QStringLiteral("한빛(미디어"), QStringLiteral("한빛(미디어")},
        {"publisher", QStringLiteral("한빛)미디어(x"), QStringLiteral("한빛)미디어(x")},
        {"publisher", QStringLiteral("창비(서울)교육"), QStringLiteral("창비교육")},
        {"year", QStringLiteral("2019-05-01"), QStringLiteral("2019")},
        {"year", QStringLiteral("19.5"), QStringLiteral("19.5")},
        {"year", QStringLiteral("20-1"), QStringLiteral("20 1")},
        {"year", QString(), QString()},
    };
    // Any field name other than title, author or publisher falls through to prepareYear, so a
    // misspelt field name in a case silently tests the year cleaner.
    for (const Case& c : cases) {
        const std::string f = c.field;
        const QString got = f == "title"    ? prepareTitle(c.cell)
            : f == "author"                 ? prepareAuthor(c.cell)
            : f == "publisher"              ? preparePublisher(c.cell)
                                            : prepareYear(c.cell);
        EXPECT_EQ(got, c.prepared) << c.field << " " << c.cell.toStdString();
    }
}

// Per the cases, option 0 keeps every field, 1 drops the year, 2 drops publisher and year, 3 keeps
// only the title, and 4 keeps title and publisher; the out-of-range -1 behaves like 0. The title
// is never emptied.
TEST(RowPrep, SearchOptionEmptiesTheFieldsItLeavesOut)
{
    const QString t = QStringLiteral("제목"), a = QStringLiteral("저자"), p = QStringLiteral("출판"),
                  y = QStringLiteral("2020-01");
    struct Case {
        int option;
        bool author, publisher, year;
    };
    for (const Case& c : {Case{0, true, true, true}, Case{1, true, true, false}, Case{2, true, false, false},
                          Case{3, false, false, false}, Case{4, false, true, false}, Case{-1, true, true, true}}) {
        const SearchFields f = prepareRow(t, a, p, y, c.option);
        EXPECT_EQ(f.title, t) << c.option;
        EXPECT_EQ(f.author.isEmpty(), !c.author) << c.option;
        EXPECT_EQ(f.publisher.isEmpty(), !c.publisher) << c.option;
        EXPECT_EQ(f.year.isEmpty(), !c.year) << c.option;
    }
}

// runIsbnStep returns the ISBN to send, whether the row is bad, and whether to search by title
// instead. Full strips the dashes of a ten-digit ISBN, sends an empty cell to the title, and marks
// bad a cell of only dashes, eleven digits, or two comma-joined ISBNs (kept as given). Strict
// instead marks an empty cell bad; IsbnOrTitle sends empty and short cells to the title.
TEST(RowPrep, IsbnStepsDecideForThemselves)
{
    struct Case {
        IsbnStep step;
        QString cell;
        QString isbn;
        bool bad;
        bool useTitle;
    };
    const QString isbn10 = QStringLiteral("89-7914-123-4");
    // Twenty-four characters, so length checks reject it while DashFree and the comma-splitting
    // row-level test accept it.
    const QString twoIsbns = QStringLiteral("8979141234,9788979141234");
    const Case cases[] = {
        {IsbnStep::Full, isbn10, QStringLiteral("8979141234"), false, false},
        {IsbnStep::Full, QString(), QString(), false, true},  // a recipe with a title template takes it
        {IsbnStep::Full, QStringLiteral(" -- "), QString(), true, false},
        {IsbnStep::Full, twoIsbns, twoIsbns, true, false},
        {IsbnStep::Full, QStringLiteral("12345678901"), QStringLiteral("12345678901"), true, false},
        {IsbnStep::Strict, QString(), QString(), true, false},
        {IsbnStep::Strict, QStringLiteral(" 978-89-7914-123-4 "), QStringLiteral("9788979141234"), false, false},
        {IsbnStep::IsbnOrTitle, QString(), QString(), false, true},
        {IsbnStep::IsbnOrTitle, QStringLiteral("123"), QString(), false, true},
        {IsbnStep::IsbnOrTitle, isbn10, QStringLiteral("8979141234"), false, false},
        {IsbnStep::Plain, QStringLiteral(" 123-4 "), QStringLiteral("123-4"), false, false},
        {IsbnStep::FlagReset, QStringLiteral("123"), QString(), false, false},
        // Dash-free: any length, never bad.
        {IsbnStep::DashFree, QStringLiteral(" 12-345 "), QStringLiteral("12345"), false, false},
        {IsbnStep::DashFree, twoIsbns, twoIsbns, false, false},
        {IsbnStep::DashFree, QString(), QString(), false, false},
        // Recipes without a step share the one row-level test.
        {IsbnStep::None, QString(), QString(), false, false},
        {IsbnStep::None, isbn10, QString(), false, false},
        {IsbnStep::None, QStringLiteral("123"), QString(), true, false},
        {IsbnStep::None, QStringLiteral("-"), QString(), true, false},
        // ... which looks at every ISBN of a cell that lists several.
        {IsbnStep::None, QStringLiteral("9788937460005,9788937460012"), QString(), false, false},
        {IsbnStep::None, QStringLiteral(" 89-7914-123-4 ,\n978-89-374-6001-2\n"), QString(), false, false},
        {IsbnStep::None, QStringLiteral("89791412,4"), QString(), true, false},
        {IsbnStep::None, QStringLiteral("8979141234,97889374600"), QString(), true, false},
        {IsbnStep::None, QStringLiteral(" , "), QString(), true, false},
    };
    // The step is printed as its int value in failure messages.
    for (const Case& c : cases) {
        const IsbnOutcome o = runIsbnStep(c.step, c.cell);
        EXPECT_EQ(o.isbn, c.isbn) << int(c.step) << " " << c.cell.toStdString();
        EXPECT_EQ(o.bad, c.bad) << int(c.step) << " " << c.cell.toStdString();
        EXPECT_EQ(o.useTitle, c.useTitle) << int(c.step) << " " << c.cell.toStdString();
    }
}

// urlEncodeValue turns a space into '+', keeps the listed punctuation, and escapes '~', '&', '='
// and Hangul as UTF-8 bytes. encodeAddressText escapes spaces as %20 and '+' as %2B in the path
// while keeping "q=a+b", keeps the valid escape %5B but turns the malformed "%zz" into "%25zz",
// and escapes quotes.
TEST(RowPrep, Encoders)
{
    EXPECT_EQ(engine::urlEncodeValue(QStringLiteral("a b!$'()*-.@_~&=가")), QStringLiteral("a+b!$'()*-.@_%7E%26%3D%EA%B0%80"));
    EXPECT_EQ(engine::encodeAddressText(QStringLiteral("/p a/x+y?sort=RK DESC&q=a+b&k=%5B%5D&pct=%zz&\"가\""), false),
              QStringLiteral("/p%20a/x%2By?sort=RK%20DESC&q=a+b&k=%5B%5D&pct=%25zz&%22%EA%B0%80%22"));
}
