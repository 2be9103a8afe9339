// Decision shapes, result texts, the append and re-search rules, ISBN splitting.
#include "core/checker/decision.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

// Builds a CountDigit decision with one held and one not-held marker. The side says whether the
// count sits before or after the held marker. The zero verdict is what a count of 0 yields.
Decision count(Side side, Verdict zero, QString held, QString notHeld)
{
    Decision d;
    d.shape = Shape::CountDigit;
    d.side = side;
    d.zeroVerdict = zero;
    d.held = QStringList{held};
    d.notHeld = QStringList{notHeld};
    return d;
}

// Folds each verdict and a thrown DecisionError into one value a table can compare.
enum class Out { Held, NotHeld, Undecided, Failure };

// A DecisionError becomes Failure. The last return covers a verdict outside the three handled
// ones.
Out run(const QString& page, const Decision& d, const QString& isbn = {})
{
    try {
        switch (decide(page, d, isbn)) {
        case Verdict::Held:
            return Out::Held;
        case Verdict::NotHeld:
            return Out::NotHeld;
        case Verdict::Undecided:
            return Out::Undecided;
        }
    } catch (const DecisionError&) {
        return Out::Failure;
    }
    return Out::Failure;
}

} // namespace

// The held marker begins with "</em>", so "<em>N" + held places the count N just before it. Cases
// show several behaviours. The whole number is read. A not-held marker beats a held one. A
// non-digit or nothing before the marker is a failure. A not-held marker starting with 0 does not
// match inside a larger number such as 10. A one-marker shape gives Held whenever its not-held
// marker is absent. A two-marker not-held text has {ISBN} replaced by the checked ISBN.
TEST(Decision, ShapesTable)
{
    const QString held = QStringLiteral("</em>Resultsfor<em>PrimoLocalRepository</em>");
    const QString none = QStringLiteral("<em>0</em>Resultsfor<em>PrimoLocalRepository</em>");
    const Decision anyDigit = count(Side::Before, Verdict::Held, held, none);
    const Decision nonZero = count(Side::Before, Verdict::Undecided, held, none);
    const Decision after = count(Side::After, Verdict::Undecided, QStringLiteral("<span class=\"totalHits\">"),
                                 QStringLiteral("Search resulted in no hits."));
    Decision princeton = count(Side::Before, Verdict::Undecided, QStringLiteral("ResultsforAllPrincetonLibraries"),
                               QStringLiteral("0ResultsforAllPrincetonLibraries"));
    Decision oxford;
    oxford.shape = Shape::OneMarker;
    oxford.notHeld = QStringList{QStringLiteral("0ResultsforSearchEverything")};
    Decision cambridge;
    cambridge.shape = Shape::TwoMarker;
    cambridge.held = QStringList{QStringLiteral("ISBN-13:")};
    cambridge.notHeld = QStringList{QStringLiteral("<h4>Invalid ISBN entered</h4>"),
                                    QStringLiteral("The ISBN {ISBN} does not exist")};

    struct Case {
        const char* what;
        QString page;
        const Decision& d;
        Out expected;
    };
    const Case cases[] = {
        {"count 1 before the marker", "<em>1" + held, anyDigit, Out::Held},
        {"the whole count is read: 10 is held under nonzero", "<em>10" + held, nonZero, Out::Held},
        {"125 is held", "<em>125" + held, nonZero, Out::Held},
        {"true zero under nonzero: undecided", "x0" + held, nonZero, Out::Undecided},
        {"true zero under any-digit: the shape's zero verdict", "x0" + held, anyDigit, Out::Held},
        {"not-held marker wins over the held one", none + "<em>3" + held, anyDigit, Out::NotHeld},
        {"no marker at all", "<html>nothing</html>", anyDigit, Out::Undecided},
        {"a letter before the marker is a failure", "<em>a" + held, anyDigit, Out::Failure},
        {"marker at the page start is a failure", held + "tail", anyDigit, Out::Failure},
        {"count after the marker", "<span class=\"totalHits\">27</span>", after, Out::Held},
        {"count 0 after the marker", "<span class=\"totalHits\">0</span>", after, Out::Undecided},
        {"marker ending the page, side after", "<span class=\"totalHits\">", after, Out::Failure},
        {"not-held beginning with 0 is not found inside 10", "10ResultsforAllPrincetonLibraries", princeton,
         Out::Held},
        {"...nor inside 20", "20ResultsforAllPrincetonLibraries", princeton, Out::Held},
        {"...but is found on its own", "of0ResultsforAllPrincetonLibraries", princeton, Out::NotHeld},
        {"one-marker: 100 results is held", "100ResultsforSearchEverything", oxford, Out::Held},
        {"one-marker: 0 results", "Page:0ResultsforSearchEverything", oxford, Out::NotHeld},
        {"one-marker: an unexpected page is held", "<html>other</html>", oxford, Out::Held},
        {"two-marker held", "<td>ISBN-13: 9780000000000</td>", cambridge, Out::Held},
        {"two-marker second not-held marker holds the ISBN", "The ISBN 0123456789 does not exist ISBN-13:",
         cambridge, Out::NotHeld},
        {"two-marker: another ISBN in the sentence does not count", "The ISBN 9999999999 does not exist",
         cambridge, Out::Undecided},
        {"an empty page is never a verdict", "", oxford, Out::Failure},
        {"a blank page neither", " \r\n\t", cambridge, Out::Failure},
    };
    // Every case checks the ISBN 0123456789, which is the value that fills {ISBN} in the
    // two-marker not-held text.
    for (const auto& c : cases)
        EXPECT_EQ(run(c.page, c.d, QStringLiteral("0123456789")), c.expected) << c.what;
}

// Presence gives Held when the marker appears and NotHeld otherwise. PresenceCount also reads the
// count after the marker: 3 gives Held and 0 gives Undecided.
TEST(Decision, PresenceShapes)
{
    Decision p;
    p.shape = Shape::Presence;
    p.held = QStringList{QStringLiteral("소장")};
    EXPECT_EQ(run(QStringLiteral("a 소장"), p), Out::Held);
    EXPECT_EQ(run(QStringLiteral("none"), p), Out::NotHeld);
    p.shape = Shape::PresenceCount;
    p.side = Side::After;
    EXPECT_EQ(run(QStringLiteral("none"), p), Out::NotHeld);
    EXPECT_EQ(run(QStringLiteral("소장3"), p), Out::Held);
    EXPECT_EQ(run(QStringLiteral("소장0"), p), Out::Undecided);
}

// The failure message names the character found where the count should be, here the '/' before the
// marker.
TEST(Decision, NonDigitFailureNamesTheCharacter)
{
    const Decision d = count(Side::Before, Verdict::Undecided, QStringLiteral("건"), QStringLiteral("없음"));
    try {
        decide(QStringLiteral("/건"), d);
        FAIL();
    } catch (const DecisionError& e) {
        EXPECT_STREQ(e.what(), "'/' is not a valid integer value");
    }
}

// Empty pages, and pages of only spaces, line breaks, tabs or a NUL character, all throw. With one
// visible character the page is read, and the missing marker gives NotHeld.
TEST(Decision, APageOfBlanksIsNoPage)
{
    Decision p;
    p.shape = Shape::Presence;
    p.held = QStringList{QStringLiteral("소장")};
    for (const QString& blank : {QString(), QStringLiteral(" \r\n\t "), QString(QChar(0)) + QStringLiteral("\n")})
        EXPECT_THROW(decide(blank, p), DecisionError) << qPrintable(blank);
    // One character more is a page: read as usual.
    EXPECT_EQ(run(QStringLiteral("\n x \n"), p), Out::NotHeld);
}

// Each verdict has its own cell text and colour. Undecided has colour 0.
TEST(Writing, TextsAndColours)
{
    EXPECT_EQ(verdictText(Verdict::Held), QStringLiteral("소장"));
    EXPECT_EQ(verdictText(Verdict::NotHeld), QStringLiteral("미소장"));
    EXPECT_EQ(verdictText(Verdict::Undecided), QStringLiteral("재검색"));
    EXPECT_EQ(verdictColour(Verdict::Held), 0x0000FFu);
    EXPECT_EQ(verdictColour(Verdict::NotHeld), 0xFF0000u);
    EXPECT_EQ(verdictColour(Verdict::Undecided), 0u);
}

// With one ISBN, composeCell replaces the cell. With several ISBNs, split by comma or newline, it
// appends ",text"; a trailing comma alone is enough. Passing append=false always replaces.
// failureCell prefixes the message only when the second flag of FailureText is set, as with colon
// but not blank. A default FailureText writes the undecided text and ignores the message.
TEST(Writing, AppendRuleAndFailureTexts)
{
    EXPECT_EQ(composeCell("미소장", "8934972467", "소장"), "소장");
    EXPECT_EQ(composeCell("", "8934972467,9788965700036", "소장"), ",소장");
    EXPECT_EQ(composeCell(",소장", "8934972467\n9788965700036", "미소장"), ",소장,미소장");
    EXPECT_EQ(composeCell("", "8934972467,", "재검색"), ",재검색");
    EXPECT_EQ(composeCell("a", "1,2", "재검색2", /*append=*/false), "재검색2");

    const FailureText colon{QStringLiteral("오류:"), true, true};
    const FailureText blank{QStringLiteral("오류 "), true, false};
    EXPECT_EQ(failureCell(colon, "", "1", "HTTP/1.1 500 Internal Server Error"),
              "오류:HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(failureCell(colon, ",소장", "1,2", "x"), ",소장,오류:x");
    EXPECT_EQ(failureCell(blank, ",소장", "1,2", "x"), "오류 x");
    EXPECT_EQ(failureCell(FailureText{}, "", "1", "ignored"), "재검색");
}

// Pass 1 always queries. In later passes, Narrow queries only a cell whose trimmed text is the
// undecided text, while Wide also queries an empty cell. A held cell, a comma-prefixed undecided
// cell on pass 3 and a "재검색2" cell are not queried.
TEST(Writing, ReSearchRule)
{
    EXPECT_TRUE(shouldQuery(1, "소장", Research::Narrow));
    EXPECT_TRUE(shouldQuery(2, " 재검색 ", Research::Narrow));
    EXPECT_FALSE(shouldQuery(2, "소장", Research::Wide));
    EXPECT_FALSE(shouldQuery(2, "", Research::Narrow));
    EXPECT_TRUE(shouldQuery(2, "", Research::Wide));
    EXPECT_FALSE(shouldQuery(3, ",재검색", Research::Wide));
    EXPECT_FALSE(shouldQuery(2, "재검색2", Research::Wide));
}

// Cleaning drops hyphens, spaces and line ends. Splitting cuts at commas and line breaks and drops
// empty pieces. With the second argument true, a quoted piece stays whole. The length check
// accepts ten characters ending in X and rejects twelve digits.
TEST(IsbnCells, CleaningAndSplitting)
{
    EXPECT_EQ(cleanIsbnCell(" 978-89-6570-003-6 \r\n"), "9788965700036");
    EXPECT_EQ(splitIsbns(cleanIsbnCell("978-89-6570-003-6, 89-349-7246-7")),
              (QStringList{"9788965700036", "8934972467"}));
    EXPECT_EQ(splitIsbns("8934972467\r\n9788965700036\n"), (QStringList{"8934972467", "9788965700036"}));
    EXPECT_EQ(splitIsbns(",,1,"), QStringList{"1"});
    EXPECT_TRUE(splitIsbns("").isEmpty());
    EXPECT_EQ(splitIsbns("\"1,2\",3", true), (QStringList{"1,2", "3"}));
    EXPECT_TRUE(isbnLengthValid("123456789X"));
    EXPECT_FALSE(isbnLengthValid("978896570003"));
}
