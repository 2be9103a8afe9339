// The bookstore search window against a loopback open interface and the test database.
#include "core/biblio/resultgrid.h"
#include "core/checker/hosttable.h"
#include "core/settings/inivalues.h"
#include "core/workbook/workbook.h"
#include "gui/biblio/bookstoresearchwindow.h"
#include "gui/biblio/coverwindow.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/memodropdown.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "namedchild.h"
#include "redirectscope.h"
#include "tests/core/biblio/biblio_fixtures.h"
#include "tests/core/biblio/bookdb.h"
#include "tests/core/biblio/failingservers.h"
#include "tests/gui/biblio/silenthost.h"
#include "waituntil.h"
#include "warningcapture.h"
#include "writtenfile.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace biblio;
using testsupport::named;
using testsupport::FailingServers;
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

// The window's controls by the names users' tools know them by.
struct Ui {
    explicit Ui(const QWidget& w)
        : window(&w),
          wordList(named<QPlainTextEdit>(w, "Memo4")),
          isbnList(named<QPlainTextEdit>(w, "Memo1")),
          notFoundList(named<QPlainTextEdit>(w, "Memo2")),
          requestLog(named<QPlainTextEdit>(w, "Memo3")),
          lineCount(named<QLabel>(w, "Label7")),
          resultCount(named<QLabel>(w, "Label8")),
          notFoundCount(named<QLabel>(w, "Label14")),
          saveStatus(named<QLabel>(w, "Label2")),
          panel(named<QLabel>(w, "Panel1")),
          gauge(named<QProgressBar>(w, "Gauge1")),
          search(named<QPushButton>(w, "AdvGlassButton1")),
          clearResults(named<QPushButton>(w, "Button6")),
          clearAll(named<QPushButton>(w, "Button18")),
          count(named<QPushButton>(w, "Button13")),
          exportButton(named<QPushButton>(w, "Button22")),
          load(named<QPushButton>(w, "AdvGlassButton3")),
          save(named<QPushButton>(w, "AdvGlassButton2")),
          saveOptions(named<QGroupBox>(w, "GroupBox2")),
          grid(named<QTableView>(w, "AdvColumnGrid1"))
    {
    }

    void chooseType(int item) const { named<QRadioButton>(*window, QStringLiteral("RadioGroup1_%1").arg(item))->click(); }
    // The ISBN list's companions, shown with it.
    QList<QWidget*> isbnControls() const
    {
        QList<QWidget*> controls{isbnList, notFoundList};
        for (const char* name : {"StaticText1", "Label1", "Label14", "Label15", "Label18", "Label17"})
            controls << named<QLabel>(*window, QString::fromLatin1(name));
        return controls;
    }
    // A user's edit of grid row row (counted with the header row).
    void editCell(int row, int column, const QString& text) const
    {
        QAbstractItemModel* model = grid->model();
        ASSERT_TRUE(model->setData(model->index(row - 1, column), text, Qt::EditRole));
    }
    void clickCell(int row, int column) const
    {
        const QModelIndex at = grid->model()->index(row - 1, column);
        grid->scrollTo(at);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(at).center());
    }

    const QWidget* window;
    QPlainTextEdit* wordList;
    QPlainTextEdit* isbnList;
    QPlainTextEdit* notFoundList;
    QPlainTextEdit* requestLog;
    QLabel* lineCount;
    QLabel* resultCount;
    QLabel* notFoundCount;
    QLabel* saveStatus;
    QLabel* panel;
    QProgressBar* gauge;
    QPushButton* search;
    QPushButton* clearResults;
    QPushButton* clearAll;
    QPushButton* count;
    QPushButton* exportButton;
    QPushButton* load;
    QPushButton* save;
    QGroupBox* saveOptions;
    QTableView* grid;
};

enum SearchItem { TitleItem = 0, IsbnItem = 1, PublisherItem = 2, AuthorItem = 3 };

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
            return xml(biblioFixture("search_none.xml"));
        });
        holdings::FileHooks::askSavePath = [this](QWidget*, const QString&, const QString&, const QString&) {
            return savePath;
        };
        holdings::FileHooks::askOpenPath = [this](QWidget*, const QString&, const QString&) { return openPath; };
    }

    void TearDown() override
    {
        holdings::FileHooks::reset();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kConnection);
    }

    // The services of a level-9 user (or level) with the open interface at host
    // (host:port; empty: the test's server).
    BiblioServices services(const QString& level = QStringLiteral("9"), QString host = {},
                                             int readTimeoutMs = 5000)
    {
        BiblioServices s;
        s.openDatabase = [] { return QSqlDatabase::database(kConnection); };
        s.closeDatabase = [this] { ++closes; };
        s.userId = QStringLiteral("kim");
        s.userLevel = level;
        s.officeCode = QStringLiteral("A01");
        if (host.isEmpty())
            host = QString::fromStdString(server.baseUrl().substr(7));
        s.endpoint = [host, readTimeoutMs] {
            OpenInterfaceEndpoint ep;
            ep.host = host;
            ep.accessKey = kKey;
            ep.readTimeoutMs = readTimeoutMs;
            return ep;
        };
        s.requestLogPath = dir.filePath("result_process.log");
        return s;
    }

    // A shown window of its own (it goes when closed) that has started an ISBN search.
    static BookstoreSearchWindow* startIsbnSearch(BiblioServices s, const QString& lines)
    {
        auto* w = new BookstoreSearchWindow(std::move(s));
        const Ui ui(*w);
        ui.chooseType(IsbnItem);
        ui.isbnList->setPlainText(lines);
        w->show();
        ui.search->click();
        return w;
    }

    static bool runAndWait(BookstoreSearchWindow& w)
    {
        Ui(w).search->click();
        return testsupport::waitUntil([&] { return !w.busy(); });
    }

    // A book-list workbook of the given rows under a header of the grid's first
    // twelve texts and a thirteenth column.
    QString bookList(const QVector<QVector<platform::CellOut>>& books)
    {
        platform::SheetOut sheet;
        QVector<platform::CellOut> header;
        for (const QString& h : resultHeaders().mid(0, 12))
            header << platform::CellOut::text(h);
        header << platform::CellOut::text(QStringLiteral("비고"));
        sheet.rows << header << books;
        const QString path = dir.filePath(QStringLiteral("books%1.xlsx").arg(++workbooks));
        platform::writeXlsx(path, {sheet});
        return path;
    }

    // Loads a workbook through the load button, as a level-9 user does.
    void load(BookstoreSearchWindow& w, const QString& path)
    {
        openPath = path;
        Ui(w).load->click();
    }

    testsupport::MessageCapture messages;
    QTemporaryDir dir;
    QString savePath;
    QString openPath;
    int workbooks = 0;
    HttpFixture server;
    QSqlDatabase db;
    int closes = 0;
    std::atomic<int> lookupDelayMs{0};
};

} // namespace

TEST_F(BookstoreWindow, IsbnSearchFallsBackToTheBookTable)
{
    BookstoreSearchWindow w(services());
    const Ui ui(w);
    EXPECT_TRUE(QFile::exists(w.logPath())) << "the log is created empty";
    ui.chooseType(IsbnItem);
    ui.notFoundList->setPlainText("from an earlier run");
    ui.isbnList->setPlainText("9788936433673\n\n9791190000009\n1234567890\n 9791190000009 \n");
    EXPECT_EQ(ui.lineCount->text(), "5");
    ASSERT_TRUE(runAndWait(w));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();

    ASSERT_EQ(w.books().gridRowCount(), 5);
    EXPECT_EQ(ui.resultCount->text(), "4");
    EXPECT_EQ(ui.gauge->value(), 5);
    EXPECT_FALSE(ui.panel->isVisible());
    const QStringList found = w.books().rowCells(1);
    EXPECT_EQ(found[colNo], "1");
    EXPECT_EQ(found[colIsbn], "9788936433673");
    EXPECT_EQ(found[colTitle], "채식주의자 한강 연작소설");
    EXPECT_EQ(found[colPages], "247");

    // Not in the bookstore, in the book table.
    const QStringList fallback = w.books().rowCells(2);
    EXPECT_EQ(fallback[colNo], "2");
    EXPECT_EQ(fallback[colIsbn], "9791190000009");
    EXPECT_EQ(fallback[colIsbn13], "9791190000009");
    EXPECT_EQ(fallback[colTitle], "책방에 없는 책");
    EXPECT_EQ(fallback[colPriceStandard], "9000");
    EXPECT_EQ(fallback[colCategory], "인문>철학>");
    // In neither: the row keeps its number and ISBN.
    const QStringList missing = w.books().rowCells(3);
    EXPECT_EQ(missing[colIsbn], "1234567890");
    EXPECT_EQ(missing.mid(colIsbn13).join(""), "");
    EXPECT_EQ(w.books().rowCells(4)[colIsbn], "9791190000009");

    // The failed lookups, repeats removed, are the not-found list and its count.
    EXPECT_EQ(ui.notFoundList->toPlainText(), "9791190000009\n1234567890");
    EXPECT_EQ(ui.notFoundCount->text(), "2");

    // The request log holds the addresses without the key; the file stays as it was.
    const QString log = ui.requestLog->toPlainText();
    EXPECT_EQ(log.count("/ttb/api/ItemLookUp.aspx"), 4);
    EXPECT_TRUE(log.contains("ItemId=8936433679"));
    EXPECT_FALSE(log.contains(kKey));
    QFile file(w.logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 0);
    for (const RecordedRequest& r : server.requests())
        EXPECT_EQ(queryValue(r, "ttbkey"), kKey);
}

// Requests that fail leave their rows out (or to the book table) and are told once, at
// the end of the run, as a warning: the Korean reason first (for an error document the
// server's own code and message), then what to check, in the files the host and the key
// were read from. The access key is named as the cause only where the server says so
// (status 401 or 403, the error code of a wrong key, or a message saying the key is
// wrong); after any other error document it is a place worth checking beside the
// server's entry. A server that gave no answer, or a 5xx one, may be down or the
// network off.
TEST_F(BookstoreWindow, FailedRequestsAreToldWithWhatToCheck)
{
    const testsupport::FailingServers failing({"/ttb/api/ItemSearch.aspx", "/ttb/api/ItemLookUp.aspx"});
    // A server that answers a title search by its word.
    const auto errorDocument = [](const char* code, const char* message) {
        return xml(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><error><errorCode>") + code
                   + "</errorCode><errorMessage>" + message + "</errorMessage></error>");
    };
    const std::map<QString, FixtureResponse> answers{
        {"server error", errorDocument("100", "서버 오류")},
        {"bad item", errorDocument("3", "잘못된 ItemId")},
        {"key code", xml(biblioFixture("error.xml"))},
        {"key message", errorDocument("21", "만료된 TTBKey입니다. 새로 발급받으세요.")},
        {"other message", errorDocument("21", "요청이 너무 많습니다.")},
        {"401", FixtureResponse::page("unauthorized", "text/plain", 401)},
        {"403", FixtureResponse::page("forbidden", "text/plain", 403)},
    };
    HttpFixture answering;
    answering.onCall("GET", "/ttb/api/ItemSearch.aspx",
                     [answers](const RecordedRequest& r) { return answers.at(queryValue(r, "Query")); });
    const QString errors = FailingServers::hostOf(answering);

    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    const QString hostsFile = settings.filePath(QStringLiteral("hosts.json"));
    const QString iniFile = settings.filePath(QStringLiteral("copyprobe.ini"));
    ASSERT_TRUE(testsupport::writeFileBytes(iniFile, "[BookstoreApi]\nAccessKey=" + kKey.toUtf8() + "\n"));
    const QString down = QStringLiteral("서버가 꺼져 있거나 네트워크 연결이 끊겼을 수 있습니다.\n");
    const auto entry = [&](const QString& host) {
        return QStringLiteral("확인할 곳: hosts.json의 \"bookstore-open-interface\" 항목 (서버 %1)\n파일: %2")
            .arg(host, hostsFile);
    };
    const QString keyPlace = QStringLiteral("확인할 곳: copyprobe.ini의 [BookstoreApi] AccessKey 값\n파일: ") + iniFile;
    const QString keyRefused = QStringLiteral("확인할 곳: copyprobe.ini의 [BookstoreApi] AccessKey 값 "
                                              "(서버가 접속키를 받지 않음)\n파일: ") + iniFile;
    const struct {
        const char* name;
        QString host;
        SearchItem type;
        const char* lines;
        const char* reason;
        int failures;
        int gridRows;  // with the header row
        QString check;  // the message's last lines: what to check, in which file
    } cases[] = {
        {"connection refused", failing.refused, TitleItem, "채식주의자", "연결 거부 (", 1, 1, down + entry(failing.refused)},
        {"time-out", failing.stalls, TitleItem, "채식주의자", "응답 시간 초과 (", 1, 1, down + entry(failing.stalls)},
        // The ISBNs are looked for in the book table all the same.
        {"ISBN lookups answer 500", failing.answers500, IsbnItem, "9791190000009\n1234567890", "서버 오류 500 (", 2, 3,
         down + entry(failing.answers500)},
        {"error 100, a server error", errors, TitleItem, "server error", "서버가 요청을 거절함 (오류 100: 서버 오류)", 1, 1,
         entry(errors) + u'\n' + keyPlace},
        {"error 3, a bad item", errors, TitleItem, "bad item", "서버가 요청을 거절함 (오류 3: 잘못된 ItemId)", 1, 1,
         entry(errors) + u'\n' + keyPlace},
        {"another code, another message", errors, TitleItem, "other message",
         "서버가 요청을 거절함 (오류 21: 요청이 너무 많습니다.)", 1, 1, entry(errors) + u'\n' + keyPlace},
        {"the code of a wrong key", errors, TitleItem, "key code", "서버가 요청을 거절함 (오류 1: 잘못된 TTBKey 입니다.)", 1,
         1, keyRefused},
        {"a message of an expired key", errors, TitleItem, "key message",
         "서버가 요청을 거절함 (오류 21: 만료된 TTBKey입니다. 새로 발급받으세요.)", 1, 1, keyRefused},
        {"401", errors, TitleItem, "401", "서버 오류 401 (", 1, 1, keyRefused},
        {"403", errors, TitleItem, "403", "서버 오류 403 (", 1, 1, keyRefused},
    };
    for (const auto& c : cases) {
        messages.clear();
        ASSERT_TRUE(testsupport::writeFileBytes(
            hostsFile, R"({"hosts": {"bookstore-open-interface": {"host": ")" + c.host.toUtf8() + "\"}}}"));
        BiblioServices s = services("0");
        s.endpoint = [&] {
            OpenInterfaceEndpoint ep = endpointFromFiles(hostsFile, iniFile);
            ep.readTimeoutMs = 1000;
            return ep;
        };
        BookstoreSearchWindow w(std::move(s));
        const Ui ui(w);
        ui.chooseType(c.type);
        (c.type == IsbnItem ? ui.isbnList : ui.wordList)->setPlainText(QString::fromUtf8(c.lines));
        ASSERT_TRUE(runAndWait(w)) << c.name;
        ASSERT_EQ(messages.texts().size(), 1) << c.name << ": " << messages.texts().join('|').toStdString();
        EXPECT_EQ(messages.kinds().first(), platform::MessageKind::Warning) << c.name;
        const QStringList lines = messages.last().split('\n');
        ASSERT_GE(lines.size(), 3) << c.name << ": " << messages.last().toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(c.reason))) << c.name << ": " << lines[0].toStdString();
        EXPECT_EQ(lines[1], QString()) << c.name;
        EXPECT_EQ(lines[2], QStringLiteral("알라딘 조회 요청 %1건이 실패했습니다.").arg(c.failures)) << c.name;
        EXPECT_EQ(lines.mid(3).join('\n'), c.check) << c.name;
        EXPECT_FALSE(messages.last().contains(kKey)) << c.name;
        EXPECT_EQ(w.books().gridRowCount(), c.gridRows) << c.name;
        EXPECT_TRUE(ui.search->isEnabled()) << c.name;
    }
}

// The title, the introduction and the contents run over several lines: they edit in
// the drop-down memo and keep their line breaks; every other column in a plain field.
TEST_F(BookstoreWindow, LongTextsEditInTheDropDownMemo)
{
    BookstoreSearchWindow w(services("0"));
    const Ui ui(w);
    ui.chooseType(IsbnItem);
    ui.isbnList->setPlainText("9788936433673");
    ASSERT_TRUE(runAndWait(w));
    ASSERT_EQ(w.books().gridRowCount(), 2);
    QAbstractItemDelegate* delegate = ui.grid->itemDelegate();
    QAbstractItemModel* model = ui.grid->model();
    QStyleOptionViewItem option;
    for (int c = 0; c < kResultColumns; ++c) {
        std::unique_ptr<QWidget> editor(delegate->createEditor(ui.grid->viewport(), option, model->index(0, c)));
        EXPECT_EQ(qobject_cast<holdings::MemoDropDown*>(editor.get()) != nullptr,
                  c == colTitle || c == colIntro || c == colToc)
            << c;
    }
    const QModelIndex contents = model->index(0, colToc);
    std::unique_ptr<QWidget> editor(delegate->createEditor(ui.grid->viewport(), option, contents));
    auto* memo = qobject_cast<holdings::MemoDropDown*>(editor.get());
    ASSERT_NE(memo, nullptr);
    delegate->setEditorData(memo, contents);
    EXPECT_EQ(memo->value(), "<p>채식주의자</p><br><p>몽고반점</p>");
    memo->setValue("1부 채식주의자\n2부 몽고반점\n");
    delegate->setModelData(memo, model, contents);
    EXPECT_EQ(w.books().cellText(1, colToc), "1부 채식주의자\n2부 몽고반점\n");
}

TEST_F(BookstoreWindow, TitleSearchOverTwoPagesAndExport)
{
    BookstoreSearchWindow w(services("0"));
    const Ui ui(w);
    ui.wordList->setPlainText("  C++ & R&D  \n\n없는책");
    ASSERT_TRUE(runAndWait(w));
    ASSERT_EQ(w.books().gridRowCount(), 4);
    EXPECT_EQ(ui.resultCount->text(), "3");
    EXPECT_EQ(w.books().cellText(1, colIsbn), "0321125215");
    EXPECT_EQ(w.books().cellText(1, colIsbn13), "9780321125217");
    EXPECT_EQ(w.books().cellText(2, colIsbn), "8936433679");
    EXPECT_EQ(w.books().cellText(3, colTitle), "세 번째");
    EXPECT_EQ(w.books().cellText(3, colNo), "3");

    QStringList starts;
    for (const RecordedRequest& r : server.requests())
        if (r.path == "/ttb/api/ItemSearch.aspx")
            starts << queryValue(r, "Query") + "@" + queryValue(r, "start");
    EXPECT_EQ(starts, QStringList({"C++ & R&D@1", "C++ & R&D@101", "없는책@1"}));

    // Export: the extension is completed; the sheet holds the header and every row, the
    // ISBNs as text.
    savePath = dir.filePath("검색결과");
    ui.exportButton->click();
    EXPECT_EQ(messages.last(), "저장완료");
    const platform::SheetData sheet = platform::readFirstSheet(savePath + ".xlsx");
    ASSERT_EQ(sheet.rowCount(), 4);
    ASSERT_EQ(sheet.columnCount(), kResultColumns);
    EXPECT_EQ(sheet.rows[0], resultHeaders());
    for (int r = 1; r < 4; ++r)
        EXPECT_EQ(sheet.rows[r], w.books().rowCells(r)) << r;

    // Declining to replace an existing file writes nothing.
    messages.clear();
    messages.setAnswer(false);
    QFile::remove(savePath + ".xlsx");
    QFile stale(savePath + ".xlsx");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old");
    stale.close();
    ui.exportButton->click();
    EXPECT_TRUE(messages.last().contains("바꾸시겠습니까?"));
    EXPECT_EQ(QFileInfo(savePath + ".xlsx").size(), 3);
}

TEST_F(BookstoreWindow, LoadedWorkbookIsSavedIntoTheBookTable)
{
    BookstoreSearchWindow w(services("9"));
    const Ui ui(w);
    EXPECT_TRUE(ui.save->isVisibleTo(&w));
    EXPECT_TRUE(ui.load->isVisibleTo(&w));
    EXPECT_TRUE(ui.saveOptions->isVisibleTo(&w));

    // A stale search row must not lend its texts to the loaded books.
    ui.wordList->setPlainText("C++ & R&D");
    ASSERT_TRUE(runAndWait(w));
    ASSERT_EQ(w.books().gridRowCount(), 4);
    ui.editCell(1, colCategory, "국내도서>남은>분류");
    ui.editCell(2, colIntro, "남은 소개");

    const auto text = [](const char* s) { return platform::CellOut::text(QString::fromUtf8(s)); };
    const QString workbook = bookList({
        {text("1"), text("0321125215"), text("9780321125217"), text("리팩터링"), {}, {}, text("파울러"), text("한빛"),
         text("20120301"), text("31500"), platform::CellOut::number("35000"), text("438"), text("무시")},
        {text("2"), {}, text("9791190000001"), text("가격 없음"), {}, {}, {}, {}, {}, {}, text("미정")},
        {text("3"), {}, {}, text("ISBN 없음"), {}, {}, {}, {}, {}, {}, text("1000")},
    });

    load(w, workbook);
    ASSERT_EQ(w.books().gridRowCount(), 4);
    EXPECT_EQ(ui.resultCount->text(), "3");
    EXPECT_EQ(w.books().cellText(1, colPriceStandard), "35000");
    EXPECT_EQ(w.books().cellText(1, colPages), "438");
    EXPECT_EQ(w.books().cellText(1, colIntro), "") << "column M is not read";
    EXPECT_EQ(w.books().cellText(1, colCategory), "");
    EXPECT_EQ(w.books().cellText(2, colIntro), "");
    EXPECT_FALSE(ui.panel->isVisible());
    const QModelIndex box = ui.grid->model()->index(0, colNo);
    EXPECT_EQ(box.data(Qt::CheckStateRole), QVariant(Qt::Unchecked)) << "loaded rows carry a box";
    EXPECT_TRUE(box.flags().testFlag(Qt::ItemIsUserCheckable));

    // Declined: nothing is stored.
    messages.setAnswer(false);
    ui.save->click();
    EXPECT_EQ(messages.last(), "사용자 취소를 했습니다.");
    EXPECT_EQ(closes, 1);

    messages.clear();
    messages.setAnswer(true);
    ui.save->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w.busy(); }));
    ASSERT_EQ(messages.texts().size(), 2) << messages.texts().join('|').toStdString();
    EXPECT_EQ(messages.texts()[0], "저장?");
    EXPECT_TRUE(messages.texts()[1].startsWith("처리실패.\n\n")) << messages.texts()[1].toStdString();
    EXPECT_EQ(ui.saveStatus->text(), "업데이트 완료");
    EXPECT_FALSE(ui.panel->isVisible());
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

    // A file that is no workbook leaves the grid as it is.
    messages.clear();
    QFile junk(dir.filePath("junk.xlsx"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a workbook");
    junk.close();
    load(w, junk.fileName());
    EXPECT_TRUE(messages.last().startsWith("작업이 취소되었습니다. Data확인요망-파일이 손상되었거나"))
        << messages.last().toStdString();
    EXPECT_EQ(w.books().gridRowCount(), 4);
    EXPECT_FALSE(ui.panel->isVisible());
}

TEST_F(BookstoreWindow, ConnectionFailureEndsTheSave)
{
    BiblioServices s = services("9");
    s.openDatabase = []() -> QSqlDatabase { throw std::runtime_error("Can't connect to server"); };
    BookstoreSearchWindow w(std::move(s));
    const Ui ui(w);
    const auto text = [](const char* s) { return platform::CellOut::text(QString::fromUtf8(s)); };
    load(w, bookList({{text("1"), {}, text("9780321125217"), text("리팩터링")}, {text("2")}}));
    ASSERT_EQ(w.books().gridRowCount(), 3);
    ui.save->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w.busy(); }));
    EXPECT_EQ(messages.last(), "처리실패.\n\nCan't connect to server");
    EXPECT_EQ(messages.texts().size(), 2) << "the run ends at the first row";
    EXPECT_FALSE(ui.panel->isVisible());
    EXPECT_EQ(w.rowColor(1), QColor(Qt::white));
    EXPECT_TRUE(ui.search->isEnabled());
    EXPECT_NE(ui.saveStatus->text(), "업데이트 완료");
}

// The request log is shown only when it is a plain file of its own: a link put in its
// place (the program folder may be one others write) shows nothing of the file it names,
// and a pipe there neither stops the window from opening nor is waited on.
TEST_F(BookstoreWindow, TheRequestLogIsReadOnlyWhenItIsAPlainFile)
{
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("비밀번호 1234");
    }
    const struct {
        const char* what;
        std::function<bool(const QByteArray& path)> make;
        QString shown;
    } cases[] = {
        {"a plain file", [](const QByteArray& p) {
             QFile f(QFile::decodeName(p));
             return f.open(QIODevice::WriteOnly) && f.write("GET /ttb 200\n") > 0;
         }, QStringLiteral("GET /ttb 200\n")},
        {"a link to another file", [&](const QByteArray& p) { return ::symlink(QFile::encodeName(secret).constData(), p.constData()) == 0; }, QString()},
        {"a pipe", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0666) == 0; }, QString()},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BiblioServices s = services();
        s.requestLogPath = dir.filePath(QStringLiteral("log%1").arg(++number));
        const QByteArray path = QFile::encodeName(s.requestLogPath);
        ASSERT_TRUE(c.make(path));
        // Should the window wait on the pipe, a writer opened after a while lets it go on,
        // and the test tells so instead of hanging.
        std::atomic<bool> opened{false}, freed{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !opened; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (opened)
                return;
            const int w = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) {
                freed = true;
                ::close(w);
            }
        });
        {
            BookstoreSearchWindow w(s);
            opened = true;
            watchdog.join();
            EXPECT_FALSE(freed) << "the window waited on the pipe until a writer came";
            EXPECT_EQ(Ui(w).requestLog->toPlainText(), c.shown);
        }
    }
    QFile kept(secret);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("비밀번호 1234"));
}

TEST_F(BookstoreWindow, ControlsCountsAndCoverClicks)
{
    {
        BookstoreSearchWindow other(services("abc"));
        EXPECT_FALSE(Ui(other).save->isVisibleTo(&other));
        EXPECT_TRUE(messages.last().contains("abc"));
    }
    BookstoreSearchWindow w(services("0"));
    const Ui ui(w);
    EXPECT_FALSE(ui.save->isVisibleTo(&w));
    EXPECT_FALSE(ui.load->isVisibleTo(&w));
    EXPECT_FALSE(ui.saveOptions->isVisibleTo(&w));
    EXPECT_EQ(w.windowTitle(), "가격, 목차, ISBN 추출");
    EXPECT_EQ(w.books().gridRowCount(), 1);
    EXPECT_FALSE(ui.isbnList->isVisibleTo(&w));

    ui.chooseType(IsbnItem);
    for (QWidget* c : ui.isbnControls())
        EXPECT_TRUE(c->isVisibleTo(&w)) << c->objectName().toStdString();
    EXPECT_FALSE(ui.wordList->isVisibleTo(&w));
    ui.search->click();
    EXPECT_EQ(messages.last(), "검색할 isbn이 없슴");
    ui.chooseType(AuthorItem);
    EXPECT_TRUE(ui.wordList->isVisibleTo(&w));
    for (QWidget* c : ui.isbnControls())
        EXPECT_FALSE(c->isVisibleTo(&w)) << c->objectName().toStdString();
    ui.search->click();
    EXPECT_EQ(messages.last(), "검색할 검색어가 없습니다.");
    EXPECT_EQ(server.requestCount(), 0u);

    // Counting, clearing.
    ui.isbnList->setPlainText("a\nb\nc");
    ui.wordList->setPlainText("x");
    ui.chooseType(IsbnItem);
    ui.count->click();
    EXPECT_EQ(ui.lineCount->text(), "3");
    ui.chooseType(TitleItem);
    ui.wordList->setPlainText("C++ & R&D");
    ASSERT_TRUE(runAndWait(w));
    ASSERT_EQ(w.books().gridRowCount(), 4);
    ui.clearResults->click();
    EXPECT_EQ(w.books().gridRowCount(), 1);
    EXPECT_EQ(ui.resultCount->text(), "3");
    ui.notFoundList->setPlainText("kept");
    ui.clearAll->click();
    EXPECT_EQ(ui.isbnList->toPlainText(), "");
    EXPECT_EQ(ui.wordList->toPlainText(), "C++ & R&D");
    EXPECT_EQ(ui.notFoundList->toPlainText(), "kept");
    EXPECT_EQ(ui.resultCount->text(), "0");
    EXPECT_EQ(ui.lineCount->text(), "0");

    // Only a web address in the cover column of a book row opens.
    QList<QUrl> opened;
    const BookstoreSearchWindow::CoverOpener previous = BookstoreSearchWindow::openCover;
    BookstoreSearchWindow::openCover = [&](const QUrl& u) { opened << u; };
    ASSERT_TRUE(runAndWait(w));
    w.resize(1200, 800);
    w.show();
    ui.editCell(1, colCover, " http://image.example/c.jpg ");
    ui.editCell(1, colTitle, "http://image.example/t.jpg");
    ui.clickCell(1, colCover);
    QHeaderView* header = ui.grid->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(colCover) + 10, header->height() / 2));
    ui.clickCell(1, colTitle);
    ui.editCell(1, colCover, "file:///etc/passwd");
    ui.clickCell(1, colCover);
    BookstoreSearchWindow::openCover = previous;
    EXPECT_EQ(opened, QList<QUrl>({QUrl("http://image.example/c.jpg")}));
}

TEST_F(BookstoreWindow, ClosingStopsTheRun)
{
    lookupDelayMs = 600;
    BookstoreSearchWindow* w = startIsbnSearch(services(), "8936433679\n0321125215\n1111111111");
    QPointer<BookstoreSearchWindow> alive(w);
    const Ui ui(*w);
    ASSERT_TRUE(w->searching());
    EXPECT_FALSE(ui.search->isEnabled());
    EXPECT_FALSE(ui.clearResults->isEnabled());
    ui.search->click();  // refused while the run is under way
    ui.clearResults->click();
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    const testsupport::WarningCapture warnings;
    w->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return alive.isNull(); }));
    // The close waited for the run to end, so nothing more can be sent (the silent host
    // below shows the request under way being dropped).
    EXPECT_EQ(warnings.of("copyprobe.core"), QStringList()) << "the run ended with the close";
    EXPECT_LE(server.requestCount(), 2u);
}

// Against a host that never answers, closing the window ends the run at once: the
// window goes, the request's connection is dropped and nothing more is sent.
TEST_F(BookstoreWindow, ClosingEndsARequestThatNeverGetsAnAnswer)
{
    const testsupport::SilentServer silent;
    // The lookup time-outs are the program's own: only the close ends the request.
    BookstoreSearchWindow* w = startIsbnSearch(services("0", QString::fromStdString(silent.hostPort()), 0),
                                               "8936433679\n0321125215\n1111111111");
    testsupport::closeDuringSilentRequest(w, silent);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// A host that cannot be reached twice in a row ends the run with one message: the two
// ISBNs tried go to the book table, the others are not tried. Answers with an error
// status only count.
TEST_F(BookstoreWindow, AHostThatCannotBeReachedEndsTheRunWithOneMessage)
{
    const testsupport::FailingServers failing({"/ttb/api/ItemLookUp.aspx"});
    const struct {
        const char* name;
        QString host;
        const char* reason;
        const char* end;  // the message ends so
        int gridRows;     // with the header row
    } cases[] = {
        {"refused", failing.refused, "연결 거부 (",
         "알라딘 조회 요청 2건이 실패했습니다.\n서버에 연결할 수 없어 나머지 3건은 조회하지 않았습니다.", 3},
        {"never answers", failing.neverAnswers, "응답 시간 초과 (",
         "알라딘 조회 요청 2건이 실패했습니다.\n서버에 연결할 수 없어 나머지 3건은 조회하지 않았습니다.", 3},
        {"answers 503", failing.answers503, "서버 오류 503 (", "알라딘 조회 요청 5건이 실패했습니다.", 6},
    };
    for (const auto& c : cases) {
        messages.clear();
        BiblioServices s = services("0", c.host, 0);
        s.endpoint = [host = c.host] {
            OpenInterfaceEndpoint ep;
            ep.host = host;
            ep.accessKey = kKey;
            ep.totalTimeoutMs = 500;
            return ep;
        };
        BookstoreSearchWindow w(std::move(s));
        const Ui ui(w);
        ui.chooseType(IsbnItem);
        ui.isbnList->setPlainText("9791190000009\n1234567890\n8936433679\n\n0321125215\n1111111111");
        ASSERT_TRUE(runAndWait(w)) << c.name;
        ASSERT_EQ(messages.texts().size(), 1) << c.name << ": " << messages.texts().join('|').toStdString();
        EXPECT_TRUE(messages.last().startsWith(QString::fromUtf8(c.reason))) << c.name << ": "
                                                                            << messages.last().toStdString();
        // The counts, that the server may be down, then the server's hosts.json entry to
        // check and the file's full path.
        EXPECT_TRUE(messages.last().endsWith(
            QString::fromUtf8(c.end)
            + QStringLiteral("\n서버가 꺼져 있거나 네트워크 연결이 끊겼을 수 있습니다."
                             "\n확인할 곳: hosts.json의 \"bookstore-open-interface\" 항목 (서버 %1)\n파일: %2")
                  .arg(c.host, engine::HostTable::pathBesideProgram())))
            << c.name << ": " << messages.last().toStdString();
        EXPECT_EQ(w.books().gridRowCount(), c.gridRows) << c.name;
        EXPECT_EQ(w.books().rowCells(1)[colTitle], "책방에 없는 책") << c.name << ": filled from the book table";
        EXPECT_TRUE(ui.search->isEnabled()) << c.name;
        EXPECT_FALSE(ui.panel->isVisible()) << c.name;
    }
    EXPECT_EQ(failing.silentServer.requestCount(), 2u);
}

TEST_F(BookstoreWindow, CoverOpensInASmallBrowserWindow)
{
    // The cover's own address, sent to the fixture by the test redirect as every
    // page a browser of the program opens.
    server.on("GET", "/cover.jpg", FixtureResponse::page("GIF89a", "image/gif"));
    const testsupport::RedirectScope redirect(server.baseUrl());
    showCoverWindow(QUrl(QStringLiteral("http://covers.example.invalid/cover.jpg")));
    QPointer<QWidget> view;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "CoverWindow")
            view = top;
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), QSize(370, 500));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("http://covers.example.invalid/cover.jpg"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > 0; }));
    view->close();
    EXPECT_TRUE(testsupport::waitUntil([&] { return view.isNull(); }));
}
