// A user's whole way through the search window: import a book list, pick libraries
// of each group, let results arrive, export both layouts and the empty form, and read
// every written workbook back.
#include "gui/search/librarysearchwindow.h"
#include "gui/widgets/tcolor.h"
#include "testhelpers.h"

#include "messagecapture.h"
#include "core/workbook/workbook.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using holdingstest::ui;

namespace {

// Reads a written workbook and pads every row to the given width.
QVector<QStringList> readBack(const QString& path, int width)
{
    const platform::SheetData sheet = platform::readFirstSheet(path);
    QVector<QStringList> rows;
    for (int r = 1; r <= sheet.rowCount(); ++r) {
        QStringList row;
        for (int c = 1; c <= width; ++c)
            row << sheet.cell(r, c);
        rows << row;
    }
    return rows;
}

// Ticks a picker box the way the user does: a click on the check box cell.
void clickPick(LibrarySearchWindow& w, const QString& name)
{
    const int row = w.picker().rowOf(name);
    ASSERT_GT(row, 0) << qPrintable(name);
    QTableWidget* grid = ui(w).AdvColumnGrid2;
    QTableWidgetItem* box = grid->item(row - 1, 0);
    grid->scrollToItem(box);
    QApplication::processEvents();
    const QRect cell = grid->visualItemRect(box);
    // The indicator sits at the left of the cell.
    const QPoint point(cell.left() + 10, cell.center().y());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, point);
    ASSERT_TRUE(box->checkState() == Qt::Checked) << qPrintable(name);
}

} // namespace

TEST(EndToEnd, ImportPickExportReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::MessageCapture messages(true);
    holdingstest::FileAnswers files;

    // The book list: ISBNs with hyphens and several ISBNs, a 부가코드 with a leading zero.
    const QVector<QStringList> books = {
        holdingstest::bookListHeader(),
        {"1", "가출판", "9788965700036", "03810", "작은 책", "김저자", "가출판", "2015", "15000", "메모1", "300", "A5", "기타1"},
        {"2", "나출판", "89-7914-063-0,979-11-5555-001-2", "93000", "큰 책", "이저자", "나출판", "2019-03", "22000", "", "512", "B5", ""},
        {"3", "", "0306406152", "", "<b>태그</b> 책", "", "다출판", "", "", "", "", "", "x"},
    };
    files.openPath = dir.filePath("booklist.xlsx");
    holdingstest::writeTextSheet(files.openPath, books);

    LibrarySearchWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.resize(1400, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    QTest::mouseClick(ui(w).btnElxImport, Qt::LeftButton);
    ASSERT_EQ(w.books().gridRowCount(), 4);
    ASSERT_EQ(w.books().cellText(2, holdings::colIsbn), QString("89-7914-063-0,979-11-5555-001-2"));

    // Each group in turn; a new group starts from an empty choice.
    QTest::mouseClick(ui(w).AdvGlassButton3, Qt::LeftButton);
    ASSERT_EQ(w.groupCaption(), QString("국내대학도서관"));
    ASSERT_NO_FATAL_FAILURE(clickPick(w, "서울대학교중앙도서관"));
    ASSERT_NO_FATAL_FAILURE(clickPick(w, "KAIST(한국과학기술원_대전)"));
    ASSERT_EQ(w.picker().chosenCount(), 2);
    QTest::mouseClick(ui(w).Button3, Qt::LeftButton);
    ASSERT_EQ(w.groupCaption(), QString("공공도서관"));
    ASSERT_EQ(w.picker().chosenCount(), 0);
    ASSERT_EQ(w.books().gridColumnCount(), 13);
    ASSERT_NO_FATAL_FAILURE(clickPick(w, "옹달샘작은도서관(강서구)"));
    QTest::mouseClick(ui(w).Button4, Qt::LeftButton);
    ASSERT_EQ(w.groupCaption(), QString("해외대학도서관"));
    const QStringList overseas = {"하버드대학교", "캘리포니아공과대학(Caltech)", "MIT"};
    for (const QString& name : overseas)
        ASSERT_NO_FATAL_FAILURE(clickPick(w, name));
    ASSERT_EQ(w.books().gridColumnCount(), 16);
    ASSERT_EQ(messages.texts().size(), 1);  // the import's notice only

    // Results as a checker writes them.
    using namespace holdings;
    const QStringList verdicts[3] = {{"소장", "미소장", "재검색"}, {"미소장,소장", "ISBN오류", ""}, {"", "소장", "오류 : timeout"}};
    for (int r = 1; r <= 3; ++r) {
        for (int i = 0; i < 3; ++i) {
            const QString v = verdicts[r - 1][i];
            w.books().setCellText(r, w.books().resultColumnOf(overseas[i]), v);
            w.books().setCellFontColor(r, w.books().resultColumnOf(overseas[i]),
                               fromTColor(v == "소장" ? tcolor::Red : v == "미소장" ? tcolor::Blue : tcolor::Black));
        }
        w.books().setRowColor(r, fromTColor(tcolor::Cream));
    }

    // The user drags 저자 in front of 연번; the screen export follows the screen.
    QHeaderView* header = ui(w).AdvColumnGrid1->horizontalHeader();
    header->moveSection(header->visualIndex(colAuthor), 0);

    QTest::mouseClick(ui(w).btnResultSave, Qt::LeftButton);
    ASSERT_TRUE(ui(w).GroupBox4->isVisible());

    // Layout 0: the screen as it stands.
    files.savePath = dir.filePath("screen");
    QTest::mouseClick(ui(w).AdvGlassButton2, Qt::LeftButton);
    ASSERT_EQ(files.opened.value(0), dir.filePath("screen.xlsx"));
    QVector<int> screenOrder;
    for (int v = 0; v < w.books().gridColumnCount(); ++v)
        screenOrder << header->logicalIndex(v);
    ASSERT_EQ(screenOrder.first(), int(colAuthor));
    const QVector<QStringList> screen = readBack(dir.filePath("screen.xlsx"), 16);
    ASSERT_EQ(screen.size(), 4);
    for (int r = 0; r < 4; ++r)
        for (int v = 0; v < 16; ++v)
            ASSERT_EQ(screen[r][v], w.books().cellText(r, screenOrder[v]));
    ASSERT_EQ(screen[1][screenOrder.indexOf(colAddCode)], QString("03810"));
    ASSERT_EQ(screen[0][13], QString("하버드대학교"));

    // Layout 1: the request form, by logical columns whatever the screen order.
    w.setExportLayout(LibrarySearchWindow::RequestFormLayout);
    files.savePath = dir.filePath("request.xlsx");
    QTest::mouseClick(ui(w).AdvGlassButton2, Qt::LeftButton);
    ASSERT_EQ(files.opened.value(1), dir.filePath("request.xlsx"));
    const QVector<QStringList> request = readBack(dir.filePath("request.xlsx"), 16);
    const QVector<int> requestColumns = {colSerial, colIsbn, colTitle, colAuthor, colFormat, colPages,
                                         colPublisher, colPubDate, colPrice, colEtc, 13, 14, 15};
    ASSERT_EQ(request.size(), 4);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < requestColumns.size(); ++c)
            ASSERT_EQ(request[r][c], w.books().cellText(r, requestColumns[c]));
        for (int c = 13; c < 16; ++c)
            ASSERT_EQ(request[r][c], QString());
    }
    ASSERT_EQ(request[0].mid(0, 4), QStringList({"연번", "ISBN", "도서명", "저자"}));
    ASSERT_EQ(request[2][1], QString("89-7914-063-0,979-11-5555-001-2"));
    ASSERT_EQ(request[3][2], QString("<b>태그</b> 책"));

    // The empty form: the header of every column, in logical order.
    files.savePath = dir.filePath("form.xlsx");
    QTest::mouseClick(ui(w).Button6, Qt::LeftButton);
    const QVector<QStringList> form = readBack(dir.filePath("form.xlsx"), 16);
    ASSERT_EQ(form.size(), 1);
    QStringList expectedHeader = holdingstest::bookListHeader();
    expectedHeader[7] = "발행년(월일)";
    expectedHeader << overseas;
    ASSERT_EQ(form[0], expectedHeader);

    // The empty form goes back in as a list with no books.
    files.openPath = dir.filePath("form.xlsx");
    QTest::mouseClick(ui(w).btnElxImport, Qt::LeftButton);
    ASSERT_EQ(w.books().gridRowCount(), 1);
    // Its notice, then the question about the results it empties (answered yes).
    ASSERT_EQ(messages.texts().size(), 3);
    ASSERT_EQ(messages.texts().last(), LibrarySearchWindow::kImportOverResultsQuestion);

    // Default names offered by the save dialog, all .xlsx.
    ASSERT_EQ(files.defaultNames.size(), 3);
    for (const QString& name : files.defaultNames)
        ASSERT_TRUE(name.endsWith(".xlsx")) << qPrintable(name);
}

