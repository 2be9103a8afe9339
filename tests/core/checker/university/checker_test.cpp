// The university checker's run loop over a fake search window: rows, list
// items and ISBN pieces, dispatch, the extra block steps, failure texts, the
// offline notice, the row guard and passes (exact request lines are cases of
// the family files).
#include "universitytest.h"

#include "core/net/lenientfetch.h"
#include "waituntil.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

using namespace unitest;
using namespace engine;
using enginetest::passes;

namespace {

const QString kSungsin = QStringLiteral("가톨릭대학교성신교정도서관");  // set A, narrow, "#" tail
const QString kSeoulCity = QStringLiteral("서울시립대학교중앙도서관");  // set H, wide
const QString kHallym = QStringLiteral("한림대학교도서관");             // browser, reset, "재검색2"
const QString kSungsim = QStringLiteral("가톨릭대학교성심교정중앙도서관");  // diagnostic caption

// Builds a set A count page: the count sits before the held marker "</strong>건 출력", so any n above
// zero reads 소장.
FixtureResponse held(int n) { return FixtureResponse::page("<strong>" + std::to_string(n) + "</strong>건 출력"); }
// The zero count matches the set A not-held marker, so this page reads 미소장.
FixtureResponse none() { return FixtureResponse::page("<strong>0</strong>건 출력"); }
// Builds a set H total-count page, where the digit after "총 <strong>" decides, so total(0) reads
// 미소장 and any positive n reads 소장.
FixtureResponse total(int n)
{
    return FixtureResponse::page("총 <strong>" + std::to_string(n) + "</strong>건 중 <strong>" + std::to_string(n)
                                 + "</strong>건 출력");
}

using testsupport::waitUntil;

} // namespace

TEST_F(UniversityRun, RowsItemsAndIsbnPieces)
{
    // Only the 서울시립 request carries lmt2=scul0000 on /search/tot/result, so that column gets total
    // pages and the other gets count pages; only the 13-digit form 9788965700036 is held.
    setPages([](const QString& isbn, const RecordedRequest& req) {
        const bool city = req.path == "/search/tot/result" && req.target.find("lmt2=scul0000") != std::string::npos;
        if (isbn == "9788965700036")
            return city ? total(12) : held(3);
        return city ? total(0) : none();
    });
    // Row 1 is normalised to 9788965700036 by dropping hyphens, row 2 is a two-item list, row 3 is
    // one quoted piece, row 5 has 12 digits, and row 6 is only hyphens, so it ends up as nothing.
    auto host = grid({"978-89-6570-003-6", "8965700036, 9788965700036", "'8965700036,1'", "", "978896570003",
                      "----"},
                     {kSungsin, kSeoulCity});
    host->addLibrary(QStringLiteral("가천대학교중앙도서관"), /*checked=*/false);  // unticked: no request
    host->addLibrary(QStringLiteral("하버드대학교"));                            // no university row
    runToEnd(host);

    const int a = host->columnOf(kSungsin), h = host->columnOf(kSeoulCity);
    const struct {
        int row, column;
        const char* text;
        std::uint32_t colour;
    } expected[] = {
        {1, a, "소장", kColourHeld},          {1, h, "소장", kColourHeld},
        {2, a, ",미소장,소장", kColourHeld},  {2, h, ",미소장,소장", kColourHeld},
        {3, a, ",ISBN오류", kColourOther},    {3, h, ",ISBN오류", kColourOther},  // the quoted piece stays whole
        {4, a, "", 0},                        {5, a, "ISBN오류", kColourOther},
        {6, a, "", 0},
    };
    // A list row writes a comma before each item's result, so row 2 reads ",미소장,소장"; the colour
    // follows the held item.
    for (const auto& e : expected) {
        EXPECT_EQ(host->cell(e.row, e.column), QString::fromUtf8(e.text)) << e.row << "/" << e.column;
        EXPECT_EQ(host->cellColour(e.row, e.column), e.colour) << e.row << "/" << e.column;
    }
    // Every row is coloured done, blank and invalid ones included, while the unticked and unknown
    // columns stay empty.
    for (int r = 1; r <= 6; ++r) {
        EXPECT_EQ(host->rowColourOf(r), kRowDone);
        EXPECT_TRUE(host->cell(r, host->columnOf(QStringLiteral("가천대학교중앙도서관"))).isEmpty());
        EXPECT_TRUE(host->cell(r, host->columnOf(QStringLiteral("하버드대학교"))).isEmpty());
    }
    EXPECT_EQ(http_.requestCount() + https_.requestCount(), 6u);  // 3 valid ISBNs x 2 libraries
    EXPECT_EQ(host->gauge(), 6);
    // The rows caption shows finished rows over all rows, padded with three blanks on each side of
    // the slash.
    EXPECT_EQ(host->caption(CheckerHost::Caption::Rows), "6   /   6");
    EXPECT_EQ(host->endRunCount(), 1);
}

TEST_F(UniversityRun, StatusShowsTheItemsIsbnsEachAfterAComma)
{
    setPages([](const QString&, const RecordedRequest&) { return held(1); });
    auto host = grid({"8965700036, 9788965700036"}, {kSungsin});
    runToEnd(host);
    EXPECT_EQ(host->status(), ",8965700036,9788965700036");
}

TEST_F(UniversityRun, TwoRowsOfOneNameRunBoth)
{
    // One book with two members of the same name but different paths; set A markers with a
    // count-before decision, so each ISBN is queried twice, once per block.
    const QByteArray json = R"({"group": "국내대학도서관", "rows": "isbn",
        "transports": {"t": {"scheme": "http"}},
        "markerSets": {"A": {"held": ["</strong>건 출력"], "notHeld": ["<strong>0</strong>건 출력"]}},
        "decisions": {"d": {"shape": "countDigit", "side": "before", "zero": "undecided"}},
        "defaults": {"transport": "t", "codePage": "utf-8", "normalise": [], "decision": "d", "markers": "A"},
        "members": [
          {"name": "대신대학교도서관", "path": "/search/tot/result?first=1&q={ISBN}"},
          {"name": "대신대학교도서관", "path": "/search/caz/result?second=1&q={ISBN}"}]})";
    const RecipeBook book = loadRecipeBook(json, QStringLiteral("two.json"));
    auto table = std::make_shared<HostTable>();
    table->set(QStringLiteral("대신대학교도서관"), HostEntry{QStringLiteral("daeshin.invalid"), {}, false});

    // The pass number is atomic because the page callback runs on the checker's thread while the
    // test changes it between runs.
    std::atomic<int> pass{1};
    // For 8965700036 the first block gives count 2 and the second gives zero; for the 13-digit
    // form the first block is "busy" on pass 1, with no marker and so 재검색, and the second gives
    // count 4.
    setPages([&](const QString& isbn, const RecordedRequest& req) {
        const bool first = req.target.find("first=1") != std::string::npos;
        if (isbn == "8965700036")
            return first ? held(2) : none();
        // The first block leaves "재검색" on pass 1; on pass 2 it finds a verdict.
        return first ? (pass == 1 ? FixtureResponse::page("busy") : held(1)) : held(4);
    });
    auto host = grid({"8965700036", "9788965700036", "8965700036,9788965700036"}, {QStringLiteral("대신대학교도서관")});
    {
        // The checker lives in its own scope, so it has finished and is gone before the cells are
        // read and the second run reuses the host.
        university::UniversityChecker thread(host, table, &book);
        thread.start();
        ASSERT_TRUE(thread.wait(30000));
    }
    const int c = host->columnOf(QStringLiteral("대신대학교도서관"));
    EXPECT_EQ(host->cell(1, c), "소장");  // a held verdict of either block stands
    EXPECT_EQ(host->cell(2, c), "소장");
    // Row 3 holds each ISBN's two block results in order: 소장 and 미소장 for the first ISBN, 재검색 and
    // 소장 for the second.
    EXPECT_EQ(host->cell(3, c), ",소장,미소장,재검색,소장");  // two results per ISBN
    // Eight requests: two each for rows 1 and 2, and four for row 3's two ISBNs.
    EXPECT_EQ(http_.requestCount(), 8u);

    // Pass 2: a block queries only a cell that reads "재검색" when it comes to it.
    http_.clear();
    pass = 2;
    // Only row 2 is set to 재검색; row 3's cell contains 재검색 among other results but is not queried
    // again, as the single request shows.
    host->setCell(2, c, QStringLiteral("재검색"));
    {
        university::UniversityChecker thread(host, table, &book, passes(2, 2));
        thread.start();
        ASSERT_TRUE(thread.wait(30000));
    }
    EXPECT_EQ(host->cell(1, c), "소장");
    EXPECT_EQ(host->cell(2, c), "소장");   // the first block found it; the second left it alone
    EXPECT_EQ(http_.requestCount(), 1u);
}

TEST_F(UniversityRun, LaterPassesNarrowAndWide)
{
    setPages([](const QString&, const RecordedRequest& req) {
        return req.target.find("lmt2=scul0000") != std::string::npos ? total(2) : held(2);
    });
    auto host = grid({"9788965700036", "9788965700036", "9788965700036", "9788965700036"}, {kSungsin, kSeoulCity});
    const int a = host->columnOf(kSungsin), h = host->columnOf(kSeoulCity);
    // One value per row: empty, 재검색 with blanks around it, 미소장, and 오류; the blanks must not stop
    // the recheck.
    const QString before[] = {QString(), QStringLiteral(" 재검색 "), QStringLiteral("미소장"), QStringLiteral("오류")};
    for (int r = 1; r <= 4; ++r) {
        host->setCell(r, a, before[r - 1]);
        host->setCell(r, h, before[r - 1]);
    }
    runToEnd(host, nullptr, passes(2, 2));
    // Set A rows are narrow, so a later pass skips an empty cell; set H is wide and fills the
    // empty one.
    EXPECT_EQ(host->cell(1, a), "");       // narrow: an empty cell stays
    EXPECT_EQ(host->cell(1, h), "소장");   // wide: queried again
    EXPECT_EQ(host->cell(2, a), "소장");
    EXPECT_EQ(host->cell(2, h), "소장");
    // A settled 미소장 is left alone on the narrow row, and 오류 on the wide one.
    EXPECT_EQ(host->cell(3, a), "미소장");
    EXPECT_EQ(host->cell(4, h), "오류");
}

TEST_F(UniversityRun, BrowserRowResetsAfterEveryBlockAndFailsAsRecheck2)
{
    auto host = grid({"8965700036, 9788965700036", "9788965700036", "12345"}, {kHallym});
    // A nullopt from the browser callback stands for a page that never arrived, and that block's
    // result is 재검색2.
    setBrowser(host, [](const QString& isbn, const QString&) -> std::optional<QString> {
        if (isbn == "8965700036")
            return QStringLiteral("<strong>3</strong>건 출력");
        return std::nullopt;  // the page never came: time-out
    });
    runToEnd(host);
    const int c = host->columnOf(kHallym);
    // Row 1's first item was held before the second timed out, and both results stay in the cell.
    EXPECT_EQ(host->cell(1, c), ",소장,재검색2");  // earlier results are kept
    EXPECT_EQ(host->cellColour(1, c), kColourOther);
    EXPECT_EQ(host->cell(2, c), "재검색2");
    EXPECT_EQ(host->cell(3, c), "ISBN오류");
    // Three fetches through browser 1, bounded; a reset after each of the four blocks,
    // the bad ISBN's included.
    const auto calls = host->browserCalls();
    // Three calls: two for row 1's items and one for row 2; the bad ISBN of row 3 never reaches
    // the browser.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.browser, CheckerHost::Browser::WB1);
        EXPECT_GT(call.timeoutMs, 0);
        EXPECT_TRUE(call.postData.isEmpty());
    }
    // Section 3 onward drops the scheme and host, leaving the path and query; the ISBN fills only
    // the first q.
    EXPECT_EQ(calls[0].url.section('/', 3), "search/caz/result?st=FRNT&commandType=advanced&si=6&q=8965700036&b0=and&weight0=&si=2&q=&b1=and&weight1=&si=3&q=&weight2=&inc=TOTAL&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&lmt0=TOTAL&lmtsn=000000000003&lmtst=OR&rf=&rt=&range=000000000021&cpp=10&msc=500");
    EXPECT_TRUE(calls[0].url.startsWith("http://"));
    EXPECT_EQ(host->browserResets().size(), 4u);
    // A browser row sends nothing through the loopback servers.
    EXPECT_EQ(http_.requestCount() + https_.requestCount(), 0u);
}

TEST_F(UniversityRun, PlainRowWithBrowserResetAndRowsWithout)
{
    setPages([](const QString&, const RecordedRequest&) { return held(1); });
    auto host = grid({"9788965700036"}, {QStringLiteral("KC대학교도서관"), kSungsin, QStringLiteral("동신대학교중앙도서관")});
    // The browser page uses capital tags, which the row's canonical spelling still reads as held.
    setBrowser(host, [](const QString&, const QString&) { return std::optional<QString>(QStringLiteral("<STRONG>1</STRONG>건 출력")); });
    runToEnd(host);
    EXPECT_EQ(host->cell(1, host->columnOf(QStringLiteral("KC대학교도서관"))), "소장");
    EXPECT_EQ(host->cell(1, host->columnOf(QStringLiteral("동신대학교중앙도서관"))), "소장");
    EXPECT_EQ(host->browserResets().size(), 1u);  // only the KC row resets; 동신 leaves its page
    // The single browser call is 동신's; the KC row is fetched over HTTP but still resets the
    // browser once.
    EXPECT_EQ(host->browserCalls().size(), 1u);
}

TEST_F(UniversityRun, DiagnosticCaptionForEveryIsbn)
{
    setPages([](const QString&, const RecordedRequest&) { return held(1); });
    auto host = grid({"978-89-6570-003-6", "978896570003"}, {kSungsim});
    runToEnd(host);
    // Each line gives the ISBN after normalisation, its digit count, and a flag: 0 for the valid
    // 13-digit form and 1 for the 12-digit one.
    EXPECT_EQ(host->diagnostics(), (QStringList{QStringLiteral("9788965700036  13  0"),
                                                QStringLiteral("978896570003  12  1")}));
    EXPECT_EQ(host->cell(1, host->columnOf(kSungsim)), "소장");
    EXPECT_EQ(host->cell(2, host->columnOf(kSungsim)), "ISBN오류");
}

TEST_F(UniversityRun, OfflineNoticePausesBeforeTheNextRequest)
{
    setPages([](const QString&, const RecordedRequest&) { return held(1); });
    auto host = grid({"9788965700036", "8965700036"}, {kSungsin});
    host->addLibrary(QStringLiteral("가천대학교중앙도서관"), /*checked=*/false);
    std::atomic<int> probes{0};
    std::atomic<bool> offline{true};
    // The probe reports offline until the notice handler clears it, and counts every call.
    host->setOfflineProbe([&] {
        ++probes;
        return offline.load();
    });
    university::UniversityChecker thread(host, hosts_);
    // Pausing from inside the notice callback mirrors the window's action, so the checker must
    // stop before its next request.
    host->setOnCall([&](const char* call) {
        if (std::string(call) == "offlineNotice") {
            offline = false;
            thread.pause();  // what the window's pause action does
        }
    });
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return host->offlineNotices() == 1; }));
    // The 300 ms wait gives a run that ignored the pause time to send a request, so a zero count
    // below shows it really waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(http_.requestCount(), 0u);  // paused before the item's first request
    EXPECT_TRUE(thread.isRunning());
    thread.restart();  // the connection re-check found the computer online
    ASSERT_TRUE(thread.wait(30000));
    EXPECT_EQ(host->cell(1, host->columnOf(kSungsin)), "소장");
    EXPECT_EQ(host->cell(2, host->columnOf(kSungsin)), "소장");
    EXPECT_EQ(probes.load(), 4);  // once per list item of every row, ticked or not
    EXPECT_EQ(host->offlineNotices(), 1);
}

TEST_F(UniversityRun, FailureOutsideABlockSkipsTheRestOfTheRow)
{
    setPages([](const QString&, const RecordedRequest&) { return held(1); });
    auto host = grid({"8965700036, 9788965700036", "9788965700036"}, {kSungsin, kSeoulCity});
    std::atomic<int> lookups{0};
    // Only the first result-column lookup throws, so only row 1 fails outside a block.
    host->setOnCall([&](const char* call) {
        if (std::string(call) == "resultColumnOf" && ++lookups == 1)
            throw std::runtime_error("grid changed under the run");
    });
    runToEnd(host);
    // Row 1 gets no results in either column but is still marked done, and row 2 runs normally.
    EXPECT_EQ(host->cell(1, host->columnOf(kSungsin)), "");
    EXPECT_EQ(host->cell(1, host->columnOf(kSeoulCity)), "");
    EXPECT_EQ(host->rowColourOf(1), kRowDone);
    EXPECT_EQ(host->cell(2, host->columnOf(kSungsin)), "소장");
    // The gauge counts both rows, the failed one included.
    EXPECT_EQ(host->gauge(), 2);
}
