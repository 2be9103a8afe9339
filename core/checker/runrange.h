// The run fields of the search window as the checkers and the window read
// them: which book rows a run searches and from which pass.
#pragma once

#include <QString>

#include <optional>

namespace engine {

// A whole decimal number (control characters and blanks around it ignored), or nullopt.
std::optional<int> readWholeNumber(const QString& text);

// Book rows first..last (grid rows, header row 0 not counted); empty when first > last.
struct RowRange {
    int first = 1;
    int last = 0;
    bool empty() const { return first > last; }
};

// What a mode other than "1", "2" or "3" (none chosen yet) searches.
enum class UnknownMode { AllRows, NoRows };

// The rows of a run: mode "1" every book row, "2" from the current row on,
// "3" the range fields (a blank field: the first or last book row). The
// range is kept inside the book rows of a grid of rowCount rows (header
// included). nullopt when a range field holds something other than a whole number.
std::optional<RowRange> readRowRange(const QString& mode, const QString& rangeFirst, const QString& rangeLast,
                                     int currentRow, int rowCount, UnknownMode unknown);

} // namespace engine
