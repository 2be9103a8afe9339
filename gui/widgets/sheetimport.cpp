#include "gui/widgets/sheetimport.h"

#include "core/workbook/workbook.h"

#include <QLabel>
#include <QProgressBar>

namespace holdings {

namespace {
const QString kReading = QStringLiteral("엑셀파일을 읽는중..기다려주세요");
const QString kSeparator = QStringLiteral("   /   ");
} // namespace

void resetGauge(QProgressBar* gauge)
{
    if (!gauge)
        return;
    gauge->setRange(0, 1);
    gauge->setValue(0);
}

QString workbookFailureReason(const QString& readerText)
{
    QString reason;
    if (readerText.startsWith(QLatin1String("cannot open")))
        reason = QStringLiteral("파일을 열 수 없습니다");
    else if (readerText.contains(QLatin1String("too large")))
        reason = QStringLiteral("파일이 너무 큽니다");
    else if (readerText.contains(QLatin1String("out of memory")))
        reason = QStringLiteral("메모리가 부족합니다");
    else
        reason = QStringLiteral("파일이 손상되었거나 엑셀 파일이 아닙니다");
    return readerText.isEmpty() ? reason : reason + QStringLiteral("\n(") + readerText + QLatin1Char(')');
}

BookList readBookList(const QString& path, int columns, const ImportDisplay& display)
{
    if (display.status) {
        display.status->setText(kReading);
        display.status->show();
        display.status->repaint();
    }

    BookList list;
    platform::SheetData sheet;
    try {
        sheet = platform::readFirstSheet(path);
    } catch (const std::exception& e) {
        list.error = workbookFailureReason(QString::fromUtf8(e.what()));
    }
    if (display.status) {
        display.status->clear();
        display.status->hide();
    }
    if (!list.ok()) {
        resetGauge(display.gauge);
        return list;
    }

    const int books = qMax(0, sheet.rowCount() - 1);
    list.rows.reserve(books);
    for (int r = 2; r <= sheet.rowCount(); ++r) {
        QStringList cells;
        cells.reserve(columns);
        for (int c = 1; c <= columns; ++c)
            cells << sheet.cell(r, c);
        list.rows << cells;
    }
    if (display.gauge) {
        display.gauge->setRange(0, qMax(books, 1));
        display.gauge->setValue(books);
    }
    if (display.counter)
        display.counter->setText(QString::number(books) + kSeparator + QString::number(books));
    return list;
}

} // namespace holdings
