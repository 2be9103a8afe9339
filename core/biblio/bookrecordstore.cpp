/*
 * Stores result-grid rows in BookMng and BookMng_category through prepared statements whose values
 * are bound by name in run, which throws StoreError on a failed prepare or exec. saveRow is the
 * main path. It checks the row and counts its ISBN, then either inserts a new record or fills in
 * the categories and texts of the stored one, and finally records the category triple. lookup
 * reads a stored record back into result-row cells. Values pass through text, so a null QString is
 * bound as an empty string.
 */
#include "core/biblio/bookrecordstore.h"

#include "core/biblio/bookrecords.h"
#include "core/biblio/resultgrid.h"
#include "core/db/database.h"
#include "core/text/textfilters.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace biblio {

namespace {

using Binding = std::pair<const char*, QVariant>;

QSqlQuery run(const QSqlDatabase& db, const QString& sql, std::initializer_list<Binding> values)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throwStoreError(q.lastError());
    for (const auto& [name, value] : values)
        q.bindValue(QLatin1Char(':') + QLatin1String(name), value);
    if (!q.exec())
        throwStoreError(q.lastError());
    return q;
}

// A null string would bind as SQL NULL; an empty one makes the column read ''.
QVariant text(const QString& s) { return QVariant(s.isNull() ? QStringLiteral("") : s); }

int priceOf(const QString& cell)
{
    bool ok = false;
    // Blanks are trimmed first, but "1,000" or an empty cell fails and throws StoreError with the
    // cell text in the message.
    const int price = trimBlanks(cell).toInt(&ok, 10);
    if (!ok)
        throw StoreError(QStringLiteral("'%1'은(는) 올바른 정수가 아닙니다.").arg(cell).toStdString());
    return price;
}

} // namespace

void throwStoreError(const QSqlError& error) { throw StoreError(db::failureText(error).toStdString()); }

BookRecordStore::BookRecordStore(QSqlDatabase db) : db_(std::move(db)) {}

int BookRecordStore::countIsbn(const QString& isbn) const
{
    QSqlQuery q = run(db_, QStringLiteral("select count(*) cnt from BookMng where isbn = :ISBN1"), {{"ISBN1", text(isbn)}});
    // count(*) always yields one row; no row means the query itself misbehaved.
    if (!q.next())
        throw StoreError("the count returned no row");
    return q.value(0).toInt();
}

void BookRecordStore::insertRecord(const QStringList& c, const std::array<QString, 3>& levels,
                                   const SaveStamp& stamp) const
{
    // The price is parsed before the insert runs, so a bad price leaves no record.
    const int price = priceOf(c.value(colPriceStandard));
    // The ISBN is stored trimmed, amount is always 1, and author intro and status are stored
    // empty.
    run(db_,
        QStringLiteral("insert into BookMng ( category1, category2, category3, isbn, title, subtitle, originaltitle,"
                       " author, pub, pubdate, price, amount, page, bookintro, bookindex, bookauthorintro, id,"
                       " officecode, regdate, status)"
                       " values (:CATEGORY1, :CATEGORY2, :CATEGORY3, :ISBN, :TITLE, :SUBTITLE, :ORIGINALTITLE,"
                       " :AUTHOR, :PUB, :PUBDATE, :PRICE, :AMOUNT, :PAGE, :BOOKINTRO, :BOOKINDEX, :BOOKAUTHORINTRO,"
                       " :ID, :OFFICECODE, :REGDATE, :STATUS)"),
        {{"CATEGORY1", text(levels[0])},
         {"CATEGORY2", text(levels[1])},
         {"CATEGORY3", text(levels[2])},
         {"ISBN", text(trimBlanks(c.value(colIsbn13)))},
         {"TITLE", text(c.value(colTitle))},
         {"SUBTITLE", text(c.value(colSubTitle))},
         {"ORIGINALTITLE", text(c.value(colOriginalTitle))},
         {"AUTHOR", text(c.value(colAuthor))},
         {"PUB", text(c.value(colPublisher))},
         {"PUBDATE", text(c.value(colPubDate))},
         {"PRICE", price},
         {"AMOUNT", 1},
         {"PAGE", text(c.value(colPages))},
         {"BOOKINTRO", text(CleanIntroText(c.value(colIntro)))},
         {"BOOKINDEX", text(CleanIndexText(c.value(colToc)))},
         {"BOOKAUTHORINTRO", text(QString())},
         {"ID", text(stamp.userId)},
         {"OFFICECODE", text(stamp.officeCode)},
         {"REGDATE", stamp.savedAt},
         {"STATUS", text(QString())}});
}

void BookRecordStore::setMissingCategories(const QString& isbn, const std::array<QString, 3>& levels) const
{
    // Only records whose category1 is NULL or '' (":n" is bound to the empty text) are changed;
    // stored categories are kept.
    run(db_,
        QStringLiteral("update BookMng set category1 = :CATEGORY1, category2 = :CATEGORY2, category3 = :CATEGORY3"
                       " where isbn = :ISBN and (category1 is null or category1 = :n)"),
        {{"CATEGORY1", text(levels[0])},
         {"CATEGORY2", text(levels[1])},
         {"CATEGORY3", text(levels[2])},
         {"ISBN", text(isbn)},
         {"n", text(QString())}});
}

void BookRecordStore::updateTexts(const QString& isbn, const QStringList& c, TextUpdates updates) const
{
    // Nothing requested means no statement runs at all.
    if (!updates.contents && !updates.introduction)
        return;
    QStringList sets;
    QString contents, intro;
    if (updates.contents) {
        const QString cell = c.value(colToc);
        // A blank cell stores '' instead of cleaned whitespace.
        contents = trimBlanks(cell).isEmpty() ? QString() : CleanIndexText(cell);
        sets << QStringLiteral("bookindex = :ubookindex");
    }
    if (updates.introduction) {
        const QString stripped = StripTags(c.value(colIntro));
        // The tags are already gone; what is left loses its stray brackets.
        intro = trimBlanks(stripped).isEmpty() ? QString() : CleanIntroText(stripped);
        sets << QStringLiteral("bookintro = :ubookintro");
    }
    QSqlQuery q(db_);
    // The SET list holds only the requested columns, e.g. "bookindex = :ubookindex, bookintro =
    // :ubookintro" when both are asked for, and only those placeholders are bound below.
    if (!q.prepare(QStringLiteral("update BookMng set ") + sets.join(QStringLiteral(", "))
                   + QStringLiteral(" where isbn = :ISBN")))
        throwStoreError(q.lastError());
    if (updates.contents)
        q.bindValue(QStringLiteral(":ubookindex"), text(contents));
    if (updates.introduction)
        q.bindValue(QStringLiteral(":ubookintro"), text(intro));
    q.bindValue(QStringLiteral(":ISBN"), text(isbn));
    if (!q.exec())
        throwStoreError(q.lastError());
}

void BookRecordStore::addCategoryTriple(const std::array<QString, 3>& levels) const
{
    // The not-exists guard makes a triple that is already stored add no row; each named
    // placeholder is used twice and bound once.
    run(db_,
        QStringLiteral("insert into BookMng_category ( category1, category2, category3 )"
                       " select :CATEGORY1, :CATEGORY2, :CATEGORY3 from DUAL"
                       " where not exists (select * from BookMng_category m2 where m2.category1 = :CATEGORY1"
                       " and m2.category2 = :CATEGORY2 and m2.category3 = :CATEGORY3)"),
        {{"CATEGORY1", text(levels[0])}, {"CATEGORY2", text(levels[1])}, {"CATEGORY3", text(levels[2])}});
}

SaveOutcome BookRecordStore::saveRow(const QStringList& c, TextUpdates updates, const SaveStamp& stamp) const
{
    const QString isbn = trimBlanks(c.value(colIsbn13));
    // Both checks use trimmed text, so a row of blanks is skipped before any statement runs.
    if (isbn.isEmpty() || trimBlanks(c.value(colTitle)).isEmpty())
        return SaveOutcome::Skipped;
    const int count = countIsbn(isbn);
    const QString path = trimBlanks(c.value(colCategory));
    // An empty path gives three empty levels; a path with a single piece also does, so both
    // category steps below are skipped.
    const std::array<QString, 3> levels = path.isEmpty() ? std::array<QString, 3>{} : SplitCategoryPath(path);
    SaveOutcome outcome;
    if (count == 0) {
        insertRecord(c, levels, stamp);
        outcome = SaveOutcome::Inserted;
    } else {
        if (!levels[0].isEmpty())
            setMissingCategories(isbn, levels);
        updateTexts(isbn, c, updates);
        outcome = SaveOutcome::Completed;
    }
    // Runs after both insert and completion, so every saved row with a category records its
    // triple.
    if (!levels[0].isEmpty())
        addCategoryTriple(levels);
    return outcome;
}

std::optional<QStringList> BookRecordStore::lookup(const QString& isbn, const QString& otherForm) const
{
    // A line without another form ("", or "0" from a conversion that failed) must not
    // find the records whose ISBN is empty or "0".
    const bool hasOther = !otherForm.isEmpty() && otherForm != QLatin1String("0");
    // Without a usable other form, both placeholders get the same ISBN.
    const QString asked = hasOther ? otherForm : isbn;
    QSqlQuery q = run(db_,
                      QStringLiteral("select idx, category1, category2, category3, isbn, title, author, pub, pubdate,"
                                     " price, amount, bookintro, bookindex, bookauthorintro, id, officecode, regdate,"
                                     " status from BookMng where isbn in (:disbn, :chdisbn)"),
                      {{"disbn", text(isbn)}, {"chdisbn", text(asked)}});
    // Only the first matching row is read.
    if (!q.next())
        return std::nullopt;
    const auto col = [&q](const char* name) {
        const QVariant v = q.value(QLatin1String(name));
        return v.isNull() ? QString() : v.toString();
    };
    // The list holds columns 2 onward, so a column number minus 2 is its index; columns without a
    // set call stay empty.
    QStringList cells(kResultColumns - 2);
    const auto set = [&cells](int column, const QString& value) { cells[column - 2] = value; };
    set(colIsbn13, col("isbn"));
    set(colTitle, col("title"));
    set(colAuthor, col("author"));
    set(colPublisher, col("pub"));
    set(colPubDate, col("pubdate"));
    set(colPriceStandard, col("price"));
    set(colIntro, col("bookintro"));
    set(colToc, col("bookindex"));
    set(colCategory, col("category1") + QLatin1Char('>') + col("category2") + QLatin1Char('>') + col("category3"));
    return cells;
}

} // namespace biblio
