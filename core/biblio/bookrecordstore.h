// The book records of the maker's database: BookMng holds one record per ISBN,
// BookMng_category each distinct triple of category levels once. Every value is bound;
// each statement is committed by itself (no transaction is opened).
#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>

namespace biblio {

// A statement failed; what() is worded for the user (db::failureText, or the reason a
// value could not be bound).
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws StoreError with db::failureText(error).
[[noreturn]] void throwStoreError(const QSqlError& error);

// Who saves and when; stored with every new record.
struct SaveStamp {
    QString userId;
    QString officeCode;
    QDateTime savedAt;
};

// What an existing record takes over from the row besides missing categories.
struct TextUpdates {
    bool contents = false;      // bookindex
    bool introduction = false;  // bookintro
};

enum class SaveOutcome { Skipped, Inserted, Completed };

class BookRecordStore {
public:
    // db must be open; the store does not open or close it.
    explicit BookRecordStore(QSqlDatabase db);

    // Records with this ISBN.
    int countIsbn(const QString& isbn) const;

    // Saves one result-grid row (kResultColumns cells): a new record when the ISBN13
    // column's ISBN is not stored yet, else the completion of the stored record
    // (categories only when it has none; contents and introduction as updates asks).
    // The category triple is recorded when the row has one. A row with a blank ISBN13
    // or title is skipped. Throws StoreError; statements that ran before stay.
    SaveOutcome saveRow(const QStringList& cells, TextUpdates updates, const SaveStamp& stamp) const;

    // Columns 2 to 16 of a result row filled from the first record whose ISBN is one
    // of the two; nullopt when there is none. An empty other form, or "0", is not
    // looked for.
    std::optional<QStringList> lookup(const QString& isbn, const QString& otherForm) const;

    void insertRecord(const QStringList& cells, const std::array<QString, 3>& levels, const SaveStamp& stamp) const;
    void setMissingCategories(const QString& isbn, const std::array<QString, 3>& levels) const;
    void updateTexts(const QString& isbn, const QStringList& cells, TextUpdates updates) const;
    void addCategoryTriple(const std::array<QString, 3>& levels) const;

private:
    QSqlDatabase db_;
};

} // namespace biblio
