#include "gui/widgets/scrollmemo.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace {

void scrollBy(QScrollBar* bar, qint64 delta)
{
    if (!bar || delta == 0)
        return;
    const qint64 target = std::clamp<qint64>(qint64(bar->value()) + delta,
                                             std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max());
    bar->setValue(int(target));  // the bar keeps the value inside its range
}

} // namespace

void ScrollMemo(QAbstractScrollArea* memo, int chars, int lines)
{
    if (!memo)
        return;
    const QFontMetrics metrics(memo->font());
    scrollBy(memo->horizontalScrollBar(), qint64(chars) * std::max(1, metrics.averageCharWidth()));
    // A plain-text edit scrolls vertically by lines, other areas by pixels.
    const int lineStep = qobject_cast<QPlainTextEdit*>(memo) ? 1 : std::max(1, metrics.lineSpacing());
    scrollBy(memo->verticalScrollBar(), qint64(lines) * lineStep);
}
