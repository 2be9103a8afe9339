#include "gui/search/bookgrid.h"

#include "gui/widgets/memodropdown.h"
#include "gui/widgets/tcolor.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <algorithm>
#include <optional>

namespace holdings {

namespace {

// A scroll bar that repaints only when what it shows has changed. A run moves the
// current row one row at a time through a long list, which moves the slider by
// less than a pixel most of the time, and the style's scroll bar is costly to
// paint. What it shows: the slider's place and size, and whether it stands at
// either end (the arrows there are drawn disabled).
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderValueChange && painted_ && *painted_ == look())
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        QScrollBar::paintEvent(event);
        painted_ = look();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        painted_.reset();
        QScrollBar::resizeEvent(event);
    }

private:
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look& o) const
        {
            return slider == o.slider && atMinimum == o.atMinimum && atMaximum == o.atMaximum;
        }
    };
    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }
    std::optional<Look> painted_;
};

// Draws the active row yellow; the first column edits in a plain field, the
// others in the drop-down memo.
class BookCellDelegate : public MemoColumnsDelegate {
public:
    explicit BookCellDelegate(QTableView* view) : MemoColumnsDelegate({}, view), view_(view) {}

protected:
    bool editsInMemo(const QModelIndex& index) const override { return index.column() != 0; }
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        MemoColumnsDelegate::initStyleOption(option, index);
        if (view_->currentIndex().isValid() && index.row() == view_->currentIndex().row())
            option->backgroundBrush = fromTColor(tcolor::Yellow);
    }

private:
    QTableView* view_;
};

} // namespace

// ---------------------------------------------------------------------------

CheckHeader::CheckHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
}

void CheckHeader::setChecked(bool checked)
{
    if (checked_ == checked)
        return;
    checked_ = checked;
    viewport()->update();
}

QRect CheckHeader::checkRect(const QRect& sectionRect) const
{
    QStyleOptionButton opt;
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    return QRect(sectionRect.left() + 4, sectionRect.center().y() - box.height() / 2, box.width(), box.height());
}

bool CheckHeader::hitsCheck(const QPoint& pos) const
{
    if (logicalIndexAt(pos) != 0 || isSectionHidden(0))
        return false;
    const QRect section(sectionViewportPosition(0), 0, sectionSize(0), height());
    return checkRect(section).contains(pos);
}

void CheckHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != 0)
        return;
    QStyleOptionButton opt;
    opt.rect = checkRect(rect);
    opt.state = QStyle::State_Enabled | (checked_ ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, painter, this);
}

void CheckHeader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && hitsCheck(event->position().toPoint())) {
        pressedOnCheck_ = true;
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void CheckHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (pressedOnCheck_) {
        pressedOnCheck_ = false;
        event->accept();
        if (hitsCheck(event->position().toPoint())) {
            checked_ = !checked_;
            viewport()->update();
            emit checkToggled(checked_);
        }
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------

BookGrid::BookGrid(BookTableModel* books, const QList<int>& widths, QWidget* parent)
    : QTableView(parent), books_(books), header_(new CheckHeader(this))
{
    setHorizontalHeader(header_);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    setModel(books_);
    setItemDelegate(new BookCellDelegate(this));

    QFont f(QStringLiteral("맑은 고딕"));
    f.setPixelSize(15);
    setFont(f);

    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(28);
    header_->setSectionsMovable(true);
    header_->setSortIndicatorShown(false);
    header_->setDefaultAlignment(Qt::AlignCenter);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);

    for (int c = 0; c < widths.size() && c < books_->bookColumnCount(); ++c)
        setColumnWidth(c, widths[c]);
    sizeResultColumns(books_->bookColumnCount(), books_->gridColumnCount() - 1);

    connect(header_, &QHeaderView::sectionClicked, this, &BookGrid::sortByHeader);
    connect(header_, &CheckHeader::checkToggled, books_, &BookTableModel::setAllRowChecks);
    connect(books_, &QAbstractItemModel::columnsInserted, this,
            [this](const QModelIndex&, int first, int last) { sizeResultColumns(first, last); });
    linkCurrentRow(this, books_);
}

void BookGrid::sizeResultColumns(int first, int last)
{
    // A library's column is as wide as its name; the header's tool tip gives the
    // name in full when the user narrows it.
    for (int c = qMax(first, books_->bookColumnCount()); c <= last; ++c)
        setColumnWidth(c, header_->contentsWidth(c));
}

void BookGrid::bringResultColumnsIntoView()
{
    if (books_->rowCount() == 0)
        return;
    // The result columns' ends as they stand on screen (the user may have moved them).
    int left = -1, right = -1;
    for (int c = books_->bookColumnCount(); c < books_->gridColumnCount(); ++c) {
        if (isColumnHidden(c))
            continue;
        const int place = header_->visualIndex(c);
        if (left < 0 || place < header_->visualIndex(left))
            left = c;
        if (right < 0 || place > header_->visualIndex(right))
            right = c;
    }
    if (left < 0)
        return;
    const QModelIndex now = currentIndex();
    const int row = now.isValid() ? now.row() : std::max(rowAt(0), 0);
    scrollTo(books_->index(row, right), EnsureVisible);
    scrollTo(books_->index(row, left), EnsureVisible);
    selectionModel()->setCurrentIndex(books_->index(row, left), QItemSelectionModel::NoUpdate);
}

bool BookGrid::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.data(Qt::DisplayRole).toString();
    bool whole = true;
    if (!text.isEmpty()) {
        // As the delegate sizes the cell (a check box included), against the room
        // the cell has inside the grid lines.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QSize needs = itemDelegateForIndex(index)->sizeHint(option, index);
        const int line = showGrid() ? 1 : 0;
        whole = needs.width() + line <= columnWidth(index.column()) && needs.height() <= rowHeight(index.row());
    }
    if (whole) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
    return true;
}

void BookGrid::clearSortIndicator()
{
    header_->setSortIndicatorShown(false);
    sortColumn_ = -1;
}

void BookGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // The active row is drawn yellow: the row it left and the row it reached repaint.
    if (current.row() == previous.row())
        return;
    const int last = books_->gridColumnCount() - 1;
    if (previous.isValid())
        updateBlock(previous.row(), previous.row(), 0, last);
    if (current.isValid())
        updateBlock(current.row(), current.row(), 0, last);
}

void BookGrid::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // An open editor takes the new text and assistive tools hear of the change,
    // which only the base view can do.
    if (topLeft == bottomRight || state() == EditingState || QAccessible::isActive() || !topLeft.isValid()
        || !bottomRight.isValid()) {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (isVisible())
        updateBlock(topLeft.row(), bottomRight.row(), topLeft.column(), bottomRight.column());
}

void BookGrid::updateBlock(int top, int bottom, int left, int right)
{
    QWidget* port = viewport();
    const int height = port->height();
    // Rows keep their model order on screen, all of one height.
    const int firstVisible = rowAt(0);
    if (firstVisible < 0)
        return;
    const int lastVisible = rowAt(height - 1) < 0 ? books_->rowCount() - 1 : rowAt(height - 1);
    top = std::max(top, firstVisible);
    bottom = std::min(bottom, lastVisible);
    if (top > bottom)
        return;
    const int y0 = rowViewportPosition(top);
    const int y1 = rowViewportPosition(bottom) + rowHeight(bottom);
    // Columns may have been moved: the changed ones need not lie side by side.
    const QHeaderView* columns = horizontalHeader();
    const int width = port->width();
    int firstColumn = columns->visualIndexAt(0);
    int lastColumn = columns->visualIndexAt(width - 1);
    if (firstColumn < 0)
        return;
    if (lastColumn < 0)
        lastColumn = columns->count() - 1;
    // Runs of side-by-side changed columns; a column cut off at the left edge
    // starts at a negative position.
    QRegion region;
    bool inRun = false;
    int runStart = 0, runEnd = 0;
    auto closeRun = [&] {
        if (inRun)
            region += QRect(runStart, y0, runEnd - runStart, y1 - y0);
        inRun = false;
    };
    for (int visual = firstColumn; visual <= lastColumn; ++visual) {
        const int logical = columns->logicalIndex(visual);
        if (logical < left || logical > right || columns->isSectionHidden(logical)) {
            closeRun();
            continue;
        }
        const int x = columnViewportPosition(logical);
        if (!inRun)
            runStart = x;
        inRun = true;
        runEnd = x + columnWidth(logical);
    }
    closeRun();
    if (!region.isEmpty())
        port->update(region);
}

void linkCurrentRow(QAbstractItemView* view, BookTableModel* books)
{
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, books,
        [books](const QModelIndex& current) { books->setCurrentRow(BookTableModel::gridRowOf(current)); });
    QObject::connect(books, &BookTableModel::currentRowChanged, view, [view, books](int row) {
        const QModelIndex now = view->currentIndex();
        if (!books->isDataRow(row) || BookTableModel::gridRowOf(now) == row)
            return;
        view->setCurrentIndex(books->cellIndex(row, now.isValid() ? now.column() : 0));
    });
}

void BookGrid::sortByHeader(int logicalIndex)
{
    if (logicalIndex < 0)
        return;
    if (logicalIndex == sortColumn_)
        sortOrder_ = sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        sortOrder_ = Qt::AscendingOrder;
    sortColumn_ = logicalIndex;
    books_->sortRows(logicalIndex, sortOrder_);
    header_->setSortIndicatorShown(true);
    header_->setSortIndicator(logicalIndex, sortOrder_);
}

void BookGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Enter commits the cell and moves on to the next one.
    if (hint == QAbstractItemDelegate::SubmitModelCache) {
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        const QModelIndex next = moveCursor(QAbstractItemView::MoveNext, Qt::NoModifier);
        if (next.isValid())
            setCurrentIndex(next);
        return;
    }
    QTableView::closeEditor(editor, hint);
}

void BookGrid::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState) {
        const QModelIndex next = moveCursor(QAbstractItemView::MoveNext, Qt::NoModifier);
        if (next.isValid())
            setCurrentIndex(next);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace holdings
