// The bookstore result grid: 17 text columns, one row per book. Row cells are kept as
// a QStringList of kResultColumns texts; the window numbers its rows in column 0.
#pragma once

#include "core/biblio/replyreader.h"

#include <QStringList>
#include <QVector>

namespace biblio {

enum ResultColumn {
    colNo = 0,         // 번 호
    colIsbn,           // ISBN
    colIsbn13,         // ISBN13
    colTitle,          // 서  명
    colSubTitle,       // 부서명
    colOriginalTitle,  // 원서명
    colAuthor,         // 저  자
    colPublisher,      // 출판사
    colPubDate,        // 출판일
    colPriceSales,     // 판매가
    colPriceStandard,  // 정   가
    colPages,          // 페이지
    colIntro,          // 책소개
    colToc,            // 목  차
    colCover,          // 이미지경로
    colCategoryId,     // 카테고리코드
    colCategory,       // 카테고리
    kResultColumns
};

QStringList resultHeaders();
QVector<int> resultColumnWidths();

// The row of one looked-up item; column 1 holds isbnColumn, column 0 stays empty.
QStringList resultRow(const QString& isbnColumn, const BookstoreItem& item);

} // namespace biblio
