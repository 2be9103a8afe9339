// Controls whose caption does not fit the room their style leaves for it: a user
// would see a bar, a dot or "서명,저…" where the caption should be.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace testsupport {

// The visible buttons, check boxes and radio buttons below root (root's own window
// only) whose caption is wider or taller than their contents' room, as
// "objectName: caption (needs W×H, has W×H)".
inline QStringList clippedCaptions(const QWidget& root)
{
    QStringList clipped;
    for (QAbstractButton* b : root.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(root.window()) || b->window() != root.window() || b->text().isEmpty())
            continue;
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        option.icon = b->icon();
        option.iconSize = b->iconSize();
        QStyle::SubElement contents;
        if (qobject_cast<QPushButton*>(b))
            contents = QStyle::SE_PushButtonContents;
        else if (qobject_cast<QCheckBox*>(b))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(b))
            contents = QStyle::SE_RadioButtonContents;
        else
            continue;
        const QRect room = b->style()->subElementRect(contents, &option, b);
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

} // namespace testsupport
