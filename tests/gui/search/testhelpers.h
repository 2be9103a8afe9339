// Shared helpers of the search-window tests: file-dialog answers and fixture workbooks.
#pragma once

#include "fileanswers.h"
#include "gate.h"
#include "namedchild.h"
#include "qstringprint.h"
#include "redirectscope.h"
#include "waituntil.h"
#include "gui/widgets/filehooks.h"
#include "core/workbook/workbook.h"

#include <QStringList>
#include <QVector>

#include <cstdio>
#include <cstdlib>

namespace holdingstest {


using testsupport::FileAnswers;

// A workbook of text cells; an empty text leaves the cell out.
inline void writeTextSheet(const QString& path, const QVector<QStringList>& rows)
{
    // One output row per input row, in order, so passing bookListHeader() first makes it the
    // workbook's first row.
    platform::SheetOut sheet;
    for (const QStringList& row : rows) {
        QVector<platform::CellOut> line;
        // An empty text becomes a default CellOut, so that cell stays blank while later cells in
        // the row keep their columns; {"1", "", isbn} still puts the ISBN in the third column.
        for (const QString& text : row)
            line << (text.isEmpty() ? platform::CellOut{} : platform::CellOut::text(text));
        sheet.rows << line;
    }
    // The workbook is written only after every row is built, as a single sheet in one call.
    platform::writeXlsx(path, {sheet});
}

// Thirteen column titles, with ISBN third (index 2) and title fifth (index 4); the tests require
// each library's result column to be at index 13 or later, after these.
inline QStringList bookListHeader()
{
    return {"연번", "발행처", "ISBN", "부가코드", "도서명", "저자", "출판사", "발행일", "정가", "비고(메모)", "페이지", "판형", "기타"};
}

} // namespace holdingstest

// --- run helpers -------------------------------------------------------------

#include "core/net/httpclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

namespace holdingstest {

using testsupport::waitUntil;

// Processes events until actual() equals expected, at most timeoutMs; a time-out
// names the value it ended with.
template <class Actual, class Expected>
::testing::AssertionResult eventually(const Actual& actual, const Expected& expected, int timeoutMs)
{
    // actual is called on every poll, so it must read live state rather than a value captured
    // earlier.
    if (waitUntil([&] { return actual() == expected; }, timeoutMs))
        return ::testing::AssertionSuccess();
    // On time-out actual() is read once more for the message, so the printed value is the state at
    // report time, which can differ from the last polled one if events changed it.
    return ::testing::AssertionFailure() << "after " << timeoutMs << " ms still " << ::testing::PrintToString(actual())
                                         << ", not " << ::testing::PrintToString(expected);
}

using RedirectScope = testsupport::RedirectScope;

using Gate = testsupport::Gate;

} // namespace holdingstest

// --- the search window's controls, found by their names ------------------------

#include "gui/search/bookgrid.h"
#include "gui/search/booktablemodel.h"
#include "gui/search/librarypicker.h"
#include "gui/search/librarysearchwindow.h"
#include "gui/browser/hiddenbrowser.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

namespace holdingstest {

using testsupport::named;

// The search window's controls by the names tests and tools know them by.
struct SearchUi {
    // Every control is looked up by object name here, once; the struct keeps only pointers into w,
    // so it can be used only while w lives, and ui() builds a new one on each call.
    explicit SearchUi(const QObject& w)
        : btnExe(named<QPushButton>(w, "btnExe")),
          btnSelExe(named<QPushButton>(w, "btnSelExe")),
          btnRangeExe(named<QPushButton>(w, "btnRangeExe")),
          AdvGlassButton1(named<QPushButton>(w, "AdvGlassButton1")),
          btnPause(named<QPushButton>(w, "btnPause")),
          btnRestart(named<QPushButton>(w, "btnRestart")),
          btnStop(named<QPushButton>(w, "btnStop")),
          SpinEdit1(named<QSpinBox>(w, "SpinEdit1")),
          Edit1(named<QLineEdit>(w, "Edit1")),
          Edit4(named<QLineEdit>(w, "Edit4")),
          Edit5(named<QLineEdit>(w, "Edit5")),
          Button2(named<QPushButton>(w, "Button2")),
          AdvGlassButton3(named<QPushButton>(w, "AdvGlassButton3")),
          btnElxImport(named<QPushButton>(w, "btnElxImport")),
          Btn_ALLClear(named<QPushButton>(w, "Btn_ALLClear")),
          btnResultClr(named<QPushButton>(w, "btnResultClr")),
          Button6(named<QPushButton>(w, "Button6")),
          btnResultSave(named<QPushButton>(w, "btnResultSave")),
          CheckBox2(named<QCheckBox>(w, "CheckBox2")),
          Label5(named<QLabel>(w, "Label5")),
          AdvGlassButton5(named<QPushButton>(w, "AdvGlassButton5")),
          SearchOpt(named<QGroupBox>(w, "SearchOpt")),
          PageControl1(named<QTabWidget>(w, "PageControl1")),
          TabSheet2(named<QWidget>(w, "TabSheet2")),
          CheckListBox1(named<QListWidget>(w, "CheckListBox1")),
          AdvColumnGrid1(named<holdings::BookGrid>(w, "AdvColumnGrid1")),
          Panel4(named<QLabel>(w, "Panel4")),
          Gauge1(named<QProgressBar>(w, "Gauge1")),
          Label1(named<QLabel>(w, "Label1")),
          Label3(named<QLabel>(w, "Label3")),
          GroupBox4(named<QGroupBox>(w, "GroupBox4")),
          AdvGlassButton2(named<QPushButton>(w, "AdvGlassButton2")),
          CheckBox1(named<QCheckBox>(w, "CheckBox1")),
          Panel2(named<QFrame>(w, "Panel2")),
          Memo3(named<QPlainTextEdit>(w, "Memo3")),
          btnDelete(named<QPushButton>(w, "btnDelete")),
          btnMemosave(named<QPushButton>(w, "btnMemosave")),
          Button8(named<QPushButton>(w, "Button8")),
          Panel3(named<QFrame>(w, "Panel3")),
          Button9(named<QPushButton>(w, "Button9")),
          Panel7(named<QFrame>(w, "Panel7")),
          Button1(named<QPushButton>(w, "Button1")),
          Button3(named<QPushButton>(w, "Button3")),
          Button4(named<QPushButton>(w, "Button4")),
          Button5(named<QPushButton>(w, "Button5")),
          Label19(named<QLabel>(w, "Label19")),
          AdvColumnGrid2(named<QTableWidget>(w, "AdvColumnGrid2")),
          pickerSearchEdit(named<QLineEdit>(w, "pickerSearchEdit")),
          pickerNext(named<QPushButton>(w, "pickerNext")),
          GroupBox5(named<QGroupBox>(w, "GroupBox5")),
          Panel1(named<QLabel>(w, "Panel1")),
          Memo2(named<QPlainTextEdit>(w, "Memo2")),
          window_(&w)
    {
    }

    // Hidden browser 1..3 once the window has made it, else null.
    platform::HiddenBrowser* browser(int number) const
    {
        // findChild searches all descendants by object name, so browser(2) matches a child named
        // EmbeddedWB2 and gives null until the window has created it; tests poll this to learn
        // when a browser exists.
        return window_->findChild<platform::HiddenBrowser*>(QStringLiteral("EmbeddedWB%1").arg(number));
    }
    // The object name is SearchOpt_ followed by the item number, so item 0 gives SearchOpt_0; the
    // Latin-1 bytes live until the end of this statement, which covers the lookup.
    QRadioButton* searchOption(int item) const
    {
        return named<QRadioButton>(*window_, QStringLiteral("SearchOpt_%1").arg(item).toLatin1().constData());
    }

    QPushButton* btnExe;
    QPushButton* btnSelExe;
    QPushButton* btnRangeExe;
    QPushButton* AdvGlassButton1;
    QPushButton* btnPause;
    QPushButton* btnRestart;
    QPushButton* btnStop;
    QSpinBox* SpinEdit1;
    QLineEdit* Edit1;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QPushButton* Button2;
    QPushButton* AdvGlassButton3;
    QPushButton* btnElxImport;
    QPushButton* Btn_ALLClear;
    QPushButton* btnResultClr;
    QPushButton* Button6;
    QPushButton* btnResultSave;
    QCheckBox* CheckBox2;
    QLabel* Label5;
    QPushButton* AdvGlassButton5;
    QGroupBox* SearchOpt;
    QTabWidget* PageControl1;
    QWidget* TabSheet2;
    QListWidget* CheckListBox1;
    holdings::BookGrid* AdvColumnGrid1;
    QLabel* Panel4;
    // Reaches the number of book rows at the end of a whole run.
    QProgressBar* Gauge1;
    // The row counter, written as done and total with three spaces on each side of the slash.
    QLabel* Label1;
    // The pass caption keeps its text after the label is hidden.
    QLabel* Label3;
    QGroupBox* GroupBox4;
    QPushButton* AdvGlassButton2;
    QCheckBox* CheckBox1;
    QFrame* Panel2;
    QPlainTextEdit* Memo3;
    QPushButton* btnDelete;
    QPushButton* btnMemosave;
    QPushButton* Button8;
    QFrame* Panel3;
    QPushButton* Button9;
    QFrame* Panel7;
    QPushButton* Button1;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QLabel* Label19;
    QTableWidget* AdvColumnGrid2;
    QLineEdit* pickerSearchEdit;
    QPushButton* pickerNext;
    QGroupBox* GroupBox5;
    // The pause notice; an offline pause sets its text to LibrarySearchWindow::kOfflineCaption.
    QLabel* Panel1;
    // Receives the hidden browser's rendering of the page it fetched last.
    QPlainTextEdit* Memo2;

private:
    // Kept so browser() and searchOption() can search the window after construction; both lookups
    // need only a const QObject.
    const QObject* window_;
};

} // namespace holdingstest

namespace holdingstest {
// Returns by value and caches nothing, so every call repeats all the name lookups.
inline SearchUi ui(const QObject& w)
{
    return SearchUi(w);
}
} // namespace holdingstest

namespace holdingstest {

// How the window differs from its state after a whole run over `books` rows: the
// counter and gauge at the end, the current row the last, captions and notices
// gone, pause, restart and stop off. Empty when idle.
inline QStringList idleAfterRunFaults(const LibrarySearchWindow& w, int books)
{
    // The window is only read, through a new SearchUi and its own books() model.
    const SearchUi u(w);
    QStringList faults;
    // Each failed check appends its label, so the result names every differing state in the order
    // checked.
    auto expect = [&faults](bool ok, const char* what) {
        if (!ok)
            faults << QString::fromLatin1(what);
    };
    // For books = 4 the counter must read "4   /   4" exactly, spaces included.
    expect(u.Label1->text() == QStringLiteral("%1   /   %1").arg(books), "row counter");
    expect(u.Gauge1->value() == books, "gauge");
    // Book rows sit below the header row at index 0, so after a run over n books the current row
    // is n, the last book.
    expect(w.books().currentRow() == books, "current row");
    expect(u.Label3->isHidden(), "pass caption");
    expect(u.Panel1->isHidden(), "pause notice");
    expect(!u.btnPause->isEnabled(), "pause");
    expect(!u.btnRestart->isEnabled(), "restart");
    expect(!u.btnStop->isEnabled(), "stop");
    // An empty list means every check passed; otherwise the labels say which states differ.
    return faults;
}

} // namespace holdingstest
