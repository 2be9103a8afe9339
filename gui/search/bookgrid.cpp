#include "gui/search/bookgrid.h"

#include "gui/widgets/tcolor.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

namespace holdings {

namespace {

const int kColumnWidths[kBookColumns] = {79, 97, 120, 115, 124, 118, 126, 87, 97, 117, 93, 104, 73};

// Sorts numbers as numbers and everything else as text.
class BookItem : public QTableWidgetItem {
public:
    BookItem() = default;
    explicit BookItem(const QString& text) : QTableWidgetItem(text) {}
    QTableWidgetItem* clone() const override { return new BookItem(*this); }
    bool operator<(const QTableWidgetItem& other) const override
    {
        const QString a = text().trimmed();
        const QString b = other.text().trimmed();
        bool okA = false, okB = false;
        const double x = QString(a).remove(u',').toDouble(&okA);
        const double y = QString(b).remove(u',').toDouble(&okB);
        if (okA && okB && x != y)
            return x < y;
        if (okA != okB)
            return okA;  // numbers before text
        return QString::localeAwareCompare(a, b) < 0;
    }
};

// Draws the active row yellow.
class ActiveRowDelegate : public QStyledItemDelegate {
public:
    explicit ActiveRowDelegate(QTableWidget* view) : QStyledItemDelegate(view), view_(view) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (view_->currentIndex().isValid() && index.row() == view_->currentIndex().row())
            option->backgroundBrush = fromTColor(tcolor::Yellow);
    }

private:
    QTableWidget* view_;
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

BookGrid::BookGrid(QWidget* parent) : QTableWidget(parent), header_(new CheckHeader(this))
{
    setHorizontalHeader(header_);
    setItemPrototype(new BookItem);
    setItemDelegate(new ActiveRowDelegate(this));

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

    setColumnCount(kBookColumns);
    setHorizontalHeaderLabels(bookHeaders());
    for (int c = 0; c < kBookColumns; ++c) {
        setColumnWidth(c, kColumnWidths[c]);
    }
    setBookRowCount(1);

    connect(header_, &QHeaderView::sectionClicked, this, &BookGrid::sortByHeader);
    connect(header_, &CheckHeader::checkToggled, this, &BookGrid::setAllRowChecks);
    connect(this, &QTableWidget::currentCellChanged, this, [this] { viewport()->update(); });
}

QStringList BookGrid::bookHeaders()
{
    return {QStringLiteral("연번"), QStringLiteral("발행처"), QStringLiteral("ISBN"), QStringLiteral("부가코드"),
            QStringLiteral("도서명"), QStringLiteral("저자"), QStringLiteral("출판사"), QStringLiteral("발행년(월일)"),
            QStringLiteral("정가"), QStringLiteral("비고(메모)"), QStringLiteral("페이지"), QStringLiteral("판형"),
            QStringLiteral("기타")};
}

void BookGrid::applyColumnLook(int column)
{
    const Qt::Alignment align = (column == colPrice ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    for (int r = 0; r < rowCount(); ++r) {
        if (QTableWidgetItem* it = item(r, column))
            it->setTextAlignment(align);
    }
}

QTableWidgetItem* BookGrid::ensureItem(int row, int column)
{
    QTableWidgetItem* it = item(row, column);
    if (it)
        return it;
    it = new BookItem;
    it->setTextAlignment((column == colPrice ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (column != 0) {
        if (QTableWidgetItem* first = item(row, 0))
            it->setBackground(first->background());
    } else {
        it->setBackground(fromTColor(tcolor::White));
    }
    setItem(row, column, it);
    return it;
}

void BookGrid::fillMissingItems()
{
    for (int r = 0; r < rowCount(); ++r) {
        ensureItem(r, 0);
        for (int c = 1; c < columnCount(); ++c)
            ensureItem(r, c);
    }
}

void BookGrid::setBookRowCount(int books)
{
    setRowCount(qMax(0, books));
    fillMissingItems();
}

QString BookGrid::cellText(int row, int column) const
{
    if (column < 0 || column >= columnCount())
        return QString();
    if (row == 0) {
        const QTableWidgetItem* h = horizontalHeaderItem(column);
        return h ? h->text() : QString();
    }
    const QTableWidgetItem* it = item(row - 1, column);
    return it ? it->text() : QString();
}

void BookGrid::setCellText(int row, int column, const QString& text)
{
    if (column < 0 || column >= columnCount() || row < 0 || row > rowCount())
        return;
    if (row == 0) {
        QTableWidgetItem* h = horizontalHeaderItem(column);
        if (!h) {
            h = new QTableWidgetItem;
            setHorizontalHeaderItem(column, h);
        }
        h->setText(text);
        return;
    }
    ensureItem(row - 1, column)->setText(text);
}

QColor BookGrid::cellFontColor(int row, int column) const
{
    const QTableWidgetItem* it = row >= 1 ? item(row - 1, column) : nullptr;
    if (!it || it->foreground().style() == Qt::NoBrush)
        return fromTColor(tcolor::Black);
    return it->foreground().color();
}

void BookGrid::setCellFontColor(int row, int column, const QColor& color)
{
    if (row < 1 || row > rowCount() || column < 0 || column >= columnCount())
        return;
    ensureItem(row - 1, column)->setForeground(color);
}

QColor BookGrid::rowColor(int row) const
{
    const QTableWidgetItem* it = row >= 1 ? item(row - 1, 0) : nullptr;
    if (!it || it->background().style() == Qt::NoBrush)
        return fromTColor(tcolor::White);
    return it->background().color();
}

void BookGrid::setRowColor(int row, const QColor& color)
{
    if (row < 1 || row > rowCount())
        return;
    for (int c = 0; c < columnCount(); ++c)
        ensureItem(row - 1, c)->setBackground(color);
}

void BookGrid::setRowCheckBox(int row, bool present)
{
    if (row < 1 || row > rowCount())
        return;
    QTableWidgetItem* it = ensureItem(row - 1, 0);
    if (present) {
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Unchecked);
    } else {
        it->setData(Qt::CheckStateRole, QVariant());
        it->setFlags(it->flags() & ~Qt::ItemIsUserCheckable);
    }
}

bool BookGrid::rowChecked(int row) const
{
    const QTableWidgetItem* it = row >= 1 ? item(row - 1, 0) : nullptr;
    return it && it->data(Qt::CheckStateRole).isValid() && it->checkState() == Qt::Checked;
}

void BookGrid::setAllRowChecks(bool checked)
{
    for (int r = 0; r < rowCount(); ++r) {
        QTableWidgetItem* it = item(r, 0);
        if (it && it->data(Qt::CheckStateRole).isValid())
            it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

int BookGrid::currentGridRow() const
{
    return currentRow() < 0 ? 0 : currentRow() + 1;
}

void BookGrid::setCurrentGridRow(int row)
{
    if (row < 1 || row > rowCount())
        return;
    const int column = currentColumn() < 0 ? 0 : currentColumn();
    setCurrentCell(row - 1, column);
}

int BookGrid::resultColumnOf(const QString& library) const
{
    for (int c = kBookColumns; c < columnCount(); ++c) {
        if (cellText(0, c) == library)
            return c;
    }
    return -1;
}

QStringList BookGrid::resultHeaders() const
{
    QStringList headers;
    for (int c = kBookColumns; c < columnCount(); ++c)
        headers << cellText(0, c);
    return headers;
}

namespace {

// For each wanted library, the old result column (0-based among result columns) it
// takes its cells from, or -1.
QVector<int> matchColumns(const QStringList& oldHeaders, const QStringList& libraries)
{
    QVector<bool> used(oldHeaders.size(), false);
    QVector<int> source;
    for (const QString& name : libraries) {
        int found = -1;
        for (int j = 0; j < oldHeaders.size(); ++j) {
            if (!used[j] && oldHeaders[j] == name) {
                found = j;
                used[j] = true;
                break;
            }
        }
        source << found;
    }
    return source;
}

} // namespace

bool BookGrid::rebuildDropsResults(const QStringList& libraries) const
{
    const QStringList old = resultHeaders();
    const QVector<int> source = matchColumns(old, libraries);
    for (int j = 0; j < old.size(); ++j) {
        if (source.contains(j))
            continue;
        for (int r = 0; r < rowCount(); ++r) {
            const QTableWidgetItem* it = item(r, kBookColumns + j);
            if (it && !it->text().isEmpty())
                return true;
        }
    }
    return false;
}

bool BookGrid::hasResults() const
{
    for (int c = kBookColumns; c < columnCount(); ++c) {
        for (int r = 0; r < rowCount(); ++r) {
            const QTableWidgetItem* it = item(r, c);
            if (it && !it->text().isEmpty())
                return true;
        }
    }
    return false;
}

void BookGrid::rebuildResultColumns(const QStringList& libraries)
{
    const QStringList old = resultHeaders();
    const QVector<int> source = matchColumns(old, libraries);

    QVector<QVector<QTableWidgetItem*>> taken(old.size());
    for (int j = 0; j < old.size(); ++j) {
        if (!source.contains(j))
            continue;
        taken[j].resize(rowCount());
        for (int r = 0; r < rowCount(); ++r)
            taken[j][r] = takeItem(r, kBookColumns + j);
    }

    setColumnCount(kBookColumns);
    setColumnCount(kBookColumns + libraries.size());
    for (int i = 0; i < libraries.size(); ++i) {
        const int column = kBookColumns + i;
        setHorizontalHeaderItem(column, new QTableWidgetItem(libraries[i]));
        if (source[i] >= 0) {
            for (int r = 0; r < rowCount(); ++r) {
                if (QTableWidgetItem* it = taken[source[i]][r])
                    setItem(r, column, it);
            }
        }
    }
    fillMissingItems();
}

void BookGrid::clearResults()
{
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = kBookColumns; c < columnCount(); ++c) {
            QTableWidgetItem* it = ensureItem(r, c);
            it->setText(QString());
            it->setForeground(QBrush());
        }
        setRowColor(r + 1, fromTColor(tcolor::White));
    }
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
    fillMissingItems();
    sortItems(logicalIndex, sortOrder_);
    header_->setSortIndicatorShown(true);
    header_->setSortIndicator(logicalIndex, sortOrder_);
}

void BookGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Enter commits the cell and moves on to the next one.
    if (hint == QAbstractItemDelegate::SubmitModelCache) {
        QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
        const QModelIndex next = moveCursor(QAbstractItemView::MoveNext, Qt::NoModifier);
        if (next.isValid())
            setCurrentIndex(next);
        return;
    }
    QTableWidget::closeEditor(editor, hint);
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
    QTableWidget::keyPressEvent(event);
}

} // namespace holdings
