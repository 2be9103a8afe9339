// Reading and writing spreadsheet workbooks without a spreadsheet application.
#pragma once

#include "core/workbook/textcolumn.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <stdexcept>
#include <vector>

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

// One non-empty cell of a sheet as it is read; row and column 0-based.
struct SheetCell {
    int row;
    int column;
    QString text;
};

// Takes the non-empty cells of a sheet while it is read, a batch at a time, on the
// reading thread. They come in the file's order: row by row, left to right in a sheet as
// spreadsheet programs write it, though a file may put rows out of order or repeat a
// cell (the later one counts). The texts may be moved out of the batch.
using SheetCellSink = std::function<void(std::vector<SheetCell>& batch)>;

// Reads like the above but hands the cells over while reading instead of building the
// sheet. Every text handed over counts against the read's memory limit as kept by the
// taker. After a failure or a cancel (thrown as above) the cells handed over so far are
// only part of the sheet.
void readFirstSheet(const QString& path, const SheetCellSink& sink, const ReadProgress& progress = {});

// Columns 0 .. n-1 of a sheet from one row on, down to the last row that holds a value in
// one of them, one compact text column each: the form of a long list, filled while the
// sheet is read, so that no row is ever held as a list of its own.
struct SheetColumns {
    std::vector<TextColumn> columns;  // n columns of rowCount() texts
    int rowCount() const { return columns.empty() ? 0 : columns.front().size(); }
    QString text(int row, int column) const { return columns[size_t(column)].at(row); }
};

// The first sheet's columns 0 .. columns-1 from row firstRow (0-based) on.
SheetColumns readFirstSheetColumns(const QString& path, int columns, int firstRow, const ReadProgress& progress = {});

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
// built beside the target with its permissions and put in its place once on the disk
// (FileReplacement), so a failed write (or a cancel, thrown as WorkbookCancelled when
// progress answers false) leaves any earlier file at path untouched. A Number cell whose
// text is not a decimal number is written as text. progress hears the rows written so far
// against all rows of all sheets.
void writeXlsx(const QString& path, const QVector<SheetOut>& sheets, const ReadProgress& progress = {});

// Refused or failed by exportIntoWorkbook or writeXlsx; what() is the Korean text a window
// shows (in UTF-8): what is wrong and that the file was left as it was.
class WorkbookExportError : public WorkbookError {
public:
    using WorkbookError::WorkbookError;
};

// Writes sheet into the workbook at path. No file there: a new .xlsx with that one sheet
// (as writeXlsx). An .xlsx there: everything in it is kept as it was; if it has a sheet of
// sheet.name (compared without regard to case), as many rows as sheet has are inserted at
// its top and sheet goes there, the old rows and every reference to them moving down;
// otherwise the sheet is added after the last one. The first visible sheet becomes the
// selected one. The file is replaced only by a complete workbook that reads back; any
// failure, a cancel (WorkbookCancelled) or a file that cannot be changed safely (.xls,
// encrypted, damaged, a sheet with tables or pictures, ...) leaves it byte for byte as it
// was, and throws WorkbookExportError. progress hears sheet rows handled against all.
void exportIntoWorkbook(const QString& path, const SheetOut& sheet, const ReadProgress& progress = {});

namespace detail {
// writeXlsx, with unchanged asked while no other save into the folder may rename, just
// before the new workbook takes path's place (false: refused, the file as it was).
void writeNewWorkbook(const QString& path, const QVector<SheetOut>& sheets, const ReadProgress& progress,
                      const std::function<bool()>& unchanged);
} // namespace detail

} // namespace platform
