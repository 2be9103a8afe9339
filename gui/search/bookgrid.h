// The book grid of the search window: 13 book columns followed by one result column
// per chosen library. Rows are counted as the window counts them: row 0 is the header
// row (the grid's column headers), rows 1 .. gridRowCount() - 1 hold one book each.
// Columns are always addressed by their logical number, whatever place the user has
// dragged them to.
#pragma once

#include <QColor>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>

namespace holdings {

enum BookColumn {
    colSerial = 0,   // 연번
    colIssuer,       // 발행처
    colIsbn,         // ISBN
    colAddCode,      // 부가코드
    colTitle,        // 도서명
    colAuthor,       // 저자
    colPublisher,    // 출판사
    colPubDate,      // 발행년(월일)
    colPrice,        // 정가
    colNote,         // 비고(메모)
    colPages,        // 페이지
    colFormat,       // 판형
    colEtc,          // 기타
    kBookColumns,    // 13: the first result column
};

// Header with a check box in the first section; clicking the box toggles it.
class CheckHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CheckHeader(QWidget* parent = nullptr);
    bool isChecked() const { return checked_; }
    void setChecked(bool checked);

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

class BookGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit BookGrid(QWidget* parent = nullptr);

    static QStringList bookHeaders();

    // Rows including the header row, as the window counts them.
    int gridRowCount() const { return rowCount() + 1; }
    // Number of book rows (gridRowCount() - 1); new rows are empty and white.
    void setBookRowCount(int books);

    // row 0 reads and writes the header text.
    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);
    QColor cellFontColor(int row, int column) const;
    void setCellFontColor(int row, int column, const QColor& color);
    QColor rowColor(int row) const;
    void setRowColor(int row, const QColor& color);
    // Row 1.. with an unticked check box in the first column, or none.
    void setRowCheckBox(int row, bool present);
    bool rowChecked(int row) const;

    int currentGridRow() const;
    void setCurrentGridRow(int row);

    // The first result column whose header equals the library name, or -1.
    int resultColumnOf(const QString& library) const;
    QStringList resultHeaders() const;

    // Lays out one result column per library, in the given order. A library that
    // already had a column keeps its cells (matched by header text, first unused
    // column first); the other old result columns are dropped.
    void rebuildResultColumns(const QStringList& libraries);
    // True when rebuildResultColumns(libraries) would drop a column holding text.
    bool rebuildDropsResults(const QStringList& libraries) const;
    bool hasResults() const;

    // Empties the result cells (text and font colour) and paints every row white.
    void clearResults();

    CheckHeader* checkHeader() const { return header_; }

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTableWidgetItem* ensureItem(int row, int column);
    void fillMissingItems();
    void applyColumnLook(int column);
    void sortByHeader(int logicalIndex);
    void setAllRowChecks(bool checked);

    CheckHeader* header_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

} // namespace holdings
