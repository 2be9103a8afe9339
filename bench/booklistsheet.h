// The book list the workbook benchmarks read and write: a header row and `rows` books
// of the 13 book columns, numbers, Korean texts and empty cells mixed as in a
// supplier's list.
#pragma once

#include "core/workbook/workbook.h"

namespace bench {

inline QVector<platform::CellOut> bookRow(int i)
{
    using platform::CellOut;
    return {CellOut::number(QString::number(i)),
            CellOut::text(QStringLiteral("출판사%1").arg(i % 50)),
            CellOut::text(QStringLiteral("97889%1").arg(i, 8, 10, QLatin1Char('0'))),
            CellOut::text(QStringLiteral("03810")),
            CellOut::text(QStringLiteral("도서 제목 %1 한글").arg(i)),
            CellOut::text(QStringLiteral("저자%1").arg(i % 300)),
            CellOut::text(QStringLiteral("출판사%1").arg(i % 50)),
            CellOut::text(QStringLiteral("2024-%1-01").arg(i % 12 + 1, 2, 10, QLatin1Char('0'))),
            CellOut::number(QString::number(10000 + i % 30 * 500)),
            CellOut::text(QString()),
            CellOut::number(QString::number(100 + i % 400)),
            CellOut::text(QStringLiteral("A5")),
            CellOut::text(QString())};
}

inline platform::SheetOut bookList(int rows)
{
    platform::SheetOut sheet;
    QVector<platform::CellOut> header;
    for (const char* h : {"연번", "발행처", "ISBN", "부가코드", "도서명", "저자", "출판사", "발행년(월일)", "정가",
                          "비고(메모)", "페이지", "판형", "기타"})
        header << platform::CellOut::text(QString::fromUtf8(h));
    sheet.rows << header;
    for (int i = 1; i <= rows; ++i)
        sheet.rows << bookRow(i);
    sheet.boldFirstRow = true;
    return sheet;
}

} // namespace bench
