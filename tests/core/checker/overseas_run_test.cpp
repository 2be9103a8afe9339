// The overseas checker run against loopback catalogues through the fake host:
// verdicts, colours, captions, passes, pause, stop and a window that goes away.
#include "httpfixture.h"
#include "warningcapture.h"
#include "checkertestutil.h"
#include "writtenfile.h"

#include "tests/support/fakecheckerhost.h"
#include "core/checker/overseaschecker.h"
#include "core/checker/request.h"
#include "core/text/codepage.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

using namespace engine;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;
using Caption = CheckerHost::Caption;
using enginetest::passes;

namespace {

// Library names as shown in the grid; the run looks them up against recipe names, and the fake
// catalogue reports them back in the pages callback.
const QString kArizona = QStringLiteral("아리조나대학교");
const QString kHarvard = QStringLiteral("하버드대학교");
const QString kYale = QStringLiteral("예일대학교");
const QString kPurdue = QStringLiteral("퍼듀대학교");
const QString kCambridge = QStringLiteral("캠브리지");
const QString kPrinceton = QStringLiteral("프린스톤대학교");

// Pages as the catalogues might send them.
FixtureResponse primoPage(int hits)
{
    // A results page with the count inside the first em element, followed by the results-for text
    // that primoPage's recipes look for.
    return FixtureResponse::page("<div class=\"results\">\n  <em>" + std::to_string(hits)
                                 + "</em> Results for <em>Primo Local Repository</em>\n</div>");
}
FixtureResponse primoNone()
{
    // The same markers with a count of 0, so the page reads as not held rather than as
    // unrecognised.
    return FixtureResponse::page("<em>0</em> Results for <em>Primo Local Repository</em>");
}
FixtureResponse voyagerPage(int hits)
{
    // A zero count gets its own no-hits marker instead of a total of 0.
    if (hits == 0)
        return FixtureResponse::page("<p class=\"noHitsError\">Search resulted in no hits.</p>");
    return FixtureResponse::page("<span class=\"totalHits\">" + std::to_string(hits) + "</span> titles");
}
// The body is in code page 949, and neither the content type nor the HTML gives a charset, so the
// Korean words only match if the checker detects the encoding itself.
FixtureResponse purdue949(const QString& countText)
{
    // Code page 949, no charset anywhere: the detected rule decodes it as Korean.
    const QByteArray body = encodeCp949(QStringLiteral("<p>검색 결과</p><b>") + countText
                                        + QStringLiteral("</b> Results for <i>모든 자료</i>"));
    return FixtureResponse::page(body.toStdString(), "text/html");
}

// A recipe's request target with kIsbnSlot where the ISBN goes.
const QString kIsbnSlot = QStringLiteral("ISBNSLOT");
QString requestTarget(const Recipe& r)
{
    SlotValues v;
    v.isbn = kIsbnSlot;
    return enginetest::requestTarget(r, v);
}

class OverseasRun : public ::testing::Test {
protected:
    using Pages = std::function<FixtureResponse(const QString& library, const QString& isbn)>;

    // Sends the checker's http and https traffic to the two local fixtures, and gives every recipe
    // an entry in the host table.
    void SetUp() override
    {
        redirect_ = std::make_unique<enginetest::RedirectScope>(
            platform::TestRedirect{http_.baseUrl(), https_.baseUrl(), https_.caCertPath()});
        // Several recipes share a path, and the set registers each path once per fixture.
        std::set<std::string> paths;
        for (const auto& r : overseasRecipes().recipes)
            paths.insert(enginetest::requestPath(r));
        for (const auto& p : paths)
            for (HttpFixture* f : {&http_, &https_})
                f->onCall("GET", p, [this](const RecordedRequest& req) { return answer(req); });
        // Every recipe gets its own numbered .invalid host with no tokens and insecure TLS
        // switched off, so a test that uses hosts_ never hits a missing entry.
        auto table = std::make_shared<HostTable>();
        int i = 0;
        for (const auto& r : overseasRecipes().recipes)
            table->set(r.name, HostEntry{QStringLiteral("lib%1.catalogue.invalid").arg(++i), {}, false});
        hosts_ = table;
    }
    void TearDown() override { redirect_.reset(); }

    void setPages(Pages p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pages_ = std::move(p);
    }

    // Runs on the fixtures' threads and finds the recipe and ISBN a request belongs to. For a
    // template split into "/s?q=" and "", the target "/s?q=123" gives the ISBN "123". The first
    // recipe whose prefix and suffix both fit is the one recorded.
    FixtureResponse answer(const RecordedRequest& req)
    {
        const QString target = QString::fromStdString(req.target);
        for (const auto& r : overseasRecipes().recipes) {
            const QStringList parts = requestTarget(r).split(kIsbnSlot);
            // The length check stops a prefix and a suffix that overlap in a short target from
            // producing a negative length in mid below.
            if (target.startsWith(parts[0]) && target.endsWith(parts[1])
                && target.size() >= parts[0].size() + parts[1].size()) {
                const QString isbn = target.mid(parts[0].size(), target.size() - parts[0].size() - parts[1].size());
                // The callback is copied under the lock and called after the lock is released, so
                // a callback that blocks on a gate does not stop other requests from being
                // recorded.
                Pages p;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    p = pages_;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The request is recorded before its answer is built, so it counts even when
                    // the answer is held back or the run stops.
                    seen_.push_back({r.name, isbn});
                }
                // With no pages set, every known target gets an empty 404.
                return p ? p(r.name, isbn) : FixtureResponse::page("", "text/html", 404);
            }
        }
        return FixtureResponse::page("unknown", "text/html", 404);
    }

    // Returns a copy taken under the lock, because fixture threads may still be adding to the
    // list.
    std::vector<std::pair<QString, QString>> seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    int seenCount(const QString& library)
    {
        int n = 0;
        for (const auto& s : seen())
            n += s.first == library;
        return n;
    }

    // Grid with rows book rows, and the given libraries chosen (ticked).
    std::shared_ptr<FakeCheckerHost> grid(const QStringList& isbnCells, const QStringList& libraries)
    {
        // The grid has one row more than there are ISBNs; books start at row 1, and their ISBN
        // cells go in column 2.
        auto host = std::make_shared<FakeCheckerHost>(int(isbnCells.size()) + 1);
        for (int r = 0; r < isbnCells.size(); ++r)
            host->setCell(r + 1, 2, isbnCells[r]);
        // These libraries are added with the default arguments of addLibrary.
        for (const auto& l : libraries)
            host->addLibrary(l);
        return host;
    }

    // Runs a checker to its end (bounded).
    void runToEnd(const std::shared_ptr<FakeCheckerHost>& host, std::shared_ptr<const HostTable> hosts = nullptr,
                  const RunSettings& settings = {})
    {
        // With no table given, the run uses the one from SetUp in which every recipe has a host;
        // the recipe-book argument stays null.
        OverseasChecker thread(host, hosts ? hosts : hosts_, nullptr, settings);
        thread.start();
        // This ASSERT ends only this helper, not the calling test, so the caller's later checks
        // still run after a timeout.
        ASSERT_TRUE(thread.wait(30000)) << "the checker did not end";
    }

    HttpFixture http_;
    HttpFixture https_{HttpFixture::Scheme::Https};
    std::unique_ptr<enginetest::RedirectScope> redirect_;
    std::shared_ptr<const HostTable> hosts_;
    // Guards pages_ and seen_, which the test thread and the fixture threads both touch.
    std::mutex mutex_;
    Pages pages_;
    std::vector<std::pair<QString, QString>> seen_;
};

} // namespace

// A single pass over four rows: one plain ISBN, two ISBNs in one cell, a twelve-digit ISBN and an
// empty cell, against four recipes and three libraries that are not searched.
TEST_F(OverseasRun, WritesVerdictsColoursRowColoursAndCaptions)
{
    setPages([](const QString& lib, const QString& isbn) {
        if (lib == kArizona)
            return isbn == "8934972467" ? primoNone() : primoPage(isbn == "9788965700036" ? 10 : 1);
        if (lib == kYale)
            return voyagerPage(isbn == "9788965700036" ? 0 : 3);
        if (lib == kPurdue)
            return purdue949(isbn == "8934972467" ? QStringLiteral("0") : QStringLiteral("10"));
        if (lib == kCambridge)
            return isbn == "8934972467"
                ? FixtureResponse::page("<p>The ISBN 8934972467 does not exist</p>")
                : FixtureResponse::page("<td>ISBN-13:</td><td>" + isbn.toStdString() + "</td>");
        return FixtureResponse::page("", "text/html", 404);
    });
    // Hyphens are stripped before searching, so row 1 and the second ISBN of row 2 send the same
    // ISBN.
    auto host = grid({"978-89-6570-003-6", "89-349-7246-7, 9788965700036", "978896570003", ""},
                     {kArizona, kYale, kPurdue, kCambridge});
    host->addLibrary(kHarvard, /*checked=*/false);                       // unticked: no query
    host->addLibrary(QStringLiteral("가톨릭대학교성신교정도서관"));      // another group: no recipe
    host->addLibrary(QStringLiteral("맥길대학교"), true, true);            // one character short
    runToEnd(host);

    const int ar = host->columnOf(kArizona), ya = host->columnOf(kYale), pu = host->columnOf(kPurdue),
              ca = host->columnOf(kCambridge);
    struct Expect {
        int row, column;
        QString text;
        std::uint32_t colour;
    };
    // The row colour follows the last of the appended results here: kYale gives held then not held
    // and ends not held, while the others end held.
    const Expect expected[] = {
        {1, ar, "소장", kColourHeld},          // 10 results: the whole count is read
        {1, ya, "미소장", kColourNotHeld},
        {1, pu, "소장", kColourHeld},          // "10 Results for" is no "0Resultsfor"
        {1, ca, "소장", kColourHeld},
        {2, ar, ",미소장,소장", kColourHeld},  // two ISBNs: one result each, appended
        {2, ya, ",소장,미소장", kColourNotHeld},
        {2, pu, ",미소장,소장", kColourHeld},
        {2, ca, ",미소장,소장", kColourHeld},
        {3, ar, "ISBN오류", kColourOther},
        {3, ca, "ISBN오류", kColourOther},
        {4, ar, "", 0},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(host->cell(e.row, e.column), e.text) << e.row << "/" << e.column;
        EXPECT_EQ(host->cellColour(e.row, e.column), e.colour) << e.row << "/" << e.column;
    }
    for (const QString& other : {kHarvard, QStringLiteral("가톨릭대학교성신교정도서관"), QStringLiteral("맥길대학교")})
        for (int r = 1; r <= 4; ++r)
            EXPECT_TRUE(host->cell(r, host->columnOf(other)).isEmpty());
    for (int r = 1; r <= 4; ++r)
        EXPECT_EQ(host->rowColourOf(r), kRowDone);
    EXPECT_EQ(host->gauge(), 4);
    EXPECT_EQ(host->current(), 4);
    EXPECT_EQ(host->caption(Caption::Rows), "4   /   4");
    EXPECT_EQ(host->captionHistory(Caption::Passes),
              QStringList{QStringLiteral("총 검색횟수 1 회 중, 1 회째 복본검색 중입니다......")});
    EXPECT_EQ(host->beginRunCount(), 1);
    EXPECT_EQ(host->endRunCount(), 1);
    // The libraries it cannot search are named once, at the start.
    EXPECT_EQ(host->warnings(), QStringList{kNoSearchMethodWarning + QStringLiteral("가톨릭대학교성신교정도서관, 맥길대학교")});
    // Row 1 sends one ISBN and row 2 sends two, to each of four libraries: (1 + 2) × 4 = 12
    // requests.
    EXPECT_EQ(seen().size(), 12u);  // 3 ISBNs x 4 libraries; the bad ISBN and the empty row send nothing

    // Exact request lines and transports.
    bool arizonaSeen = false;
    // vid=01ASU picks out kArizona's requests. Rows 1 and 2 both send this ISBN, so only the first
    // request found is compared.
    for (const auto& req : https_.requests())
        if (req.target.find("vid=01ASU") != std::string::npos && req.target.find("9788965700036") != std::string::npos
            && !arizonaSeen) {
            arizonaSeen = true;
            EXPECT_EQ(req.requestLine,
                      "GET /primo_library/libweb/action/search.do?fn=search&ct=search&initialSearch=true&mode=Advanced&tab=books&indx=1&dum=true&srt=rank&vid=01ASU&frbg=&tb=t&vl%28845396817UI0%29=isbn&vl%28845396817UI0%29=title&vl%28845396817UI0%29=isbn&vl%281UIStartWith0%29=exact&vl%28freeText0%29=9788965700036&vl%28837729137UI0%29=AND&vl%28D837729143UI1%29=all_items&vl%28119035468UI2%29=books&vl%28415672974UI3%29=all_items&vl%28837729144UI4%29=00&vl%28837729145UI4%29=00&vl%28837729146UI4%29=&vl%28837729147UI4%29=00&vl%28837729148UI4%29=00&vl%28837729149UI4%29=&Submit=Search HTTP/1.1");
        }
    EXPECT_TRUE(arizonaSeen);
    bool cambridgeSeen = false;
    // In the http fixture, requests to the kCambridge path must carry the fixed User-Agent, and
    // primo-path requests must be kPurdue's with the default one.
    for (const auto& req : http_.requests())
        if (req.path == "/asia/catalogue/catalogue.asp") {
            cambridgeSeen = true;
            EXPECT_EQ(req.header("User-Agent"), "Mozilla/5.0");
            if (req.target.find("8934972467") != std::string::npos) {
                EXPECT_EQ(req.requestLine, "GET /asia/catalogue/catalogue.asp?isbn=8934972467 HTTP/1.1");
            }
        } else if (req.path.rfind("/primo_library", 0) == 0) {
            EXPECT_NE(req.target.find("vid=PURDUE"), std::string::npos);  // only the timed recipe goes over http
            EXPECT_EQ(req.header("User-Agent"), platform::kDefaultUserAgent);
        }
    EXPECT_TRUE(cambridgeSeen);
}

// Checks exact request lines for recipes that percent-encode the ISBN and a UTF-8 query word, and
// for one that puts a session parameter in the path.
TEST_F(OverseasRun, RequestLinesOfPathParameterAndEncodedRecipes)
{
    setPages([](const QString&, const QString&) { return FixtureResponse::page("Search results for <strong>x"); });
    auto host = grid({"123456789X"}, {kPrinceton, QStringLiteral("MIT"), QStringLiteral("맥길대학교(캐나다)")});
    runToEnd(host);
    std::set<std::string> lines;
    for (const auto& req : http_.requests())
        lines.insert(req.requestLine);
    // The same ISBN is sent bare by one recipe and with a "bn:" prefix, encoded as bn%3A, by the
    // other.
    EXPECT_TRUE(lines.count("GET /search?q=123456789X&qt=notfound_page&scope=3&oldscope=3&search=%EA%B2%80%EC%83%89 HTTP/1.1"));
    EXPECT_TRUE(lines.count("GET /search?q=bn%3A123456789X&qt=notfound_page&scope=2&oldscope=0&fq=&search=%EA%B2%80%EC%83%89 HTTP/1.1"));
    bool princeton = false;
    // Only the start and one stretch are compared, since the middle of this long request line is
    // not pinned down here.
    for (const auto& l : lines)
        princeton |= l.rfind("GET /primo_library/libweb/action/search.do;jsessionid=7C41D09E3B6FA852E07D19C4B8A3F6E2?fn=search&ct=search&initialSearch=true&mode=Advanced&tab=location", 0) == 0
            && l.find("&vl%28freeText0%29=123456789X&vl%28boolOperator0%29=AND") != std::string::npos;
    EXPECT_TRUE(princeton);
    // A page with only the "Search results for" marker reads as held for MIT.
    EXPECT_EQ(host->cell(1, host->columnOf("MIT")), "소장");
}

TEST_F(OverseasRun, SecondPassQueriesOnlyCellsToSearchAgain)
{
    // Atomic because the pages callback reads it on fixture threads while the checker's caption
    // call sets it on the checker thread.
    std::atomic<int> pass{1};
    setPages([&](const QString& lib, const QString& isbn) {
        if (lib == kHarvard) {
            // Both a page without markers and a count inside "x0" leave the cell to be searched
            // again, not marked as not held.
            if (pass == 1)  // no markers (8934972467) or a count of 0 (others): search again
                return isbn == "8934972467" ? FixtureResponse::page("<html>busy</html>")
                                            : FixtureResponse::page("<em>x0</em>Results for<em>PrimoLocalRepository</em>");
            return primoPage(2);
        }
        if (lib == kYale)
            return pass == 1 ? FixtureResponse::page("down", "text/html", 500) : voyagerPage(4);
        return primoPage(1);
    });
    auto host = grid({"8934972467", "9788965700036, 89-349-7246-7", "1234, 8934972467"}, {kHarvard, kYale, kArizona});
    // The catalogues change their answers once pass 1 has finished its last row.
    host->setOnCall([&](const char* call) {
        // The rows caption reads "3   /   3" only once pass 1 has reached its last row, so every
        // request from pass 1 sees pass == 1 and every request from pass 2 sees the new answers.
        if (std::string(call) == "setCaption" && host->caption(Caption::Rows) == "3   /   3")
            pass = 2;
    });
    runToEnd(host, nullptr, passes(1, 2));

    const int hv = host->columnOf(kHarvard), ya = host->columnOf(kYale), ar = host->columnOf(kArizona);
    EXPECT_EQ(host->cell(1, hv), "소장");            // "재검색" on pass 1, held on pass 2
    EXPECT_EQ(host->cellColour(1, hv), kColourHeld);
    EXPECT_EQ(host->cell(1, ya), "소장");            // a failed request is searched again
    // Row 2's results are appended, each after a comma, and such cells are left as they are on
    // pass 2 even though they read search-again.
    EXPECT_EQ(host->cell(2, hv), ",재검색,재검색");  // appended results are never searched again
    EXPECT_EQ(host->cell(2, ya), ",재검색,재검색");
    EXPECT_EQ(host->cellColour(2, ya), kColourOther);
    EXPECT_EQ(host->cell(3, ar), ",ISBN오류,소장");  // not appended again on pass 2
    EXPECT_EQ(host->cell(1, ar), "소장");
    // All of kArizona's pass-1 answers are held, so pass 2 sends it nothing: 1 + 2 + 1 requests,
    // since the four-digit ISBN in row 3 is an ISBN error and sends nothing.
    EXPECT_EQ(seenCount(kArizona), 4);               // pass 1 only
    // kHarvard gets the same four requests on pass 1, plus row 1 again on pass 2, because only
    // that cell read search-again as a single result.
    EXPECT_EQ(seenCount(kHarvard), 4 + 1);
    EXPECT_EQ(host->captionHistory(Caption::Passes),
              (QStringList{QStringLiteral("총 검색횟수 2 회 중, 1 회째 복본검색 중입니다......"),
                           QStringLiteral("총 검색횟수 2 회 중, 2 회째 복본검색 중입니다......")}));
    EXPECT_EQ(host->endRunCount(), 1);
}

// Only kArizona has a host here, so the other two ticked libraries are named once and their cells
// are marked search-again without any request being sent.
TEST_F(OverseasRun, LibraryWithoutHostIsNamedOnceAndGetsItsFailureText)
{
    setPages([](const QString&, const QString&) { return primoPage(1); });
    auto partial = std::make_shared<HostTable>();
    partial->set(kArizona, HostEntry{"opac.catalogue.invalid", {}, false});
    auto host = grid({"8934972467", "9788965700036,8934972467"}, {kArizona, kHarvard, kYale});
    runToEnd(host, partial);
    // The libraries without a host are joined with ", " in the order they were ticked, followed by
    // a line naming the file beside the program.
    EXPECT_EQ(host->warnings(), QStringList{kNoHostEntryWarning + kHarvard + ", " + kYale + "\n(프로그램 폴더의 hosts.json: "
                                            + QCoreApplication::applicationDirPath() + "/hosts.json)"});
    EXPECT_EQ(host->cell(1, host->columnOf(kArizona)), "소장");
    EXPECT_EQ(host->cell(1, host->columnOf(kHarvard)), "재검색");
    EXPECT_EQ(host->cell(2, host->columnOf(kYale)), ",재검색,재검색");
    EXPECT_EQ(seenCount(kHarvard) + seenCount(kYale), 0);
}

TEST_F(OverseasRun, AnUnreadableHostFileIsNamedInsteadOfItsEntries)
{
    // A trailing comma: the file holds entries for both libraries, but none can be read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hosts.json"));
    ASSERT_TRUE(testsupport::writeFileBytes(
        path, QStringLiteral("{\"hosts\": {\"%1\": {\"host\": \"a.invalid\"},\n\"%2\": {\"host\": \"b.invalid\"},\n}}")
                  .arg(kHarvard, kArizona)
                  .toUtf8()));
    // Loading this way keeps the reason instead of throwing; the table is empty, and every library
    // in it counts as having no host.
    auto unread = std::make_shared<HostTable>(HostTable::loadFileOrFailure(path));
    ASSERT_FALSE(unread->readFailure().isEmpty());

    setPages([](const QString&, const QString&) { return primoPage(1); });
    auto host = grid({"8934972467"}, {kArizona, kHarvard, QStringLiteral("없는도서관")});
    runToEnd(host, unread);
    const QStringList warnings = host->warnings();
    ASSERT_EQ(warnings.size(), 1);
    // The one warning is the read failure, then the unreadable-file note, then after a blank line
    // the libraries that have no recipe. The missing-entry list is left out because the entries
    // could not be read.
    EXPECT_EQ(warnings[0], unread->readFailure() + "\n" + kHostFileUnreadableWarning + "\n\n" + kNoSearchMethodWarning +
                               "없는도서관");
    EXPECT_TRUE(warnings[0].contains("3번째 줄 1번째 글자에서 읽기를 멈췄습니다.")) << warnings[0].toStdString();
    EXPECT_FALSE(warnings[0].contains(kNoHostEntryWarning)) << warnings[0].toStdString();
    // kHarvard still gets its failure text, but neither library sends a request.
    EXPECT_EQ(host->cell(1, host->columnOf(kHarvard)), "재검색");
    EXPECT_EQ(seenCount(kHarvard) + seenCount(kArizona), 0);
}

// Checks how the start warning groups libraries without a usable host entry and libraries without
// a recipe, and how long lists are cut short.
TEST_F(OverseasRun, TheStartWarningSeparatesMissingHostEntriesFromMissingRecipes)
{
    // Four catalogues: one under its own name, one under a shared entry, and the
    // same two again with an address that needs a token; and a region's worth of
    // catalogues, none of them in the host table.
    QStringList region;
    QString regionMembers;
    for (int i = 1; i <= 150; ++i) {
        // The numbers are zero-padded to three digits, 001 to 150, so the names stay in order as
        // text.
        region << QStringLiteral("시립도서관%1").arg(i, 3, 10, QLatin1Char('0'));
        // Each member begins with a comma so that the whole list can be pasted after the fourth
        // member at %1.
        regionMembers += QStringLiteral(R"(,{"name":"%1","path":"/s?q={ISBN}"})").arg(region.last());
    }
    const RecipeBook book = loadRecipeBook(QStringLiteral(R"({"group":"g","rows":"isbn","transports":{"t":{"scheme":"http"}},
        "decisions":{"two":{"shape":"twoMarker"}},
        "fields":{"transport":"t","codePage":"utf-8","normalise":[],"decision":"two","held":["h"],"notHeld":["n"]},
        "members":[{"name":"가대학교","path":"/s?q={ISBN}"},
                   {"name":"나대학교분관","hostKey":"나대학교","path":"/s?q={ISBN}"},
                   {"name":"다대학교","path":"/s?q={ISBN}&c={TOKEN:COUNT}"},
                   {"name":"라대학교분관","hostKey":"라대학교","path":"/s?q={ISBN}&c={TOKEN:COUNT}"}%1]})")
                                               .arg(regionMembers)
                                               .toUtf8(),
                                           QStringLiteral("warning.json"));
    auto noTokens = std::make_shared<HostTable>();
    // 다대학교 has a host entry but no COUNT token, which its path needs.
    noTokens->set("다대학교", HostEntry{"catalogue.invalid", {}, false});
    noTokens->set("라대학교", HostEntry{"catalogue.invalid", {{"COUNT", ""}}, false});
    const QString hostFile = "\n(프로그램 폴더의 hosts.json: " + QCoreApplication::applicationDirPath() + "/hosts.json)";

    const auto ticked = [](const QStringList& names) {
        std::vector<std::pair<QString, bool>> chosen;
        for (const QString& n : names)
            chosen.emplace_back(n, true);
        return chosen;
    };
    const QStringList noRecipe = {"없는도서관1", "없는도서관2", "없는도서관3", "없는도서관4", "없는도서관5",
                                  "없는도서관6", "없는도서관7"};

    struct Case {
        const char* what;
        std::vector<std::pair<QString, bool>> chosen;  // name, ticked
        QStringList warnings;
        QString details;  // of the one warning
    };
    // The first case shows both lists in one warning, each library named once. A member under a
    // shared hostKey is shown with that key, and a missing token is named in brackets.
    const Case cases[] = {
        {"both lists, each library once, unticked ones left out",
         {{"가대학교", true}, {"나대학교분관", true}, {"없는도서관", true}, {"다대학교", true}, {"라대학교분관", true},
          {"가대학교", true}, {"빠진도서관", false}, {"나대학교분관", false}},
         {kNoHostEntryWarning + "가대학교, 나대학교분관 [항목 \"나대학교\"], 다대학교 [토큰 \"COUNT\"], "
              "라대학교분관 [항목 \"라대학교\", 토큰 \"COUNT\"]" + hostFile + "\n\n" + kNoSearchMethodWarning + "없는도서관"},
         {}},
        {"no recipe only: the text as it always was", {{"없는도서관", true}, {"또없는도서관", true}},
         {"검색 방법이 없는 도서관: 없는도서관, 또없는도서관"}, {}},
        {"no host entry only", {{"가대학교", true}}, {kNoHostEntryWarning + "가대학교" + hostFile}, {}},
        {"nothing ticked that cannot be searched", {{"가대학교", false}, {"없는도서관", false}}, {}, {}},
        {"five libraries are all named", ticked(region.first(5)),
         {kNoHostEntryWarning + "시립도서관001, 시립도서관002, 시립도서관003, 시립도서관004, 시립도서관005" + hostFile},
         {}},
        {"a sixth is counted, and the details list every one, a library a line", ticked(region.first(6)),
         {kNoHostEntryWarning + "시립도서관001, 시립도서관002, 시립도서관003, 시립도서관004, 시립도서관005 외 1곳"
          + hostFile},
         "hosts.json에 주소나 토큰이 없는 도서관:\n" + region.first(6).join('\n')},
        {"a region of 150 and seven without a recipe: both lists counted, both whole in the details",
         ticked(region + noRecipe),
         {kNoHostEntryWarning + "시립도서관001, 시립도서관002, 시립도서관003, 시립도서관004, 시립도서관005 외 145곳"
          + hostFile + "\n\n" + kNoSearchMethodWarning + "없는도서관1, 없는도서관2, 없는도서관3, 없는도서관4, 없는도서관5 외 2곳"},
         "hosts.json에 주소나 토큰이 없는 도서관:\n" + region.join('\n') + "\n\n검색 방법이 없는 도서관:\n"
             + noRecipe.join('\n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = std::make_shared<FakeCheckerHost>(2);
        host->setCell(1, 2, "8934972467");
        for (const auto& [name, ticked] : c.chosen)
            host->addLibrary(name, ticked);
        // The recipe book built above replaces the default overseas recipes for this run.
        OverseasChecker thread(host, noTokens, &book);
        thread.start();
        ASSERT_TRUE(thread.wait(30000));
        EXPECT_EQ(host->warnings(), c.warnings);
        // Whenever a warning is given, it comes with exactly one details text, which is empty when
        // every name fits in the warning itself.
        EXPECT_EQ(host->warningDetails(), c.warnings.isEmpty() ? QStringList() : QStringList{c.details});
    }
    // No ticked library in any case has both a recipe and a complete host entry, so nothing is
    // ever sent.
    EXPECT_EQ(http_.requests().size() + https_.requests().size(), 0u);
}

// A run given a table read from another file names that file, the one to fill.
TEST_F(OverseasRun, TheStartWarningNamesTheFileTheTableWasReadFrom)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("hosts.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"hosts":{}})");
    }
    // The file has no entries, so the warning for kArizona ends with this file's path instead of
    // the file beside the program.
    auto table = std::make_shared<HostTable>(HostTable::loadFileOrFailure(file));
    ASSERT_TRUE(table->readFailure().isEmpty()) << table->readFailure().toStdString();
    auto host = grid({"8934972467"}, {kArizona});
    runToEnd(host, table);
    ASSERT_EQ(host->warnings().size(), 1);
    EXPECT_TRUE(host->warnings()[0].endsWith("\n(hosts.json: " + file + ")")) << host->warnings()[0].toStdString();
}

TEST_F(OverseasRun, RowRangesAndPasses)
{
    setPages([](const QString&, const QString&) { return primoPage(1); });
    struct Case {
        const char* what;
        RunMode mode;
        QString first, last;  // the range fields as typed
        int firstPass, lastPass, current;
        std::vector<int> searched;  // rows that end cream
    };
    // For the current-row mode, current is 4, so rows 4 and 5 are searched. A blank last field
    // means no end, "-3" to "99" is clamped to the grid, a first row after the last searches
    // nothing, and a last pass of 0 also searches nothing.
    const Case cases[] = {
        {"every row", RunMode::AllRows, "", "", 1, 1, 1, {1, 2, 3, 4, 5}},
        {"from the current row", RunMode::FromCurrentRow, "", "", 1, 1, 4, {4, 5}},
        {"range with a first row only", RunMode::Range, "3", " ", 1, 1, 1, {3, 4, 5}},
        {"range with a last row only", RunMode::Range, "", "2", 1, 1, 1, {1, 2}},
        {"range reaching past the grid", RunMode::Range, "-3", "99", 1, 1, 1, {1, 2, 3, 4, 5}},
        {"first row after the last", RunMode::Range, "4", "2", 1, 1, 1, {}},
        {"last pass 0", RunMode::AllRows, "", "", 1, 0, 1, {}},
    };
    for (const auto& c : cases) {
        auto host = grid({"8934972467", "8934972467", "8934972467", "8934972467", "8934972467"}, {kArizona});
        RunSettings settings = passes(c.firstPass, c.lastPass);
        settings.mode = c.mode;
        settings.currentRow = c.current;
        // readRangeFields turns the two typed fields into the settings' range. The first,
        // last-only and blank-last cases show that a blank field leaves that end open.
        ASSERT_TRUE(readRangeFields(c.first, c.last, settings)) << c.what;
        runToEnd(host, nullptr, settings);
        for (int r = 1; r <= 5; ++r) {
            const bool searched = std::find(c.searched.begin(), c.searched.end(), r) != c.searched.end();
            // A row ends in the done colour only if it was searched, and a searched row also has a
            // result in its cell.
            EXPECT_EQ(host->rowColourOf(r) == kRowDone, searched) << c.what << " row " << r;
            EXPECT_EQ(host->cell(r, host->columnOf(kArizona)).isEmpty(), !searched) << c.what << " row " << r;
        }
        // Even a run that searches no rows begins and ends once, so the window is always handed
        // back.
        EXPECT_EQ(host->beginRunCount(), 1) << c.what;
        EXPECT_EQ(host->endRunCount(), 1) << c.what;
    }

    // A range field that is no whole number is refused before any run, the
    // settings left as they were.
    for (const auto& fields : {std::pair<QString, QString>{"a", ""}, {"2", "5행"}, {"1.5", "3"}}) {
        RunSettings settings;
        settings.rangeFirst = 7;
        EXPECT_FALSE(readRangeFields(fields.first, fields.second, settings)) << fields.first.toStdString();
        EXPECT_EQ(settings.rangeFirst, 7);
        EXPECT_EQ(settings.rangeLast, std::nullopt);
    }
}

TEST_F(OverseasRun, PauseHoldsTheNextRequestUntilRestart)
{
    setPages([](const QString&, const QString&) { return primoPage(1); });
    auto host = grid({"8934972467", "8934972468", "8934972469"}, {kArizona});
    OverseasChecker thread(host, hosts_);
    std::atomic<bool> pausedOnce{false};
    host->setOnCall([&](const char* call) {
        // exchange makes this pause happen only at the first result write, so that restart does
        // not pause the run again at the next row.
        if (std::string(call) == "writeResult" && !pausedOnce.exchange(true))
            thread.pause();
    });
    thread.start();
    ASSERT_TRUE(https_.waitForRequests(1, std::chrono::seconds(10)));
    // Paused after the first result: no second request comes.
    EXPECT_FALSE(https_.waitForRequests(2, std::chrono::milliseconds(600)));
    EXPECT_FALSE(thread.isFinished());
    thread.restart();
    ASSERT_TRUE(thread.wait(20000));
    // After restart the run finishes all three rows, and each sends one request.
    EXPECT_EQ(https_.requestCount(), 3u);
    EXPECT_EQ(host->cell(3, host->columnOf(kArizona)), "소장");
    EXPECT_EQ(host->endRunCount(), 1);
}

TEST_F(OverseasRun, StopEndsTheRunLeavingTheRowInProgressLime)
{
    setPages([](const QString&, const QString&) { return primoPage(1); });
    auto host = grid({"8934972467", "8934972468", "8934972469"}, {kArizona, kHarvard});
    OverseasChecker thread(host, hosts_);
    host->setOnCall([&](const char* call) {
        // Stopping at the first result write means kHarvard in row 1 is never queried.
        if (std::string(call) == "writeResult")
            thread.stop();
    });
    thread.start();
    ASSERT_TRUE(thread.wait(20000));
    EXPECT_EQ(https_.requestCount(), 1u);
    EXPECT_EQ(host->cell(1, host->columnOf(kArizona)), "소장");
    EXPECT_TRUE(host->cell(1, host->columnOf(kHarvard)).isEmpty());
    // The row in progress keeps its searching colour and the rows after it keep their untouched
    // white, 0xFFFFFFFF; yet endRun still runs once.
    EXPECT_EQ(host->rowColourOf(1), kRowSearching);
    EXPECT_EQ(host->rowColourOf(2), 0xFFFFFFFFu);
    EXPECT_EQ(host->endRunCount(), 1);
}

TEST_F(OverseasRun, StopAbortsARequestInFlightAndWritesNothing)
{
    enginetest::Gate gate;
    setPages([&](const QString&, const QString&) {
        // The answer is held until the gate opens or 10 seconds pass, so the request is still in
        // flight when stop is called.
        gate.waitOpen(std::chrono::seconds(10));
        return primoPage(1);
    });
    auto host = grid({"8934972467"}, {kArizona});
    OverseasChecker thread(host, hosts_);
    thread.start();
    ASSERT_TRUE(https_.waitForRequests(1, std::chrono::seconds(10)));
    thread.stop();
    EXPECT_TRUE(thread.wait(8000));
    // The thread ended with the gate still shut, so stop did not wait for the catalogue's answer.
    EXPECT_FALSE(gate.isOpen());  // ended while the catalogue still held its answer
    EXPECT_TRUE(host->cell(1, host->columnOf(kArizona)).isEmpty());
    EXPECT_EQ(host->endRunCount(), 1);
    // Opening the gate releases the fixture thread that is still waiting to answer.
    gate.open();
}

TEST_F(OverseasRun, WindowClosedMidRunEndsTheCheckerQuietly)
{
    setPages([](const QString&, const QString&) { return primoPage(1); });
    // Closed at a result write, while paused, and during a request.
    {
        auto host = grid({"8934972467", "8934972468"}, {kArizona, kHarvard});
        OverseasChecker thread(host, hosts_);
        host->setOnCall([&](const char* call) {
            if (std::string(call) == "writeResult")
                host->close();
        });
        thread.start();
        ASSERT_TRUE(thread.wait(20000));
        EXPECT_TRUE(host->closed());
        EXPECT_EQ(https_.requestCount(), 1u);
    }
    {
        auto host = grid({"8934972467", "8934972468"}, {kArizona});
        OverseasChecker thread(host, hosts_);
        // Paused before start, this run sends no request; close followed by stop must still let
        // the thread end.
        thread.pause();
        thread.start();
        host->close();
        thread.stop();  // what the window does as it goes
        ASSERT_TRUE(thread.wait(20000));
    }
    {
        enginetest::Gate gate;
        setPages([&](const QString&, const QString&) {
            gate.waitOpen(std::chrono::seconds(2));
            return primoPage(1);
        });
        auto host = grid({"8934972467"}, {kArizona});
        OverseasChecker thread(host, hosts_);
        // Clearing the fixture makes waitForRequests count only the requests of this third run.
        https_.clear();
        thread.start();
        ASSERT_TRUE(https_.waitForRequests(1, std::chrono::seconds(10)));
        host->close();  // the answer arrives after the window went
        gate.open();
        ASSERT_TRUE(thread.wait(20000));
    }
}

TEST_F(OverseasRun, AFailureIsLoggedAndTheRunStillEndsLikeAStop)
{
    setPages([](const QString&, const QString&) { return primoPage(1); });
    auto grid3 = [this] { return grid({"8934972467", "8934972468", "8934972469"}, {kArizona}); };
    // The flag is shared through a shared_ptr, so the copy of it in the callback fails only at the
    // first matching call.
    auto failOnce = [](const std::shared_ptr<FakeCheckerHost>& host, const char* at, std::function<void()> fail) {
        auto failed = std::make_shared<std::atomic<bool>>(false);
        host->setOnCall([=](const char* call) {
            if (std::string(call) == at && !failed->exchange(true))
                fail();
        });
    };

    // In a row: the rest of the row is skipped, the row still ends, the run goes on.
    {
        const testsupport::WarningCapture log;
        auto host = grid3();
        auto colours = std::make_shared<std::atomic<int>>(0);
        host->setOnCall([colours](const char* call) {
            // Row 1 lime and cream, then row 2 lime.
            if (std::string(call) == "setRowColour" && ++*colours == 3)
                throw std::runtime_error("grid fault");
        });
        runToEnd(host);
        const int col = host->columnOf(kArizona);
        EXPECT_EQ(host->cell(1, col), "소장");
        // Row 2 is left without a result but still ends in the done colour, and row 3 is searched
        // as usual.
        EXPECT_EQ(host->cell(2, col), "");
        EXPECT_EQ(host->cell(3, col), "소장");
        EXPECT_EQ(host->rowColourOf(2), kRowDone);
        EXPECT_EQ(host->endRunCount(), 1);
        // One warning is logged under copyprobe.checker, naming the row and the exception's text.
        ASSERT_EQ(log.of("copyprobe.checker").size(), 1);
        EXPECT_TRUE(log.of("copyprobe.checker")[0].contains("row 2")) << log.of("copyprobe.checker")[0].toStdString();
        EXPECT_TRUE(log.of("copyprobe.checker")[0].contains("grid fault")) << log.of("copyprobe.checker")[0].toStdString();
    }
    // Outside the rows, of a type the run does not know, and in the end step
    // itself: nothing more is searched, the window is given back where it can be.
    struct Case {
        const char* at;
        std::function<void()> fail;
        int ends;
        QString logged;
    };
    // A fault at the caption, whether a standard exception or a thrown int, comes before any row,
    // so nothing is written and endRun still runs once. When endRun itself throws, it is not
    // counted, which gives 0.
    const Case cases[] = {
        {"setCaption", [] { throw std::runtime_error("caption fault"); }, 1, "caption fault"},
        {"setCaption", [] { throw 42; }, 1, "unknown type"},
        {"endRun", [] { throw std::logic_error("end fault"); }, 0, "end fault"},
    };
    for (const Case& c : cases) {
        const testsupport::WarningCapture log;
        auto host = grid3();
        failOnce(host, c.at, c.fail);
        runToEnd(host);
        EXPECT_EQ(host->endRunCount(), c.ends) << c.at;
        if (std::string(c.at) == "setCaption") {
            EXPECT_EQ(host->resultWrites(), 0);
        }
        ASSERT_EQ(log.of("copyprobe.checker").size(), 1) << c.at;
        EXPECT_TRUE(log.of("copyprobe.checker")[0].contains(c.logged)) << log.of("copyprobe.checker")[0].toStdString();
    }
    // The user's stop is no failure: nothing is logged.
    {
        const testsupport::WarningCapture log;
        auto host = grid3();
        OverseasChecker thread(host, hosts_);
        // A stop issued during the first result write ends the run as usual, and nothing is
        // logged.
        failOnce(host, "writeResult", [&thread] { thread.stop(); });
        thread.start();
        ASSERT_TRUE(thread.wait(20000));
        EXPECT_EQ(host->endRunCount(), 1);
        EXPECT_TRUE(log.of("copyprobe.checker").isEmpty()) << log.of("copyprobe.checker").join('\n').toStdString();
    }
}
