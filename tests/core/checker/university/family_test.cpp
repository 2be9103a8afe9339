// Verdicts of the search-result catalogue family, one table of pages per
// marker set or member variant, each run through the real checker against a
// loopback catalogue (or the fake window's hidden browser for browser rows).
#include "universitytest.h"

#include "core/text/codepage.h"

using namespace unitest;

namespace {

const QString kHeld = QStringLiteral("소장");
const QString kNotHeld = QStringLiteral("미소장");
const QString kAgain = QStringLiteral("재검색");

struct Case {
    const char* what;
    std::string page;
    QString verdict;
};

class Family : public UniversityRun {
protected:
    void check(const QString& library, const std::vector<Case>& cases)
    {
        std::vector<std::string> pages;
        for (const auto& c : cases)
            pages.push_back(c.page);
        const QStringList got = verdicts(library, pages);
        ASSERT_EQ(got.size(), qsizetype(cases.size()));
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(got[qsizetype(i)], cases[i].verdict) << library.toStdString() << ": " << cases[i].what;
    }
};

std::string countLine(const std::string& count) { return "<div>검색결과 <strong>" + count + "</strong>건 출력</div>"; }

} // namespace

// Count before "</strong>건 출력" (set A). A count is the whole run of digits,
// so 10 and 20 are held too.
TEST_F(Family, CountBeforeSetA)
{
    check(QStringLiteral("가톨릭대학교성신교정도서관"),
          {{"count 3", countLine("3"), kHeld},
           {"count 2", countLine("2"), kHeld},
           {"count 20", countLine("20"), kHeld},
           {"count 10", countLine("10"), kHeld},
           {"no hits", countLine("0"), kNotHeld},
           {"no hits beside a count of 5", countLine("5") + countLine("0"), kNotHeld},
           {"blank between </strong> and 건", "<strong>3</strong> 건 출력", kAgain},
           {"line break between </strong> and 건", "<strong>3</strong>\n건 출력", kAgain},
           {"page starts with the held marker", "</strong>건 출력 and more", kAgain},
           {"letter before the held marker", "<strong>x</strong>건 출력", kAgain},
           {"error page", "<html><body>Service Unavailable</body></html>", kAgain},
           {"empty page", "", kAgain}});
}

// Set B: the no-result sentence exactly in <span>.
TEST_F(Family, CountBeforeSetB)
{
    check(QStringLiteral("가천대학교중앙도서관"),
          {{"count 4", countLine("4"), kHeld},
           {"no-result sentence", "<div><span>검색결과가 없습니다.</span></div>", kNotHeld},
           {"sentence not wrapped in span", "<p>검색결과가 없습니다.</p>", kAgain},
           {"zero count without the sentence", countLine("0"), kAgain}});
}

// Set D (/catalog/search/): the count in a span before "건</div>".
TEST_F(Family, CountBeforeSetD)
{
    check(QStringLiteral("연세대학교의학도서관"),
          {{"count 7", "총 <span class=\"count\">7</span>건</div>", kHeld},
           {"count 0", "<div>총 <span class=\"count\">0</span>건</div>", kNotHeld},
           {"count 0 quoted differently", "<div>총 <span class='count'>0</span>건</div>", kAgain}});
}

// Set E after the squeeze of tabs, blanks and &nbsp;.
TEST_F(Family, SqueezedSetE)
{
    check(QStringLiteral("인천대학교학산도서관"),
          {{"blanks around the count", "<strong> 4 </strong> 건 &nbsp;출력", kHeld},
           {"tab and blanks, no hits", "<strong>\t0 </strong>건  출력", kNotHeld},
           {"line break is not squeezed", "<strong>4</strong>\n건 출력", kAgain}});
}

// Set F over the lenient fetch: any count, 0 included, is held.
TEST_F(Family, AnyDigitSetF)
{
    check(QStringLiteral("이화여자대학교도서관"),
          {{"count 20", countLine("20"), kHeld},
           {"count 0", countLine("0"), kHeld},
           {"no-result paragraph", "<p>검색결과가 없습니다. 입력한 검색어를 확인하시기 바랍니다.</p>", kNotHeld},
           {"error status page without markers", "<h1>404</h1>", kAgain}});
}

// Total-count members: the digit after the held marker, after the squeeze.
TEST_F(Family, TotalCountSetH)
{
    const std::string zero = "총 <strong>0</strong>건 중 <strong>0</strong>건 출력";
    check(QStringLiteral("서울시립대학교중앙도서관"),
          {{"total 12, 10 shown", "총 <strong>12</strong>건 중 <strong>10</strong>건 출력", kHeld},
           {"total 20", "총 <strong>20</strong>건 중 <strong>10</strong>건 출력", kHeld},
           {"total 0 and 0 shown", zero, kNotHeld},
           {"zero line worded differently", "총 <strong>0</strong>건이 검색되었습니다", kAgain},
           {"held marker ends the page", "총 <strong>", kAgain},
           {"no count line", "<p>점검 중</p>", kAgain}});
}

TEST_F(Family, TotalCountSetsJKLN)
{
    check(QStringLiteral("청주대학교중앙도서관"),
          {{"total 12, 10 shown", "총 <strong>12</strong>건 중 <strong>10</strong>건 출력", kHeld},
           {"positive total, 0 shown", "총 <strong>5</strong>건 중 <strong>0</strong>건 출력", kNotHeld}});
    check(QStringLiteral("남서울대학교성암기념중앙도서관"),
          {{"total 0, anything after", "<b class=\"t\">총 <strong>0</strong>건 (검색어 확인)</b>", kNotHeld},
           {"total 3", "총 <strong>3</strong>건 중 <strong>3</strong>건 출력", kHeld}});
    check(QStringLiteral("부산가톨릭대학교도서관"),
          {{"total 0", "총 <strong>0</strong>건 중 <strong>0</strong>건 출력", kNotHeld},
           {"total 7", "총 <strong>7</strong>건 중", kHeld}});
    check(QStringLiteral("예수대학교도서관"),
          {{"3 shown", "총 <strong>3</strong>건 중 <strong>3</strong>건 출력", kHeld},
           {"0 and 0", "총 <strong>0</strong>건 중 <strong>0</strong>건 출력", kNotHeld}});
}

// Set M: the count line inside a div, joined over line breaks, quotes squeezed.
TEST_F(Family, TotalCountSetMJoinsLines)
{
    check(QStringLiteral("충남대학교도서관"),
          {{"line broken over lines", "<div style=\"float:left\">총\r\n <strong>3</strong>건 중\n<strong>3</strong>건 출력</div>",
            kHeld},
           {"0 and 0 over lines", "<div style=\"float:left\">총\n<strong>0</strong>건\n중<strong>0</strong>건 출력</div>",
            kNotHeld},
           {"count line outside the div", "<span>총 <strong>3</strong>건</span>", kAgain}});
}

// Set P, tested with its blanks: exactly one blank on either side of "중".
TEST_F(Family, UnsqueezedSetP)
{
    check(QStringLiteral("세명대학교민송도서관"),
          {{"one blank each", "총 <strong>4</strong>건 중 <strong>4</strong>건 출력", kHeld},
           {"two blanks", "총 <strong>4</strong>건  중 <strong>4</strong>건 출력", kAgain},
           {"tab", "총 <strong>4</strong>건\t중 <strong>4</strong>건 출력", kAgain},
           {"&nbsp;", "총 <strong>4</strong>건&nbsp;중 <strong>4</strong>건 출력", kAgain},
           {"no hits", "<strong>0</strong>건 출력", kNotHeld}});
}

// Set Q: without the held marker the book is not held; an empty page is no verdict.
TEST_F(Family, TotalPresenceSetQ)
{
    check(QStringLiteral("서강대학교로욜라도서관"),
          {{"total 7", "총 <strong>7</strong>건 중 <strong>7</strong>건 출력", kHeld},
           {"total 0", "총 <strong>0</strong>건 중 <strong>0</strong>건 출력", kAgain},
           {"error page", "<h1>Error</h1>", kNotHeld},
           {"empty page", "", kAgain}});
}

// No-result members: the not-held text or else held; an empty page is no verdict.
TEST_F(Family, NoResultSetsRST)
{
    check(QStringLiteral("경기대학교금화도서관"),
          {{"sentence inside a longer one", "<p>검색결과가 없습니다. 입력한 검색어를 확인하시기 바랍니다.</p>", kNotHeld},
           {"a result list", "<ul><li>책</li></ul>", kHeld},
           {"empty page", "", kAgain}});
    check(QStringLiteral("단국대학교율곡도서관(천안)"),
          {{"zero line", countLine("0"), kNotHeld}, {"count 10", countLine("10"), kHeld}});
    check(QStringLiteral("한남대학교중앙도서관"),
          {{"span sentence", "<span>검색결과가 없습니다.</span>", kNotHeld},
           {"plain sentence", "검색결과가 없습니다.", kHeld}});
}

// No-result members decode by the detected code page.
TEST_F(Family, NoResultCodePages)
{
    const std::string cp949 = encodeCp949(QStringLiteral("<p>검색결과가 없습니다.</p>")).toStdString();
    const std::string utf8 = "<p>검색결과가 없습니다.</p>";
    const QString lib = QStringLiteral("경기대학교중앙도서관");
    EXPECT_EQ(verdicts(lib, {cp949}, "text/html"), QStringList{kNotHeld});
    EXPECT_EQ(verdicts(lib, {utf8}, "text/html; charset=UTF-8"), QStringList{kNotHeld});
    EXPECT_EQ(verdicts(lib, {"<meta charset=utf-8>" + utf8}, "text/html"), QStringList{kNotHeld});
    // UTF-8 that names no charset is read as code page 949: the marker never matches.
    EXPECT_EQ(verdicts(lib, {utf8}, "text/html"), QStringList{kHeld});
}

// Browser rows: the markers were written against a browser that spelled tags in
// capitals with unquoted attributes; pages in either spelling give the same verdicts.
TEST_F(Family, BrowserRowsReadBothSpellings)
{
    check(QStringLiteral("한림대학교도서관"),
          {{"legacy count 3", "<DIV>검색결과 <STRONG>3</STRONG>건 출력</DIV>", kHeld},
           {"modern count 3", "<div>검색결과 <strong>3</strong>건 출력</div>", kHeld},
           {"legacy no result", "<DIV class=r><SPAN>검색결과가 없습니다.</SPAN></DIV>", kNotHeld},
           {"modern no result", "<div class=\"r\"><span>검색결과가 없습니다.</span></div>", kNotHeld},
           {"modern count 0 without sentence", "<strong>0</strong>건 출력", kAgain}});
    check(QStringLiteral("동신대학교중앙도서관"),
          {{"legacy count 12", "<STRONG>12</STRONG>건 출력", kHeld},
           {"modern count 12", "<strong>12</strong>건 출력", kHeld},
           {"legacy no hits", "<STRONG>0</STRONG>건 출력", kNotHeld},
           {"modern no hits", "<strong>0</strong>건 출력", kNotHeld}});
    check(QStringLiteral("순천향대학교중앙도서관"),
          {{"modern count 7", "<strong>7</strong>건 출력", kHeld},
           {"mixed: 10 capitalised, 7 lower-case", "<STRONG>10</STRONG>건 출력 <strong>7</strong>건 출력", kHeld},
           {"modern no hits", "<strong>0</strong>건 출력", kNotHeld}});
    check(QStringLiteral("경일대학교도서관"),
          {{"legacy count 5", "<STRONG>5</STRONG>건 출력", kHeld},
           {"legacy no result", "<SPAN>검색결과가 없습니다.</SPAN>", kNotHeld}});
}
