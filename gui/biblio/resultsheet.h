// Export of a bibliographic window's grid: a save dialog for an .xlsx name (the
// extension completed where none was typed) and one sheet, either as a new workbook in place of the file
// (asked first when there is one) or written into the workbook already there.
#pragma once

#include "core/workbook/workbook.h"
#include "gui/widgets/filehooks.h"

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

// The file an export writes for the name the user chose: as typed when the name has an
// extension of its own ("목록.txt"); with ".xlsx" added when it has none or ends in ".xls"
// (an .xlsx workbook is written either way). A dot in a folder's name is no extension.
QString workbookFileName(const QString& chosen);

// Asks for the file (caption, default name) and writes the sheet: as the only sheet
// of a new workbook (an existing file replaced after a question), or with WriteInto
// into the workbook already there, its other sheets kept (the sheet of the same name,
// in any case, gets the rows above its old ones; else the sheet is added last). A
// failure shows its reason. The written file, or an empty text when nothing was
// written (cancelled, declined or failed).
QString saveSheet(QWidget* parent, const QString& caption, const QString& defaultName, const platform::SheetOut& sheet,
                  holdings::ExistingFile existing = holdings::ExistingFile::AskToReplace);

// The same for the rows as a sheet named "ResultSheet" with a bold header row.
bool saveResultSheet(QWidget* parent, const QString& caption, const QString& defaultName,
                     const QVector<QVector<platform::CellOut>>& rows,
                     holdings::ExistingFile existing = holdings::ExistingFile::AskToReplace);

} // namespace biblio
