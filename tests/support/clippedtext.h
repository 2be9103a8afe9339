// Captions a user cannot read: cut off, where a caption does not fit the room its
// style leaves for it (a bar, a dot or "서명,저…" where the caption should be), or too
// faint, where its text is drawn too close in colour to the background under it.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComplex>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QStyleOptionTitleBar>
#include <QStyleOptionViewItem>
#include <QStandardItemModel>
#include <QTableView>
#include <QTabBar>
#include <QWidget>

#include <cmath>
#include <optional>

namespace testsupport {

namespace detail {

// The room a push button's, check box's or radio button's style leaves its caption;
// none for other buttons.
inline std::optional<QRect> captionRoom(const QAbstractButton* b)
{
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    option.icon = b->icon();
    option.iconSize = b->iconSize();
    QStyle::SubElement contents;
    if (qobject_cast<const QPushButton*>(b))
        contents = QStyle::SE_PushButtonContents;
    else if (qobject_cast<const QCheckBox*>(b))
        contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(b))
        contents = QStyle::SE_RadioButtonContents;
    else
        return std::nullopt;
    return b->style()->subElementRect(contents, &option, b);
}

} // namespace detail

// The visible buttons, check boxes and radio buttons below root (root's own window
// only) whose caption is wider or taller than their contents' room, as
// "objectName: caption (needs W×H, has W×H)".
inline QStringList clippedCaptions(const QWidget& root)
{
    QStringList clipped;
    for (QAbstractButton* b : root.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(root.window()) || b->window() != root.window() || b->text().isEmpty())
            continue;
        const std::optional<QRect> captionRoom = detail::captionRoom(b);
        if (!captionRoom)
            continue;
        const QRect room = *captionRoom;
        // As the style draws it: several lines where the caption has line breaks, "&&"
        // as one ampersand and a single "&" as the shortcut mark.
        const QSize text = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
        int width = text.width();
        if (!b->icon().isNull())
            width += b->iconSize().width() + 4;
        const int height = text.height();
        if (width > room.width() || height > room.height())
            clipped << QStringLiteral("%1: %2 (needs %3×%4, has %5×%6)")
                           .arg(b->objectName(), b->text())
                           .arg(width)
                           .arg(height)
                           .arg(room.width())
                           .arg(room.height());
    }
    return clipped;
}

// The values that a grid would not show whole in their columns, as "header: value
// (needs W, has W)": each measured as the column's delegate sizes a cell holding it, in
// the grid's own font and style, against the room the column leaves inside its line.
inline QStringList cutValues(const QTableView& view, const QList<QPair<int, QString>>& values)
{
    // The grid's own cell options.
    struct Grid : QTableView {
        static auto optionsOf() { return &Grid::initViewItemOption; }
    };
    QStandardItemModel sample(1, 1);
    const QModelIndex cell = sample.index(0, 0);
    QStringList cut;
    for (const auto& [column, value] : values) {
        sample.setData(cell, value);
        QStyleOptionViewItem option;
        (view.*Grid::optionsOf())(&option);
        QAbstractItemDelegate* delegate = view.itemDelegateForColumn(column);
        if (!delegate)
            delegate = view.itemDelegate();
        const int needs = delegate->sizeHint(option, cell).width();
        const int has = view.columnWidth(column) - (view.showGrid() ? 1 : 0);
        if (needs > has)
            cut << QStringLiteral("%1: %2 (needs %3, has %4)")
                       .arg(view.model()->headerData(column, Qt::Horizontal).toString(), value)
                       .arg(needs)
                       .arg(has);
    }
    return cut;
}

// The texts that a one-line box, a line edit or a label, would not show whole, as
// "objectName: text (needs W, has W)": each measured in the box's own font against the room
// it leaves its text (a line edit's contents less its text margins and the 2 pixels it
// keeps on either side of the text; a label's contents less its margin and indent).
inline QStringList cutTexts(const QWidget& box, const QStringList& texts)
{
    int room = box.contentsRect().width();
    if (const auto* edit = qobject_cast<const QLineEdit*>(&box)) {
        // The line edit's own frame options.
        struct Edit : QLineEdit {
            static auto optionsOf() { return &Edit::initStyleOption; }
        };
        QStyleOptionFrame option;
        (edit->*Edit::optionsOf())(&option);
        const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        room = contents.marginsRemoved(edit->textMargins()).width() - 2 * 2;
    } else if (const auto* label = qobject_cast<const QLabel*>(&box)) {
        const int indent = label->indent() >= 0 ? label->indent()
                           : label->frameWidth() > 0 ? label->fontMetrics().horizontalAdvance(u'x') / 2
                                                     : 0;
        room = label->contentsRect().width() - 2 * label->margin() - indent;
    }
    QStringList cut;
    for (const QString& text : texts) {
        const int needs = box.fontMetrics().horizontalAdvance(text);
        if (needs > room)
            cut << QStringLiteral("%1: %2 (needs %3, has %4)").arg(box.objectName(), text).arg(needs).arg(room);
    }
    return cut;
}

// The WCAG contrast ratio of two colours (1 to 21) by their relative luminance.
inline double contrastRatio(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What is drawn in an area of a picture: the colour that fills most of it (the
// background) and, of every other pixel, the one that stands out most from it (the
// core of the text's strokes, where no edge smoothing blends the two). An area with
// one colour only has its text drawn in the background's own colour.
struct Ink {
    QColor text;
    QColor background;
    double ratio = 1.0;
};

// The background may be taken from elsewhere: around a glyph, which fills most of
// its own box.
inline Ink inkIn(const QImage& picture, const QRect& area, const QRegion& backgroundArea = QRegion())
{
    auto colours = [&](const QRegion& region) {
        QHash<QRgb, int> counts;
        for (const QRect& r : region) {
            const QRect inside = r & picture.rect();
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    ++counts[picture.pixel(x, y) | 0xff000000u];
        }
        return counts;
    };
    const QHash<QRgb, int> counts = colours(area);
    const QHash<QRgb, int> under = backgroundArea.isEmpty() ? counts : colours(backgroundArea);
    Ink ink;
    int most = 0;
    for (auto it = under.cbegin(); it != under.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ink.background = QColor::fromRgb(it.key());
        }
    ink.text = ink.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor::fromRgb(it.key()), ink.background);
        if (ratio > ink.ratio) {
            ink.ratio = ratio;
            ink.text = QColor::fromRgb(it.key());
        }
    }
    return ink;
}

namespace detail {

inline QString faintEntry(const QString& what, const QString& text, const Ink& ink)
{
    return QStringLiteral("%1: %2 (%3:1, %4 on %5)")
        .arg(what, text)
        .arg(ink.ratio, 0, 'f', 2)
        .arg(ink.text.name(), ink.background.name());
}

inline QString nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Where the text of a caption lies inside room, aligned as its widget draws it.
inline QRect textArea(const QWidget* w, const QRect& room, int alignment, const QString& text)
{
    const QRect area = w->style()->itemTextRect(w->fontMetrics(), room, alignment, w->isEnabled(), text);
    return area & room;
}

} // namespace detail

// The visible labels, buttons, check boxes, radio buttons, group titles,
// tab captions and header sections below root (root's own window only) whose text is
// painted at less than minRatio:1 against the background it is painted on, as
// "objectName: caption (ratio:1, text colour on background colour)". Measured on the
// window as it is painted, overlaps included. An empty label is measured with a probe
// text, since a status line gets its text later.
inline QStringList faintCaptions(const QWidget& root, double minRatio = 3.0)
{
    QWidget* top = root.window();
    const QImage picture = top->grab().toImage();
    QStringList faint;
    auto shown = [&](const QWidget* w) { return w->isVisibleTo(top) && w->window() == top && !w->size().isEmpty(); };
    // Only a caption in sight is measured: none scrolled away, cut off by the window's
    // edge or covered by another control.
    auto measure = [&](const QImage& image, const QWidget* w, const QRect& area, const QString& what,
                       const QString& text) {
        if (area.width() < 2 || area.height() < 2 || !QRegion(area).subtracted(w->visibleRegion()).isEmpty())
            return;
        const Ink ink = inkIn(image, QRect(w->mapTo(top, area.topLeft()), area.size()));
        if (ink.ratio < minRatio)
            faint << detail::faintEntry(what, text, ink);
    };

    for (QLabel* l : root.findChildren<QLabel*>()) {
        if (!shown(l) || !l->pixmap().isNull() || l->movie())
            continue;
        const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        if (!l->text().trimmed().isEmpty()) {
            const bool rich = l->textFormat() == Qt::RichText
                              || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
            const QRect area = rich || l->wordWrap() ? room : detail::textArea(l, room, int(l->alignment()), l->text());
            measure(picture, l, area, detail::nameOf(l), l->text());
            continue;
        }
        const QString probe = QStringLiteral("진행 0123");
        const QFontMetrics metrics = l->fontMetrics();
        if (room.width() < metrics.horizontalAdvance(probe) / 3 || room.height() < metrics.height() / 2)
            continue;
        const QString before = l->text();
        l->setText(probe);
        const QRect inTop(l->mapTo(top, QPoint(0, 0)), l->size());
        QImage probed = picture.copy();
        top->render(&probed, inTop.topLeft(), QRegion(inTop));
        l->setText(before);
        measure(probed, l, detail::textArea(l, room, int(l->alignment()), probe), detail::nameOf(l),
                QStringLiteral("(empty)"));
    }

    for (QAbstractButton* b : root.findChildren<QAbstractButton*>()) {
        if (!shown(b) || b->text().trimmed().isEmpty())
            continue;
        const std::optional<QRect> room = detail::captionRoom(b);
        if (!room)
            continue;
        const int alignment
            = qobject_cast<QPushButton*>(b) ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        const QString shownText = QString(b->text()).remove(QLatin1Char('&'));
        const QRect area = b->icon().isNull() ? detail::textArea(b, *room, alignment, shownText) : *room;
        measure(picture, b, area, detail::nameOf(b), b->text());
    }

    for (QGroupBox* g : root.findChildren<QGroupBox*>()) {
        if (!shown(g) || g->title().trimmed().isEmpty())
            continue;
        QStyleOptionGroupBox option;
        option.initFrom(g);
        option.text = g->title();
        option.textAlignment = g->alignment();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (g->isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (g->isFlat())
            option.features |= QStyleOptionFrame::Flat;
        const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
        measure(picture, g, label, detail::nameOf(g), g->title());
    }

    for (QTabBar* bar : root.findChildren<QTabBar*>()) {
        if (!shown(bar))
            continue;
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i) & bar->rect();
            if (bar->tabText(i).trimmed().isEmpty() || tab.isEmpty())
                continue;
            measure(picture, bar, detail::textArea(bar, tab.adjusted(4, 2, -4, -2), Qt::AlignCenter, bar->tabText(i)),
                    detail::nameOf(bar) + QStringLiteral(" tab"), bar->tabText(i));
        }
    }

    for (QHeaderView* header : root.findChildren<QHeaderView*>()) {
        if (!shown(header) || !header->model())
            continue;
        QWidget* sections = header->viewport();
        const bool across = header->orientation() == Qt::Horizontal;
        for (int s = 0; s < header->count(); ++s) {
            const QString text = header->model()->headerData(s, header->orientation()).toString();
            if (header->isSectionHidden(s) || text.trimmed().isEmpty())
                continue;
            const int at = header->sectionViewportPosition(s);
            const QRect section = across ? QRect(at, 0, header->sectionSize(s), sections->height())
                                         : QRect(0, at, sections->width(), header->sectionSize(s));
            const QRect area
                = detail::textArea(header, section.adjusted(3, 2, -3, -2), int(header->defaultAlignment()), text);
            measure(picture, sections, area, detail::nameOf(header->parentWidget()) + QStringLiteral(" header"), text);
        }
    }
    return faint;
}

// The glyphs of a sub-window's minimise, restore (or maximise) and close buttons, and
// its caption, where they are painted at less than minRatio:1 against their button or
// bar: a maximised sub-window leaves its buttons in the main window's menu bar, any
// other shows them in its title bar.
inline QStringList faintWindowControls(const QMdiSubWindow& sub, double minRatio = 3.0)
{
    QStringList faint;
    QWidget* top = sub.window();
    const QImage picture = top->grab().toImage();
    // The sub-window named by the start of its title.
    const QString title
        = sub.windowTitle().size() > 24 ? sub.windowTitle().left(24) + QChar(0x2026) : sub.windowTitle();
    auto inTop = [&](const QWidget* w, const QRect& r) { return QRect(w->mapTo(top, r.topLeft()), r.size()); };
    auto measure = [&](const QWidget* w, const QRect& area, const QString& what) {
        const Ink ink = inkIn(picture, inTop(w, area));
        if (ink.ratio < minRatio)
            faint << detail::faintEntry(what, title, ink);
    };
    // A glyph stands in the middle of its button's face; the face shows around it.
    auto measureGlyph = [&](const QWidget* w, const QRect& button, const QString& what) {
        const int edge = std::max(3, std::min(button.width(), button.height()) / 6);
        const QRect middle = button.adjusted(edge, edge, -edge, -edge);
        const QRegion around = QRegion(inTop(w, button.adjusted(1, 1, -1, -1))).subtracted(inTop(w, middle));
        const Ink ink = inkIn(picture, inTop(w, middle), around);
        if (ink.ratio < minRatio)
            faint << detail::faintEntry(what, title, ink);
    };
    struct NamedControl {
        QStyle::SubControl control;
        const char* name;
    };
    const QWidget* controls = sub.maximizedButtonsWidget();
    if (sub.isMaximized() && controls && controls->isVisible()) {
        QStyleOptionComplex option;
        option.initFrom(controls);
        option.subControls = QStyle::SC_MdiMinButton | QStyle::SC_MdiNormalButton | QStyle::SC_MdiCloseButton;
        const NamedControl buttons[] = {{QStyle::SC_MdiMinButton, "minimise"},
                                        {QStyle::SC_MdiNormalButton, "restore"},
                                        {QStyle::SC_MdiCloseButton, "close"}};
        for (const auto& b : buttons) {
            const QRect r = controls->style()->subControlRect(QStyle::CC_MdiControls, &option, b.control, controls);
            if (!r.isEmpty())
                measureGlyph(controls, r, QStringLiteral("menu bar %1 button").arg(QLatin1String(b.name)));
        }
        return faint;
    }
    QStyleOptionTitleBar option;
    option.initFrom(&sub);
    const bool active = sub.mdiArea() && sub.mdiArea()->activeSubWindow() == &sub;
    if (active) {
        option.state |= QStyle::State_Active;
        option.titleBarState = int(sub.windowState()) | int(QStyle::State_Active);
    } else {
        option.state &= ~QStyle::State_Active;
        option.titleBarState = int(sub.windowState());
    }
    option.titleBarFlags = sub.windowFlags();
    option.text = sub.windowTitle();
    option.subControls = QStyle::SC_All;
    option.rect = QRect(0, 0, sub.width(), sub.style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, &sub));
    const QString bar = active ? QStringLiteral("active title bar") : QStringLiteral("inactive title bar");
    const NamedControl buttons[] = {{QStyle::SC_TitleBarMinButton, "minimise"},
                                    {QStyle::SC_TitleBarNormalButton, "restore"},
                                    {QStyle::SC_TitleBarMaxButton, "maximise"},
                                    {QStyle::SC_TitleBarCloseButton, "close"}};
    for (const auto& b : buttons) {
        const QRect r = sub.style()->subControlRect(QStyle::CC_TitleBar, &option, b.control, &sub);
        if (!r.isEmpty())
            measureGlyph(&sub, r, QStringLiteral("%1 %2 button").arg(bar, QLatin1String(b.name)));
    }
    const QRect label = sub.style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, &sub);
    const QString caption = sub.fontMetrics().elidedText(sub.windowTitle(), Qt::ElideRight, label.width() - 14);
    measure(&sub, detail::textArea(&sub, label, Qt::AlignCenter, caption), bar + QStringLiteral(" caption"));
    return faint;
}

} // namespace testsupport
