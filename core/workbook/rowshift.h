// Internal: moving the cell references of one sheet down by a number of rows, the way a
// spreadsheet program adjusts references when rows are inserted above row 1 of that sheet.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::detail {

// A reference that would leave the sheet (past its last row) when moved down.
class RowShiftOverflow : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RowShift {
public:
    // rows are inserted above row 1 of the sheet named sheetName (matched without regard to
    // case). unqualifiedMoves: references that name no sheet belong to that sheet (true for
    // the sheet's own formulas, false for other sheets, defined names and charts).
    RowShift(const QString& sheetName, int rows, bool unqualifiedMoves);

    int rows() const { return rows_; }
    RowShift forOtherParts() const { return RowShift(sheetName_, rows_, false); }

    // A formula as stored in the file (no leading "="). References to the sheet move down;
    // string literals, names, functions, references to other sheets, whole columns, 3-D and
    // external references stay as written. Returns whether anything changed; out then holds
    // the new formula. Throws RowShiftOverflow for a reference pushed past the last row.
    bool formula(std::string_view text, std::string& out) const;

    // A space-separated list of cells and areas of the sheet itself ("A1 B2:C9"), as sqref
    // attributes hold them. Returns whether anything changed.
    bool rangeList(std::string_view text, std::string& out) const;

    // One row number of the sheet (a <row r> or the row of a <c r>): strict, past the last
    // row throws RowShiftOverflow.
    int row(long long row) const;

    // Whether a sheet name (as written in a formula, quotes removed) is the moved sheet.
    bool isSheet(std::string_view name) const;

private:
    QString sheetName_;
    int rows_;
    bool unqualifiedMoves_;
};

} // namespace platform::detail
