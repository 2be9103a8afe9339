// The harvest window: start checks, folders, runs against loopback stores with
// their files, failure messages, pause / restart / stop, closing mid-run, and
// the workbook import and export.
#include "app/toolwindows.h"
#include "core/harvest/harvestjobs.h"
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
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::MessageCapture;
using testsupport::RecordedRequest;
using testsupport::waitUntil;

namespace {

const QString kContents = QStringLiteral("<div>1장<br>2장</div>");

harvest::NetLimits quickLimits()
{
    harvest::NetLimits l;
    l.connectMs = 2000;
    l.readMs = 2000;
    l.totalMs = 5000;
    return l;
}

std::unique_ptr<HarvestWindow> windowFor(const HttpFixture& store)
{
    auto w = std::make_unique<HarvestWindow>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setSiteHosts(testsupport::allSitesAt(store));
    w->setNetLimits(quickLimits());
    return w;
}

void tick(QCheckBox* box, QLineEdit* edit, const QString& folder)
{
    box->setChecked(true);
    edit->setText(folder);
}

// A workbook with the given ISBNs in its second column, under a title row.
QString workbookWith(const QTemporaryDir& dir, const QStringList& isbns)
{
    platform::SheetOut sheet;
    sheet.rows << QVector<platform::CellOut>{platform::CellOut::text(QStringLiteral("No")),
                                            platform::CellOut::text(QStringLiteral("ISBN")),
                                            platform::CellOut::text(QStringLiteral("서명"))};
    for (int i = 0; i < isbns.size(); ++i)
        sheet.rows << QVector<platform::CellOut>{platform::CellOut::number(QString::number(i + 1)),
                                                platform::CellOut::number(isbns[i]),
                                                platform::CellOut::text(QStringLiteral("책 %1").arg(i + 1)),
                                                platform::CellOut::text(QStringLiteral("저자")),
                                                platform::CellOut::text(QStringLiteral("출판사")),
                                                platform::CellOut::text(QStringLiteral("무시"))};
    const QString path = dir.filePath(QStringLiteral("books.xlsx"));
    platform::writeXlsx(path, {sheet});
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(HarvestWindow, OpensFromTheMenuWithItsFrame)
{
    const shell::ToolFactory make = shell::toolFactory(shell::Tool::Harvest, {});
    ASSERT_TRUE(bool(make));
    std::unique_ptr<QWidget> w(make());
    EXPECT_EQ(w->objectName(), QStringLiteral("frmKyoboExtIndex"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("목차 해제 이미지 다운로드"));
    auto* h = static_cast<HarvestWindow*>(w.get());
    EXPECT_EQ(h->Rdo_TargetButtons->checkedId(), 0);
    EXPECT_EQ(h->gridRowCount(), 2);
    for (QWidget* off : {static_cast<QWidget*>(h->Edit1), static_cast<QWidget*>(h->Button9),
                         static_cast<QWidget*>(h->Edit6), static_cast<QWidget*>(h->Button16),
                         static_cast<QWidget*>(h->btnPause), static_cast<QWidget*>(h->btnStop)})
        EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    EXPECT_EQ(h->Memo9->toPlainText(), QStringLiteral("Memo9"));
}

TEST(HarvestWindow, StartChecksOfBothPagesInOrder)
{
    HarvestWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.setSiteHosts({});  // no hosts: a start that passes its checks stops at the host message
    MessageCapture messages;
    const auto listStart = [&] {
        messages.clear();
        w.AdvGlassButton1Click();
        return messages.last();
    };
    EXPECT_EQ(listStart(), HarvestWindow::kNoIsbnMessage);
    w.Memo1->setPlainText(QStringLiteral("\n"));  // one empty line counts
    EXPECT_EQ(listStart(), HarvestWindow::kNoItemMessage);
    w.CB_savefolder2->setChecked(true);
    w.CB_savefolder4->setChecked(true);
    EXPECT_EQ(listStart(), QStringLiteral("목차를 저장할 폴더를 지정해야합니다."));
    w.Edit2->setText(QStringLiteral(" "));
    EXPECT_EQ(listStart(), QStringLiteral("출판사서평을 저장할 폴더를 지정해야합니다."));
    w.Edit4->setText(QStringLiteral("/tmp/"));
    EXPECT_TRUE(listStart().contains(QStringLiteral("harvest.bookstore")));
    EXPECT_FALSE(w.runActive());

    const auto gridStart = [&] {
        messages.clear();
        w.AdvGlassButton2Click();
        return messages.last();
    };
    EXPECT_EQ(gridStart(), HarvestWindow::kNoListMessage);
    w.setCellText(1, 1, QStringLiteral("9788965700036"));
    EXPECT_EQ(gridStart(), HarvestWindow::kNoItemMessage);
    w.CB_savefolder5->setChecked(true);
    w.CB_savefolder7->setChecked(true);
    EXPECT_EQ(gridStart(), QStringLiteral("이미지를 저장할 폴더를 지정해야합니다."));
    w.Edit5->setText(QStringLiteral("/tmp/c/"));
    EXPECT_EQ(gridStart(), QStringLiteral("책소개를 저장할 폴더를 지정해야합니다."));
    // Two text items in one folder would write one file name twice.
    tick(w.CB_savefolder7, w.Edit7, QStringLiteral("/tmp/t/"));
    tick(w.CB_savefolder8, w.Edit8, QStringLiteral(" /tmp/t"));
    EXPECT_EQ(gridStart(), HarvestWindow::kSharedFolderMessage);
    w.Edit8->setText(QStringLiteral("/tmp/u/"));
    EXPECT_TRUE(gridStart().contains(QStringLiteral("harvest.bookstore")));
    EXPECT_FALSE(w.runActive());
}

TEST(HarvestWindow, SaveBoxesAndTheFolderButton)
{
    HarvestWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    QString answer;
    HarvestWindow::folderPicker = [&answer](QWidget*, const QString& title) {
        EXPECT_EQ(title, QStringLiteral("폴더 지정"));
        return answer;
    };
    w.CB_savefolder3->setChecked(true);
    EXPECT_TRUE(w.Edit3->isEnabled());
    EXPECT_TRUE(w.Button8->isEnabled());
    answer = QStringLiteral("/data/books");
    w.Button8->click();
    EXPECT_EQ(w.Edit3->text(), QStringLiteral("/data/books/"));
    answer = QString();  // cancelled
    w.Button8->click();
    EXPECT_EQ(w.Edit3->text(), QStringLiteral("/data/books/"));
    answer = QStringLiteral("/");
    w.Button8->click();
    EXPECT_EQ(w.Edit3->text(), QStringLiteral("/"));
    w.CB_savefolder3->setChecked(false);
    EXPECT_FALSE(w.Edit3->isEnabled());
    EXPECT_FALSE(w.Button8->isEnabled());
    EXPECT_EQ(w.Edit3->text(), QStringLiteral("/"));
    // The grid page's buttons fill their own edits.
    w.CB_savefolder6->setChecked(true);
    answer = QStringLiteral("/data/reviews");
    w.Button16->click();
    EXPECT_EQ(w.Edit6->text(), QStringLiteral("/data/reviews/"));
    HarvestWindow::resetFolderPicker();
}

TEST(HarvestWindow, ListRunWritesFilesAndReadsTheMemoOnce)
{
    HttpFixture store;
    testsupport::Gate gate;
    testsupport::serveBookstoreHeldAt(store, gate, "", kContents);
    QTemporaryDir dir;
    auto w = windowFor(store);
    MessageCapture messages;
    w->Memo1->setPlainText(QStringLiteral("9788965700036\n\n979-11-6254-064-0\n"));
    tick(w->CB_savefolder2, w->Edit2, dir.path() + QLatin1Char('/'));
    w->Com_fileExtension->setCurrentIndex(1);
    w->RadioGroup1Buttons->button(1)->setChecked(true);
    w->AdvGlassButton1->click();
    ASSERT_TRUE(w->runActive());
    EXPECT_FALSE(w->AdvGlassButton1->isEnabled());
    EXPECT_FALSE(w->AdvGlassButton2->isEnabled());
    EXPECT_EQ(w->Gauge1->maximum(), 3);
    // The window keeps working, and an edit of the memo does not move the run.
    ASSERT_TRUE(waitUntil([&] { return store.requestCount() >= 1; }, 5000));
    w->Memo1->setPlainText(QStringLiteral("1111111111111"));
    w->AdvGlassButton1->click();  // refused while a run is active
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !w->runActive(); }, 10000));

    EXPECT_EQ(w->Gauge1->value(), 3);
    EXPECT_TRUE(w->AdvGlassButton1->isEnabled());
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.last().toStdString();
    EXPECT_EQ(store.requestCount(), 2u);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("9788965700036_목차.cnt"))).left(2), QByteArray("\xFF\xFE"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("9791162540640_목차.cnt"))));
    EXPECT_TRUE(w->requestLog().contains(QStringLiteral("barcode=9791162540640")));
}

TEST(HarvestWindow, AFailedRunSaysWhereAndWhy)
{
    HttpFixture store;
    store.on("GET", "/product/detailViewKor.laf", FixtureResponse::page("down", "text/plain", 500));
    QTemporaryDir dir;
    auto w = windowFor(store);
    MessageCapture messages;
    w->Memo1->setPlainText(QStringLiteral("9788965700036\n9791162540640"));
    tick(w->CB_savefolder2, w->Edit2, dir.path());
    w->AdvGlassButton1Click();
    ASSERT_TRUE(waitUntil([&] { return !messages.texts().isEmpty(); }, 10000));
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("처리 실패!!!\n1번째 줄, ISBN 9788965700036: 상품 페이지 요청 실패")))
        << messages.last().toStdString();
    EXPECT_EQ(w->Gauge1->value(), 0);
    EXPECT_FALSE(w->runActive());
    EXPECT_TRUE(w->AdvGlassButton1->isEnabled());
}

TEST(HarvestWindow, GridRunPauseRestartAndStop)
{
    HttpFixture store;
    testsupport::Gate gate;
    testsupport::serveBookstoreHeldAt(store, gate, "barcode=9780000000002", kContents);
    QTemporaryDir dir;
    auto w = windowFor(store);
    MessageCapture messages;
    ASSERT_TRUE(w->importWorkbook(workbookWith(dir, {QStringLiteral("9780000000001"), QStringLiteral("9780000000002"),
                                                     QStringLiteral("9780000000003"), QStringLiteral("9780000000004")})));
    EXPECT_EQ(messages.last(), QStringLiteral("엑셀 타이틀바를 제외한 4건을 읽어들였습니다."));
    EXPECT_EQ(w->gridRowCount(), 5);
    EXPECT_EQ(w->cellText(2, 1), QStringLiteral("9780000000002"));
    EXPECT_EQ(w->cellText(2, 4), QStringLiteral("출판사"));
    EXPECT_EQ(w->cellText(2, 5), QString());
    tick(w->CB_savefolder8, w->Edit8, dir.path() + QLatin1Char('/'));
    w->setCurrentGridRow(2);
    w->AdvGlassButton4->click();  // from the current row
    ASSERT_TRUE(w->runActive());
    EXPECT_EQ(w->Edit9->text(), QStringLiteral("2"));
    EXPECT_EQ(w->Gauge1->maximum(), 5);
    ASSERT_TRUE(waitUntil([&] { return w->btnPause->isEnabled(); }, 5000));
    EXPECT_FALSE(w->AdvGlassButton2->isEnabled());

    ASSERT_TRUE(waitUntil([&] { return store.requestCount() >= 1; }, 5000));
    w->btnPause->click();
    EXPECT_FALSE(w->Panel1->isHidden());
    EXPECT_EQ(w->Panel1->text(), QStringLiteral("일시정지"));
    EXPECT_TRUE(w->btnRestart->isEnabled());
    EXPECT_FALSE(w->btnPause->isEnabled());
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return w->Gauge1->value() == 2; }, 5000));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(store.requestCount(), 1u);  // held before row 3
    EXPECT_EQ(w->currentGridRow(), 2);
    EXPECT_EQ(w->cellText(2, 6), QStringLiteral("1장\r\n2장"));

    w->btnRestart->click();
    EXPECT_TRUE(w->btnPause->isEnabled());
    EXPECT_FALSE(w->btnRestart->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !w->runActive(); }, 10000));
    EXPECT_EQ(w->Gauge1->value(), 4);
    EXPECT_EQ(w->cellText(1, 6), QString());  // above the current row: untouched
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("9780000000004.txt"))));
    for (QPushButton* b : {w->btnPause, w->btnRestart, w->btnStop})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(w->AdvGlassButton2->isEnabled());

    // Stop: the run ends before its next row, the buttons back to idle.
    gate.close();
    w->AdvGlassButton2->click();
    ASSERT_TRUE(waitUntil([&] { return store.requestCount() >= 5; }, 5000));  // row 2 held
    w->btnStop->click();
    EXPECT_FALSE(w->btnStop->isEnabled());
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !w->runActive(); }, 10000));
    EXPECT_EQ(store.requestCount(), 5u);
    EXPECT_EQ(w->Gauge1->value(), 2);
    EXPECT_TRUE(w->AdvGlassButton4->isEnabled());
    EXPECT_TRUE(messages.texts().size() == 1) << messages.last().toStdString();
}

TEST(HarvestWindow, ClosingMidRunEndsTheJobWithoutTouchingTheWindow)
{
    HttpFixture store;
    testsupport::Gate gate;
    testsupport::serveBookstoreHeldAt(store, gate, "", kContents);
    QTemporaryDir dir;
    QPointer<HarvestWindow> w = new HarvestWindow;
    w->setSiteHosts(testsupport::allSitesAt(store));
    w->setNetLimits(quickLimits());
    w->Memo1->setPlainText(QStringLiteral("9788965700036\n9791162540640"));
    tick(w->CB_savefolder2, w->Edit2, dir.path());
    w->show();
    w->AdvGlassButton1Click();
    ASSERT_TRUE(waitUntil([&] { return store.requestCount() >= 1; }, 5000));
    QPointer<QThread> job(w->runningJob());
    ASSERT_TRUE(job);
    w->close();
    ASSERT_TRUE(waitUntil([&] { return w.isNull(); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return job.isNull(); }, 5000));
    gate.open();
    EXPECT_EQ(store.requestCount(), 1u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

TEST(HarvestWindow, ExportKeepsIsbnAsTextAndCutsLongResults)
{
    QTemporaryDir dir;
    HarvestWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.setCellText(1, 0, QStringLiteral("1"));
    w.setCellText(1, 1, QStringLiteral("9788965700036"));
    w.setCellText(1, 6, QString(14010, QLatin1Char('a')));
    w.setCellText(1, 7, QString(14011, QLatin1Char('b')));
    const QString target = dir.filePath(QStringLiteral("out.xlsx"));
    QString opened;
    holdings::FileHooks::askSavePath = [&](QWidget*, const QString&, const QString&, const QString&) { return target; };
    holdings::FileHooks::openDocument = [&](const QString& path) { opened = path; };
    w.AdvGlassButton3->click();
    holdings::FileHooks::reset();

    EXPECT_EQ(opened, target);
    const platform::SheetData sheet = platform::readFirstSheet(target);
    EXPECT_EQ(sheet.cell(1, 9), QStringLiteral("출판사서평"));
    EXPECT_EQ(sheet.cell(2, 2), QStringLiteral("9788965700036"));
    EXPECT_EQ(sheet.cell(2, 7).size(), 14010);
    EXPECT_EQ(sheet.cell(2, 8), QString(14000, QLatin1Char('b')));
    const auto table = w.exportTable();
    EXPECT_EQ(table[1][1].kind, platform::CellOut::Text);
    EXPECT_TRUE(w.Panel1->isHidden());
}

TEST(HarvestWindow, ImportOfABadWorkbookIsRefusedWithItsMessage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.xlsx"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a workbook");
    f.close();
    HarvestWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    MessageCapture messages;
    EXPECT_FALSE(w.importWorkbook(path));
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("작업이 취소되었습니다. Data확인요망-")));
    EXPECT_EQ(w.gridRowCount(), 2);
}
