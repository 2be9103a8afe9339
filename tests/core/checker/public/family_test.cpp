// The total-search and hit-count families against loopback catalogues:
// exact requests per variant, verdicts, ISBN handling, failures and passes.
#include "publictestutil.h"

#include "core/checker/decision.h"

using namespace publictest;
using engine::kColourHeld;
using engine::kColourNotHeld;
using engine::kColourOther;
using testsupport::FixtureResponse;
using testsupport::RecordedRequest;

namespace {

// 가양 and 곰달래 are served by the https fixture and 도곡 by the http one, as the routes and request
// counts in the tests below show.
const QString kGayang = QStringLiteral("가양도서관(강서구)");
const QString kGomdallae = QStringLiteral("곰달래도서관(강서구)");
const QString kDogok = QStringLiteral("도곡정보문화도서관");
const QString kYangpyeong = QStringLiteral("양평군립중앙도서관");
const QString kYangdong = QStringLiteral("양평군립양동도서관");
const QString kChuncheonQuery = QStringLiteral("춘천시립어린이도서관");
const QString kChuncheonForm = QStringLiteral("춘천시립소양어린이실");
const QString kPaju = QStringLiteral("금촌도서관(파주시립)");

// The space is %20 here; form bodies encode the same title with + instead.
const std::string kTitleEnc = "%ED%95%9C%EA%B5%AD%EC%82%AC%20%EA%B0%9C%EC%A0%95%ED%8C%90";  // 한국사 개정판
const std::string kAuthorEnc = "%ED%99%8D%EA%B8%B8%EB%8F%99";                             // 홍길동
const std::string kPublisherEnc = "%EB%AC%B8%ED%95%99%EB%8F%99%EB%84%A4";                 // 문학동네

// The author carries a trailing semicolon and the publisher a (주) prefix, yet the requests carry
// kAuthorEnc and kPublisherEnc, so both are trimmed before sending. The date's year, 2019, fills
// the year range in the variants that send one.
Book sample(const QString& isbn = QStringLiteral("89-7914-123-4"))
{
    return {isbn, QStringLiteral("한국사 - 개정판"), QStringLiteral("홍길동;"), QStringLiteral("(주)문학동네"),
            QStringLiteral("2019-05-01")};
}

// A result block with the count in a strong element before 건 출력, the shape the https variant is
// given.
std::string totalPage(const std::string& count)
{
    return "<div class=\"result\">\n <strong>" + count + "</strong>건 출력 </div>";
}

} // namespace

// Each test gets loopback http and https catalogues behind the test redirect.
class TotalSearchFamily : public Catalogues {};

TEST_F(TotalSearchFamily, RequestsOfBothVariantsAreSentExactly)
{
    // The https route answers with the full result block and the http one with the bare count
    // line; both must read 3 as held.
    https_.on("GET", "/search/tot/result", FixtureResponse::page(totalPage("3")));
    http_.on("GET", "/search/tot/result", FixtureResponse::page("<strong>3</strong>건 출력"));
    auto host = window({sample()}, {kGayang, kDogok});
    run(host);

    // One request per fixture. The https variant (가양) adds mId, commandType and a second limit
    // lmt2=GS000033, and sends empty rf and rt. The http variant (도곡) sends rf=rt=2019 from the
    // book's date plus one more _lmt0=on. Any reordered or added parameter fails these exact
    // matches.
    ASSERT_EQ(https_.requestCount(), 1u);
    EXPECT_EQ(https_.requests()[0].requestLine,
              "GET /search/tot/result?mId=&st=KWRD&commandType=advanced&si=1&q=" + kTitleEnc
                  + "&b0=and&weight0=0.5&si=2&q=" + kAuthorEnc + "&b1=and&weight1=0.5&si=3&q=" + kPublisherEnc
                  + "&weight2=0.5&lmt0=TOTAL&_lmt0=on&lmtsn=000000000001&lmtst=OR&_lmt0=on&_lmt0=on&_lmt0=on"
                    "&inc=TOTAL&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&lmt1=TOTAL&lmtsn=000000000003"
                    "&lmtst=OR&lmt2=GS000033&lmtsn=000000000006&lmtst=OR&rf=&rt=&range=000000000021&cpp=10&msc=500"
                    " HTTP/1.1");
    ASSERT_EQ(http_.requestCount(), 1u);
    EXPECT_EQ(http_.requests()[0].requestLine,
              "GET /search/tot/result?st=KWRD&si=1&q=" + kTitleEnc + "&b0=and&weight0=0.5&si=2&q=" + kAuthorEnc
                  + "&b1=and&weight1=0.5&si=3&q=" + kPublisherEnc
                  + "&weight2=0.5&lmt0=TOTAL&_lmt0=on&lmtsn=000000000001&lmtst=OR&_lmt0=on&_lmt0=on&_lmt0=on&_lmt0=on"
                    "&inc=TOTAL&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&lmt1=TOTAL&lmtsn=000000000003"
                    "&lmtst=OR&rf=2019&rt=2019&range=000000000021&cpp=10&msc=500 HTTP/1.1");
    EXPECT_EQ(host->cell(1, host->columnOf(kGayang)), QStringLiteral("소장"));
    EXPECT_EQ(host->cell(1, host->columnOf(kDogok)), QStringLiteral("소장"));
}

TEST_F(TotalSearchFamily, PagesBecomeVerdicts)
{
    struct Case {
        std::string page;
        QString cell;
        std::uint32_t colour;
    };
    // Only the first result block counts, so 0 followed by 5 gives 미소장. A maintenance page, a
    // blank page and a non-digit count all give 재검색 in the other colour.
    const Case cases[] = {
        {totalPage("0"), QStringLiteral("미소장"), kColourNotHeld},
        {totalPage("7"), QStringLiteral("소장"), kColourHeld},
        // Whole counts: a count ending in 0 is a count, not "nothing found".
        {totalPage("10"), QStringLiteral("소장"), kColourHeld},
        {totalPage("120"), QStringLiteral("소장"), kColourHeld},
        {totalPage("0") + totalPage("5"), QStringLiteral("미소장"), kColourNotHeld},
        {"<html>점검 중입니다</html>", QStringLiteral("재검색"), kColourOther},
        {"   \n ", QStringLiteral("재검색"), kColourOther},
        {"<strong>x</strong>건 출력", QStringLiteral("재검색"), kColourOther},
    };
    for (const Case& c : cases) {
        // Routes are replaced per case, so each window sees only this case's page.
        https_.clearRoutes();
        https_.on("GET", "/search/tot/result", FixtureResponse::page(c.page));
        auto host = window({sample()}, {kGomdallae});
        run(host);
        const int col = host->columnOf(kGomdallae);
        EXPECT_EQ(host->cell(1, col), c.cell) << c.page;
        EXPECT_EQ(host->cellColour(1, col), c.colour) << c.page;
    }
}

TEST_F(TotalSearchFamily, BadIsbnIsDecidedByEveryRecipeForItselfWhateverTheOrder)
{
    https_.on("GET", "/search/tot/result", FixtureResponse::page(totalPage("2")));
    http_.on("GET", "/search/tot/result", FixtureResponse::page("<strong>2</strong>건 출력"));
    // Both library orders must give the same cells, so neither recipe's ISBN verdict depends on
    // the other having run first.
    for (const QStringList& order : {QStringList{kDogok, kGayang}, QStringList{kGayang, kDogok}}) {
        https_.clear();
        http_.clear();
        // Rows: eleven digits, no ISBN, two ISBNs joined by a comma, and nine digits plus a comma,
        // ten characters in all.
        auto host = window({sample(QStringLiteral("123-456-789-01")), sample(QString()),
                            sample(QStringLiteral("8979141234,9788979141234")), sample(QStringLiteral("897914123,"))},
                           order);
        run(host);
        const int g = host->columnOf(kGayang), d = host->columnOf(kDogok);
        // 11 characters: no request, "ISBN오류" in black from both.
        EXPECT_EQ(host->cell(1, g), QStringLiteral("ISBN오류"));
        EXPECT_EQ(host->cell(1, d), QStringLiteral("ISBN오류"));
        EXPECT_EQ(host->cellColour(1, g), kColourOther);
        // No ISBN: searched by title.
        EXPECT_EQ(host->cell(2, g), QStringLiteral("소장"));
        EXPECT_EQ(host->cell(2, d), QStringLiteral("소장"));
        // Two ISBNs: too long; never appended.
        EXPECT_EQ(host->cell(3, g), QStringLiteral("ISBN오류"));
        // A comma cell of ten characters is searched and appends.
        EXPECT_EQ(host->cell(4, g), QStringLiteral(",소장"));
        // 도곡 writes row 4's verdict without the leading comma that 가양 adds.
        EXPECT_EQ(host->cell(4, d), QStringLiteral("소장"));
        // Each fixture sees only rows 2 and 4; rows 1 and 3 send nothing from either recipe.
        EXPECT_EQ(https_.requestCount(), 2u);
        EXPECT_EQ(http_.requestCount(), 2u);
    }
}

TEST_F(TotalSearchFamily, FailuresPassesAndEmptySearches)
{
    // 가양's https route fails with status 500 and 도곡's http route redirects.
    https_.on("GET", "/search/tot/result", FixtureResponse::page("busy", "text/html", 500));
    http_.on("GET", "/search/tot/result", FixtureResponse::redirect("/elsewhere"));
    // Title, author and publisher all leave nothing to search: dots, empty, and only (주). The ISBN
    // stays in the comma form, so 가양 appends its verdict.
    Book empty = sample(QStringLiteral("897914123,"));
    empty.title = QStringLiteral("...");
    empty.author.clear();
    empty.publisher = QStringLiteral("(주)");
    auto host = window({sample(QStringLiteral("897914123,")), empty}, {kGayang, kDogok});
    const int g = host->columnOf(kGayang), d = host->columnOf(kDogok);
    // 가양's row 1 already reads 미소장, so the comma row's new verdict is appended after it.
    host->setCell(1, g, QStringLiteral("미소장"));
    run(host);
    // Error status and a redirect the plain client does not follow.
    EXPECT_EQ(host->cell(1, g), QStringLiteral("미소장,재검색"));
    // 도곡 writes row 1 without a comma, as it did for the comma ISBN above.
    EXPECT_EQ(host->cell(1, d), QStringLiteral("재검색"));
    // Nothing to search for: nothing sent.
    EXPECT_EQ(host->cell(2, g), QStringLiteral(",재검색"));
    EXPECT_EQ(host->cell(2, d), QStringLiteral("재검색"));  // the year alone is still a search value
    // https saw row 1 only, while http saw both rows.
    EXPECT_EQ(https_.requestCount(), 1u);
    EXPECT_EQ(http_.requestCount(), 2u);

    // Pass 2: only cells that read "재검색" are searched again.
    https_.clearRoutes();
    // For pass 2, https would now return a count of 4 and http a no-result page.
    https_.on("GET", "/search/tot/result", FixtureResponse::page(totalPage("4")));
    http_.clearRoutes();
    http_.on("GET", "/search/tot/result", FixtureResponse::page("<br>검색결과가 없습니다."));
    // clear drops the recorded requests but keeps the routes just set.
    https_.clear();
    http_.clear();
    // The same window is rerun for pass 2 alone. 도곡's row 2 is first set to 소장, so it is not
    // retried.
    host->setField(engine::CheckerHost::Field::FirstPass, QStringLiteral("2"));
    host->setLastPass(2);
    host->setCell(2, d, QStringLiteral("소장"));
    run(host);
    EXPECT_EQ(host->cell(1, g), QStringLiteral("미소장,재검색"));  // appended cells are left alone
    // 도곡's retried row 1 takes 미소장 from the no-result page.
    EXPECT_EQ(host->cell(1, d), QStringLiteral("미소장"));
    EXPECT_EQ(host->cell(2, d), QStringLiteral("소장"));
    // 가양 sends nothing in pass 2: its row 1 reads 미소장,재검색 and its row 2 reads ,재검색, and neither is
    // a plain 재검색.
    EXPECT_EQ(https_.requestCount(), 0u);
    EXPECT_EQ(http_.requestCount(), 1u);
}

class HitCountFamily : public Catalogues {};

TEST_F(HitCountFamily, RequestsOfEachNetworkAreSentExactly)
{
    const std::string page = "<p>3건 검색</p>";
    // Four routes: two http POSTs, one http GET with a query string, and one https POST to an
    // iframe path.
    http_.on("POST", "/kolas3/book.search_result.do", FixtureResponse::page(page));
    http_.on("GET", "/kolas3_01/BookSearch/search_result.do", FixtureResponse::page(page));
    http_.on("POST", "/kolas3_01/BookSearch/search_result.do", FixtureResponse::page("<span>3</span>건 검색"));
    https_.on("POST", "/kolas3_01/iframe/BookSearch/search_result.do", FixtureResponse::page(page));
    auto host = window({sample()}, {kYangpyeong, kChuncheonQuery, kChuncheonForm, kPaju});
    run(host);

    const std::string t = "%ED%95%9C%EA%B5%AD%EC%82%AC+%EA%B0%9C%EC%A0%95%ED%8C%90";  // form-encoded title
    // Requests are keyed by method and path, with https ones prefixed tls, so a size of 4 means
    // four distinct routes were hit.
    std::map<std::string, RecordedRequest> byPath;
    for (const auto& r : http_.requests())
        byPath[r.method + " " + r.path] = r;
    for (const auto& r : https_.requests())
        byPath["tls " + r.method + " " + r.path] = r;
    ASSERT_EQ(byPath.size(), 4u);

    // 양평's form body has six aon fields, local=000 and the book's year at both ends, with values
    // form-encoded. Its Content-Type is checked below.
    EXPECT_EQ(byPath["POST /kolas3/book.search_result.do"].body,
              "aon1=AND&aon2=AND&aon3=AND&aon4=AND&aon5=AND&aon6=AND&buho1=SIB&buho2=KDC&buhovalue1=&buhovalue2="
              "&buhovalue3=&buhovalue4=&field1=IT&field2=IA&field3=IP&formclass=&govname=&jongbook=&limitpage=10"
              "&mode=0&local=000&msa=&simplelang=&sort=RK+DESC&startpage=1&startyear=2019&endyear=2019&textlang="
              "&univname=&value1=" + t + "&value2=" + kAuthorEnc + "&value3=" + kPublisherEnc);
    // The GET variant puts its fields in the query in alphabetical order, with local=202, %20 for
    // spaces, and x and y values at the end.
    EXPECT_EQ(byPath["GET /kolas3_01/BookSearch/search_result.do"].requestLine,
              "GET /kolas3_01/BookSearch/search_result.do?aon1=AND&aon2=AND&aon3=AND&aon4=AND&aon5=AND&aon6=AND"
              "&buho1=SIB&buho2=KDC&buhovalue1=&buhovalue2=&buhovalue3=&buhovalue4=&endyear=2019&field1=IT"
              "&field2=IA&field3=IP&formclass=&govname=&jongbook=&limitpage=10&local=202&mode=0&msa=&simplelang="
              "&sort=RK%20DESC&startpage=1&startyear=2019&textlang=&univname=&value1=" + kTitleEnc + "&value2="
              + kAuthorEnc + "&value3=" + kPublisherEnc + "&x=12&y=15 HTTP/1.1");
    // The https iframe variant leaves startyear and endyear empty and uses local=021.
    EXPECT_EQ(byPath["tls POST /kolas3_01/iframe/BookSearch/search_result.do"].body,
              "aon1=AND&aon2=AND&aon3=AND&aon4=AND&aon5=AND&aon6=AND&buhovalue1=&buhovalue2=&buhovalue3="
              "&buhovalue4=&endyear=&field1=IT&field2=IA&field3=IP&formclass=&jongbook=&limitpage=10&local=021"
              "&mode=0&msa=&simplelang=&sort=RK+DESC&startpage=1&startyear=&textlang=&univname=&value1=" + t
              + "&value2=" + kAuthorEnc + "&value3=" + kPublisherEnc);
    // 파주's body has only four aon fields, adds mgc=MB and stype=d, and ends with x=38&y=14.
    EXPECT_EQ(byPath["POST /kolas3_01/BookSearch/search_result.do"].body,
              "aon1=AND&aon2=AND&aon3=AND&aon4=AND&buho1=SIB&buhovalue1=&buhovalue2=&buhovalue3=&buhovalue4="
              "&endyear=2019&field1=IT&field2=IA&field3=IP&formclass=&jongbook=&mgc=MB&limitpage=10&local=&mode=0"
              "&msa=&simplelang=&sort=RK+DESC&startpage=1&startyear=2019&stype=d&textlang=&value1=" + t
              + "&value2=" + kAuthorEnc + "&value3=" + kPublisherEnc + "&x=38&y=14");
    EXPECT_EQ(byPath["POST /kolas3/book.search_result.do"].header("Content-Type"), "application/x-www-form-urlencoded");
    for (const QString& lib : {kYangpyeong, kChuncheonQuery, kChuncheonForm, kPaju})
        EXPECT_EQ(host->cell(1, host->columnOf(lib)), QStringLiteral("소장")) << u8(lib);

    // Time-outs by member.
    auto recipe = [](const QString& name) { return publiccheck::publicRecipes().findAll(name).at(0); };
    EXPECT_EQ(recipe(kYangpyeong)->base.transport.readTimeoutMs, 20000);
    EXPECT_EQ(recipe(kYangdong)->base.transport.readTimeoutMs, 0);
    EXPECT_EQ(recipe(kChuncheonForm)->base.transport.connectTimeoutMs, 5000);
}

TEST_F(HitCountFamily, CountsFailuresAndTheGateTextOfEachNetwork)
{
    struct Case {
        std::string page;   // 양평's page; 파주's is the same with the count in a span
        QString yangpyeong;
        QString paju;
    };
    // A count of 0 gives 재검색, not 미소장. Only the 검색결과 없음 text gives 미소장, and it wins even when a
    // count of 4 is also on the page.
    const Case cases[] = {
        {"3", QStringLiteral("소장"), QStringLiteral("소장")},
        {"10", QStringLiteral("소장"), QStringLiteral("소장")},  // the whole count
        {"0", QStringLiteral("재검색"), QStringLiteral("재검색")},
        {"none", QStringLiteral("미소장"), QStringLiteral("미소장")},
        {"both", QStringLiteral("미소장"), QStringLiteral("미소장")},
        {"blank", QStringLiteral("재검색"), QStringLiteral("오류")},  // "12 건 검색": no count next to the marker
        {"neither", QStringLiteral("재검색"), QStringLiteral("재검색")},
    };
    for (const Case& c : cases) {
        // Builds 양평's plain page or 파주's span page for the case. The marker-only cases give both
        // libraries the same text.
        auto page = [&](bool span) -> std::string {
            if (c.page == "none")
                return "<td>검색결과 없음</td>";
            if (c.page == "both")
                return "<td>검색결과 없음</td><span>4</span>건 검색 4건 검색";
            if (c.page == "blank")
                return "12 건 검색 <span></span>건 검색";
            if (c.page == "neither")
                return "<html>오류</html>";
            return span ? "<span>" + c.page + "</span>건 검색" : c.page + "건 검색";
        };
        // Both routes are rebuilt per case, one per network.
        http_.clearRoutes();
        http_.on("POST", "/kolas3/book.search_result.do", FixtureResponse::page(page(false)));
        http_.on("POST", "/kolas3_01/BookSearch/search_result.do", FixtureResponse::page(page(true)));
        auto host = window({sample()}, {kYangpyeong, kPaju});
        run(host);
        EXPECT_EQ(host->cell(1, host->columnOf(kYangpyeong)), c.yangpyeong) << c.page;
        EXPECT_EQ(host->cell(1, host->columnOf(kPaju)), c.paju) << c.page;
    }

    // A bad ISBN: 파주 writes "오류", the others "ISBN오류"; both in black, nothing sent.
    http_.clear();
    // A five-digit ISBN: nothing is sent, and each network writes its own gate text.
    auto host = window({sample(QStringLiteral("12345"))}, {kYangpyeong, kPaju});
    run(host);
    EXPECT_EQ(host->cell(1, host->columnOf(kYangpyeong)), QStringLiteral("ISBN오류"));
    EXPECT_EQ(host->cell(1, host->columnOf(kPaju)), QStringLiteral("오류"));
    EXPECT_EQ(http_.requestCount(), 0u);

    // 파주's failure mark is not searched again; 양평's retry is.
    http_.clearRoutes();
    http_.on("POST", "/kolas3/book.search_result.do", FixtureResponse::page("1건 검색"));
    http_.on("POST", "/kolas3_01/BookSearch/search_result.do", FixtureResponse::page("<span>1</span>건 검색"));
    auto again = window({sample()}, {kYangpyeong, kPaju});
    // The trailing blank still counts as a retry mark, so 양평 is searched again and takes 소장 from
    // the count of 1.
    again->setCell(1, again->columnOf(kYangpyeong), QStringLiteral("재검색 "));
    again->setCell(1, again->columnOf(kPaju), QStringLiteral("오류"));
    again->setField(engine::CheckerHost::Field::FirstPass, QStringLiteral("2"));
    again->setLastPass(2);
    run(again);
    EXPECT_EQ(again->cell(1, again->columnOf(kYangpyeong)), QStringLiteral("소장"));
    // 파주's 오류 is not a retry mark, so its cell stays unchanged.
    EXPECT_EQ(again->cell(1, again->columnOf(kPaju)), QStringLiteral("오류"));
}
