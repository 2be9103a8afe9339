/*
 * Tests of the search window outside a run: its state when created, importing a book workbook into
 * the grid and what an import keeps or drops, the library picker and the result columns it adds,
 * the notepad's save, the floating panels, the export's cell kinds, and editing, painting and
 * sizing in the book grid. Each fixture test gets a fresh window from SetUp, a temporary folder
 * for its files, a message capture whose answers decide the window's questions, and FileAnswers,
 * whose openPath and savePath answer the file dialogs. The last test builds a bare BookTableModel
 * and BookGrid and checks, after each change, that the screen matches a full repaint.
 */
#include "gui/search/librarysearchwindow.h"
#include "core/checker/hosttable.h"
#include "gui/widgets/tcolor.h"
#include "testhelpers.h"

#include "core/text/codepage.h"
#include "fileaccess.h"
#include "filesizelimit.h"
#include "messagecapture.h"
#include "progresscanceller.h"
#include "clippedtext.h"
#include "programstyle.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QToolButton>
#include "gui/widgets/memodropdown.h"
#include <QProgressBar>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QHeaderView>
#include <QApplication>
#include <QMouseEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using holdingstest::ui;


using holdings::fromTColor;
namespace tc = holdings::tcolor;
using holdingstest::FileAnswers;

namespace {

// The text the picker shows when the eleventh library is picked; the pick test expects it exactly
// once, with no repeat for the twelfth.
const QString kSpeedWarning = "검색대상이 10개이상이 되면 복본검색하는 속도가 느려질 수 있습니다.\n"
                              "사용중인 PC의 성능에 따라 검색 속도는 차이가 생길 수 있습니다.";

// Whether a cell of the column shows text whole: the style's text margins on both
// sides and the grid line leave it room in the view's font.
bool showsWhole(const QTableView& view, int column, const QString& text)
{
    // The margin per side is the style's focus-frame margin plus one pixel; with a metric of 2
    // that is 3 px a side.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    // The grid line takes one pixel only when the grid is shown. Example: a 100 px column with the
    // grid on and a 3 px margin leaves 100 - 1 - 6 = 93 px.
    const int room = view.columnWidth(column) - (view.showGrid() ? 1 : 0) - 2 * margin;
    // Measured in the view's font, the one its cells draw in, not the header's font.
    return QFontMetrics(view.font()).horizontalAdvance(text) <= room;
}

// Fixture for the window tests. Members are destroyed in reverse order of declaration, so the
// window goes first, before the dialog answers, the message capture and the temporary folder.
class SearchWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An invalid temporary folder would make every path() meaningless, so the test ends here
        // before a window exists.
        ASSERT_TRUE(dir.isValid());
        w = std::make_unique<LibrarySearchWindow>();
        // A new window frees itself on close. That is checked here and then turned off, so that
        // the unique_ptr stays its only owner and a close in a test cannot free it twice.
        EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        // Tests that measure the layout replace this window or resize it themselves.
        w->resize(1400, 900);
    }

    // All test files live in the temporary folder, which is removed with the fixture.
    QString path(const QString& name) const { return dir.filePath(name); }

    // Three books; the ISBN of the second holds two ISBNs.
    QString threeBookList()
    {
        // Each call rewrites the same books.xlsx, so a second call gives the same list again. The
        // failure test relies on this when it reads the file's bytes.
        const QString file = path("books.xlsx");
        // Columns follow the layout the import message names: serial, issuer, ISBN, add-code,
        // title, author, publisher, date, price, note, pages, format, etc. The second book's ISBN
        // cell holds two ISBNs joined by a comma and its last cell "x" lands in colEtc; the third
        // book fills only serial, ISBN and title.
        holdingstest::writeTextSheet(file, {holdingstest::bookListHeader(),
                                            {"1", "가출판", "9788965700036", "03810", "첫책", "김저자", "가출판", "2015", "15000", "", "300", "A5", ""},
                                            {"2", "", "89-7914-063-0,9791155550012", "", "둘째책", "", "", "", "", "", "", "", "x"},
                                            {"3", "", "1234567890", "", "셋째책", "", "", "", "", "", "", "", ""}});
        return file;
    }

    // AdvGlassButton3 opens the picker panel and Button3 switches it to the public group, whose
    // caption the picker test checks.
    void openPublicGroup()
    {
        ui(*w).AdvGlassButton3->click();
        ui(*w).Button3->click();
    }

    QTemporaryDir dir;
    testsupport::MessageCapture messages{true};
    FileAnswers files;
    std::unique_ptr<LibrarySearchWindow> w;
};

} // namespace

// A fresh window has no run mode, no group caption, a header row plus one empty book row, the 13
// book columns and no result columns. Its floating panels are hidden, and pause, restart and stop
// are off until a run starts.
TEST_F(SearchWindow, OpensWithTheCreationState)
{
    EXPECT_EQ(w->objectName(), "frmLibrarySearch");
    EXPECT_EQ(w->runMode(), std::nullopt);
    EXPECT_EQ(w->groupCaption(), "");
    // The count includes the header row, so 2 means one book row.
    EXPECT_EQ(w->books().gridRowCount(), 2);
    EXPECT_EQ(w->books().gridColumnCount(), 13);
    EXPECT_EQ(w->books().cellText(0, holdings::colPubDate), "발행년(월일)");
    // Each pointer is cast to QWidget* so the braced list has one element type.
    for (QWidget* panel : {static_cast<QWidget*>(ui(*w).GroupBox4), static_cast<QWidget*>(ui(*w).Panel2),
                           static_cast<QWidget*>(ui(*w).Panel3), static_cast<QWidget*>(ui(*w).Panel7),
                           static_cast<QWidget*>(ui(*w).GroupBox5), static_cast<QWidget*>(ui(*w).Panel1),
                           static_cast<QWidget*>(ui(*w).Panel4)})
        EXPECT_TRUE(panel->isHidden()) << panel->objectName().toStdString();
    EXPECT_FALSE(ui(*w).btnPause->isEnabled());
    EXPECT_FALSE(ui(*w).btnRestart->isEnabled());
    EXPECT_FALSE(ui(*w).btnStop->isEnabled());
    EXPECT_EQ(w->searchOption(), 0);
    EXPECT_EQ(w->exportLayout(), 0);
    EXPECT_EQ(ui(*w).SpinEdit1->value(), 1);
    EXPECT_TRUE(w->windowTitle().contains("공공도서관은 ISBN을 제외한  \"도서명\",\"저자\",\"출판사\"로"));
    // CheckBox5 to CheckBox16 are the twelve boxes that hide book columns.
    for (int n = 5; n <= 16; ++n)
        EXPECT_NE(w->findChild<QCheckBox*>(QString("CheckBox%1").arg(n)), nullptr) << n;
}

TEST_F(SearchWindow, ImportPlacesSheetColumnsIntoBookColumns)
{
    // openPath answers the open dialog that btnElxImport shows.
    files.openPath = threeBookList();
    ui(*w).btnElxImport->click();
    // The only message is the layout hint. The grid holds no results yet, so there is no question
    // about overwriting them.
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_EQ(messages.texts().first(), "업로드하시려는 목록은 아래 순서로 만드신 후 올려주세요. 순서를 지켜주세요. \n"
                                        "연번,발행처,ISBN,부가코드,도서명,저자,출판사,발행일,정가,비고(메모),페이지,판형,기타");
    // 4 = the header row plus three books.
    ASSERT_EQ(w->books().gridRowCount(), 4);
    EXPECT_EQ(w->books().cellText(1, holdings::colIsbn), "9788965700036");
    EXPECT_EQ(w->books().cellText(1, holdings::colAddCode), "03810");
    EXPECT_EQ(w->books().cellText(1, holdings::colFormat), "A5");
    // The ISBN text is kept as given, hyphens and comma included.
    EXPECT_EQ(w->books().cellText(2, holdings::colIsbn), "89-7914-063-0,9791155550012");
    EXPECT_EQ(w->books().cellText(2, holdings::colEtc), "x");
    EXPECT_EQ(w->books().cellText(3, holdings::colTitle), "셋째책");
    // The grid keeps its own header texts rather than taking the sheet's first row.
    EXPECT_EQ(w->books().cellText(0, holdings::colSerial), "연번");  // the grid keeps its own headers
    // Label1 shows "row / total"; after an import both numbers are the book count.
    EXPECT_EQ(ui(*w).Label1->text(), "3   /   3");
    EXPECT_FALSE(ui(*w).Label3->isVisibleTo(w.get()));
    // Model row 0 is book row 1; its check box starts unchecked.
    EXPECT_EQ(ui(*w).AdvColumnGrid1->model()->index(0, 0).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
}

TEST_F(SearchWindow, ImportReadsToTheLastUsedRowWhenTheSheetStartsLow)
{
    // Row 1 and row 2 left empty: the used range starts at row 3.
    const QString file = path("low.xlsx");
    // Two empty rows first. The import reads from sheet row 2, so book row 1 is empty, book row 2
    // holds serial "7" and book row 4 holds ISBN "333".
    holdingstest::writeTextSheet(file, {{}, {}, {"7", "", "111"}, {"8", "", "222"}, {"9", "", "333"}});
    ASSERT_TRUE(w->importWorkbook(file));
    // 5 = the header plus sheet rows 2, 3, 4 and 5.
    ASSERT_EQ(w->books().gridRowCount(), 5);  // sheet rows 2..5
    EXPECT_EQ(w->books().cellText(1, 0), "");
    EXPECT_EQ(w->books().cellText(2, 0), "7");
    EXPECT_EQ(w->books().cellText(4, holdings::colIsbn), "333");
}

TEST_F(SearchWindow, ImportDropsOldVerdictsAndRowColours)
{
    // One public library is picked so that a result column exists to hold a verdict and a font
    // colour.
    openPublicGroup();
    w->picker().setPicked("강남도서관(서울)", true);
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    const int col = w->books().resultColumnOf("강남도서관(서울)");
    // Result columns start at 13, right after the 13 book columns.
    ASSERT_EQ(col, 13);
    w->books().setCellText(1, col, "소장");
    w->books().setCellFontColor(1, col, fromTColor(tc::Red));
    w->books().setRowColor(1, fromTColor(tc::Cream));
    w->books().setRowColor(2, fromTColor(tc::Lime));

    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    // The library is still picked, so its column stays; only its cells, their font colour and the
    // row colours are reset.
    EXPECT_EQ(w->books().resultColumnOf("강남도서관(서울)"), col);  // the column stays, empty
    for (int r = 1; r < w->books().gridRowCount(); ++r) {
        EXPECT_EQ(w->books().cellText(r, col), "") << r;
        // Cleared cells go back to black text on white rows.
        EXPECT_EQ(w->books().cellFontColor(r, col), fromTColor(tc::Black)) << r;
        EXPECT_EQ(w->books().rowColor(r), fromTColor(tc::White)) << r;
    }
}

// Three broken files, each tried with a verdict in the grid. The import asks about the results
// first, is told yes, fails, and must leave the grid as it was.
TEST_F(SearchWindow, ImportFailureSaysWhyAndKeepsTheGrid)
{
    openPublicGroup();
    w->picker().setPicked("강남도서관(서울)", true);
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    const int col = w->books().resultColumnOf("강남도서관(서울)");
    // writeResult sets the text and its colour in one call; the row colour is set apart.
    w->books().writeResult(2, col, "소장", tc::Red);
    w->books().setRowColor(2, fromTColor(tc::Cream));

    // The bytes of a valid workbook, so that a half of it can be written out as a damaged file.
    QFile good(threeBookList());
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray workbook = good.readAll();
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // An empty file, plain comma-separated text under an .xlsx name, and the first half of a real
    // workbook with its end cut off.
    const Case cases[] = {
        {"empty.xlsx", QByteArray()},
        {"text.xlsx", "연번,ISBN\n1,9788965700036\n"},
        {"truncated.xlsx", workbook.left(workbook.size() / 2)},
    };
    // Each case writes its own file name, so one case's file cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        messages.clear();
        messages.setAnswer(true);  // yes to emptying the results: the failure must still keep them

        EXPECT_FALSE(w->importWorkbook(file.fileName()));
        // Two messages: the question about the results, then the failure.
        ASSERT_EQ(messages.texts().size(), 2);
        EXPECT_EQ(messages.texts()[0], LibrarySearchWindow::kImportOverResultsQuestion);
        const QString failure = messages.texts()[1];
        EXPECT_TRUE(failure.startsWith("엑셀파일 읽는 중 에러!")) << failure.toStdString();
        EXPECT_TRUE(failure.contains("파일이 손상되었거나 엑셀 파일이 아닙니다")) << failure.toStdString();

        // The progress display is idle and empty; the grid is as it was.
        EXPECT_FALSE(ui(*w).Label3->isVisibleTo(w.get()));
        // Maximum above minimum with the value at the minimum is the idle gauge; an empty range
        // would show as busy.
        EXPECT_GT(ui(*w).Gauge1->maximum(), ui(*w).Gauge1->minimum());
        EXPECT_EQ(ui(*w).Gauge1->value(), ui(*w).Gauge1->minimum());
        // Still the header and three books, with the verdict, its red text and the cream row.
        EXPECT_EQ(w->books().gridRowCount(), 4);
        EXPECT_EQ(w->books().cellText(3, holdings::colTitle), "셋째책");
        EXPECT_EQ(w->books().cellText(2, col), "소장");
        EXPECT_EQ(w->books().cellFontColor(2, col), fromTColor(tc::Red));
        EXPECT_EQ(w->books().rowColor(2), fromTColor(tc::Cream));
    }

    // A cancelled dialog changes nothing.
    files.openPath.clear();
    ui(*w).btnElxImport->click();
    EXPECT_EQ(w->books().gridRowCount(), 4);
    EXPECT_EQ(w->books().cellText(2, col), "소장");
}

TEST_F(SearchWindow, ImportReadsWhileTheWindowAnswersAndACancelKeepsTheGrid)
{
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->books().setRowColor(2, fromTColor(tc::Cream));
    const QString file = path("long.xlsx");
    platform::SheetOut sheet;
    sheet.rows << QVector<platform::CellOut>{platform::CellOut::text("연번")};
    // Each row holds a serial, an empty issuer and "97889" followed by the row number padded to
    // eight digits; row 42 gives 9788900000042.
    for (int r = 1; r <= 30000; ++r)
        sheet.rows << QVector<platform::CellOut>{platform::CellOut::number(QString::number(r)), platform::CellOut::text(""),
                                                 platform::CellOut::text(QStringLiteral("97889%1").arg(r, 8, 10, QLatin1Char('0')))};
    platform::writeXlsx(file, {sheet});

    // The window's event loop runs during the read: the user cancels in the progress dialog.
    testsupport::ProgressCanceller user(w.get());
    // ticks() above zero below shows that the canceller got to act while importWorkbook had not
    // yet returned.
    user.start();
    messages.clear();
    EXPECT_FALSE(w->importWorkbook(file));
    user.stop();
    // The cancel arrived during the read, not after it.
    EXPECT_GT(user.ticks(), 0);
    EXPECT_TRUE(messages.texts().isEmpty());  // a cancel is no failure
    EXPECT_EQ(w->books().gridRowCount(), 4);
    EXPECT_EQ(w->books().cellText(3, holdings::colTitle), "셋째책");
    EXPECT_EQ(w->books().rowColor(2), fromTColor(tc::Cream));
    EXPECT_EQ(ui(*w).Gauge1->value(), ui(*w).Gauge1->minimum());
    EXPECT_EQ(w->findChild<QProgressDialog*>("importProgress"), nullptr);  // gone with the read

    // Read to the end, every row arrives in its place and the display says so.
    ASSERT_TRUE(w->importWorkbook(file));
    // 30001 = the header plus 30000 rows.
    ASSERT_EQ(w->books().gridRowCount(), 30001);
    int misplaced = 0;
    for (int r = 1; r <= 30000; ++r)
        misplaced += w->books().cellText(r, holdings::colIsbn) != QStringLiteral("97889%1").arg(r, 8, 10, QLatin1Char('0'))
            || w->books().cellText(r, holdings::colSerial) != QString::number(r);
    EXPECT_EQ(misplaced, 0);
    // The caption reports the last book of all the rows read.
    EXPECT_EQ(ui(*w).Label1->text(), "30000   /   30000");
    EXPECT_EQ(ui(*w).Gauge1->value(), ui(*w).Gauge1->maximum());

    // The export is written the same way: a cancel in its progress dialog leaves no file.
    files.savePath = path("cancelled.xlsx");
    user.start();
    w->findChild<QPushButton*>("AdvGlassButton2")->click();
    user.stop();
    EXPECT_GT(user.ticks(), 0);
    // The cancelled export leaves no file under the chosen name.
    EXPECT_FALSE(QFile::exists(path("cancelled.xlsx")));
    EXPECT_TRUE(files.opened.isEmpty());
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(SearchWindow, ImportOverResultsAsksFirst)
{
    openPublicGroup();
    w->picker().setPicked("강남도서관(서울)", true);
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    // The grid holds no verdict yet, so the first import asks nothing.
    EXPECT_TRUE(messages.texts().isEmpty());  // no results yet: nothing to ask
    const int col = w->books().resultColumnOf("강남도서관(서울)");
    w->books().writeResult(1, col, "미소장", tc::Blue);
    w->books().setRowColor(1, fromTColor(tc::Cream));
    const QString other = path("other.xlsx");
    // A list of one book, so a replacement is plain from the row count.
    holdingstest::writeTextSheet(other, {holdingstest::bookListHeader(), {"1", "", "9791155550012", "", "다른책"}});

    // No: the grid stays as it was, results and all.
    messages.setAnswer(false);
    EXPECT_FALSE(w->importWorkbook(other));
    // Only the question; a No is no failure and shows nothing more.
    EXPECT_EQ(messages.texts(), QStringList({LibrarySearchWindow::kImportOverResultsQuestion}));
    // The grid is untouched: header plus three books, the old title, the verdict and the cream
    // row.
    EXPECT_EQ(w->books().gridRowCount(), 4);
    EXPECT_EQ(w->books().cellText(1, holdings::colTitle), "첫책");
    EXPECT_EQ(w->books().cellText(1, col), "미소장");
    EXPECT_EQ(w->books().rowColor(1), fromTColor(tc::Cream));

    // Yes: the new list, with empty result cells on white rows.
    messages.setAnswer(true);
    EXPECT_TRUE(w->importWorkbook(other));
    // The capture was not cleared, so 2 is the earlier question plus this one.
    EXPECT_EQ(messages.texts().size(), 2);
    // 2 = the header plus the one new book.
    EXPECT_EQ(w->books().gridRowCount(), 2);
    EXPECT_EQ(w->books().cellText(1, holdings::colTitle), "다른책");
    // The picked library keeps its result column through the replacement.
    EXPECT_EQ(w->books().resultColumnOf("강남도서관(서울)"), col);
    EXPECT_EQ(w->books().cellText(1, col), "");
    EXPECT_EQ(w->books().rowColor(1), fromTColor(tc::White));
}

TEST_F(SearchWindow, ClearAllAndClearResults)
{
    // The picker opens on its default group, where this library is picked.
    ui(*w).AdvGlassButton3->click();
    w->picker().setPicked("서울대학교중앙도서관", true);
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    // Column 13 is the picked library's result column.
    w->books().setCellText(2, 13, "미소장");
    w->books().setCellFontColor(2, 13, fromTColor(tc::Blue));
    w->books().setRowColor(2, fromTColor(tc::Cream));

    // Clearing results empties the result cells and row colours and keeps every book.
    ui(*w).btnResultClr->click();
    EXPECT_EQ(w->books().gridRowCount(), 4);
    EXPECT_EQ(w->books().cellText(2, 13), "");
    EXPECT_EQ(w->books().cellText(2, holdings::colTitle), "둘째책");
    EXPECT_EQ(w->books().rowColor(2), fromTColor(tc::White));

    w->books().setCellText(2, 13, "소장");
    ui(*w).Btn_ALLClear->click();
    // Clearing all leaves one empty book row, yet keeps the result column: 13 book columns plus
    // one.
    EXPECT_EQ(w->books().gridRowCount(), 2);
    EXPECT_EQ(w->books().gridColumnCount(), 14);
    EXPECT_EQ(w->books().cellText(0, 13), "서울대학교중앙도서관");
    for (int c = 0; c < w->books().gridColumnCount(); ++c)
        EXPECT_EQ(w->books().cellText(1, c), "") << c;
    EXPECT_EQ(w->books().rowColor(1), fromTColor(tc::White));
}

TEST_F(SearchWindow, HidingBoxesAddressTheirColumnWhereverItStands)
{
    auto* isbnBox = w->findChild<QCheckBox*>("CheckBox6");
    auto* priceBox = w->findChild<QCheckBox*>("CheckBox15");
    ASSERT_TRUE(isbnBox && priceBox);
    EXPECT_EQ(isbnBox->text(), "ISBN");
    // The user drags ISBN to the far right.
    QHeaderView* header = ui(*w).AdvColumnGrid1->horizontalHeader();
    // moveSection works on visual positions; ISBN's visual index is looked up and moved to the
    // last book position, while its logical index stays colIsbn.
    header->moveSection(header->visualIndex(holdings::colIsbn), 12);

    // The box hides the logical ISBN column wherever it now stands; the add-code column that was
    // next to it stays shown.
    isbnBox->click();
    EXPECT_TRUE(ui(*w).AdvColumnGrid1->isColumnHidden(holdings::colIsbn));
    EXPECT_FALSE(ui(*w).AdvColumnGrid1->isColumnHidden(holdings::colAddCode));
    isbnBox->click();
    EXPECT_FALSE(ui(*w).AdvColumnGrid1->isColumnHidden(holdings::colIsbn));
    // Shown again, the column has its width of 80 back rather than a zero width.
    EXPECT_EQ(ui(*w).AdvColumnGrid1->columnWidth(holdings::colIsbn), 80);

    priceBox->click();
    EXPECT_TRUE(ui(*w).AdvColumnGrid1->isColumnHidden(holdings::colPrice));

    // Import still fills the logical columns.
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    EXPECT_EQ(w->books().cellText(1, holdings::colIsbn), "9788965700036");
    EXPECT_EQ(w->books().cellText(1, holdings::colAddCode), "03810");
}

TEST_F(SearchWindow, HeaderBoxTicksAndClearsEveryRowBox)
{
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    // Shown so that the header has a real geometry for the click.
    w->show();
    QHeaderView* header = ui(*w).AdvColumnGrid1->horizontalHeader();
    // Ten pixels into the first section, where its header check box sits.
    const QPoint box(header->sectionViewportPosition(0) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, box);
    for (int r = 1; r < w->books().gridRowCount(); ++r)
        EXPECT_TRUE(ui(*w).AdvColumnGrid1->rowChecked(r)) << r;
    EXPECT_EQ(w->books().cellText(1, 0), "1");  // the click on the box does not sort
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, box);
    for (int r = 1; r < w->books().gridRowCount(); ++r)
        EXPECT_FALSE(ui(*w).AdvColumnGrid1->rowChecked(r)) << r;
}

// Serials 10, 9 and 100 sort by value as 9, 10, 100, not as text, which would give 10, 100, 9; a
// second click reverses the order.
TEST_F(SearchWindow, HeaderClickSortsNumbersAsNumbersAndTogglesDirection)
{
    const QString file = path("sort.xlsx");
    holdingstest::writeTextSheet(file, {holdingstest::bookListHeader(), {"10", "", "a"}, {"9", "", "b"}, {"100", "", "c"}});
    ASSERT_TRUE(w->importWorkbook(file));
    w->show();
    QHeaderView* header = ui(*w).AdvColumnGrid1->horizontalHeader();
    // Ten pixels from the right end of the first section, away from its check box, so the click
    // sorts rather than ticks.
    const QPoint serial(header->sectionViewportPosition(0) + header->sectionSize(0) - 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, serial);
    EXPECT_EQ(QStringList({w->books().cellText(1, 0), w->books().cellText(2, 0), w->books().cellText(3, 0)}), QStringList({"9", "10", "100"}));
    EXPECT_EQ(w->books().cellText(1, holdings::colIsbn), "b");  // whole rows move
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, serial);
    EXPECT_EQ(QStringList({w->books().cellText(1, 0), w->books().cellText(2, 0), w->books().cellText(3, 0)}), QStringList({"100", "10", "9"}));
}

TEST_F(SearchWindow, PickerGroupsFillListAndCaption)
{
    // The picker opens on the domestic university group; Label19 shows the number of libraries
    // listed.
    ui(*w).AdvGlassButton3->click();
    EXPECT_TRUE(ui(*w).Panel7->isVisibleTo(w.get()));
    EXPECT_EQ(ui(*w).AdvGlassButton3->text(), "복본 도서관 선택(닫기)");
    EXPECT_EQ(ui(*w).Label19->text(), "259");
    EXPECT_EQ(w->groupCaption(), "국내대학도서관");

    ui(*w).Button3->click();
    EXPECT_EQ(ui(*w).Label19->text(), "609");
    EXPECT_EQ(ui(*w).AdvColumnGrid2->rowCount(), 609);
    EXPECT_EQ(w->groupCaption(), "공공도서관");
    const int row = w->picker().rowOf("충청남도평생교육원");
    ASSERT_GT(row, 0);
    // rowOf counts from 1, so the table row is one less. Column 2 holds the group's keyword hint
    // for that library.
    EXPECT_EQ(ui(*w).AdvColumnGrid2->item(row - 1, 2)->text(), "ISBN or 서명,저자,출판사,출판년");
    // Names in column 1 ascend as compared by QString.
    for (int r = 1; r < ui(*w).AdvColumnGrid2->rowCount(); ++r)
        ASSERT_LE(ui(*w).AdvColumnGrid2->item(r - 1, 1)->text(), ui(*w).AdvColumnGrid2->item(r, 1)->text()) << r;

    ui(*w).Button4->click();
    EXPECT_EQ(ui(*w).Label19->text(), "20");
    EXPECT_EQ(w->groupCaption(), "해외대학도서관");
    EXPECT_GT(w->picker().rowOf("캘리포니아공과대학(Caltech)"), 0);

    // Button5 closes the picker panel and the opener button's caption turns back.
    ui(*w).Button5->click();
    EXPECT_TRUE(ui(*w).Panel7->isHidden());
    EXPECT_EQ(ui(*w).AdvGlassButton3->text(), "복본 도서관 선택(열기)");
}

TEST_F(SearchWindow, PicksBecomeListItemsAndResultColumnsWithOneSpeedWarning)
{
    openPublicGroup();
    QStringList picked;
    // Every seventh row among the first 84 gives twelve different names.
    for (int r = 0; r < 12; ++r)
        picked << ui(*w).AdvColumnGrid2->item(r * 7, 1)->text();
    for (int i = 0; i < 10; ++i)
        w->picker().setPicked(picked[i], true);
    EXPECT_TRUE(messages.texts().isEmpty());
    w->picker().setPicked(picked[10], true);
    // The warning comes when the count goes from ten to eleven, and only then.
    EXPECT_EQ(messages.texts(), QStringList({kSpeedWarning}));
    w->picker().setPicked(picked[11], true);
    EXPECT_EQ(messages.texts().size(), 1);

    ASSERT_EQ(w->picker().chosenCount(), 12);
    // Each pick adds one result column after the 13 book columns, in pick order.
    ASSERT_EQ(w->books().gridColumnCount(), 13 + 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(w->picker().chosenText(i), picked[i]);
        EXPECT_TRUE(w->picker().chosenChecked(i));
        EXPECT_EQ(w->books().cellText(0, 13 + i), picked[i]);
        EXPECT_EQ(w->books().resultColumnOf(picked[i]), 13 + i);
    }

    // No verdict is lost, so nothing is asked. The fourth column goes and the later ones move
    // left: picked[4] goes from 17 to 16.
    w->picker().setPicked(picked[3], false);
    EXPECT_EQ(w->picker().chosenCount(), 11);
    EXPECT_EQ(w->books().resultColumnOf(picked[3]), -1);
    EXPECT_EQ(w->books().resultColumnOf(picked[4]), 16);
}

TEST_F(SearchWindow, RebuildKeepsResultsOfLibrariesStillChosen)
{
    openPublicGroup();
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->picker().setPicked("강남도서관(서울)", true);
    w->picker().setPicked("강동도서관(서울)", true);
    // A verdict in the second library's column, which must survive the rebuilds below.
    w->books().setCellText(1, w->books().resultColumnOf("강동도서관(서울)"), "소장");
    w->books().setCellFontColor(1, w->books().resultColumnOf("강동도서관(서울)"), fromTColor(tc::Red));

    // Another pick and the removal of an empty column ask nothing and keep the verdict.
    w->picker().setPicked("강서도서관(서울)", true);
    w->picker().setPicked("강남도서관(서울)", false);
    // Neither the new pick nor the removal of a column without verdicts asks.
    EXPECT_TRUE(messages.texts().isEmpty());
    const int col = w->books().resultColumnOf("강동도서관(서울)");
    // With the first library gone, the second one's column moves from 14 to 13 and takes its
    // verdict and red text along.
    EXPECT_EQ(col, 13);
    EXPECT_EQ(w->books().cellText(1, col), "소장");
    EXPECT_EQ(w->books().cellFontColor(1, col), fromTColor(tc::Red));
    // The new pick comes after it.
    EXPECT_EQ(w->books().resultColumnOf("강서도서관(서울)"), 14);
}

TEST_F(SearchWindow, DroppingResultsAsksFirst)
{
    openPublicGroup();
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->picker().setPicked("강남도서관(서울)", true);
    const int col = w->books().resultColumnOf("강남도서관(서울)");
    // A verdict in the column makes any change that drops it ask first.
    w->books().setCellText(2, col, "미소장");

    // Declined: the pick stays, with its column and verdict.
    messages.setAnswer(false);
    w->picker().setPicked("강남도서관(서울)", false);
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_EQ(w->picker().chosenCount(), 1);
    EXPECT_EQ(w->books().cellText(2, col), "미소장");
    // Declined, the picker's row box stays ticked.
    EXPECT_EQ(ui(*w).AdvColumnGrid2->item(w->picker().rowOf("강남도서관(서울)") - 1, 0)->checkState(), Qt::Checked);

    // A new group would drop it too: declined, nothing changes.
    ui(*w).Button4->click();
    EXPECT_EQ(messages.texts().size(), 2);
    EXPECT_EQ(w->groupCaption(), "공공도서관");
    EXPECT_EQ(w->books().cellText(2, col), "미소장");

    // A list item unticked by hand loses its column at the next pick, after the question.
    w->picker().setChosenChecked(0, false);
    EXPECT_EQ(w->books().resultColumnOf("강남도서관(서울)"), col);  // no rebuild yet
    w->picker().setPicked("강동도서관(서울)", true);
    // Declined: the new pick is refused, and the unticked item keeps its column.
    EXPECT_EQ(messages.texts().size(), 3);
    EXPECT_EQ(w->picker().chosenCount(), 1);
    EXPECT_EQ(w->books().resultColumnOf("강남도서관(서울)"), col);

    messages.setAnswer(true);
    // Answered yes: two list items remain, but only the new one has a column, at 13, and the old
    // verdict is gone.
    w->picker().setPicked("강동도서관(서울)", true);
    EXPECT_EQ(messages.texts().size(), 4);
    EXPECT_EQ(w->picker().chosenCount(), 2);
    EXPECT_EQ(w->books().resultColumnOf("강남도서관(서울)"), -1);
    EXPECT_EQ(w->books().resultColumnOf("강동도서관(서울)"), 13);
    EXPECT_EQ(w->books().cellText(2, 13), "");
}

TEST_F(SearchWindow, PickerSearchBarFindsAndHighlights)
{
    openPublicGroup();
    // A part of one library's name is searched for.
    ui(*w).pickerSearchEdit->setText("충청남도평생");
    // pickerNext makes the first match the current row.
    ui(*w).pickerNext->click();
    ASSERT_GE(ui(*w).AdvColumnGrid2->currentRow(), 0);
    EXPECT_EQ(ui(*w).AdvColumnGrid2->item(ui(*w).AdvColumnGrid2->currentRow(), 1)->text(), "충청남도평생교육원");
    int highlighted = 0;
    for (int r = 0; r < ui(*w).AdvColumnGrid2->rowCount(); ++r)
        highlighted += ui(*w).AdvColumnGrid2->item(r, 1)->background().style() != Qt::NoBrush;
    EXPECT_EQ(highlighted, 1);
    EXPECT_EQ(w->picker().chosenCount(), 0);  // highlighting does not pick
}

TEST_F(SearchWindow, NotepadSavesCodePage949WithCrLfAndAddsTxtOnlyWhenMissing)
{
    ui(*w).Memo3->setPlainText("첫 줄\n둘째 줄 ABC");
    struct Case {
        QString chosen;
        QString written;
    };
    // A ".txt" suffix is added only when the chosen name has none in any letter case: "memo" and
    // "a.b" get one, "note.txt" and "loud.TXT" keep theirs.
    const Case cases[] = {{path("memo"), path("memo.txt")},
                          {path("note.txt"), path("note.txt")},
                          {path("loud.TXT"), path("loud.TXT")},
                          {path("a.b"), path("a.b.txt")}};
    for (const Case& c : cases) {
        files.savePath = c.chosen;
        ui(*w).btnMemosave->click();
        QFile f(c.written);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.written.toStdString();
        const QByteArray bytes = f.readAll();
        // Saved in code page 949 with CRLF line ends and a final CRLF: two typed lines become "첫
        // 줄\r\n둘째 줄 ABC\r\n".
        EXPECT_EQ(bytes, encodeCp949("첫 줄\r\n둘째 줄 ABC\r\n"));
        EXPECT_EQ(decodeCp949(bytes), "첫 줄\r\n둘째 줄 ABC\r\n");
    }
    // The name already ending in .txt got no second suffix.
    EXPECT_FALSE(QFile::exists(path("note.txt.txt")));
    EXPECT_TRUE(messages.texts().isEmpty());

    // Completing the name onto an existing file asks; declining writes nothing.
    messages.setAnswer(false);
    ui(*w).Memo3->setPlainText("다른 내용");
    // "memo" completes to memo.txt, which the first case wrote, so the save asks about replacing
    // it.
    files.savePath = path("memo");
    ui(*w).btnMemosave->click();
    EXPECT_EQ(messages.texts().size(), 1);
    QFile kept(path("memo.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Declined: the file still holds the text of the first save.
    EXPECT_EQ(decodeCp949(kept.readAll()), "첫 줄\r\n둘째 줄 ABC\r\n");

    // btnDelete empties the notepad.
    ui(*w).btnDelete->click();
    EXPECT_TRUE(ui(*w).Memo3->toPlainText().isEmpty());
}

// A save that fails part way (here at the file-size limit) says so and leaves the notes
// saved earlier whole, with the permissions they had.
TEST_F(SearchWindow, AFailedNotepadSaveKeepsTheEarlierNotes)
{
    const QString notes = path("notes.txt");
    ui(*w).Memo3->setPlainText("earlier notes");
    files.savePath = notes;
    ui(*w).btnMemosave->click();
    // The earlier file is given owner-only read and write, so a change of permissions would show.
    ASSERT_TRUE(QFile::setPermissions(notes, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray earlier = encodeCp949("earlier notes\r\n");

    // 20000 characters give a file far past the 1024-byte limit below.
    ui(*w).Memo3->setPlainText(QString(20000, QLatin1Char('x')));
    messages.setAnswer(true);  // yes to replacing the file
    {
        // The limit object is destroyed at the end of this block, so the checks below run without
        // it.
        const testsupport::FileSizeLimit limit(1024);
        ui(*w).btnMemosave->click();
    }
    ASSERT_FALSE(messages.texts().isEmpty());
    EXPECT_EQ(messages.texts().last(), QStringLiteral("처리 실패!!!\n파일을 저장하지 못했습니다: 파일 크기 제한을 넘었습니다.\n"
                                                      "파일은 바뀌지 않았습니다.\n파일: ")
                                           + notes);
    QFile kept(notes);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The failed save left the earlier bytes whole.
    EXPECT_EQ(kept.readAll(), earlier);
    EXPECT_EQ(QFile::permissions(notes) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    // Hidden files are listed too: only notes.txt is in the folder, with nothing left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.txt")});
}

// Notes saved over a file of the team's keep its owner, group, bits and access list: the
// colleague it names may still write, the group still only read.
TEST_F(SearchWindow, TheNotepadsSaveKeepsWhoMayReadAndWriteTheFile)
{
    using namespace testsupport;
    // An effective user id of 0 is the superuser, which is needed to give the file to another
    // owner.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user takes an administrator to make";
    const QString notes = path("team-notes.txt");
    ui(*w).Memo3->setPlainText("earlier notes");
    files.savePath = notes;
    ui(*w).btnMemosave->click();
    chownPath(notes, kClerk, kTeam);
    chmodPath(notes, 0660);
    // The access list names a colleague who may write.
    if (!setAcl(notes, namedWriterAcl(kColleague)))
        GTEST_SKIP() << "this file system keeps no access lists";
    // Owner, group, mode bits and access list before the save, compared with the same after it.
    const Access before = accessOf(notes);

    ui(*w).Memo3->setPlainText("새 메모");
    messages.setAnswer(true);
    ui(*w).btnMemosave->click();
    // Only the question whether to replace the file.
    EXPECT_EQ(messages.texts().size(), 1) << "only the question whether to replace it";
    QFile saved(notes);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), encodeCp949("새 메모\r\n"));
    EXPECT_EQ(accessOf(notes), before) << describe(accessOf(notes)) << " instead of " << describe(before);
    // No other entry is left in the folder.
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("team-notes.txt")});
}

TEST_F(SearchWindow, NotepadAndPanelsShowAndHide)
{
    // Shown, since isVisible checks below need a visible window.
    w->show();
    // CheckBox2 shows the notepad panel and changes its own caption to offer hiding it.
    ui(*w).CheckBox2->click();
    EXPECT_TRUE(ui(*w).Panel2->isVisible());
    EXPECT_EQ(ui(*w).CheckBox2->text(), "메모장 감추기");
    // The panel's own close button hides it but leaves the box ticked with its caption.
    ui(*w).Button8->click();
    EXPECT_FALSE(ui(*w).Panel2->isVisible());
    EXPECT_TRUE(ui(*w).CheckBox2->isChecked());
    EXPECT_EQ(ui(*w).CheckBox2->text(), "메모장 감추기");
    ui(*w).CheckBox2->click();
    EXPECT_EQ(ui(*w).CheckBox2->text(), "메모장 보이기");

    // btnResultSave shows GroupBox4; its CheckBox1 hides it again and ends unticked.
    ui(*w).btnResultSave->click();
    EXPECT_TRUE(ui(*w).GroupBox4->isVisible());
    ui(*w).CheckBox1->click();
    EXPECT_FALSE(ui(*w).GroupBox4->isVisible());
    EXPECT_FALSE(ui(*w).CheckBox1->isChecked());

    // AdvGlassButton5 shows Panel3 and Button9 hides it.
    ui(*w).AdvGlassButton5->click();
    EXPECT_TRUE(ui(*w).Panel3->isVisible());
    ui(*w).Button9->click();
    EXPECT_FALSE(ui(*w).Panel3->isVisible());

    // Dragging a panel by its surface moves it.
    ui(*w).AdvGlassButton5->click();
    const QPoint before = ui(*w).Panel3->pos();
    // Pressed at (5, 5) and moved to (45, 35): the panel must move by the same (40, 30).
    QTest::mousePress(ui(*w).Panel3, Qt::LeftButton, {}, QPoint(5, 5));
    // The move event is built with the left button held so the panel sees a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(45, 35), ui(*w).Panel3->mapToGlobal(QPointF(45, 35)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ui(*w).Panel3, &move);
    QTest::mouseRelease(ui(*w).Panel3, Qt::LeftButton, {}, QPoint(45, 35));
    EXPECT_EQ(ui(*w).Panel3->pos(), before + QPoint(40, 30));
}

TEST_F(SearchWindow, CellTextIsNeverRichText)
{
    // Every label is plain text, so book or file text shows as written, markup included.
    for (QLabel* label : w->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(SearchWindow, ExportKeepsIsbnAndAddCodeAsTextCells)
{
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    using Kind = platform::CellOut::Kind;
    // Layout 0 keeps the grid's column order; layout 1 uses another order, with ISBN at 1 and the
    // price at 8.
    for (int layout : {0, 1}) {
        const auto table = w->exportTable(layout);
        // 4 = the header plus three books.
        ASSERT_EQ(table.size(), 4);
        if (layout == 0) {
            // ISBN and add-code are text cells, with no apostrophe in front, so digits are not
            // turned into numbers.
            EXPECT_EQ(table[1][holdings::colIsbn].kind, Kind::Text);
            EXPECT_EQ(table[1][holdings::colIsbn].value, "9788965700036");  // no apostrophe
            EXPECT_EQ(table[1][holdings::colAddCode].kind, Kind::Text);
            EXPECT_EQ(table[3][holdings::colIsbn].kind, Kind::Text);
            EXPECT_EQ(table[1][holdings::colPrice].kind, Kind::Number);
            // An empty note gives an empty cell, not an empty text cell.
            EXPECT_EQ(table[1][holdings::colNote].kind, Kind::Empty);
        } else {
            EXPECT_EQ(table[1][1].kind, Kind::Text);
            EXPECT_EQ(table[1][1].value, "9788965700036");
            EXPECT_EQ(table[1][8].kind, Kind::Number);  // 정가
            EXPECT_EQ(table[0][0].kind, Kind::Text);
        }
    }
}

TEST_F(SearchWindow, EnterCommitsAndMovesOnAndTheActiveRowIsYellow)
{
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    holdings::BookGrid* grid = ui(*w).AdvColumnGrid1;
    grid->setFocus();
    // Model row 1 is book row 2.
    grid->setCurrentIndex(grid->model()->index(1, holdings::colTitle));  // book row 2
    // F2 opens the cell's editor, a line edit in the title column.
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "2nd");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits through a queued call
    EXPECT_EQ(w->books().cellText(2, holdings::colTitle), "2nd");
    // Enter commits and moves to the next column of the same row: title, then author.
    EXPECT_EQ(grid->currentIndex().row(), 1);
    EXPECT_EQ(grid->currentIndex().column(), holdings::colAuthor);
    // Enter without an editor open also moves on, to the publisher.
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(grid->currentIndex().column(), holdings::colPublisher);

    // A cell of the active row away from the current cell is painted yellow;
    // a cell of another row keeps its row colour.
    w->books().setRowColor(3, fromTColor(tc::Cream));
    // The selection is cleared so its highlight does not cover the colours sampled below.
    grid->clearSelection();
    const QImage image = grid->viewport()->grab().toImage();
    const QRect active = grid->visualRect(grid->model()->index(1, holdings::colIssuer));
    const QRect other = grid->visualRect(grid->model()->index(2, holdings::colIssuer));
    // Sampled 8 px below the centre of each issuer cell: the active row paints yellow and book row
    // 3 keeps its cream.
    EXPECT_EQ(QColor(image.pixel(active.center() + QPoint(0, 8))), fromTColor(tc::Yellow));
    EXPECT_EQ(QColor(image.pixel(other.center() + QPoint(0, 8))), fromTColor(tc::Cream));
}

TEST_F(SearchWindow, EveryControlFitsTheMainWindowSize)
{
    // The main window's size and the program's style; the search window fills it.
    const testsupport::ProgramStyle style;
    // A window of its own replaces the fixture's, so it is built under the program's style.
    w = std::make_unique<LibrarySearchWindow>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setCatalogueHosts(std::make_shared<engine::HostTable>());  // a run ends at once
    w->resize(1372, 765);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // The window keeps the size it was given, so the layout asks for no more.
    EXPECT_EQ(w->size(), QSize(1372, 765));  // the layout does not ask for more
    const QRect window = w->rect();
    // Returns how many controls were checked. Each must lie inside the window and its parent and
    // be no smaller than its minimum size hint; also, no caption may be cut or too faint.
    auto controlsFit = [&] {
        QApplication::processEvents();
        int checked = 0;
        for (QWidget* c : w->findChildren<QWidget*>()) {
            // The control kinds checked; containers that are not group boxes are left out.
            const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c)
                                 || qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QLabel*>(c)
                                 || qobject_cast<QGroupBox*>(c) || qobject_cast<QProgressBar*>(c)
                                 || qobject_cast<QAbstractItemView*>(c);
            // Parts that Qt makes inside its own widgets are theirs to place.
            if (!control || qobject_cast<QHeaderView*>(c) || c->objectName().startsWith("qt_") || !c->isVisible()
                || c->window() != w.get())
                continue;
            ++checked;
            const QRect r(c->mapTo(w.get(), QPoint(0, 0)), c->size());
            EXPECT_TRUE(window.contains(r)) << c->objectName().toStdString() << " at " << r.x() << "," << r.y() << " "
                                            << r.width() << "x" << r.height();
            // Not squeezed below what it needs to show itself, nor cut by its parent.
            const QSize least = c->minimumSizeHint();
            EXPECT_GE(c->width(), least.width()) << c->objectName().toStdString();
            EXPECT_GE(c->height(), least.height()) << c->objectName().toStdString() << " " << c->metaObject()->className();
            if (QWidget* parent = c->parentWidget()) {
                EXPECT_TRUE(parent->rect().contains(c->geometry())) << c->objectName().toStdString();
            }
        }
        // No caption cut, neither of a button nor of a box, and none too faint to read
        // on its panel.
        const QStringList clipped = testsupport::clippedCaptions(*w);
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join("; ").toStdString();
        const QStringList faint = testsupport::faintCaptions(*w);
        EXPECT_TRUE(faint.isEmpty()) << faint.join("; ").toStdString();
        return checked;
    };
    // More than 40 controls are checked before any panel opens.
    EXPECT_GT(controlsFit(), 40);
    // The grid keeps room for rows.
    EXPECT_GE(ui(*w).AdvColumnGrid1->viewport()->height(), 300);

    // The floating panels, all open, and the picker showing the public libraries.
    ui(*w).btnResultSave->click();
    ui(*w).CheckBox2->click();
    ui(*w).AdvGlassButton5->click();
    ui(*w).btnRangeExe->click();
    openPublicGroup();
    for (QWidget* panel : std::initializer_list<QWidget*>{ui(*w).GroupBox4, ui(*w).Panel2, ui(*w).Panel3,
                                                          ui(*w).GroupBox5, ui(*w).Panel7})
        ASSERT_TRUE(panel->isVisible()) << panel->objectName().toStdString();
    // With every panel open, more than 60.
    EXPECT_GT(controlsFit(), 60);

    // Every keyword hint of every group shows whole, and in full as its tool tip.
    QTableWidget* picker = ui(*w).AdvColumnGrid2;
    // The domestic university, public and overseas groups in turn.
    for (QPushButton* group : {ui(*w).Button1, ui(*w).Button3, ui(*w).Button4}) {
        group->click();
        ASSERT_GT(picker->rowCount(), 0);
        for (int r = 0; r < picker->rowCount(); ++r) {
            const QTableWidgetItem* hint = picker->item(r, 2);
            EXPECT_TRUE(showsWhole(*picker, 2, hint->text())) << hint->text().toStdString();
            // The hint's tool tip is its full text.
            EXPECT_EQ(hint->toolTip(), hint->text());
        }
    }
    ui(*w).Button5->click();

    // A list with a 13-digit ISBN and a date, two libraries picked: the ISBN and the
    // date show whole, and a run brings both result columns into sight and keeps them.
    const QString file = path("design.xlsx");
    holdingstest::writeTextSheet(file, {holdingstest::bookListHeader(),
                                        {"1", "창비", "9788936434120", "03810", "소년이 온다", "한강", "창비",
                                         "2014-05-19", "15000", "", "216", "A5", ""},
                                        {"2", "문학동네", "9788954651134", "03810", "작별하지 않는다", "한강",
                                         "문학동네", "2021-09-09", "16800", "", "332", "B6", ""}});
    // Two books with 13-digit ISBNs and full dates.
    ASSERT_TRUE(w->importWorkbook(file));
    holdings::BookGrid* grid = ui(*w).AdvColumnGrid1;
    EXPECT_TRUE(showsWhole(*grid, holdings::colIsbn, "9788936434120"));
    EXPECT_TRUE(showsWhole(*grid, holdings::colPubDate, "2014-05-19"));
    openPublicGroup();
    w->picker().setPicked("강남도서관(서울)", true);
    w->picker().setPicked("금촌3동솔빛도서관(파주시립)", true);
    ui(*w).Button5->click();
    QApplication::processEvents();
    // A column is in sight when its left edge is at or right of the viewport's left and its right
    // edge at or left of the viewport's right.
    auto inSight = [grid](int column) {
        const int x = grid->columnViewportPosition(column);
        return x >= 0 && x + grid->columnWidth(column) <= grid->viewport()->width();
    };
    // The result columns are checked right after the click and again after the run has ended.
    ui(*w).btnExe->click();
    for (int column : {13, 14})
        EXPECT_TRUE(inSight(column)) << "at the start, column " << column;
    ASSERT_TRUE(holdingstest::waitUntil([&] { return w->runningChecker() == nullptr && ui(*w).btnExe->isEnabled(); }));
    QApplication::processEvents();
    EXPECT_EQ(w->books().cellText(2, 13), "재검색");  // the run went through both rows
    for (int column : {13, 14})
        EXPECT_TRUE(inSight(column)) << "at the end, column " << column;
    // The window is destroyed here, while the program's style object still lives; the fixture's
    // own destruction comes later.
    w.reset();
}

TEST_F(SearchWindow, BookColumnsShowTheirTextAndResultColumnsTheirLibraryName)
{
    // At least the widths of the original layout; ISBN and date wide enough for their
    // text in the font the machine has.
    const int leastWidths[holdings::kBookColumns] = {79, 97, 120, 115, 124, 118, 126, 87, 97, 117, 93, 104, 73};
    holdings::BookGrid* grid = ui(*w).AdvColumnGrid1;
    for (int c = 0; c < holdings::kBookColumns; ++c)
        EXPECT_GE(grid->columnWidth(c), leastWidths[c]) << c;
    EXPECT_TRUE(showsWhole(*grid, holdings::colIsbn, "9788936434120"));
    EXPECT_TRUE(showsWhole(*grid, holdings::colIsbn, "9791188888888"));
    EXPECT_TRUE(showsWhole(*grid, holdings::colPubDate, "2014-05-19"));

    openPublicGroup();
    const QString longName = "금촌3동솔빛도서관(파주시립)";
    const QString shortName = "강남도서관(서울)";
    ASSERT_GT(w->picker().rowOf(longName), 0);
    w->picker().setPicked(shortName, true);
    // The short name's column width is taken before the second pick, to check that it stays.
    const int shortWidth = grid->columnWidth(w->books().resultColumnOf(shortName));
    w->picker().setPicked(longName, true);

    const QFontMetrics metrics(grid->horizontalHeader()->font());
    for (const QString& name : {shortName, longName}) {
        const int col = w->books().resultColumnOf(name);
        // Each result column is at least as wide as its library name in the header's font, and its
        // header tool tip is the name.
        EXPECT_GE(grid->columnWidth(col), metrics.horizontalAdvance(name)) << name.toStdString();
        EXPECT_EQ(w->books().headerData(col, Qt::Horizontal, Qt::ToolTipRole).toString(), name);
    }
    EXPECT_GT(grid->columnWidth(w->books().resultColumnOf(longName)), shortWidth);
    // A later pick leaves the earlier column as it was.
    EXPECT_EQ(grid->columnWidth(w->books().resultColumnOf(shortName)), shortWidth);
    // A book column's header has no tool tip.
    EXPECT_FALSE(w->books().headerData(holdings::colTitle, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

TEST_F(SearchWindow, ACutCellShowsItsWholeTextAsToolTip)
{
    const QString longTitle = "채식주의자: 한강 연작소설, 개정판 기념 특별 한정 양장본";
    // Two books, so the first row's title can be long and the second's short.
    w->books().setBookRowCount(2);
    w->books().setCellText(1, holdings::colTitle, longTitle);
    w->books().setCellText(2, holdings::colTitle, "흰");
    w->books().setCellText(2, holdings::colNote, "첫 줄\n둘째 줄");
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    holdings::BookGrid* grid = ui(*w).AdvColumnGrid1;
    // Sends a tool-tip help event to the cell's centre and returns what the tip then shows, or an
    // empty string when no tip is shown. Book rows are counted from 1, so the model row is one
    // less.
    auto toolTipAt = [grid](int row, int column) {
        // A tip hides after a delay: none may be left from the cell before.
        QToolTip::hideText();
        EXPECT_TRUE(holdingstest::waitUntil([] { return !QToolTip::isVisible(); }, 5000));
        const QPoint at = grid->visualRect(grid->model()->index(row - 1, column)).center();
        QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(toolTipAt(1, holdings::colTitle), longTitle);
    EXPECT_EQ(toolTipAt(2, holdings::colNote), "첫 줄\n둘째 줄");  // a second line has no room
    EXPECT_EQ(toolTipAt(2, holdings::colTitle), "");                // whole: no tool tip
    EXPECT_EQ(toolTipAt(2, holdings::colIssuer), "");               // empty
    QToolTip::hideText();
}

TEST_F(SearchWindow, AnIdleGaugeIsEmptyAndStill)
{
    // A bar whose range is empty runs as "busy".
    auto idle = [](const QProgressBar* gauge) {
        // An empty range, maximum equal to minimum, draws as busy, so idle needs a real range with
        // the value at its start.
        return gauge->maximum() > gauge->minimum() && gauge->value() == gauge->minimum();
    };
    EXPECT_TRUE(idle(ui(*w).Gauge1));
    // A list without books leaves it idle too.
    const QString file = path("header-only.xlsx");
    holdingstest::writeTextSheet(file, {holdingstest::bookListHeader()});
    ASSERT_TRUE(w->importWorkbook(file));
    // 1 = the header row alone.
    EXPECT_EQ(w->books().gridRowCount(), 1);
    EXPECT_TRUE(idle(ui(*w).Gauge1));
}

TEST_F(SearchWindow, BookCellsEditWithADropDownMemoAndTheSerialWithAPlainField)
{
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    holdings::BookGrid* grid = ui(*w).AdvColumnGrid1;
    grid->setFocus();

    // The serial column: a plain field.
    grid->setCurrentIndex(grid->model()->index(0, holdings::colSerial));
    QTest::keyClick(grid, Qt::Key_F2);
    // The serial column gets a plain line edit, not the memo drop-down.
    EXPECT_EQ(grid->findChild<holdings::MemoDropDown*>(), nullptr);
    ASSERT_NE(grid->findChild<QLineEdit*>(), nullptr);
    QTest::keyClick(grid->findChild<QLineEdit*>(), Qt::Key_Escape);
    QApplication::processEvents();

    // A book column: the memo drops down with the cell's text and gives back lines.
    grid->setCurrentIndex(grid->model()->index(0, holdings::colNote));
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = grid->findChild<holdings::MemoDropDown*>();
    ASSERT_NE(editor, nullptr);
    editor->setValue("메모");
    // Alt+Down drops the memo down with the editor's value in it.
    QTest::keyClick(editor, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(editor->memoShown());
    EXPECT_EQ(editor->memo()->toPlainText(), "메모");
    editor->memo()->setPlainText("첫 줄\n둘째 줄");
    // Ctrl+Return closes the memo and takes its lines as the value.
    QTest::keyClick(editor->memo(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(editor->memoShown());
    EXPECT_EQ(editor->value(), "첫 줄\n둘째 줄");

    // Esc closes the memo without taking its text.
    QTest::mouseClick(editor->findChild<QToolButton*>("memoArrow"), Qt::LeftButton);
    ASSERT_TRUE(editor->memoShown());
    editor->memo()->setPlainText("버릴 글");
    // Esc closes the memo and keeps the value it had before.
    QTest::keyClick(editor->memo(), Qt::Key_Escape);
    EXPECT_FALSE(editor->memoShown());
    EXPECT_EQ(editor->value(), "첫 줄\n둘째 줄");

    // Return commits the editor to the cell and moves to the pages column, the one after the note.
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(w->books().cellText(1, holdings::colNote), "첫 줄\n둘째 줄");
    // Enter moved to the column after the note.
    EXPECT_EQ(grid->currentIndex().column(), holdings::colPages);  // Enter moved on
}

// The grid repaints only the cells a change touches: what the screen shows must
// still be what a full repaint draws, after batched writes and row colours (also
// in columns the user has moved apart), a moving active row, an edit, and a
// scroll to rows written while out of sight.
TEST(BookGrid, TheScreenShowsWhatAFullRepaintDraws)
{
    // A bare model and grid, with no window around them.
    holdings::BookTableModel books(holdings::BookTableModel::searchHeaders(), {holdings::colPrice});
    books.setBookRowCount(60);
    books.setResultLibraries({"가도서관", "나도서관", "다도서관"});
    // 13 book columns of 40 px each.
    holdings::BookGrid grid(&books, QList<int>(holdings::kBookColumns, 40));
    // 나 stands first, 가 and 다 far apart from it and each other.
    grid.horizontalHeader()->moveSection(14, 0);
    grid.horizontalHeader()->moveSection(15, 4);
    grid.resize(640, 320);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

    // Three event passes, for repaints that a paint can itself queue.
    auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    auto shownDiffers = [&] {
        settle();
        // grabWindow reads what the screen shows and grab draws the whole grid anew; both are
        // turned into the same format before they are compared.
        const QImage onScreen = grid.screen()->grabWindow(grid.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage full = grid.grab().toImage().convertToFormat(QImage::Format_RGB32);
        return onScreen != full;
    };
    const struct {
        const char* step;
        std::function<void()> change;
    } steps[] = {
        {"first paint", [] {}},
        {"batched writes and a row colour",
         [&] {
             // One batch of cell writes, each a row, column, text and colour, and a batch of row
             // colours, across all three library columns and a book column.
             books.writeResults({{2, 13, "소장", tc::Red}, {3, 15, "미소장", tc::Blue}, {4, 14, "재검색", tc::Black},
                                 {3, holdings::colTitle, "제목", tc::Black}},
                                {{3, tc::Lime}, {2, tc::Cream}});
         }},
        {"active row moves", [&] { books.setCurrentRow(3); }},
        {"active row moves again", [&] { books.setCurrentRow(5); }},
        {"a single cell", [&] { books.setCellText(5, holdings::colIsbn, "9788965700036"); }},
        {"a whole row's colour", [&] { books.setRowColor(5, fromTColor(tc::Lime)); }},
        {"written out of sight, then scrolled to",
         [&] {
             // Row 58 lies below the viewport when written; the grid then scrolls to it as the
             // current row.
             books.writeResults({{58, 13, "ISBN오류", tc::Red}}, {{58, tc::Lime}});
             settle();
             books.setCurrentRow(58);
         }},
        {"scrolled sideways, then written",
         [&] {
             grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
             settle();
             books.writeResults({{57, 13, "소장", tc::Blue}, {58, 15, "미소장", tc::Red}}, {{57, tc::Cream}});
         }},
        {"results cleared", [&] { books.clearResults(); }},
        // A long list: a step of one row moves the slider by less than a pixel, and
        // the scroll bar shows the same; at the list's end its arrow turns disabled.
        {"a long list followed row by row",
         [&] {
             books.setBookRowCount(20000);
             settle();
             for (int row = 1; row <= 40; ++row) {
                 books.setCurrentRow(row);
                 settle();
             }
         }},
        {"the long list's last row", [&] { books.setCurrentRow(20000); }},
        {"back one row from the end", [&] { books.setCurrentRow(19999); }},
    };
    // Each step's change is applied and the screen is compared with a full repaint before the next
    // step.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.change();
        EXPECT_FALSE(shownDiffers());
    }
}
