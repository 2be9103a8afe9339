// Rules of the university rows that a single page cannot show: host-table
// tokens that are missing, a library with two rows, and the window's cookie
// store that outlives a run.
#include "universitytest.h"

#include <QRegularExpression>

using namespace engine;
using namespace unitest;

namespace {

const QString kTwoRows = QStringLiteral("대신대학교도서관");
const QString kTokenRow = QStringLiteral("서원대학교도서관");
const QString kCookieRow = QStringLiteral("금강대학교원각도서관");

class FamilyRules : public UniversityRun {};

} // namespace

// Two cases run in turn: a COUNT token that is present but empty, and an entry with no tokens at
// all. Either way the checker must warn about the row once, mark its cell for a re-search, and
// send no request.
TEST_F(FamilyRules, MissingOrEmptyTokenIsNamedAtStartAndSendsNothing)
{
    for (const QString& value : {QString(), QStringLiteral("absent")}) {
        SCOPED_TRACE(value.toStdString());
        // hosts_ points to a const table, so a copy is edited and then swapped in. The second pass
        // copies the table the first pass already changed, which is harmless because each pass
        // rewrites the whole entry.
        auto table = std::make_shared<HostTable>(*hosts_);
        // This dereferences without a check, so it relies on SetUp having made an entry under this
        // row's name as its host key.
        HostEntry entry = *table->find(kTokenRow);
        if (value.isEmpty())
            entry.tokens[QStringLiteral("COUNT")] = QString();
        else
            entry.tokens.clear();
        table->set(kTokenRow, entry);
        hosts_ = table;
        // Every request would be answered with a hit page, so a re-search cell here can only mean
        // that no request went out.
        setPages([](const QString&, const RecordedRequest&) { return FixtureResponse::page("12건이 검색되었습니다."); });
        const std::size_t before = http_.requests().size();

        auto host = grid({QStringLiteral("9788979141234")}, {kTokenRow});
        runToEnd(host);
        ASSERT_EQ(host->warnings().size(), 1);
        EXPECT_TRUE(host->warnings().front().startsWith(kNoHostEntryWarning));
        EXPECT_TRUE(host->warnings().front().contains(kTokenRow));
        EXPECT_EQ(host->cell(1, host->columnOf(kTokenRow)), kTextResearch);
        // The count is compared with the count taken before this pass, because the loop's two
        // passes share the http_ fixture.
        EXPECT_EQ(http_.requests().size(), before);
    }
}

TEST_F(FamilyRules, TokenGoesIntoTheAddress)
{
    setPages([](const QString&, const RecordedRequest&) { return FixtureResponse::page("12건이 검색되었습니다."); });
    auto host = grid({QStringLiteral("9788979141234")}, {kTokenRow});
    runToEnd(host);
    EXPECT_TRUE(host->warnings().isEmpty());
    EXPECT_EQ(host->cell(1, host->columnOf(kTokenRow)), kTextHeld);
    ASSERT_EQ(http_.requests().size(), 1u);
    // The trailing "&" makes the match cover the whole COUNT value, not just a prefix of a longer
    // one.
    EXPECT_NE(http_.requests()[0].target.find("COUNT=" + enginetest::kTestToken.toStdString() + "&"), std::string::npos);
}

// The two rows differ in their click position: x=32 for the first, x=38 for the second.
TEST_F(FamilyRules, TwoRowsOfOneLibraryCombine)
{
    // first answers the request that carries click position x=32; second answers every other
    // request to the fixture.
    struct Row {
        const char* what;
        const char* isbnCell;
        FixtureResponse first;
        FixtureResponse second;
        const char* cell;
    };
    const FixtureResponse held = FixtureResponse::page("<b>3</b> 건 &nbsp;");
    const FixtureResponse notHeld = FixtureResponse::page("Sorry, no matches were found.");
    const FixtureResponse noMarker = FixtureResponse::page("<p>점검 중</p>");
    // A failure is an empty body with status 500.
    const FixtureResponse failed = FixtureResponse::page("", "text/html", 500);
    // A held answer from either row wins. Not held with a failure stays not held. Only two pages
    // without a marker give the re-search text. The last case has an ISBN cell with a trailing
    // comma, and its expected cell keeps the results comma-separated instead of merging them.
    const std::vector<Row> rows = {
        {"held, then no marker", "9788979141234", held, noMarker, "소장"},
        {"held, then a failure", "9788979141234", held, failed, "소장"},
        {"not held, then a failure", "9788979141234", notHeld, failed, "미소장"},
        {"not held, then held", "9788979141234", notHeld, held, "소장"},
        {"held, then not held", "9788979141234", held, notHeld, "소장"},
        {"a failure, then not held", "9788979141234", failed, notHeld, "미소장"},
        {"no marker twice", "9788979141234", noMarker, noMarker, "재검색"},
        {"a comma cell keeps both results", "9788979141234,", held, noMarker, ",소장,재검색"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The lambda holds row by reference. That works because runToEnd waits for the checker
        // thread before the loop moves on to the next row.
        setPages([&row](const QString&, const RecordedRequest& req) {
            return req.target.find("x=32&y=18") != std::string::npos ? row.first : row.second;
        });
        auto host = grid({QString::fromUtf8(row.isbnCell)}, {kTwoRows});
        runToEnd(host);
        const int column = host->columnOf(kTwoRows);
        EXPECT_EQ(host->cell(1, column).toStdString(), row.cell);
        const QString cell = host->cell(1, column);
        // Only the exact held and not-held texts get their own colours. Re-search text and comma
        // lists fall back to kColourOther.
        EXPECT_EQ(host->cellColour(1, column),
                  cell == kTextHeld ? kColourHeld : cell == kTextNotHeld ? kColourNotHeld : kColourOther);
    }
}

TEST_F(FamilyRules, CookieStoreLivesWithTheWindow)
{
    std::vector<std::string> cookies;
    std::mutex seen;
    // The handler is registered on both fixtures, so the test records the request whichever scheme
    // the row uses.
    for (HttpFixture* f : {&http_, &https_})
        f->onCall("POST", "/search.do", [&](const RecordedRequest& req) {
            // The fixtures call handlers on their own threads, so the vector is guarded.
            std::lock_guard<std::mutex> lock(seen);
            cookies.push_back(req.header("Cookie"));
            FixtureResponse r = FixtureResponse::page("총검색결과:<span>5</span>");
            // Every answer sets the cookie, so only the cookie store decides whether a later
            // request carries it.
            r.headers.emplace_back("Set-Cookie", "JSESSIONID=abc123; Path=/");
            return r;
        });
    auto window = grid({QStringLiteral("9788979141234")}, {kCookieRow});
    runToEnd(window);
    runToEnd(window);  // a second run in the same window
    auto other = grid({QStringLiteral("9788979141234")}, {kCookieRow});
    runToEnd(other);   // another window starts without cookies
    EXPECT_EQ(window->cell(1, window->columnOf(kCookieRow)), kTextHeld);
    // There is one request per run. Cookie strings are empty when no Cookie header was sent: the
    // first run starts empty, the second run in the same window resends the cookie, and the new
    // window sends none.
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0], "");
    EXPECT_EQ(cookies[1], "JSESSIONID=abc123");
    EXPECT_EQ(cookies[2], "");
}
