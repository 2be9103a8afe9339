#include "app/style.h"

#include <QApplication>
#include <QGroupBox>
#include <QHash>
#include <QIcon>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>
#include <optional>

namespace shell {

namespace {

const QColor kDusk(0x1f, 0x2b, 0x38);       // menu bar, tool tips
const QColor kPanel(0x2a, 0x3b, 0x4c);      // window surfaces
const QColor kButton(0x34, 0x4b, 0x60);     // buttons and header sections
const QColor kCyan(0x3f, 0xc1, 0xd4);       // selection, frames
const QColor kLightInk(0xe6, 0xf4, 0xf7);   // text on the dark surfaces
const QColor kDarkInk(0x10, 0x1c, 0x26);    // text on the light surfaces
const QColor kDeepCyan(0x17, 0x70, 0x7d);   // title bar of the active sub-window
const QColor kSlate(0x9f, 0xb3, 0xc1);      // title bars of the other sub-windows
const QColor kDimInk(0xaa, 0xb9, 0xc4);     // captions of disabled controls, also on tab pages

// A text colour that stands out from its background at least this much is kept as the
// window gave it; a fainter one is moved until it stands out at the goal.
constexpr double kContrastFloor = 3.0;
constexpr double kContrastGoal = 4.5;

double relativeLuminance(const QColor& c)
{
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// from moved the fraction f of the way towards to.
QColor mixed(const QColor& from, const QColor& to, double f)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * f),
                            float(from.greenF() + (to.greenF() - from.greenF()) * f),
                            float(from.blueF() + (to.blueF() - from.blueF()) * f), from.alphaF());
}

// The surface a text of this role is drawn on.
std::optional<QPalette::ColorRole> surfaceOf(QPalette::ColorRole textRole)
{
    switch (textRole) {
    case QPalette::WindowText:
        return QPalette::Window;
    case QPalette::ButtonText:
        return QPalette::Button;
    case QPalette::Text:
    case QPalette::PlaceholderText:
        return QPalette::Base;
    case QPalette::HighlightedText:
        return QPalette::Highlight;
    case QPalette::ToolTipText:
        return QPalette::ToolTipBase;
    default:
        return std::nullopt;
    }
}

// The colour of the surface under a text of the given surface role that a widget
// draws: the widget's own (as pal has it) where it fills its background,
// else that of the nearest widget behind it that fills its own. The program's style
// sheet keeps a panel's palette from reaching the palettes of the captions on it, so a
// caption's palette alone does not say what it stands on.
QColor surfaceUnder(const QWidget* widget, const QPalette& pal, QPalette::ColorRole surface)
{
    if (!widget || surface != QPalette::Window)
        return pal.color(surface);
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const bool fills = w->isWindow() || w->autoFillBackground() || qobject_cast<const QMdiSubWindow*>(w)
                           || !w->styleSheet().isEmpty();
        if (fills)
            return w == widget ? pal.color(surface) : w->palette().color(w->backgroundRole());
    }
    return pal.color(surface);
}

// The glyph of a sub-window button, drawn in ink at the given size.
QPixmap windowButtonGlyph(QStyle::StandardPixmap which, const QColor& ink, int size)
{
    QPixmap glyph(size, size);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    const int line = std::max(1, size / 8);
    const int a = size / 4, b = size - size / 4;  // the glyph's box
    auto box = [&](int left, int top, int right, int bottom) {
        p.fillRect(left, top, right - left, line * 2, ink);  // a title bar of its own
        p.fillRect(left, bottom - line, right - left, line, ink);
        p.fillRect(left, top, line, bottom - top, ink);
        p.fillRect(right - line, top, line, bottom - top, ink);
    };
    switch (which) {
    case QStyle::SP_TitleBarMinButton:
        p.fillRect(a, b - line * 2, b - a, line * 2, ink);
        break;
    case QStyle::SP_TitleBarMaxButton:
        box(a, a, b, b);
        break;
    case QStyle::SP_TitleBarNormalButton: {
        const int step = std::max(2, size / 6);
        box(a + step, a, b, b - step);  // the window behind
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(QRect(QPoint(a, a + step), QPoint(b - step - 1, b - 1)), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        box(a, a + step, b - step, b);  // the window in front
        break;
    }
    default: {  // close
        p.setPen(QPen(ink, line * 1.5, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(a, a, b - 1, b - 1);
        p.drawLine(a, b - 1, b - 1, a);
        break;
    }
    }
    return glyph;
}

class CyanDuskStyle : public QProxyStyle {
public:
    explicit CyanDuskStyle(QStyle* base) : QProxyStyle(base) {}

    // Every caption (labels, buttons, boxes, group titles, headers, tabs) comes here:
    // a text colour too close to the surface under it is made readable there.
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
                      const QString& text, QPalette::ColorRole textRole) const override
    {
        const auto* widget = dynamic_cast<const QWidget*>(painter->device());
        // A group title comes with the pen set and no role.
        const bool penned = textRole == QPalette::NoRole && qobject_cast<const QGroupBox*>(widget);
        const std::optional<QPalette::ColorRole> surface = surfaceOf(penned ? QPalette::WindowText : textRole);
        if (!surface || text.isEmpty()) {
            QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
            return;
        }
        const QColor ink = penned ? painter->pen().color() : pal.color(textRole);
        const QColor readable = readableCached(ink, surfaceUnder(widget, pal, *surface));
        if (readable == ink) {
            QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
        } else if (penned) {
            const QPen pen = painter->pen();
            QPen moved(pen);
            moved.setColor(readable);
            painter->setPen(moved);
            QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
            painter->setPen(pen);
        } else {
            QPalette moved(pal);
            moved.setColor(pal.currentColorGroup(), textRole, readable);
            QProxyStyle::drawItemText(painter, rect, flags, moved, enabled, text, textRole);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        // The base look draws a sub-window's caption and buttons in white on the
        // highlight colour when it is active and in black on the window colour when it
        // is not: both bars get a colour of their own that those inks stand out from.
        if (const auto* bar = qstyleoption_cast<const QStyleOptionTitleBar*>(option); control == CC_TitleBar && bar) {
            QStyleOptionTitleBar own(*bar);
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                own.palette.setColor(group, QPalette::Highlight, kDeepCyan);
                own.palette.setColor(group, QPalette::Window, kSlate);
                own.palette.setColor(group, QPalette::Text, kDarkInk);
            }
            QProxyStyle::drawComplexControl(control, &own, painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    // The sub-window buttons that a maximised sub-window leaves in the menu bar take
    // these glyphs, in the button text colour.
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (which) {
        case SP_TitleBarMinButton:
        case SP_TitleBarMaxButton:
        case SP_TitleBarNormalButton:
        case SP_TitleBarCloseButton: {
            const QPalette& pal = option ? option->palette : QApplication::palette();
            QIcon icon;
            for (int size : {12, 16, 20, 24, 32})
                icon.addPixmap(windowButtonGlyph(which, pal.color(QPalette::Active, QPalette::ButtonText), size));
            return icon;
        }
        default:
            return QProxyStyle::standardIcon(which, option, widget);
        }
    }

private:
    // Captions are painted often and in few colour pairs.
    QColor readableCached(const QColor& text, const QColor& background) const
    {
        const QPair<QRgb, QRgb> pair(text.rgba(), background.rgba());
        auto found = readable_.constFind(pair);
        if (found == readable_.constEnd())
            found = readable_.insert(pair, readableOn(text, background).rgba());
        return QColor::fromRgba(found.value());
    }

    mutable QHash<QPair<QRgb, QRgb>, QRgb> readable_;
};

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& text, const QColor& background)
{
    if (!text.isValid() || !background.isValid() || contrastRatio(text, background) >= kContrastFloor)
        return text;
    // Towards white or towards the dark ink: the shorter way that reaches the goal;
    // where neither does, the end that stands out more.
    struct Way {
        QColor colour;
        double shift;
        bool reaches;
    };
    auto towards = [&](const QColor& end) -> Way {
        if (contrastRatio(end, background) < kContrastGoal)
            return {end, 1.0, false};
        // Along the way the ratio only falls until the text passes the background's
        // lightness and only rises after: the goal is met from one shift on.
        double low = 0.0, high = 1.0;
        for (int i = 0; i < 24; ++i) {
            const double mid = (low + high) / 2;
            (contrastRatio(mixed(text, end, mid), background) >= kContrastGoal ? high : low) = mid;
        }
        return {mixed(text, end, high), high, true};
    };
    const Way lighter = towards(Qt::white);
    const Way darker = towards(kDarkInk);
    if (lighter.reaches && darker.reaches)
        return lighter.shift <= darker.shift ? lighter.colour : darker.colour;
    if (lighter.reaches != darker.reaches)
        return lighter.reaches ? lighter.colour : darker.colour;
    return contrastRatio(lighter.colour, background) >= contrastRatio(darker.colour, background) ? lighter.colour
                                                                                                : darker.colour;
}

void applyCyanDusk(QApplication& app)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(new CyanDuskStyle(fusion));
    QPalette p;
    p.setColor(QPalette::Window, kPanel);
    p.setColor(QPalette::WindowText, kLightInk);
    p.setColor(QPalette::Base, QColor(0xfa, 0xfd, 0xfe));
    p.setColor(QPalette::AlternateBase, QColor(0xe9, 0xf5, 0xf8));
    p.setColor(QPalette::Text, kDarkInk);
    p.setColor(QPalette::Button, kButton);
    p.setColor(QPalette::ButtonText, kLightInk);
    p.setColor(QPalette::Highlight, kCyan);
    p.setColor(QPalette::HighlightedText, kDusk);
    p.setColor(QPalette::ToolTipBase, kDusk);
    p.setColor(QPalette::ToolTipText, kLightInk);
    p.setColor(QPalette::PlaceholderText, QColor(0x7a, 0x8c, 0x99));
    p.setColor(QPalette::Disabled, QPalette::WindowText, kDimInk);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, kDimInk);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7a, 0x8a, 0x96));  // on the white of a field
    app.setPalette(p);
    // Buttons are filled with their own colour, so that what their captions stand on
    // is known wherever they are placed.
    app.setStyleSheet(QStringLiteral(
        "QMenuBar { background: #1f2b38; color: #e6f4f7; }"
        "QMenuBar::item:selected { background: #3fc1d4; color: #1f2b38; }"
        "QMenu { background: #2a3b4c; color: #e6f4f7; border: 1px solid #3fc1d4; }"
        "QMenu::item:selected { background: #3fc1d4; color: #1f2b38; }"
        "QMenu::item:disabled { color: #7a8c99; }"
        "QPushButton { background: #344b60; border: 1px solid #3fc1d4; border-radius: 3px; padding: 3px 10px; }"
        "QPushButton:hover { background: #3d5a73; }"
        "QHeaderView::section { background: #344b60; color: #e6f4f7; border: 1px solid #1f2b38; padding: 2px; }"));
}

} // namespace shell
