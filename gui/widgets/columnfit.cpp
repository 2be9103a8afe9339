#include "gui/widgets/columnfit.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <algorithm>

namespace holdings {

namespace {

// The column width at which a cell shows text whole: as the view's delegate measures a
// cell of plain text in the view's font and style, plus the grid line the cell gives up.
int cellWidthFor(const QTableView* view, const QString& text)
{
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = view->textElideMode();
    option.features = QStyleOptionViewItem::HasDisplay;
    if (view->wordWrap())
        option.features |= QStyleOptionViewItem::WrapText;
    option.text = text;
    option.widget = view;
    const QSize needs = view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view);
    return needs.width() + (view->showGrid() ? 1 : 0);
}

} // namespace

void fitColumnsToForms(QTableView* view, const QList<ColumnForm>& columns)
{
    const QFontMetrics metrics(view->font());
    QChar widest = u'0';
    for (char16_t d = u'1'; d <= u'9'; ++d)
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widest))
            widest = QChar(d);
    for (const ColumnForm& c : columns) {
        QString text = c.form;
        text.replace(u'0', widest);
        view->setColumnWidth(c.column, std::max(view->columnWidth(c.column), cellWidthFor(view, text)));
    }
}

} // namespace holdings
