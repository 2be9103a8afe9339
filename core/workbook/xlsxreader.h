// Internal parts of the workbook layer: the two readers and the cell-text rules they share.
#pragma once

#include "core/workbook/sheetlimits.h"
#include "core/workbook/workbook.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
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

// What a read keeps would pass kMaxSheetMemory.
class MemoryBudgetExceeded : public WorkbookError {
public:
    MemoryBudgetExceeded() : WorkbookError("sheet content too large for memory") {}
};

// Counts the memory that what a read keeps takes and throws MemoryBudgetExceeded once it
// passes kMaxSheetMemory.
class MemoryBudget {
public:
    // cellTextsKept: the taker keeps the texts of the cells handed over as strings of
    // their own, counted as they are handed over; otherwise the taker copies them into a
    // store of its own and counts that.
    explicit MemoryBudget(bool cellTextsKept = true) : cellTextsKept_(cellTextsKept) {}
    bool cellTextsKept() const { return cellTextsKept_; }
    // One kept text's own block: its characters with their header.
    void chargeText(qsizetype utf16Length) { charge(32 + 2 * static_cast<std::int64_t>(utf16Length)); }
    // Places for texts in an array or a list.
    void chargeSlots(std::int64_t count) { charge(count * static_cast<std::int64_t>(sizeof(QString))); }
    void charge(std::int64_t bytes);
    // What may still be taken, for memory held only while a part is read.
    std::int64_t room() const { return kMaxSheetMemory - used_; }

private:
    std::int64_t used_ = 0;
    bool cellTextsKept_;
};

// Hands the cells a reader finds to a sink, a batch at a time, counting the texts that the
// taker keeps.
class CellBatch {
public:
    static constexpr std::size_t kCells = 8192;

    CellBatch(const SheetCellSink& sink, MemoryBudget& budget);
    // An empty text is no cell and is dropped. shared: the text is one of the reader's own
    // table (counted there), so the taker keeps only another reference to it.
    void add(int row, int column, QString text, bool shared = false);
    // Hands over what is pending.
    void flush();
    // 1 + the last row that had a cell.
    int rowsSeen() const { return rowsSeen_; }

private:
    const SheetCellSink& sink_;
    MemoryBudget& budget_;
    std::vector<SheetCell> pending_;
    std::int64_t cells_ = 0;
    int rowsSeen_ = 0;
};

class PackageReader;

// The reader of .xlsx content (the whole file); the sheet's cells go to sink. The sheet is
// the first worksheet in the workbook's order or, given sheetRelationshipId, the sheet
// the workbook part lists with that relationship id.
void readXlsx(const QByteArray& fileContent, const SheetCellSink& sink, const ReadProgress& progress,
              MemoryBudget& budget, const std::string& sheetRelationshipId = {});
// The same from a package already open, whose parts count once against its limits.
void readXlsx(PackageReader& package, const SheetCellSink& sink, const ReadProgress& progress, MemoryBudget& budget,
              const std::string& sheetRelationshipId = {});

} // namespace platform::detail
