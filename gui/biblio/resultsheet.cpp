#include "gui/biblio/resultsheet.h"

#include "gui/widgets/filehooks.h"
#include "gui/widgets/messagebox.h"

#include <QApplication>
#include <QStandardItemModel>

namespace biblio {

namespace {

// The hourglass while a workbook is written, also when the writing fails.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

QVector<QVector<platform::CellOut>> gridSheetRows(const QStandardItemModel& model, int firstColumn,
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

bool saveResultSheet(QWidget* parent, const QString& caption, const QString& defaultName,
                     const QVector<QVector<platform::CellOut>>& rows)
{
    const QString chosen = holdings::FileHooks::askSavePath(parent, caption, defaultName,
                                                            QStringLiteral("Excel 통합 문서 (*.xlsx)"));
    const QString path = holdings::completeSavePath(chosen, QStringLiteral(".xlsx"), parent);
    if (path.isEmpty())
        return false;
    platform::SheetOut sheet;
    sheet.name = kResultSheetName;
    sheet.rows = rows;
    sheet.boldFirstRow = true;
    try {
        const WaitCursor busy;
        platform::writeXlsx(path, {sheet});
    } catch (const std::exception& e) {
        platform::showError(QString::fromUtf8(e.what()), parent);
        return false;
    }
    return true;
}

} // namespace biblio
