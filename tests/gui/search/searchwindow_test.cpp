#include "gui/search/librarysearchwindow.h"
#include "gui/widgets/tcolor.h"
#include "testhelpers.h"

#include "core/text/codepage.h"
#include "messagecapture.h"

#include <QCheckBox>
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
#include <gtest/gtest.h>

#include <memory>

using holdings::fromTColor;
namespace tc = holdings::tcolor;
using holdingstest::FileAnswers;

namespace {

const QString kSpeedWarning = "검색대상이 10개이상이 되면 복본검색하는 속도가 느려질 수 있습니다.\n"
                              "사용중인 PC의 성능에 따라 검색 속도는 차이가 생길 수 있습니다.";

class SearchWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        w = std::make_unique<LibrarySearchWindow>();
        EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1400, 900);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Three books; the ISBN of the second holds two ISBNs.
    QString threeBookList()
    {
        const QString file = path("books.xlsx");
        holdingstest::writeTextSheet(file, {holdingstest::bookListHeader(),
                                            {"1", "가출판", "9788965700036", "03810", "첫책", "김저자", "가출판", "2015", "15000", "", "300", "A5", ""},
                                            {"2", "", "89-7914-063-0,9791155550012", "", "둘째책", "", "", "", "", "", "", "", "x"},
                                            {"3", "", "1234567890", "", "셋째책", "", "", "", "", "", "", "", ""}});
        return file;
    }

    void openPublicGroup()
    {
        w->AdvGlassButton3Click();
        w->Button3Click();
    }

    QTemporaryDir dir;
    testsupport::MessageCapture messages{true};
    FileAnswers files;
    std::unique_ptr<LibrarySearchWindow> w;
};

} // namespace

TEST_F(SearchWindow, OpensWithTheCreationState)
{
    EXPECT_EQ(w->objectName(), "frmLibrarySearch");
    EXPECT_EQ(w->Edit2->text(), "1");
    EXPECT_EQ(w->groupCaption(), "");
    EXPECT_EQ(w->gridRowCount(), 2);
    EXPECT_EQ(w->gridColumnCount(), 13);
    EXPECT_EQ(w->cellText(0, holdings::colPubDate), "발행년(월일)");
    for (QWidget* panel : {static_cast<QWidget*>(w->GroupBox4), static_cast<QWidget*>(w->Panel2),
                           static_cast<QWidget*>(w->Panel3), static_cast<QWidget*>(w->Panel7),
                           static_cast<QWidget*>(w->GroupBox5), static_cast<QWidget*>(w->Panel1),
                           static_cast<QWidget*>(w->Panel4)})
        EXPECT_TRUE(panel->isHidden()) << panel->objectName().toStdString();
    EXPECT_FALSE(w->btnPause->isEnabled());
    EXPECT_FALSE(w->btnRestart->isEnabled());
    EXPECT_FALSE(w->btnStop->isEnabled());
    EXPECT_EQ(w->searchOption(), 0);
    EXPECT_EQ(w->exportLayout(), 0);
    EXPECT_EQ(w->SpinEdit1->value(), 1);
    EXPECT_TRUE(w->windowTitle().contains("공공도서관은 ISBN을 제외한  \"도서명\",\"저자\",\"출판사\"로"));
    for (int n = 5; n <= 16; ++n)
        EXPECT_NE(w->findChild<QCheckBox*>(QString("CheckBox%1").arg(n)), nullptr) << n;
}

TEST_F(SearchWindow, ImportPlacesSheetColumnsIntoBookColumns)
{
    files.openPath = threeBookList();
    w->btnElxImportClick();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_EQ(messages.texts().first(), "업로드하시려는 목록은 아래 순서로 만드신 후 올려주세요. 순서를 지켜주세요. \n"
                                        "연번,발행처,ISBN,부가코드,도서명,저자,출판사,발행일,정가,비고(메모),페이지,판형,기타");
    ASSERT_EQ(w->gridRowCount(), 4);
    EXPECT_EQ(w->cellText(1, holdings::colIsbn), "9788965700036");
    EXPECT_EQ(w->cellText(1, holdings::colAddCode), "03810");
    EXPECT_EQ(w->cellText(1, holdings::colFormat), "A5");
    EXPECT_EQ(w->cellText(2, holdings::colIsbn), "89-7914-063-0,9791155550012");
    EXPECT_EQ(w->cellText(2, holdings::colEtc), "x");
    EXPECT_EQ(w->cellText(3, holdings::colTitle), "셋째책");
    EXPECT_EQ(w->cellText(0, holdings::colSerial), "연번");  // the grid keeps its own headers
    EXPECT_EQ(w->Label1->text(), "3   /   3");
    EXPECT_FALSE(w->Label3->isVisibleTo(w.get()));
    EXPECT_EQ(w->AdvColumnGrid1->item(0, 0)->checkState(), Qt::Unchecked);
}

TEST_F(SearchWindow, ImportReadsToTheLastUsedRowWhenTheSheetStartsLow)
{
    // Row 1 and row 2 left empty: the used range starts at row 3.
    const QString file = path("low.xlsx");
    holdingstest::writeTextSheet(file, {{}, {}, {"7", "", "111"}, {"8", "", "222"}, {"9", "", "333"}});
    ASSERT_TRUE(w->importWorkbook(file));
    ASSERT_EQ(w->gridRowCount(), 5);  // sheet rows 2..5
    EXPECT_EQ(w->cellText(1, 0), "");
    EXPECT_EQ(w->cellText(2, 0), "7");
    EXPECT_EQ(w->cellText(4, holdings::colIsbn), "333");
}

TEST_F(SearchWindow, ImportDropsOldVerdictsAndRowColours)
{
    openPublicGroup();
    w->setPicked("강남도서관(서울)", true);
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    const int col = w->resultColumnOf("강남도서관(서울)");
    ASSERT_EQ(col, 13);
    w->setCellText(1, col, "소장");
    w->setCellFontColor(1, col, fromTColor(tc::Red));
    w->setRowColor(1, fromTColor(tc::Cream));
    w->setRowColor(2, fromTColor(tc::Lime));

    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    EXPECT_EQ(w->resultColumnOf("강남도서관(서울)"), col);  // the column stays, empty
    for (int r = 1; r < w->gridRowCount(); ++r) {
        EXPECT_EQ(w->cellText(r, col), "") << r;
        EXPECT_EQ(w->cellFontColor(r, col), fromTColor(tc::Black)) << r;
        EXPECT_EQ(w->rowColor(r), fromTColor(tc::White)) << r;
    }
}

TEST_F(SearchWindow, ImportFailureKeepsTheGridAndSaysSo)
{
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    QFile broken(path("broken.xlsx"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("PK\x03\x04 this is not a workbook");
    broken.close();
    EXPECT_FALSE(w->importWorkbook(broken.fileName()));
    EXPECT_EQ(w->Label3->text(), "엑셀파일 읽는 중 에러!");
    EXPECT_TRUE(w->Label3->isVisibleTo(w.get()));
    EXPECT_EQ(w->gridRowCount(), 4);
    EXPECT_EQ(w->cellText(3, holdings::colTitle), "셋째책");

    // A cancelled dialog changes nothing.
    files.openPath.clear();
    w->btnElxImportClick();
    EXPECT_EQ(w->gridRowCount(), 4);
}

TEST_F(SearchWindow, ClearAllAndClearResults)
{
    w->AdvGlassButton3Click();
    w->setPicked("서울대학교중앙도서관", true);
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->setCellText(2, 13, "미소장");
    w->setCellFontColor(2, 13, fromTColor(tc::Blue));
    w->setRowColor(2, fromTColor(tc::Cream));

    w->btnResultClrClick();
    EXPECT_EQ(w->gridRowCount(), 4);
    EXPECT_EQ(w->cellText(2, 13), "");
    EXPECT_EQ(w->cellText(2, holdings::colTitle), "둘째책");
    EXPECT_EQ(w->rowColor(2), fromTColor(tc::White));

    w->setCellText(2, 13, "소장");
    w->Btn_ALLClearClick();
    EXPECT_EQ(w->gridRowCount(), 2);
    EXPECT_EQ(w->gridColumnCount(), 14);
    EXPECT_EQ(w->cellText(0, 13), "서울대학교중앙도서관");
    for (int c = 0; c < w->gridColumnCount(); ++c)
        EXPECT_EQ(w->cellText(1, c), "") << c;
    EXPECT_EQ(w->rowColor(1), fromTColor(tc::White));
}

TEST_F(SearchWindow, HidingBoxesAddressTheirColumnWhereverItStands)
{
    auto* isbnBox = w->findChild<QCheckBox*>("CheckBox6");
    auto* priceBox = w->findChild<QCheckBox*>("CheckBox15");
    ASSERT_TRUE(isbnBox && priceBox);
    EXPECT_EQ(isbnBox->text(), "ISBN");
    // The user drags ISBN to the far right.
    QHeaderView* header = w->AdvColumnGrid1->horizontalHeader();
    header->moveSection(header->visualIndex(holdings::colIsbn), 12);

    isbnBox->click();
    EXPECT_TRUE(w->AdvColumnGrid1->isColumnHidden(holdings::colIsbn));
    EXPECT_FALSE(w->AdvColumnGrid1->isColumnHidden(holdings::colAddCode));
    isbnBox->click();
    EXPECT_FALSE(w->AdvColumnGrid1->isColumnHidden(holdings::colIsbn));
    EXPECT_EQ(w->AdvColumnGrid1->columnWidth(holdings::colIsbn), 80);

    priceBox->click();
    EXPECT_TRUE(w->AdvColumnGrid1->isColumnHidden(holdings::colPrice));

    // Import still fills the logical columns.
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    EXPECT_EQ(w->cellText(1, holdings::colIsbn), "9788965700036");
    EXPECT_EQ(w->cellText(1, holdings::colAddCode), "03810");
}

TEST_F(SearchWindow, HeaderBoxTicksAndClearsEveryRowBox)
{
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->show();
    QHeaderView* header = w->AdvColumnGrid1->horizontalHeader();
    const QPoint box(header->sectionViewportPosition(0) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, box);
    for (int r = 1; r < w->gridRowCount(); ++r)
        EXPECT_TRUE(w->AdvColumnGrid1->rowChecked(r)) << r;
    EXPECT_EQ(w->cellText(1, 0), "1");  // the click on the box does not sort
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, box);
    for (int r = 1; r < w->gridRowCount(); ++r)
        EXPECT_FALSE(w->AdvColumnGrid1->rowChecked(r)) << r;
}

TEST_F(SearchWindow, HeaderClickSortsNumbersAsNumbersAndTogglesDirection)
{
    const QString file = path("sort.xlsx");
    holdingstest::writeTextSheet(file, {holdingstest::bookListHeader(), {"10", "", "a"}, {"9", "", "b"}, {"100", "", "c"}});
    ASSERT_TRUE(w->importWorkbook(file));
    w->show();
    QHeaderView* header = w->AdvColumnGrid1->horizontalHeader();
    const QPoint serial(header->sectionViewportPosition(0) + header->sectionSize(0) - 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, serial);
    EXPECT_EQ(QStringList({w->cellText(1, 0), w->cellText(2, 0), w->cellText(3, 0)}), QStringList({"9", "10", "100"}));
    EXPECT_EQ(w->cellText(1, holdings::colIsbn), "b");  // whole rows move
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, serial);
    EXPECT_EQ(QStringList({w->cellText(1, 0), w->cellText(2, 0), w->cellText(3, 0)}), QStringList({"100", "10", "9"}));
}

TEST_F(SearchWindow, PickerGroupsFillListAndCaption)
{
    w->AdvGlassButton3Click();
    EXPECT_TRUE(w->Panel7->isVisibleTo(w.get()));
    EXPECT_EQ(w->AdvGlassButton3->text(), "복본 도서관 선택(닫기)");
    EXPECT_EQ(w->Label19->text(), "259");
    EXPECT_EQ(w->groupCaption(), "국내대학도서관");

    w->Button3Click();
    EXPECT_EQ(w->Label19->text(), "609");
    EXPECT_EQ(w->AdvColumnGrid2->rowCount(), 609);
    EXPECT_EQ(w->groupCaption(), "공공도서관");
    const int row = w->pickerRowOf("충청남도평생교육원");
    ASSERT_GT(row, 0);
    EXPECT_EQ(w->AdvColumnGrid2->item(row - 1, 2)->text(), "ISBN or 서명,저자,출판사,출판년");
    for (int r = 1; r < w->AdvColumnGrid2->rowCount(); ++r)
        ASSERT_LE(w->AdvColumnGrid2->item(r - 1, 1)->text(), w->AdvColumnGrid2->item(r, 1)->text()) << r;

    w->Button4Click();
    EXPECT_EQ(w->Label19->text(), "20");
    EXPECT_EQ(w->groupCaption(), "해외대학도서관");
    EXPECT_GT(w->pickerRowOf("캘리포니아공과대학(Caltech)"), 0);

    w->Button5Click();
    EXPECT_TRUE(w->Panel7->isHidden());
    EXPECT_EQ(w->AdvGlassButton3->text(), "복본 도서관 선택(열기)");
}

TEST_F(SearchWindow, PicksBecomeListItemsAndResultColumnsWithOneSpeedWarning)
{
    openPublicGroup();
    QStringList picked;
    for (int r = 0; r < 12; ++r)
        picked << w->AdvColumnGrid2->item(r * 7, 1)->text();
    for (int i = 0; i < 10; ++i)
        w->setPicked(picked[i], true);
    EXPECT_TRUE(messages.texts().isEmpty());
    w->setPicked(picked[10], true);
    EXPECT_EQ(messages.texts(), QStringList({kSpeedWarning}));
    w->setPicked(picked[11], true);
    EXPECT_EQ(messages.texts().size(), 1);

    ASSERT_EQ(w->chosenCount(), 12);
    ASSERT_EQ(w->gridColumnCount(), 13 + 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(w->chosenText(i), picked[i]);
        EXPECT_TRUE(w->chosenChecked(i));
        EXPECT_EQ(w->cellText(0, 13 + i), picked[i]);
        EXPECT_EQ(w->resultColumnOf(picked[i]), 13 + i);
    }

    w->setPicked(picked[3], false);
    EXPECT_EQ(w->chosenCount(), 11);
    EXPECT_EQ(w->resultColumnOf(picked[3]), -1);
    EXPECT_EQ(w->resultColumnOf(picked[4]), 16);
}

TEST_F(SearchWindow, RebuildKeepsResultsOfLibrariesStillChosen)
{
    openPublicGroup();
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->setPicked("강남도서관(서울)", true);
    w->setPicked("강동도서관(서울)", true);
    w->setCellText(1, w->resultColumnOf("강동도서관(서울)"), "소장");
    w->setCellFontColor(1, w->resultColumnOf("강동도서관(서울)"), fromTColor(tc::Red));

    // Another pick and the removal of an empty column ask nothing and keep the verdict.
    w->setPicked("강서도서관(서울)", true);
    w->setPicked("강남도서관(서울)", false);
    EXPECT_TRUE(messages.texts().isEmpty());
    const int col = w->resultColumnOf("강동도서관(서울)");
    EXPECT_EQ(col, 13);
    EXPECT_EQ(w->cellText(1, col), "소장");
    EXPECT_EQ(w->cellFontColor(1, col), fromTColor(tc::Red));
    EXPECT_EQ(w->resultColumnOf("강서도서관(서울)"), 14);
}

TEST_F(SearchWindow, DroppingResultsAsksFirst)
{
    openPublicGroup();
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    w->setPicked("강남도서관(서울)", true);
    const int col = w->resultColumnOf("강남도서관(서울)");
    w->setCellText(2, col, "미소장");

    // Declined: the pick stays, with its column and verdict.
    messages.setAnswer(false);
    w->setPicked("강남도서관(서울)", false);
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_EQ(w->chosenCount(), 1);
    EXPECT_EQ(w->cellText(2, col), "미소장");
    EXPECT_EQ(w->AdvColumnGrid2->item(w->pickerRowOf("강남도서관(서울)") - 1, 0)->checkState(), Qt::Checked);

    // A new group would drop it too: declined, nothing changes.
    w->Button4Click();
    EXPECT_EQ(messages.texts().size(), 2);
    EXPECT_EQ(w->groupCaption(), "공공도서관");
    EXPECT_EQ(w->cellText(2, col), "미소장");

    // A list item unticked by hand loses its column at the next pick, after the question.
    w->setChosenChecked(0, false);
    EXPECT_EQ(w->resultColumnOf("강남도서관(서울)"), col);  // no rebuild yet
    w->setPicked("강동도서관(서울)", true);
    EXPECT_EQ(messages.texts().size(), 3);
    EXPECT_EQ(w->chosenCount(), 1);
    EXPECT_EQ(w->resultColumnOf("강남도서관(서울)"), col);

    messages.setAnswer(true);
    w->setPicked("강동도서관(서울)", true);
    EXPECT_EQ(messages.texts().size(), 4);
    EXPECT_EQ(w->chosenCount(), 2);
    EXPECT_EQ(w->resultColumnOf("강남도서관(서울)"), -1);
    EXPECT_EQ(w->resultColumnOf("강동도서관(서울)"), 13);
    EXPECT_EQ(w->cellText(2, 13), "");
}

TEST_F(SearchWindow, PickerSearchBarFindsAndHighlights)
{
    openPublicGroup();
    w->pickerSearchEdit->setText("충청남도평생");
    w->pickerNext->click();
    ASSERT_GE(w->AdvColumnGrid2->currentRow(), 0);
    EXPECT_EQ(w->AdvColumnGrid2->item(w->AdvColumnGrid2->currentRow(), 1)->text(), "충청남도평생교육원");
    int highlighted = 0;
    for (int r = 0; r < w->AdvColumnGrid2->rowCount(); ++r)
        highlighted += w->AdvColumnGrid2->item(r, 1)->background().style() != Qt::NoBrush;
    EXPECT_EQ(highlighted, 1);
    EXPECT_EQ(w->chosenCount(), 0);  // highlighting does not pick
}

TEST_F(SearchWindow, NotepadSavesCodePage949WithCrLfAndAddsTxtOnlyWhenMissing)
{
    w->Memo3->setPlainText("첫 줄\n둘째 줄 ABC");
    struct Case {
        QString chosen;
        QString written;
    };
    const Case cases[] = {{path("memo"), path("memo.txt")},
                          {path("note.txt"), path("note.txt")},
                          {path("loud.TXT"), path("loud.TXT")},
                          {path("a.b"), path("a.b.txt")}};
    for (const Case& c : cases) {
        files.savePath = c.chosen;
        w->btnMemosaveClick();
        QFile f(c.written);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.written.toStdString();
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(bytes, encodeCp949("첫 줄\r\n둘째 줄 ABC\r\n"));
        EXPECT_EQ(decodeCp949(bytes), "첫 줄\r\n둘째 줄 ABC\r\n");
    }
    EXPECT_FALSE(QFile::exists(path("note.txt.txt")));
    EXPECT_TRUE(messages.texts().isEmpty());

    // Completing the name onto an existing file asks; declining writes nothing.
    messages.setAnswer(false);
    w->Memo3->setPlainText("다른 내용");
    files.savePath = path("memo");
    w->btnMemosaveClick();
    EXPECT_EQ(messages.texts().size(), 1);
    QFile kept(path("memo.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(decodeCp949(kept.readAll()), "첫 줄\r\n둘째 줄 ABC\r\n");

    w->btnDeleteClick();
    EXPECT_TRUE(w->Memo3->toPlainText().isEmpty());
}

TEST_F(SearchWindow, NotepadAndPanelsShowAndHide)
{
    w->show();
    w->CheckBox2->click();
    EXPECT_TRUE(w->Panel2->isVisible());
    EXPECT_EQ(w->CheckBox2->text(), "메모장 감추기");
    w->Button8->click();
    EXPECT_FALSE(w->Panel2->isVisible());
    EXPECT_TRUE(w->CheckBox2->isChecked());
    EXPECT_EQ(w->CheckBox2->text(), "메모장 감추기");
    w->CheckBox2->click();
    EXPECT_EQ(w->CheckBox2->text(), "메모장 보이기");

    w->btnResultSave->click();
    EXPECT_TRUE(w->GroupBox4->isVisible());
    w->CheckBox1->click();
    EXPECT_FALSE(w->GroupBox4->isVisible());
    EXPECT_FALSE(w->CheckBox1->isChecked());

    w->AdvGlassButton5->click();
    EXPECT_TRUE(w->Panel3->isVisible());
    w->Button9->click();
    EXPECT_FALSE(w->Panel3->isVisible());

    // Dragging a panel by its surface moves it.
    w->AdvGlassButton5->click();
    const QPoint before = w->Panel3->pos();
    QTest::mousePress(w->Panel3, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(45, 35), w->Panel3->mapToGlobal(QPointF(45, 35)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w->Panel3, &move);
    QTest::mouseRelease(w->Panel3, Qt::LeftButton, {}, QPoint(45, 35));
    EXPECT_EQ(w->Panel3->pos(), before + QPoint(40, 30));
}

TEST_F(SearchWindow, CellTextIsNeverRichText)
{
    for (QLabel* label : w->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(SearchWindow, ExportKeepsIsbnAndAddCodeAsTextCells)
{
    ASSERT_TRUE(w->importWorkbook(threeBookList()));
    using Kind = platform::CellOut::Kind;
    for (int layout : {0, 1}) {
        const auto table = w->exportTable(layout);
        ASSERT_EQ(table.size(), 4);
        if (layout == 0) {
            EXPECT_EQ(table[1][holdings::colIsbn].kind, Kind::Text);
            EXPECT_EQ(table[1][holdings::colIsbn].value, "9788965700036");  // no apostrophe
            EXPECT_EQ(table[1][holdings::colAddCode].kind, Kind::Text);
            EXPECT_EQ(table[3][holdings::colIsbn].kind, Kind::Text);
            EXPECT_EQ(table[1][holdings::colPrice].kind, Kind::Number);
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
    holdings::BookGrid* grid = w->AdvColumnGrid1;
    grid->setFocus();
    grid->setCurrentCell(1, holdings::colTitle);  // book row 2
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "2nd");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits through a queued call
    EXPECT_EQ(w->cellText(2, holdings::colTitle), "2nd");
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), holdings::colAuthor);
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(grid->currentColumn(), holdings::colPublisher);

    // A cell of the active row away from the current cell is painted yellow;
    // a cell of another row keeps its row colour.
    w->setRowColor(3, fromTColor(tc::Cream));
    grid->clearSelection();
    const QImage image = grid->viewport()->grab().toImage();
    const QRect active = grid->visualRect(grid->model()->index(1, holdings::colIssuer));
    const QRect other = grid->visualRect(grid->model()->index(2, holdings::colIssuer));
    EXPECT_EQ(QColor(image.pixel(active.center() + QPoint(0, 8))), fromTColor(tc::Yellow));
    EXPECT_EQ(QColor(image.pixel(other.center() + QPoint(0, 8))), fromTColor(tc::Cream));
}
