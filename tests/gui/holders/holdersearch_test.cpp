/*
 * Tests drive the holder search window against a loopback gateway built on HttpFixture. Gateway
 * registers handlers for the search and detail paths, and a RedirectScope sends the installation's
 * gateway host to the fixture. A condition variable holds "slow" searches until release() or 15
 * seconds pass. windowWith fills the book grid, the tests click controls by object name and wait
 * until crawling() and crawlBusy() are both false, then read the holders column, row colours and
 * the recorded query strings. The workbook tests answer the file dialogs through FileAnswers and
 * read the saved sheet back cell by cell.
 */
#include "core/checker/hosttable.h"
#include "core/holders/holdersgateway.h"
#include "gui/widgets/filehooks.h"
#include "fileanswers.h"
#include "gui/holders/holdersearchwindow.h"
#include "gui/search/booktablemodel.h"
#include "gui/widgets/tcolor.h"
#include "core/workbook/workbook.h"
#include "app/toolwindows.h"

#include "holderpages.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "redirectscope.h"
#include "waituntil.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using holdings::fromTColor;
using testsupport::FixtureResponse;
using testsupport::kHeldDetail;
using testsupport::kHeldResult;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

// A control of the window by its name.
template <class T>
T* child(const QObject& w, const char* name)
{
    // Records a test failure naming the control when no child has that object name.
    T* found = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace

namespace {

// Rows are painted cream once the crawl has handled them and white when untouched or cleared.
const QColor kCream = fromTColor(holdings::tcolor::Cream);
const QColor kWhite = fromTColor(holdings::tcolor::White);

using testsupport::waitUntil;

QString query(const RecordedRequest& r, const QString& key)
{
    // Values are fully decoded, so bracketed keys such as type2_term1[] and their values compare
    // as typed.
    return QUrlQuery(QString::fromStdString(r.query)).queryItemValue(key, QUrl::FullyDecoded);
}

// --- the loopback gateway ---------------------------------------------------------
// Search pages by ISBN (term_2): "held" and "bare" have a hit whose detail page lists
// three holding libraries or none; "nohit" has no hit (and no detail script); "slow"
// answers only when the test lets it go.

class Gateway {
public:
    Gateway()
    {
        http.onCall("GET", "/kolisnet/z-client/do_search.php", [this](const RecordedRequest& r) {
            const QString isbn = query(r, QStringLiteral("term_2"));
            if (isbn == QLatin1String("slow")) {
                std::unique_lock<std::mutex> lock(mutex_);
                // The predicate covers a release() that came before this wait; the 15-second bound
                // ends the wait even if no test releases it.
                gate_.wait_for(lock, std::chrono::seconds(15), [this] { return released_; });
                return FixtureResponse::page("<html><body>late</body></html>");
            }
            if (isbn == QLatin1String("nohit"))
                return FixtureResponse::page("<html><body>검색결과가 없습니다.</body></html>");
            // Every other ISBN, real ones included, is served as "held".
            const std::string id = isbn == QLatin1String("bare") ? "bare" : "held";
            return FixtureResponse::page(
                "<html><head><script>\n"
                "function detail(n) { location.href = '/kolisnet/z-client/detail.php?id=" + id + "&n=' + n; }\n"
                "</script></head><body><a href=\"javascript:detail(0)\">1건</a></body></html>");
        });
        http.onCall("GET", "/kolisnet/z-client/detail.php", [](const RecordedRequest& r) {
            // Only id=held gets the page with holding libraries; bare gets the page without any.
            if (query(r, QStringLiteral("id")) == QLatin1String("held"))
                return FixtureResponse::page(kHeldDetail.toStdString());
            return FixtureResponse::page("<html><body>\n<p>소장기관이 없습니다.</p>\n</body></html>");
        });
    }
    ~Gateway()
    {
        // Release comes first so a handler still waiting on a slow search is woken before the
        // fixture stops.
        release();
        http.stop();
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // released_ is never reset, so later slow searches answer at once.
        released_ = true;
        gate_.notify_all();
    }

    // The gateway's host as an installation names it; the loopback redirect sends its
    // pages here.
    std::shared_ptr<const engine::HostTable> hosts() const
    {
        // The table holds only the gateway key; its host is never reached, as the redirect sends
        // its pages to the fixture.
        auto table = std::make_shared<engine::HostTable>();
        engine::HostEntry entry;
        entry.host = QStringLiteral("gateway.example:8080");
        table->set(holders::kGatewayHostKey, entry);
        return table;
    }

    // Keeps the recorded order, so index 0 is the first matching request.
    std::vector<RecordedRequest> requests(const std::string& path) const
    {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : http.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    HttpFixture http;

private:
    // Declared after http, so it is built after http and can read its base URL, and is destroyed
    // before it.
    testsupport::RedirectScope redirect_{http.baseUrl()};
    std::mutex mutex_;
    std::condition_variable gate_;
    bool released_ = false;
};

const std::string kSearchPath = "/kolisnet/z-client/do_search.php";
const std::string kDetailPath = "/kolisnet/z-client/detail.php";

struct Book {
    QString isbn;
    QString pubDate;
};

// Book rows are 1-based; serial, ISBN and publication date are filled per book, and
// WA_DeleteOnClose is off so the unique_ptr owns the window.
std::unique_ptr<HolderSearchWindow> windowWith(const QVector<Book>& books)
{
    auto w = std::make_unique<HolderSearchWindow>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->books().setBookRowCount(int(books.size()));
    for (int i = 0; i < books.size(); ++i) {
        w->books().setCellText(i + 1, HolderSearchWindow::colSerial, QString::number(i + 1));
        w->books().setCellText(i + 1, HolderSearchWindow::colIsbn, books[i].isbn);
        w->books().setCellText(i + 1, HolderSearchWindow::colPubDate, books[i].pubDate);
    }
    return w;
}

// Both flags must be false; the tests wait on this rather than on either flag alone.
bool crawlDone(const HolderSearchWindow& w) { return !w.crawling() && !w.crawlBusy(); }

} // namespace

// --- the crawl ----------------------------------------------------------------

TEST(SojangCrawl, HeldNoHitTimedOutAndBareRowsEachGetTheirResultAndTheCrawlGoesOn)
{
    Gateway gateway;
    testsupport::MessageCapture messages;
    auto w = windowWith({{"89-7914-123-4", "2015-03-01"}, {"slow", "2020"}, {"nohit", "2019"}, {"bare", ""}});
    w->setCatalogueHosts(gateway.hosts());
    w->setDatabase(HolderSearchWindow::NationalLibrary);
    // A 5000 ms page timeout is shorter than the gateway's 15-second hold, so the slow row times
    // out while its page is still held.
    w->setPageTimeout(5000);
    // What an earlier crawl left in the result column is replaced.
    w->books().setCellText(2, HolderSearchWindow::colHolders, "old");

    // btnExe starts from row 1.
    child<QPushButton>(*w, "btnExe")->click();
    // The 40 s bound leaves room for the 5 s timeout and the other rows.
    ASSERT_TRUE(waitUntil([&] { return crawlDone(*w); }, 40000));

    EXPECT_EQ(w->books().cellText(1, HolderSearchWindow::colHolders), kHeldResult);
    EXPECT_EQ(w->books().cellText(2, HolderSearchWindow::colHolders), "");  // timed out
    EXPECT_EQ(w->books().cellText(3, HolderSearchWindow::colHolders), "");  // no hit
    EXPECT_EQ(w->books().cellText(4, HolderSearchWindow::colHolders), "");  // detail page without holders
    for (int r = 1; r <= 4; ++r)
        EXPECT_EQ(w->books().rowColor(r), kCream) << "row " << r;
    EXPECT_EQ(w->books().currentRow(), 4);
    EXPECT_EQ(w->crawlStep(), 0);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();

    const auto searches = gateway.requests(kSearchPath);
    ASSERT_EQ(searches.size(), 4u);
    EXPECT_EQ(query(searches[0], "term_2"), "89-7914-123-4");
    // The date 2015-03-01 is sent as the year 2015.
    EXPECT_EQ(query(searches[0], "type2_term1[]"), "2015");
    // NationalLibrary is sent as k_sel "0!"; UniversityLibraries sends "1!" in both k_sel and
    // g_sel.
    EXPECT_EQ(query(searches[0], "k_sel"), "0!");
    EXPECT_EQ(query(searches[3], "term_2"), "bare");
    EXPECT_EQ(query(searches[3], "type2_term2[]"), "");
    const auto details = gateway.requests(kDetailPath);
    // The timed-out and no-hit rows made no detail request.
    ASSERT_EQ(details.size(), 2u);  // the detail script ran on the two pages with a hit
    EXPECT_EQ(query(details[0], "id"), "held");
    EXPECT_EQ(query(details[0], "n"), "0");
    EXPECT_EQ(query(details[1], "id"), "bare");
}

TEST(SojangCrawl, StopFinishesTheRowThenContinuesFromTheNextRowAndRestartsFromTheFirst)
{
    Gateway gateway;
    testsupport::MessageCapture messages;
    auto w = windowWith({{"9788965700036", "2015"}, {"8979141234", "2016"}});
    w->setCatalogueHosts(gateway.hosts());
    w->setDatabase(HolderSearchWindow::UniversityLibraries);

    child<QPushButton>(*w, "btnExe")->click();
    ASSERT_TRUE(w->crawlBusy());
    // The stop lets row 1 finish with its result, then the crawl ends with one stopped message.
    child<QCheckBox>(*w, "CheckBox2")->click();  // 중지 while row 1 is searched
    ASSERT_TRUE(waitUntil([&] { return !messages.texts().isEmpty(); }));
    EXPECT_EQ(messages.texts(), QStringList{HolderSearchWindow::kStoppedMessage});
    EXPECT_FALSE(w->crawlBusy());
    EXPECT_EQ(w->books().cellText(1, HolderSearchWindow::colHolders), kHeldResult);
    EXPECT_EQ(w->books().cellText(2, HolderSearchWindow::colHolders), "");
    // Row 2 was never reached, so it stays white and the current row stays 1.
    EXPECT_EQ(w->books().rowColor(2), kWhite);
    EXPECT_EQ(w->books().currentRow(), 1);
    EXPECT_EQ(gateway.requests(kSearchPath).size(), 1u);
    EXPECT_EQ(query(gateway.requests(kSearchPath)[0], "k_sel"), "1!");
    EXPECT_EQ(query(gateway.requests(kSearchPath)[0], "g_sel"), "1!");

    // Unticking only clears the stop; the crawl stays idle until a start button is pressed.
    child<QCheckBox>(*w, "CheckBox2")->click();  // unticked: nothing runs until a start button
    EXPECT_FALSE(w->crawlBusy());
    // btnSelExe continues from the row after the current one, so only row 2 is searched.
    child<QPushButton>(*w, "btnSelExe")->click();
    ASSERT_TRUE(waitUntil([&] { return crawlDone(*w); }));
    EXPECT_EQ(w->books().cellText(2, HolderSearchWindow::colHolders), kHeldResult);
    ASSERT_EQ(gateway.requests(kSearchPath).size(), 2u);
    EXPECT_EQ(query(gateway.requests(kSearchPath)[1], "term_2"), "8979141234");
    EXPECT_EQ(messages.texts().size(), 1);  // the crawl's own end is silent

    // "처음부터 검색" after a finished crawl searches every row again.
    gateway.http.clear();
    child<QPushButton>(*w, "btnExe")->click();
    ASSERT_TRUE(waitUntil([&] { return crawlDone(*w); }));
    EXPECT_EQ(gateway.requests(kSearchPath).size(), 2u);
    EXPECT_EQ(gateway.requests(kDetailPath).size(), 2u);
}

TEST(SojangCrawl, StartIsRefusedWithoutDatabaseOrGatewayHostAndAfterTheLastRow)
{
    Gateway gateway;
    struct Case {
        const char* name;
        int database;
        bool withHost;
        bool fromLastRow;
        QStringList messages;
    };
    // Each case is refused before any request; the last-row case is refused silently, as there is
    // no row after it.
    const QVector<Case> cases = {
        {"no database", HolderSearchWindow::NoDatabase, true, false, {HolderSearchWindow::kNoDatabaseMessage}},
        {"no gateway host", HolderSearchWindow::NationalLibrary, false, false,
         {HolderSearchWindow::kNoHostMessage + "\n파일: " + QCoreApplication::applicationDirPath() + "/hosts.json"}},
        {"selected row is the last", HolderSearchWindow::NationalLibrary, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageCapture messages;
        auto w = windowWith({{"9788965700036", "2015"}, {"8979141234", "2016"}});
        w->setCatalogueHosts(c.withHost ? gateway.hosts() : std::make_shared<engine::HostTable>());
        w->setDatabase(c.database);
        if (c.fromLastRow) {
            w->books().setCurrentRow(2);
            child<QPushButton>(*w, "btnSelExe")->click();
        } else {
            child<QPushButton>(*w, "btnExe")->click();
        }
        EXPECT_EQ(messages.texts(), c.messages);
        // What the clerk must set up is a warning, not a notice.
        if (!c.withHost && !messages.kinds().isEmpty()) {
            EXPECT_EQ(messages.kinds().first(), platform::MessageKind::Warning);
        }
        EXPECT_FALSE(w->crawling());
        EXPECT_FALSE(w->crawlBusy());
    }
    // A short pause gives any late request time to arrive before the count is checked.
    QThread::msleep(100);
    EXPECT_EQ(gateway.http.requestCount(), 0u);
}

TEST(SojangCrawl, AStartWhileARowWaitsBeginsAfresh)
{
    Gateway gateway;
    testsupport::MessageCapture messages;
    auto w = windowWith({{"slow", "2015"}, {"bare", "2016"}});
    w->setCatalogueHosts(gateway.hosts());
    w->setDatabase(HolderSearchWindow::NationalLibrary);
    child<QPushButton>(*w, "btnExe")->click();
    ASSERT_TRUE(waitUntil([&] { return gateway.http.requestCount() >= 1; }));
    // Row 1's slow search is now held at the gateway.
    ASSERT_TRUE(w->crawlBusy());

    // The waiting row is given up; the new crawl starts at row 1 with a clean state.
    w->books().setCellText(1, HolderSearchWindow::colIsbn, "9788965700036");
    child<QPushButton>(*w, "btnExe")->click();
    // The new crawl resets row and step at once, before any page answers.
    EXPECT_EQ(w->crawlRow(), 1);
    EXPECT_EQ(w->crawlStep(), 0);
    ASSERT_TRUE(waitUntil([&] { return crawlDone(*w); }));
    EXPECT_EQ(w->books().cellText(1, HolderSearchWindow::colHolders), kHeldResult);
    EXPECT_EQ(w->books().cellText(2, HolderSearchWindow::colHolders), "");
    EXPECT_EQ(w->books().rowColor(2), kCream);
    // Three searches: the abandoned slow one and the two rows of the new crawl.
    EXPECT_EQ(gateway.requests(kSearchPath).size(), 3u);
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(SojangCrawl, ClosingTheWindowWhileARowWaitsLeavesNothingBehind)
{
    Gateway gateway;
    testsupport::MessageCapture messages;
    // WA_DeleteOnClose is left on, so close() deletes the window and the QPointer turns null.
    QPointer<HolderSearchWindow> w = new HolderSearchWindow;  // frees itself when closed
    w->setCatalogueHosts(gateway.hosts());
    w->setDatabase(HolderSearchWindow::NationalLibrary);
    w->books().setCellText(1, HolderSearchWindow::colIsbn, "slow");
    child<QPushButton>(*w, "btnExe")->click();
    ASSERT_TRUE(waitUntil([&] { return gateway.http.requestCount() >= 1; }));
    w->close();
    ASSERT_TRUE(waitUntil([&] { return w.isNull(); }));
    // The slow page is released only after the window is gone; the 300 ms wait gives its answer
    // time to arrive.
    gateway.release();
    waitUntil([] { return false; }, 300);  // let any late page arrive
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(SojangMenu, TheMainMenuCreatesTheWindow)
{
    const std::function<QWidget*()> create = shell::toolFactory(shell::Tool::HolderSearch, {});
    ASSERT_TRUE(static_cast<bool>(create));
    std::unique_ptr<QWidget> w(create());
    ASSERT_NE(qobject_cast<HolderSearchWindow*>(w.get()), nullptr);
    EXPECT_EQ(w->windowTitle(), "도서 소장처 검색");
    auto* sojang = static_cast<HolderSearchWindow*>(w.get());
    // No database is chosen by default, so a start is refused until one is picked.
    EXPECT_EQ(sojang->database(), HolderSearchWindow::NoDatabase);
    EXPECT_EQ(sojang->books().gridRowCount(), 2);
    EXPECT_TRUE(child<QGroupBox>(*sojang, "GroupBox4")->isHidden());
    // The gauge is idle: empty and still, not "busy".
    const auto* gauge = child<QProgressBar>(*sojang, "Gauge1");
    // A range wider than zero with the value at its minimum shows an idle bar rather than the busy
    // animation.
    EXPECT_GT(gauge->maximum(), gauge->minimum());
    EXPECT_EQ(gauge->value(), gauge->minimum());
    EXPECT_FALSE(child<QGroupBox>(*sojang, "RadioGroup1")->isEnabled());
}

// --- workbook import and export --------------------------------------------------

namespace {

using testsupport::FileAnswers;

// The ten column headings the export writes as row 1, in grid column order.
const QStringList kHeaderRow = {"연번", "ISBN", "도서명", "저자", "출판사", "발행년(월일)", "정가", "비고(메모)", "페이지", "소장처"};

} // namespace

TEST(SojangWorkbook, ImportTenColumnsThenExportReadsBackCellByCell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Values include quotes, empty cells, a hyphenated ISBN, a comma in a price and a ten-digit
    // ISBN starting with zero.
    const QVector<QStringList> books = {
        {"1", "9788965700036", "가나다 \"책\"", "홍길동", "출판사", "2015-03-01", "15000", "메모", "320", "A도서관,B도서관"},
        {"2", "0306406152", "둘째 책", "", "", "2019", "", "", "", ""},
        {"3", "89-7914-123-4", "셋째", "김", "갑", "20200101", "9,800", "", "12", ""},
    };
    platform::SheetOut in;
    QVector<platform::CellOut> header;
    for (const QString& h : kHeaderRow)
        header << platform::CellOut::text(h);
    in.rows << header;
    for (const QStringList& b : books) {
        QVector<platform::CellOut> line;
        for (const QString& t : b)
            line << (t.isEmpty() ? platform::CellOut{} : platform::CellOut::text(t));
        in.rows << line;
    }
    FileAnswers files;
    files.openPath = dir.filePath("list.xlsx");
    // The save answer has no extension; the window adds ".xlsx".
    files.savePath = dir.filePath("out");  // ".xlsx" is added
    platform::writeXlsx(files.openPath, {in});

    HolderSearchWindow w;
    child<QPushButton>(w, "btnElxImport")->click();
    // Four rows: the title row plus three books.
    ASSERT_EQ(w.books().gridRowCount(), 4);
    for (int r = 1; r <= 3; ++r)
        for (int c = 0; c < HolderSearchWindow::kColumns; ++c)
            EXPECT_EQ(w.books().cellText(r, c), books[r - 1][c]) << r << "," << c;

    w.books().setCellText(2, HolderSearchWindow::colHolders, "C도서관");
    // btnResultSave only shows GroupBox4; the save itself runs from AdvGlassButton2 inside it, and
    // files.opened records the path handed to the opener.
    child<QPushButton>(w, "btnResultSave")->click();
    EXPECT_FALSE(child<QGroupBox>(w, "GroupBox4")->isHidden());
    child<QPushButton>(w, "AdvGlassButton2")->click();
    ASSERT_EQ(files.opened, QStringList{dir.filePath("out.xlsx")});

    const platform::SheetData out = platform::readFirstSheet(files.opened.first());
    ASSERT_EQ(out.rowCount(), 4);
    ASSERT_EQ(out.columnCount(), HolderSearchWindow::kColumns);
    for (int c = 0; c < HolderSearchWindow::kColumns; ++c)
        EXPECT_EQ(out.cell(1, c + 1), kHeaderRow[c]);
    for (int r = 1; r <= 3; ++r)
        for (int c = 0; c < HolderSearchWindow::kColumns; ++c)
            EXPECT_EQ(out.cell(r + 1, c + 1), w.books().cellText(r, c)) << r << "," << c;

    // ISBNs are text cells (a leading zero survives), whole numbers are numbers.
    const auto table = w.exportTable();
    EXPECT_EQ(table[1][HolderSearchWindow::colIsbn].kind, platform::CellOut::Text);
    EXPECT_EQ(table[2][HolderSearchWindow::colIsbn].kind, platform::CellOut::Text);
    EXPECT_EQ(table[1][HolderSearchWindow::colSerial].kind, platform::CellOut::Number);
    // "9,800" has a comma, so it stays text; a plain whole number such as a serial becomes a
    // number cell.
    EXPECT_EQ(table[3][6].kind, platform::CellOut::Text);  // "9,800"
}

TEST(SojangWorkbook, FailedImportKeepsTheGridAndSaysWhy)
{
    QTemporaryDir dir;
    FileAnswers files;
    files.openPath = dir.filePath("broken.xlsx");
    QFile f(files.openPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Bytes that are not a workbook; the import must fail with one message and leave the grid as
    // it was.
    f.write("PK\x03\x04 not really a workbook");
    f.close();
    testsupport::MessageCapture messages;
    HolderSearchWindow w;
    w.books().setCellText(1, HolderSearchWindow::colIsbn, "9788965700036");
    child<QPushButton>(w, "btnElxImport")->click();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.last().startsWith(HolderSearchWindow::kImportFailedMessage));
    EXPECT_EQ(w.books().gridRowCount(), 2);
    EXPECT_EQ(w.books().cellText(1, HolderSearchWindow::colIsbn), "9788965700036");
    // Label3 is not left visible after the failed import.
    EXPECT_FALSE(child<QLabel>(w, "Label3")->isVisible());
}

TEST(SojangGrid, ClearingResultsAndEverything)
{
    HolderSearchWindow w;
    w.books().setBookRowCount(3);
    for (int r = 1; r <= 3; ++r) {
        w.books().setCellText(r, HolderSearchWindow::colIsbn, QString::number(r));
        w.books().setCellText(r, HolderSearchWindow::colHolders, "A");
    }
    // btnResultClr empties only the holders column and paints rows white; the ISBNs stay.
    child<QPushButton>(w, "btnResultClr")->click();
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(w.books().cellText(r, HolderSearchWindow::colIsbn), QString::number(r));
        EXPECT_EQ(w.books().cellText(r, HolderSearchWindow::colHolders), "");
        EXPECT_EQ(w.books().rowColor(r), kWhite);
    }
    // Btn_ALLClear brings the grid back to the title row plus one empty book row.
    child<QPushButton>(w, "Btn_ALLClear")->click();
    ASSERT_EQ(w.books().gridRowCount(), 2);  // one empty book row
    for (int c = 0; c < HolderSearchWindow::kColumns; ++c)
        EXPECT_EQ(w.books().cellText(1, c), "");
}
