#include "core/checker/runrange.h"

#include "core/checker/decision.h"

#include <algorithm>

namespace engine {

std::optional<int> readWholeNumber(const QString& text)
{
    bool ok = false;
    const int n = trimControl(text).toInt(&ok, 10);
    return ok ? std::optional<int>(n) : std::nullopt;
}

namespace {

// One range field: its end stays open when the field is blank; false when it
// holds something other than a whole number.
bool readRangeEnd(const QString& text, std::optional<int>& end)
{
    end.reset();
    if (trimControl(text).isEmpty())
        return true;
    end = readWholeNumber(text);
    return end.has_value();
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
