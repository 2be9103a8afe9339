// The browser-driven catalogues through the fake window's hidden browsers:
// addresses, the JSON count, the ISBN gate before any navigation, logging,
// blanking and pages that never arrive.
#include "publictestutil.h"

#include "core/checker/decision.h"
#include "core/checker/sitequery.h"

using namespace publictest;
using Browser = engine::CheckerHost::Browser;
using Call = engine::FakeCheckerHost::BrowserCall;

namespace {

// Column headings of the ticked libraries; columnOf finds each library's result column by this
// exact text, so a renamed library breaks every lookup below.
const QString kHwajeong = QStringLiteral("화정시립도서관(고양시)");
const QString kBaekseok = QStringLiteral("백석시립도서관(고양시)");
const QString kYeoju = QStringLiteral("여주도서관(여주시)");
const QString kJeonggwan = QStringLiteral("부산정관도서관(부산)");
const QString kChungnam = QStringLiteral("충청남도평생교육원");
const QString kGalma = QStringLiteral("대전갈마도서관");
const QString kJukjeong = QStringLiteral("보령시립죽정도서관");

// The default ISBN is hyphenated, yet the addresses below carry it as 9788979141234, so the
// hyphens are dropped before sending. The date is a bare year, which the year-range fields use for
// both ends. The publisher is empty.
Book book(const QString& isbn = QStringLiteral("978-89-7914-123-4"))
{
    return {isbn, QStringLiteral("한국사 - 개정판"), QStringLiteral("홍길동"), QString(), QStringLiteral("2019")};
}

// Wraps the JSON in a pre element inside a full page, so the checker has to find the JSON inside
// page markup rather than receive it bare.
QString jsonPage(const QString& json) { return QStringLiteral("<html><head></head><body><pre>") + json + QStringLiteral("</pre></body></html>"); }

} // namespace

TEST(BrowserCatalogues, JsonCountDecidesAndAppends)
{
    struct Case {
        QString json;
        QString cell;
        std::uint32_t colour;
    };
    // Only a whole, non-negative totalbookCount decides. 0 gives 미소장, and 12 gives 소장 whether it
    // is a number or a string. -1, a missing key, a fraction or a page that is not JSON all give
    // 재검색 in the other colour.
    const Case cases[] = {
        {QStringLiteral("{\"totalbookCount\": 0, \"list\": []}"), QStringLiteral("미소장"), engine::kColourNotHeld},
        {QStringLiteral("{\"totalbookCount\": 12}"), QStringLiteral("소장"), engine::kColourHeld},
        {QStringLiteral("{\"totalbookCount\": \"12\"}"), QStringLiteral("소장"), engine::kColourHeld},
        {QStringLiteral("{\"totalbookCount\": -1}"), QStringLiteral("재검색"), engine::kColourOther},
        {QStringLiteral("{\"total\": 3}"), QStringLiteral("재검색"), engine::kColourOther},
        {QStringLiteral("{\"totalbookCount\": 1.5}"), QStringLiteral("재검색"), engine::kColourOther},
        {QStringLiteral("<h1>500 Internal Server Error</h1>"), QStringLiteral("재검색"), engine::kColourOther},
    };
    for (const Case& c : cases) {
        // A fresh window per case. Row 2 holds two ISBNs joined by a comma; this recipe still
        // searches that row and writes its verdict with a leading comma, as the third check
        // expects.
        auto host = window({book(), book(QStringLiteral("9788937460005,9788937460012"))}, {kHwajeong});
        // Every browser call gets the same page, whatever address it asked for.
        host->setBrowserPages([&](const Call&) { return std::optional<QString>(jsonPage(c.json)); });
        run(host);
        const int col = host->columnOf(kHwajeong);
        // The JSON is streamed into each failure message so the failing case can be told apart.
        EXPECT_EQ(host->cell(1, col), c.cell) << c.json.toStdString();
        EXPECT_EQ(host->cellColour(1, col), c.colour) << c.json.toStdString();
        EXPECT_EQ(host->cell(2, col), QStringLiteral(",") + c.cell) << c.json.toStdString();
    }
}

TEST(BrowserCatalogues, JsonAddressLogAndGate)
{
    // Row 2's ISBN "123" fails the gate, so only row 1 opens a page for each of the two libraries.
    auto host = window({book(), book(QStringLiteral("123"))}, {kHwajeong, kBaekseok});
    host->setBrowserPages([](const Call&) { return std::optional<QString>(jsonPage(QStringLiteral("{\"totalbookCount\":3}"))); });
    run(host);
    const auto calls = host->browserCalls();
    ASSERT_EQ(calls.size(), 2u);  // row 2 has a bad ISBN: nothing is opened
    // The encoded title fills a_q while a_q1, a_q2 and a_rq stay empty. a_lib=ME selects 화정 here,
    // and 백석's address carries a_lib=MD instead.
    const QString expected = QStringLiteral(
        "http://catalogue.invalid/center/ux/dataSearch.asp?a_qf=T&a_q=%ED%95%9C%EA%B5%AD%EC%82%AC+%EA%B0%9C%EC%A0%95%ED%8C%90"
        "&a_qf1=T&a_q1=&a_qf2=T&a_q2=&a_rf=T&a_rq=&a_sort=A&a_vp=10&a_lib=ME&a_cp=1&a_mt=&a_loan=");
    EXPECT_EQ(calls[0].url, expected);
    // Fetched by GET in hidden browser WB2, with a positive time-out.
    EXPECT_EQ(calls[0].browser, Browser::WB2);
    EXPECT_TRUE(calls[0].postData.isEmpty());
    EXPECT_GT(calls[0].timeoutMs, 0);
    EXPECT_TRUE(calls[1].url.contains(QLatin1String("a_lib=MD")));
    // The gated row still gets its verdict, ISBN오류, without any page being opened.
    EXPECT_EQ(host->cell(2, host->columnOf(kHwajeong)), QStringLiteral("ISBN오류"));
    // Addresses are logged also for the row that is not opened; 백석 logs its page too.
    const QStringList log = host->logLines();
    // Five lines in all. The entry after the two row-1 addresses is a single page, so only one of
    // the two libraries logs its page. The fourth line repeats row 1's 화정 address because row 2
    // has the same title and the address carries no ISBN.
    ASSERT_EQ(log.size(), 5);
    EXPECT_EQ(log[0], expected);
    EXPECT_EQ(log[2], QStringLiteral("{\"totalbookCount\":3}"));
    EXPECT_EQ(log[3], expected);
}

TEST(BrowserCatalogues, JsonPassTwoSearchesEmptyAndRetryCellsOnly)
{
    // Three rows in the 화정 column: row 1 empty, row 2 already marked 재검색, row 3 already 소장.
    auto host = window({book(), book(), book()}, {kHwajeong});
    const int col = host->columnOf(kHwajeong);
    host->setCell(2, col, QStringLiteral("재검색"));
    host->setCell(3, col, QStringLiteral("소장"));
    host->setBrowserPages([](const Call&) { return std::optional<QString>(jsonPage(QStringLiteral("{\"totalbookCount\":0}"))); });
    // With settings for pass 2 alone, only the empty cell and the 재검색 cell are searched. That
    // gives two browser calls, and row 3's 소장 is left as it was.
    run(host, allHosts(), enginetest::passes(2, 2));
    EXPECT_EQ(host->browserCalls().size(), 2u);
    EXPECT_EQ(host->cell(1, col), QStringLiteral("미소장"));
    EXPECT_EQ(host->cell(2, col), QStringLiteral("미소장"));
    EXPECT_EQ(host->cell(3, col), QStringLiteral("소장"));
}

TEST(BrowserCatalogues, IsbnTabResultPageDetailAndSingles)
{
    auto host = window({book(), book(QString())}, {kYeoju, kJeonggwan, kChungnam, kGalma, kJukjeong});
    // Pages are chosen by address: an ISBN tab label with a count, a zero count inside a font tag,
    // a 총: n건 line, and a 총 n권 line repeated eleven times. Any other address gets no page.
    host->setBrowserPages([](const Call& c) -> std::optional<QString> {
        if (c.url.contains(QLatin1String("/search.do")))
            return QStringLiteral("<a onclick=\"tab_event(5); return false;\" id=tab5 href=\"#book_cate4\">ISBN(3)</A>");
        if (c.url.contains(QLatin1String("/search/search_result.do")))
            return QStringLiteral("<span>총 <font color=\"#c0006d\">0</font>건</span>");
        if (c.url.contains(QLatin1String("/kolas/")))
            return QStringLiteral("<span>총: 2건</span><span>PAGE 1</span>");
        if (c.url.contains(QLatin1String("/ilus/")))
            return QStringLiteral("<strong><span class=\"red\">총 12권</span></strong>\n").repeated(11);
        return std::nullopt;  // the detail search never completes
    });
    run(host);
    const auto calls = host->browserCalls();
    // Row 2: the ISBN tab needs an ISBN, the others search by title.
    ASSERT_EQ(calls.size(), 9u);
    // The ISBN-tab search sends the hyphen-free ISBN as searchKeyword. The ISBN(3) tab label on
    // its page gives 여주 소장.
    EXPECT_EQ(calls[0].url,
              QStringLiteral("https://catalogue.invalid/search.do?bookTid=&cmd=SEARCH&curPageNum=1&pageListSize=10"
                             "&pageSize=10&searchKeyword=9788979141234&searchKind=MA&subSearchKeyword="));
    // 정관 searches title and author, with the year as both start and end year. value3 is empty, as
    // is the book's publisher. The 0 on its page gives 미소장.
    EXPECT_EQ(calls[1].url,
              QStringLiteral("http://catalogue.invalid/search/search_result.do?aon1=AND&aon2=AND&endyear=2019&field1=IT"
                             "&field2=IA&field3=IP&libkind=2&local=&sort=RK%20DESC&startpage=1&startyear=2019"
                             "&value1=%ED%95%9C%EA%B5%AD%EC%82%AC%20%EA%B0%9C%EC%A0%95%ED%8C%90"
                             "&value2=%ED%99%8D%EA%B8%B8%EB%8F%99&value3="));
    // 충남 sends the ISBN in buhovalue1. Its 총: 2건 page gives 소장 in both rows, including row 2's
    // title search with an empty buhovalue1.
    EXPECT_TRUE(calls[2].url.contains(QLatin1String("&buhovalue1=9788979141234&")));
    // 대전갈마 runs in hidden browser WB3 with the title in srchText[].
    EXPECT_EQ(calls[3].browser, Browser::WB3);
    EXPECT_TRUE(calls[3].url.contains(QLatin1String("srchText[]=%ED%95%9C%EA%B5%AD%EC%82%AC+%EA%B0%9C")));
    // 죽정's detail search carries the ISBN in an isbn field. Its page never arrives, so its row-1
    // cell is 재검색.
    EXPECT_TRUE(calls[4].url.contains(QLatin1String("&isbn=9788979141234&")));
    EXPECT_TRUE(calls[6].url.contains(QLatin1String("&buhovalue1=&")));

    auto cell = [&](int row, const QString& lib) { return host->cell(row, host->columnOf(lib)); };
    EXPECT_EQ(cell(1, kYeoju), QStringLiteral("소장"));
    EXPECT_EQ(cell(2, kYeoju), QStringLiteral("ISBN오류"));
    EXPECT_EQ(cell(1, kJeonggwan), QStringLiteral("미소장"));
    EXPECT_EQ(cell(1, kChungnam), QStringLiteral("소장"));
    EXPECT_EQ(cell(2, kChungnam), QStringLiteral("소장"));
    EXPECT_EQ(cell(1, kGalma), QStringLiteral("소장"));
    EXPECT_EQ(cell(1, kJukjeong), QStringLiteral("재검색"));
    // 대전갈마 goes back to a blank page after every run, the others stay.
    EXPECT_EQ(host->browserResets(), (std::vector<Browser>{Browser::WB3, Browser::WB3}));
}

TEST(BrowserCatalogues, PageThatNeverArrivesTakesTheFailureText)
{
    auto host = window({book()}, {kYeoju, kHwajeong});
    // With no pages configured, every browser call comes back empty. 여주 then writes 오류 : followed
    // by the engine's time-out message, while 화정 writes 재검색.
    run(host);  // no pages at all
    EXPECT_EQ(host->cell(1, host->columnOf(kYeoju)),
              QStringLiteral("오류 :") + engine::kBrowserTimeoutMessage);
    EXPECT_EQ(host->cell(1, host->columnOf(kHwajeong)), QStringLiteral("재검색"));
}

TEST(BrowserCatalogues, RefusedPageSaysWhyInsteadOfATimeOut)
{
    auto host = window({book()}, {kYeoju, kHwajeong});
    // The browser's failure text replaces the time-out message after 여주's 오류 : prefix. 화정 still
    // writes 재검색.
    host->setBrowserFailure(QStringLiteral("certificate error: the authority is invalid"));
    run(host);  // the browser refuses every page
    EXPECT_EQ(host->cell(1, host->columnOf(kYeoju)), QStringLiteral("오류 :certificate error: the authority is invalid"));
    EXPECT_EQ(host->cell(1, host->columnOf(kHwajeong)), QStringLiteral("재검색"));
}
