// Category paths, stored introduction and contents texts, the not-found list clean-up.
#include "core/biblio/bookrecords.h"

#include <gtest/gtest.h>

using namespace biblio;

namespace {
std::string levels(const QString& path)
{
    const auto l = SplitCategoryPath(path);
    return (l[0] + QLatin1Char('|') + l[1] + QLatin1Char('|') + l[2]).toStdString();
}
} // namespace

TEST(SplitCategoryPath, LevelsTwoToFour)
{
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"국내도서>소설/시/희곡>한국소설>2000년대 한국소설", "소설/시/희곡|한국소설|2000년대한국소설"},
        {"국내도서>소설/시/희곡>한국소설>2000년대 한국소설>더>깊이", "소설/시/희곡|한국소설|2000년대한국소설"},
        {"국내도서>  경제 경영 ", "경제경영||"},
        {"국내도서", "||"},
        {"", "||"},
        // Adjacent separators cut once; line breaks cut like ">".
        {"국내도서>>인문학\r\n철학>>\n", "인문학|철학|"},
        // A quoted stretch is never cut; its marks stay.
        {"국내도서>\"A>B\" 시리즈>'C\nD'", "\"A>B\"시리즈|'C\nD'|"},
        // What the book-table lookup shows: three levels, the first one is dropped.
        {"소설>한국소설>현대", "한국소설|현대|"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levels(QString::fromUtf8(c.path)), c.expected) << c.path;
}

TEST(StoredTexts, IntroductionLosesTagsAndEveryBracket)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p>한강의 <b>첫</b> 연작소설</p>", "한강의 첫 연작소설"},
        {"a &lt;b&gt; c", "a b c"},
        // A ">" before any "<" is blanked by the tag removal, the lone "<" deleted.
        {"3 > 2 < 4", "3   2  4"},
        {"끝나지 않는 <태그", "끝나지 않는 태그"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanIntroText(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST(StoredTexts, ContentsLoseBreaksInOrder)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p>1부 봄</p><br><p>2부 여름</p>", "1부 봄2부 여름"},
        {"1장<BR>2장</BR>3장</br>", "1장2장3장"},
        // Entities go after the tags: an escaped break leaves its letters.
        {"1장&lt;br&gt;2장", "1장br2장"},
        // Mixed case is no break tag: only its brackets go.
        {"1장<Br>2장", "1장Br2장"},
        {"a < b", "a  b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanIndexText(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST(NotFoundList, RepeatsAndOtherFormsGo)
{
    const struct {
        QStringList in;
        QStringList out;
    } cases[] = {
        {{}, {}},
        {{"8936433679", "x", "9788936433673"}, {"8936433679", "x"}},
        {{"9788936433673", "8936433679"}, {"9788936433673"}},
        {{"8936433679", " 8936433679 ", "8936433679"}, {"8936433679"}},
        // Case counts.
        {{"893643367X", "893643367x"}, {"893643367X", "893643367x"}},
        {{"a", "", "b", "  ", ""}, {"a", "", "b"}},
        // A line that no conversion accepts has the other form "0".
        {{"0", "89-3643-36", "0"}, {"89-3643-36"}},
        // A wrong check digit below the ISBN-10 computed from it: the upper line goes
        // at the lower line's turn.
        {{"8936433679", "9788936433670"}, {"9788936433670"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutRepeatedIsbns(c.in), c.out) << c.in.join(',').toStdString();
}

TEST(NotFoundList, MemoLinesCountLikeTheMemo)
{
    EXPECT_EQ(memoLines(""), QStringList());
    EXPECT_EQ(memoLines("a"), QStringList({"a"}));
    EXPECT_EQ(memoLines("a\n"), QStringList({"a"}));
    EXPECT_EQ(memoLines("a\r\n\r\nb"), QStringList({"a", "", "b"}));
    EXPECT_EQ(memoLines("\n"), QStringList({""}));
}
