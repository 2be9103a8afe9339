// Internal parts of the workbook layer: the two readers and the cell-text rules they share.
#pragma once

#include "core/workbook/sheetlimits.h"
#include "core/workbook/workbook.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace platform::detail {

// How a number cell's format presents its value.
enum class DateStyle { None, Date, Time };

// A number as the spreadsheet shows it in the general format: integers of up to
// 15 digits in full, other values with at most 15 significant digits in their
// shortest form ("0.1", "12.5", "1E+20").
QString generalNumberText(double value);

// A date serial as "yyyy-MM-dd" (plus " hh:mm:ss" when the value has a time part) or,
// for Time, "hh:mm:ss". A null QString when the serial is outside the calendar the
// spreadsheet can show (negative, after 9999-12-31).
QString serialDateText(double serial, bool date1904, DateStyle style);

// Date style of a built-in number format id and of a custom format code.
DateStyle builtinFormatStyle(int numFmtId);
DateStyle customFormatStyle(const QString& formatCode);

// One non-empty cell, 0-based.
struct CellText {
    int row;
    int column;
    QString text;
};

// Counts the memory that what a read keeps takes and throws WorkbookError once it passes
// kMaxSheetMemory.
class MemoryBudget {
public:
    // One kept text (a cell or a shared string) with its slot in a list.
    void chargeText(qsizetype utf16Length) { charge(96 + 2 * static_cast<std::int64_t>(utf16Length)); }
    void charge(std::int64_t bytes);

private:
    std::int64_t used_ = 0;
};

// The used range from row 1 / column A to the last non-empty cell; throws WorkbookError
// when that rectangle is too large, for kMaxCells or for the budget that already holds
// the cells. Later duplicates of a cell win.
SheetData buildSheet(std::vector<CellText>& cells, MemoryBudget& budget);

// The readers. readXlsx takes the whole file content; readXls the file path.
SheetData readXlsx(const QByteArray& fileContent, const ReadProgress& progress = {});

} // namespace platform::detail
