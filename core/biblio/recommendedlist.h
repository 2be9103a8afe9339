// The recommended-book lists of the youth publishing council as the table
// ORG_CHUCHEONBOOK holds them: the 17-column grid the list window shows, the search
// statement (every value bound) and the search read a batch at a time, the rows a
// workbook import produces, and the upload of grid rows under a list name. Every
// statement keeps to the council's rows and every written row carries the council's
// name.
#pragma once

#include "core/biblio/bookrecordstore.h"
#include "core/workbook/workbook.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace biblio {

// The organisation whose lists the window shows.
QString recommendingCouncil();

enum RecommendedColumn {
    recCheck = 0,     // check box
    recNo,            // 번호
    recIsbn,          // ISBN
    recTitle,         // 도서명
    recSubject,       // 교과관련
    recPublisher,     // 출판사
    recCategory,      // 분류
    recKdc,           // KDC
    recAuthor,        // 저자
    recContributors,  // 옮김/그림/기타
    recPages,         // 페이지
    recPrice,         // 가격
    recPubDate,       // 출판일
    recRecommenders,  // 추천기관
    recKeywords,      // 주제어
    recIntro,         // 간략내용
    recContact,       // 담당자연락처
    kRecommendedColumns
};

QStringList recommendedHeaders();
QList<int> recommendedColumnWidths();

// Items of the search-field list, in their order.
enum class RecommendedField { Keyword = 0, Title, Author, Publisher, Isbn };
QStringList recommendedFieldItems();

// What the window's filters hold.
struct RecommendedFilter {
    std::optional<QString> listName;  // a chosen list issue, an empty one included
    std::optional<QString> category;  // a chosen category; an empty one filters nothing
    int field = -1;                   // chosen item of recommendedFieldItems(), -1 none
    QString word;                     // search text; blanks at both ends do not count
    bool dated = false;               // publication-date window on
    QDate from;
    QDate to;
};

// A statement with named placeholders and their values (names without the colon).
struct BoundStatement {
    QString sql;
    QList<QPair<QString, QVariant>> values;
};

// The search: the council's rows that pass every filter, in the server's order. Words
// match with their "%" and "_" as pattern characters; an ISBN matches exactly; the date
// bounds are yyyymmdd numbers, both ends included.
BoundStatement recommendedSearch(const RecommendedFilter& filter);

// The price as the grid shows it: "12,000"; empty for a missing value, the stored text
// when it is not a whole number.
QString groupedPrice(const QVariant& stored);

// The grid row of one search record: columns 2 to 16 filled, 0 and 1 empty.
QStringList recommendedRow(const QSqlQuery& record);

// The grid row of one sheet row (sheet columns 1 to 15 into grid columns 2 to 16, texts
// as read); columns 0 and 1 empty.
QStringList importedRow(const QStringList& sheetCells);
// The grid rows of an imported sheet: row 1 is the header, every further row of the
// sheet is one grid row as importedRow() makes it, numbered in column 1 from 1.
QVector<QStringList> importedRows(const platform::SheetData& sheet);
// A sheet price as the import keeps it: a number is rounded to a whole number, a
// text loses a "." followed only by digits; then only the digits stay.
QString importedPrice(const QString& cell);

// The upload's price: every "," removed, then a whole number. Throws StoreError.
int uploadPrice(const QString& cell);

enum class UploadOutcome { NotTicked, NoIsbn, AlreadyListed, Inserted };

// Who uploads under which list name, and when.
struct UploadStamp {
    QString listName;  // trimmed
    QString officeCode;
    QDateTime at;
};

class RecommendedListStore {
public:
    // db must be open; the store does not open or close it.
    explicit RecommendedListStore(QSqlDatabase db);

    // Distinct list names and categories of the council, in the server's order.
    QStringList listNames() const;
    QStringList categories() const;

    // The executed search, read forward only with recommendedRow().
    QSqlQuery search(const RecommendedFilter& filter) const;

    // Rows of the council with this ISBN under this list name.
    int countListed(const QString& isbn, const QString& listName) const;

    // Stores one grid row (kRecommendedColumns cells) under the stamp's list name unless
    // that list already holds its trimmed ISBN. Throws StoreError (price or database);
    // nothing is written for the row then.
    UploadOutcome upload(const QStringList& cells, const UploadStamp& stamp) const;

private:
    QSqlDatabase db_;
};

// A search as the list window fills its grid: the records of the executed statement,
// read forward a batch at a time between turns of the window's event loop.
class RecommendedSearch {
public:
    // Runs the search on the open connection; throws StoreError.
    RecommendedSearch(QSqlDatabase db, const RecommendedFilter& filter);

    // The grid rows (recommendedRow()) of up to max records not read yet. Once the
    // records are all read, or reading them failed, done() holds.
    QVector<QStringList> nextRows(int max);
    bool done() const { return done_; }
    // Why reading ended before the last record, worded for the user; empty when every
    // record was read.
    const QString& failure() const { return failure_; }

private:
    QSqlQuery query_;
    bool done_ = false;
    QString failure_;
};

// An upload of grid rows under one list name, a row at a time on one connection.
class RecommendedUpload {
public:
    // db: the open connection, kept until the upload is dropped. listName trimmed.
    RecommendedUpload(QSqlDatabase db, const QString& listName, const QString& officeCode);

    const QString& listName() const { return stamp_.listName; }
    // Stores a grid row (kRecommendedColumns cells) stamped now when it is ticked and
    // its list does not hold its ISBN yet. Throws StoreError (price or database);
    // nothing is written for the row then.
    UploadOutcome uploadRow(const QStringList& cells, bool ticked);

private:
    RecommendedListStore store_;
    UploadStamp stamp_;
};

} // namespace biblio
