// What one run of a checker searches: its rows and its passes. The search
// window fixes them when the user starts a run and hands them to the checker
// it makes; nothing here changes during the run.
#pragma once

#include <QString>

#include <optional>

namespace engine {

// Which book rows a start searches.
enum class RunMode {
    AllRows,         // "처음부터 검색": every book row
    FromCurrentRow,  // "선택행부터 검색": the grid's current row to the last book row
    Range            // "구간 검색 시작": the rows of the range fields
};

struct RunSettings {
    RunMode mode = RunMode::AllRows;
    int currentRow = 1;             // FromCurrentRow: the grid's current row at the start
    std::optional<int> rangeFirst;  // Range: the first row; none: the first book row
    std::optional<int> rangeLast;   // Range: the last row; none: the last book row
    // Passes firstPass..lastPass; none when lastPass < firstPass. A pass after
    // the first queries only cells that read "재검색".
    int firstPass = 1;
    int lastPass = 1;
};

// The range fields into settings.rangeFirst and rangeLast; a field that is blank
// after trimming leaves its end open. False, and settings unchanged, when a field
// that is not blank holds no whole number.
bool readRangeFields(const QString& first, const QString& last, RunSettings& settings);

// Book rows first..last (grid rows, header row 0 not counted); empty when first > last.
struct RowRange {
    int first = 1;
    int last = 0;
    bool empty() const { return first > last; }
};

// The rows a run searches in a grid of rowCount rows (header row included),
// kept inside the book rows 1..rowCount - 1.
RowRange rowsToSearch(const RunSettings& settings, int rowCount);

} // namespace engine
