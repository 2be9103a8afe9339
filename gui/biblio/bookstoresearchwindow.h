// The bookstore search window: search words (title, publisher, author) or ISBNs, one
// per line, are looked up through the bookstore's open interface and listed in a
// 17-column result grid; an ISBN the bookstore cannot give is filled from the book
// table. The grid can be exported as a workbook; for level-9 users a workbook can be
// loaded into the grid and the grid saved into the book table.
//
// The requests run on a worker thread (biblio::SearchRun); rows arrive in list order and
// the book-table look-ups and saves run here, on the user-interface thread. While a run
// or a save is under way the controls that would disturb it are disabled; closing the
// window stops it first.
#pragma once

#include "core/biblio/openinterface.h"
#include "core/workbook/workbook.h"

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
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace biblio {
class SearchRun;
}

class BookstoreSearchWindow : public QWidget {
    Q_OBJECT
public:
    // What the window needs from the program around it.
    struct Services {
        // The program's open database connection; throws std::exception with the reason
        // when it cannot be opened.
        std::function<QSqlDatabase()> openDatabase;
        // Closes it (after a save run); may be empty.
        std::function<void()> closeDatabase;
        QString userId;
        QString userLevel;
        QString officeCode;
        // The open interface; empty: hosts.json and copyprobe.ini beside the program,
        // read at each run. May throw biblio::EndpointError.
        std::function<biblio::OpenInterfaceEndpoint()> endpoint;
        // The request log; empty: defaultLogPath().
        QString logPath;
    };

    // Items of RadioGroup1.
    enum SearchType { TitleSearch = 0, IsbnSearch = 1, PublisherSearch = 2, AuthorSearch = 3 };

    explicit BookstoreSearchWindow(Services services, QWidget* parent = nullptr);
    ~BookstoreSearchWindow() override;

    // result_process.log beside the program, or in the user's data folder when the
    // program folder cannot be written.
    static QString defaultLogPath();
    QString logPath() const { return logPath_; }

    // Opens a cover address; the default shows it in a small browser window.
    using CoverOpener = std::function<void(const QUrl&)>;
    static CoverOpener openCover;

    // --- the result grid, rows counted with the header row (row 0) ---------------------
    int gridRowCount() const;
    void setGridRowCount(int rows);  // at least 1
    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);
    QStringList rowCells(int row) const;
    QColor rowColor(int row) const;
    int nextResultRow() const { return NextResultRow; }

    bool searching() const;
    bool saving() const { return saving_; }
    bool busy() const { return searching() || saving_; }

    void setSearchType(SearchType type);
    // Loads a book-list workbook into the grid, as the load button does after its dialog.
    bool loadWorkbook(const QString& path);
    // The sheet the export writes: the header row and every grid row.
    QVector<QVector<platform::CellOut>> exportTable() const;

public slots:
    void RadioGroup1Click();
    void Memo4Change();
    void Memo1Change();
    void Button2Click();
    void Button6Click();
    void Button18Click();
    void Button13Click();
    void Button22Click();
    void AdvGlassButton2Click();
    void AdvGlassButton3Click();
    void DupChangIsbnCheck();
    void AdvColumnGrid1Click(int row, int column);

signals:
    // A search run or a save run has ended (completed, stopped or failed).
    void runEnded();

public:
    QGroupBox* RadioGroup1;
    QButtonGroup* RadioGroup1Buttons;
    QLabel* Label16;
    QLabel* Label5;
    QPlainTextEdit* Memo4;
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo2;
    QPlainTextEdit* Memo3;
    QLabel* StaticText1;
    QLabel* Label1;
    QLabel* Label18;
    QLabel* Label14;
    QLabel* Label15;
    QLabel* Label17;
    QLabel* Label7;
    QLabel* Label9;
    QPushButton* Button13;
    QPushButton* Button18;
    QPushButton* AdvGlassButton1;
    QPushButton* Button6;
    QProgressBar* Gauge1;
    QLabel* Label3;
    QLabel* Label8;
    QLabel* Label10;
    QLabel* Label2;
    QPushButton* Button22;
    QTableWidget* AdvColumnGrid1;
    QLabel* Panel1;
    QPushButton* AdvGlassButton3;
    QPushButton* AdvGlassButton2;
    QGroupBox* GroupBox2;
    QCheckBox* CheckBox9;
    QCheckBox* CheckBox10;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUi();
    void applyUserLevel();
    void openLog();
    void showPanel(const QString& text);
    void setRunControls(bool running);
    QTableWidgetItem* ensureItem(int row, int column);
    void setRowColor(int row, const QColor& color);
    void writeRow(const QStringList& row);
    void fillFromBookTable(const QString& isbn, const QString& key);
    void endSearch();
    void stopSearch();
    void saveStep();
    void endSave();

    Services services_;
    QString logPath_;
    int NextResultRow = 1;
    QPointer<biblio::SearchRun> run_;
    quint64 runGeneration_ = 0;
    bool saving_ = false;
    int saveRow_ = 0;
};
