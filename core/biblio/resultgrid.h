// The bookstore result grid: 17 text columns, one row per book. Row cells are kept as
// a QStringList of kResultColumns texts; the window numbers its rows in column 0.
#pragma once

#include "core/biblio/replyreader.h"
#include "core/workbook/workbook.h"

#include <QStringList>
#include <QUrl>
#include <QVector>

#include <optional>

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

// The row of one looked-up item; column 1 holds isbnColumn, column 0 stays empty. The
// contents column is bookstoreContents() of the item's toc.
QStringList resultRow(const QString& isbnColumn, const BookstoreItem& item);

// The contents as this grid lists them: empty when the bookstore sent only its note
// that the item has none ("목차가 없는 상품입니다." or "목차 없는 상품입니다.", blanks
// round it ignored), else as sent.
QString bookstoreContents(const QString& toc);

// The row of an ISBN the bookstore could not give: column 1 holds the ISBN, columns 2
// to 16 the book-table record when there is one (BookRecordStore::lookup), else they
// stay empty like column 0.
QStringList bookTableRow(const QString& isbn, const std::optional<QStringList>& record);

// A book-list workbook fills the grid's first twelve columns, up to the pages.
constexpr int kLoadedColumns = colPages + 1;

// The grid rows of a loaded book-list sheet: row 1 is the header, every further row
// of the sheet is one grid row with sheet columns A to L in grid columns 0 to 11;
// the sheet's other columns are not read and the grid's other columns stay empty.
QVector<QStringList> loadedResultRows(const platform::SheetData& sheet);

// The cover address in a grid cell, blanks around it ignored: only a valid http or
// https address counts (the cell can be edited), anything else gives nullopt.
std::optional<QUrl> coverAddress(const QString& cell);

} // namespace biblio
