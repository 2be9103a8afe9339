// The bookstore search window: search words (title, publisher, author) or ISBNs, one
// per line, are looked up through the bookstore's open interface and listed in a
// 17-column result grid; an ISBN the bookstore cannot give is filled from the book
// table. The grid can be exported as a workbook; for level-9 users a workbook can be
// loaded into the grid and the grid saved into the book table.
//
// The grid's rows live in a model (row 0 of the window's counting is the header row).
// The requests run on a worker thread (biblio::SearchRun); rows arrive in list order and
// the book-table look-ups and saves run here, on the user-interface thread. While a run
// or a save is under way the controls that would disturb it are disabled; closing the
// window stops it first.
#pragma once

#include "core/biblio/openinterface.h"
#include "gui/biblio/biblioservices.h"
#include "gui/biblio/itemgrid.h"

#include <QColor>
#include <QPointer>
#include <QSqlDatabase>
#include <QUrl>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QModelIndex;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTableView;

namespace biblio {
class SearchRun;
}

class BookstoreSearchWindow : public QWidget {
    Q_OBJECT
public:
    // The request log is services.requestLogPath, or defaultLogPath().
    explicit BookstoreSearchWindow(BiblioServices services, QWidget* parent = nullptr);
    ~BookstoreSearchWindow() override;

    // result_process.log in the program folder (the running program's when none is
    // given), or in the user's data folder when the program folder cannot be written.
    static QString defaultLogPath();
    static QString defaultLogPath(const QString& programDir);
    QString logPath() const { return logPath_; }

    // Opens a cover address; the default shows it in a small browser window.
    using CoverOpener = std::function<void(const QUrl&)>;
    static CoverOpener openCover;

    // The result grid, rows counted with the header row (row 0), and a row's colour.
    const ItemGridModel& books() const { return *results_; }
    QColor rowColor(int row) const;

    bool searching() const;
    bool saving() const { return saving_; }
    bool busy() const { return searching() || saving_; }

signals:
    // A search run or a save run has ended (completed, stopped or failed).
    void runEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // --- layout and opening ------------------------------------------------------------
    void buildUi();
    void applyUserLevel();
    void openLog();

    // --- search lists and counts -------------------------------------------------------
    void showListsOfSearchType();
    void showLineCount(const QPlainTextEdit* list);
    void countSearchList();
    QPlainTextEdit* searchList() const;

    // --- grid ----------------------------------------------------------------------------
    void setGridRowCount(int rows);  // at least 1
    void setCellText(int row, int column, const QString& text);
    // The item of a data row's cell, made when it has none; null outside the grid.
    QStandardItem* ensureItem(int row, int column);
    void setRowColor(int row, const QColor& color);
    void clearResults();
    void clearAll();
    void openCoverAt(const QModelIndex& index);
    void showPanel(const QString& text);
    // The buttons that would start other work or change the list, off while a run goes.
    void lockActionsWhileRunning(bool running);

    // --- search run ----------------------------------------------------------------------
    void startSearch();
    void writeRow(const QStringList& row);
    void fillFromBookTable(const QString& isbn, const QString& key);
    // The run's end: the not-found list cleaned, the failures told (untried: the lines
    // a run that gave up on the host left out).
    void finishSearch(int untried);
    void endSearch();
    void stopSearch();
    void cleanNotFoundList();

    // --- workbook load and export --------------------------------------------------------
    void loadWorkbookFromDialog();
    void loadWorkbook(const QString& path);
    void exportResults();

    // --- save into the book table --------------------------------------------------------
    void startSave();
    void saveStep();
    void endSave();

    BiblioServices services_;
    QString logPath_;

    // Search type and lists.
    QGroupBox* searchTypeBox_;
    QButtonGroup* searchTypes_;
    QPlainTextEdit* wordList_;
    QPlainTextEdit* isbnList_;
    QPlainTextEdit* notFoundList_;
    QList<QWidget*> isbnControls_;  // shown for the ISBN search type only
    QLabel* notFoundCount_;
    QLabel* lineCount_;
    QPlainTextEdit* requestLog_;  // never shown

    // Actions.
    QPushButton* countButton_;
    QPushButton* clearAllButton_;
    QPushButton* searchButton_;
    QPushButton* clearResultsButton_;
    QPushButton* exportButton_;
    QPushButton* loadButton_;
    QPushButton* saveButton_;
    QGroupBox* saveOptions_;
    QCheckBox* updateContents_;
    QCheckBox* updateIntroduction_;

    // Progress and results.
    QProgressBar* gauge_;
    QLabel* resultCount_;
    QLabel* saveStatus_;
    ItemGridModel* results_;
    QTableView* resultGrid_;
    QLabel* progressPanel_;

    int nextResultRow_ = 1;
    QPointer<biblio::SearchRun> run_;
    biblio::FailedRequests failedRequests_;  // of the current run
    quint64 runGeneration_ = 0;
    bool saving_ = false;
    int saveRow_ = 0;
};
