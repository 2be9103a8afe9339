// The bookstore search window against a loopback open interface and the test database.
#include "core/biblio/resultgrid.h"
#include "core/workbook/workbook.h"
#include "gui/biblio/bookstoresearchwindow.h"
#include "gui/biblio/coverwindow.h"
#include "gui/widgets/filehooks.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "tests/core/biblio/biblio_fixtures.h"
#include "tests/core/biblio/bookdb.h"
#include "waituntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace biblio;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

const QString kConnection = QStringLiteral("bookstorewindow");
const QString kKey = QStringLiteral("secret0123456789");

QString queryValue(const RecordedRequest& r, const char* key)
{
    return QUrlQuery(QString::fromStdString(r.query)).queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

FixtureResponse xml(const QByteArray& body) { return FixtureResponse::page(body.toStdString(), "text/xml; charset=utf-8"); }

QByteArray searchPage(int total, const QStringList& isbns)
{
    QByteArray body = "<object><totalResults>" + QByteArray::number(total) + "</totalResults>";
    for (const QString& isbn : isbns)
        body += "<item><isbn>" + isbn.toUtf8() + "</isbn></item>";
    return body + "</object>";
}

class BookstoreWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        db = testsupport::openBookDatabase(QStringLiteral("bookstore_window"), kConnection, &error);
        ASSERT_TRUE(db.isOpen()) << error.toStdString();
        ASSERT_TRUE(QSqlQuery(db).exec(
            "insert into BookMng (isbn, title, author, pub, pubdate, price, bookintro, bookindex, category1, category2,"
            " category3) values ('9791190000009', '책방에 없는 책', '박', '소규모출판', '20240101', 9000, '소개', '차례',"
            " '인문', '철학', '')"));
        server.onCall("GET", "/ttb/api/ItemSearch.aspx", [](const RecordedRequest& r) {
            if (queryValue(r, "Query") != "C++ & R&D")
                return xml(biblioFixture("search_none.xml"));
            if (queryValue(r, "start") == "101")
                return xml(searchPage(150, {"1111111111"}));
            return xml(searchPage(150, {"0321125215", "8936433679"}));
        });
        server.onCall("GET", "/ttb/api/ItemLookUp.aspx", [this](const RecordedRequest& r) {
            const QString id = queryValue(r, "ItemId");
            if (lookupDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(lookupDelayMs.load()));
            if (id == "8936433679")
                return xml(biblioFixture("lookup_one.xml"));
            if (id == "0321125215")
                return xml(biblioFixture("lookup_several.xml"));
            if (id == "1111111111")
                return xml("<object><totalResults>1</totalResults><item><isbn>1111111111</isbn><title>세 번째</title>"
                           "</item></object>");
            if (id == "1234567890")
                return xml(biblioFixture("error.xml"));
            return xml(biblioFixture("search_none.xml"));
        });
        holdings::FileHooks::askSavePath = [this](QWidget*, const QString&, const QString&, const QString&) {
            return savePath;
        };
    }

    void TearDown() override
    {
        holdings::FileHooks::reset();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kConnection);
    }

    BookstoreSearchWindow::Services services(const QString& level = QStringLiteral("9"))
    {
        BookstoreSearchWindow::Services s;
        s.openDatabase = [] { return QSqlDatabase::database(kConnection); };
        s.closeDatabase = [this] { ++closes; };
        s.userId = QStringLiteral("kim");
        s.userLevel = level;
        s.officeCode = QStringLiteral("A01");
        const std::string host = server.baseUrl().substr(7);
        s.endpoint = [host] {
            OpenInterfaceEndpoint ep;
            ep.host = QString::fromStdString(host);
            ep.accessKey = kKey;
            ep.readTimeoutMs = 5000;
            return ep;
        };
        s.logPath = dir.filePath("result_process.log");
        return s;
    }

    static bool runAndWait(BookstoreSearchWindow& w)
    {
        w.Button2Click();
        return testsupport::waitUntil([&] { return !w.busy(); });
    }

    testsupport::MessageCapture messages;
    QTemporaryDir dir;
    QString savePath;
    HttpFixture server;
    QSqlDatabase db;
    int closes = 0;
    std::atomic<int> lookupDelayMs{0};
};

} // namespace

TEST_F(BookstoreWindow, IsbnSearchFallsBackToTheBookTable)
{
    BookstoreSearchWindow w(services());
    EXPECT_TRUE(QFile::exists(w.logPath())) << "the log is created empty";
    w.setSearchType(BookstoreSearchWindow::IsbnSearch);
    w.Memo2->setPlainText("from an earlier run");
    w.Memo1->setPlainText("9788936433673\n\n9791190000009\n1234567890\n 9791190000009 \n");
    EXPECT_EQ(w.Label7->text(), "5");
    ASSERT_TRUE(runAndWait(w));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();

    ASSERT_EQ(w.gridRowCount(), 5);
    EXPECT_EQ(w.Label8->text(), "4");
    EXPECT_EQ(w.Gauge1->value(), 5);
    EXPECT_FALSE(w.Panel1->isVisible());
    const QStringList found = w.rowCells(1);
    EXPECT_EQ(found[colNo], "1");
    EXPECT_EQ(found[colIsbn], "9788936433673");
    EXPECT_EQ(found[colTitle], "채식주의자 한강 연작소설");
    EXPECT_EQ(found[colPages], "247");

    // Not in the bookstore, in the book table.
    const QStringList fallback = w.rowCells(2);
    EXPECT_EQ(fallback[colNo], "2");
    EXPECT_EQ(fallback[colIsbn], "9791190000009");
    EXPECT_EQ(fallback[colIsbn13], "9791190000009");
    EXPECT_EQ(fallback[colTitle], "책방에 없는 책");
    EXPECT_EQ(fallback[colPriceStandard], "9000");
    EXPECT_EQ(fallback[colCategory], "인문>철학>");
    // In neither: the row keeps its number and ISBN.
    const QStringList missing = w.rowCells(3);
    EXPECT_EQ(missing[colIsbn], "1234567890");
    EXPECT_EQ(missing.mid(colIsbn13).join(""), "");
    EXPECT_EQ(w.rowCells(4)[colIsbn], "9791190000009");

    // The failed lookups, repeats removed, are the not-found list and its count.
    EXPECT_EQ(w.Memo2->toPlainText(), "9791190000009\n1234567890");
    EXPECT_EQ(w.Label14->text(), "2");

    // The request log holds the addresses without the key; the file stays as it was.
    const QString log = w.Memo3->toPlainText();
    EXPECT_EQ(log.count("/ttb/api/ItemLookUp.aspx"), 4);
    EXPECT_TRUE(log.contains("ItemId=8936433679"));
    EXPECT_FALSE(log.contains(kKey));
    QFile file(w.logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 0);
    for (const RecordedRequest& r : server.requests())
        EXPECT_EQ(queryValue(r, "ttbkey"), kKey);
}

TEST_F(BookstoreWindow, TitleSearchOverTwoPagesAndExport)
{
    BookstoreSearchWindow w(services("0"));
    w.Memo4->setPlainText("  C++ & R&D  \n\n없는책");
    ASSERT_TRUE(runAndWait(w));
    ASSERT_EQ(w.gridRowCount(), 4);
    EXPECT_EQ(w.Label8->text(), "3");
    EXPECT_EQ(w.cellText(1, colIsbn), "0321125215");
    EXPECT_EQ(w.cellText(1, colIsbn13), "9780321125217");
    EXPECT_EQ(w.cellText(2, colIsbn), "8936433679");
    EXPECT_EQ(w.cellText(3, colTitle), "세 번째");
    EXPECT_EQ(w.cellText(3, colNo), "3");

    QStringList starts;
    for (const RecordedRequest& r : server.requests())
        if (r.path == "/ttb/api/ItemSearch.aspx")
            starts << queryValue(r, "Query") + "@" + queryValue(r, "start");
    EXPECT_EQ(starts, QStringList({"C++ & R&D@1", "C++ & R&D@101", "없는책@1"}));

    // Export: the extension is completed; the sheet holds the header and every row, the
    // ISBNs as text.
    savePath = dir.filePath("검색결과");
    w.Button22Click();
    EXPECT_EQ(messages.last(), "저장완료");
    const platform::SheetData sheet = platform::readFirstSheet(savePath + ".xlsx");
    ASSERT_EQ(sheet.rowCount(), 4);
    ASSERT_EQ(sheet.columnCount(), kResultColumns);
    EXPECT_EQ(sheet.rows[0], resultHeaders());
    for (int r = 1; r < 4; ++r)
        EXPECT_EQ(sheet.rows[r], w.rowCells(r)) << r;

    // Declining to replace an existing file writes nothing.
    messages.clear();
    messages.setAnswer(false);
    QFile::remove(savePath + ".xlsx");
    QFile stale(savePath + ".xlsx");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old");
    stale.close();
    w.Button22Click();
    EXPECT_TRUE(messages.last().contains("바꾸시겠습니까?"));
    EXPECT_EQ(QFileInfo(savePath + ".xlsx").size(), 3);
}

TEST_F(BookstoreWindow, LoadedWorkbookIsSavedIntoTheBookTable)
{
    BookstoreSearchWindow w(services("9"));
    EXPECT_TRUE(w.AdvGlassButton2->isVisibleTo(&w));
    EXPECT_TRUE(w.AdvGlassButton3->isVisibleTo(&w));
    EXPECT_TRUE(w.GroupBox2->isVisibleTo(&w));

    // A stale search row must not lend its texts to the loaded books.
    w.setGridRowCount(3);
    w.setCellText(1, colCategory, "국내도서>남은>분류");
    w.setCellText(2, colIntro, "남은 소개");

    platform::SheetOut sheet;
    const auto text = [](const char* s) { return platform::CellOut::text(QString::fromUtf8(s)); };
    QVector<platform::CellOut> header;
    for (const QString& h : resultHeaders().mid(0, 12))
        header << platform::CellOut::text(h);
    header << text("비고");
    sheet.rows << header;
    sheet.rows << QVector<platform::CellOut>{text("1"), text("0321125215"), text("9780321125217"), text("리팩터링"),
                                             {}, {}, text("파울러"), text("한빛"), text("20120301"), text("31500"),
                                             platform::CellOut::number("35000"), text("438"), text("무시")};
    sheet.rows << QVector<platform::CellOut>{text("2"), {}, text("9791190000001"), text("가격 없음"), {}, {}, {}, {},
                                             {}, {}, text("미정")};
    sheet.rows << QVector<platform::CellOut>{text("3"), {}, {}, text("ISBN 없음"), {}, {}, {}, {}, {}, {},
                                             text("1000")};
    const QString workbook = dir.filePath("books.xlsx");
    platform::writeXlsx(workbook, {sheet});

    ASSERT_TRUE(w.loadWorkbook(workbook));
    ASSERT_EQ(w.gridRowCount(), 4);
    EXPECT_EQ(w.Label8->text(), "3");
    EXPECT_EQ(w.cellText(1, colPriceStandard), "35000");
    EXPECT_EQ(w.cellText(1, colPages), "438");
    EXPECT_EQ(w.cellText(1, colIntro), "") << "column M is not read";
    EXPECT_EQ(w.cellText(1, colCategory), "");
    EXPECT_EQ(w.cellText(2, colIntro), "");

    // Declined: nothing is stored.
    messages.setAnswer(false);
    w.AdvGlassButton2Click();
    EXPECT_EQ(messages.last(), "사용자 취소를 했습니다.");
    EXPECT_EQ(closes, 1);

    messages.clear();
    messages.setAnswer(true);
    w.AdvGlassButton2Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w.busy(); }));
    ASSERT_EQ(messages.texts().size(), 2) << messages.texts().join('|').toStdString();
    EXPECT_EQ(messages.texts()[0], "저장?");
    EXPECT_TRUE(messages.texts()[1].startsWith("처리실패.\n\n")) << messages.texts()[1].toStdString();
    EXPECT_EQ(w.Label2->text(), "업데이트 완료");
    EXPECT_FALSE(w.Panel1->isVisible());
    for (int r = 1; r < 4; ++r)
        EXPECT_EQ(w.rowColor(r), QColor(Qt::white)) << r;
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("select isbn, title, price, id, officecode from BookMng where isbn = '9780321125217'"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(1).toString(), "리팩터링");
    EXPECT_EQ(q.value(2).toInt(), 35000);
    EXPECT_EQ(q.value(3).toString(), "kim");
    EXPECT_EQ(q.value(4).toString(), "A01");
    ASSERT_TRUE(q.exec("select count(*) from BookMng"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 2) << "the fixture's record and the one saved";
}

TEST_F(BookstoreWindow, ConnectionFailureEndsTheSave)
{
    BookstoreSearchWindow::Services s = services("9");
    s.openDatabase = []() -> QSqlDatabase { throw std::runtime_error("Can't connect to server"); };
    BookstoreSearchWindow w(std::move(s));
    w.setGridRowCount(3);
    w.setCellText(1, colIsbn13, "9780321125217");
    w.setCellText(1, colTitle, "리팩터링");
    w.AdvGlassButton2Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w.busy(); }));
    EXPECT_EQ(messages.last(), "처리실패.\n\nCan't connect to server");
    EXPECT_EQ(messages.texts().size(), 2) << "the run ends at the first row";
    EXPECT_FALSE(w.Panel1->isVisible());
    EXPECT_EQ(w.rowColor(1), QColor(Qt::white));
    EXPECT_TRUE(w.AdvGlassButton1->isEnabled());
    EXPECT_NE(w.Label2->text(), "업데이트 완료");
}

TEST_F(BookstoreWindow, ControlsCountsAndCoverClicks)
{
    {
        BookstoreSearchWindow other(services("abc"));
        EXPECT_FALSE(other.AdvGlassButton2->isVisibleTo(&other));
        EXPECT_TRUE(messages.last().contains("abc"));
    }
    BookstoreSearchWindow w(services("0"));
    EXPECT_FALSE(w.AdvGlassButton2->isVisibleTo(&w));
    EXPECT_FALSE(w.AdvGlassButton3->isVisibleTo(&w));
    EXPECT_FALSE(w.GroupBox2->isVisibleTo(&w));
    EXPECT_EQ(w.windowTitle(), "가격, 목차, ISBN 추출");
    EXPECT_EQ(w.gridRowCount(), 1);
    EXPECT_FALSE(w.Memo1->isVisibleTo(&w));

    w.setSearchType(BookstoreSearchWindow::IsbnSearch);
    for (QWidget* c : QList<QWidget*>{w.Memo1, w.Memo2, w.StaticText1, w.Label1, w.Label14, w.Label15, w.Label18,
                                      w.Label17})
        EXPECT_TRUE(c->isVisibleTo(&w)) << c->objectName().toStdString();
    EXPECT_FALSE(w.Memo4->isVisibleTo(&w));
    w.Button2Click();
    EXPECT_EQ(messages.last(), "검색할 isbn이 없슴");
    w.setSearchType(BookstoreSearchWindow::AuthorSearch);
    EXPECT_TRUE(w.Memo4->isVisibleTo(&w));
    EXPECT_FALSE(w.Memo2->isVisibleTo(&w));
    w.Button2Click();
    EXPECT_EQ(messages.last(), "검색할 검색어가 없습니다.");
    EXPECT_EQ(server.requestCount(), 0u);

    // Counting, clearing.
    w.Memo1->setPlainText("a\nb\nc");
    w.Memo4->setPlainText("x");
    w.setSearchType(BookstoreSearchWindow::IsbnSearch);
    w.Button13Click();
    EXPECT_EQ(w.Label7->text(), "3");
    w.setGridRowCount(3);
    w.Label8->setText("2");
    w.Button6Click();
    EXPECT_EQ(w.gridRowCount(), 1);
    EXPECT_EQ(w.Label8->text(), "2");
    w.Memo2->setPlainText("kept");
    w.Button18Click();
    EXPECT_EQ(w.Memo1->toPlainText(), "");
    EXPECT_EQ(w.Memo4->toPlainText(), "x");
    EXPECT_EQ(w.Memo2->toPlainText(), "kept");
    EXPECT_EQ(w.Label8->text(), "0");
    EXPECT_EQ(w.Label7->text(), "0");

    // Only a web address in the cover column of a book row opens.
    QList<QUrl> opened;
    const BookstoreSearchWindow::CoverOpener previous = BookstoreSearchWindow::openCover;
    BookstoreSearchWindow::openCover = [&](const QUrl& u) { opened << u; };
    w.setGridRowCount(2);
    w.setCellText(1, colCover, " http://image.example/c.jpg ");
    w.setCellText(1, colTitle, "http://image.example/t.jpg");
    w.AdvColumnGrid1Click(1, colCover);
    w.AdvColumnGrid1Click(0, colCover);
    w.AdvColumnGrid1Click(1, colTitle);
    w.setCellText(1, colCover, "file:///etc/passwd");
    w.AdvColumnGrid1Click(1, colCover);
    BookstoreSearchWindow::openCover = previous;
    EXPECT_EQ(opened, QList<QUrl>({QUrl("http://image.example/c.jpg")}));
}

TEST_F(BookstoreWindow, ClosingStopsTheRun)
{
    lookupDelayMs = 600;
    auto* w = new BookstoreSearchWindow(services());
    QPointer<BookstoreSearchWindow> alive(w);
    w->setSearchType(BookstoreSearchWindow::IsbnSearch);
    w->Memo1->setPlainText("8936433679\n0321125215\n1111111111");
    w->show();
    w->Button2Click();
    ASSERT_TRUE(w->searching());
    EXPECT_FALSE(w->AdvGlassButton1->isEnabled());
    w->Button2Click();  // refused while the run is under way
    w->Button6Click();
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    w->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return alive.isNull(); }));
    const std::size_t sent = server.requestCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(server.requestCount(), sent) << "no request after the window closed";
    EXPECT_LE(sent, 2u);
}

TEST_F(BookstoreWindow, CoverOpensInASmallBrowserWindow)
{
    server.on("GET", "/cover.jpg", FixtureResponse::page("GIF89a", "image/gif"));
    showCoverWindow(QUrl(QString::fromStdString(server.url("/cover.jpg"))));
    QPointer<QWidget> view;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "CoverWindow")
            view = top;
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), QSize(370, 500));
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > 0; }));
    view->close();
    EXPECT_TRUE(testsupport::waitUntil([&] { return view.isNull(); }));
}
