// The harvest window: start checks, folders, runs against loopback stores with
// their files, failure messages, pause / restart / stop, closing mid-run, and
// the workbook import and export.
#include "app/toolwindows.h"
#include "fileanswers.h"
#include "namedchild.h"
#include "core/harvest/harvestgrid.h"
#include "core/harvest/harvestjobs.h"
#include "core/harvest/harveststart.h"
#include "core/workbook/workbook.h"
#include "gui/harvest/harvestwindow.h"
#include "gui/widgets/filehooks.h"

#include "gate.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "tests/core/harvest/harvestpages.h"
#include "waituntil.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>

#include <stdexcept>

#include <gtest/gtest.h>

using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::MessageCapture;
using testsupport::RecordedRequest;
using testsupport::waitUntil;

namespace {

// Contents page the loopback store returns for a held product; the grid run shows it in column 6
// as "1장\r\n2장", so the test checks both the tag removal and the CR LF line break.
const QString kContents = QStringLiteral("<div>1장<br>2장</div>");

// Connect, read and total limits in milliseconds, kept short so a stalled loopback request ends
// within seconds; the 5000 total stays under the 10000 bounds the tests use when waiting for a run
// to end.
harvest::NetLimits quickLimits()
{
    harvest::NetLimits l;
    l.connectMs = 2000;
    l.readMs = 2000;
    l.totalMs = 5000;
    return l;
}

using testsupport::named;

// The window's controls by the names users and tools know them by.
struct HarvestUi {
    // Each named control is looked up once here, so a renamed control fails when the struct is
    // built rather than deep in a test; the window is kept only for the numbered lookups and must
    // outlive this struct.
    explicit HarvestUi(const QObject& w)
        : Memo1(named<QPlainTextEdit>(w, QStringLiteral("Memo1"))),
          Memo6(named<QPlainTextEdit>(w, QStringLiteral("Memo6"))),
          Memo9(named<QPlainTextEdit>(w, QStringLiteral("Memo9"))),
          Gauge1(named<QProgressBar>(w, QStringLiteral("Gauge1"))),
          Com_fileExtension(named<QComboBox>(w, QStringLiteral("Com_fileExtension"))),
          AdvGlassButton1(named<QPushButton>(w, QStringLiteral("AdvGlassButton1"))),
          Button3(named<QPushButton>(w, QStringLiteral("Button3"))),
          Button12(named<QPushButton>(w, QStringLiteral("Button12"))),
          AdvGlassButton2(named<QPushButton>(w, QStringLiteral("AdvGlassButton2"))),
          AdvGlassButton4(named<QPushButton>(w, QStringLiteral("AdvGlassButton4"))),
          AdvGlassButton3(named<QPushButton>(w, QStringLiteral("AdvGlassButton3"))),
          btnPause(named<QPushButton>(w, QStringLiteral("btnPause"))),
          btnRestart(named<QPushButton>(w, QStringLiteral("btnRestart"))),
          btnStop(named<QPushButton>(w, QStringLiteral("btnStop"))),
          Edit9(named<QLineEdit>(w, QStringLiteral("Edit9"))),
          AdvColumnGrid1(named<QTableView>(w, QStringLiteral("AdvColumnGrid1"))),
          Panel1(named<QLabel>(w, QStringLiteral("Panel1"))),
          window_(&w)
    {
    }

    // Save option n of the page's boxes CB_savefolder1..8, edits Edit1..8, buttons
    // Button6..9 and Button13..16.
    QCheckBox* box(int n) const { return named<QCheckBox>(*window_, QStringLiteral("CB_savefolder%1").arg(n)); }
    QLineEdit* edit(int n) const { return named<QLineEdit>(*window_, QStringLiteral("Edit%1").arg(n)); }
    QPushButton* button(int n) const { return named<QPushButton>(*window_, QStringLiteral("Button%1").arg(n)); }
    // Takes the radio's full object name, such as Rdo_Target_0 or RadioGroup1_1, since these have
    // no numbered pattern.
    QRadioButton* radio(const QString& name) const { return named<QRadioButton>(*window_, name); }
    // Makes book row `row` (1 = the first book) the grid's current row, as a click does.
    void selectRow(int row) const
    {
        // The model index is built from row - 1, so selectRow(2) picks model row 1; a grid run
        // started from it then shows 2 in Edit9.
        AdvColumnGrid1->setCurrentIndex(AdvColumnGrid1->model()->index(row - 1, 0));
    }

    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo6;
    QPlainTextEdit* Memo9;
    QProgressBar* Gauge1;
    QComboBox* Com_fileExtension;
    QPushButton* AdvGlassButton1;
    QPushButton* Button3;
    QPushButton* Button12;
    QPushButton* AdvGlassButton2;
    QPushButton* AdvGlassButton4;
    QPushButton* AdvGlassButton3;
    QPushButton* btnPause;
    QPushButton* btnRestart;
    QPushButton* btnStop;
    QLineEdit* Edit9;
    QTableView* AdvColumnGrid1;
    QLabel* Panel1;

private:
    // Not owned; used only by box, edit, button and radio.
    const QObject* window_;
};


// WA_DeleteOnClose is turned off so the unique_ptr alone frees the window; every site host points
// at the loopback store, and the quick limits keep failures short.
std::unique_ptr<HarvestWindow> windowFor(const HttpFixture& store)
{
    auto w = std::make_unique<HarvestWindow>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setSiteHosts(testsupport::allSitesAt(store));
    w->setNetLimits(quickLimits());
    return w;
}

// Ticking comes first because a save box enables its edit and folder button only while it is
// checked.
void tick(QCheckBox* box, QLineEdit* edit, const QString& folder)
{
    box->setChecked(true);
    edit->setText(folder);
}

// A workbook with the given ISBNs in its second column, under a title row.
QString workbookWith(const QTemporaryDir& dir, const QStringList& isbns)
{
    // The first row holds titles; the import skips it and reports only the book rows, "4건" for
    // four ISBNs.
    platform::SheetOut sheet;
    sheet.rows << QVector<platform::CellOut>{platform::CellOut::text(QStringLiteral("No")),
                                            platform::CellOut::text(QStringLiteral("ISBN")),
                                            platform::CellOut::text(QStringLiteral("서명"))};
    // Each book row is serial number, ISBN as a number cell, title, author, publisher and a sixth
    // cell; after import the grid shows the publisher in column 4 and nothing from the sixth cell
    // in column 5.
    for (int i = 0; i < isbns.size(); ++i)
        sheet.rows << QVector<platform::CellOut>{platform::CellOut::number(QString::number(i + 1)),
                                                platform::CellOut::number(isbns[i]),
                                                platform::CellOut::text(QStringLiteral("책 %1").arg(i + 1)),
                                                platform::CellOut::text(QStringLiteral("저자")),
                                                platform::CellOut::text(QStringLiteral("출판사")),
                                                platform::CellOut::text(QStringLiteral("무시"))};
    // The file lives in the caller's temporary directory and goes with it.
    const QString path = dir.filePath(QStringLiteral("books.xlsx"));
    platform::writeXlsx(path, {sheet});
    return path;
}

// A file that cannot be opened yields "<missing>", which fails any prefix comparison, for example
// the two-byte FF FE check, with readable output.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(HarvestWindow, OpensFromTheMenuWithItsFrame)
{
    // Built through the same factory the main menu uses; the object name and title checked below
    // come from the window itself.
    const shell::ToolFactory make = shell::toolFactory(shell::Tool::Harvest, {});
    ASSERT_TRUE(bool(make));
    std::unique_ptr<QWidget> w(make());
    EXPECT_EQ(w->objectName(), QStringLiteral("frmKyoboExtIndex"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("목차 해제 이미지 다운로드"));
    auto* h = static_cast<HarvestWindow*>(w.get());
    const HarvestUi u(*h);
    EXPECT_TRUE(u.radio(QStringLiteral("Rdo_Target_0"))->isChecked());
    // Two rows: the title row plus one empty book row.
    EXPECT_EQ(h->grid().gridRowCount(), 2);
    // Folder edits and buttons stay disabled until their boxes are ticked, and pause and stop are
    // off while no run is active.
    for (QWidget* off : {static_cast<QWidget*>(u.edit(1)), static_cast<QWidget*>(u.button(9)),
                         static_cast<QWidget*>(u.edit(6)), static_cast<QWidget*>(u.button(16)),
                         static_cast<QWidget*>(u.btnPause), static_cast<QWidget*>(u.btnStop)})
        EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    // Memo9 starts with its own name as text.
    EXPECT_EQ(u.Memo9->toPlainText(), QStringLiteral("Memo9"));
}

TEST(HarvestWindow, StartChecksOfBothPagesInOrder)
{
    HarvestWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    // A start that passes every check then meets an empty host table, so no request can be made.
    w.setSiteHosts({});  // no hosts: a start that passes its checks stops at the host message
    const HarvestUi u(w);
    MessageCapture messages;
    // Clears captured messages before each click and returns only the last, so every expectation
    // names the first check the start fails with the setup made so far.
    const auto listStart = [&] {
        messages.clear();
        u.AdvGlassButton1->click();
        return messages.last();
    };
    EXPECT_EQ(listStart(), harvest::kNoIsbnMessage);
    u.Memo1->setPlainText(QStringLiteral("\n"));  // one empty line counts
    EXPECT_EQ(listStart(), harvest::kNoItemMessage);
    u.box(2)->setChecked(true);
    u.box(4)->setChecked(true);
    // Boxes 2 and 4 are checked in order: box 2's folder message comes first.
    EXPECT_EQ(listStart(), QStringLiteral("목차를 저장할 폴더를 지정해야합니다."));
    // A single space passes box 2's check, so the complaint moves to box 4.
    u.edit(2)->setText(QStringLiteral(" "));
    EXPECT_EQ(listStart(), QStringLiteral("출판사서평을 저장할 폴더를 지정해야합니다."));
    u.edit(4)->setText(QStringLiteral("/tmp/"));
    // With both folders set, all list checks pass and the start stops at the host message, which
    // names the harvest.bookstore key.
    EXPECT_TRUE(listStart().contains(QStringLiteral("harvest.bookstore")));
    // The host message names hosts.json with its full path, as a warning.
    EXPECT_TRUE(messages.last().endsWith("\n파일: " + QCoreApplication::applicationDirPath() + "/hosts.json"))
        << messages.last().toStdString();
    EXPECT_EQ(messages.kinds().last(), platform::MessageKind::Warning);
    EXPECT_FALSE(w.runActive());

    const auto gridStart = [&] {
        messages.clear();
        u.AdvGlassButton2->click();
        return messages.last();
    };
    // The grid page first asks for a book list, then for a ticked item, then for the folders of
    // boxes 5 and 7 in that order.
    EXPECT_EQ(gridStart(), harvest::kNoListMessage);
    w.grid().setCellText(1, 1, QStringLiteral("9788965700036"));
    EXPECT_EQ(gridStart(), harvest::kNoItemMessage);
    u.box(5)->setChecked(true);
    u.box(7)->setChecked(true);
    EXPECT_EQ(gridStart(), QStringLiteral("이미지를 저장할 폴더를 지정해야합니다."));
    u.edit(5)->setText(QStringLiteral("/tmp/c/"));
    EXPECT_EQ(gridStart(), QStringLiteral("책소개를 저장할 폴더를 지정해야합니다."));
    // Two text items in one folder would write one file name twice.
    tick(u.box(7), u.edit(7), QStringLiteral("/tmp/t/"));
    // The window treats " /tmp/t" and "/tmp/t/" as one folder, which gives the shared folder
    // message.
    tick(u.box(8), u.edit(8), QStringLiteral(" /tmp/t"));
    EXPECT_EQ(gridStart(), harvest::kSharedFolderMessage);
    u.edit(8)->setText(QStringLiteral("/tmp/u/"));
    // Distinct folders pass; again the empty host table stops the start before any run.
    EXPECT_TRUE(gridStart().contains(QStringLiteral("harvest.bookstore")));
    EXPECT_FALSE(w.runActive());
}

TEST(HarvestWindow, SaveBoxesAndTheFolderButton)
{
    HarvestWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    const HarvestUi u(w);
    QString answer;
    // folderPicker is a static hook, so it outlives the window; resetFolderPicker at the end
    // restores it for other tests.
    HarvestWindow::folderPicker = [&answer](QWidget*, const QString& title) {
        EXPECT_EQ(title, QStringLiteral("폴더 지정"));
        return answer;
    };
    u.box(3)->setChecked(true);
    EXPECT_TRUE(u.edit(3)->isEnabled());
    EXPECT_TRUE(u.button(8)->isEnabled());
    answer = QStringLiteral("/data/books");
    u.button(8)->click();
    // A trailing slash is added to the chosen folder.
    EXPECT_EQ(u.edit(3)->text(), QStringLiteral("/data/books/"));
    answer = QString();  // cancelled
    u.button(8)->click();
    // An empty answer is a cancel and leaves the edit as it was.
    EXPECT_EQ(u.edit(3)->text(), QStringLiteral("/data/books/"));
    answer = QStringLiteral("/");
    u.button(8)->click();
    // The root "/" already ends in a slash and is not doubled.
    EXPECT_EQ(u.edit(3)->text(), QStringLiteral("/"));
    u.box(3)->setChecked(false);
    EXPECT_FALSE(u.edit(3)->isEnabled());
    EXPECT_FALSE(u.button(8)->isEnabled());
    // Unticking disables the edit and button but keeps the folder text.
    EXPECT_EQ(u.edit(3)->text(), QStringLiteral("/"));
    // The grid page's buttons fill their own edits.
    u.box(6)->setChecked(true);
    answer = QStringLiteral("/data/reviews");
    u.button(16)->click();
    EXPECT_EQ(u.edit(6)->text(), QStringLiteral("/data/reviews/"));
    HarvestWindow::resetFolderPicker();
}

TEST(HarvestWindow, ListRunWritesFilesAndReadsTheMemoOnce)
{
    HttpFixture store;
    testsupport::Gate gate;
    // Responses are held behind the gate from the first request until gate.open().
    testsupport::serveBookstoreHeldAt(store, gate, "", kContents);
    QTemporaryDir dir;
    auto w = windowFor(store);
    const HarvestUi u(*w);
    MessageCapture messages;
    // Three lines, one of them empty: the gauge counts all three, while only two requests reach
    // the store and the hyphenated ISBN is sent as 9791162540640.
    u.Memo1->setPlainText(QStringLiteral("9788965700036\n\n979-11-6254-064-0\n"));
    tick(u.box(2), u.edit(2), dir.path() + QLatin1Char('/'));
    // With index 1 the saved files end in .cnt, as the file names below show.
    u.Com_fileExtension->setCurrentIndex(1);
    u.radio(QStringLiteral("RadioGroup1_1"))->setChecked(true);
    u.AdvGlassButton1->click();
    ASSERT_TRUE(w->runActive());
    EXPECT_FALSE(u.AdvGlassButton1->isEnabled());
    EXPECT_FALSE(u.AdvGlassButton2->isEnabled());
    EXPECT_EQ(u.Gauge1->maximum(), 3);
    // The window keeps working, and an edit of the memo does not move the run.
    ASSERT_TRUE(waitUntil([&] { return store.requestCount() >= 1; }, 5000));
    // The memo is read once at the start; this new text never becomes a request.
    u.Memo1->setPlainText(QStringLiteral("1111111111111"));
    u.AdvGlassButton1->click();  // refused while a run is active
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !w->runActive(); }, 10000));

    EXPECT_EQ(u.Gauge1->value(), 3);
    EXPECT_TRUE(u.AdvGlassButton1->isEnabled());
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.last().toStdString();
    // Two requests, one per non-empty line; the blank line and the edited memo added none.
    EXPECT_EQ(store.requestCount(), 2u);
    // The saved contents start with the bytes FF FE, the UTF-16 little-endian byte order mark.
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("9788965700036_목차.cnt"))).left(2), QByteArray("\xFF\xFE"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("9791162540640_목차.cnt"))));
    EXPECT_TRUE(w->requestLog().contains(QStringLiteral("barcode=9791162540640")));
    // The request URLs go to both the request log and Memo6.
    EXPECT_TRUE(u.Memo6->toPlainText().contains(QStringLiteral("barcode=9791162540640")));
}

TEST(HarvestWindow, AFailedRunSaysWhereAndWhy)
{
    HttpFixture store;
    // Every product page answers with status 500.
    store.on("GET", "/product/detailViewKor.laf", FixtureResponse::page("down", "text/plain", 500));
    QTemporaryDir dir;
    auto w = windowFor(store);
    const HarvestUi u(*w);
    MessageCapture messages;
    u.Memo1->setPlainText(QStringLiteral("9788965700036\n9791162540640"));
    tick(u.box(2), u.edit(2), dir.path());
    u.AdvGlassButton1->click();
    // The failure ends the run with one message, so the test waits for it rather than for
    // runActive.
    ASSERT_TRUE(waitUntil([&] { return !messages.texts().isEmpty(); }, 10000));
    // The message names the line number and ISBN of the first failing book and the step that
    // failed.
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("처리 실패!!!\n1번째 줄, ISBN 9788965700036: 상품 페이지 요청 실패")))
        << messages.last().toStdString();
    // Nothing finished, so the gauge stays at 0 and the second ISBN is never reached.
    EXPECT_EQ(u.Gauge1->value(), 0);
    EXPECT_FALSE(w->runActive());
    EXPECT_TRUE(u.AdvGlassButton1->isEnabled());
}

TEST(HarvestWindow, GridRunPauseRestartAndStop)
{
    HttpFixture store;
    testsupport::Gate gate;
    // Only the request whose URL contains barcode=9780000000002 is held; others answer at once.
    testsupport::serveBookstoreHeldAt(store, gate, "barcode=9780000000002", kContents);
    QTemporaryDir dir;
    auto w = windowFor(store);
    const HarvestUi u(*w);
    MessageCapture messages;
    {
        // FileAnswers answers the open dialog only while this scope lasts, that is, for the one
        // Button12 click.
        const testsupport::FileAnswers answer(workbookWith(dir, {QStringLiteral("9780000000001"), QStringLiteral("9780000000002"),
                                                   QStringLiteral("9780000000003"), QStringLiteral("9780000000004")}));
        u.Button12->click();
    }
    EXPECT_EQ(messages.last(), QStringLiteral("엑셀 타이틀바를 제외한 4건을 읽어들였습니다."));
    EXPECT_TRUE(u.Panel1->isHidden());
    const harvest::HarvestGridModel& grid = w->grid();
    // Five rows: the title row plus four books.
    EXPECT_EQ(grid.gridRowCount(), 5);
    EXPECT_EQ(grid.cellText(2, 1), QStringLiteral("9780000000002"));
    EXPECT_EQ(grid.cellText(2, 4), QStringLiteral("출판사"));
    // The workbook's sixth column is not carried into column 5.
    EXPECT_EQ(grid.cellText(2, 5), QString());
    tick(u.box(8), u.edit(8), dir.path() + QLatin1Char('/'));
    u.selectRow(2);
    // Starts from the selected row 2, so row 1 is skipped; Edit9 shows the starting row.
    u.AdvGlassButton4->click();  // from the current row
    ASSERT_TRUE(w->runActive());
    EXPECT_EQ(u.Edit9->text(), QStringLiteral("2"));
    EXPECT_EQ(u.Gauge1->maximum(), 5);
    // Pause is enabled only once the run is under way, so the test waits for it before pressing.
    ASSERT_TRUE(waitUntil([&] { return u.btnPause->isEnabled(); }, 5000));
    EXPECT_FALSE(u.AdvGlassButton2->isEnabled());

    ASSERT_TRUE(waitUntil([&] { return store.requestCount() >= 1; }, 5000));
    // Pressed while row 2's request is held by the gate; the pause takes effect before the next
    // row.
    u.btnPause->click();
    EXPECT_FALSE(u.Panel1->isHidden());
    EXPECT_EQ(u.Panel1->text(), QStringLiteral("일시정지"));
    EXPECT_TRUE(u.btnRestart->isEnabled());
    EXPECT_FALSE(u.btnPause->isEnabled());
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return u.Gauge1->value() == 2; }, 5000));
    // An idle 300 ms wait gives a run that ignored the pause time to send a row 3 request.
    waitUntil([] { return false; }, 300);
    // One request: row 2 is the first row this run fetched, and row 3 waits on the pause.
    EXPECT_EQ(store.requestCount(), 1u);  // held before row 3
    EXPECT_EQ(w->currentGridRow(), 2);
    EXPECT_EQ(grid.cellText(2, 6), QStringLiteral("1장\r\n2장"));

    // Restart resumes at row 3 and runs rows 3 and 4 to the end.
    u.btnRestart->click();
    EXPECT_TRUE(u.btnPause->isEnabled());
    EXPECT_FALSE(u.btnRestart->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !w->runActive(); }, 10000));
    EXPECT_EQ(u.Gauge1->value(), 4);
    EXPECT_EQ(w->currentGridRow(), 4);
    EXPECT_EQ(grid.cellText(1, 6), QString());  // above the current row: untouched
    // The box 8 item is saved as a .txt file named by the ISBN.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("9780000000004.txt"))));
    for (QPushButton* b : {u.btnPause, u.btnRestart, u.btnStop})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(u.AdvGlassButton2->isEnabled());

    // Stop: the run ends before its next row, the buttons back to idle.
    gate.close();
    u.AdvGlassButton2->click();
    // AdvGlassButton2 starts at row 1, so Edit9 shows 1 and the gauge maximum becomes 4.
    EXPECT_EQ(u.Edit9->text(), QStringLiteral("1"));
    EXPECT_EQ(u.Gauge1->maximum(), 4);
    // Three requests came from the first run (rows 2, 3, 4); rows 1 and 2 of this run make five,
    // with row 2 held.
    ASSERT_TRUE(waitUntil([&] { return store.requestCount() >= 5; }, 5000));  // row 2 held
    u.btnStop->click();
    // Stop disables itself at once, before the run actually ends.
    EXPECT_FALSE(u.btnStop->isEnabled());
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !w->runActive(); }, 10000));
    // Still five after the gate opens: no request for row 3 was made after the stop.
    EXPECT_EQ(store.requestCount(), 5u);
    EXPECT_EQ(u.Gauge1->value(), 2);
    EXPECT_TRUE(u.AdvGlassButton4->isEnabled());
    // The one message is the import report; pause, restart and stop add none.
    EXPECT_TRUE(messages.texts().size() == 1) << messages.last().toStdString();
}

TEST(HarvestWindow, ClosingMidRunEndsTheJobWithoutTouchingTheWindow)
{
    HttpFixture store;
    testsupport::Gate gate;
    testsupport::serveBookstoreHeldAt(store, gate, "", kContents);
    QTemporaryDir dir;
    // WA_DeleteOnClose is left as the window sets it, so close() frees the window and the QPointer
    // turns null.
    QPointer<HarvestWindow> w = new HarvestWindow;
    w->setSiteHosts(testsupport::allSitesAt(store));
    w->setNetLimits(quickLimits());
    const HarvestUi u(*w);
    u.Memo1->setPlainText(QStringLiteral("9788965700036\n9791162540640"));
    tick(u.box(2), u.edit(2), dir.path());
    w->show();
    u.AdvGlassButton1->click();
    ASSERT_TRUE(waitUntil([&] { return store.requestCount() >= 1; }, 5000));
    // A QPointer to the job thread shows when that thread object is deleted.
    QPointer<QThread> job(w->runningJob());
    ASSERT_TRUE(job);
    w->close();
    ASSERT_TRUE(waitUntil([&] { return w.isNull(); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return job.isNull(); }, 5000));
    // The gate opens only after window and job are gone, so a late answer finds nobody to write a
    // file.
    gate.open();
    EXPECT_EQ(store.requestCount(), 1u);
    // Nothing was saved: the first book's held page never reached a finished row.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

TEST(HarvestWindow, ExportKeepsIsbnAsTextAndCutsLongResults)
{
    QTemporaryDir dir;
    HarvestWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    const HarvestUi u(w);
    // Grid column c is sheet column c + 1 and grid row r is sheet row r + 1, since the workbook
    // counts from 1 and has a title row.
    w.grid().setCellText(1, 0, QStringLiteral("1"));
    w.grid().setCellText(1, 1, QStringLiteral("9788965700036"));
    // 14010 characters are kept whole, while the 14011 in column 7 come back cut to 14000.
    w.grid().setCellText(1, 6, QString(14010, QLatin1Char('a')));
    w.grid().setCellText(1, 7, QString(14011, QLatin1Char('b')));
    const QString target = dir.filePath(QStringLiteral("out.xlsx"));
    QString opened;
    // These file hooks are static, so they are reset right after the click before any assertion
    // can end the test.
    holdings::FileHooks::askSavePath = [&](QWidget*, const QString&, const QString&, const QString&) { return target; };
    holdings::FileHooks::openDocument = [&](const QString& path) { opened = path; };
    u.AdvGlassButton3->click();
    holdings::FileHooks::reset();

    EXPECT_EQ(opened, target);
    const platform::SheetData sheet = platform::readFirstSheet(target);
    // Column 9 of the title row is the heading for grid column 8.
    EXPECT_EQ(sheet.cell(1, 9), QStringLiteral("출판사서평"));
    EXPECT_EQ(sheet.cell(2, 2), QStringLiteral("9788965700036"));
    EXPECT_EQ(sheet.cell(2, 7).size(), 14010);
    EXPECT_EQ(sheet.cell(2, 8), QString(14000, QLatin1Char('b')));
    const auto table = w.exportTable();
    // The serial number is written as a number cell and the ISBN as text.
    EXPECT_EQ(table[1][0].kind, platform::CellOut::Number);
    EXPECT_EQ(table[1][1].kind, platform::CellOut::Text);
    EXPECT_TRUE(u.Panel1->isHidden());
}

TEST(HarvestWindow, ImportOfABadWorkbookIsRefusedWithItsMessage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.xlsx"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Plain text that no workbook reader can open.
    f.write("not a workbook");
    f.close();
    HarvestWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    const HarvestUi u(w);
    w.grid().setCellText(1, 1, QStringLiteral("9788965700036"));
    MessageCapture messages;
    {
        const testsupport::FileAnswers answer(path);
        u.Button12->click();
    }
    // The reason in the user's words first, the reader's own text after it.
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("작업이 취소되었습니다. Data확인요망-파일이 손상되었거나")))
        << messages.last().toStdString();
    // The grid keeps its two rows and the ISBN typed before the import.
    EXPECT_EQ(w.grid().gridRowCount(), 2);
    EXPECT_EQ(w.grid().cellText(1, 1), QStringLiteral("9788965700036"));  // the grid as it was
    EXPECT_TRUE(u.Panel1->isHidden());
}
