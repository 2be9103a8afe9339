// The public-library group in the real search window (offscreen), as a user
// runs it: a book list is imported, five libraries of the group are picked
// (a total-search GET, a hit-count form post, and three catalogues read
// through the hidden browser: a JSON count by title, a page by title and
// ISBN, and an ISBN tab by ISBN alone), a search option is chosen, and two
// passes run against one loopback catalogue server while the user pauses,
// restarts and, in a second run, stops. The browser gives its own rendering
// of a page (quoted attributes, lower-case tags), not the page as sent.
#include "gui/search/librarysearchwindow.h"
#include "testhelpers.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/tcolor.h"

#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"
#include "gate.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "redirectscope.h"
#include "core/net/httpclient.h"
#include "core/workbook/workbook.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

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

const QString kDogok = QStringLiteral("도곡정보문화도서관");        // total search, GET
const QString kYangpyeong = QStringLiteral("양평군립중앙도서관");   // hit count, form post
const QString kHwajeong = QStringLiteral("화정시립도서관(고양시)");  // browser, JSON count, by title
const QString kChungnam = QStringLiteral("충청남도평생교육원");     // browser, by ISBN and title
const QString kYeoju = QStringLiteral("여주도서관(여주시)");        // browser, by ISBN only

// Titles as the checker sends them (after row preparation) tell the rows apart.
const QString kHeldTitle = QStringLiteral("한국사 개정판");
const QString kNotHeldTitle = QStringLiteral("없는 책");
const QString kLateTitle = QStringLiteral("늦은 책");  // a failure page on odd calls, held on even ones

const std::string kTitleEnc = "%ED%95%9C%EA%B5%AD%EC%82%AC%20%EA%B0%9C%EC%A0%95%ED%8C%90";      // 한국사 개정판
const std::string kTitleForm = "%ED%95%9C%EA%B5%AD%EC%82%AC+%EA%B0%9C%EC%A0%95%ED%8C%90";       // form-encoded
const std::string kAuthorEnc = "%ED%99%8D%EA%B8%B8%EB%8F%99";                                  // 홍길동

const std::string kDogokPath = "/search/tot/result";
const std::string kYangpyeongPath = "/kolas3/book.search_result.do";
const std::string kHwajeongPath = "/center/ux/dataSearch.asp";
const std::string kChungnamPath = "/kolas/book_search.action";
const std::string kYeojuPath = "/search.do";

enum class Verdict { Held, NotHeld, Failure };

// Query and form text decoded ("+" is a blank).
QString decoded(const std::string& text)
{
    QByteArray bytes = QByteArray::fromStdString(text);
    bytes.replace('+', ' ');
    return QUrl::fromPercentEncoding(bytes);
}

// The four catalogues on one plain HTTP server, each with its own pages.
class Catalogues {
public:
    Catalogues()
    {
        route("GET", kDogokPath, "dogok");
        route("POST", kYangpyeongPath, "yangpyeong");
        route("GET", kHwajeongPath, "hwajeong");
        route("GET", kChungnamPath, "chungnam");
        route("GET", kYeojuPath, "yeoju");
    }

    // The call with this number for (site, title) waits at the gate.
    void holdCall(const std::string& site, const QString& title, int call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdKey_ = key(site, title, call);
        holding_ = false;
        gate.close();
    }
    bool holding() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }
    // Catalogue requests (the browser may also ask for a site icon).
    std::vector<RecordedRequest> searches() const
    {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests())
            if (r.path == kDogokPath || r.path == kYangpyeongPath || r.path == kHwajeongPath || r.path == kChungnamPath
                || r.path == kYeojuPath)
                out.push_back(r);
        return out;
    }
    std::size_t count() const { return searches().size(); }

    HttpFixture server;
    testsupport::Gate gate;

private:
    static std::string key(const std::string& site, const QString& title, int call)
    {
        return site + "|" + title.toStdString() + "|" + std::to_string(call);
    }

    static QString titleOf(const RecordedRequest& req)
    {
        const QString text = decoded(req.query) + QLatin1Char('&') + decoded(req.body);
        for (const QString& t : {kHeldTitle, kNotHeldTitle, kLateTitle})
            if (text.contains(t))
                return t;
        // A search by ISBN only: the row's ISBN names the row.
        if (text.contains(QLatin1String("=9788979141234&")))
            return kHeldTitle;
        if (text.contains(QLatin1String("=8979140630&")))
            return kNotHeldTitle;
        if (text.contains(QLatin1String("=9791155550012&")))
            return kLateTitle;
        return {};
    }

    static FixtureResponse page(const std::string& site, Verdict v)
    {
        if (site == "dogok")
            return v == Verdict::Held      ? FixtureResponse::page("<div class=\"result\"><strong>3</strong>건 출력</div>")
                   : v == Verdict::NotHeld ? FixtureResponse::page("<p><br>검색결과가 없습니다.</p>")
                                           : FixtureResponse::page("<h1>busy</h1>", "text/html", 500);
        if (site == "yangpyeong")
            return v == Verdict::Held      ? FixtureResponse::page("<p>3건 검색</p>")
                   : v == Verdict::NotHeld ? FixtureResponse::page("<td>검색결과 없음</td>")
                                           : FixtureResponse::page("<h1>busy</h1>", "text/html", 500);
        if (site == "hwajeong")
            return v == Verdict::Held      ? FixtureResponse::page("{\"totalbookCount\": 4, \"list\": []}", "application/json; charset=utf-8")
                   : v == Verdict::NotHeld ? FixtureResponse::page("{\"totalbookCount\": 0, \"list\": []}", "application/json; charset=utf-8")
                                           : FixtureResponse::page("<h1>Service Unavailable</h1>", "text/html", 503);
        if (site == "yeoju")  // the tab link as the site writes it, attribute without quotes
            return v == Verdict::Held
                       ? FixtureResponse::page("<ul><li><A onclick=\"tab_event(5); return false;\" id=tab5 href=\"#book_cate4\">ISBN(3)</A></li></ul>")
                   : v == Verdict::NotHeld
                       ? FixtureResponse::page("<ul><li><A onclick=\"tab_event(5); return false;\" id=tab5 href=\"#book_cate4\">ISBN(0)</A></li></ul>")
                       : FixtureResponse::page("<p>점검 중입니다</p>");
        return v == Verdict::Held      ? FixtureResponse::page("<div><span>총: 2건</span><span>PAGE 1</span></div>")
               : v == Verdict::NotHeld ? FixtureResponse::page("<div><span>총:0건</span><span>PAGE 1</span></div>")
                                       : FixtureResponse::page("<p>점검 중입니다</p>");
    }

    void route(const std::string& method, const std::string& path, const std::string& site)
    {
        server.onCall(method, path, [this, site](const RecordedRequest& req) {
            const QString title = titleOf(req);
            int call = 0;
            bool hold = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                call = ++calls_[site + "|" + title.toStdString()];
                if (holdKey_ == key(site, title, call))
                    holding_ = hold = true;
            }
            if (hold)
                gate.waitOpen(std::chrono::seconds(10));
            const Verdict v = title == kHeldTitle      ? Verdict::Held
                              : title == kNotHeldTitle ? Verdict::NotHeld
                              : title == kLateTitle    ? (call % 2 == 0 ? Verdict::Held : Verdict::Failure)
                                                       : Verdict::Failure;
            return page(site, v);
        });
    }

    mutable std::mutex mutex_;
    std::map<std::string, int> calls_;
    std::string holdKey_;
    bool holding_ = false;
};

using testsupport::RedirectScope;

void writeBooks(const QString& path)
{
    const QVector<QStringList> rows = {
        {"연번", "발행처", "ISBN", "부가코드", "도서명", "저자", "출판사", "발행일", "정가", "비고(메모)", "페이지", "판형", "기타"},
        {"1", "", "978-89-7914-123-4", "", "한국사 - 개정판", "홍길동", "(주)문학동네", "2019-05-01"},
        {"2", "", "89-7914-063-0", "", "없는 책", "홍길동", "(주)문학동네", "2019-05-01"},
        {"3", "", "97911555500", "", "짧은 ISBN", "홍길동", "(주)문학동네", "2019-05-01"},
        {"4", "", "9791155550012", "", "늦은 책", "홍길동", "(주)문학동네", "2019-05-01"},
    };
    holdingstest::writeTextSheet(path, rows);
}

// Shows the window, imports the book list at path and picks the libraries.
void openAndPick(LibrarySearchWindow& w, std::shared_ptr<engine::HostTable> hosts, const QString& path,
                 const QStringList& libraries)
{
    holdings::FileHooks::askOpenPath = [path](QWidget*, const QString&, const QString&) { return path; };
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.setCatalogueHosts(std::move(hosts));
    w.setOfflineProbe([] { return false; });
    w.resize(1400, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui(w).btnElxImport->click();
    ui(w).AdvGlassButton3->click();
    ui(w).Button3->click();
    for (const QString& name : libraries) {
        ASSERT_TRUE(w.picker().rowOf(name) > 0) << qPrintable(name);
        w.picker().setPicked(name, true);
    }
    ui(w).Button5->click();
    ASSERT_EQ(w.groupCaption(), QString("공공도서관"));
    ASSERT_EQ(w.picker().chosenCount(), int(libraries.size()));
}

// The window with the libraries' catalogues on the loopback redirect and the
// book list of writeBooks ready for its import button.
void showWithBooks(LibrarySearchWindow& w, const QTemporaryDir& dir, const QStringList& libraries)
{
    auto hosts = std::make_shared<engine::HostTable>();
    for (const QString& name : libraries)
        for (const auto* recipe : engine::publicRecipes().findAll(name))
            hosts->set(recipe->hostKey, engine::HostEntry{QStringLiteral("catalogue.invalid"), {}, false});
    const QString path = dir.filePath("books.xlsx");
    writeBooks(path);
    holdings::FileHooks::askOpenPath = [path](QWidget*, const QString&, const QString&) { return path; };
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.setCatalogueHosts(hosts);
    w.setOfflineProbe([] { return false; });
    w.resize(1400, 900);
    w.show();
}

} // namespace

TEST(PublicWindow, TwoPassesWithPauseThenStop)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::MessageCapture messages(true);
    Catalogues sites;
    RedirectScope redirect(sites.server.baseUrl());
    const QStringList libraries = {kDogok, kYangpyeong, kHwajeong, kChungnam, kYeoju};
    const std::size_t n = libraries.size();
    auto hosts = std::make_shared<engine::HostTable>();
    for (const QString& name : libraries)
        for (const auto* recipe : engine::publicRecipes().findAll(name))
            hosts->set(recipe->hostKey, engine::HostEntry{QStringLiteral("catalogue.invalid"), {}, false});

    const QString path = dir.filePath("books.xlsx");
    writeBooks(path);
    LibrarySearchWindow w;
    ASSERT_NO_FATAL_FAILURE(openAndPick(w, hosts, path, libraries));
    ASSERT_EQ(w.books().gridRowCount(), 5);
    const int dogok = w.books().resultColumnOf(kDogok), yang = w.books().resultColumnOf(kYangpyeong);
    const int hwa = w.books().resultColumnOf(kHwajeong), chung = w.books().resultColumnOf(kChungnam), yeo = w.books().resultColumnOf(kYeoju);
    const QList<int> columns = {dogok, yang, hwa, chung, yeo};
    ASSERT_EQ(dogok, 13);
    ASSERT_EQ(yeo, 17);
    // Search by title and author only: publisher and year are left out.
    QTest::mouseClick(static_cast<QRadioButton*>(ui(w).searchOption(2)), Qt::LeftButton);
    ASSERT_EQ(w.searchOption(), 2);
    ui(w).SpinEdit1->setValue(2);
    messages.clear();

    auto idle = [&] { return ui(w).btnExe->isEnabled() && !w.runningChecker(); };
    auto expectCell = [&](int row, int col, const QString& text, std::uint32_t colour) {
        ASSERT_EQ(w.books().cellText(row, col), text);
        ASSERT_EQ(w.books().cellFontColor(row, col), fromTColor(colour));
    };

    // --- run A: two passes from the first row, paused during row 2 of the first pass.
    sites.holdCall("dogok", kNotHeldTitle, 1);
    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sites.holding(); }, 30000));
    ASSERT_EQ(w.runMode(), engine::RunMode::AllRows);
    ASSERT_TRUE(eventually([&] { return ui(w).Label3->text(); }, QString("총 검색횟수 2 회 중, 1 회째 복본검색 중입니다......"), 5000));
    ASSERT_TRUE(ui(w).Label3->isVisible());
    // Reports reach the grid at the screen's rate: row 2's colour is the last one before the hold.
    ASSERT_TRUE(eventually([&] { return w.books().rowColor(2); }, fromTColor(tc::Lime), 2000));
    ASSERT_EQ(w.books().rowColor(1), fromTColor(tc::Cream));
    ASSERT_EQ(w.books().rowColor(3), fromTColor(tc::White));
    ASSERT_EQ(ui(w).Label1->text(), QString("1   /   4"));
    ASSERT_EQ(ui(w).Gauge1->value(), 1);
    for (QWidget* c : std::initializer_list<QWidget*>{ui(w).btnExe, ui(w).btnSelExe, ui(w).btnRangeExe, ui(w).AdvGlassButton1, ui(w).SpinEdit1, ui(w).btnRestart})
        ASSERT_FALSE(c->isEnabled());
    ASSERT_TRUE(ui(w).btnPause->isEnabled());
    ASSERT_TRUE(ui(w).btnStop->isEnabled());

    QTest::mouseClick(ui(w).btnPause, Qt::LeftButton);
    ASSERT_TRUE(ui(w).Panel1->isVisible());
    ASSERT_EQ(ui(w).Panel1->text(), QString("검색일시중지..."));
    ASSERT_TRUE(ui(w).btnRestart->isEnabled());
    ASSERT_FALSE(ui(w).btnPause->isEnabled());
    // The request in flight is answered and written; then nothing is sent.
    sites.gate.open();
    ASSERT_TRUE(eventually([&] { return w.books().cellText(2, dogok); }, QString("미소장"), 10000));
    const std::size_t whilePaused = sites.count();
    ASSERT_EQ(whilePaused, n + 1);
    QTest::qWait(400);
    ASSERT_EQ(sites.count(), whilePaused);
    ASSERT_EQ(w.books().cellText(2, yang), QString());
    ASSERT_EQ(w.books().rowColor(2), fromTColor(tc::Lime));
    ASSERT_TRUE(w.runningChecker());

    // Row 1 as sent: title prepared ("한국사 - 개정판" -> "한국사 개정판"), author
    // kept, publisher and year empty under the search option.
    {
        const auto reqs = sites.searches();
        ASSERT_EQ(reqs[0].requestLine, "GET /search/tot/result?st=KWRD&si=1&q=" + kTitleEnc + "&b0=and&weight0=0.5&si=2&q=" + kAuthorEnc
                     + "&b1=and&weight1=0.5&si=3&q=&weight2=0.5&lmt0=TOTAL&_lmt0=on&lmtsn=000000000001&lmtst=OR"
                       "&_lmt0=on&_lmt0=on&_lmt0=on&_lmt0=on&inc=TOTAL&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on"
                       "&_inc=on&lmt1=TOTAL&lmtsn=000000000003&lmtst=OR&rf=&rt=&range=000000000021&cpp=10&msc=500"
                       " HTTP/1.1");
        ASSERT_EQ(reqs[1].requestLine, std::string("POST /kolas3/book.search_result.do HTTP/1.1"));
        ASSERT_EQ(reqs[1].header("Content-Type"), std::string("application/x-www-form-urlencoded"));
        ASSERT_EQ(reqs[1].body, "aon1=AND&aon2=AND&aon3=AND&aon4=AND&aon5=AND&aon6=AND&buho1=SIB&buho2=KDC&buhovalue1=&buhovalue2="
                 "&buhovalue3=&buhovalue4=&field1=IT&field2=IA&field3=IP&formclass=&govname=&jongbook=&limitpage=10"
                 "&mode=0&local=000&msa=&simplelang=&sort=RK+DESC&startpage=1&startyear=&endyear=&textlang="
                 "&univname=&value1=" + kTitleForm + "&value2=" + kAuthorEnc + "&value3=");
        // The hidden browser asks for the addresses the recipes build.
        ASSERT_EQ(reqs[2].requestLine, "GET /center/ux/dataSearch.asp?a_qf=T&a_q=" + kTitleForm
                     + "&a_qf1=T&a_q1=&a_qf2=T&a_q2=&a_rf=T&a_rq=&a_sort=A&a_vp=10&a_lib=ME&a_cp=1&a_mt=&a_loan="
                       " HTTP/1.1");
        // Those two came through the hidden browser, not the checker's own client.
        ASSERT_TRUE(QString::fromStdString(reqs[2].header("User-Agent")).contains("QtWebEngine"));
        ASSERT_TRUE(QString::fromStdString(reqs[3].header("User-Agent")).contains("QtWebEngine"));
        ASSERT_FALSE(QString::fromStdString(reqs[0].header("User-Agent")).contains("QtWebEngine"));
        ASSERT_EQ(reqs[3].requestLine, "GET /kolas/book_search.action?mid=99&sel_key=IT&keyword=" + kTitleEnc
                     + "&buho1=SIB&buhovalue1=9788979141234&place=&formclass=&start_year=&end_year=&page_num=50"
                       " HTTP/1.1");
    }
    expectCell(1, dogok, "소장", tc::Red);
    expectCell(1, yang, "소장", tc::Red);
    expectCell(1, hwa, "소장", tc::Red);
    expectCell(1, chung, "소장", tc::Red);
    expectCell(1, yeo, "소장", tc::Red);
    ASSERT_EQ(sites.searches()[4].requestLine, std::string("GET /search.do?bookTid=&cmd=SEARCH&curPageNum=1&pageListSize=10&pageSize=10"
                         "&searchKeyword=9788979141234&searchKind=MA&subSearchKeyword= HTTP/1.1"));

    // Held at the first library of row 4 on the second pass.
    sites.holdCall("dogok", kLateTitle, 2);
    QTest::mouseClick(ui(w).btnRestart, Qt::LeftButton);
    ASSERT_TRUE(ui(w).Panel1->isHidden());
    ASSERT_TRUE(ui(w).btnPause->isEnabled());
    ASSERT_FALSE(ui(w).btnRestart->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return sites.holding(); }, 30000));
    ASSERT_TRUE(eventually([&] { return ui(w).Label3->text(); }, QString("총 검색횟수 2 회 중, 2 회째 복본검색 중입니다......"), 5000));
    // Reports reach the grid at the screen's rate, not at once.
    ASSERT_TRUE(eventually([&] { return w.books().rowColor(4); }, fromTColor(tc::Lime), 2000));
    for (int r = 1; r <= 3; ++r)
        ASSERT_EQ(w.books().rowColor(r), fromTColor(tc::Cream));
    // The first pass: row 3 sent nothing, row 4 met failure pages.
    for (int col : columns) {
        expectCell(2, col, "미소장", tc::Blue);
        expectCell(3, col, "ISBN오류", tc::Black);
        expectCell(4, col, "재검색", tc::Black);
    }
    // Pass 2 so far: nothing for rows 1 to 3, and the one held request.
    ASSERT_EQ(sites.count(), 3 * n + 1);
    sites.gate.open();
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 30000));

    for (int col : columns) {
        expectCell(1, col, "소장", tc::Red);
        expectCell(2, col, "미소장", tc::Blue);
        expectCell(3, col, "ISBN오류", tc::Black);
        expectCell(4, col, "소장", tc::Red);
    }
    for (int r = 1; r <= 4; ++r)
        ASSERT_EQ(w.books().rowColor(r), fromTColor(tc::Cream));
    // Only the "재검색" cells were asked again on pass 2: row 4 at each library.
    const auto all = sites.searches();
    ASSERT_EQ(all.size(), 4 * n);
    for (std::size_t i = 3 * n; i < all.size(); ++i) {
        const QString sent = decoded(all[i].query + "&" + all[i].body);
        ASSERT_TRUE(sent.contains(kLateTitle) || sent.contains("=9791155550012&"));
    }
    ASSERT_EQ(holdingstest::idleAfterRunFaults(w, 4), QStringList());

    ASSERT_TRUE(messages.texts().isEmpty());

    // --- run B: the same start, stopped while row 1's form post is in flight.
    ui(w).btnResultClr->click();  // its question is answered yes
    messages.clear();
    ASSERT_EQ(w.books().cellText(1, dogok), QString());
    const std::size_t beforeB = sites.count();
    sites.holdCall("yangpyeong", kHeldTitle, 2);
    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sites.holding(); }, 30000));
    QTest::mouseClick(ui(w).btnStop, Qt::LeftButton);
    // The stop ends the transfer in flight: the run is over while the server
    // still holds its answer, and the start controls are back.
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 10000));
    ASSERT_TRUE(sites.holding());
    for (QWidget* c : std::initializer_list<QWidget*>{ui(w).btnExe, ui(w).btnSelExe, ui(w).btnRangeExe, ui(w).AdvGlassButton1, ui(w).SpinEdit1,
                                                      ui(w).btnElxImport, ui(w).btnResultClr, ui(w).AdvGlassButton3})
        ASSERT_TRUE(c->isEnabled());
    ASSERT_FALSE(ui(w).btnPause->isEnabled());
    ASSERT_FALSE(ui(w).btnRestart->isEnabled());
    ASSERT_FALSE(ui(w).btnStop->isEnabled());
    ASSERT_TRUE(ui(w).Label3->isHidden());
    ASSERT_TRUE(ui(w).Panel1->isHidden());
    sites.gate.open();
    ASSERT_EQ(sites.count(), beforeB + 2);
    expectCell(1, dogok, "소장", tc::Red);
    for (int col : {yang, hwa, chung, yeo})
        ASSERT_EQ(w.books().cellText(1, col), QString());
    for (int r = 2; r <= 4; ++r)
        for (int col : columns)
            ASSERT_EQ(w.books().cellText(r, col), QString());
    ASSERT_EQ(w.books().rowColor(2), fromTColor(tc::White));
    ASSERT_TRUE(messages.texts().isEmpty());
}

// A search-key catalogue that carries its session token from the host table,
// a form post whose count stands after a tag-stripped facet, and a member
// whose token the host table lacks: named at the start, never asked.
TEST(PublicWindow, SessionTokenAndTagStripMembers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::MessageCapture messages(true);
    HttpFixture server;
    server.on("GET", "/KJL/SearchNew/SearchListC.csp",
              FixtureResponse::page("<ul><li>총 <span>3</span>건이 검색되었습니다.</li></ul>"));
    server.on("POST", "/book/search.es",
              FixtureResponse::page("<ul><li><a href=\"#\">단행본</a> (<b>12</b>)</li></ul>"
                                    "<ul><li><a href=\"#\">전자책</a> (<b>2</b>)</li></ul>"));
    RedirectScope redirect(server.baseUrl());
    const QString token = QStringLiteral("광진구립광진정보도서관(서울)");
    const QString facet = QStringLiteral("경상남도교육청마산도서관거제도서관");
    const QString noToken = QStringLiteral("청주시립도서관(청주시)");
    auto hosts = std::make_shared<engine::HostTable>();
    hosts->set(QStringLiteral("광진구립도서관"),
               engine::HostEntry{QStringLiteral("catalogue.invalid"), {{QStringLiteral("count"), QStringLiteral("Q1W2E3R4T5")}}, false});
    hosts->set(QStringLiteral("경상남도교육청도서관"), engine::HostEntry{QStringLiteral("catalogue.invalid"), {}, false});
    hosts->set(noToken, engine::HostEntry{QStringLiteral("catalogue.invalid"), {}, false});

    const QString path = dir.filePath("books.xlsx");
    holdingstest::writeTextSheet(path, {{"연번", "발행처", "ISBN", "부가코드", "도서명", "저자", "출판사", "발행일"},
                                        {"1", "", "978-89-7914-123-4", "", "한국사 - 개정판", "홍길동", "(주)문학동네", "2019-05-01"}});
    LibrarySearchWindow w;
    ASSERT_NO_FATAL_FAILURE(openAndPick(w, hosts, path, {token, facet, noToken}));
    messages.clear();
    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ui(w).btnExe->isEnabled() && !w.runningChecker(); }, 30000));

    const int t = w.books().resultColumnOf(token), f = w.books().resultColumnOf(facet), n = w.books().resultColumnOf(noToken);
    ASSERT_EQ(w.books().cellText(1, t), QString("소장"));
    ASSERT_EQ(w.books().cellFontColor(1, t), fromTColor(tc::Red));
    // "단행본(12" once the tags are stripped and the blanks removed.
    ASSERT_EQ(w.books().cellText(1, f), QString("소장"));
    ASSERT_EQ(w.books().cellText(1, n), QString("오류"));
    const QString shown = messages.texts().join(QLatin1Char('\n'));
    ASSERT_TRUE(shown.contains(noToken)) << qPrintable(shown);
    ASSERT_FALSE(shown.contains(token));

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), std::size_t(2));
    ASSERT_EQ(sent[0].requestLine, "GET /KJL/SearchNew/SearchListC.csp?HLOC=KJL&COUNT=Q1W2E3R4T5&Kor=1&New=C0&Gate=DA&TARGET=0&PUBLIC0="
             "&SrchTarget=B&SrchType=0&SrchType01=I&SrchKey01=9788979141234&SrchCondi01=%E2%96%B2&SrchType02=A"
             "&SrchKey02=&SrchCondi02=%E2%96%B2&SrchType03=P&SrchKey03=&SrchCondi03=%E2%96%B2&CLOC1=KJL~&STYPE="
             "&COLLECT0=on&DDC=ALL&LANG=ALL&YEAR1=2010&YEAR2=2010&SSORT=S01&SORDER=0&MAXI=5000&MINI=10&x=42&y=23"
             " HTTP/1.1");
    ASSERT_EQ(sent[1].requestLine, std::string("POST /book/search.es?mid=d10701000000 HTTP/1.1"));
    ASSERT_TRUE(sent[1].body.find("&searchKind=GJ000000&") != std::string::npos);
    ASSERT_TRUE(sent[1].body.find("&searchKeyword2=+" + kAuthorEnc + "&") != std::string::npos);
}

// A form post that sends the ISBN form or the title form, and a catalogue read
// by the absence of its no-result text, in one pass over the same book list.
TEST(PublicWindow, FormPostAndAbsenceMembers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::MessageCapture messages(true);
    const QString kChungbuk = QStringLiteral("중앙도서관(충북)");    // form post, ISBN or title
    const QString kBucheon = QStringLiteral("상동도서관(경기부천)");  // absence verdict, by title
    HttpFixture server;
    server.onCall("POST", "/srch/detailSelect.do", [](const RecordedRequest& req) {
        const QString body = decoded(req.body);
        if (body.contains(QLatin1String("isbn=9788979141234&")) || body.contains(QStringLiteral("title=짧은 ISBN")))
            return FixtureResponse::page("<p>총 <strong>3</strong>건</p>");
        if (body.contains(QLatin1String("isbn=8979140630&")))
            return FixtureResponse::page("<p>자료가 없습니다. 다른 검색조건을 선택해주세요</p>");
        return FixtureResponse::page("<h1>busy</h1>", "text/html", 500);
    });
    server.onCall("GET", "/index.php", [](const RecordedRequest& req) {
        const QString query = decoded(req.query);
        if (query.contains(kHeldTitle))
            return FixtureResponse::page("<p>총 3권</p>");
        if (query.contains(kNotHeldTitle))
            return FixtureResponse::page("<p>총 0권</p>");
        return FixtureResponse::page(" \r\n ");  // nothing to read a verdict from
    });
    RedirectScope redirect(server.baseUrl());
    LibrarySearchWindow w;
    showWithBooks(w, dir, {kChungbuk, kBucheon});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui(w).btnElxImport->click();
    ui(w).AdvGlassButton3->click();
    ui(w).Button3->click();
    for (const QString& name : {kChungbuk, kBucheon})
        w.picker().setPicked(name, true);
    ui(w).Button5->click();
    const int chungbuk = w.books().resultColumnOf(kChungbuk), bucheon = w.books().resultColumnOf(kBucheon);
    ASSERT_TRUE(chungbuk >= 13 && bucheon >= 13);
    messages.clear();

    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ui(w).btnExe->isEnabled() && !w.runningChecker(); }, 30000));

    auto expectCell = [&](int row, int col, const QString& text, std::uint32_t colour) {
        ASSERT_EQ(w.books().cellText(row, col), text);
        ASSERT_EQ(w.books().cellFontColor(row, col), fromTColor(colour));
    };
    expectCell(1, chungbuk, "소장", tc::Red);
    expectCell(2, chungbuk, "미소장", tc::Blue);
    expectCell(3, chungbuk, "소장", tc::Red);  // an 11-character ISBN: searched by title
    expectCell(4, chungbuk, "오류", tc::Black);
    expectCell(1, bucheon, "소장", tc::Red);
    expectCell(2, bucheon, "미소장", tc::Blue);
    expectCell(3, bucheon, "ISBN오류", tc::Black);
    expectCell(4, bucheon, "재검색", tc::Black);  // a blank page is no verdict

    std::vector<RecordedRequest> posts, gets;
    for (const RecordedRequest& r : server.requests())
        (r.method == "POST" ? posts : gets).push_back(r);
    ASSERT_EQ(posts.size(), std::size_t(4));
    ASSERT_EQ(gets.size(), std::size_t(3));
    ASSERT_EQ(posts[0].body, "author=&formCode=&isbn=9788979141234&matCode=&mediaCode=&menuId=MNU_0000000000001171&order="
             "&pageIndex=1&placeInfo=&publisher=&publishYear=&searchKind=MA&sort=&title=" + kTitleForm);
    ASSERT_TRUE(decoded(posts[2].body).contains(QStringLiteral("author=홍길동&")));
    ASSERT_TRUE(decoded(posts[2].body).contains(QStringLiteral("isbn=&")));
    ASSERT_TRUE(messages.texts().isEmpty());
}

// One pass over two rows at a catalogue posting a computed search form over
// TLS (field code and word list of the fields that are not empty) and one
// whose empty result can carry an on-order notice.
TEST(PublicWindow, ComputedFormAndOnOrderPage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::MessageCapture messages(true);
    const QString mapo = QStringLiteral("마포어린이영어도서관");
    const QString school = QStringLiteral("신길초등학교");
    HttpFixture http;
    HttpFixture https{HttpFixture::Scheme::Https};
    RedirectScope redirect(platform::TestRedirect{http.baseUrl(), https.baseUrl(), https.caCertPath()});
    https.onCall("POST", "/USWEB/SET01/USMN291.asp", [](const RecordedRequest& req) {
        return req.body.find("word1=9788979141234") != std::string::npos
                   ? FixtureResponse::page("<td>검색 결과 없음</font></td>")
                   : FixtureResponse::page("<td>총 3건</font></td>");
    });
    http.onCall("POST", "/DLiWeb20/components/searchir/result.aspx", [](const RecordedRequest& req) {
        const bool second = decoded(req.body).contains(QStringLiteral("없는 책"));
        return FixtureResponse::page(second ? "<b>검색결과가 없습니다.</b>"
                                            : "<b>검색결과가 없습니다.</b><p>검색하신 아래 자료는 선정/주문 처리중에 있습니다.</p>");
    });
    auto hosts = std::make_shared<engine::HostTable>();
    for (const QString& name : {mapo, school})
        for (const auto* recipe : engine::publicRecipes().findAll(name))
            hosts->set(recipe->hostKey, engine::HostEntry{QStringLiteral("catalogue.invalid"), {}, false});

    const QString path = dir.filePath("books.xlsx");
    {
        holdingstest::writeTextSheet(path, {holdingstest::bookListHeader(),
                                            {"1", "", "", "", "한국사 - 개정판", "", "(주)문학동네", "2019-05-01"},
                                            {"2", "", "978-89-7914-123-4", "", "없는 책", "홍길동", "(주)문학동네", "2019-05-01"}});
    }
    holdings::FileHooks::askOpenPath = [path](QWidget*, const QString&, const QString&) { return path; };

    LibrarySearchWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.setCatalogueHosts(hosts);
    w.setOfflineProbe([] { return false; });
    w.resize(1200, 800);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui(w).btnElxImport->click();
    ASSERT_EQ(w.books().gridRowCount(), 3);
    ui(w).AdvGlassButton3->click();
    ui(w).Button3->click();
    for (const QString& name : {mapo, school})
        w.picker().setPicked(name, true);
    ui(w).Button5->click();
    ASSERT_EQ(w.picker().chosenCount(), 2);
    ui(w).SpinEdit1->setValue(1);
    messages.clear();

    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ui(w).btnExe->isEnabled() && !w.runningChecker(); }, 30000));
    const int m = w.books().resultColumnOf(mapo), s = w.books().resultColumnOf(school);
    ASSERT_EQ(w.books().cellText(1, m), QString("소장"));
    ASSERT_EQ(w.books().cellFontColor(1, m), fromTColor(tc::Red));
    ASSERT_EQ(w.books().cellText(2, m), QString("미소장"));
    ASSERT_EQ(w.books().cellText(1, s), QString("소장"));  // listed as on order
    ASSERT_EQ(w.books().cellText(2, s), QString("미소장"));
    ASSERT_EQ(w.books().cellFontColor(2, s), fromTColor(tc::Blue));

    const auto sent = https.requests();
    ASSERT_EQ(sent.size(), std::size_t(2));
    // No ISBN: title and publisher (the author is empty) in the computed form.
    ASSERT_EQ(sent[0].body, std::string("bk=1&db=1&fid=13&word=" + kTitleForm + "%13%EB%AC%B8%ED%95%99%EB%8F%99%EB%84%A4%13"
                         "&fid1=1&fid2=2&fid3=3&findbool=0&fnum=0&oper=a&pnum=10&pubyear=2019&searchtype=1"
                         "&word1=" + kTitleForm + "&word2=&word3=%EB%AC%B8%ED%95%99%EB%8F%99%EB%84%A4"));
    ASSERT_EQ(sent[1].body, std::string("bk=1&db=1&fid=5&fid1=5&findbool=0&fnum=0&pnum=10&searchmethod=C1"
                                       "&searchtype=1&word=9788979141234%13&word1=9788979141234"));
    ASSERT_EQ(http.requests().size(), std::size_t(2));
    ASSERT_TRUE(messages.texts().isEmpty());
}
