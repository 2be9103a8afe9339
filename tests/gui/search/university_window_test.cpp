// The university group in the real search window (offscreen), as a user runs
// it: a book list, four libraries (plain GET, lenient fetch, hidden browser,
// code page 949), loopback catalogues, verdicts and colours, and four more of
// other catalogue families the same way; the hidden browser's hand-off, its
// bounds and stop; the offline notice and re-check.
#include "gui/search/librarysearchwindow.h"
#include "testhelpers.h"
#include "gui/widgets/tcolor.h"
#include "gui/search/windowcheckerhost.h"

#include "core/checker/hosttable.h"
#include "core/text/codepage.h"
#include "gate.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "core/net/lenientfetch.h"
#include "gui/browser/hiddenbrowser.h"
#include "core/workbook/workbook.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <tuple>
#include <map>
#include <mutex>

#include "gui/widgets/filehooks.h"

using holdingstest::eventually;
using holdingstest::ui;
using holdingstest::waitUntil;

using holdings::fromTColor;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;
namespace tc = holdings::tcolor;

namespace {

const QString kSungsin = "가톨릭대학교성신교정도서관";  // plain GET, set A
const QString kEwha = "이화여자대학교도서관";           // lenient fetch, set F
const QString kHallym = "한림대학교도서관";             // hidden browser, sets B and G
const QString kGeumhwa = "경기대학교금화도서관";        // no-result text, code page 949

const std::string kHeld = "9788965700036";
const std::string kNotHeld = "8979140630";
const std::string kHeld10 = "0306406152";
const std::string kNotHeld13 = "9780306406157";

// Returns the first of the four known ISBNs found anywhere in the query; a query with none of them
// is not held(), so it gets the not-held page.
std::string isbnOf(const std::string& query)
{
    for (const std::string& isbn : {kHeld, kNotHeld, kHeld10, kNotHeld13})
        if (query.find(isbn) != std::string::npos)
            return isbn;
    return {};
}

// Only kHeld and kHeld10 count as held; the fourth book therefore has one held ISBN and one not.
bool held(const std::string& isbn) { return isbn == kHeld || isbn == kHeld10; }

// The libraries' catalogue hosts: all at the one loopback server.
std::shared_ptr<engine::HostTable> hostsAt(const HttpFixture& server, const QStringList& names)
{
    // Every name maps to the single fixture's host:port, with no tokens and the flag false.
    auto table = std::make_shared<engine::HostTable>();
    for (const QString& name : names)
        table->set(name, engine::HostEntry{QString::fromStdString(server.host()) + ":" + QString::number(server.port()), {}, false});
    return table;
}

// One loopback catalogue server answering for all four libraries, told apart by their queries.
class Catalogues {
public:
    // Both result paths go to answer(), which identifies the library by fragments of the query
    // rather than by path.
    Catalogues()
    {
        for (const char* path : {"/search/tot/result", "/search/caz/result"})
            server.onCall("GET", path, [this](const RecordedRequest& req) { return answer(req); });
    }
    // The next browser request waits at the gate.
    void holdBrowser()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdBrowser_ = true;
        holding_ = false;
    }
    // Read on the test thread while the server's handler sets the flag, hence the lock.
    bool holding() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }
    std::shared_ptr<engine::HostTable> hosts() const { return hostsAt(server, {kSungsin, kEwha, kHallym, kGeumhwa}); }

    HttpFixture server;
    // Parked browser requests wait here; opening it releases them.
    testsupport::Gate gate;

private:
    // Query fragments are tested in this order, and the first match picks the library and its held
    // or not-held page.
    FixtureResponse answer(const RecordedRequest& req)
    {
        const std::string& q = req.query;
        const std::string isbn = isbnOf(q);
        // This fragment marks the code-page-949 library, whose page carries no charset in its
        // headers or markup.
        if (q.find("q=+") != std::string::npos) {  // 경기대학교금화도서관: code page 949, no charset
            const QString text = held(isbn) ? QStringLiteral("<ul><li>소장 자료</li></ul>")
                                            : QStringLiteral("<p>검색결과가 없습니다. 다른 검색어를 입력하세요.</p>");
            return FixtureResponse::page(encodeCp949(text).toStdString(), "text/html");
        }
        if (q.find("commandType=advanced&mId=") != std::string::npos)  // 이화여자대학교도서관
            return FixtureResponse::page(held(isbn) ? "<div><strong>20</strong>건 출력</div>"
                                                    : "<p>검색결과가 없습니다. 입력한 검색어를 확인하시기 바랍니다.</p>");
        // The browser library's pages use capital tags; the first request after holdBrowser() is
        // parked.
        if (q.find("st=FRNT&commandType=advanced") != std::string::npos) {  // 한림대학교도서관, in capitals
            bool hold = false;
            {
                // The flag is taken under the lock so that exactly one request parks, while the
                // wait below stays outside the lock so holding() never blocks on the parked
                // request.
                std::lock_guard<std::mutex> lock(mutex_);
                if (holdBrowser_) {
                    holdBrowser_ = false;
                    holding_ = hold = true;
                }
            }
            // Waits until the gate opens or ten seconds pass, then answers as usual.
            if (hold)
                gate.waitOpen(std::chrono::seconds(10));
            return FixtureResponse::page(held(isbn)
                                             ? "<HTML><BODY><DIV CLASS=count>검색결과 <STRONG>3</STRONG>건 출력</DIV></BODY></HTML>"
                                             : "<HTML><BODY><DIV><SPAN>검색결과가 없습니다.</SPAN></DIV></BODY></HTML>");
        }
        // 가톨릭대학교성신교정도서관
        return FixtureResponse::page(held(isbn) ? "<p><strong>3</strong>건 출력</p>" : "<p><strong>0</strong>건 출력</p>");
    }

    mutable std::mutex mutex_;
    // Set by holdBrowser() and cleared by the request that takes it.
    bool holdBrowser_ = false;
    // True from the moment a request parks; holdBrowser() resets it.
    bool holding_ = false;
};

// Four libraries of other catalogue families, one per transport kind: a plain
// GET whose failures write "오류:" and the message, a lenient fetch of a JSON
// reply, the hidden browser with markers in capitals, and a page in code page
// 949 without a charset.
const QString kBaekseok = "백석대학교";
const QString kJejuMedical = "제주대학교(의학분관)";
const QString kYoungsan = "영산대학교도서관";
const QString kKumoh = "금오공과대학교도서관";
const std::string kFailing = "9791155550000";  // the catalogues answer 503, the browser's an empty page

// A second loopback server for four other libraries, with the same pages as in the members test
// but answers coded as ints.
class MoreCatalogues {
public:
    MoreCatalogues()
    {
        server.onCall("GET", "/Search/", [](const RecordedRequest& req) {
            const int a = answerFor(req.query);
            if (a < 0)
                return unavailable();
            return FixtureResponse::page(a ? "<div class=\"count\"><strong>3</strong> Results</div>"
                                           : "<div class=\"count\"><strong>0</strong> Results</div>");
        });
        server.onCall("GET", "/pyxis-api/3/collections/2/search", [](const RecordedRequest& req) {
            const int a = answerFor(req.query);
            if (a < 0)
                return unavailable();  // the lenient fetch reads the error page as a page
            return FixtureResponse::page(a ? R"({"success":true,"message":"조회되었습니다.","data":{"isFuzzy":false,"totalCount":2}})"
                                           : R"({"success":true,"message":"조회된 결과가 없습니다.","data":{}})",
                                         "application/json");
        });
        server.onCall("GET", "/search/Search.Result.ax", [](const RecordedRequest& req) {
            const int a = answerFor(req.query);
            if (req.query.rfind("sid=3&", 0) == 0) {  // 영산대학교도서관, through the browser
                if (a < 0)
                    return FixtureResponse::page("<p>잠시 후 다시 시도하십시오</p>");
                return FixtureResponse::page(a ? "<h3>검색결과 <span>(3건 출력)</span></h3>"
                                               : "<p>" + kNotHeld + "에 대한 검색결과가 없습니다</p>");
            }
            // 금오공과대학교도서관: code page 949, no charset anywhere.
            if (a < 0)
                return unavailable();
            const QString text = a ? QStringLiteral("<p>검색결과 1건</p>")
                                   : QStringLiteral("<span style=\"float:left;\">&nbsp;에 대한 검색결과가 없습니다.</span>");
            return FixtureResponse::page(encodeCp949(text).toStdString(), "text/html");
        });
    }
    std::shared_ptr<engine::HostTable> hosts() const { return hostsAt(server, {kBaekseok, kJejuMedical, kYoungsan, kKumoh}); }

    HttpFixture server;

private:
    // 1 held, 0 not held, -1 the failing ISBN.
    static int answerFor(const std::string& query)
    {
        // Row 5's first ISBN gives -1 and its second gives 1; a query that has neither the failing
        // ISBN nor a held one gives 0.
        return query.find(kFailing) != std::string::npos ? -1 : held(isbnOf(query)) ? 1 : 0;
    }
    // The plain-GET library writes this reply's status line into its cell after "오류:".
    static FixtureResponse unavailable() { return FixtureResponse::page("busy", "text/plain", 503); }
};

// The header repeats bookListHeader(); only the number, ISBN and title cells of a book row are
// filled.
void writeBooks(const QString& path, const QStringList& isbns)
{
    platform::SheetOut sheet;
    QVector<platform::CellOut> header;
    for (const char* h : {"연번", "발행처", "ISBN", "부가코드", "도서명", "저자", "출판사", "발행일", "정가", "비고(메모)",
                          "페이지", "판형", "기타"})
        header << platform::CellOut::text(QString::fromUtf8(h));
    sheet.rows << header;
    int n = 0;
    for (const QString& isbn : isbns) {
        // Thirteen default cells keep every book row as wide as the header.
        QVector<platform::CellOut> row(13);
        row[0] = platform::CellOut::text(QString::number(++n));
        row[2] = platform::CellOut::text(isbn);
        row[4] = platform::CellOut::text(QStringLiteral("책 %1").arg(n));
        sheet.rows << row;
    }
    platform::writeXlsx(path, {sheet});
}

} // namespace

// The members are unique_ptrs so that TearDown can destroy them in a fixed order.
class UniversityWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new temp dir, catalogue server and message capture; the window is made
        // later, by openWindow.
        dir = std::make_unique<QTemporaryDir>();
        sites = std::make_unique<Catalogues>();
        messages = std::make_unique<testsupport::MessageCapture>(true);
    }
    void TearDown() override
    {
        // Opening the gate first lets a parked browser request return at once, instead of holding
        // the server's handler for up to ten seconds while the window and server are destroyed.
        sites->gate.open();
        // The window goes before the file hooks, message capture and server it uses.
        w.reset();
        // Undoes the askOpenPath override that openWindow set.
        holdings::FileHooks::reset();
        messages.reset();
        sites.reset();
        dir.reset();
    }

    // A window with the book list imported and the libraries chosen.
    void openWindow(const QStringList& isbns, const QStringList& libraries,
                    std::shared_ptr<engine::HostTable> hosts = nullptr);
    void expectCell(int row, const QString& library, const QString& text, std::uint32_t colour);
    // The same end-of-run test as in the members test: start button enabled and no checker
    // running.
    bool idle() const { return ui(*w).btnExe->isEnabled() && !w->runningChecker(); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Catalogues> sites;
    std::unique_ptr<testsupport::MessageCapture> messages;
    std::unique_ptr<LibrarySearchWindow> w;
};

void UniversityWindow::openWindow(const QStringList& isbns, const QStringList& libraries,
                                  std::shared_ptr<engine::HostTable> hosts)
{
    // The steps follow a user's path: write the list, import it, choose the libraries, confirm; an
    // ASSERT here returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const QString path = dir->filePath("books.xlsx");
    writeBooks(path, isbns);
    holdings::FileHooks::askOpenPath = [path](QWidget*, const QString&, const QString&) { return path; };
    w = std::make_unique<LibrarySearchWindow>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    // A table passed in by the caller replaces the default one that points at sites.
    w->setCatalogueHosts(hosts ? hosts : sites->hosts());
    w->setOfflineProbe([] { return false; });
    w->resize(1400, 900);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ui(*w).btnElxImport->click();
    // One grid row per ISBN entry, plus the header row.
    ASSERT_EQ(w->books().gridRowCount(), isbns.size() + 1);
    ui(*w).AdvGlassButton3->click();
    ui(*w).Button1->click();
    for (const QString& name : libraries)
        w->picker().setPicked(name, true);
    ui(*w).Button5->click();
    // The group caption is the university group's for every library chosen here.
    ASSERT_EQ(w->groupCaption(), QString("국내대학도서관"));
    ASSERT_EQ(w->picker().chosenCount(), libraries.size());
    // Messages raised during setup are dropped, so only the run's messages are checked.
    messages->clear();
}

void UniversityWindow::expectCell(int row, const QString& library, const QString& text, std::uint32_t colour)
{
    const int col = w->books().resultColumnOf(library);
    // Book columns are 0 to 12, so a result column is 13 or later; a library without a column
    // fails here.
    ASSERT_TRUE(col >= 13);
    ASSERT_EQ(w->books().cellText(row, col), text);
    ASSERT_EQ(w->books().cellFontColor(row, col), fromTColor(colour));
}

TEST_F(UniversityWindow, SearchesTheUniversityGroupEndToEnd)
{
    ASSERT_NO_FATAL_FAILURE(openWindow({"9788965700036", "89-7914-063-0", "97911555500", "0306406152, 978-0-306-40615-7"},
               {kSungsin, kEwha, kHallym, kGeumhwa}));
    QTest::mouseClick(ui(*w).btnExe, Qt::LeftButton);
    // waitUntil processes events while it polls, so the run makes progress on this thread.
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 60000));

    for (const QString& lib : {kSungsin, kEwha, kHallym, kGeumhwa}) {
        expectCell(1, lib, "소장", tc::Red);
        expectCell(2, lib, "미소장", tc::Blue);
        // The third entry has eleven digits, so it sends no request and every library shows the
        // ISBN error in black.
        expectCell(3, lib, "ISBN오류", tc::Black);
        // Two ISBNs give two verdicts, each after a comma; the cell is blue, like the last
        // verdict.
        expectCell(4, lib, ",소장,미소장", tc::Blue);
    }
    for (int r = 1; r <= 4; ++r)
        ASSERT_EQ(w->books().rowColor(r), fromTColor(tc::Cream));
    ASSERT_EQ(ui(*w).Label1->text(), QString("4   /   4"));
    ASSERT_EQ(ui(*w).Gauge1->value(), 4);
    // The pass caption keeps its text while hidden.
    ASSERT_EQ(ui(*w).Label3->text(), QString("총 검색횟수 1 회 중, 1 회째 복본검색 중입니다......"));
    ASSERT_TRUE(ui(*w).Label3->isHidden());
    // Edit1 holds the last row's ISBNs without hyphens, each after a comma.
    ASSERT_EQ(ui(*w).Edit1->text(), QString(",0306406152,9780306406157"));
    ASSERT_TRUE(messages->texts().isEmpty());

    // 4 valid ISBNs at 4 libraries; the browser's requests reach the server without
    // their fragment, and the lenient fetch sends its own agent.
    std::vector<RecordedRequest> requests;
    // Only paths under /search/ are kept, so other requests the browser makes are not counted.
    for (const auto& req : sites->server.requests())
        if (req.path.rfind("/search/", 0) == 0)  // the browser may ask for a site icon too
            requests.push_back(req);
    // Four valid ISBNs at four libraries give sixteen result requests.
    ASSERT_EQ(requests.size(), std::size_t(16));
    int browser = 0;
    for (const auto& req : requests) {
        if (req.query.find("st=FRNT&commandType=advanced") != std::string::npos) {
            ++browser;
            if (req.query.find(kHeld) != std::string::npos) {
                // The browser library's query for the held ISBN is compared in full.
                ASSERT_EQ(req.target, std::string("/search/caz/result?st=FRNT&commandType=advanced&si=6&q=9788965700036&b0=and&weight0=&si=2&q=&b1=and&weight1=&si=3&q=&weight2=&inc=TOTAL&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&lmt0=TOTAL&lmtsn=000000000003&lmtst=OR&rf=&rt=&range=000000000021&cpp=10&msc=500"));
            }
        } else if (req.query.find("commandType=advanced&mId=") != std::string::npos) {
            ASSERT_EQ(req.header("User-Agent"), std::string(platform::kLenientAgent));
        }
    }
    // One browser request per valid ISBN.
    ASSERT_EQ(browser, 4);
    // The memo shows the browser's own rendering (lower-case tags) of the last page, and
    // the browser has been sent back to about:blank after its last block.
    ASSERT_TRUE(ui(*w).Memo2->toPlainText().contains("<span>검색결과가 없습니다.</span>"));
    ASSERT_TRUE(ui(*w).browser(1) != nullptr);
    ASSERT_TRUE(eventually([&] { return ui(*w).browser(1)->page()->url().toString(); }, QString("about:blank"), 10000));
}

TEST_F(UniversityWindow, SearchesMoreCatalogueFamiliesEndToEnd)
{
    // A local server: more.hosts() points the four libraries at it, so sites' server receives
    // nothing in this test.
    MoreCatalogues more;
    const QStringList libraries{kBaekseok, kJejuMedical, kYoungsan, kKumoh};
    ASSERT_NO_FATAL_FAILURE(openWindow({"9788965700036", "89-7914-063-0", "97911555500", "0306406152, 978-0-306-40615-7",
                "9791155550000, 9788965700036"},
               libraries, more.hosts()));
    QTest::mouseClick(ui(*w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 60000));

    for (const QString& lib : libraries) {
        expectCell(1, lib, "소장", tc::Red);
        expectCell(2, lib, "미소장", tc::Blue);
        expectCell(3, lib, "ISBN오류", tc::Black);
        expectCell(4, lib, ",소장,미소장", tc::Blue);
    }
    // A failure keeps the first ISBN's place in a row of two; 백석대학교 writes its message.
    expectCell(5, kBaekseok, ",오류:HTTP/1.1 503 Service Unavailable,소장", tc::Red);
    for (const QString& lib : {kJejuMedical, kYoungsan, kKumoh})
        expectCell(5, lib, ",재검색,소장", tc::Red);
    ASSERT_TRUE(messages->texts().isEmpty());

    // Nine valid ISBNs at four libraries; the queries as the catalogues received them.
    std::map<std::string, int> perPath;
    for (const RecordedRequest& req : more.server.requests())
        ++perPath[req.path];
    ASSERT_EQ(perPath["/Search/"], 6);
    ASSERT_EQ(perPath["/pyxis-api/3/collections/2/search"], 6);
    ASSERT_EQ(perPath["/search/Search.Result.ax"], 12);
    int seen = 0;
    for (const RecordedRequest& req : more.server.requests()) {
        if (req.query.find(kHeld) == std::string::npos)
            continue;
        if (req.path == "/pyxis-api/3/collections/2/search") {
            ++seen;
            ASSERT_EQ(req.query, "all=k%7Ca%7C" + kHeld + "&abc=&rq=");
        } else if (req.query.rfind("sid=2&", 0) == 0) {
            ++seen;
            ASSERT_EQ(req.query, "sid=2&q=ALL%3A" + kHeld + "%3A1&eq=&mf=true&qt=%EC%A0%84%EC%B2%B4%3D" + kHeld + "&qf=" + kHeld
                                    + "&f=&br=01&cl=&gr=&rl=&page=&pageSize=0&s=&st=&h=&cr=&py=&subj=&facet=N&nd=&vid=0&tabID=");
        }
    }
    ASSERT_EQ(seen, 4);  // rows 1 and 5, at both libraries
}

TEST_F(UniversityWindow, StopEndsTheBrowserWait)
{
    // Two books, at the browser library only.
    ASSERT_NO_FATAL_FAILURE(openWindow({"9788965700036", "8979140630"}, {kHallym}));
    // Armed before the run, so the first book's browser request is the one that parks.
    sites->holdBrowser();
    QTest::mouseClick(ui(*w).btnExe, Qt::LeftButton);
    // Waits until the server has actually parked that request.
    ASSERT_TRUE(waitUntil([&] { return sites->holding(); }, 30000));
    QTest::mouseClick(ui(*w).btnStop, Qt::LeftButton);
    // The checker leaves its wait at once, although the page has not come.
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 5000));
    // The request is still parked while the window is already idle, so the stop did not wait for
    // the page.
    ASSERT_TRUE(sites->holding());
    // Neither book got a verdict.
    ASSERT_EQ(w->books().cellText(1, w->books().resultColumnOf(kHallym)), QString());
    ASSERT_EQ(w->books().cellText(2, w->books().resultColumnOf(kHallym)), QString());
    // The interrupted first row keeps lime, where a finished row ends in cream.
    ASSERT_EQ(w->books().rowColor(1), fromTColor(tc::Lime));
    // Releases the parked handler before the fixture is destroyed.
    sites->gate.open();
}

TEST_F(UniversityWindow, BrowserFetchIsBoundAndTiedToItsNavigation)
{
    // A separate fixture and window: the checker host is driven directly, with no book list.
    HttpFixture server;
    testsupport::Gate slow;
    server.on("GET", "/a", FixtureResponse::page("<html><body><B>first page</B></body></html>"));
    server.onCall("GET", "/b", [&](const RecordedRequest&) {
        // Nobody opens this gate, so the second page arrives after 400 ms every time.
        slow.waitOpen(std::chrono::milliseconds(400));
        return FixtureResponse::page("<html><body><I>second page</I></body></html>");
    });
    testsupport::Gate never;
    server.onCall("GET", "/never", [&](const RecordedRequest&) {
        // Held for up to five seconds, longer than the 500 ms the third fetch allows.
        never.waitOpen(std::chrono::seconds(5));
        return FixtureResponse::page("late");
    });
    LibrarySearchWindow window;
    // The host is the object checkers call; below its browser calls are made from another thread.
    auto host = window.checkerHost();
    using B = engine::CheckerHost::Browser;
    auto url = [&](const char* t) { return QString::fromStdString(server.url(t)); };

    // From a worker thread, as a checker calls it; the window keeps processing events.
    auto worker = std::async(std::launch::async, [&] {
        // std::async runs the fetches off the main thread, while waitUntil keeps processing events
        // on it.
        std::vector<std::optional<QString>> pages;
        pages.push_back(host->browserFetch(B::WB1, url("/a"), {}, 20000));
        host->browserReset(B::WB1);  // nothing waits for about:blank ...
        pages.push_back(host->browserFetch(B::WB1, url("/b"), {}, 20000));  // ... and it is never read as this page
        pages.push_back(host->browserFetch(B::WB1, url("/never"), {}, 500));  // bounded: the time-out gives nothing
        return pages;
    });
    // 45 s covers the two 20 s bounds plus the 500 ms one.
    ASSERT_TRUE(waitUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 45000));
    const auto pages = worker.get();
    // Pages come back as the browser renders them, with lower-case tags.
    ASSERT_TRUE(pages[0] && pages[0]->contains("<b>first page</b>"));
    ASSERT_TRUE(pages[1] && pages[1]->contains("<i>second page</i>"));
    // The bounded fetch gives no page at all, not a partial one.
    ASSERT_FALSE(pages[2]);
    // Memo2 shows the second page, the last one that loaded.
    ASSERT_TRUE(ui(window).Memo2->toPlainText().contains("second page"));
    // Releases the /never handler that is still waiting.
    never.open();

    // A refused certificate is reported at once, with its reason; a time-out has none.
    HttpFixture untrusted(HttpFixture::Scheme::Https);
    untrusted.on("GET", "/c", FixtureResponse::page("<p>never shown</p>"));
    auto refused = std::async(std::launch::async, [&] {
        QElapsedTimer t;
        t.start();
        // Read before the new fetch: after the earlier time-out, WB1 reports no failure reason.
        const QString timedOut = host->browserFailure(B::WB1);
        const auto page = host->browserFetch(B::WB1, QString::fromStdString(untrusted.url("/c")), {}, 20000);
        return std::make_tuple(timedOut, page, host->browserFailure(B::WB1), t.elapsed());
    });
    ASSERT_TRUE(waitUntil([&] { return refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 25000));
    const auto [timedOut, refusedPage, why, elapsed] = refused.get();
    ASSERT_TRUE(timedOut.isEmpty());
    ASSERT_FALSE(refusedPage);
    ASSERT_TRUE(why.contains("certificate")) << qPrintable(why);
    // Well under the 20 s bound, so the refusal itself ended the wait.
    ASSERT_TRUE(elapsed < 10000) << "a refused certificate is no time-out";

    // A window that goes away wakes a waiting checker with HostGone.
    auto gone = std::async(std::launch::async, [&] {
        try {
            host->browserFetch(B::WB2, url("/never"), {}, 20000);
        } catch (const engine::HostGone&) {
            return true;
        }
        return false;
    });
    // WB2 exists only once the fetch has asked for it; stopping any earlier would not exercise the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return ui(window).browser(2) != nullptr; }, 10000));
    // The waiting fetch is expected to end with HostGone, not with a page or a time-out.
    window.stopCheckers();
    ASSERT_TRUE(waitUntil([&] { return gone.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
    ASSERT_TRUE(gone.get());
}

TEST_F(UniversityWindow, OfflineNoticePausesAndTheRecheckRestarts)
{
    ASSERT_NO_FATAL_FAILURE(openWindow({"9788965700036", "8979140630"}, {kSungsin}));
    // A short re-check interval keeps the test quick.
    w->setRecheckIntervalMs(150);
    // The checker finds the computer offline at its first list item; the re-check
    // finds it offline twice more and then online.
    std::atomic<int> calls{0};
    // Calls 1 to 3 report offline and every later call reports online.
    w->setOfflineProbe([&] { return ++calls <= 3; });
    QTest::mouseClick(ui(*w).btnExe, Qt::LeftButton);
    // The notice appears once the first probe reports offline.
    ASSERT_TRUE(waitUntil([&] { return ui(*w).Panel1->isVisible(); }, 10000));
    ASSERT_EQ(ui(*w).Panel1->text(), LibrarySearchWindow::kOfflineCaption);
    ASSERT_EQ(ui(*w).Panel1->text(), QString("인터넷 일시적 장애. 3초후 (자동)재시도"));
    // While the run is paused, restart is enabled and pause is disabled.
    ASSERT_TRUE(ui(*w).btnRestart->isEnabled());
    ASSERT_FALSE(ui(*w).btnPause->isEnabled());
    ASSERT_EQ(sites->server.requestCount(), std::size_t(0));  // paused before the first request
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000));
    ASSERT_EQ(w->books().cellText(1, w->books().resultColumnOf(kSungsin)), QString("소장"));
    ASSERT_EQ(w->books().cellText(2, w->books().resultColumnOf(kSungsin)), QString("미소장"));
    ASSERT_EQ(calls.load(), 4 + 1);  // one notice, three re-checks, the second row's item
    ASSERT_TRUE(messages->texts().isEmpty());
    // Nothing restores the pause notice's caption.
    ASSERT_EQ(ui(*w).Panel1->text(), LibrarySearchWindow::kOfflineCaption);
}

TEST_F(UniversityWindow, FiveFailedRechecksReportAndStayPaused)
{
    ASSERT_NO_FATAL_FAILURE(openWindow({"9788965700036"}, {kSungsin}));
    // 100 ms between re-checks.
    w->setRecheckIntervalMs(100);
    std::atomic<bool> offline{true};
    std::atomic<int> calls{0};
    // Counts every call and reports offline until the test clears the flag.
    w->setOfflineProbe([&] {
        ++calls;
        return offline.load();
    });
    QTest::mouseClick(ui(*w).btnExe, Qt::LeftButton);
    // Waits for exactly one message, raised once the re-checks give up.
    ASSERT_TRUE(eventually([&] { return messages->texts().size(); }, qsizetype(1), 10000));
    // That message's text is empty.
    ASSERT_EQ(messages->texts(), QStringList{QString()});
    // The first probe plus five re-checks.
    ASSERT_EQ(calls.load(), 1 + 5);
    // Still paused: nothing was sent, and the user's restart goes on.
    QTest::qWait(300);
    // 300 ms is three intervals, yet the count has not moved, so re-checking has stopped.
    ASSERT_EQ(calls.load(), 1 + 5);
    // The checker stays alive and paused, with the notice shown and no request sent.
    ASSERT_TRUE(w->runningChecker());
    ASSERT_TRUE(ui(*w).Panel1->isVisible());
    ASSERT_EQ(sites->server.requestCount(), std::size_t(0));
    // Cleared before the restart, so the next probe reports online.
    offline = false;
    QTest::mouseClick(ui(*w).btnRestart, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000));
    // The restart resumes the same book, and it is found held.
    ASSERT_EQ(w->books().cellText(1, w->books().resultColumnOf(kSungsin)), QString("소장"));
}

// A row whose address carries a host-table token, a form POST row and the
// row that keeps its cookies in the window's store, against loopback catalogues.
TEST_F(UniversityWindow, TokenFormAndCookieRowsEndToEnd)
{
    // The hosts of these three rows come from the table built below, not from sites.
    const QString tokenRow = "서원대학교도서관";
    const QString formRow = "고려대학교(중앙도서관)";
    const QString cookieRow = "금강대학교원각도서관";
    HttpFixture plain;
    HttpFixture tls{HttpFixture::Scheme::Https};
    // The token row's catalogue, over plain HTTP.
    plain.onCall("GET", "/SWON/Search/SearchListC.csp", [](const RecordedRequest& req) {
        return FixtureResponse::page(held(isbnOf(req.query)) ? "<p>3건이 검색되었습니다.</p>"
                                                             : "<h2>ISBN에 대한 검색 결과가 없습니다.</h2>");
    });
    // The form row posts its query, so the ISBN is read from the body.
    tls.onCall("POST", "/datause/advanced-search/advanced-search-form/advanced-search-result/",
               [](const RecordedRequest& req) {
                   return FixtureResponse::page(held(isbnOf(req.body))
                                                    ? "1-3 건출력 / 총 <span class=\"number\">3</span>건"
                                                    : "0 건출력 / 총 <span class=\"number\">0</span>건");
               });
    tls.onCall("POST", "/search.do", [](const RecordedRequest& req) {
        FixtureResponse r = FixtureResponse::page(held(isbnOf(req.body)) ? "총 검색결과 : <span>2</span>"
                                                                         : "조회된 데이터가 없습니다.");
        // Every reply sets a session cookie, which the next request has to send back.
        r.headers.emplace_back("Set-Cookie", "SESSION=kk1; Path=/");
        return r;
    });
    // Opened with the default hosts; the table is replaced before the run.
    ASSERT_NO_FATAL_FAILURE(openWindow({"9788965700036", "8979140630"}, {tokenRow, formRow, cookieRow}));
    auto table = std::make_shared<engine::HostTable>();
    const QString plainHost = QString::fromStdString(plain.host()) + ":" + QString::number(plain.port());
    const QString tlsHost = QString::fromStdString(tls.host()) + ":" + QString::number(tls.port());
    // The token row's entry carries a COUNT token, which must reach its query.
    table->set(tokenRow, engine::HostEntry{plainHost, {{"COUNT", "3Ab9Xy7k21"}}, false});
    // The entry is keyed by a shorter name than the form row's, and the run is still expected to
    // reach this host for that row.
    table->set("고려대학교", engine::HostEntry{tlsHost, {}, true});
    // Both TLS entries set the flag to true; the plain entry sets it to false.
    table->set(cookieRow, engine::HostEntry{tlsHost, {}, true});
    w->setCatalogueHosts(table);

    QTest::mouseClick(ui(*w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 30000));
    ASSERT_TRUE(messages->texts().isEmpty());
    for (const QString& lib : {tokenRow, formRow, cookieRow}) {
        const int col = w->books().resultColumnOf(lib);
        ASSERT_EQ(w->books().cellText(1, col), QString("소장"));
        ASSERT_EQ(w->books().cellFontColor(1, col), fromTColor(tc::Red));
        ASSERT_EQ(w->books().cellText(2, col), QString("미소장"));
        ASSERT_EQ(w->books().cellFontColor(2, col), fromTColor(tc::Blue));
    }
    const auto gets = plain.requests();
    // One GET per book.
    ASSERT_EQ(gets.size(), std::size_t(2));
    // The token appears as a COUNT parameter followed by further parameters.
    ASSERT_TRUE(gets[0].query.find("COUNT=3Ab9Xy7k21&") != std::string::npos);
    std::vector<std::string> cookies;
    for (const auto& req : tls.requests())
        if (req.path == "/search.do")
            cookies.push_back(req.header("Cookie"));
    ASSERT_EQ(cookies.size(), std::size_t(2));
    // The first request has no cookie yet; the second sends back the first reply's name and value,
    // without its Path attribute.
    ASSERT_EQ(cookies[0], std::string());
    ASSERT_EQ(cookies[1], std::string("SESSION=kk1"));
}

