// Internal: cells and rows written as SpreadsheetML the way the export writes them into a
// sheet: texts as inline strings (so the shared string table stays as it is), numbers as
// numbers, as writeXlsx types them. With what the export and writeXlsx share besides, and
// the cell references and numbers of a sheet as the reader, the export and the moving of
// formulas all read them.
#pragma once

#include "core/workbook/celldigest.h"
#include "core/workbook/workbook.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

// Where the cells of a sheet lie; 0-based, -1 when there are none.
struct Extent {
    int firstRow = -1, lastRow = -1, firstColumn = -1, lastColumn = -1;
    bool empty() const { return lastRow < 0; }
    void add(int row, int column);
};

Extent extentOf(const SheetOut& sheet);
// "A1:D3", or "A1" for no cells.
std::string rangeText(const Extent& extent);

// "B7" for 0-based row 6, column 1.
std::string cellReference(int row, int column);

// One end of a reference as written from some place in a text: a cell ("B7", "$B$7"), a
// column ("C", of a column range) or a row ("$12", of a row range), inside the sheet.
struct ReferenceEnd {
    bool hasColumn = false;
    bool hasRow = false;
    int column = -1;          // 0-based, when hasColumn
    long long row = 0;        // 1-based, when hasRow
    std::size_t rowBegin = 0; // where the row's digits lie in the text
    std::size_t rowEnd = 0;
    std::size_t end = 0;      // just past the end
};
// The end beginning at pos, read as far as it goes; none when none begins there or it
// lies outside the sheet.
std::optional<ReferenceEnd> parseReferenceEnd(std::string_view text, std::size_t pos);

// "B7" or "$B$7" -> 0-based column 1, 1-based row 7; false for anything else.
bool parseCellReference(std::string_view ref, int& column, long long& row);

// The whole text, blanks around it aside, as a finite decimal number (a leading "+" allowed).
bool parseDecimal(std::string_view text, double& value);

// The value of a Number cell as both writers store it (its trimmed text by parseDecimal);
// none for a text, an empty cell or anything else.
std::optional<double> cellNumber(const CellOut& cell);

// A text with each literal "_xHHHH_" kept from reading as an escaped character: its "_"
// escaped as "_x005F_", the way a spreadsheet program stores such a text. Kept so is every
// "_x" (or "_X") followed by any four characters and a "_" or a character stored as an
// escape itself, so that no reader, however lax about the digits, reads a text otherwise.
QString protectEscapeLookalikes(const QString& text);

// The cells of sheet as the reader reads them back once its rows are written from row 1
// on, as RowWriter writes them: row by row and left to right, empty cells left out, numbers
// in the general format, texts as UTF-8 carries them; the escapes, the kept blanks and the
// bold first row change nothing that is read. Made from the rows themselves, not from what a
// writer made of them, so that a row the writer drops or doubles or a cell it writes wrong
// shows when the written sheet is read back; the rows are walked, never copied. digest
// starts afresh.
void digestAsReadBack(const SheetOut& sheet, CellDigest& digest);

// The rows of sheet as <row> elements from row 1, element names after prefix ("x:" in a
// part that writes its elements so); the first row in cell format boldXf when it is >= 0.
// Written a few rows at a time, so that only those are held; sheet must outlive the writer.
class RowWriter {
public:
    RowWriter(const SheetOut& sheet, int boldXf, std::string prefix);
    // Appends the next rows to out, some 64 KiB of them; false once the last row is written.
    bool next(std::string& out);

    // Tests only: a fault planted in every writer made while it is in place, so that a test
    // can show what becomes of a writer that drops a row, writes one twice or writes a cell
    // of it wrong. Planted by a test while no export runs; a default Fault takes it away.
    struct Fault {
        enum Kind { None, DropRow, RepeatRow, AlterCell };
        Kind kind = None;
        int row = 0; // 0-based, of the rows written
    };
    static void plantFault(Fault fault);

private:
    void writeRow(int r, const QVector<CellOut>& row, std::string& out) const;

    const SheetOut& sheet_;
    std::string style_; // of the first row
    std::string prefix_;
    const Fault fault_;
    int row_ = 0;
};

// A whole worksheet part holding sheet (its column widths included), in the namespaces of
// the workbook it goes into; selected marks it as the selected tab. Without its rows: they
// go between before and after, written by a RowWriter with no prefix.
struct WorksheetFrame {
    std::string before; // up to and with <sheetData>
    std::string after;  // from </sheetData> on
};
WorksheetFrame worksheetFrame(const SheetOut& sheet, bool selected, const std::string& mainNs,
                              const std::string& relNs);

} // namespace platform::detail
