#include "core/biblio/resultgrid.h"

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
    return {64, 98, 102, 91, 112, 64, 64, 64, 64, 64, 64, 64, 132, 145, 75, 91, 107};
}

QStringList resultRow(const QString& isbnColumn, const BookstoreItem& it)
{
    return {QString(),        isbnColumn,        it.isbn13,      it.title,       it.subTitle, it.originalTitle,
            it.author,        it.publisher,      it.pubDate,     it.priceSales,  it.priceStandard,
            it.itemPage,      it.description,    it.toc,         it.cover,       it.categoryId,
            it.categoryName};
}

} // namespace biblio
