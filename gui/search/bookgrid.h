// The view of a search window's book table: headers centred, the first header
// section with a check box that ticks or clears every row box, sorting by a click
// on a header, columns the user may move (always addressed by their logical
// number), Enter commits a cell and moves on, the active row drawn yellow. Book
// columns other than the first edit with a drop-down memo editor.
#pragma once

#include "gui/search/booktablemodel.h"

#include <QHeaderView>
#include <QTableView>

namespace holdings {

// Keeps a view's current row and the book table's current row the same.
void linkCurrentRow(QAbstractItemView* view, BookTableModel* books);

// Header with a check box in the first section; clicking the box toggles it.
class CheckHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CheckHeader(QWidget* parent = nullptr);
    bool isChecked() const { return checked_; }
    void setChecked(bool checked);
    // The width a section needs for its header text.
    int contentsWidth(int logicalIndex) const { return sectionSizeFromContents(logicalIndex).width(); }

signals:
    void checkToggled(bool checked);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect checkRect(const QRect& sectionRect) const;
    bool hitsCheck(const QPoint& pos) const;
    bool checked_ = false;
    bool pressedOnCheck_ = false;
};

class BookGrid : public QTableView {
    Q_OBJECT
public:
    // widths: the book columns' widths; result columns are sized to their header text.
    BookGrid(BookTableModel* books, const QList<int>& widths, QWidget* parent = nullptr);

    BookTableModel* books() const { return books_; }
    CheckHeader* checkHeader() const { return header_; }
    // Forgets the sort shown in the header (a new list is in file order).
    void clearSortIndicator();
    // Rows by the window's count (row 0 the header row).
    bool rowChecked(int row) const { return books_->rowChecked(row); }

    // Scrolls sideways so that the result columns are in sight, as many as fit and the
    // leftmost of them always, and moves the current cell to that column in its row:
    // a run moving the current row down keeps the results in sight.
    void bringResultColumnsIntoView();

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // Repaints only the visible cells of the changed block (the base view repaints
    // the whole viewport for any block larger than one cell).
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    // A cell whose text is cut shows it whole as its tool tip.
    bool viewportEvent(QEvent* event) override;

private:
    void sortByHeader(int logicalIndex);
    void sizeResultColumns(int first, int last);
    // Schedules a repaint of the visible cells of rows top..bottom whose logical
    // column lies in left..right.
    void updateBlock(int top, int bottom, int left, int right);

    BookTableModel* books_;
    CheckHeader* header_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

} // namespace holdings
