// Reading and writing spreadsheet workbooks without a spreadsheet application.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <stdexcept>

namespace platform {

// Raised for a file that cannot be read as a workbook (missing, truncated, corrupted,
// oversized, unknown format). what() is a short English reason for logs; windows show
// their own Korean message.
class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The used range of one sheet as text, row-major. rows[0] is the sheet's first row
// (spreadsheet row 1); every row has the same length (columnCount()); missing cells
// are empty strings. Numbers read as the spreadsheet shows them in general format
// (an ISBN stored as a number reads "9788965700036"), dates as "yyyy-MM-dd"
// (with " hh:mm:ss" when the value carries a time), times as "hh:mm:ss", booleans as
// "TRUE"/"FALSE", error values as their text ("#N/A"), formulas as their last result.
// The range ends at the last row and the last column that hold a value; formatted but
// empty cells do not extend it. From .xls files booleans read as "1"/"0", and error
// values and text results of formulas read empty (the .xls library does not report them).
struct SheetData {
    QVector<QStringList> rows;
    int rowCount() const { return rows.size(); }
    int columnCount() const { return rows.isEmpty() ? 0 : rows.first().size(); }
    // 1-based like the spreadsheet; out of range gives an empty string.
    QString cell(int row, int column) const;
};

// A read that was called off through its progress callback.
class WorkbookCancelled : public WorkbookError {
public:
    WorkbookCancelled() : WorkbookError("reading cancelled") {}
};

// Told now and then, on the reading thread, how many sheet rows are read of how many
// the sheet announces (0 when it does not); answering false cancels the read, which
// then throws WorkbookCancelled.
using ReadProgress = std::function<bool(int rowsRead, int rowsTotal)>;

// First sheet of an .xlsx or .xls workbook (chosen by content, not by extension).
SheetData readFirstSheet(const QString& path, const ReadProgress& progress = {});

// One cell to write. Text cells are written as strings (never with a leading apostrophe);
// Number cells hold a decimal text that is written as a number.
struct CellOut {
    enum Kind { Text, Number, Empty };
    Kind kind = Empty;
    QString value;
    static CellOut text(const QString& v) { return {Text, v}; }
    static CellOut number(const QString& v) { return {Number, v}; }
};

struct SheetOut {
    QString name;                 // empty: the writer's default ("Sheet1")
    QVector<QVector<CellOut>> rows;
    QVector<double> columnWidths; // optional, characters
    bool boldFirstRow = false;
};

// Writes a new .xlsx with the given sheets; throws WorkbookError on failure. The file is
// built beside the target and renamed into place, so a failed write leaves any earlier
// file at path untouched. A Number cell whose text is not a decimal number is written as text.
void writeXlsx(const QString& path, const QVector<SheetOut>& sheets);

} // namespace platform
