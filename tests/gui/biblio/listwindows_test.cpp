// The new-books window against a loopback bookstore (list pages and open interface)
// and the cooperative list window against the test database.
#include "app/session.h"
#include "app/toolwindows.h"
#include "namedchild.h"
#include "core/biblio/newbooklist.h"
#include "core/biblio/recommendedlist.h"
#include "core/checker/hosttable.h"
#include "core/settings/inivalues.h"
#include "core/db/database.h"
#include "core/workbook/workbook.h"
#include "gui/biblio/coopbookswindow.h"
#include "gui/biblio/databasegate.h"
#include "gui/biblio/newbookswindow.h"
#include "gui/biblio/resultsheet.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/findbar.h"
#include "gui/widgets/memodropdown.h"
#include "httpfixture.h"
#include "fileanswers.h"
#include "messagecapture.h"
#include "mysqlthreadwatch.h"
#include "tests/core/biblio/newbookfixtures.h"
#include "tests/core/biblio/bookdb.h"
#include "silentserver.h"
#include "tests/core/biblio/failingservers.h"
#include "tests/gui/biblio/openwindow.h"
#include "tests/gui/biblio/silenthost.h"
#include "waituntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScopeGuard>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace biblio;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

using testsupport::named;

// Presses and releases a key on a widget, as the keyboard would.
void pressKey(QWidget* widget, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The new-books window's controls by their names.
struct NewBooksUi {
    explicit NewBooksUi(const QWidget& w)
        : categoryPanel(named<QGroupBox>(w, "GroupBox8")),
          selectAll(named<QCheckBox>(w, "CheckBox4")),
          start(named<QPushButton>(w, "Button7")),
          save(named<QPushButton>(w, "Button1")),
          progress(named<QLabel>(w, "Label14")),
          gauge(named<QProgressBar>(w, "Gauge1")),
          count(named<QLabel>(w, "Label1")),
          notFound(named<QPlainTextEdit>(w, "Memo3"))
    {
        for (int n = 5; n <= 33; ++n)
            categories << named<QCheckBox>(w, QStringLiteral("CheckBox%1").arg(n));
    }

    QGroupBox* categoryPanel;
    QCheckBox* selectAll;
    QPushButton* start;
    QPushButton* save;
    QLabel* progress;
    QProgressBar* gauge;
    QLabel* count;
    QPlainTextEdit* notFound;
    QList<QCheckBox*> categories;  // CheckBox5 .. CheckBox33
};

const QString kA = QStringLiteral("9788937460777");  // not found
const QString kB = QStringLiteral("9788936433673");  // one item
const QString kC = QStringLiteral("9791162540640");  // error code 8
const QString kD = QStringLiteral("9788901234564");  // never answered in time
const QString kE = QStringLiteral("9780321125217");  // two items

QString queryValue(const RecordedRequest& r, const char* key)
{
    return QUrlQuery(QString::fromStdString(r.query)).queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

std::string listPage(const QStringList& codes)
{
    std::string page = "<html><body><form>";
    for (const QString& c : codes)
        page += "<input type=\"checkbox\" name=\"barcode\" value=\"" + c.toStdString() + "\"/>";
    return page + "</form></body></html>";
}

class NewBooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.onCall("GET", kNewBookListPath, [this](const RecordedRequest& r) {
            const QString category = queryValue(r, "linkClass");
            const int page = queryValue(r, "targetPage").toInt();
            if (category == failCategory && page == 3)
                return FixtureResponse::page("busy", "text/plain", 500);
            QStringList codes;
            if (category == "01" && page == 1)
                codes = {kA, kB, kA};
            else if (category == "01" && page == 2)
                codes = {kC, kD};
            else if (category == "53" && page == 3)
                codes = {kB, kE};
            FixtureResponse response = FixtureResponse::page(listPage(codes), "text/html; charset=euc-kr");
            if (category == "01" && page == 1)
                response.headers = {{"Set-Cookie", "visit=abc; Path=/"}};
            return response;
        });
        server.onCall("GET", "/ttb/api/ItemLookUp.aspx", [this](const RecordedRequest& r) {
            if (lookupDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(lookupDelayMs));
            return newBookLookupAnswer(r);
        });
        holdings::FileHooks::askSavePath = [this](QWidget*, const QString&, const QString&, const QString&) {
            return savePath;
        };
    }

    void TearDown() override { holdings::FileHooks::reset(); }

    BiblioServices services() const
    {
        const QString host = QString::fromStdString(server.baseUrl().substr(7));
        return services(host, host);
    }

    // The list pages from siteHost, the lookups from lookupHost (host:port).
    static BiblioServices services(const QString& siteHost, const QString& lookupHost)
    {
        BiblioServices s;
        s.newBooksSite = [siteHost] {
            NewBooksSite site;
            site.host = siteHost;
            site.readTimeoutMs = 1000;
            return site;
        };
        s.endpoint = [lookupHost] {
            OpenInterfaceEndpoint ep;
            ep.host = lookupHost;
            ep.accessKey = QStringLiteral("secret0123456789");
            ep.readTimeoutMs = 1000;
            return ep;
        };
        return s;
    }

    std::vector<RecordedRequest> requestsTo(const std::string& path) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : server.requests())
            if (r.path == path)
                found.push_back(r);
        return found;
    }

    // Ticks exactly the named category boxes and presses the start button.
    static void startHarvest(NewBooksWindow& w, const QStringList& boxes)
    {
        const NewBooksUi ui(w);
        for (QCheckBox* box : ui.categories)
            if (box->isChecked() != boxes.contains(box->objectName()))
                box->click();
        ui.start->click();
    }

    static bool harvest(NewBooksWindow& w, const QStringList& boxes)
    {
        startHarvest(w, boxes);
        return testsupport::waitUntil([&] { return !w.running(); });
    }

    testsupport::MessageCapture messages;
    QTemporaryDir dir;
    QString savePath;
    HttpFixture server;
    QString failCategory;
    int lookupDelayMs = 0;
};

} // namespace

TEST_F(NewBooks, HarvestAndLookupOfTwoCategories)
{
    NewBooksWindow w(services());
    const NewBooksUi ui(w);
    EXPECT_EQ(w.windowTitle(), "신간도서 목록 검색");
    EXPECT_EQ(w.books().gridRowCount(), 2);
    ASSERT_TRUE(harvest(w, {"CheckBox18", "CheckBox5"}));
    // The lookup that timed out is told once, at the end, its reason in Korean first.
    ASSERT_EQ(messages.texts().size(), 1) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(messages.last().startsWith("응답 시간 초과 (")) << messages.last().toStdString();
    EXPECT_TRUE(messages.last().contains("\n\n알라딘 조회 요청 1건이 실패했습니다.\n서버가 꺼져 있거나 네트워크 연결이 "
                                         "끊겼을 수 있습니다.\n확인할 곳: hosts.json의 "
                                         "\"bookstore-open-interface\" 항목 (서버 "))
        << messages.last().toStdString();

    // 25 pages per category, in the order of the category table, with the cookie the
    // first answer set.
    const std::vector<RecordedRequest> pages = requestsTo(kNewBookListPath);
    ASSERT_EQ(pages.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(queryValue(pages[i], "linkClass"), i < 25 ? "01" : "53") << i;
        EXPECT_EQ(queryValue(pages[i], "targetPage").toInt(), i % 25 + 1) << i;
        EXPECT_EQ(queryValue(pages[i], "sortColumn"), "near_date");
    }
    EXPECT_EQ(pages[1].header("Cookie"), "visit=abc");
    EXPECT_EQ(pages[49].header("Cookie"), "visit=abc");

    // Split, repeats removed; one lookup per line by its ISBN-10.
    EXPECT_EQ(w.workList(), QStringList({kA, kB, kC, kD, kE}));
    QStringList ids;
    for (const RecordedRequest& r : requestsTo("/ttb/api/ItemLookUp.aspx"))
        ids << queryValue(r, "ItemId");
    EXPECT_EQ(ids, QStringList({"8937460777", "8936433679", "1162540648", "8901234564", "0321125215"}));

    // One row for B, two for E; the time-out leaves no row; A and C are not found.
    ASSERT_EQ(w.books().gridRowCount(), 4);
    EXPECT_EQ(ui.count->text(), "3");
    EXPECT_EQ(ui.progress->text(), " 신간 가져오기 완료!");
    EXPECT_EQ(ui.gauge->value(), 5);
    EXPECT_EQ(ui.gauge->maximum(), 5);
    EXPECT_EQ(ui.notFound->toPlainText(), kA + "\n" + kC);
    const QStringList b = w.books().rowCells(1);
    EXPECT_EQ(b[nbNo], "1");
    EXPECT_EQ(b[nbIsbn], "8936433679");
    EXPECT_EQ(b[nbIsbn13], kB);
    EXPECT_EQ(b[nbTitle], "채식주의자 한강 연작소설");
    EXPECT_EQ(b[nbSubTitle], "연작 소설");
    EXPECT_EQ(b[nbOriginalTitle], "The Vegetarian");
    EXPECT_EQ(b[nbPubDate], "20071030");
    EXPECT_EQ(b[nbPriceSales], "10800");
    EXPECT_EQ(b[nbPages], "247");
    EXPECT_EQ(b[nbAuthorIntro], "");
    EXPECT_EQ(b[nbCategoryId], "50993");
    EXPECT_EQ(w.books().cellText(2, nbNo), "2");
    EXPECT_EQ(w.books().cellText(2, nbIsbn), "0321125215");
    EXPECT_EQ(w.books().cellText(3, nbNo), "3");
    EXPECT_EQ(w.books().cellText(3, nbTitle), "둘째 권");
    // The contents as the bookstore sent them, its note that there are none included.
    EXPECT_EQ(b[nbToc], "<p>채식주의자</p><br><p>몽고반점</p>");
    EXPECT_EQ(w.books().cellText(2, nbToc), "   목차 없는 상품입니다.\n      ");

    // Export: the extension is completed; the header and every row; an ISBN-10 with a
    // leading zero stays text.
    savePath = dir.filePath("신간");
    ui.save->click();
    EXPECT_EQ(messages.last(), "엑셀다운로드 완료");
    const platform::SheetData sheet = platform::readFirstSheet(savePath + ".xlsx");
    ASSERT_EQ(sheet.rowCount(), 4);
    EXPECT_EQ(sheet.rows[0], newBookHeaders());
    for (int r = 1; r < 4; ++r)
        EXPECT_EQ(sheet.rows[r], w.books().rowCells(r)) << r;
    // Saving again asks nothing and writes into the same workbook: the grid goes above
    // the first save's rows, which move down whole.
    messages.clear();
    ui.save->click();
    EXPECT_EQ(messages.texts(), QStringList{"엑셀다운로드 완료"});
    const platform::SheetData twice = platform::readFirstSheet(savePath + ".xlsx");
    ASSERT_EQ(twice.rowCount(), 8);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(twice.rows[r], sheet.rows[r]) << r;
        EXPECT_EQ(twice.rows[r + 4], sheet.rows[r]) << r;
    }

    // A second harvest looks the whole list up again, each ISBN once.
    server.clear();
    ASSERT_TRUE(harvest(w, {"CheckBox6"}));
    EXPECT_EQ(w.workList(), QStringList({kA, kB, kC, kD, kE}));
    EXPECT_EQ(requestsTo("/ttb/api/ItemLookUp.aspx").size(), 5u);
    EXPECT_EQ(ui.notFound->toPlainText(), kA + "\n" + kC + "\n" + kA + "\n" + kC);
    EXPECT_EQ(w.books().gridRowCount(), 4);
}

TEST_F(NewBooks, FailedPageEndsTheHarvest)
{
    failCategory = "53";
    NewBooksWindow w(services());
    const NewBooksUi ui(w);
    ASSERT_TRUE(harvest(w, {"CheckBox5", "CheckBox18"}));
    EXPECT_EQ(server.requestCount(), 28u) << "no request after the failed page";
    EXPECT_TRUE(ui.progress->text().startsWith(".........................신간받기 작업중단: "))
        << ui.progress->text().toStdString();
    EXPECT_TRUE(ui.progress->text().contains("500"));
    // The first category's codes stay unsplit for the next harvest; no lookup ran.
    EXPECT_EQ(w.workList(), QStringList({kA + "," + kB + "," + kA + "," + kC + "," + kD + ","}));
    EXPECT_EQ(w.books().gridRowCount(), 2);
    EXPECT_TRUE(ui.start->isEnabled());
    ASSERT_EQ(messages.texts().size(), 1) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(messages.last().startsWith("서버 오류 500 (")) << messages.last().toStdString();
}

// A harvest or a lookup that fails ends with one warning: the Korean reason first, the
// transfer library's text (or the server's error message) after it, and last what to
// check: the hosts.json entry of the list pages or of the open interface, after a
// sentence that the server may be down where it gave no answer or a 5xx one, and the
// access key, as the cause only where the server said so. The progress line says why
// the harvest stopped.
TEST_F(NewBooks, FailuresAreToldWithTheirKoreanReasonFirst)
{
    const testsupport::FailingServers failing({kNewBookListPath, "/ttb/api/ItemLookUp.aspx"});
    const QString good = testsupport::FailingServers::hostOf(server);
    HttpFixture refusesKey, serverError;
    refusesKey.on("GET", "/ttb/api/ItemLookUp.aspx",
                  FixtureResponse::page(biblioFixture("error.xml").toStdString(), "text/xml; charset=utf-8"));
    serverError.on("GET", "/ttb/api/ItemLookUp.aspx",
                   FixtureResponse::page("<error><errorCode>100</errorCode><errorMessage>서버 오류</errorMessage></error>",
                                         "text/xml; charset=utf-8"));
    const QString down = QStringLiteral("서버가 꺼져 있거나 네트워크 연결이 끊겼을 수 있습니다.");
    const QString listEntry = QStringLiteral("확인할 곳: hosts.json의 \"bookstore-new-releases\" 항목 (서버 %1)");
    const QString lookupEntry = QStringLiteral("확인할 곳: hosts.json의 \"bookstore-open-interface\" 항목 (서버 %1)");
    const QString hostsFile = QStringLiteral("파일: ") + engine::HostTable::pathBesideProgram();
    const QString iniFile = QStringLiteral("파일: ") + platform::iniPathBesideProgram();
    const QString listStopped = QStringLiteral("신간 목록 페이지를 받지 못해 신간받기를 중단했습니다.");
    const QString lookupsFailed = QStringLiteral("알라딘 조회 요청 2건이 실패했습니다.");

    const struct {
        const char* name;
        QString siteHost;
        QString lookupHost;
        QString progress;  // the progress line begins so
        QString reason;    // the message begins so
        QStringList rest;  // the message's lines after its first, in full
    } cases[] = {
        {"list page refused", failing.refused, good, ".........................신간받기 작업중단: 연결 거부 (",
         "연결 거부 (", {"", listStopped, down, listEntry.arg(failing.refused), hostsFile}},
        {"list page stalls", failing.stalls, good, ".........................신간받기 작업중단: 응답 시간 초과 (",
         "응답 시간 초과 (", {"", listStopped, down, listEntry.arg(failing.stalls), hostsFile}},
        {"list page answers 500", failing.answers500, good,
         ".........................신간받기 작업중단: 서버 오류 500 (", "서버 오류 500 (",
         {"", listStopped, down, listEntry.arg(failing.answers500), hostsFile}},
        {"lookups refused", good, failing.refused, " 신간 가져오기 완료!", "연결 거부 (",
         {"", lookupsFailed, down, lookupEntry.arg(failing.refused), hostsFile}},
        {"lookups answer 500", good, failing.answers500, " 신간 가져오기 완료!", "서버 오류 500 (",
         {"", lookupsFailed, down, lookupEntry.arg(failing.answers500), hostsFile}},
        {"lookups answer a server error", good, testsupport::FailingServers::hostOf(serverError),
         " 신간 가져오기 완료!", "서버가 요청을 거절함 (오류 100: 서버 오류)",
         {"", lookupsFailed, lookupEntry.arg(testsupport::FailingServers::hostOf(serverError)), hostsFile,
          "확인할 곳: copyprobe.ini의 [BookstoreApi] AccessKey 값", iniFile}},
        {"lookups refuse the key", good, testsupport::FailingServers::hostOf(refusesKey), " 신간 가져오기 완료!",
         "서버가 요청을 거절함 (오류 1: 잘못된 TTBKey 입니다.)",
         {"", lookupsFailed, "확인할 곳: copyprobe.ini의 [BookstoreApi] AccessKey 값 (서버가 접속키를 받지 않음)",
          iniFile}},
    };
    for (const auto& c : cases) {
        messages.clear();
        NewBooksWindow w(services(c.siteHost, c.lookupHost));
        ASSERT_TRUE(harvest(w, {"CheckBox18"})) << c.name;
        const QString progress = named<QLabel>(w, "Label14")->text();
        EXPECT_TRUE(progress.startsWith(c.progress)) << c.name << ": " << progress.toStdString();
        ASSERT_EQ(messages.texts().size(), 1) << c.name << ": " << messages.texts().join('|').toStdString();
        EXPECT_EQ(messages.kinds().first(), platform::MessageKind::Warning) << c.name;
        const QStringList lines = messages.last().split('\n');
        EXPECT_TRUE(lines[0].startsWith(c.reason)) << c.name << ": " << messages.last().toStdString();
        EXPECT_EQ(lines.mid(1), c.rest) << c.name << ": " << messages.last().toStdString();
        EXPECT_FALSE(messages.last().contains("secret0123456789")) << c.name;
        EXPECT_EQ(w.books().gridRowCount(), 2) << c.name;
    }
}

// However long the progress line's text (a failure with the transfer library's own
// words), it is cut inside its box: the category panel, the progress box, the list
// of ISBNs not found and the grid keep their places and sizes.
TEST_F(NewBooks, ALongProgressTextLeavesTheLayoutAsItIs)
{
    NewBooksWindow w(services());
    const NewBooksUi ui(w);
    w.resize(1200, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QList<QWidget*> boxes{ui.categoryPanel, named<QGroupBox>(w, "GroupBox6"), ui.progress, ui.notFound,
                                named<QTableView>(w, "AdvColumnGrid1")};
    const auto geometries = [&] {
        // A layout request climbs one layout per turn of the event loop.
        for (int turn = 0; turn < 5; ++turn)
            QApplication::processEvents();
        QList<QRect> g;
        for (QWidget* box : boxes)
            g << QRect(box->mapTo(&w, QPoint(0, 0)), box->size());
        return g;
    };
    const QList<QRect> before = geometries();
    const QString longText = QStringLiteral(".........................신간받기 작업중단: 연결 거부 (Failed to connect to "
                                            "127.0.0.1 port 38183 after 0 ms: Couldn't connect to server) ")
                                 .repeated(4);
    ui.progress->setText(longText);
    EXPECT_EQ(geometries(), before);
    EXPECT_EQ(ui.progress->text(), longText) << "the whole text is kept";
    // Back to a short text, nothing moves either.
    ui.progress->setText(QStringLiteral(" 신간 가져오기 완료!"));
    EXPECT_EQ(geometries(), before);
}

TEST_F(NewBooks, CategoryBoxesAndAnEmptyList)
{
    NewBooksWindow w(services());
    const NewBooksUi ui(w);
    // The select-all box and the 29 category boxes, all in the category panel.
    EXPECT_EQ(ui.categoryPanel->findChildren<QCheckBox*>().size(), 30);
    for (QCheckBox* box : ui.categories)
        EXPECT_EQ(box->parent(), ui.categoryPanel) << box->objectName().toStdString();
    ui.start->click();
    EXPECT_EQ(messages.last(), "선택한 분야가 없네요..최소 1개를 선택하세요.");
    EXPECT_EQ(ui.progress->text(), "");
    EXPECT_EQ(server.requestCount(), 0u);

    ui.categories[3]->click();
    ui.selectAll->click();
    for (QCheckBox* box : ui.categories)
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    ui.selectAll->click();
    for (QCheckBox* box : ui.categories)
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    // A single box leaves the select-all box as it is.
    ui.categories[0]->click();
    EXPECT_FALSE(ui.selectAll->isChecked());

    // Pages without codes: nothing to look up.
    messages.clear();
    ASSERT_TRUE(harvest(w, {"CheckBox6"}));
    EXPECT_EQ(messages.texts(), QStringList({"검색할 isbn이 없슴"}));
    EXPECT_TRUE(w.workList().isEmpty());
    EXPECT_EQ(server.requestCount(), 25u);
}

TEST_F(NewBooks, ClosingStopsTheLookup)
{
    lookupDelayMs = 500;
    auto* w = new NewBooksWindow(services());
    QPointer<NewBooksWindow> alive(w);
    QPushButton* start = NewBooksUi(*w).start;
    w->show();
    startHarvest(*w, {"CheckBox5"});
    EXPECT_FALSE(start->isEnabled());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !requestsTo("/ttb/api/ItemLookUp.aspx").empty(); }));
    start->click();  // refused while the run is under way
    EXPECT_TRUE(w->running());
    const testsupport::WarningCapture warnings;
    w->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return alive.isNull(); }));
    // The close waited for the lookup to end, so nothing more can be sent (the silent
    // host below shows the request under way being dropped).
    EXPECT_EQ(warnings.of("copyprobe.core"), QStringList()) << "the lookup ended with the close";
    EXPECT_LE(requestsTo("/ttb/api/ItemLookUp.aspx").size(), 2u);
}

// Against a lookup host that never answers, closing the window ends the run at once:
// the window goes, the request's connection is dropped and nothing more is sent.
TEST_F(NewBooks, ClosingEndsALookupThatNeverGetsAnAnswer)
{
    const testsupport::SilentServer silent;
    BiblioServices s = services(testsupport::FailingServers::hostOf(server),
                                          QString::fromStdString(silent.hostPort()));
    // The lookup time-outs are the program's own: only the close ends the request.
    s.endpoint = [host = QString::fromStdString(silent.hostPort())] {
        OpenInterfaceEndpoint ep;
        ep.host = host;
        ep.accessKey = QStringLiteral("secret0123456789");
        return ep;
    };
    auto* w = new NewBooksWindow(std::move(s));
    w->show();
    startHarvest(*w, {"CheckBox5"});
    testsupport::closeDuringSilentRequest(w, silent);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// A lookup host that cannot be reached twice in a row ends the lookup with one message
// and the reason in the progress line; the work list's other ISBNs are not tried.
// Answers with an error status only count.
TEST_F(NewBooks, ALookupHostThatCannotBeReachedEndsTheRunWithOneMessage)
{
    const testsupport::FailingServers failing({"/ttb/api/ItemLookUp.aspx"});
    const QString good = testsupport::FailingServers::hostOf(server);
    const struct {
        const char* name;
        QString host;
        const char* progress;  // the progress line begins so
        const char* end;       // the message ends so
    } cases[] = {
        {"refused", failing.refused, " 신간 가져오기 중단: 연결 거부 (",
         "알라딘 조회 요청 2건이 실패했습니다.\n서버에 연결할 수 없어 나머지 2건은 조회하지 않았습니다."},
        {"never answers", failing.neverAnswers, " 신간 가져오기 중단: 응답 시간 초과 (",
         "알라딘 조회 요청 2건이 실패했습니다.\n서버에 연결할 수 없어 나머지 2건은 조회하지 않았습니다."},
        {"answers 503", failing.answers503, " 신간 가져오기 완료!", "알라딘 조회 요청 4건이 실패했습니다."},
    };
    for (const auto& c : cases) {
        messages.clear();
        BiblioServices s = services(good, c.host);
        s.endpoint = [host = c.host] {
            OpenInterfaceEndpoint ep;
            ep.host = host;
            ep.accessKey = QStringLiteral("secret0123456789");
            ep.totalTimeoutMs = 500;
            return ep;
        };
        NewBooksWindow w(std::move(s));
        const NewBooksUi ui(w);
        // Four ISBNs in the work list.
        ASSERT_TRUE(harvest(w, {"CheckBox5"})) << c.name;
        EXPECT_EQ(w.workList().size(), 4) << c.name;
        EXPECT_TRUE(ui.progress->text().startsWith(QString::fromUtf8(c.progress)))
            << c.name << ": " << ui.progress->text().toStdString();
        ASSERT_EQ(messages.texts().size(), 1) << c.name << ": " << messages.texts().join('|').toStdString();
        // The counts, that the server may be down, then the server's hosts.json entry to
        // check and the file's full path.
        EXPECT_TRUE(messages.last().endsWith(
            QString::fromUtf8(c.end)
            + QStringLiteral("\n서버가 꺼져 있거나 네트워크 연결이 끊겼을 수 있습니다."
                             "\n확인할 곳: hosts.json의 \"bookstore-open-interface\" 항목 (서버 %1)\n파일: %2")
                  .arg(c.host, engine::HostTable::pathBesideProgram())))
            << c.name << ": " << messages.last().toStdString();
        EXPECT_EQ(w.books().gridRowCount(), 2) << c.name;
        EXPECT_TRUE(ui.start->isEnabled()) << c.name;
    }
    EXPECT_EQ(failing.silentServer.requestCount(), 2u);
}

// ---------------------------------------------------------------------------

namespace {

const QString kConnection = QStringLiteral("coopwindow");

// The cooperative window's controls by their names.
struct CoopUi {
    explicit CoopUi(const QWidget& w)
        : isbnBox(named<QCheckBox>(w, "CheckBox1")),
          isbn(named<QLineEdit>(w, "Edit1")),
          titleBox(named<QCheckBox>(w, "CheckBox2")),
          title(named<QLineEdit>(w, "Edit2")),
          authorBox(named<QCheckBox>(w, "CheckBox3")),
          publisherBox(named<QCheckBox>(w, "CheckBox4")),
          publisher(named<QLineEdit>(w, "Edit4")),
          capBox(named<QCheckBox>(w, "CheckBox5")),
          cap(named<QLineEdit>(w, "MoneyEdit1")),
          categoryBox(named<QCheckBox>(w, "CheckBox6")),
          level1(named<QComboBox>(w, "ComboBox1")),
          level2(named<QComboBox>(w, "ComboBox2")),
          level3(named<QComboBox>(w, "ComboBox3")),
          from(named<QDateEdit>(w, "AdvDateTimePicker1")),
          to(named<QDateEdit>(w, "AdvDateTimePicker2")),
          search(named<QPushButton>(w, "Button1")),
          save(named<QPushButton>(w, "Button2")),
          grid(named<QTableView>(w, "AdvColumnGrid1")),
          headerBox(named<QCheckBox>(w, "HeaderCheckBox")),
          loading(named<QLabel>(w, "Panel2")),
          resultCount(named<QLabel>(w, "Label5")),
          tickedCount(named<QLabel>(w, "Label7")),
          tickedTotal(named<QLabel>(w, "Label9")),
          listedTotal(named<QLabel>(w, "Label11")),
          window_(&w)
    {
    }

    // Item 0 "최근 15일" .. 3 "임의설정" of the publication-date group.
    QRadioButton* dateWindow(int item) const
    {
        return named<QRadioButton>(*window_, QStringLiteral("RadioGroup1_%1").arg(item));
    }
    // A search over the custom publication-date window from .. to.
    void searchBetween(const QDate& from, const QDate& to) const
    {
        dateWindow(3)->click();
        this->from->setDate(from);
        this->to->setDate(to);
        search->click();
    }

    // Ticks or unticks the box of a grid row (1 = first book) with the space key.
    void toggleTick(int row) const
    {
        grid->setCurrentIndex(grid->model()->index(row - 1, coopCheck));
        pressKey(grid, Qt::Key_Space);
    }

    // Types text into a grid cell (row 1 = first book) and presses Enter.
    bool editCell(int row, int column, const QString& text) const
    {
        const QModelIndex index = grid->model()->index(row - 1, column);
        grid->setCurrentIndex(index);
        pressKey(grid, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(index));
        if (!editor)
            return false;
        editor->selectAll();
        editor->insert(text);
        pressKey(editor, Qt::Key_Return);
        return testsupport::waitUntil([&] { return index.data().toString() == text; }, 2000);
    }

    // A click on a column's header, at its middle or (column 0) beside its check box.
    void clickHeader(int column) const
    {
        QHeaderView* header = grid->horizontalHeader();
        const int left = header->sectionViewportPosition(column);
        const int x = column == coopCheck ? left + 2 : left + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    // Drags data onto the grid and drops it at the top edge of a row (1 = first book),
    // or under the last row when row is past it. False when the grid refused the drag.
    bool drop(QMimeData* data, int row) const
    {
        QAbstractItemModel* model = grid->model();
        const QPoint at = row <= model->rowCount()
                              ? grid->visualRect(model->index(row - 1, coopTitle)).topLeft() + QPoint(4, 1)
                              : grid->visualRect(model->index(model->rowCount() - 1, coopTitle)).bottomLeft()
                                    + QPoint(4, 20);
        // The drag a grid starts carries the move.
        QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(grid->viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(grid->viewport(), &drop);
        return drop.isAccepted();
    }
    // The drag of grid rows (1 = first book) dropped before row.
    void dragRows(const QList<int>& rows, int before) const
    {
        QModelIndexList picked;
        for (int r : rows)
            picked << grid->model()->index(r - 1, coopTitle);
        std::unique_ptr<QMimeData> data(grid->model()->mimeData(picked));
        EXPECT_TRUE(drop(data.get(), before));
    }

    QCheckBox* isbnBox;
    QLineEdit* isbn;
    QCheckBox* titleBox;
    QLineEdit* title;
    QCheckBox* authorBox;
    QCheckBox* publisherBox;
    QLineEdit* publisher;
    QCheckBox* capBox;
    QLineEdit* cap;
    QCheckBox* categoryBox;
    QComboBox* level1;
    QComboBox* level2;
    QComboBox* level3;
    QDateEdit* from;
    QDateEdit* to;
    QPushButton* search;
    QPushButton* save;
    QTableView* grid;
    QCheckBox* headerBox;
    QLabel* loading;
    QLabel* resultCount;
    QLabel* tickedCount;
    QLabel* tickedTotal;
    QLabel* listedTotal;

private:
    const QWidget* window_;
};

class CoopWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QString error;
        QSqlDatabase db = testsupport::openBookDatabase(QStringLiteral("coop_window"), kConnection, &error);
        ready = db.isOpen()
                && testsupport::MariaDbServer::shared(&error)->loadScript(
                    QStringLiteral("coop_window"), QStringLiteral(COPYPROBE_SOURCE_DIR "/tests/gui/biblio/coop_seed.sql"),
                    &error);
        setUpError = error;
    }

    static void TearDownTestSuite()
    {
        QSqlDatabase::database(kConnection).close();
        QSqlDatabase::removeDatabase(kConnection);
    }

    void SetUp() override
    {
        ASSERT_TRUE(ready) << setUpError.toStdString();
        holdings::FileHooks::askSavePath = [this](QWidget*, const QString&, const QString&, const QString&) {
            return savePath;
        };
    }

    void TearDown() override { holdings::FileHooks::reset(); }

    static BiblioServices services()
    {
        BiblioServices s;
        s.openDatabase = [] { return QSqlDatabase::database(kConnection); };
        s.today = [] { return QDate(2020, 10, 7); };
        return s;
    }

    static QStringList items(const QComboBox* box)
    {
        QStringList l;
        for (int i = 0; i < box->count(); ++i)
            l << box->itemText(i);
        return l;
    }

    static QStringList column(const CoopBooksWindow& w, int c)
    {
        QStringList l;
        for (int r = 1; r < w.books().gridRowCount(); ++r)
            l << w.books().cellText(r, c);
        return l;
    }

    static bool ready;
    static QString setUpError;
    testsupport::MessageCapture messages;
    QTemporaryDir dir;
    QString savePath;
};

bool CoopWindow::ready = false;
QString CoopWindow::setUpError;

} // namespace

TEST_F(CoopWindow, CategoryCascade)
{
    CoopBooksWindow w(services());
    testsupport::showAndOpen(w);
    const CoopUi ui(w);
    EXPECT_EQ(w.windowTitle(), "출판협동조합 제공- 신간목록");
    EXPECT_EQ(items(ui.level1), QStringList({"", "문학", "아동", "인문"}));
    EXPECT_EQ(ui.level1->currentText(), "");
    EXPECT_TRUE(items(ui.level2).isEmpty());

    ui.level1->setCurrentIndex(1);
    EXPECT_EQ(items(ui.level2), QStringList({"소설", "시"}));
    EXPECT_EQ(ui.level2->currentText(), "");
    EXPECT_TRUE(items(ui.level3).isEmpty());
    // A second level under two first levels brings the third levels of both.
    ui.level2->setCurrentIndex(0);
    EXPECT_EQ(items(ui.level3), QStringList({"동화", "외국소설", "한국소설"}));
    // Typed text that is no item: the second levels of the empty first level.
    ui.level1->setEditText("없는 분류");
    EXPECT_EQ(items(ui.level2), QStringList({"미분류"}));
    EXPECT_TRUE(items(ui.level3).isEmpty());

    // Levels switched on without a first level chosen: refused, the focus on the list.
    ui.level1->setCurrentIndex(-1);
    ui.level1->clearEditText();
    ui.categoryBox->click();
    ui.search->click();
    EXPECT_EQ(messages.texts(), QStringList({"최소한 분류1은 선택하세요."}));
    EXPECT_EQ(w.books().gridRowCount(), 1);
    EXPECT_EQ(w.focusWidget(), ui.level1);
    messages.clear();

    // The date pickers follow the custom window and keep their start date.
    EXPECT_FALSE(ui.from->isEnabled());
    EXPECT_EQ(ui.to->date(), QDate(2015, 3, 19));
    ui.dateWindow(3)->click();
    EXPECT_TRUE(ui.from->isEnabled());
    EXPECT_TRUE(ui.to->isEnabled());
    ui.dateWindow(0)->click();
    EXPECT_FALSE(ui.to->isEnabled());
    EXPECT_EQ(ui.to->date(), QDate(2015, 3, 19));
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(CoopWindow, SearchTicksAndTotals)
{
    CoopBooksWindow w(services());
    testsupport::showAndOpen(w);
    const CoopUi ui(w);
    // The totals are in won: their captions end in the won sign, not a backslash.
    const QChar won(0x20A9);
    EXPECT_EQ(named<QLabel>(w, "Label8")->text(), QStringLiteral("선택합계금액 :   ") + won);
    EXPECT_EQ(named<QLabel>(w, "Label10")->text(), QStringLiteral("전체금액 :   ") + won);
    ui.search->click();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    // The last 15 days, both ends included, newest first.
    EXPECT_EQ(column(w, coopPubDate), QStringList({"20201005", "20201001", "20200925", "20200922"}));
    EXPECT_EQ(column(w, coopSerial), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(column(w, coopPrice), QStringList({"12,000", "15,000", "9,800", "1,000"}));
    EXPECT_EQ(w.books().cellText(1, coopIntro), "성장 소설");
    EXPECT_EQ(w.books().cellText(2, coopIntro), "");
    EXPECT_EQ(ui.resultCount->text(), "4");
    EXPECT_EQ(ui.listedTotal->text(), "37,800");
    EXPECT_FALSE(ui.loading->isVisible());

    ui.toggleTick(1);
    ui.toggleTick(2);
    ui.toggleTick(3);
    EXPECT_EQ(ui.tickedCount->text(), "3");
    EXPECT_EQ(ui.tickedTotal->text(), "36,800");
    ui.toggleTick(2);
    EXPECT_FALSE(w.rowChecked(2));
    EXPECT_EQ(ui.tickedCount->text(), "2");
    EXPECT_EQ(ui.tickedTotal->text(), "21,800");

    ui.headerBox->click();
    EXPECT_EQ(ui.tickedCount->text(), "4");
    EXPECT_EQ(ui.tickedTotal->text(), "37,800");
    for (int r = 1; r <= 4; ++r)
        EXPECT_TRUE(w.rowChecked(r)) << r;
    // An edited price counts at once in both totals; no other cell changes.
    ASSERT_TRUE(ui.editCell(1, coopPrice, "20,000"));
    EXPECT_EQ(ui.tickedTotal->text(), "45,800");
    EXPECT_EQ(ui.listedTotal->text(), "45,800");
    EXPECT_EQ(w.books().cellText(4, coopPrice), "1,000");
    ui.headerBox->click();
    EXPECT_EQ(ui.tickedCount->text(), "0");
    EXPECT_EQ(ui.tickedTotal->text(), "0");

    // A failed check changes nothing else and puts the focus on its field.
    ui.headerBox->click();
    ui.titleBox->click();
    ui.title->setText("  ");
    ui.search->click();
    EXPECT_EQ(messages.last(), "서명을 입력해주세요!");
    EXPECT_EQ(w.focusWidget(), ui.title);
    EXPECT_EQ(ui.tickedCount->text(), "4");
    EXPECT_EQ(w.books().gridRowCount(), 5);

    // A new search empties the grid and unticks the header box.
    ui.title->setText(" Don't ");
    ui.search->click();
    EXPECT_EQ(column(w, coopIsbn), QStringList({"8936433679"}));
    EXPECT_FALSE(ui.headerBox->isChecked());
    EXPECT_FALSE(w.rowChecked(1));
    EXPECT_EQ(ui.tickedCount->text(), "0");
    EXPECT_EQ(ui.tickedTotal->text(), "0");
    EXPECT_EQ(ui.listedTotal->text(), "15,000");
}

TEST_F(CoopWindow, Filters)
{
    CoopBooksWindow w(services());
    testsupport::showAndOpen(w);
    const CoopUi ui(w);
    const auto search = [&](auto set) {
        for (QCheckBox* box : {ui.isbnBox, ui.titleBox, ui.authorBox, ui.publisherBox, ui.capBox, ui.categoryBox})
            box->setChecked(false);
        ui.dateWindow(0)->click();
        set();
        messages.clear();
        ui.search->click();
        return column(w, coopIsbn);
    };
    // Both forms of one ISBN.
    EXPECT_EQ(search([&] { ui.isbnBox->setChecked(true), ui.isbn->setText(" 8937460777 "); }),
              QStringList({"9788937460777"}));
    // Wildcards as typed.
    EXPECT_EQ(search([&] { ui.titleBox->setChecked(true), ui.title->setText("50%_"); }),
              QStringList({"9791100000001"}));
    EXPECT_EQ(search([&] { ui.publisherBox->setChecked(true), ui.publisher->setText("민음"); }),
              QStringList({"9788937460777", "9791100000001"}));
    // Price cap: the running total may reach the cap.
    EXPECT_EQ(search([&] { ui.capBox->setChecked(true), ui.cap->setText("27,000"); }),
              QStringList({"9788937460777", "8936433679"}));
    EXPECT_EQ(ui.listedTotal->text(), "27,000");
    EXPECT_EQ(search([&] { ui.capBox->setChecked(true), ui.cap->setText("0"); }), QStringList());
    EXPECT_TRUE(messages.texts().isEmpty());
    // Levels: only the chosen ones count.
    ui.level1->setCurrentText("문학");
    ui.level2->setCurrentText("시");
    EXPECT_EQ(search([&] { ui.categoryBox->setChecked(true); }), QStringList({"9780000000002"}));
    // The custom window uses the pickers' dates.
    EXPECT_EQ(search([&] {
                  ui.dateWindow(3)->click();
                  ui.from->setDate(QDate(2019, 1, 1));
                  ui.to->setDate(QDate(2019, 12, 31));
              }),
              QStringList({"0321125215"}));
    // A short ISBN is looked for as typed; nothing found.
    EXPECT_EQ(search([&] { ui.isbnBox->setChecked(true), ui.isbn->setText("12345"); }), QStringList());
    EXPECT_EQ(messages.texts(), QStringList({"검색결과가 없습니다. "}));
    EXPECT_EQ(ui.listedTotal->text(), "0");
    EXPECT_EQ(ui.resultCount->text(), "0");
    EXPECT_FALSE(ui.loading->isVisible());
}

TEST_F(CoopWindow, ExportOfTheListedRows)
{
    CoopBooksWindow w(services());
    testsupport::showAndOpen(w);
    const CoopUi ui(w);
    ui.searchBetween(QDate(2019, 1, 1), QDate(2020, 12, 31));
    ASSERT_EQ(w.books().gridRowCount(), 7);
    ui.toggleTick(2);
    savePath = dir.filePath("목록.xlsx");
    ui.save->click();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    const platform::SheetData sheet = platform::readFirstSheet(savePath);
    ASSERT_EQ(sheet.rowCount(), 7);
    EXPECT_EQ(sheet.rows[0], QStringList({"연번", "ISBN", "서명", "저자", "출판사", "출판일", "가격", "책소개", "목차",
                                          "분류1", "분류2", "분류3"}));
    EXPECT_EQ(sheet.rows[1][1], "9788937460777");
    EXPECT_EQ(sheet.rows[1][6], "12000");
    EXPECT_EQ(sheet.rows[6][1], "0321125215") << "the ISBN is text";
    EXPECT_EQ(sheet.rows[6][0], "6");

    // Declining to replace an existing file writes nothing.
    messages.setAnswer(false);
    savePath = dir.filePath("목록");
    QFile stale(savePath + ".xlsx");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old");
    stale.close();
    ui.save->click();
    EXPECT_EQ(QFileInfo(savePath + ".xlsx").size(), 3);
}

// Sorting by a header, dragging rows and the find bar move rows and cells about; every
// row keeps its tick, and the count and the totals stay those of the ticked rows.
TEST_F(CoopWindow, SortDragAndFindKeepTicksAndCounts)
{
    CoopBooksWindow w(services());
    testsupport::showAndOpen(w);
    const CoopUi ui(w);
    w.resize(1200, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui.search->click();
    ASSERT_EQ(column(w, coopPrice), QStringList({"12,000", "15,000", "9,800", "1,000"}));
    ui.toggleTick(1);
    ui.toggleTick(3);
    const auto ticked = [&] {
        QStringList prices;
        for (int r = 1; r < w.books().gridRowCount(); ++r)
            if (w.rowChecked(r))
                prices << w.books().cellText(r, coopPrice);
        return prices;
    };
    const auto countsStay = [&](const char* step) {
        EXPECT_EQ(ui.tickedCount->text(), "2") << step;
        EXPECT_EQ(ui.tickedTotal->text(), "21,800") << step;
        EXPECT_EQ(ui.listedTotal->text(), "37,800") << step;
    };

    // Prices sort as numbers; the same header again sorts the other way.
    ui.clickHeader(coopPrice);
    EXPECT_EQ(column(w, coopPrice), QStringList({"1,000", "9,800", "12,000", "15,000"}));
    EXPECT_EQ(ticked(), QStringList({"9,800", "12,000"}));
    countsStay("sorted by price");
    ui.clickHeader(coopPrice);
    EXPECT_EQ(column(w, coopPrice), QStringList({"15,000", "12,000", "9,800", "1,000"}));
    EXPECT_EQ(column(w, coopSerial), QStringList({"2", "1", "3", "4"})) << "each row keeps its number";
    ui.clickHeader(coopTitle);
    EXPECT_EQ(column(w, coopTitle), QStringList({"50%_할인", "Don't Panic", "경계 안", "데미안"}));
    // Beside the header box the ticked rows sort last; the box itself ticks, never sorts.
    ui.clickHeader(coopCheck);
    EXPECT_EQ(ticked(), QStringList({"9,800", "12,000"}));
    EXPECT_EQ(w.books().cellText(3, coopTitle), "50%_할인");
    countsStay("sorted by ticks");

    // Dragging: two rows before the first, one row under the last.
    ASSERT_EQ(column(w, coopTitle), QStringList({"Don't Panic", "경계 안", "50%_할인", "데미안"}));
    ui.dragRows({3, 4}, 1);
    EXPECT_EQ(column(w, coopTitle), QStringList({"50%_할인", "데미안", "Don't Panic", "경계 안"}));
    EXPECT_EQ(ticked(), QStringList({"9,800", "12,000"}));
    ui.dragRows({1}, 5);
    EXPECT_EQ(column(w, coopTitle), QStringList({"데미안", "Don't Panic", "경계 안", "50%_할인"}));
    EXPECT_TRUE(w.rowChecked(4));
    countsStay("dragged");
    // Only this grid's own rows can be dropped.
    QMimeData text;
    text.setText("0");
    EXPECT_FALSE(ui.drop(&text, 1));
    std::unique_ptr<QMimeData> forged(ui.grid->model()->mimeData({ui.grid->model()->index(0, coopTitle)}));
    const QString format = forged->formats().value(0);
    QByteArray bytes = forged->data(format);
    forged->setData(format, bytes.replace(0, bytes.indexOf('\n'), "another grid"));
    EXPECT_FALSE(ui.drop(forged.get(), 3));
    EXPECT_EQ(column(w, coopTitle), QStringList({"데미안", "Don't Panic", "경계 안", "50%_할인"}));

    // The find bar under the rows: letter case only counts with "Match case".
    auto* findField = named<QLineEdit>(w, "SearchFooter");
    auto* findNext = named<QPushButton>(w, "SearchNext");
    auto* findPrevious = named<QPushButton>(w, "SearchPrevious");
    auto* matchCase = named<QCheckBox>(w, "SearchMatchCase");
    EXPECT_EQ(findNext->text(), "Find &next");
    EXPECT_EQ(findPrevious->text(), "Find &previous");
    EXPECT_EQ(named<QPushButton>(w, "SearchHighlight")->text(), "Highlight");
    EXPECT_EQ(matchCase->text(), "Match case");
    EXPECT_GT(findField->mapTo(&w, QPoint()).y(), ui.grid->mapTo(&w, QPoint()).y()) << "under the rows";
    const auto found = [&] {
        const QModelIndex at = ui.grid->currentIndex();
        return w.books().cellText(at.row() + 1, at.column());
    };
    ui.grid->setCurrentIndex(ui.grid->model()->index(0, coopCheck));
    findField->setText("pan");
    findNext->click();
    EXPECT_EQ(found(), "Don't Panic");
    findNext->click();
    EXPECT_EQ(found(), "Pan");
    findNext->click();
    EXPECT_EQ(found(), "Don't Panic") << "round again";
    findPrevious->click();
    EXPECT_EQ(found(), "Pan");
    // A highlighted cell keeps its own colour for when it no longer matches, also when
    // its row is dragged elsewhere.
    const auto isbnColour = [&] {
        for (int r = 1; r < w.books().gridRowCount(); ++r)
            if (w.books().cellText(r, coopIsbn) == "8936433679")
                return ui.grid->model()->index(r - 1, coopIsbn).data(Qt::BackgroundRole);
        return QVariant();
    };
    const QVariant yellow = isbnColour();
    const QVariant highlighted = QBrush(holdings::FindBar::kHighlight);
    findField->setText("893643");
    EXPECT_EQ(isbnColour(), highlighted);
    ui.dragRows({2}, 5);
    EXPECT_TRUE(testsupport::waitUntil([&] { return isbnColour() == highlighted; }, 2000));
    matchCase->click();
    findField->setText("PAN");
    EXPECT_EQ(isbnColour(), yellow) << "the ISBN column's own colour again";
    ui.grid->setCurrentIndex(ui.grid->model()->index(0, coopTitle));
    findNext->click();
    EXPECT_EQ(found(), "데미안") << "no cell holds PAN";
    countsStay("found");
}

// The book introduction and the contents edit in the drop-down memo: a text of several
// lines is kept as it is, and a discarded edit changes nothing.
TEST_F(CoopWindow, IntroductionAndContentsEditInTheDropDownMemo)
{
    CoopBooksWindow w(services());
    testsupport::showAndOpen(w);
    const CoopUi ui(w);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui.search->click();
    ui.toggleTick(1);
    const auto openEditor = [&](int column) {
        const QModelIndex index = ui.grid->model()->index(0, column);
        ui.grid->setCurrentIndex(index);
        pressKey(ui.grid, Qt::Key_F2);
        return ui.grid->indexWidget(index);
    };
    for (int c = coopSerial; c < kCoopColumns; ++c) {
        QWidget* editor = openEditor(c);
        ASSERT_NE(editor, nullptr) << c;
        EXPECT_EQ(qobject_cast<holdings::MemoDropDown*>(editor) != nullptr, c == coopIntro || c == coopContents) << c;
        pressKey(editor, Qt::Key_Escape);
        QApplication::processEvents();
    }

    auto* memo = qobject_cast<holdings::MemoDropDown*>(openEditor(coopIntro));
    ASSERT_NE(memo, nullptr);
    memo->showMemo();
    ASSERT_TRUE(memo->memoShown());
    EXPECT_EQ(memo->memo()->toPlainText(), "성장 소설");
    memo->memo()->setPlainText("첫 줄\n둘째 줄");
    QTest::keyClick(memo->memo(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(memo->memoShown());
    pressKey(memo, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.books().cellText(1, coopIntro) == "첫 줄\n둘째 줄"; }, 2000));

    // Esc in the memo drops its text; Esc in the cell drops the edit.
    memo = qobject_cast<holdings::MemoDropDown*>(openEditor(coopContents));
    ASSERT_NE(memo, nullptr);
    memo->showMemo();
    memo->memo()->setPlainText("버릴 목차\n둘째 줄");
    QTest::keyClick(memo->memo(), Qt::Key_Escape);
    EXPECT_EQ(memo->value(), "1장");
    memo->setValue("버릴 목차");
    pressKey(memo, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(w.books().cellText(1, coopContents), "1장");
    EXPECT_EQ(w.books().cellText(1, coopIntro), "첫 줄\n둘째 줄");
    EXPECT_EQ(ui.tickedCount->text(), "1");
    EXPECT_EQ(ui.tickedTotal->text(), "12,000");
}

// A record without a price is listed with an empty price cell, counts as a row and adds
// nothing to any total; the listing goes on after it.
TEST_F(CoopWindow, ARecordWithoutAPriceIsListedWithAnEmptyPrice)
{
    CoopBooksWindow w(services());
    testsupport::showAndOpen(w);
    const CoopUi ui(w);
    ui.searchBetween(QDate(2018, 1, 1), QDate(2018, 12, 31));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_EQ(column(w, coopIsbn), QStringList({"9780000000010", "9780000000011", "9780000000012"}));
    EXPECT_EQ(column(w, coopPrice), QStringList({"7,000", "", "3,000"}));
    EXPECT_EQ(column(w, coopSerial), QStringList({"1", "2", "3"}));
    EXPECT_EQ(ui.resultCount->text(), "3");
    EXPECT_EQ(ui.listedTotal->text(), "10,000");

    ui.toggleTick(2);
    EXPECT_EQ(ui.tickedCount->text(), "1");
    EXPECT_EQ(ui.tickedTotal->text(), "0");
    ui.toggleTick(3);
    EXPECT_EQ(ui.tickedCount->text(), "2");
    EXPECT_EQ(ui.tickedTotal->text(), "3,000");
    ui.headerBox->click();
    EXPECT_EQ(ui.tickedCount->text(), "3");
    EXPECT_EQ(ui.tickedTotal->text(), "10,000");

    // Under a price cap it adds nothing to the running total either.
    ui.capBox->setChecked(true);
    ui.cap->setText("7,000");
    ui.search->click();
    EXPECT_EQ(column(w, coopIsbn), QStringList({"9780000000010", "9780000000011"}));
    EXPECT_EQ(ui.listedTotal->text(), "7,000");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// Both list windows opened by the menu against a database that cannot be reached say so
// in Korean first, naming the settings to check, the driver's text after it.
// An export's name typed with an extension of its own is written as typed; ".xlsx" is added
// only to a name without one or ending in ".xls".
TEST(ResultSheetNames, ATypedExtensionIsKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("폴더.d")));
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {
        {"목록.txt", "목록.txt"},         {"목록", "목록.xlsx"},           {"목록.xls", "목록.xls.xlsx"},
        {"목록2.XLS", "목록2.XLS.xlsx"},  {"목록3.xlsx", "목록3.xlsx"},    {"폴더.d/목록", "폴더.d/목록.xlsx"},
        {"표.csv", "표.csv"},
    };
    testsupport::FileAnswers answers;
    platform::SheetOut sheet;
    sheet.name = kResultSheetName;
    sheet.rows = {{platform::CellOut::text(QStringLiteral("연번"))}};
    for (const auto& c : cases) {
        answers.savePath = dir.filePath(QString::fromUtf8(c.typed));
        EXPECT_EQ(saveSheet(nullptr, QStringLiteral("엑셀저장"), QStringLiteral("목록.xlsx"), sheet),
                  dir.filePath(QString::fromUtf8(c.written)))
            << c.typed;
        EXPECT_EQ(platform::readFirstSheet(dir.filePath(QString::fromUtf8(c.written))).cell(1, 1), QStringLiteral("연번"))
            << c.typed;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 6);
}

TEST(ListWindowsFactory, UnreachableDatabaseIsExplainedInKoreanFirst)
{
    testsupport::MessageCapture messages;
    db::Database database(testsupport::unreachableDatabaseParams());
    shell::ToolContext context;
    context.database = &database;
    const auto explained = [&](const char* step) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return !messages.texts().isEmpty(); })) << step;
        ASSERT_EQ(messages.texts().size(), 1) << step << ": " << messages.texts().join('|').toStdString();
        const QStringList lines = messages.last().split('\n');
        EXPECT_EQ(lines.value(0), "데이터베이스에 연결할 수 없습니다.") << step;
        EXPECT_TRUE(lines.value(1).contains("copyprobe.ini")) << step;
        EXPECT_TRUE(lines.value(1).contains("[Database]")) << step;
        EXPECT_TRUE(lines.last().startsWith("(") && lines.last().size() > 2) << step << ": the driver's text after it";
        messages.clear();
    };
    for (const shell::Tool tool : {shell::Tool::CoopNewBooks, shell::Tool::RecommendedList}) {
        std::unique_ptr<QWidget> w(shell::toolFactory(tool, context)());
        const std::string name = w->objectName().toStdString();
        w->show();
        explained(name.c_str());
        named<QPushButton>(*w, "Button1")->click();  // 검색
        explained((name + " search").c_str());
    }
}

TEST(ListWindowsFactory, MenuMakesBothWindows)
{
    testsupport::MessageCapture messages;
    const shell::ToolFactory newBooks = shell::toolFactory(shell::Tool::NewBooks, {});
    ASSERT_TRUE(newBooks);
    std::unique_ptr<QWidget> first(newBooks());
    EXPECT_EQ(first->objectName(), "frmKyobobook");
    // Without a database the window opens with empty category lists and says why.
    const shell::ToolFactory coop = shell::toolFactory(shell::Tool::CoopNewBooks, {});
    ASSERT_TRUE(coop);
    std::unique_ptr<QWidget> second(coop());
    EXPECT_EQ(second->objectName(), "frmkpcbook");
    testsupport::showAndOpen(*second);
    EXPECT_EQ(second->findChild<QComboBox*>("ComboBox1")->count(), 0);
    EXPECT_EQ(messages.texts().size(), 1);
    EXPECT_EQ(messages.parents(), QList<QPointer<QWidget>>({second.get()}));
    EXPECT_EQ(messages.parentsShown(), QList<bool>({true})) << "told over the window, once it is on the screen";
}

namespace {

// A tool window that reads the database when it opens, made by the main program's
// factory and on the screen, connecting to a server that takes the connection and
// never answers.
struct SilentOpening {
    explicit SilentOpening(shell::Tool tool)
    {
        shell::ToolContext context;
        context.database = &database;
        window = shell::toolFactory(tool, context)();
        window->resize(1000, 640);
        window->show();
    }
    ~SilentOpening()
    {
        delete window;
        server.reset();  // the connect ends at once, and with it the database module
    }

    std::optional<testsupport::SilentServer> server{std::in_place};
    db::Database database{testsupport::silentDatabaseParams(server->port())};
    QPointer<QWidget> window;
};

// Counts the paint events a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget& w) { w.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

TEST(ListWindowsFactory, WhileTheServerIsSilentTheWindowsShowThatTheyConnectAndAnswer)
{
    struct Case {
        shell::Tool tool;
        const char* notice;   // the panel that says it connects
        const char* control;  // a control off meanwhile
    };
    for (const Case& c : {Case{shell::Tool::CoopNewBooks, "Panel2", "Button1"},
                          Case{shell::Tool::RecommendedList, "Panel1", "Button1"}}) {
        testsupport::MessageCapture messages;
        SilentOpening opening(c.tool);
        QWidget& w = *opening.window;
        SCOPED_TRACE(w.objectName().toStdString());
        ASSERT_TRUE(testsupport::waitUntil([&] { return opening.server->openCount() == 1; }));

        // The connect is under way: the window paints and says so.
        PaintCount paints(w);
        w.update();
        ASSERT_TRUE(testsupport::waitUntil([&] { return paints.count > 0; }));
        const QLabel* notice = named<QLabel>(w, c.notice);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text(), DatabaseGate::kConnecting);
        EXPECT_FALSE(named<QWidget>(w, c.control)->isEnabled());
        EXPECT_EQ(w.cursor().shape(), Qt::BusyCursor);
        EXPECT_TRUE(messages.texts().isEmpty());
        EXPECT_TRUE(opening.database.connection().isChecking()) << "still connecting";

        // The server goes: the failure is told once, over the window, which is as before.
        opening.server.reset();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !messages.texts().isEmpty(); }));
        EXPECT_EQ(messages.texts().size(), 1);
        EXPECT_EQ(messages.last().section('\n', 0, 0), "데이터베이스에 연결할 수 없습니다.");
        EXPECT_EQ(messages.parents(), QList<QPointer<QWidget>>({&w}));
        EXPECT_EQ(messages.parentsShown(), QList<bool>({true}));
        EXPECT_FALSE(notice->isVisible());
        EXPECT_TRUE(named<QWidget>(w, c.control)->isEnabled());
        EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
    }
}

TEST(ListWindowsFactory, AWindowClosedWhileItConnectsGoesAtOnce)
{
    for (const shell::Tool tool : {shell::Tool::CoopNewBooks, shell::Tool::RecommendedList}) {
        testsupport::MessageCapture messages;
        SilentOpening opening(tool);
        ASSERT_TRUE(testsupport::waitUntil([&] { return opening.server->openCount() == 1; }));
        opening.window->close();
        ASSERT_TRUE(testsupport::waitUntil([&] { return opening.window.isNull(); }));
        EXPECT_TRUE(opening.database.connection().isChecking()) << "the connect goes on by itself";
        // It ends when the server goes; nothing is told over a window that is gone.
        opening.server.reset();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !opening.database.connection().isChecking(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    }
}

TEST(ListWindowsFactory, OnAServerThatAnswersEveryConnectionStaysInTheThreadThatMadeIt)
{
    // The cooperative list's records and one recommended list on the test server.
    const QString seedName = QStringLiteral("factoryseed");
    QString error;
    {
        QSqlDatabase seed = testsupport::openBookDatabase(QStringLiteral("factory_windows"), seedName, &error);
        ASSERT_TRUE(seed.isOpen()) << error.toStdString();
        ASSERT_TRUE(testsupport::MariaDbServer::shared(&error)->loadScript(
            QStringLiteral("factory_windows"), QStringLiteral(COPYPROBE_SOURCE_DIR "/tests/gui/biblio/coop_seed.sql"),
            &error))
            << error.toStdString();
        QSqlQuery q(seed);
        ASSERT_TRUE(q.prepare("insert into org_chucheonbook (organization, listname, isbn, title, category)"
                              " values (?, '청소년벗나래2015제12호', '9788936433673', '채식주의자', '문학')"));
        q.addBindValue(recommendingCouncil());
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        seed.close();
    }
    QSqlDatabase::removeDatabase(seedName);
    // Restored however the checks below end: a failed ASSERT leaves through any return.
    const auto restoreLevel = qScopeGuard(
        [level = std::exchange(shell::session().userLevel, QStringLiteral("9"))] { shell::session().userLevel = level; });

    testsupport::MessageCapture messages;
    const testsupport::MysqlThreadWatch watch;
    const auto items = [](const QComboBox* box) {
        QStringList l;
        for (int i = 0; i < box->count(); ++i)
            l << box->itemText(i);
        return l;
    };
    {
        db::Database database(testsupport::bookDatabaseParams(*testsupport::MariaDbServer::shared(),
                                                              QStringLiteral("factory_windows")));
        shell::ToolContext context;
        context.database = &database;

        // The cooperative list: its first category level when it opens, the next on a
        // choice, and a search.
        std::unique_ptr<QWidget> coop(shell::toolFactory(shell::Tool::CoopNewBooks, context)());
        coop->show();
        const CoopUi ui(*coop);
        ASSERT_TRUE(testsupport::waitUntil([&] { return ui.level1->count() > 0; }))
            << messages.texts().join('|').toStdString();
        EXPECT_EQ(items(ui.level1), QStringList({"", "문학", "아동", "인문"}));
        ui.level1->setCurrentIndex(1);
        EXPECT_EQ(items(ui.level2), QStringList({"소설", "시"}));
        ui.searchBetween(QDate(2020, 9, 22), QDate(2020, 10, 5));
        EXPECT_EQ(ui.resultCount->text(), "4");
        EXPECT_EQ(ui.listedTotal->text(), "37,800");

        // The recommended list, on the same connection: its lists when it opens.
        std::unique_ptr<QWidget> recommended(shell::toolFactory(shell::Tool::RecommendedList, context)());
        recommended->show();
        const auto* lists = named<QComboBox>(*recommended, "ComboBox1");
        ASSERT_TRUE(testsupport::waitUntil([&] { return lists->count() > 0; }))
            << messages.texts().join('|').toStdString();
        EXPECT_EQ(items(lists), QStringList({"청소년벗나래2015제12호"}));

        // The main window closes the connection when it closes.
        coop.reset();
        recommended.reset();
        database.connection().close();
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(watch.eachConnectionStayedInItsThread());
}
