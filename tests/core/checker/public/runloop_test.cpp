// The public checker's run loop through the fake window: row ranges by mode,
// pass captions, the search option, unticked items, stop and the end step;
// and over loopback catalogues: bad ISBNs, failures, empty searches and passes.
#include "publictestutil.h"
#include "warningcapture.h"

#include "core/checker/decision.h"

#include <atomic>

using namespace publictest;
using enginetest::passes;
using engine::RunMode;
using Caption = engine::CheckerHost::Caption;
using Call = engine::FakeCheckerHost::BrowserCall;
using testsupport::FixtureResponse;

namespace {

// The one ticked library of most fake-window tests; a non-empty cell in its column marks a
// searched row.
const QString kJeonggwan = QStringLiteral("부산정관도서관(부산)");  // title, author, publisher, year
const QString kHwajeong = QStringLiteral("화정시립도서관(고양시)");

// Every row gets an empty ISBN and a numbered title, with the same author, publisher and year.
std::vector<Book> books(int n)
{
    std::vector<Book> out;
    for (int i = 0; i < n; ++i)
        out.push_back({QString(), QStringLiteral("제목 %1").arg(i + 1), QStringLiteral("저자"), QStringLiteral("출판"),
                       QStringLiteral("2020")});
    return out;
}

// Page body the fake browser returns; the tests below expect it to give "소장" in 정관's column.
QString held() { return QStringLiteral("<font>3</font>건</span>"); }

} // namespace

// Range clamps its last row to the sheet (3 to 9 gives rows 3 and 4), missing bounds mean the
// whole sheet, and a first row past the last searches nothing. Each case still begins and ends
// exactly one run.
TEST(RunLoop, ModesChooseTheRows)
{
    struct Case {
        RunMode mode;
        std::optional<int> first, last;
        int current;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {RunMode::AllRows, {}, {}, 1, {1, 2, 3, 4}},
        {RunMode::FromCurrentRow, {}, {}, 3, {3, 4}},
        {RunMode::Range, 2, 3, 1, {2, 3}},
        {RunMode::Range, {}, {}, 1, {1, 2, 3, 4}},
        {RunMode::Range, 3, 9, 1, {3, 4}},
        {RunMode::Range, 3, 2, 1, {}},
    };
    for (const Case& c : cases) {
        // A fresh window per case, so cells written by one case never count as searched in the
        // next.
        auto host = window(books(4), {kJeonggwan});
        engine::RunSettings settings;
        settings.mode = c.mode;
        settings.rangeFirst = c.first;
        settings.rangeLast = c.last;
        settings.currentRow = c.current;
        host->setBrowserPages([](const Call&) { return std::optional<QString>(held()); });
        run(host, allHosts(), settings);
        std::vector<int> searched;
        for (int r = 1; r <= 4; ++r)
            if (!host->cell(r, host->columnOf(kJeonggwan)).isEmpty())
                searched.push_back(r);
        EXPECT_EQ(searched, c.rows) << int(c.mode);
        EXPECT_EQ(host->beginRunCount(), 1);
        EXPECT_EQ(host->endRunCount(), 1);
    }
}

TEST(RunLoop, PassesCaptionsOptionAndUntickedItems)
{
    auto host = window(books(2), {kJeonggwan});
    host->addLibrary(kHwajeong, /*checked=*/false);
    // Option "4.서명": only the title is sent.
    struct Option : engine::FakeCheckerHost {
        using FakeCheckerHost::FakeCheckerHost;
        // Option 3 is the title-only choice, returned for every row of this run.
        int searchOption() override { return 3; }
    };
    auto opt = std::make_shared<Option>(3, 13);
    // Both rows get a title; only row 1 has an author and year, in columns 5 and 7.
    for (int r = 1; r <= 2; ++r)
        opt->setCell(r, 4, QStringLiteral("제목"));
    opt->setCell(1, 5, QStringLiteral("저자"));
    opt->setCell(1, 7, QStringLiteral("2020"));
    opt->addLibrary(kJeonggwan);
    opt->addLibrary(kHwajeong, false);
    // Cells that read "재검색" are the only ones a later pass searches, so both rows are due on
    // passes 2 and 3.
    opt->setCell(1, opt->columnOf(kJeonggwan), QStringLiteral("재검색"));
    opt->setCell(2, opt->columnOf(kJeonggwan), QStringLiteral("재검색"));
    // A page with no markers leaves "재검색" in place, so pass 3 searches both rows again: 2 rows
    // times 2 passes gives the 4 calls checked below, with the unticked 화정 never requested.
    opt->setBrowserPages([](const Call&) { return std::optional<QString>(QStringLiteral("no markers")); });
    {
        publiccheck::PublicLibraryChecker thread(opt, allHosts(), nullptr, passes(2, 3));
        thread.start();
        ASSERT_TRUE(thread.wait(20000));
    }
    EXPECT_EQ(opt->captionHistory(Caption::Passes),
              (QStringList{QStringLiteral("총 검색횟수 3 회 중, 2 회째 복본검색 중입니다......"),
                           QStringLiteral("총 검색횟수 3 회 중, 3 회째 복본검색 중입니다......")}));
    const auto calls = opt->browserCalls();
    ASSERT_EQ(calls.size(), 4u);
    // With the title-only option the year and the other value parameters go out empty even though
    // row 1 has them.
    EXPECT_TRUE(calls[0].url.contains(QLatin1String("endyear=&")));
    EXPECT_TRUE(calls[0].url.contains(QLatin1String("&value2=&value3=")));
    EXPECT_EQ(opt->cell(1, opt->columnOf(kHwajeong)), QString());
    EXPECT_EQ(opt->caption(Caption::Rows), QStringLiteral("2   /   2"));
    EXPECT_EQ(opt->rowColourOf(2), engine::kRowDone);

    // First pass after the last: nothing is touched, the end step still runs.
    run(host, allHosts(), passes(4, 3));
    EXPECT_TRUE(host->browserCalls().empty());
    EXPECT_EQ(host->endRunCount(), 1);
}

TEST(RunLoop, TheSearchOptionIsReadForEveryRow)
{
    // The user switches to "4.서명" while row 1 is searched: row 2 sends the title alone.
    auto host = window(books(2), {kJeonggwan});
    // A weak pointer, because a callback stored in the host that held a shared pointer to it would
    // keep the host alive forever.
    host->setBrowserPages([host = std::weak_ptr<engine::FakeCheckerHost>(host)](const Call&) {
        if (auto h = host.lock())
            h->setSearchOption(3);
        return std::optional<QString>(held());
    });
    run(host);
    const auto calls = host->browserCalls();
    ASSERT_EQ(calls.size(), 2u);
    // Row 1 was built before the switch, so it still carries its other values; row 2 is built
    // after and sends the title alone.
    EXPECT_FALSE(calls[0].url.contains(QLatin1String("&value2=&value3="))) << u8(calls[0].url);
    EXPECT_TRUE(calls[1].url.contains(QLatin1String("&value2=&value3="))) << u8(calls[1].url);
}

// stop() during the second fetch lets that row finish but no later row start: only two pages are
// fetched, row 3 stays empty, and the end step still runs once.
TEST(RunLoop, StopEndsTheRunBeforeTheNextRecipe)
{
    auto host = window(books(5), {kJeonggwan});
    publiccheck::PublicLibraryChecker thread(host, allHosts());
    // Atomic because the callback runs on the checker's thread while the test thread reads it
    // after wait().
    std::atomic<int> fetched{0};
    host->setBrowserPages([&](const Call&) {
        if (++fetched == 2)
            thread.stop();
        return std::optional<QString>(held());
    });
    thread.start();
    ASSERT_TRUE(thread.wait(20000));
    EXPECT_EQ(fetched.load(), 2);
    EXPECT_EQ(host->cell(3, host->columnOf(kJeonggwan)), QString());
    EXPECT_EQ(host->endRunCount(), 1);
}

TEST(RunLoop, AFailureOutsideTheBlocksEndsOnlyItsRowWithTheMessageInTheCellAndTheLog)
{
    const testsupport::WarningCapture log;
    auto host = window(books(2), {kJeonggwan, kHwajeong});
    host->setBrowserPages([](const Call&) { return std::optional<QString>(held()); });
    // The first result write fails: after 정관's column lookup, outside its request.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    // exchange() makes only the first "writeResult" throw, so row 2's writes succeed.
    host->setOnCall([failed](const char* call) {
        if (std::string(call) == "writeResult" && !failed->exchange(true))
            throw std::runtime_error("write fault");
    });
    run(host);
    const int j = host->columnOf(kJeonggwan), h = host->columnOf(kHwajeong);
    // The fault is written into the cell as "오류: " plus the exception text, the row is still
    // coloured done, and row 2 runs normally.
    EXPECT_EQ(host->cell(1, j), QStringLiteral("오류: write fault"));
    EXPECT_EQ(host->cell(1, h), QString());  // the rest of row 1 is skipped
    EXPECT_EQ(host->rowColourOf(1), engine::kRowDone);
    EXPECT_EQ(host->cell(2, j), QStringLiteral("소장"));
    EXPECT_FALSE(host->cell(2, h).isEmpty());
    EXPECT_EQ(host->endRunCount(), 1);
    // Exactly one log line in this category, naming the row, the library and the exception text.
    ASSERT_EQ(log.of("copyprobe.checker").size(), 1);
    EXPECT_TRUE(log.of("copyprobe.checker")[0].contains(QStringLiteral("row 1, ") + kJeonggwan)) << u8(log.of("copyprobe.checker")[0]);
    EXPECT_TRUE(log.of("copyprobe.checker")[0].contains(QStringLiteral("write fault"))) << u8(log.of("copyprobe.checker")[0]);
}

namespace {

const QString kGayang = QStringLiteral("가양도서관(강서구)");
const QString kDogok = QStringLiteral("도곡정보문화도서관");
const QString kYangpyeong = QStringLiteral("양평군립중앙도서관");
const QString kYangdong = QStringLiteral("양평군립양동도서관");
const QString kChuncheonForm = QStringLiteral("춘천시립소양어린이실");
const QString kPaju = QStringLiteral("금촌도서관(파주시립)");

// A dashed ten-digit ISBN and fields that all need cleaning, matching the RowPrep cases.
Book sample(const QString& isbn = QStringLiteral("89-7914-123-4"))
{
    return {isbn, QStringLiteral("한국사 - 개정판"), QStringLiteral("홍길동;"), QStringLiteral("(주)문학동네"),
            QStringLiteral("2019-05-01")};
}

// A result page with the count inside strong tags followed by "건 출력".
std::string totalPage(const std::string& count)
{
    return "<div class=\"result\">\n <strong>" + count + "</strong>건 출력 </div>";
}

} // namespace

// Names the loopback-catalogue tests; the https_ and http_ fixtures of Catalogues serve their
// pages.
class LoopOverCatalogues : public Catalogues {};

TEST_F(LoopOverCatalogues, BadIsbnIsDecidedByEveryRecipeForItselfWhateverTheOrder)
{
    // Routes are set once; each order only clears the recorded requests, so the request counts
    // below are per order.
    https_.on("GET", "/search/tot/result", FixtureResponse::page(totalPage("2")));
    http_.on("GET", "/search/tot/result", FixtureResponse::page("<strong>2</strong>건 출력"));
    for (const QStringList& order : {QStringList{kDogok, kGayang}, QStringList{kGayang, kDogok}}) {
        https_.clear();
        http_.clear();
        auto host = window({sample(QStringLiteral("123-456-789-01")), sample(QString()),
                            sample(QStringLiteral("8979141234,9788979141234")), sample(QStringLiteral("897914123,"))},
                           order);
        run(host);
        const int g = host->columnOf(kGayang), d = host->columnOf(kDogok);
        // 11 characters: no request, "ISBN오류" in black from both.
        EXPECT_EQ(host->cell(1, g), QStringLiteral("ISBN오류"));
        EXPECT_EQ(host->cell(1, d), QStringLiteral("ISBN오류"));
        EXPECT_EQ(host->cellColour(1, g), engine::kColourOther);
        // No ISBN: searched by title.
        EXPECT_EQ(host->cell(2, g), QStringLiteral("소장"));
        EXPECT_EQ(host->cell(2, d), QStringLiteral("소장"));
        // Two ISBNs: too long for the ISBN step; searched by the row-level test.
        EXPECT_EQ(host->cell(3, g), QStringLiteral("ISBN오류"));
        EXPECT_EQ(host->cell(3, d), QStringLiteral("소장"));
        // A comma cell of ten characters passes the ISBN step and appends; its
        // nine-digit ISBN fails the row-level test.
        EXPECT_EQ(host->cell(4, g), QStringLiteral(",소장"));
        EXPECT_EQ(host->cell(4, d), QStringLiteral("ISBN오류"));
        // One library searches rows 2 and 4 and the other rows 2 and 3, as the cells above show,
        // so each catalogue gets two requests per order.
        EXPECT_EQ(https_.requestCount(), 2u);
        EXPECT_EQ(http_.requestCount(), 2u);
    }
}

TEST_F(LoopOverCatalogues, FailuresPassesAndEmptySearches)
{
    // 가양 gets a server error and 도곡 a redirect; both count as failures.
    https_.on("GET", "/search/tot/result", FixtureResponse::page("busy", "text/html", 500));
    http_.on("GET", "/search/tot/result", FixtureResponse::redirect("/elsewhere"));
    // A line break appends like a comma; the cell passes both ISBN tests.
    Book empty = sample(QStringLiteral("8979141234\n"));
    empty.title = QStringLiteral("...");
    empty.author.clear();
    empty.publisher = QStringLiteral("(주)");
    auto host = window({sample(QStringLiteral("8979141234\n")), empty}, {kGayang, kDogok});
    const int g = host->columnOf(kGayang), d = host->columnOf(kDogok);
    // A verdict already in the cell, so 가양's appending failure is shown after it.
    host->setCell(1, g, QStringLiteral("미소장"));
    run(host);
    // Error status and a redirect the plain client does not follow.
    EXPECT_EQ(host->cell(1, g), QStringLiteral("미소장,재검색"));
    EXPECT_EQ(host->cell(1, d), QStringLiteral("재검색"));
    // Nothing to search for: nothing sent.
    EXPECT_EQ(host->cell(2, g), QStringLiteral(",재검색"));
    EXPECT_EQ(host->cell(2, d), QStringLiteral("재검색"));  // the year alone is still a search value
    // 가양 sent only row 1; 도곡 sent both rows, row 2 on the year alone.
    EXPECT_EQ(https_.requestCount(), 1u);
    EXPECT_EQ(http_.requestCount(), 2u);

    // Pass 2: only cells that read "재검색" are searched again.
    https_.clearRoutes();
    https_.on("GET", "/search/tot/result", FixtureResponse::page(totalPage("4")));
    http_.clearRoutes();
    http_.on("GET", "/search/tot/result", FixtureResponse::page("<br>검색결과가 없습니다."));
    https_.clear();
    http_.clear();
    // This cell no longer reads "재검색", so pass 2 skips it and keeps "소장".
    host->setCell(2, d, QStringLiteral("소장"));
    // On pass 2 only 도곡's row 1 is searched again and the "no results" page turns it into "미소장";
    // 가양's appended cells get no request.
    run(host, allHosts(), passes(2, 2));
    EXPECT_EQ(host->cell(1, g), QStringLiteral("미소장,재검색"));  // appended cells are left alone
    EXPECT_EQ(host->cell(1, d), QStringLiteral("미소장"));
    EXPECT_EQ(host->cell(2, d), QStringLiteral("소장"));
    EXPECT_EQ(https_.requestCount(), 0u);
    EXPECT_EQ(http_.requestCount(), 1u);
}

// Family members carry their own time-outs in their transports.
TEST(RecipeTimeOuts, ByMember)
{
    auto recipe = [](const QString& name) { return engine::publicRecipes().findAll(name).at(0); };
    EXPECT_EQ(recipe(kYangpyeong)->transport.readTimeoutMs, 20000);
    EXPECT_EQ(recipe(kYangdong)->transport.readTimeoutMs, 0);
    EXPECT_EQ(recipe(kChuncheonForm)->transport.connectTimeoutMs, 5000);
}

TEST_F(LoopOverCatalogues, FailureMarksAndRetriesOnLaterPasses)
{
    // 파주's failure mark is not searched again; 양평's retry is.
    http_.clearRoutes();
    http_.on("POST", "/kolas3/book.search_result.do", FixtureResponse::page("1건 검색"));
    http_.on("POST", "/kolas3_01/BookSearch/search_result.do", FixtureResponse::page("<span>1</span>건 검색"));
    auto again = window({sample()}, {kYangpyeong, kPaju});
    // The trailing space still counts as a retry: the cell is searched and becomes "소장", while
    // 파주's "오류" is left untouched.
    again->setCell(1, again->columnOf(kYangpyeong), QStringLiteral("재검색 "));
    again->setCell(1, again->columnOf(kPaju), QStringLiteral("오류"));
    run(again, allHosts(), passes(2, 2));
    EXPECT_EQ(again->cell(1, again->columnOf(kYangpyeong)), QStringLiteral("소장"));
    EXPECT_EQ(again->cell(1, again->columnOf(kPaju)), QStringLiteral("오류"));
}
