// The cooperative new-books window: the book records of the maker's database listed
// under filters (ISBN, title, author, publisher, three category levels, a price cap and
// a publication-date window), newest first. Ticked rows are counted and totalled; the
// listed rows can be sorted by a column, dragged to another place, searched with the
// grid's find bar and saved as a workbook.
//
// The database comes through the services given at construction; every value of a
// statement is bound. The window asks it for the first category level once it is on
// the screen; whenever the connection is not open it connects first on a worker
// thread, showing that it connects (DatabaseGate). The search runs one query and lists
// its rows at once.
#pragma once

#include "core/biblio/coopbooks.h"
#include "gui/biblio/biblioservices.h"
#include "gui/biblio/itemgrid.h"

#include <QDate>
#include <QSqlDatabase>
#include <QWidget>

#include <functional>

class DatabaseGate;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QStandardItemModel;
class QTableView;

namespace holdings {
class FindBar;
}

class CoopBooksWindow : public QWidget {
    Q_OBJECT
public:
    explicit CoopBooksWindow(BiblioServices services, QWidget* parent = nullptr);

    // The grid, rows counted with the header row (row 0); columns as biblio::CoopColumn.
    const ItemGridModel& books() const;
    bool rowChecked(int row) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUi();
    void placeHeaderBox();
    void placeLoadingPanel();

    // Filters.
    biblio::CoopFilter filter() const;
    void followDateWindow();
    void fillLevel(QComboBox* box, int level, const QString& parent);
    void refillSecondLevel();
    void refillThirdLevel();

    // Search and grid.
    void search();
    // The search itself, once the database is connected.
    void runSearch(const biblio::CoopFilter& f);
    void listRecords(const biblio::CoopListing& listing);
    void sortRows(int column);
    void showSortIndicator();
    void tickAll(bool ticked);
    void cellsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    void showSelection();
    void saveGrid();

    BiblioServices services_;
    DatabaseGate* gate_;

    // Filter panel.
    QWidget* filterPanel_;
    QCheckBox* isbnBox_;
    QLineEdit* isbnEdit_;
    QCheckBox* titleBox_;
    QLineEdit* titleEdit_;
    QCheckBox* authorBox_;
    QLineEdit* authorEdit_;
    QCheckBox* publisherBox_;
    QLineEdit* publisherEdit_;
    QButtonGroup* dateWindows_;
    QDateEdit* fromDate_;
    QDateEdit* toDate_;
    QCheckBox* capBox_;
    QLineEdit* capEdit_;
    QCheckBox* categoryBox_;
    QComboBox* level1_;
    QComboBox* level2_;
    QComboBox* level3_;
    // Grid and the panels over and under it.
    QTableView* grid_;
    QCheckBox* headerBox_;
    holdings::FindBar* findBar_;
    QLabel* loadingPanel_;
    QLabel* tickedCount_;
    QLabel* tickedTotal_;
    QLabel* listedTotal_;
    QLabel* resultCount_;

    // One row per listed record; the ticks and the price cells are all the count and
    // the totals are computed from.
    class Rows;
    Rows* model_;
    bool filling_ = false;
    // The column the rows were last sorted by (-1: as listed) and the order.
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};
