// More university catalogues in the real search window (offscreen), one per
// transport kind: a plain GET whose failures write "오류:" and the message, a
// lenient fetch of a JSON reply, the hidden browser with markers in capitals,
// and a page in code page 949 without a charset. Loopback catalogues answer
// by path and query.
#include "gui/search/librarysearchwindow.h"
#include "testhelpers.h"
#include "gui/widgets/tcolor.h"

#include "core/checker/hosttable.h"
#include "core/text/codepage.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "gui/widgets/filehooks.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using holdingstest::ui;

using holdings::fromTColor;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;
namespace tc = holdings::tcolor;

namespace {

// Each name must match a row in the window's library picker and a key in the table that hosts()
// builds.
const QString kBaekseok = "백석대학교";               // plain GET, failure text with its message
const QString kJejuMedical = "제주대학교(의학분관)";  // lenient fetch, JSON reply
const QString kYoungsan = "영산대학교도서관";          // hidden browser, markers in capitals
const QString kKumoh = "금오공과대학교도서관";         // one marker, code page 949

// kNotHeld is the second book's ISBN without its hyphens, and kHeld10 with kNotHeld13 are the
// fourth book's pair, so every verdict in the grid traces back to one of these.
const std::string kHeld = "9788965700036";
const std::string kNotHeld = "8979140630";
const std::string kHeld10 = "0306406152";
const std::string kNotHeld13 = "9780306406157";
// The fifth book lists this ISBN first and kHeld second, so one cell holds a failure next to a
// held verdict.
const std::string kFailing = "9791155550000";  // the catalogues answer 503, the browser's an empty page

// None covers a query that carries none of the known ISBNs; every handler answers it the same way
// as Failing.
enum class Answer { Held, NotHeld, Failing, None };

// Searches the whole query string, so the ISBN matches in whichever parameter carries it; checks
// run failing, then held, then not held, and the first match wins.
Answer answerFor(const std::string& query)
{
    if (query.find(kFailing) != std::string::npos)
        return Answer::Failing;
    for (const std::string& isbn : {kHeld, kHeld10})
        if (query.find(isbn) != std::string::npos)
            return Answer::Held;
    for (const std::string& isbn : {kNotHeld, kNotHeld13})
        if (query.find(isbn) != std::string::npos)
            return Answer::NotHeld;
    return Answer::None;
}

// A 503 with a plain-text body; the plain-GET library then puts the reply's status line after
// "오류:" in its cell.
FixtureResponse unavailable() { return FixtureResponse::page("busy", "text/plain", 503); }

// One loopback server serves all four libraries on three paths; the two libraries that share the
// last path are told apart by the sid parameter at the start of the query.
class Catalogues {
public:
    Catalogues()
    {
        server.onCall("GET", "/Search/", [](const RecordedRequest& req) {
            switch (answerFor(req.query)) {
            case Answer::Held:
                return FixtureResponse::page("<div class=\"count\"><strong>3</strong> Results</div>");
            case Answer::NotHeld:
                return FixtureResponse::page("<div class=\"count\"><strong>0</strong> Results</div>");
            default:
                return unavailable();
            }
        });
        server.onCall("GET", "/pyxis-api/3/collections/2/search", [](const RecordedRequest& req) {
            switch (answerFor(req.query)) {
            case Answer::Held:
                return FixtureResponse::page(R"({"success":true,"message":"조회되었습니다.","data":{"isFuzzy":false,"totalCount":2}})",
                                             "application/json");
            case Answer::NotHeld:
                return FixtureResponse::page(R"({"success":true,"message":"조회된 결과가 없습니다.","data":{}})",
                                             "application/json");
            default:
                return unavailable();  // the lenient fetch reads the error page as a page
            }
        });
        server.onCall("GET", "/search/Search.Result.ax", [](const RecordedRequest& req) {
            const Answer a = answerFor(req.query);
            // rfind from position 0 is a prefix test, so a query starting with "sid=3&" is the
            // browser library and every other query on this path is the code-page-949 one.
            if (req.query.rfind("sid=3&", 0) == 0) {  // 영산대학교도서관, through the browser
                if (a == Answer::Held)
                    return FixtureResponse::page("<h3>검색결과 <span>(3건 출력)</span></h3>");
                if (a == Answer::NotHeld)
                    return FixtureResponse::page("<p>" + kNotHeld + "에 대한 검색결과가 없습니다</p>");
                // A failing or unknown query gets a page with neither the held nor the not-held
                // marker, and the window writes "재검색" for it.
                return FixtureResponse::page("<p>잠시 후 다시 시도하십시오</p>");
            }
            // 금오공과대학교도서관: code page 949, no charset anywhere.
            if (a == Answer::Held)
                return FixtureResponse::page(encodeCp949(QStringLiteral("<p>검색결과 1건</p>")).toStdString(), "text/html");
            // The text is encoded to code page 949 and sent as text/html without a charset, so the
            // window has to decode it with no declared encoding.
            if (a == Answer::NotHeld)
                return FixtureResponse::page(
                    encodeCp949(QStringLiteral("<span style=\"float:left;\">&nbsp;에 대한 검색결과가 없습니다.</span>")).toStdString(),
                    "text/html");
            return unavailable();
        });
    }
    // Every library maps to the same host:port, with no tokens and the flag false, so only the
    // paths and queries tell them apart.
    std::shared_ptr<engine::HostTable> hosts() const
    {
        auto table = std::make_shared<engine::HostTable>();
        for (const QString& name : {kBaekseok, kJejuMedical, kYoungsan, kKumoh})
            table->set(name, engine::HostEntry{QString::fromStdString(server.host()) + ":" + QString::number(server.port()), {}, false});
        return table;
    }

    HttpFixture server;
};

} // namespace

class UniversityMembersWindow : public QObject {
    Q_OBJECT

private slots:
    void eachTransportKindEndToEnd();
};

void UniversityMembersWindow::eachTransportKindEndToEnd()
{
    QTemporaryDir dir;
    Catalogues sites;
    // Collects message boxes raised during the test; it is cleared after setup so that only the
    // run's messages are checked.
    testsupport::MessageCapture messages(true);
    const QString path = dir.filePath("books.xlsx");
    QVector<QStringList> rows{holdingstest::bookListHeader()};
    // Each book row fills number, ISBN and title, and the empty texts leave the publisher and code
    // cells out; the third ISBN has eleven digits, so it gets the ISBN error verdict.
    int n = 0;
    for (const char* isbn : {"9788965700036", "89-7914-063-0", "97911555500", "0306406152, 978-0-306-40615-7",
                             "9791155550000, 9788965700036"})
        rows << QStringList{QString::number(++n), "", QString::fromLatin1(isbn), "", QStringLiteral("책 %1").arg(n)};
    holdingstest::writeTextSheet(path, rows);
    // The import button reads this path instead of showing a file dialog.
    holdings::FileHooks::askOpenPath = [path](QWidget*, const QString&, const QString&) { return path; };

    LibrarySearchWindow w;
    // The window lives on the stack, so it must not delete itself when it is closed.
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.setCatalogueHosts(sites.hosts());
    // The probe never reports offline, so the run never pauses.
    w.setOfflineProbe([] { return false; });
    w.resize(1400, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ui(w).btnElxImport->click();
    // Six grid rows: the header plus five books.
    QCOMPARE(w.books().gridRowCount(), 6);
    ui(w).AdvGlassButton3->click();
    ui(w).Button1->click();
    const QStringList libraries{kBaekseok, kJejuMedical, kYoungsan, kKumoh};
    for (const QString& name : libraries)
        w.picker().setPicked(name, true);
    ui(w).Button5->click();
    QCOMPARE(w.groupCaption(), QString("국내대학도서관"));
    // chosenCount must equal the four picked names, so no other library is queried.
    QCOMPARE(w.picker().chosenCount(), libraries.size());
    messages.clear();

    QTest::mouseClick(ui(w).btnExe, Qt::LeftButton);
    // The run is over when the start button is enabled again and no checker is running; up to a
    // minute is allowed.
    QTRY_VERIFY_WITH_TIMEOUT(ui(w).btnExe->isEnabled() && !w.runningChecker(), 60000);

    auto expectCell = [&](int row, const QString& library, const QString& text, std::uint32_t colour) {
        const int col = w.books().resultColumnOf(library);
        // Columns 0 to 12 hold the book list, so any library's result column starts at 13.
        QVERIFY(col >= 13);
        QCOMPARE(w.books().cellText(row, col), text);
        QCOMPARE(w.books().cellFontColor(row, col), fromTColor(colour));
    };
    for (const QString& lib : libraries) {
        expectCell(1, lib, "소장", tc::Red);
        expectCell(2, lib, "미소장", tc::Blue);
        expectCell(3, lib, "ISBN오류", tc::Black);
        // The row's cell lists both verdicts, each after a comma, and is blue like its last
        // verdict, even though the first verdict is held.
        expectCell(4, lib, ",소장,미소장", tc::Blue);
    }
    // A failure keeps the first ISBN's place in a row of two; 백석대학교 writes its message.
    expectCell(5, kBaekseok, ",오류:HTTP/1.1 503 Service Unavailable,소장", tc::Red);
    for (const QString& lib : {kJejuMedical, kYoungsan, kKumoh})
        expectCell(5, lib, ",재검색,소장", tc::Red);
    QVERIFY(messages.texts().isEmpty());

    // Nine valid ISBNs at four libraries; the query strings as the catalogues received them.
    std::map<std::string, int> perPath;
    for (const RecordedRequest& req : sites.server.requests())
        ++perPath[req.path];
    // Six valid ISBNs (one each in rows 1 and 2, two each in rows 4 and 5) each reach each library
    // once; two libraries share the last path, hence twelve.
    QCOMPARE(perPath["/Search/"], 6);
    QCOMPARE(perPath["/pyxis-api/3/collections/2/search"], 6);
    QCOMPARE(perPath["/search/Search.Result.ax"], 12);
    bool sawLenient = false, sawKumoh = false;
    // Only the held ISBN's requests are compared, at the two libraries checked below.
    for (const RecordedRequest& req : sites.server.requests()) {
        if (req.query.find(kHeld) == std::string::npos)
            continue;
        if (req.path == "/pyxis-api/3/collections/2/search") {
            sawLenient = true;
            QCOMPARE(req.query, "all=k%7Ca%7C" + kHeld + "&abc=&rq=");
        }
        if (req.query.rfind("sid=2&", 0) == 0) {
            sawKumoh = true;
            // The whole query is compared, parameter order and percent-encoding included.
            QCOMPARE(req.query, "sid=2&q=ALL%3A" + kHeld + "%3A1&eq=&mf=true&qt=%EC%A0%84%EC%B2%B4%3D" + kHeld + "&qf=" + kHeld
                                    + "&f=&br=01&cl=&gr=&rl=&page=&pageSize=0&s=&st=&h=&cr=&py=&subj=&facet=N&nd=&vid=0&tabID=");
        }
    }
    // Both branches must have run, so the loop cannot pass with nothing compared.
    QVERIFY(sawLenient && sawKumoh);
}

// Generates a QtTest main that runs this class's private slots.
QTEST_MAIN(UniversityMembersWindow)
#include "university_members_window_test.moc"
