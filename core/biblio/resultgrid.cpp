/*
 * Builds the 17-column text rows of the bookstore result grid from three sources: a looked-up
 * item, the book-table record of an ISBN the bookstore lacked, and a loaded workbook sheet. Also
 * supplies the headers, the widths and a check of a cover cell. Looked-up and book-table rows
 * leave column 0 empty; a loaded row takes column 0 from sheet column A.
 */
#include "core/biblio/resultgrid.h"

#include "core/biblio/bookrecords.h"

namespace biblio {

QStringList resultHeaders()
{
    return {QStringLiteral("번 호"),   QStringLiteral("ISBN"),     QStringLiteral("ISBN13"),    QStringLiteral("서  명"),
            QStringLiteral("부서명"),  QStringLiteral("원서명"),   QStringLiteral("저  자"),    QStringLiteral("출판사"),
            QStringLiteral("출판일"),  QStringLiteral("판매가"),   QStringLiteral("정   가"),   QStringLiteral("페이지"),
            QStringLiteral("책소개"),  QStringLiteral("목  차"),   QStringLiteral("이미지경로"), QStringLiteral("카테고리코드"),
            QStringLiteral("카테고리")};
}

QVector<int> resultColumnWidths()
{
    // One width per ResultColumn, in column order.
    return {64, 98, 102, 91, 112, 64, 64, 64, 64, 64, 64, 64, 132, 145, 75, 91, 107};
}

QStringList resultRow(const QString& isbnColumn, const BookstoreItem& it)
{
    // The order must match ResultColumn, because the window reads cells by those indexes.
    return {QString(),        isbnColumn,        it.isbn13,      it.title,       it.subTitle, it.originalTitle,
            it.author,        it.publisher,      it.pubDate,     it.priceSales,  it.priceStandard,
            it.itemPage,      it.description,    bookstoreContents(it.toc), it.cover, it.categoryId,
            it.categoryName};
}

QString bookstoreContents(const QString& toc)
{
    // Only the trimmed text is compared with the notes; a table of contents that is kept is
    // returned untrimmed.
    const QString note = trimBlanks(toc);
    if (note == QStringLiteral("목차가 없는 상품입니다.") || note == QStringLiteral("목차 없는 상품입니다."))
        return QString();
    return toc;
}

QStringList bookTableRow(const QString& isbn, const std::optional<QStringList>& record)
{
    QStringList row(kResultColumns);
    row[colIsbn] = isbn;
    // Record cell i goes to column i + 2. value() gives an empty text past the record's end, so a
    // short record leaves the later columns empty, and cells past the fifteenth are ignored.
    if (record)
        for (int c = colIsbn13; c < kResultColumns; ++c)
            row[c] = record->value(c - colIsbn13);
    return row;
}

QVector<QStringList> loadedResultRows(const platform::SheetData& sheet)
{
    QVector<QStringList> rows;
    // Sheet rows and columns start at 1; starting at 2 skips the header, and rowCount() is
    // included.
    for (int r = 2; r <= sheet.rowCount(); ++r) {
        QStringList row(kResultColumns);
        for (int c = 0; c < kLoadedColumns; ++c)
            row[c] = sheet.cell(r, c + 1);
        rows << row;
    }
    return rows;
}

std::optional<QUrl> coverAddress(const QString& cell)
{
    // A relative or ftp address fails the scheme test and gives nullopt, as does any text that
    // QUrl in strict mode rejects.
    const QUrl url(trimBlanks(cell), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    return url;
}

} // namespace biblio
