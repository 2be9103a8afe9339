// The new-books window: for the ticked categories the bookstore's new-release list
// pages are fetched (25 per category), their book codes gathered in the work list,
// which is split, freed of repeats and blank lines, and then looked up through the
// open interface into an 18-column grid; ISBNs without a result are listed beside it.
// The grid can be saved as a workbook.
//
// Page requests and lookups run on worker threads (biblio::NewBooksHarvest,
// biblio::NewBooksLookup); the window stays live, refuses a second harvest while one
// runs and stops the run when it closes. The cookies of the list pages are kept for
// the window's life.
#pragma once

#include "core/biblio/newbooksrun.h"
#include "gui/biblio/biblioservices.h"
#include "gui/biblio/itemgrid.h"

#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;

class NewBooksWindow : public QWidget {
    Q_OBJECT
public:
    explicit NewBooksWindow(BiblioServices services = {}, QWidget* parent = nullptr);
    ~NewBooksWindow() override;

    // The hidden work list, one entry per line.
    const QStringList& workList() const { return workList_; }

    // The grid, rows counted with the header row (row 0).
    const ItemGridModel& books() const { return *model_; }

    // A harvest or its lookup is under way.
    bool running() const { return !harvest_.isNull() || !lookup_.isNull(); }

signals:
    // A harvest or a lookup has ended (completed, failed or stopped).
    void runEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void setAllCategories(bool checked);
    void setProgress(const QString& text);
    void startHarvest();
    void harvestCompleted();
    void startLookup();
    void appendResultRow(const QStringList& row);
    // The lookup's end: every line done, or untried lines left when it gave up on the
    // host.
    void lookupEnded(int untried);
    void endRun();
    void stopRun();
    void saveGrid();

    BiblioServices services_;

    // Category panel.
    QCheckBox* selectAllBox_;
    QVector<QCheckBox*> categoryBoxes_;  // in harvest order
    // Progress, actions and results.
    QLabel* progressLine_;
    QProgressBar* gauge_;
    QPushButton* harvestButton_;
    QLabel* bookCount_;
    QPlainTextEdit* notFoundList_;
    QTableView* grid_;

    // The grid's rows below the header; during a lookup one empty row follows the
    // rows written so far.
    ItemGridModel* model_;
    QStringList workList_;
    int rowsWritten_ = 0;  // rows the current lookup has written
    biblio::OpenInterfaceEndpoint endpoint_;
    std::shared_ptr<platform::CookieJar> cookies_;
    QPointer<biblio::NewBooksHarvest> harvest_;
    QPointer<biblio::NewBooksLookup> lookup_;
    biblio::FailedRequests failedLookups_;  // of the current lookup
    quint64 runGeneration_ = 0;
};
