// Grid columns that hold values of a fixed form (ISBNs, dates, prices, counts) made
// wide enough to show the widest value of their form whole, in the grid's own font
// and style. A column that is already wide enough keeps its width, so a designed
// width is never narrowed.
#pragma once

#include <QList>
#include <QString>

class QTableView;

namespace holdings {

// The forms: each "0" stands for a digit, taken as the widest digit of the font.
namespace valueform {
inline const QString kIsbn = QStringLiteral("0000000000000");  // ISBN-13; a 10-character ISBN is shorter
// An ISBN as a user imports or types it: the ISBN-13 with its four hyphens, such as
// "978-89-320-2123-4"; the form without hyphens is shorter.
inline const QString kTypedIsbn = QStringLiteral("000-00-000-0000-0");
inline const QString kDate = QStringLiteral("0000-00-00");     // eight digits "yyyymmdd" are shorter
inline const QString kPrice = QStringLiteral("0,000,000");     // won, grouped by three or not
inline const QString kCount = QStringLiteral("00000");         // row numbers, page counts
} // namespace valueform

struct ColumnForm {
    int column;
    QString form;
};

// Widens each listed column of view, where needed, to show text of its form whole.
void fitColumnsToForms(QTableView* view, const QList<ColumnForm>& columns);

} // namespace holdings
