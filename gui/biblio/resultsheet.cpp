/*
 * Turns a grid model into sheet rows and writes them to an .xlsx file the user picks.
 * gridSheetRows yields the header row and then every model row; saveResultSheet wraps those rows
 * in a named sheet with a bold first row and passes it to saveSheet. saveSheet asks for a path,
 * completes its name with workbookFileName, and then writes.
 */
#include "gui/biblio/resultsheet.h"

#include "gui/widgets/filehooks.h"

#include <QAbstractItemModel>

namespace biblio {

QVector<QVector<platform::CellOut>> gridSheetRows(const QAbstractItemModel& model, int firstColumn,
                                                  const QList<int>& textColumns)
{
    QVector<QVector<platform::CellOut>> rows;
    QVector<platform::CellOut> header;
    for (int c = firstColumn; c < model.columnCount(); ++c)
        header << platform::CellOut::text(model.headerData(c, Qt::Horizontal).toString());
    rows << header;
    for (int r = 0; r < model.rowCount(); ++r) {
        QVector<platform::CellOut> line;
        for (int c = firstColumn; c < model.columnCount(); ++c)
            line << holdings::exportCell(model.index(r, c).data().toString(), textColumns.contains(c));
        rows << line;
    }
    return rows;
}

QString workbookFileName(const QString& chosen)
{
    if (chosen.isEmpty())
        return chosen;
    // Only the part after the last '/' is checked, so "a.b/목록" becomes "a.b/목록.xlsx", and "목록.xls"
    // becomes "목록.xls.xlsx".
    const QString name = chosen.mid(chosen.lastIndexOf(QLatin1Char('/')) + 1);
    if (!name.contains(QLatin1Char('.')) || name.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive))
        return chosen + QStringLiteral(".xlsx");
    return chosen;
}

QString saveSheet(QWidget* parent, const QString& caption, const QString& defaultName, const platform::SheetOut& sheet,
                  holdings::ExistingFile existing)
{
    const QString chosen = holdings::FileHooks::askSavePath(parent, caption, defaultName,
                                                            QStringLiteral("Excel 통합 문서 (*.xlsx)"));
    // The name is complete already; only the question about an existing file is asked.
    const QString path = holdings::completeSavePath(workbookFileName(chosen), QString(), parent, existing);
    // An empty path (cancelled or declined) and a failed write both return an empty text.
    if (path.isEmpty() || !holdings::writeWorkbook(parent, path, sheet, {}, existing))
        return QString();
    return path;
}

bool saveResultSheet(QWidget* parent, const QString& caption, const QString& defaultName,
                     const QVector<QVector<platform::CellOut>>& rows, holdings::ExistingFile existing)
{
    platform::SheetOut sheet;
    sheet.name = kResultSheetName;
    sheet.rows = rows;
    sheet.boldFirstRow = true;
    return !saveSheet(parent, caption, defaultName, sheet, existing).isEmpty();
}

} // namespace biblio
