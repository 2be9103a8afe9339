// Export into an existing workbook, step 2: the row-shift plan. Which sheet takes the rows
// (or that the sheet is added), how far everything on it moves, which sheet is selected.
#include "core/workbook/xlsxmerge.h"

#include <algorithm>

namespace platform::detail {

int firstVisibleSheet(const std::vector<SheetEntry>& sheets)
{
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (!sheets[i].hidden)
            return int(i);
    }
    return int(sheets.size());
}

MergePlan planMerge(const SheetOut& sheet, const std::vector<SheetEntry>& sheets, int target)
{
    MergePlan plan;
    plan.target = target >= 0 && target < int(sheets.size()) ? target : -1;
    plan.sheetName = plan.target >= 0 ? sheets[std::size_t(plan.target)].name : sheet.name;
    plan.rows = int(sheet.rows.size());
    plan.selected = firstVisibleSheet(sheets);
    plan.boldHeader = sheet.boldFirstRow && !sheet.rows.isEmpty()
        && std::any_of(sheet.rows.front().begin(), sheet.rows.front().end(),
                       [](const CellOut& c) { return c.kind != CellOut::Empty && !c.value.isEmpty(); });
    plan.newCells = extentOf(sheet);
    return plan;
}

std::string movedDimension(const std::string* old, bool hadCells, const MergePlan& plan)
{
    Extent e = plan.newCells;
    if (old && hadCells) {
        const std::size_t colon = old->find(':');
        int c1 = 0, c2 = 0;
        long long r1 = 0, r2 = 0;
        const std::string first = old->substr(0, colon);
        const std::string last = colon == std::string::npos ? first : old->substr(colon + 1);
        if (parseCellReference(first, c1, r1) && parseCellReference(last, c2, r2)) {
            e.add(int(std::min<long long>(r1 + plan.rows, kMaxRows) - 1), c1);
            e.add(int(std::min<long long>(r2 + plan.rows, kMaxRows) - 1), c2);
        }
    }
    return rangeText(e);
}

} // namespace platform::detail
