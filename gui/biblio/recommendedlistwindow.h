// The youth publishing council's recommended-book lists (청소년출판협의회 추천도서목록):
// every user searches the stored lists by list issue, category, a text field and
// publication date and exports the grid as a workbook; level-9 users also read a new
// list issue from a workbook and upload its ticked rows under a list name.
//
// The grid's rows live in a book table model (row 0 is the header row, column 0 the
// row's check box). A search (biblio::RecommendedSearch) fills the grid a batch of rows
// at a time and an upload (biblio::RecommendedUpload) stores one row at a time, both
// between turns of the event loop, so the window keeps answering; while either runs
// the buttons that would disturb it are disabled, and during an upload the grid cannot
// be edited. Closing the window stops the run.
//
// The window reads the list issues and categories once it is on the screen. Whenever
// the database connection is not open, the window connects first on a worker thread
// and shows that it connects (DatabaseGate), so that it keeps answering while the
// server is asked.
#pragma once

#include "core/biblio/recommendedlist.h"
#include "gui/biblio/biblioservices.h"

#include <QWidget>

#include <memory>
#include <optional>

class DatabaseGate;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace holdings {
class BookTableModel;
class CheckHeader;
class FindBar;
}

class RecommendedListWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecommendedListWindow(BiblioServices services, QWidget* parent = nullptr);
    ~RecommendedListWindow() override;

    // The grid's rows, counted with the header row.
    const holdings::BookTableModel& books() const;

    bool searching() const { return search_ != nullptr; }
    bool uploading() const { return upload_.has_value(); }
    bool busy() const { return searching() || uploading(); }

signals:
    // A search fill or an upload has ended.
    void runEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Books;

    // --- layout and opening ------------------------------------------------------------
    void buildUi();
    void loadLists();
    void applyUserLevel();
    void placePanels();
    // The buttons that would start other work or change the list, off while a run goes.
    void lockActionsWhileRunning(bool running);

    // --- search ----------------------------------------------------------------------------
    void enableDates();
    biblio::RecommendedFilter filter() const;
    void startSearch();
    void runSearch();  // the search itself, once the database is connected
    void fillStep();
    void endSearch();

    // --- import, upload, export -----------------------------------------------------------
    void importFromDialog();
    void importWorkbook(const QString& path);
    void showUploadPanel();
    void closeUploadPanel();
    void startUpload();
    void runUpload(const QString& listName);  // the upload itself, once the database is connected
    void uploadStep();
    void endUpload();
    void exportList();

    BiblioServices services_;
    DatabaseGate* gate_;

    // Filters.
    QComboBox* listNames_;
    QComboBox* categories_;
    QComboBox* searchField_;
    QLineEdit* searchWord_;
    QCheckBox* datedBox_;
    QDateEdit* dateFrom_;
    QDateEdit* dateTo_;

    // Actions and status.
    QPushButton* searchButton_;
    QPushButton* importButton_;
    QPushButton* uploadPanelButton_;
    QPushButton* exportButton_;
    QLabel* status_;

    // Grid and its find bar.
    Books* books_;
    holdings::CheckHeader* header_;
    QTableView* grid_;
    holdings::FindBar* findBar_;

    // Floating panels: the upload's progress and the upload panel with its list name.
    QLabel* progressPanel_;
    QFrame* uploadPanel_;
    QLineEdit* uploadListName_;
    QPushButton* cancelUploadButton_;
    QPushButton* uploadButton_;

    std::unique_ptr<biblio::RecommendedSearch> search_;
    std::optional<biblio::RecommendedUpload> upload_;
    int uploadRow_ = 0;
    int uploadLastRow_ = 0;
};
