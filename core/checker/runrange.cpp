#include "core/checker/runrange.h"

#include "core/checker/decision.h"

#include <algorithm>

namespace engine {

namespace {

// One range field: its end stays open when the field is blank; false when it
// holds something other than a whole decimal number (control characters and
// blanks around it ignored).
bool readRangeEnd(const QString& text, std::optional<int>& end)
{
    end.reset();
    const QString trimmed = trimControl(text);
    if (trimmed.isEmpty())
        return true;
    bool ok = false;
    const int n = trimmed.toInt(&ok, 10);
    if (ok)
        end = n;
    return ok;
}

} // namespace

bool readRangeFields(const QString& first, const QString& last, RunSettings& settings)
{
    std::optional<int> from, to;
    if (!readRangeEnd(first, from) || !readRangeEnd(last, to))
        return false;
    settings.rangeFirst = from;
    settings.rangeLast = to;
    return true;
}

RowRange rowsToSearch(const RunSettings& settings, int rowCount)
{
    RowRange r;
    r.last = rowCount - 1;
    switch (settings.mode) {
    case RunMode::AllRows:
        break;
    case RunMode::FromCurrentRow:
        r.first = settings.currentRow;
        break;
    case RunMode::Range:
        r.first = settings.rangeFirst.value_or(r.first);
        r.last = settings.rangeLast.value_or(r.last);
        break;
    }
    r.first = std::max(r.first, 1);
    r.last = std::min(r.last, rowCount - 1);
    return r;
}

} // namespace engine
