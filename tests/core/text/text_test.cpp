#include "core/text/textfilters.h"

#include <gtest/gtest.h>

namespace {

const ReplaceFlags kAll{true, false};

TEST(MultiStringReplace, LaterPatternsWorkOnEarlierOutput)
{
    EXPECT_EQ(MultiStringReplace("ab", {"a", "b"}, {"b", "c"}, kAll), "cc");
    // The other order gives a different result.
    EXPECT_EQ(MultiStringReplace("ab", {"b", "a"}, {"c", "b"}, kAll), "bc");
}

TEST(MultiStringReplace, FlagsAndEmptyInputs)
{
    struct Case {
        QString text;
        QStringList patterns;
        QStringList replacements;
        ReplaceFlags flags;
        QString expected;
    };
    const Case cases[] = {
        {"a a a", {" "}, {""}, {true, false}, "aaa"},
        {"a a a", {" "}, {""}, {false, false}, "aa a"},
        {"Tab\tTAB\ttab", {"tab"}, {"x"}, {true, false}, "Tab\tTAB\tx"},
        {"Tab\tTAB\ttab", {"tab"}, {"x"}, {true, true}, "x\tx\tx"},
        {"Tab\tTAB\ttab", {"tab"}, {"x"}, {false, true}, "x\tTAB\ttab"},
        // Replaced text is not scanned again by the same pair.
        {"aa", {"a"}, {"aa"}, {true, false}, "aaaa"},
        {"서울 도서관", {" ", "도서관"}, {"", "Library"}, {true, false}, "서울Library"},
        // Empty pattern, empty text and empty lists leave the text as it is.
        {"abc", {""}, {"x"}, {true, false}, "abc"},
        {"", {"a"}, {"b"}, {true, false}, ""},
        {"abc", {}, {}, {true, false}, "abc"},
        {"> 3 <", {" ", "\t", ">", "<"}, {"", "", "", ""}, {true, false}, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.patterns.join('|').toStdString());
        EXPECT_EQ(MultiStringReplace(c.text, c.patterns, c.replacements, c.flags), c.expected);
    }
}

TEST(MultiStringReplace, ListLengthsMustMatch)
{
    try {
        MultiStringReplace("abc", {"a", "b"}, {"x"}, kAll);
        FAIL() << "no assertion";
    } catch (const AssertionError& e) {
        EXPECT_STREQ(e.what(), "Pattern array lengths differ");
        EXPECT_EQ(e.unit(), "Unit6");
    }
}

TEST(DigitsOnly, KeepsAsciiDigitsInOrder)
{
    const std::pair<QString, QString> cases[] = {
        {"ISBN 978-89-364-3367-3", "9788936433673"},
        {"₩12,500원", "12500"},
        {"-1.5", "15"},
        {"٣٤５", ""},  // digits of other scripts do not count
        {"no digits", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(DigitsOnly(text), expected);
    }
}

// Both strippers give the same results; for StripTags the stray-bracket cases
// are our choice, for StripTagsLenient they are the contract.
TEST(StripTags, Cases)
{
    const std::pair<QString, QString> cases[] = {
        {"a<b>c<d>e", "ace"},
        {"<b>7</b>", "7"},
        {"<i>one</i><i>two</i>", "onetwo"},
        {"keep  blanks <br> here", "keep  blanks  here"},
        {"no tags > here", "no tags > here"},        // no "<": unchanged, ">" included
        {"x>y<b>z", "x yz"},                          // stray ">" becomes one blank
        {">>a<b>c", "  ac"},                          // leftmost first, one per ">"
        {"word < other", "word < other"},             // "<" without ">" stays
        {"<b>word< rest", "word< rest"},
        {"<b>x</b> > tail", "x > tail"},              // ">" after the last tag stays
        {"a<<b>c", "ac"},                             // two "<" before one ">"
        {"a>b<c", "a b<c"},                           // stray ">" blanked, dangling "<" kept
        {"", ""},
        {"<소장>소장 1건", "소장 1건"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(StripTagsLenient(text), expected);
        EXPECT_EQ(StripTags(text), expected);
    }
}

// Reference: the step-by-step loop as written down, to cross-check the
// single-pass implementation on many mixed inputs.
QString stripStepByStep(QString w)
{
    for (;;) {
        const qsizetype a = w.indexOf('<');
        if (a < 0)
            return w;
        const qsizetype b = w.indexOf('>');
        if (b < 0)
            return w;
        if (b < a)
            w[b] = ' ';
        else
            w.remove(a, b - a + 1);
    }
}

TEST(StripTags, MatchesStepByStepLoopOnMixedInputs)
{
    const QString alphabet = QStringLiteral("<>a ");
    // Every text of up to 7 characters over "<", ">", "a", " ".
    for (int len = 0; len <= 7; ++len) {
        int total = 1;
        for (int i = 0; i < len; ++i)
            total *= alphabet.size();
        for (int n = 0; n < total; ++n) {
            QString text;
            for (int i = 0, k = n; i < len; ++i, k /= alphabet.size())
                text.append(alphabet.at(k % alphabet.size()));
            ASSERT_EQ(StripTagsLenient(text), stripStepByStep(text)) << text.toStdString();
        }
    }
}

TEST(StripTags, LargePageEndsQuickly)
{
    // A page of many tags must not take quadratic time.
    QString page;
    for (int i = 0; i < 100000; ++i)
        page += QStringLiteral("<td>%1</td>").arg(i % 10);
    const QString stripped = StripTagsLenient(page);
    EXPECT_EQ(stripped.size(), 100000);
}

TEST(CountOccurrences, Cases)
{
    struct Case {
        QString text;
        QString sub;
        int start;
        int expected;
    };
    const Case cases[] = {
        {"two words", " ", 1, 1},
        {"a  b", " ", 1, 2},
        {"a b ", " ", 1, 2},        // blank at the very end counts
        {"aaaa", "aa", 1, 3},       // overlapping occurrences
        {"abab", "ab", 1, 2},       // occurrence ending on the last character
        {"a b c", " ", 3, 1},       // search from position 3
        {"a b c", " ", 4, 1},
        {"a b", "", 1, 0},          // empty subtext
        {"a b", " ", 4, 0},         // start beyond the end
        {"a b", " ", 0, 0},         // start below 1
        {"a b", " ", -5, 0},
        {"", " ", 1, 0},
        {"Aa", "a", 1, 1},          // exact comparison
        {"ab", "abc", 1, 0},        // subtext longer than what remains
        {"김 영 희", " ", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / [" + c.sub.toStdString() + "] / " + std::to_string(c.start));
        EXPECT_EQ(CountOccurrences(c.text, c.sub, c.start), c.expected);
    }
}

} // namespace
