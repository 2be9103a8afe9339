// The book table of a search window: a fixed set of book columns followed by one
// result column per chosen library.
//
// Rows are addressed as the windows count them (grid::HeaderRows): row 0 is the header
// row, rows 1 .. gridRowCount() - 1 hold one book each. (The Qt model interface below
// counts book rows from 0, as views do.)
//
// Storage is kept compact for large lists: book texts in one text column each (the
// characters of a column in one buffer, no string object per cell), result texts as
// small numbers into a shared list of distinct texts (a run writes only a handful of
// different verdicts), font colours only for columns that have any, and the row
// colour and the row's check box once per row. A result column is added or removed on
// its own: the other columns are not touched.
#pragma once

#include "core/grid/headerrows.h"
#include "core/workbook/workbook.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QStringList>

#include <cstdint>
#include <vector>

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
    kBookColumns,    // 13: the first result column of the search window
};

class BookTableModel : public grid::HeaderRows<QAbstractTableModel> {
    Q_OBJECT
public:
    // headers: the book columns; rightAligned: those of them whose text stands right.
    BookTableModel(const QStringList& headers, const QList<int>& rightAligned, QObject* parent = nullptr);
    // The search window's 13 book columns.
    static QStringList searchHeaders();

    // --- rows counted with the header row ----------------------------------------
    // gridRowCount(), cellText(), setCellText() (row 0: the header) and rowCells()
    // come with grid::HeaderRows.
    int bookColumnCount() const { return fixedColumns_; }
    int gridColumnCount() const { return int(columns_.size()); }
    // Number of book rows; new rows are empty and white, without a check box.
    void setBookRowCount(int books);

    QColor cellFontColor(int row, int column) const;
    void setCellFontColor(int row, int column, const QColor& color);
    // Text and font colour of one cell in one change.
    void writeResult(int row, int column, const QString& text, std::uint32_t bbggrr);
    QColor rowColor(int row) const;
    void setRowColor(int row, const QColor& color);

    // Many results and row colours at once (a checker's queued reports), with one
    // change signal for the block of cells they touch. Rows outside the book rows and
    // unknown columns are skipped.
    struct ResultWrite {
        int row;
        int column;
        QString text;
        std::uint32_t colour;  // $00BBGGRR
    };
    void writeResults(const std::vector<ResultWrite>& writes, const std::vector<std::pair<int, std::uint32_t>>& rowColours);

    // Row 1.. with an unticked check box in the first column, or none.
    void setRowCheckBox(int row, bool present);
    bool rowChecked(int row) const;
    void setAllRowChecks(bool checked);

    // The current row (0 when there is none); views follow it and report to it.
    int currentRow() const { return current_; }
    void setCurrentRow(int row);

    // Replaces every book row by the given rows (cells beyond the book columns are
    // ignored, missing ones are empty): result cells are empty, rows white, and each
    // row has an unticked check box when withCheckBoxes says so.
    void replaceBooks(const QVector<QStringList>& books, bool withCheckBoxes = true);
    // The same from a list read column by column: its text arrays become the book
    // columns as they are, without a copy (a long list is swapped in at once).
    void replaceBooks(platform::SheetColumns books, bool withCheckBoxes = true);

    // --- result columns ----------------------------------------------------------------
    // The first result column whose header equals the library name, or -1.
    int resultColumnOf(const QString& library) const;
    QStringList resultHeaders() const;
    // Lays out one result column per library, in the given order. A library that
    // already had a column keeps it with its cells (matched by name, first unused
    // column first); the other result columns are removed and the missing ones
    // added, each on its own.
    void setResultLibraries(const QStringList& libraries);
    // True when setResultLibraries(libraries) would remove a column holding text.
    bool resultLibrariesDropResults(const QStringList& libraries) const;
    bool hasResults() const;
    // Empties the result cells (text and font colour) and paints every row white.
    void clearResults();

    // Sorts the book rows by one column: numbers as numbers before text, text in the
    // locale's order; equal cells keep their order.
    void sortRows(int column, Qt::SortOrder order);

    // --- QAbstractTableModel ----------------------------------------------------------------
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override { sortRows(column, order); }

signals:
    void currentRowChanged(int row);

private:
    static constexpr std::uint32_t kNoColour = 0xFFFFFFFFu;
    enum CheckState : std::uint8_t { NoBox = 0, BoxClear = 1, BoxTicked = 2 };

    struct Column {
        QString header;
        bool result = false;
        platform::TextColumn texts;        // book columns
        std::vector<std::uint32_t> codes;  // result columns: index into resultTexts_, 0 = empty
        std::vector<std::uint32_t> fonts;  // empty until a cell gets a colour; kNoColour = default
    };

    bool validColumn(int column) const { return column >= 0 && column < int(columns_.size()); }
    QString textAt(const Column& c, int i) const;
    void storeText(Column& c, int i, const QString& text);
    std::uint32_t codeOf(const QString& text);
    Column newColumn(const QString& header, bool result) const;
    void resizeColumn(Column& c, int rows) const;
    void resizeRows(int rows);
    bool columnHasText(const Column& c) const;
    void cellChanged(int row, int column, const QList<int>& roles);

    int fixedColumns_;
    QList<int> rightAligned_;
    std::vector<Column> columns_;
    std::vector<std::uint32_t> rowColours_;
    std::vector<std::uint8_t> checks_;
    int rows_ = 0;
    int current_ = 0;
    QStringList resultTexts_{QString()};
    QHash<QString, std::uint32_t> resultCodes_{{QString(), 0u}};
};

} // namespace holdings
