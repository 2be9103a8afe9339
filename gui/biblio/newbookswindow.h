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

#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;

class NewBooksWindow : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // The list pages' site; empty: hosts.json beside the program. May throw
        // biblio::EndpointError.
        std::function<biblio::NewBooksSite()> site;
        // The open interface; empty: hosts.json and copyprobe.ini beside the program.
        std::function<biblio::OpenInterfaceEndpoint()> endpoint;
    };

    explicit NewBooksWindow(Services services = {}, QWidget* parent = nullptr);
    ~NewBooksWindow() override;

    // The hidden work list, one entry per line.
    const QStringList& workList() const { return workList_; }
    void setWorkList(const QStringList& lines) { workList_ = lines; }

    // The grid, rows counted with the header row (row 0).
    int gridRowCount() const;
    QString cellText(int row, int column) const;
    QStringList rowCells(int row) const;
    int nextResultRow() const { return NewBookNextRow; }

    bool running() const { return !harvest_.isNull() || !lookup_.isNull(); }

public slots:
    void Button7Click();
    void CheckBox4Click();
    void Button1Click();

signals:
    // A harvest or a lookup has ended (completed, failed or stopped).
    void runEnded();

public:
    QGroupBox* GroupBox8;
    QCheckBox* CheckBox4;
    QVector<QCheckBox*> categoryBoxes;  // CheckBox5 .. CheckBox33, in harvest order
    QGroupBox* GroupBox6;
    QLabel* Label14;
    QProgressBar* Gauge1;
    QPushButton* Button7;
    QPushButton* Button1;
    QLabel* Label2;
    QLabel* Label1;
    QPlainTextEdit* Memo3;
    QTableView* AdvColumnGrid1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void setProgress(const QString& text);
    void harvestCompleted();
    void startLookup();
    void writeRow(const QStringList& row);
    void lookupCompleted();
    void endRun();
    void stopRun();

    Services services_;
    QStandardItemModel* model_;
    QStringList workList_;
    int NewBookNextRow = 1;
    biblio::OpenInterfaceEndpoint endpoint_;
    std::shared_ptr<platform::CookieJar> cookies_;
    QPointer<biblio::NewBooksHarvest> harvest_;
    QPointer<biblio::NewBooksLookup> lookup_;
    quint64 runGeneration_ = 0;
};
