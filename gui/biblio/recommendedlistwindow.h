// The youth publishing council's recommended-book lists (청소년출판협의회 추천도서목록):
// every user searches the stored lists by list issue, category, a text field and
// publication date and exports the grid as a workbook; level-9 users also read a new
// list issue from a workbook and upload its ticked rows under a list name.
//
// The grid's rows live in a book table model (row 0 is the header row, column 0 the
// row's check box). Searches fill the grid a batch of rows at a time and uploads store
// one row at a time, both between turns of the event loop, so the window keeps
// answering; while either runs the buttons that would disturb it are disabled, and
// during an upload the grid cannot be edited. Closing the window stops the run.
#pragma once

#include "core/biblio/recommendedlist.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QWidget>

#include <functional>
#include <memory>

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
}

class RecommendedListWindow : public QWidget {
    Q_OBJECT
public:
    // What the window needs from the program around it.
    struct Services {
        // The program's open database connection; throws std::exception with the reason
        // when it cannot be opened.
        std::function<QSqlDatabase()> openDatabase;
        // Closes it (after an upload); may be empty.
        std::function<void()> closeDatabase;
        QString userLevel;
        QString officeCode;
    };

    explicit RecommendedListWindow(Services services, QWidget* parent = nullptr);
    ~RecommendedListWindow() override;

    // The grid's rows, counted with the header row.
    holdings::BookTableModel* books() const;
    holdings::CheckHeader* checkHeader() const { return header_; }

    bool searching() const { return search_ != nullptr; }
    bool uploading() const { return uploading_; }
    bool busy() const { return searching() || uploading_; }

    // Reads a list workbook into the grid, as the import button does after its dialog.
    void importWorkbook(const QString& path);

public slots:
    void Button1Click();    // search
    void CheckBox1Click();  // date window on or off
    void Button2Click();    // workbook import
    void Button3Click();    // opens the upload panel
    void Button5Click();    // closes it
    void Button6Click();    // upload
    void Button4Click();    // export
    // Makes the next (or previous) cell holding the footer's text, wrapping round, the
    // current cell.
    void findInGrid(bool forward = true);

signals:
    // A search fill or an upload has ended.
    void runEnded();

public:
    QComboBox* ComboBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QComboBox* ComboBox2;
    QLineEdit* Edit1;
    QComboBox* ComboBox3;
    QDateEdit* AdvDateTimePicker1;
    QDateEdit* AdvDateTimePicker2;
    QLabel* Label5;
    QCheckBox* CheckBox1;
    QPushButton* Button1;
    QTableView* AdvColumnGrid1;
    QLineEdit* SearchFooter;  // finds a text in the grid's cells
    QPushButton* SearchNext;
    QPushButton* SearchPrevious;
    QLabel* Label4;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QLabel* Panel1;
    QFrame* Panel2;
    QLineEdit* Edit2;
    QLabel* Label6;
    QPushButton* Button5;
    QPushButton* Button6;
    QLabel* Label7;
    QLabel* Label14;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Books;

    void buildUi();
    void loadLists();
    void applyUserLevel();
    void placePanels();
    void setRunControls(bool running);
    biblio::RecommendedFilter filter() const;
    void fillStep();
    void endSearch();
    void uploadStep();
    void endUpload();
    void closeDatabase();

    Services services_;
    Books* books_;
    holdings::CheckHeader* header_;
    std::unique_ptr<QSqlQuery> search_;
    bool uploading_ = false;
    QSqlDatabase uploadDb_;
    biblio::UploadStamp uploadStamp_;
    int uploadRow_ = 0;
    int uploadLastRow_ = 0;
};
