// A user's duplicate-holdings search over overseas catalogues, end to end: a
// book list is imported, three libraries are picked, and the real overseas
// checker asks loopback catalogue servers (plain HTTP and HTTPS with a test
// CA) while the user pauses, restarts, stops and searches again.
#include "gui/search/librarysearchwindow.h"
#include "gui/widgets/tcolor.h"
#include "testhelpers.h"

#include "core/checker/hosttable.h"
#include "httpfixture.h"
#include "messagecapture.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using holdingstest::eventually;
using holdingstest::ui;
using holdingstest::waitUntil;

using holdings::fromTColor;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;
namespace tc = holdings::tcolor;

namespace {

// The three library names are the keys for the host table, the picker and the result columns, so
// each must match in all three places.
const QString kCambridge = "캠브리지";
const QString kMit = "MIT";
const QString kChicago = "시카고대학교";

// ISBNs that isbnOf can recognise; once hyphens are stripped, rows 2, 4 and 5 of the sheet carry
// kNotHeld, kLate, kHeld10 and kNotHeld13.
const std::string kHeld = "9788965700036";
const std::string kNotHeld = "8979140630";
const std::string kLate = "9791155550012";   // undecided on odd calls, held on even ones
const std::string kHeld10 = "0306406152";
const std::string kNotHeld13 = "9780306406157";

// Picks which of a site's three pages answers a request.
enum class Verdict { Held, NotHeld, Undecided };

// The three catalogues, each with its own markers, answering from one table.
class Catalogues {
public:
    // Cambridge and MIT share the plain fixture and Chicago alone uses the HTTPS one, which is why
    // run A expects 10 plain requests and 5 secure ones.
    Catalogues() : secure(HttpFixture::Scheme::Https)
    {
        route(plain, "/asia/catalogue/catalogue.asp", "cambridge");
        route(plain, "/search", "mit");
        route(secure, "/vufind/Search/Results", "chicago");
    }

    // The next call for (site, isbn) with this number waits at the gate.
    void holdCall(const std::string& site, const std::string& isbn, int call)
    {
        // Only one key is held at a time, so a later holdCall replaces the earlier one. holding_
        // is cleared before the gate closes, so a flag left over from an earlier hold cannot
        // satisfy the next wait on holding().
        std::lock_guard<std::mutex> lock(mutex_);
        holdKey_ = site + "|" + isbn + "|" + std::to_string(call);
        holding_ = false;
        gate.close();
    }
    // Becomes true once the matching request has arrived and stays true after the gate opens,
    // until the next holdCall; run C relies on this after its stop.
    bool holding() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }
    std::size_t requests() const { return plain.requestCount() + secure.requestCount(); }

    HttpFixture plain;
    HttpFixture secure;
    holdingstest::Gate gate;

private:
    // The match must end the query or be followed by '&', so an ISBN that is only a prefix of a
    // longer value is not taken. The npos test comes first, so the wrapped end is never used. An
    // unknown ISBN returns empty, which verdictOf treats as Undecided.
    static std::string isbnOf(const std::string& query)
    {
        for (const std::string& isbn : {kHeld, kNotHeld, kLate, kHeld10, kNotHeld13}) {
            const std::size_t at = query.find("=" + isbn);
            const std::size_t end = at + isbn.size() + 1;
            if (at != std::string::npos && (end == query.size() || query[end] == '&'))
                return isbn;
        }
        return {};
    }

    // call counts from 1 for each (site, isbn) pair, so kLate gives Undecided on its first ask and
    // Held on its second.
    static Verdict verdictOf(const std::string& isbn, int call)
    {
        if (isbn == kHeld || isbn == kHeld10)
            return Verdict::Held;
        if (isbn == kLate)
            return call % 2 == 0 ? Verdict::Held : Verdict::Undecided;
        if (isbn == kNotHeld || isbn == kNotHeld13)
            return Verdict::NotHeld;
        return Verdict::Undecided;
    }

    // Each site gets its own held and not-held markers. The third page at each site carries
    // neither marker, and the test expects such cells to read "재검색".
    static std::string page(const std::string& site, Verdict v, const std::string& isbn)
    {
        if (site == "cambridge")
            return v == Verdict::Held      ? "<p>ISBN-13: " + isbn + "</p>"
                   : v == Verdict::NotHeld ? "<h4>Invalid ISBN entered</h4>"
                                           : "<p>Catalogue</p>";
        if (site == "mit")
            return v == Verdict::Held      ? "Search results for <strong>" + isbn + "</strong>"
                   : v == Verdict::NotHeld ? "No results match your search for " + isbn
                                           : "<p>busy</p>";
        return v == Verdict::Held      ? "<table><tr><td>Format</td><td>Book</td></tr></table>"
               : v == Verdict::NotHeld ? "<h2>No Results</h2>"
                                       : "<p>Try later</p>";
    }

    // The counter is bumped under the lock, so call numbers follow arrival order. The gate wait
    // happens outside the lock, so other requests and holding() are not blocked. The wait is
    // capped at 10 s.
    void route(HttpFixture& server, const std::string& path, const std::string& site)
    {
        server.onCall("GET", path, [this, site](const RecordedRequest& req) {
            const std::string isbn = isbnOf(req.query);
            int call = 0;
            bool hold = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // For example, the first Cambridge request for kHeld counts
                // "cambridge|9788965700036" as 1. That matches the key "…|1" set by holdCall, so
                // this request waits.
                call = ++calls_[site + "|" + isbn];
                if (holdKey_ == site + "|" + isbn + "|" + std::to_string(call)) {
                    holding_ = true;
                    hold = true;
                }
            }
            if (hold)
                gate.waitOpen(std::chrono::seconds(10));
            return FixtureResponse::page(page(site, verdictOf(isbn, call), isbn));
        });
    }

    // mutable so that the const holding() can lock it.
    mutable std::mutex mutex_;
    // Never reset, so calls are counted across all four runs. In run D, kLate reaches calls 3 and
    // 4 at each site, giving Undecided and then Held.
    std::map<std::string, int> calls_;
    std::string holdKey_;
    bool holding_ = false;
};

} // namespace

TEST(RunEndToEnd, SearchPauseRestartResearchStopAndTwoPasses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Every message captured after the clear below must be empty at the end of the test.
    testsupport::MessageCapture messages(true);
    holdingstest::FileAnswers files;
    Catalogues sites;
    // Hands the checker both fixture base URLs and the HTTPS fixture's CA file for as long as this
    // scope lives.
    holdingstest::RedirectScope redirect(
        {sites.plain.baseUrl(), sites.secure.baseUrl(), sites.secure.caCertPath()});
    auto hosts = std::make_shared<engine::HostTable>();
    hosts->set(kCambridge, engine::HostEntry{"www.cambridge.example", {}, false});
    hosts->set(kMit, engine::HostEntry{"library.mit.example", {}, false});
    hosts->set(kChicago, engine::HostEntry{"catalog.uchicago.example", {}, false});

    // The book list: hyphens, a too short ISBN, and two ISBNs in one cell.
    files.openPath = dir.filePath("books.xlsx");
    holdingstest::writeTextSheet(files.openPath,
                                 {holdingstest::bookListHeader(),
                                  {"1", "", "9788965700036", "", "있는 책", "", "", "", "", "", "", "", ""},
                                  {"2", "", "89-7914-063-0", "", "없는 책", "", "", "", "", "", "", "", ""},
                                  {"3", "", "97911555500", "", "짧은 ISBN", "", "", "", "", "", "", "", ""},
                                  {"4", "", "979-11-5555-001-2", "", "늦은 책", "", "", "", "", "", "", "", ""},
                                  {"5", "", "0306406152,978-0-306-40615-7", "", "두 ISBN", "", "", "", "", "", "", "", ""}});

    LibrarySearchWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.setCatalogueHosts(hosts);
    w.resize(1400, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    ui(w).btnElxImport->click();
    // The header row plus the five books.
    ASSERT_EQ(w.books().gridRowCount(), 6);
    ui(w).AdvGlassButton3->click();
    ui(w).Button4->click();
    for (const QString& name : {kCambridge, kMit, kChicago})
        w.picker().setPicked(name, true);
    ui(w).Button5->click();
    // The sheet has 13 columns (0 to 12), so the picked libraries' results start at column 13.
    ASSERT_EQ(w.groupCaption(), QString("해외대학도서관"));
    const int cam = w.books().resultColumnOf(kCambridge), mit = w.books().resultColumnOf(kMit), chi = w.books().resultColumnOf(kChicago);
    ASSERT_EQ(cam, 13);
    ASSERT_EQ(mit, 14);
    ASSERT_EQ(chi, 15);
    // Drops messages from the import and the library picking, so only the runs are checked.
    messages.clear();

    // An enabled start button alone is not enough to call the window idle; the checker must also
    // be gone.
    auto idle = [&] { return ui(w).btnExe->isEnabled() && !w.runningChecker(); };
    auto expectCell = [&](int row, int col, const QString& text, std::uint32_t colour) {
        ASSERT_EQ(w.books().cellText(row, col), text);
        ASSERT_EQ(w.books().cellFontColor(row, col), fromTColor(colour));
    };

    // --- run A: from the first row, paused while the first request is in flight.
    sites.holdCall("cambridge", kHeld, 1);
    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sites.holding(); }, 10000));
    ASSERT_TRUE(eventually([&] { return ui(w).Edit1->text(); }, kCambridge, 5000));
    ASSERT_TRUE(eventually([&] { return w.books().rowColor(1); }, fromTColor(tc::Lime), 2000));
    // Zero of five rows is done while row 1 waits at Cambridge.
    ASSERT_EQ(ui(w).Label1->text(), QString("0   /   5"));
    ASSERT_EQ(ui(w).Gauge1->maximum(), 5);
    ASSERT_TRUE(ui(w).Label3->isVisible());
    ASSERT_EQ(ui(w).Label3->text(), QString("총 검색횟수 1 회 중, 1 회째 복본검색 중입니다......"));
    ASSERT_FALSE(ui(w).btnExe->isEnabled());
    ASSERT_FALSE(ui(w).AdvGlassButton1->isEnabled());
    ASSERT_TRUE(ui(w).btnPause->isEnabled());
    ASSERT_TRUE(ui(w).btnStop->isEnabled());
    ASSERT_FALSE(ui(w).btnRestart->isEnabled());

    QTest::mouseClick(ui(w).btnPause, Qt::LeftButton);
    ASSERT_TRUE(ui(w).Panel1->isVisible());
    ASSERT_EQ(ui(w).Panel1->text(), QString("검색일시중지..."));
    ASSERT_TRUE(ui(w).btnRestart->isEnabled());
    ASSERT_FALSE(ui(w).btnPause->isEnabled());
    // The request in flight completes and its verdict is written; then the
    // checker waits and sends nothing.
    sites.gate.open();
    ASSERT_TRUE(eventually([&] { return w.books().cellText(1, cam); }, QString("소장"), 10000));
    // Only the held request was sent before the pause took effect.
    const std::size_t whilePaused = sites.requests();
    ASSERT_EQ(whilePaused, std::size_t(1));
    // A short wait shows that no further request goes out while paused.
    QTest::qWait(300);
    ASSERT_EQ(sites.requests(), whilePaused);
    // Row 1 keeps its in-progress colour while paused.
    ASSERT_EQ(w.books().rowColor(1), fromTColor(tc::Lime));

    QTest::mouseClick(ui(w).btnRestart, Qt::LeftButton);
    ASSERT_TRUE(ui(w).Panel1->isHidden());
    ASSERT_TRUE(ui(w).btnPause->isEnabled());
    ASSERT_FALSE(ui(w).btnRestart->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000));

    for (int col : {cam, mit, chi}) {
        expectCell(1, col, "소장", tc::Red);
        expectCell(2, col, "미소장", tc::Blue);
        expectCell(3, col, "ISBN오류", tc::Black);
        expectCell(4, col, "재검색", tc::Black);
        // Row 5 holds both ISBNs, and its cell gets one verdict per ISBN in a single text.
        expectCell(5, col, ",소장,미소장", tc::Blue);
    }
    for (int r = 1; r <= 5; ++r)
        ASSERT_EQ(w.books().rowColor(r), fromTColor(tc::Cream));
    ASSERT_EQ(holdingstest::idleAfterRunFaults(w, 5), QStringList());
    // Five valid ISBNs per library; the short one is never sent.
    ASSERT_EQ(sites.plain.requestCount(), std::size_t(10));
    ASSERT_EQ(sites.secure.requestCount(), std::size_t(5));

    // --- run B: "재검색만 다시검색" asks again only for the cells reading "재검색".
    sites.holdCall("mit", kLate, 2);
    QTest::mouseClick(ui(w).AdvGlassButton1, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sites.holding(); }, 10000));
    ASSERT_EQ(w.runMode(), engine::RunMode::AllRows);  // the mode of run A, from pass 2
    ASSERT_TRUE(eventually([&] { return ui(w).Label3->text(); }, QString("총 검색횟수 2 회 중, 2 회째 복본검색 중입니다......"), 5000));
    sites.gate.open();
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000));
    for (int col : {cam, mit, chi}) {
        expectCell(1, col, "소장", tc::Red);
        expectCell(2, col, "미소장", tc::Blue);
        expectCell(3, col, "ISBN오류", tc::Black);
        expectCell(4, col, "소장", tc::Red);
        expectCell(5, col, ",소장,미소장", tc::Blue);
    }
    // Only the three kLate cells, one per library, are asked again.
    ASSERT_EQ(sites.requests(), std::size_t(15 + 3));

    // --- run C: two passes, paused and then stopped during a request.
    ui(w).btnResultClr->click();
    // Run C sets two passes, though its stop comes during pass 1.
    ui(w).SpinEdit1->setValue(2);
    const std::size_t beforeC = sites.requests();
    // Chicago's first kNotHeld request was in run A, so call 2 is the sixth request of this run.
    sites.holdCall("chicago", kNotHeld, 2);
    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sites.holding(); }, 10000));
    QTest::mouseClick(ui(w).btnPause, Qt::LeftButton);
    ASSERT_TRUE(ui(w).Panel1->isVisible());
    QTest::mouseClick(ui(w).btnStop, Qt::LeftButton);
    ASSERT_TRUE(ui(w).Panel1->isHidden());
    ASSERT_FALSE(ui(w).btnPause->isEnabled());
    ASSERT_FALSE(ui(w).btnRestart->isEnabled());
    ASSERT_FALSE(ui(w).btnStop->isEnabled());
    // The stop also ends the transfer in flight: the window is idle while the
    // server still holds its answer, and that cell stays empty.
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 10000));
    ASSERT_TRUE(sites.holding());
    sites.gate.open();
    ASSERT_EQ(sites.requests(), beforeC + 6);  // row 1 at three libraries, row 2 at three (the last one held)
    expectCell(2, cam, "미소장", tc::Blue);
    expectCell(2, mit, "미소장", tc::Blue);
    ASSERT_EQ(w.books().cellText(2, chi), QString());
    for (int r = 3; r <= 5; ++r)
        for (int col : {cam, mit, chi})
            ASSERT_EQ(w.books().cellText(r, col), QString());
    // Row 3 was never reached, so it keeps its untouched colour.
    ASSERT_EQ(w.books().rowColor(3), fromTColor(tc::White));
    // Only row 1 was completed before the stop.
    ASSERT_EQ(ui(w).Label1->text(), QString("1   /   5"));
    ASSERT_TRUE(ui(w).Label3->isHidden());

    // --- run D: two passes in one run; pass 2 asks only for "재검색" cells.
    ui(w).btnResultClr->click();
    const std::size_t beforeD = sites.requests();
    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000));
    // Pass 1 sends all 15 requests. Pass 2 re-asks the three kLate cells, which are Undecided on
    // call 3 and Held on call 4.
    ASSERT_EQ(sites.requests(), beforeD + 15 + 3);
    for (int col : {cam, mit, chi}) {
        expectCell(1, col, "소장", tc::Red);
        expectCell(4, col, "소장", tc::Red);  // undecided on pass 1, held on pass 2
        expectCell(5, col, ",소장,미소장", tc::Blue);
    }
    ASSERT_EQ(ui(w).Label3->text(), QString("총 검색횟수 2 회 중, 2 회째 복본검색 중입니다......"));
    // The runs, the pause and the stop raised no messages.
    ASSERT_TRUE(messages.texts().isEmpty());
}

