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

std::optional<RowRange> readRowRange(const QString& mode, const QString& rangeFirst, const QString& rangeLast,
                                     int currentRow, int rowCount, UnknownMode unknown)
{
    RowRange r;
    r.last = rowCount - 1;
    if (mode == QLatin1String("2")) {
        r.first = currentRow;
    } else if (mode == QLatin1String("3")) {
        if (!trimControl(rangeFirst).isEmpty()) {
            const std::optional<int> n = readWholeNumber(rangeFirst);
            if (!n)
                return std::nullopt;
            r.first = *n;
        }
        if (!trimControl(rangeLast).isEmpty()) {
            const std::optional<int> n = readWholeNumber(rangeLast);
            if (!n)
                return std::nullopt;
            r.last = *n;
        }
    } else if (mode != QLatin1String("1") && unknown == UnknownMode::NoRows) {
        r.last = 0;
    }
    r.first = std::max(r.first, 1);
    r.last = std::min(r.last, rowCount - 1);
    return r;
}

} // namespace engine
