/*
 * Paints the label's text itself, cut to the room inside its contents rect and margin, and reports
 * a fixed width so the text never drives the layout; the same shownText() decides both what is
 * painted and whether a tool tip is needed.
 */
#include "gui/widgets/elidedlabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace holdings {

ElidedLabel::ElidedLabel(int width, QWidget* parent) : QLabel(parent), width_(width)
{
    setTextFormat(Qt::PlainText);
    setMinimumWidth(width);
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    // The width is the one given at construction; the height fits exactly one line of the font
    // plus margins.
    return {width_, fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const { return sizeHint(); }

QRect ElidedLabel::textRoom() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidedLabel::shownText() const
{
    // One line: line breaks read as blanks.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, textRoom().width());
}

bool ElidedLabel::event(QEvent* event)
{
    // Applies only when no tool tip was set explicitly; the full text shows only when it was
    // actually cut, and returning true keeps QLabel from handling the event.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (shownText() != text())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, textRoom(), int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

} // namespace holdings
