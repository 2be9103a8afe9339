// Run control of the search window and its checker host: which starts are
// refused and with what message, which rows a start visits, the idle state
// after a run, and what happens to a checker when the window goes.
#include "gui/search/librarysearchwindow.h"
#include "gui/widgets/tcolor.h"
#include "gui/search/windowcheckerhost.h"
#include "testhelpers.h"

#include "core/checker/checkerthread.h"
#include "core/checker/hosttable.h"
#include "httpfixture.h"
#include "messagecapture.h"

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

using holdingstest::ui;


using holdings::fromTColor;
using holdingstest::waitUntil;
namespace tc = holdings::tcolor;

namespace {

const QString kCambridge = "캠브리지";
// The start warning about libraries that have a recipe but no hosts.json entry.
QString noHostEntryWarning(const QString& names)
{
    return "hosts.json에 주소나 토큰이 없는 도서관: " + names + "\n(프로그램 폴더의 hosts.json: "
           + QCoreApplication::applicationDirPath() + "/hosts.json)";
}

enum class Button { Exe, SelExe, Range, Research };

void press(LibrarySearchWindow& w, Button b)
{
    switch (b) {
    case Button::Exe:
        ui(w).btnExe->click();
        break;
    case Button::SelExe:
        ui(w).btnSelExe->click();
        break;
    case Button::Range:
        ui(w).Button2->click();
        break;
    case Button::Research:
        ui(w).AdvGlassButton1->click();
        break;
    }
}

// A window with book rows and the overseas library 캠브리지 chosen. The
// checkers find no catalogue host in the empty host table, so every query
// fails at once with "재검색" and no request leaves the process.
class RunControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = std::make_unique<LibrarySearchWindow>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1400, 900);
        w->setCatalogueHosts(std::make_shared<engine::HostTable>());
    }

    void books(int count)
    {
        w->books().setBookRowCount(count);
        for (int r = 1; r <= count; ++r)
            w->books().setCellText(r, holdings::colIsbn, QString("97889000000%1").arg(r, 2, 10, QChar('0')));
    }

    void choose(catalogue::LibraryGroup group, const QStringList& names)
    {
        ui(*w).AdvGlassButton3->click();
        if (group == catalogue::LibraryGroup::OverseasUniversity)
            ui(*w).Button4->click();
        else if (group == catalogue::LibraryGroup::Public)
            ui(*w).Button3->click();
        else
            ui(*w).Button1->click();
        for (const QString& n : names)
            w->picker().setPicked(n, true);
        ui(*w).Button5->click();
    }

    bool idle() const { return w->runningChecker() == nullptr && ui(*w).btnExe->isEnabled(); }
    bool waitIdle() { return waitUntil([this] { return idle(); }); }

    // Rows whose colour says the checker finished them.
    QList<int> creamRows() const
    {
        QList<int> rows;
        for (int r = 1; r < w->books().gridRowCount(); ++r)
            if (w->books().rowColor(r) == fromTColor(tc::Cream))
                rows << r;
        return rows;
    }

    testsupport::MessageCapture messages{true};
    std::unique_ptr<LibrarySearchWindow> w;
};

} // namespace

TEST_F(RunControl, StartActionsRefuseBadFieldsWithAMessageAndKeepTheModeRule)
{
    // A start that passes every test runs the public checker, after the gauge
    // was reset; its only message names the library it has no catalogue host for.
    const QString starts;
    const QString noHost = noHostEntryWarning(QStringLiteral("강남도서관(서울) [항목 \"서울특별시교육청도서관\"]"));
    const QString noRows = LibrarySearchWindow::kRangeNoRowsMessage.arg(5);
    using Mode = engine::RunMode;
    struct Case {
        const char* name;
        Button button;
        std::optional<Button> startBefore;  // an earlier start that set the mode, if any
        QString e4, e5;
        bool ticked;
        int passes;
        QString message;
        Mode modeAfter;
    };
    const Case cases[] = {
        {"no library, mode still set", Button::Exe, Button::Range, "", "", false, 1, LibrarySearchWindow::kNoLibraryMessage, Mode::AllRows},
        {"range with both fields blank", Button::Range, Button::SelExe, " ", "", true, 1, LibrarySearchWindow::kRangeEmptyMessage, Mode::FromCurrentRow},
        {"range start not a number", Button::Range, Button::Exe, "x", "", true, 1, LibrarySearchWindow::kRangeNotNumberMessage, Mode::Range},
        {"range end not a number", Button::Range, Button::Exe, "2", "5행", true, 1, LibrarySearchWindow::kRangeNotNumberMessage, Mode::Range},
        {"range after the last row", Button::Range, Button::Exe, "7", "", true, 1, noRows, Mode::Range},
        {"range backwards", Button::Range, Button::Exe, "4", "2", true, 1, noRows, Mode::Range},
        {"range reaching past the grid", Button::Range, Button::Exe, "0", "9", true, 1, starts, Mode::Range},
        {"range start only", Button::Range, Button::Exe, " 3 ", "", true, 1, starts, Mode::Range},
        {"no pass", Button::Exe, std::nullopt, "", "", true, 0, LibrarySearchWindow::kPassesMessage, Mode::AllRows},
        {"current row", Button::SelExe, std::nullopt, "", "", true, 1, starts, Mode::FromCurrentRow},
        {"re-search before any start", Button::Research, std::nullopt, "", "", true, 1, starts, Mode::AllRows},
        {"re-search repeats the range", Button::Research, Button::Range, "2", "", true, 1, starts, Mode::Range},
        {"re-search checks the range too", Button::Research, Button::Range, "x", "", true, 1, LibrarySearchWindow::kRangeNotNumberMessage, Mode::Range},
        {"re-search without a pass", Button::Research, Button::Exe, "", "", true, 0, LibrarySearchWindow::kPassesMessage, Mode::AllRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        books(5);
        choose(catalogue::LibraryGroup::Public, {"강남도서관(서울)"});
        EXPECT_EQ(w->runMode(), std::nullopt);
        if (c.startBefore) {
            // The mode is set before the library test: a start without a ticked
            // library sets it and goes no further.
            w->picker().setChosenChecked(0, false);
            ui(*w).Edit4->setText("1");
            press(*w, *c.startBefore);
        }
        w->picker().setChosenChecked(0, c.ticked);
        ui(*w).Edit4->setText(c.e4);
        ui(*w).Edit5->setText(c.e5);
        ui(*w).SpinEdit1->setValue(c.passes);
        ui(*w).Label1->setText("before");
        messages.clear();

        press(*w, c.button);

        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(messages.texts(), QStringList{c.message == starts ? noHost : c.message});
        EXPECT_EQ(w->runMode(), c.modeAfter);
        if (c.message == starts)
            EXPECT_TRUE(ui(*w).Label1->text().endsWith("   /   5")) << ui(*w).Label1->text().toStdString();
        else
            EXPECT_EQ(ui(*w).Label1->text(), "before");
    }
}

TEST_F(RunControl, EachStartVisitsTheRowsOfItsMode)
{
    struct Case {
        const char* name;
        Button button;
        QString e4, e5;
        int current;
        QList<int> rows;
    };
    const Case cases[] = {
        {"from the first row", Button::Exe, "", "", 4, {1, 2, 3, 4, 5}},
        {"from the current row", Button::SelExe, "", "", 3, {3, 4, 5}},
        {"range", Button::Range, "2", "3", 5, {2, 3}},
        {"range start only", Button::Range, "4", "", 1, {4, 5}},
        {"range end only", Button::Range, "", "2", 5, {1, 2}},
        {"range clipped to the book rows", Button::Range, "-3", "99", 1, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        books(5);
        choose(catalogue::LibraryGroup::OverseasUniversity, {kCambridge});
        const int col = w->books().resultColumnOf(kCambridge);
        ASSERT_EQ(col, 13);
        ui(*w).Edit4->setText(c.e4);
        ui(*w).Edit5->setText(c.e5);
        w->books().setCurrentRow(c.current);
        messages.clear();

        press(*w, c.button);
        ASSERT_TRUE(waitIdle());

        EXPECT_EQ(creamRows(), c.rows);
        for (int r = 1; r <= 5; ++r) {
            const bool visited = c.rows.contains(r);
            EXPECT_EQ(w->books().cellText(r, col), visited ? "재검색" : "") << r;
        }
        EXPECT_EQ(w->books().cellText(0, col), kCambridge);
        EXPECT_EQ(ui(*w).Label1->text(), QString("%1   /   5").arg(c.rows.last()));
        EXPECT_EQ(ui(*w).Gauge1->value(), c.rows.last());
        EXPECT_EQ(w->books().currentRow(), c.rows.last());
        // The checker's one notice about the library it cannot reach.
        EXPECT_EQ(messages.texts(), QStringList{noHostEntryWarning(kCambridge)});
    }
}

TEST_F(RunControl, ResearchOnlyRunsFromPassTwoAndQueriesOnlyResearchCells)
{
    books(4);
    choose(catalogue::LibraryGroup::OverseasUniversity, {kCambridge});
    const int col = w->books().resultColumnOf(kCambridge);
    // A held verdict, a cell to search again (red so that a rewrite shows), an
    // empty cell never searched, and one padded with blanks.
    w->books().setCellText(1, col, "소장");
    w->books().setCellFontColor(1, col, fromTColor(tc::Red));
    w->books().setCellText(2, col, "재검색");
    w->books().setCellFontColor(2, col, fromTColor(tc::Red));
    w->books().setCellText(4, col, " 재검색 ");

    ui(*w).AdvGlassButton1->click();
    EXPECT_EQ(w->runMode(), engine::RunMode::AllRows);
    ASSERT_TRUE(waitIdle());
    // One pass, the second: at least that one runs.
    EXPECT_EQ(ui(*w).Label3->text(), "총 검색횟수 2 회 중, 2 회째 복본검색 중입니다......");

    EXPECT_EQ(w->books().cellText(1, col), "소장");
    EXPECT_EQ(w->books().cellFontColor(1, col), fromTColor(tc::Red));
    EXPECT_EQ(w->books().cellText(2, col), "재검색");
    EXPECT_EQ(w->books().cellFontColor(2, col), fromTColor(tc::Black));  // queried again
    EXPECT_EQ(w->books().cellText(3, col), "");                          // never queried
    EXPECT_EQ(w->books().cellText(4, col), "재검색");
    EXPECT_EQ(creamRows(), (QList<int>{1, 2, 3, 4}));

    // A normal start after it queries every cell from pass 1 again.
    ui(*w).btnExe->click();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(ui(*w).Label3->text(), "총 검색횟수 1 회 중, 1 회째 복본검색 중입니다......");
    EXPECT_EQ(w->books().cellText(1, col), "재검색");
    EXPECT_EQ(w->books().cellText(3, col), "재검색");
}

TEST_F(RunControl, TheEndStepLeavesTheWindowIdle)
{
    books(2);
    choose(catalogue::LibraryGroup::OverseasUniversity, {kCambridge});
    ui(*w).SpinEdit1->setValue(3);
    ui(*w).btnExe->click();
    // Started: start controls off at once, pause and stop on.
    EXPECT_FALSE(ui(*w).btnExe->isEnabled());
    EXPECT_FALSE(ui(*w).AdvGlassButton3->isEnabled());
    EXPECT_FALSE(ui(*w).PageControl1->isEnabled());
    EXPECT_FALSE(ui(*w).SpinEdit1->isEnabled());
    EXPECT_TRUE(ui(*w).btnStop->isEnabled());
    EXPECT_FALSE(ui(*w).Label3->isHidden());
    ASSERT_TRUE(waitIdle());

    for (QWidget* c : std::initializer_list<QWidget*>{ui(*w).btnElxImport, ui(*w).btnExe, ui(*w).btnSelExe, ui(*w).btnRangeExe,
                                                       ui(*w).btnResultSave, ui(*w).Btn_ALLClear, ui(*w).btnResultClr,
                                                       ui(*w).PageControl1, ui(*w).SpinEdit1, ui(*w).AdvGlassButton1,
                                                       ui(*w).AdvGlassButton3})
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_FALSE(ui(*w).btnPause->isEnabled());
    EXPECT_FALSE(ui(*w).btnRestart->isEnabled());
    EXPECT_FALSE(ui(*w).btnStop->isEnabled());
    EXPECT_TRUE(ui(*w).Label3->isHidden());
    EXPECT_TRUE(ui(*w).Panel1->isHidden());
    EXPECT_EQ(ui(*w).Label3->text(), "총 검색횟수 3 회 중, 3 회째 복본검색 중입니다......");
}

TEST_F(RunControl, PauseRestartAndStopWithoutARunningChecker)
{
    ui(*w).btnPause->click();
    EXPECT_TRUE(ui(*w).Panel1->isHidden());
    ui(*w).btnRestart->click();
    EXPECT_TRUE(ui(*w).Panel1->isHidden());

    // Stop with nothing running gives the start controls back at once.
    ui(*w).btnExe->setEnabled(false);
    ui(*w).SpinEdit1->setEnabled(false);
    ui(*w).btnStop->setEnabled(true);
    ui(*w).btnStop->click();
    EXPECT_TRUE(ui(*w).btnExe->isEnabled());
    EXPECT_TRUE(ui(*w).SpinEdit1->isEnabled());
    EXPECT_FALSE(ui(*w).btnStop->isEnabled());
    EXPECT_FALSE(ui(*w).btnPause->isEnabled());
    EXPECT_FALSE(ui(*w).btnRestart->isEnabled());
}

TEST_F(RunControl, PublicGroupStartsThePublicChecker)
{
    books(1);
    const QString name = catalogue::LibraryTable::builtIn().names(catalogue::LibraryGroup::Public).first();
    choose(catalogue::LibraryGroup::Public, {name});
    ASSERT_EQ(w->picker().chosenCount(), 1);
    ui(*w).btnExe->click();
    ASSERT_TRUE(waitIdle());
    // The library's catalogue is reached through an entry shared by several.
    EXPECT_EQ(messages.texts(), QStringList{noHostEntryWarning(name + " [항목 \"서울특별시교육청도서관\"]")});
    EXPECT_EQ(ui(*w).Label1->text(), "1   /   1");
}

TEST_F(RunControl, ARegionTickedWithoutHostEntriesIsCountedAndListedWholeInTheDetails)
{
    // The shipped hosts.json has no entries; a user ticks 150 public libraries.
    books(1);
    const QStringList names =
        catalogue::LibraryTable::builtIn().names(catalogue::LibraryGroup::Public).first(150);
    choose(catalogue::LibraryGroup::Public, names);
    ASSERT_EQ(w->picker().chosenCount(), 150);
    messages.clear();  // the picker's word about choosing many
    ui(*w).btnExe->click();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(messages.texts().size(), 1) << messages.texts().join("\n|").toStdString();
    EXPECT_EQ(messages.parents().value(0), w.get());

    // The details: each list's heading, then its libraries a line each; every ticked
    // library once.
    const QStringList lists = messages.details().value(0).split("\n\n");
    const QStringList noEntry = lists.value(0).split("\n");
    const QStringList noRecipe = lists.value(1).split("\n", Qt::SkipEmptyParts);
    EXPECT_EQ(noEntry.first(), "hosts.json에 주소나 토큰이 없는 도서관:");
    if (!noRecipe.isEmpty()) {
        EXPECT_EQ(noRecipe.first(), "검색 방법이 없는 도서관:");
    }
    const QStringList listed = noEntry.mid(1) + noRecipe.mid(1);
    ASSERT_EQ(listed.size(), 150) << messages.details().value(0).toStdString();
    for (const QString& name : names)
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const QString& l) { return l.section(" [", 0, 0) == name; }),
                  1) << name.toStdString();
    // The text: the first five as the details name them, the rest counted, the file.
    ASSERT_GT(noEntry.size(), 6);
    EXPECT_TRUE(messages.last().startsWith(
        noHostEntryWarning(noEntry.mid(1, 5).join(", ") + QString(" 외 %1곳").arg(noEntry.size() - 6))))
        << messages.last().toStdString();
}

// --- the checker host ----------------------------------------------------------------

TEST(WindowCheckerHost, CallsFromAWorkerAreCarriedOutOnTheUiThread)
{
    testsupport::MessageCapture messages(true);
    LibrarySearchWindow w;
    w.books().setBookRowCount(2);
    w.picker().showGroup(catalogue::LibraryGroup::OverseasUniversity);
    w.picker().setPicked(kCambridge, true);
    w.books().setResultLibraries({kCambridge});
    w.books().setCellText(2, holdings::colIsbn, "8979140630");
    auto host = w.checkerHost();

    struct Seen {
        int rows = 0, column = 0;
        QString isbn, written, header, rewritten, title, rowCell;
        bool onUiThread = true;
    };
    QThread* uiThread = QThread::currentThread();
    auto worker = std::async(std::launch::async, [&] {
        Seen s;
        s.rows = host->rowCount();
        s.column = host->resultColumnOf(kCambridge);
        s.isbn = host->cellText(2, holdings::colIsbn);
        host->writeResult(2, s.column, "미소장", tc::Blue);
        host->writeResult(0, s.column, "소장", tc::Red);   // header row: ignored
        host->writeResult(3, s.column, "소장", tc::Red);   // beyond the grid: ignored
        host->setRowColour(2, tc::Lime);
        host->setStatus("캠브리지");
        host->setCaption(engine::CheckerHost::Caption::Rows, "2   /   2");
        host->log("http://catalogue/isbn=8979140630");
        // A read sees the reports made before it, whether or not the window
        // has shown them yet.
        s.written = host->cellText(2, s.column);
        s.header = host->cellText(0, s.column);
        host->writeResult(2, s.column, "소장", tc::Red);
        host->writeResult(2, holdings::colTitle, "제목", tc::Black);
        host->setStatus("캠브리지 2");
        host->setCurrentRow(2);
        s.rewritten = host->cellText(2, s.column);
        const engine::CheckerHost::RowInputs in = host->readRow(2, holdings::kBookColumns);
        s.title = in.books.value(holdings::colTitle);
        s.rowCell = in.chosen.empty() ? QString() : in.chosen.front().cell;
        s.onUiThread = QThread::currentThread() == uiThread;
        return s;
    });
    ASSERT_TRUE(waitUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const Seen s = worker.get();
    EXPECT_FALSE(s.onUiThread);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.column, 13);
    EXPECT_EQ(s.isbn, "8979140630");
    EXPECT_EQ(s.header, kCambridge);
    EXPECT_EQ(s.written, "미소장");
    EXPECT_EQ(s.rewritten, "소장");
    EXPECT_EQ(s.title, "제목");
    EXPECT_EQ(s.rowCell, "소장");

    // The window shows the reports by the next frame.
    ASSERT_TRUE(waitUntil([&] { return ui(w).Label1->text() == "2   /   2" && w.books().currentRow() == 2; }));
    EXPECT_EQ(w.books().cellText(2, 13), "소장");
    EXPECT_EQ(w.books().cellFontColor(2, 13), fromTColor(tc::Red));
    EXPECT_EQ(w.books().cellText(2, holdings::colTitle), "제목");
    EXPECT_EQ(w.books().gridRowCount(), 3);
    EXPECT_EQ(w.books().rowColor(2), fromTColor(tc::Lime));
    EXPECT_EQ(ui(w).Edit1->text(), "캠브리지 2");
    EXPECT_EQ(ui(w).Label1->text(), "2   /   2");
    EXPECT_EQ(ui(w).Memo3->toPlainText(), "http://catalogue/isbn=8979140630");
}

// The window going, closed or destroyed: reports still queued never reach it, and
// every later call of its checker host ends with HostGone. (A call waiting at that
// moment is woken by the window's link itself: windowcalls_test.)
TEST(WindowCheckerHost, AfterTheWindowGoesQueuedReportsAreDroppedAndEveryCallEnds)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        auto w = std::make_unique<LibrarySearchWindow>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->books().setBookRowCount(1);
        w->books().setResultLibraries({kCambridge});
        auto host = w->checkerHost();
        const QString caption = ui(*w).Label1->text();
        // The UI thread does not run its loop: reports do not wait for it.
        auto worker = std::async(std::launch::async, [host] {
            host->writeResult(1, 13, "소장", tc::Red);
            host->setRowColour(1, tc::Lime);
            host->setCaption(engine::CheckerHost::Caption::Rows, "1   /   1");
        });
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        worker.get();
        if (destroy)
            w.reset();
        else
            w->close();
        // The reports' flush was posted before the window went; it runs (or is dropped) here.
        QCoreApplication::processEvents();
        EXPECT_THROW(host->writeResult(1, 13, "미소장", tc::Blue), engine::HostGone);
        EXPECT_THROW(host->rowCount(), engine::HostGone);
        EXPECT_THROW(host->endRun(), engine::HostGone);
        EXPECT_THROW(host->warn("x", {}), engine::HostGone);
        if (!destroy) {
            EXPECT_EQ(w->books().cellText(1, 13), "");
            EXPECT_EQ(w->books().rowColor(1), fromTColor(tc::White));
            EXPECT_EQ(ui(*w).Label1->text(), caption);
        }
    }
}

// --- closing the window during a run -------------------------------------------------

namespace {

// inMdi: the window sits in an MDI area as the main window shows it, and the
// user closes its frame.
void closeMidRun(bool inMdi)
{
    testsupport::MessageCapture messages(true);
    testsupport::HttpFixture server;
    holdingstest::Gate gate;
    server.onCall("GET", "/asia/catalogue/catalogue.asp", [&](const testsupport::RecordedRequest&) {
        gate.waitOpen(std::chrono::seconds(10));  // answers slowly
        return testsupport::FixtureResponse::page("ISBN-13: 9788965700036");
    });
    holdingstest::RedirectScope redirect({server.baseUrl(), "", ""});
    auto hosts = std::make_shared<engine::HostTable>();
    hosts->set(kCambridge, engine::HostEntry{"www.cambridge.example", {}, false});

    auto* w = new LibrarySearchWindow;  // frees itself when closed
    ASSERT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
    w->setCatalogueHosts(hosts);
    QMdiArea area;
    QMdiSubWindow* frame = nullptr;
    if (inMdi) {
        frame = area.addSubWindow(w);
        frame->setAttribute(Qt::WA_DeleteOnClose);
        area.resize(1400, 900);
        area.show();
        frame->showMaximized();
    } else {
        w->resize(1400, 900);
        w->show();
    }
    w->books().setBookRowCount(3);
    for (int r = 1; r <= 3; ++r)
        w->books().setCellText(r, holdings::colIsbn, "9788965700036");
    ui(*w).AdvGlassButton3->click();
    ui(*w).Button4->click();
    w->picker().setPicked(kCambridge, true);
    ui(*w).btnExe->click();

    ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= 1; }));
    QPointer<engine::CheckerThread> checker = w->runningChecker();
    ASSERT_TRUE(checker);
    QPointer<LibrarySearchWindow> window = w;
    if (inMdi)
        frame->close();
    else
        w->close();

    // The checker ends and frees itself while the server still holds its answer.
    EXPECT_TRUE(waitUntil([&] { return window.isNull() && checker.isNull(); }, 10000));
    gate.open();
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(messages.texts().isEmpty());
}

} // namespace

TEST(SearchWindowClose, ClosingMidRunEndsTheCheckerWithoutTouchingTheWindow)
{
    closeMidRun(false);
}

TEST(SearchWindowClose, ClosingTheMdiFrameMidRunEndsTheCheckerToo)
{
    closeMidRun(true);
}
