/*
 * Search support for the coop book list. It checks the filter form, builds a positional SQL
 * statement with its bound values, runs it against BookMng and BookMng_category, and turns records
 * into grid cells with money formatting and totals. coopStatement produces the sql and values that
 * coopRecords executes through runQuery. listWithinCap then cuts the fetched records at a running
 * price total, and coopSelection sums the price cells of the shown rows.
 */
#include "core/biblio/coopbooks.h"

#include "core/biblio/bookrecords.h"
#include "core/text/isbn.h"
#include "core/text/textfilters.h"

#include <QSqlError>
#include <QSqlQuery>

namespace biblio {

CoopCheck checkCoopFilter(const CoopFilter& f)
{
    // Text made only of characters up to U+0020 counts as empty.
    const auto empty = [](const QString& text) { return trimBlanks(text).isEmpty(); };
    // The checks run in form order, and the first failing field is the one reported.
    if (f.isbnOn && empty(f.isbn))
        return {CoopField::Isbn, QStringLiteral("ISBN을 입력해주세요!")};
    if (f.titleOn && empty(f.title))
        return {CoopField::Title, QStringLiteral("서명을 입력해주세요!")};
    if (f.authorOn && empty(f.author))
        return {CoopField::Author, QStringLiteral("저자명을 입력해주세요!")};
    if (f.publisherOn && empty(f.publisher))
        return {CoopField::Publisher, QStringLiteral("출판사명을 입력해주세요!")};
    if (f.capOn && empty(f.cap))
        return {CoopField::Cap, QStringLiteral("설정금액을 입력해주세요!")};
    if (f.categoryOn && !f.category1)
        return {CoopField::Category1, QStringLiteral("최소한 분류1은 선택하세요.")};
    // A default CoopCheck is returned when every enabled field is filled.
    return {};
}

QStringList coopIsbnPair(const QString& s)
{
    if (s.size() == 10)
        return {s, Isbn10To13(s)};
    // Other lengths are tried as ISBN-13: an empty or non-digit text gives "0", and a digit-only
    // text shorter than 12 characters throws ConversionError.
    try {
        return {s, Isbn13To10(s)};
    } catch (const ConversionError&) {
        // Too short for an ISBN-10: only the text itself is looked for.
        return {s, s};
    }
}

CoopStatement coopStatement(const CoopFilter& f, const QDate& today)
{
    CoopStatement st;
    QStringList lines;
    lines << QStringLiteral("select idx,category1,category2,category3, isbn, title, author, pub, pubdate, price, amount,"
                            " bookintro, bookindex, bookauthorintro, id, officecode, regdate, status")
          << QStringLiteral(" from BookMng") << QStringLiteral(" where 1=1");
    if (f.isbnOn) {
        // coopIsbnPair always yields two values for these two placeholders.
        lines << QStringLiteral(" and isbn in (?, ?)");
        for (const QString& v : coopIsbnPair(trimBlanks(f.isbn)))
            st.values << v;
    }
    const auto contains = [&](bool on, const char* column, const QString& text) {
        if (!on)
            return;
        lines << QStringLiteral(" and %1 like ?").arg(QLatin1String(column));
        // The trimmed text is wrapped in "%" so that it may match anywhere in the column.
        st.values << QStringLiteral("%") + trimBlanks(text) + QStringLiteral("%");
    };
    contains(f.titleOn, "title", f.title);
    contains(f.authorOn, "author", f.author);
    contains(f.publisherOn, "pub", f.publisher);
    if (f.categoryOn) {
        lines << QStringLiteral(" and category1 = ?");
        // category1 is still bound as '' when absent, although checkCoopFilter rejects that case.
        st.values << f.category1.value_or(QString());
        // An empty second or third level adds no condition.
        if (f.category2 && !f.category2->isEmpty()) {
            lines << QStringLiteral(" and category2 = ?");
            st.values << *f.category2;
        }
        if (f.category3 && !f.category3->isEmpty()) {
            lines << QStringLiteral(" and category3 = ?");
            st.values << *f.category3;
        }
    }
    QDate from = f.from;
    QDate to = f.to;
    // A fixed window replaces the form's dates with today minus 15, 30 or 90 days through today;
    // Custom keeps them.
    switch (f.window) {
    case DateWindow::Days15:
        from = today.addDays(-15), to = today;
        break;
    case DateWindow::Days30:
        from = today.addDays(-30), to = today;
        break;
    case DateWindow::Days90:
        from = today.addDays(-90), to = today;
        break;
    case DateWindow::Custom:
        break;
    }
    // The date range is always applied, comparing pubdate with yyyyMMdd text.
    lines << QStringLiteral(" and (pubdate >= ?) and (pubdate <= ?)");
    st.values << from.toString(QStringLiteral("yyyyMMdd")) << to.toString(QStringLiteral("yyyyMMdd"));
    lines << QStringLiteral(" order by pubdate desc");
    st.sql = lines.join(QLatin1Char('\n'));
    return st;
}

namespace {

QSqlQuery runQuery(QSqlDatabase db, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db);
    // Rows are read once in order, so no scrollable cursor is needed.
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throwStoreError(q.lastError());
    for (const QVariant& v : values) {
        // A null text would be bound as NULL and match nothing; an empty name is a name.
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            q.addBindValue(QStringLiteral(""));
        else
            q.addBindValue(v);
    }
    if (!q.exec())
        throwStoreError(q.lastError());
    return q;
}

// A NULL reads as the empty text, whatever the column's type.
QString text(const QSqlQuery& q, const char* column)
{
    const QVariant value = q.value(QLatin1String(column));
    return value.isNull() ? QString() : value.toString();
}

} // namespace

QStringList coopCategoryLevel(QSqlDatabase db, int level, const QString& parent)
{
    QString sql;
    QVariantList values;
    // Level 1 takes no parameter; level 2 lists category2 under a category1, and any other level
    // lists category3 under a category2. GROUP BY returns each name once.
    switch (level) {
    case 1:
        sql = QStringLiteral("select category1 from BookMng_category group by category1 order by category1");
        break;
    case 2:
        sql = QStringLiteral("select category2 from BookMng_category where category1 = ? group by category2"
                             " order by category2");
        values << parent;
        break;
    default:
        sql = QStringLiteral("select category3 from BookMng_category where category2 = ? group by category3"
                             " order by category3");
        values << parent;
        break;
    }
    QSqlQuery q = runQuery(db, sql, values);
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

QVector<CoopRecord> coopRecords(QSqlDatabase db, const CoopStatement& statement)
{
    QSqlQuery q = runQuery(db, statement.sql, statement.values);
    QVector<CoopRecord> records;
    while (q.next()) {
        // The values follow CoopRecord's field order: isbn, title, author, publisher, pubdate,
        // price, intro, contents and the three categories.
        records.push_back({text(q, "isbn"), text(q, "title"), text(q, "author"), text(q, "pub"), text(q, "pubdate"),
                           text(q, "price"), text(q, "bookintro"), text(q, "bookindex"), text(q, "category1"),
                           text(q, "category2"), text(q, "category3")});
    }
    return records;
}

std::optional<qint64> moneyValue(const QString& text)
{
    QString t = trimBlanks(text);
    // Commas may stand anywhere, so "1,234,567" reads 1234567; an empty text is no number.
    t.remove(QLatin1Char(','));
    bool ok = false;
    const qint64 value = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

qint64 digitsValue(const QString& text)
{
    // Beyond 18 digits a cell is no price: read as 0.
    const QString digits = DigitsOnly(text);
    bool ok = false;
    // Only the first 18 digits are read, so the value stays below 10^18 and fits qint64; text
    // without digits reads as 0.
    const qint64 value = digits.left(18).toLongLong(&ok, 10);
    return ok ? value : 0;
}

QString formatMoney(qint64 amount)
{
    const QString digits = QString::number(amount < 0 ? -amount : amount);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose remaining count is a multiple of 3: "1234567"
        // becomes "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(',');
        grouped += digits.at(i);
    }
    return amount < 0 ? QLatin1Char('-') + grouped : grouped;
}

QStringList coopHeaders()
{
    // Thirteen headers, one for each cell that coopRowCells returns.
    return {QString(),          QStringLiteral("연번"),   QStringLiteral("ISBN"),  QStringLiteral("서명"),
            QStringLiteral("저자"), QStringLiteral("출판사"), QStringLiteral("출판일"), QStringLiteral("가격"),
            QStringLiteral("책소개"), QStringLiteral("목차"),  QStringLiteral("분류1"), QStringLiteral("분류2"),
            QStringLiteral("분류3")};
}

QStringList coopRowCells(const CoopRecord& r, int serial)
{
    const std::optional<qint64> price = recordPrice(r.price);
    // A price that reads as a number is shown grouped; otherwise the stored text is shown as is.
    return {QString(), QString::number(serial), r.isbn,      r.title,     r.author,    r.publisher, r.pubdate,
            price ? formatMoney(*price) : r.price, r.intro, r.contents, r.category1, r.category2, r.category3};
}

CoopSelection coopSelection(const QVector<CoopRowState>& rows)
{
    CoopSelection s;
    for (const CoopRowState& row : rows) {
        // Any non-digit characters in the cell are ignored, so "12,000원" counts as 12000.
        const qint64 price = digitsValue(row.priceCell);
        s.listedTotal += price;
        if (row.ticked) {
            ++s.ticked;
            s.tickedTotal += price;
        }
    }
    return s;
}

std::optional<qint64> recordPrice(const QString& stored)
{
    bool ok = false;
    // Commas are not removed here, so "1,000" yields nullopt.
    const qint64 price = stored.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(price) : std::nullopt;
}

qint64 CoopListing::total() const
{
    qint64 sum = 0;
    // A price that cannot be read adds 0.
    for (const CoopRecord& r : records)
        sum += recordPrice(r.price).value_or(0);
    return sum;
}

CoopListing listWithinCap(const QVector<CoopRecord>& records, bool capOn, const QString& capText)
{
    CoopListing listing;
    qint64 total = 0;
    for (const CoopRecord& r : records) {
        if (capOn) {
            // The cap is parsed again for every record; an invalid cap stops at the first record
            // with the error set and nothing listed, and an empty record list reports no error.
            const std::optional<qint64> cap = moneyValue(capText);
            if (!cap) {
                listing.error = QStringLiteral("설정금액 '%1'은(는) 올바른 정수가 아닙니다.").arg(capText);
                break;
            }
            total += recordPrice(r.price).value_or(0);
            // Reaching the cap exactly is allowed. Example: with a cap of 10,000 and prices 6000,
            // 4000 and 1000, the first two are kept and the third stops the list.
            if (*cap < total)
                break;
        }
        // Without a cap, every record is listed.
        listing.records << r;
    }
    return listing;
}

} // namespace biblio
