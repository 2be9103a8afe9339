// Reader of legacy .xls workbooks through FreeXL.
#include "core/workbook/xlsreader.h"

#include <QFile>

#include <freexl.h>

#include <string>

namespace platform::detail {

namespace {

class XlsHandle {
public:
    explicit XlsHandle(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        const int rc = freexl_open(name.constData(), &m_handle);
        if (rc != FREEXL_OK) {
            // FreeXL wants its handle closed after a failed open too.
            if (m_handle)
                freexl_close(m_handle);
            m_handle = nullptr;
            throw WorkbookError("not a readable .xls workbook (FreeXL error " + std::to_string(rc) + ")");
        }
        if (!m_handle)
            throw WorkbookError("not a readable .xls workbook");
    }
    ~XlsHandle()
    {
        if (m_handle)
            freexl_close(m_handle);
    }
    XlsHandle(const XlsHandle&) = delete;
    XlsHandle& operator=(const XlsHandle&) = delete;
    const void* get() const { return m_handle; }

private:
    const void* m_handle = nullptr;
};

// FreeXL gives dates as "YYYY-MM-DD", date-times as "YYYY-MM-DD HH:MM:SS" and times
// as "HH:MM:SS"; a date-time at midnight reads as the date alone, like the .xlsx reader.
QString dateTimeText(const char* text)
{
    const QString s = QString::fromUtf8(text).trimmed();
    if (s.size() >= 19 && s.at(10) == QLatin1Char(' ')) {
        const QString time = s.mid(11, 8);
        return time == QLatin1String("00:00:00") ? s.left(10) : s.left(10) + QLatin1Char(' ') + time;
    }
    return s;
}

} // namespace

SheetData readXls(const QString& path)
{
    XlsHandle xls(path);
    if (freexl_select_active_worksheet(xls.get(), 0) != FREEXL_OK)
        throw WorkbookError("workbook has no worksheet");
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(xls.get(), &rows, &columns) != FREEXL_OK)
        throw WorkbookError("cannot read the sheet's dimensions");
    if (rows > static_cast<unsigned int>(kMaxRows) || columns > kMaxColumns)
        throw WorkbookError("sheet dimensions out of range");

    std::vector<CellText> cells;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value;
            if (freexl_get_cell_value(xls.get(), r, c, &value) != FREEXL_OK)
                throw WorkbookError("cannot read cell " + std::to_string(r + 1) + "," + std::to_string(c + 1));
            QString text;
            switch (value.type) {
            case FREEXL_CELL_INT:
                text = QString::number(value.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                text = generalNumberText(value.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                if (value.value.text_value)
                    text = QString::fromUtf8(value.value.text_value);
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                if (value.value.text_value)
                    text = dateTimeText(value.value.text_value);
                break;
            default:
                break;
            }
            if (!text.isEmpty())
                cells.push_back(CellText{static_cast<int>(r), static_cast<int>(c), std::move(text)});
        }
    }
    return buildSheet(cells);
}

} // namespace platform::detail
