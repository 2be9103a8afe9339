// Export of a bibliographic window's grid: a save dialog for an .xlsx name (the
// extension completed, replacing an existing file asked first) and one sheet.
// Writing into an existing workbook is not done: the file is replaced.
#pragma once

#include "core/workbook/workbook.h"

#include <QString>
#include <QVector>

class QAbstractItemModel;
class QWidget;

namespace biblio {

inline const QString kResultSheetName = QStringLiteral("ResultSheet");

// The sheet rows of a grid model: its header texts and every row, columns from
// firstColumn on; a column in textColumns is written as text, the others as numbers
// when they read as plain whole numbers.
QVector<QVector<platform::CellOut>> gridSheetRows(const QAbstractItemModel& model, int firstColumn,
                                                  const QList<int>& textColumns);

// Asks for the file (caption, default name) and writes the sheet as the workbook's
// only sheet. A failure shows its reason. The written file, or an empty text when
// nothing was written (cancelled, declined or failed).
QString saveSheet(QWidget* parent, const QString& caption, const QString& defaultName, const platform::SheetOut& sheet);

// The same for the rows as a sheet named "ResultSheet" with a bold header row.
bool saveResultSheet(QWidget* parent, const QString& caption, const QString& defaultName,
                     const QVector<QVector<platform::CellOut>>& rows);

} // namespace biblio
