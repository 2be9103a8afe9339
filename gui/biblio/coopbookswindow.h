// The cooperative new-books window: the book records of the maker's database listed
// under filters (ISBN, title, author, publisher, three category levels, a price cap and
// a publication-date window), newest first. Ticked rows are counted and totalled; the
// listed rows can be saved as a workbook.
//
// The database comes through the services given at construction; every value of a
// statement is bound. The search runs one query and lists its rows at once.
#pragma once

#include "core/biblio/coopbooks.h"

#include <QDate>
#include <QSqlDatabase>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTableView;

class CoopBooksWindow : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // The program's open database connection; throws std::exception with the reason
        // when it cannot be opened.
        std::function<QSqlDatabase()> openDatabase;
        // Today's date for the windows of 15, 30 and 90 days; empty: the computer's date.
        std::function<QDate()> today;
    };

    // Grid columns.
    enum Column {
        colCheck = 0, colSerial, colIsbn, colTitle, colAuthor, colPublisher, colPubDate, colPrice, colIntro,
        colContents, colCategory1, colCategory2, colCategory3, kColumns
    };

    // The date both pickers start at.
    static const QDate kPickerStart;

    explicit CoopBooksWindow(Services services, QWidget* parent = nullptr);

    // Rows counted with the header row (row 0).
    int gridRowCount() const;
    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);
    bool rowChecked(int row) const;
    void setRowChecked(int row, bool checked);

    // The filter panel as the search reads it.
    biblio::CoopFilter filter() const;

public slots:
    void Button1Click();
    void Button2Click();
    void RadioGroup1Click();
    void ComboBox1Change();
    void ComboBox2Change();
    // The header box was clicked: tick or untick every row.
    void headerBoxClick(bool checked);

public:
    QLabel* Label14;
    QCheckBox* CheckBox1;
    QLineEdit* Edit1;
    QCheckBox* CheckBox2;
    QLineEdit* Edit2;
    QCheckBox* CheckBox3;
    QLineEdit* Edit3;
    QCheckBox* CheckBox4;
    QLineEdit* Edit4;
    QGroupBox* RadioGroup1;
    QButtonGroup* RadioGroup1Buttons;
    QDateEdit* AdvDateTimePicker1;
    QDateEdit* AdvDateTimePicker2;
    QCheckBox* CheckBox5;
    QLineEdit* MoneyEdit1;
    QCheckBox* CheckBox6;
    QComboBox* ComboBox1;
    QComboBox* ComboBox2;
    QComboBox* ComboBox3;
    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* Panel2;
    QTableView* AdvColumnGrid1;
    QCheckBox* headerBox;
    QLabel* Label7;
    QLabel* Label9;
    QLabel* Label11;
    QLabel* Label5;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUi();
    void placeHeaderBox();
    void fillLevel(QComboBox* box, int level, const QString& parent);
    void recomputeTotals();
    void cellChanged(QStandardItem* item);
    QDate today() const;

    Services services_;
    QStandardItemModel* model_;
    bool filling_ = false;
};
