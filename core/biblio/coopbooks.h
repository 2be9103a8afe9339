// The cooperative new-books list: the filters of a search of the book records, the
// statement they make (every value bound), the category levels, and the listing of
// the records under a price cap, the grid's columns and row cells, and the count and
// totals of its ticked rows. Money is whole won, written with digit groups.
#pragma once

#include "core/biblio/bookrecordstore.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

#include <optional>

namespace biblio {

enum class DateWindow { Days15 = 0, Days30 = 1, Days90 = 2, Custom = 3 };

// What the filter panel holds; a filter plays a part only while its switch is on.
// Texts are taken as typed; the checks and the statement trim them.
struct CoopFilter {
    bool isbnOn = false;
    QString isbn;
    bool titleOn = false;
    QString title;
    bool authorOn = false;
    QString author;
    bool publisherOn = false;
    QString publisher;
    bool capOn = false;
    QString cap;
    bool categoryOn = false;
    // The selected item of each level list; nullopt when none is selected.
    std::optional<QString> category1, category2, category3;
    DateWindow window = DateWindow::Days15;
    QDate from, to;  // the custom window
};

// The control a failed check points at.
enum class CoopField { None, Isbn, Title, Author, Publisher, Cap, Category1 };

struct CoopCheck {
    CoopField field = CoopField::None;
    QString message;
    bool passed() const { return field == CoopField::None; }
};

// The first filter check that fails, in panel order; passed() when none does.
CoopCheck checkCoopFilter(const CoopFilter& filter);

// The two ISBN values an ISBN filter accepts: the trimmed text and its other form
// (ISBN-13 of a 10-character text, ISBN-10 of any other; "0" when not numeric). A text
// too short for an other form is paired with itself.
QStringList coopIsbnPair(const QString& trimmedIsbn);

struct CoopStatement {
    QString sql;          // positional placeholders
    QVariantList values;  // bound in order
};

// The search statement for a filter that passed its checks; today is the date the
// windows of 15, 30 and 90 days end at.
CoopStatement coopStatement(const CoopFilter& filter, const QDate& today);

// The distinct names of a category level, sorted: level 1 all, level 2 those under a
// first level, level 3 those under a second level. A NULL name reads as empty. Throws
// StoreError.
QStringList coopCategoryLevel(QSqlDatabase db, int level, const QString& parent = QString());

// One record of the search as the grid lists it.
struct CoopRecord {
    QString isbn, title, author, publisher, pubdate, price, intro, contents, category1, category2, category3;
};

// The records of a statement, in result order. Throws StoreError.
QVector<CoopRecord> coopRecords(QSqlDatabase db, const CoopStatement& statement);

// The price of a record: its stored text as a whole number; nullopt for a record
// without a price (NULL, empty) or with a text that is no whole number.
std::optional<qint64> recordPrice(const QString& stored);

struct CoopListing {
    QVector<CoopRecord> records;  // the records listed
    QString error;                // why the listing ended early at a record; empty otherwise

    qint64 total() const;  // the prices of the listed records that have one, summed
};

// The records listed in order: with the cap on, a record is listed while the running
// total of the prices so far, its own included, is not above the cap. A record without
// a price is listed and adds nothing to the total. A cap that is not a whole number
// ends the listing at the first record with an error.
CoopListing listWithinCap(const QVector<CoopRecord>& records, bool capOn, const QString& capText);

// --- the grid ----------------------------------------------------------------------

enum CoopColumn {
    coopCheck = 0,
    coopSerial,
    coopIsbn,
    coopTitle,
    coopAuthor,
    coopPublisher,
    coopPubDate,
    coopPrice,
    coopIntro,
    coopContents,
    coopCategory1,
    coopCategory2,
    coopCategory3,
    kCoopColumns
};

// The column headers; the check column's is empty.
QStringList coopHeaders();

// The cells of one listed record: the check column empty, then the serial number, the
// record's texts and its price written with digit groups (a price that is no whole
// number as stored, so a record without a price has an empty price cell).
QStringList coopRowCells(const CoopRecord& record, int serial);

// What the count and totals under the grid are computed from: one entry per row.
struct CoopRowState {
    QString priceCell;
    bool ticked = false;
};

struct CoopSelection {
    qint64 ticked = 0;       // rows ticked
    qint64 tickedTotal = 0;  // their prices summed
    qint64 listedTotal = 0;  // every row's price summed
};

// The count and totals of the rows; a price cell counts by its digits (digitsValue),
// so an edited cell counts as it reads.
CoopSelection coopSelection(const QVector<CoopRowState>& rows);

// A money text as a whole number: blanks and "," digit groups ignored; nullopt when
// it is not one.
std::optional<qint64> moneyValue(const QString& text);
// The digits of a text as a number (0 when it has none).
qint64 digitsValue(const QString& text);
// "###,###,##0": digits grouped by three, "0" for zero.
QString formatMoney(qint64 amount);

} // namespace biblio
