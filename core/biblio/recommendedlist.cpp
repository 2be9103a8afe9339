/*
 * Reads and writes a recommended-book table through QtSql, always limited to one recommending
 * organization, and maps its records to and from a fixed grid of columns. recommendedSearch builds
 * a bound select from a RecommendedFilter; RecommendedSearch runs it and hands out rows in
 * batches, each made by recommendedRow. importedRows turns spreadsheet rows into grid rows and
 * cleans the price cell. RecommendedUpload inserts ticked rows through RecommendedListStore, which
 * skips rows without an ISBN or already in the named list. Every statement goes through execute,
 * which prepares, binds by name and throws through throwStoreError when that fails.
 */
#include "core/biblio/recommendedlist.h"

#include "core/biblio/bookrecords.h"
#include "core/db/database.h"
#include "core/text/textfilters.h"

#include <QRegularExpression>
#include <QSqlError>

#include <cmath>

namespace biblio {

namespace {

// Every select here also filters on organization, and each insert sets it.
const QString kTable = QStringLiteral("ORG_CHUCHEONBOOK");

// Columns the upload takes trimmed from the grid.
const std::pair<const char*, int> kTrimmedColumns[] = {
    {"title", recTitle},       {"related_book", recSubject},     {"pub", recPublisher},
    {"category", recCategory}, {"kdc", recKdc},                  {"author", recAuthor},
    {"author2", recContributors}, {"page", recPages},            {"pubdate", recPubDate},
    {"chucheon_org", recRecommenders}, {"keyword", recKeywords}, {"deskperson", recContact}};

// Each value is bound to ':' plus its name, and the query is returned already run and forward-only
// for stepping with next().
QSqlQuery execute(const QSqlDatabase& db, const BoundStatement& statement)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(statement.sql))
        throwStoreError(q.lastError());
    for (const auto& [name, value] : statement.values)
        q.bindValue(QLatin1Char(':') + name, value);
    if (!q.exec())
        throwStoreError(q.lastError());
    return q;
}

// A null QString becomes an empty literal, so a null string is never bound.
QVariant text(const QString& s) { return QVariant(s.isNull() ? QStringLiteral("") : s); }

// The query comes by value; column 0 of each remaining row is read as text.
QStringList firstColumn(QSqlQuery q)
{
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    return values;
}

// Reads by column name; SQL NULL gives a null QString, shown as an empty cell.
QString fieldText(const QSqlQuery& q, const char* name)
{
    const QVariant v = q.value(QLatin1String(name));
    if (v.isNull())
        return QString();
    // Long texts may arrive as their stored bytes; they hold UTF-8.
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

// year*10000 + month*100 + day, an integer that orders the same way as the dates and is bound
// against pubdate in range filters.
int yyyymmdd(const QDate& d) { return d.year() * 10000 + d.month() * 100 + d.day(); }

} // namespace

QString recommendingCouncil() { return QStringLiteral("청소년출판협의회"); }

// Seventeen headers in grid column order, the first empty; recommendedColumnWidths gives one width
// for each, in the same order.
QStringList recommendedHeaders()
{
    return {QString(),
            QStringLiteral("번호"),
            QStringLiteral("ISBN"),
            QStringLiteral("도서명"),
            QStringLiteral("교과관련"),
            QStringLiteral("출판사"),
            QStringLiteral("분류"),
            QStringLiteral("KDC"),
            QStringLiteral("저자"),
            QStringLiteral("옮김/그림/기타"),
            QStringLiteral("페이지"),
            QStringLiteral("가격"),
            QStringLiteral("출판일"),
            QStringLiteral("추천기관"),
            QStringLiteral("주제어"),
            QStringLiteral("간략내용"),
            QStringLiteral("담당자연락처")};
}

QList<int> recommendedColumnWidths()
{
    return {64, 81, 148, 173, 134, 129, 155, 121, 141, 163, 68, 97, 99, 137, 124, 168, 120};
}

// recommendedSearch takes the index chosen from these as a RecommendedField and accepts 0 through
// RecommendedField::Isbn.
QStringList recommendedFieldItems()
{
    return {QStringLiteral("주제어"), QStringLiteral("도서명"), QStringLiteral("저자명"), QStringLiteral("출판사"),
            QStringLiteral("ISBN")};
}

// ---------------------------------------------------------------------------
// Search

BoundStatement recommendedSearch(const RecommendedFilter& f)
{
    BoundStatement s;
    // An 'and' clause is added for each filter that is set, each with its own named value. A
    // listName that is set but empty still filters for the empty name, while an empty category
    // adds no clause.
    s.sql = QStringLiteral("select * from ") + kTable + QStringLiteral(" where organization = :organization");
    s.values << qMakePair(QStringLiteral("organization"), QVariant(recommendingCouncil()));
    if (f.listName) {
        s.sql += QStringLiteral(" and listname = :listname");
        s.values << qMakePair(QStringLiteral("listname"), text(*f.listName));
    }
    if (f.category && !f.category->isEmpty()) {
        s.sql += QStringLiteral(" and category = :category");
        s.values << qMakePair(QStringLiteral("category"), text(*f.category));
    }
    const QString word = f.word.trimmed();
    // A field index out of range leaves the word out of the query.
    if (!word.isEmpty() && f.field >= 0 && f.field <= int(RecommendedField::Isbn)) {
        // Text fields match the word anywhere inside them; the ISBN branch below binds the bare
        // word and must match exactly.
        const QVariant pattern(QLatin1Char('%') + word + QLatin1Char('%'));
        const auto either = [&](const char* first, const char* second) {
            s.sql += QStringLiteral(" and (%1 like :word1 or %2 like :word2)").arg(QLatin1String(first), QLatin1String(second));
            s.values << qMakePair(QStringLiteral("word1"), pattern) << qMakePair(QStringLiteral("word2"), pattern);
        };
        switch (RecommendedField(f.field)) {
        case RecommendedField::Keyword:
            s.sql += QStringLiteral(" and keyword like :word");
            s.values << qMakePair(QStringLiteral("word"), pattern);
            break;
        case RecommendedField::Title:
            either("title", "subtitle");
            break;
        case RecommendedField::Author:
            either("author", "author2");
            break;
        case RecommendedField::Publisher:
            s.sql += QStringLiteral(" and pub like :word");
            s.values << qMakePair(QStringLiteral("word"), pattern);
            break;
        case RecommendedField::Isbn:
            s.sql += QStringLiteral(" and isbn = :isbn");
            s.values << qMakePair(QStringLiteral("isbn"), QVariant(word));
            break;
        }
    }
    // Both ends are inclusive and bound as yyyymmdd integers.
    if (f.dated) {
        s.sql += QStringLiteral(" and pubdate >= :datefrom and pubdate <= :dateto");
        s.values << qMakePair(QStringLiteral("datefrom"), QVariant(yyyymmdd(f.from)))
                 << qMakePair(QStringLiteral("dateto"), QVariant(yyyymmdd(f.to)));
    }
    return s;
}

// Null gives an empty cell, and a value that does not parse as a whole number after trimming is
// shown as stored. Otherwise separators go in from the right on the absolute value: 1234567 gives
// 1,234,567, -4500 gives -4,500, and 999 stays as it is.
QString groupedPrice(const QVariant& stored)
{
    if (stored.isNull())
        return QString();
    bool ok = false;
    const qlonglong value = stored.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return stored.toString();
    QString digits = QString::number(value < 0 ? -value : value);
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

// Each grid column is filled from its table column by name; recNo and any column not assigned here
// stay empty.
QStringList recommendedRow(const QSqlQuery& q)
{
    QStringList row(kRecommendedColumns);
    row[recIsbn] = fieldText(q, "isbn");
    row[recTitle] = fieldText(q, "title");
    row[recSubject] = fieldText(q, "related_book");
    row[recPublisher] = fieldText(q, "pub");
    row[recCategory] = fieldText(q, "category");
    row[recKdc] = fieldText(q, "kdc");
    row[recAuthor] = fieldText(q, "author");
    row[recContributors] = fieldText(q, "author2");
    row[recPages] = fieldText(q, "page");
    row[recPrice] = groupedPrice(q.value(QStringLiteral("price")));
    row[recPubDate] = fieldText(q, "pubdate");
    row[recRecommenders] = fieldText(q, "chucheon_org");
    row[recKeywords] = fieldText(q, "keyword");
    row[recIntro] = fieldText(q, "bookintro");
    row[recContact] = fieldText(q, "deskperson");
    return row;
}

// ---------------------------------------------------------------------------
// Import

QString importedPrice(const QString& cell)
{
    // The reader gives a number cell as its general-format text ("12000.5"); such a
    // value is rounded like the spreadsheet rounds it.
    bool number = false;
    const double value = cell.toDouble(&number);
    // Only a finite value below 1e15 in magnitude is rounded; llround rounds halves away from
    // zero, so 12000.5 gives 12001.
    if (number && std::isfinite(value) && std::fabs(value) < 1e15)
        return DigitsOnly(QString::number(std::llround(value)));
    // A text loses a trailing fraction before its digits are joined ("₩12,000.50"
    // gives 12000, never 1200050).
    static const QRegularExpression fraction(QStringLiteral("\\.[0-9]*\\s*$"));
    QString whole = cell;
    whole.remove(fraction);
    return DigitsOnly(whole);
}

QStringList importedRow(const QStringList& sheetCells)
{
    QStringList row(kRecommendedColumns);
    // Sheet cell 0 lands in column recIsbn and the rest follow in order. Missing cells become
    // empty through value(), and extra cells are ignored.
    for (int c = recIsbn; c < kRecommendedColumns; ++c)
        row[c] = sheetCells.value(c - recIsbn);
    row[recPrice] = importedPrice(row[recPrice]);
    return row;
}

QVector<QStringList> importedRows(const platform::SheetData& sheet)
{
    QVector<QStringList> rows;
    // Sheet row 1 is skipped as the heading; sheet row r is rows[r-1] and gets number r-1, so the
    // first data row is numbered 1.
    for (int r = 2; r <= sheet.rowCount(); ++r) {
        QStringList row = importedRow(sheet.rows[r - 1]);
        row[recNo] = QString::number(r - 1);
        rows << row;
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Store

int uploadPrice(const QString& cell)
{
    // Commas are removed and the rest must parse as a base-10 int. "1,234" gives 1234, while an
    // empty cell fails and throws, so a row with no price is never inserted.
    const QString plain = QString(cell).remove(QLatin1Char(','));
    bool ok = false;
    const int price = plain.toInt(&ok, 10);
    if (!ok)
        throw StoreError(QStringLiteral("'%1'은(는) 올바른 정수가 아닙니다.").arg(plain).toStdString());
    return price;
}

RecommendedListStore::RecommendedListStore(QSqlDatabase db) : db_(std::move(db)) {}

QStringList RecommendedListStore::listNames() const
{
    // group by gives each list name once.
    return firstColumn(execute(db_, {QStringLiteral("select listname from ") + kTable
                                         + QStringLiteral(" where organization = :organization group by listname"),
                                     {qMakePair(QStringLiteral("organization"), QVariant(recommendingCouncil()))}}));
}

QStringList RecommendedListStore::categories() const
{
    return firstColumn(execute(db_, {QStringLiteral("select category from ") + kTable
                                         + QStringLiteral(" where organization = :organization group by category"),
                                     {qMakePair(QStringLiteral("organization"), QVariant(recommendingCouncil()))}}));
}

QSqlQuery RecommendedListStore::search(const RecommendedFilter& filter) const
{
    return execute(db_, recommendedSearch(filter));
}

int RecommendedListStore::countListed(const QString& isbn, const QString& listName) const
{
    QSqlQuery q = execute(db_, {QStringLiteral("select count(*) cnt from ") + kTable
                                    + QStringLiteral(" where isbn = :isbn and organization = :organization"
                                                     " and listname = :listname"),
                                {qMakePair(QStringLiteral("isbn"), text(isbn)),
                                 qMakePair(QStringLiteral("organization"), QVariant(recommendingCouncil())),
                                 qMakePair(QStringLiteral("listname"), text(listName))}});
    // A count always yields a row, so an empty result is treated as a store failure.
    if (!q.next())
        throw StoreError("the count returned no row");
    return q.value(0).toInt();
}

UploadOutcome RecommendedListStore::upload(const QStringList& c, const UploadStamp& stamp) const
{
    // Checks run in order: a blank ISBN gives NoIsbn, an ISBN already in this list gives
    // AlreadyListed, and only then is the price parsed, so a bad price throws only for a row that
    // would be inserted. Duplicates are checked per list, so one ISBN may sit in several lists.
    const QString isbn = trimBlanks(c.value(recIsbn));
    if (isbn.isEmpty())
        return UploadOutcome::NoIsbn;
    if (countListed(isbn, stamp.listName) > 0)
        return UploadOutcome::AlreadyListed;
    const int price = uploadPrice(c.value(recPrice));
    // Every value is bound under its column's name.
    BoundStatement insert;
    QStringList columns;
    const auto add = [&](const QString& column, const QVariant& value) {
        columns << column;
        insert.values << qMakePair(column, value);
    };
    add(QStringLiteral("listname"), text(stamp.listName));
    add(QStringLiteral("isbn"), text(isbn));
    for (const auto& [column, gridColumn] : kTrimmedColumns)
        add(QLatin1String(column), text(trimBlanks(c.value(gridColumn))));
    add(QStringLiteral("price"), price);
    // The introduction is stored as given, unlike the trimmed grid columns above.
    add(QStringLiteral("bookintro"), text(c.value(recIntro)));
    add(QStringLiteral("officecode"), text(stamp.officeCode));
    add(QStringLiteral("regdate"), stamp.at);
    add(QStringLiteral("organization"), recommendingCouncil());
    // Columns and placeholders come from the same names, giving "(listname, isbn, ...) values
    // (:listname, :isbn, ...)".
    insert.sql = QStringLiteral("insert into ") + kTable + QStringLiteral(" (") + columns.join(QStringLiteral(", "))
                 + QStringLiteral(") values (:") + columns.join(QStringLiteral(", :")) + QLatin1Char(')');
    execute(db_, insert);
    return UploadOutcome::Inserted;
}

// ---------------------------------------------------------------------------
// Search and upload runs

RecommendedSearch::RecommendedSearch(QSqlDatabase db, const RecommendedFilter& filter)
    : query_(RecommendedListStore(std::move(db)).search(filter))
{
}

// Returns up to max rows per call; a max of 0 or less returns an empty batch without stepping.
// When the query runs out, the search is marked done, any query error is kept as failure text, and
// the query is released, so later calls return nothing.
QVector<QStringList> RecommendedSearch::nextRows(int max)
{
    QVector<QStringList> rows;
    while (!done_ && rows.size() < max) {
        if (!query_.next()) {
            done_ = true;
            const QSqlError error = query_.lastError();
            if (error.isValid())
                failure_ = db::failureText(error);
            query_ = QSqlQuery();
            break;
        }
        rows << recommendedRow(query_);
    }
    return rows;
}

// The list name is trimmed once here; the time stays empty until a row is uploaded.
RecommendedUpload::RecommendedUpload(QSqlDatabase db, const QString& listName, const QString& officeCode)
    : store_(std::move(db)), stamp_{trimBlanks(listName), officeCode, QDateTime()}
{
}

UploadOutcome RecommendedUpload::uploadRow(const QStringList& cells, bool ticked)
{
    // An unticked row returns without touching the database; each ticked row gets its own current
    // time as regdate.
    if (!ticked)
        return UploadOutcome::NotTicked;
    stamp_.at = QDateTime::currentDateTime();
    return store_.upload(cells, stamp_);
}

} // namespace biblio
