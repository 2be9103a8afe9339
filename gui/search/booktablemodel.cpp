/*
 * Holds a book table for Qt views. It has fixed book columns, which keep their own texts, and
 * result columns (one per library header), whose cells are codes into one shared list of distinct
 * texts, so a repeated result is stored once. Public calls count rows the window's way: row 0 is
 * the header row, and data row n is model row n-1. The Qt overrides use model rows. A column gets
 * a per-cell colour vector only when its first colour is written, and every row keeps a background
 * colour and a check-box state. Each change goes through begin/end row or column calls, layout
 * signals or dataChanged, so attached views stay in step.
 */
#include "gui/search/booktablemodel.h"

#include "gui/widgets/tcolor.h"

#include <QBrush>
#include <QCollator>

#include <algorithm>
#include <numeric>

namespace holdings {

// fixedColumns_ is the number of headers, and each header becomes a book column sized to the
// current row count. rightAligned holds the column numbers drawn right-aligned.
BookTableModel::BookTableModel(const QStringList& headers, const QList<int>& rightAligned, QObject* parent)
    : HeaderRows(parent), fixedColumns_(int(headers.size())), rightAligned_(rightAligned)
{
    columns_.reserve(headers.size());
    for (const QString& h : headers)
        columns_.push_back(newColumn(h, false));
}

QStringList BookTableModel::searchHeaders()
{
    // The headers of the fixed book columns of a search sheet, thirteen of them, in column order.
    return {QStringLiteral("연번"), QStringLiteral("발행처"), QStringLiteral("ISBN"), QStringLiteral("부가코드"),
            QStringLiteral("도서명"), QStringLiteral("저자"), QStringLiteral("출판사"), QStringLiteral("발행년(월일)"),
            QStringLiteral("정가"), QStringLiteral("비고(메모)"), QStringLiteral("페이지"), QStringLiteral("판형"),
            QStringLiteral("기타")};
}

// ---------------------------------------------------------------------------
// Storage

BookTableModel::Column BookTableModel::newColumn(const QString& header, bool result) const
{
    // A fresh column starts with as many cells as the model has rows, so it can be inserted
    // without further sizing.
    Column c;
    c.header = header;
    c.result = result;
    resizeColumn(c, rows_);
    return c;
}

void BookTableModel::resizeColumn(Column& c, int rows) const
{
    // Result columns size their codes and book columns their texts; a new result cell gets code 0,
    // which columnHasText counts as no text. The colour vector is resized only if it already
    // exists, with new cells getting kNoColour; an empty vector stands for a column with no
    // colours set.
    if (c.result)
        c.codes.resize(size_t(rows), 0u);
    else
        c.texts.resize(rows);
    if (!c.fonts.empty())
        c.fonts.resize(size_t(rows), kNoColour);
}

void BookTableModel::resizeRows(int rows)
{
    for (Column& c : columns_)
        resizeColumn(c, rows);
    // Added rows get a white background and no check box. Callers must bracket this with begin/end
    // insert or remove rows.
    rowColours_.resize(size_t(rows), tcolor::White);
    checks_.resize(size_t(rows), NoBox);
    rows_ = rows;
}

QString BookTableModel::textAt(const Column& c, int i) const
{
    // i is a model row. A result cell looks up its code in resultTexts_, and a book cell reads its
    // own text column.
    return c.result ? resultTexts_.at(int(c.codes[size_t(i)])) : c.texts.at(i);
}

std::uint32_t BookTableModel::codeOf(const QString& text)
{
    // Interns text. A text already seen returns its old code; a new one is appended and gets its
    // index as its code, so with three stored texts the next new text gets code 3. Nothing here
    // removes entries, so codes stay valid across clearResults and row changes.
    const auto it = resultCodes_.constFind(text);
    if (it != resultCodes_.constEnd())
        return it.value();
    const auto code = std::uint32_t(resultTexts_.size());
    resultTexts_ << text;
    resultCodes_.insert(text, code);
    return code;
}

void BookTableModel::storeText(Column& c, int i, const QString& text)
{
    if (c.result)
        c.codes[size_t(i)] = codeOf(text);
    else
        c.texts.set(i, text);
}

bool BookTableModel::columnHasText(const Column& c) const
{
    // A result column has text when any cell's code is not 0; a book column asks its text column.
    if (c.result)
        return std::any_of(c.codes.begin(), c.codes.end(), [](std::uint32_t code) { return code != 0; });
    return c.texts.anyText();
}

void BookTableModel::cellChanged(int row, int column, const QList<int>& roles)
{
    // row is in the window's count, so row 5 signals model row 4.
    const QModelIndex i = index(row - 1, column);
    emit dataChanged(i, i, roles);
}

// ---------------------------------------------------------------------------
// Rows and cells

void BookTableModel::setBookRowCount(int books)
{
    // A negative count becomes 0, and an unchanged count sends no signal.
    books = std::max(0, books);
    if (books == rows_)
        return;
    if (books < rows_) {
        beginRemoveRows(QModelIndex(), books, rows_ - 1);
        resizeRows(books);
        // A current row among the removed ones falls back to 0, the header row.
        if (current_ > rows_)
            current_ = 0;
        endRemoveRows();
    } else {
        beginInsertRows(QModelIndex(), rows_, books - 1);
        resizeRows(books);
        endInsertRows();
    }
}

QColor BookTableModel::cellFontColor(int row, int column) const
{
    // Cells out of range, columns with no colour vector and cells holding kNoColour all read as
    // black.
    if (!isDataRow(row) || !validColumn(column))
        return fromTColor(tcolor::Black);
    const Column& c = columns_[size_t(column)];
    const std::uint32_t font = c.fonts.empty() ? kNoColour : c.fonts[size_t(row - 1)];
    return fromTColor(font == kNoColour ? tcolor::Black : font);
}

void BookTableModel::setCellFontColor(int row, int column, const QColor& color)
{
    if (!isDataRow(row) || !validColumn(column))
        return;
    Column& c = columns_[size_t(column)];
    // The first colour in a column allocates the vector for every row, with the other cells set to
    // kNoColour.
    if (c.fonts.empty())
        c.fonts.assign(size_t(rows_), kNoColour);
    c.fonts[size_t(row - 1)] = toTColor(color);
    cellChanged(row, column, {Qt::ForegroundRole});
}

void BookTableModel::writeResult(int row, int column, const QString& text, std::uint32_t bbggrr)
{
    if (!isDataRow(row) || !validColumn(column))
        return;
    Column& c = columns_[size_t(column)];
    storeText(c, row - 1, text);
    if (c.fonts.empty())
        c.fonts.assign(size_t(rows_), kNoColour);
    // Only the low 24 bits of bbggrr are kept.
    c.fonts[size_t(row - 1)] = bbggrr & 0xFFFFFFu;
    cellChanged(row, column, {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole});
}

void BookTableModel::writeResults(const std::vector<ResultWrite>& writes,
                                  const std::vector<std::pair<int, std::uint32_t>>& rowColours)
{
    // The bounds start inverted so the first touch sets them. If no write or colour change lands,
    // right stays -1 and no signal goes out.
    int top = rows_ + 1, bottom = 0, left = gridColumnCount(), right = -1;
    auto touch = [&](int row, int first, int last) {
        top = std::min(top, row);
        bottom = std::max(bottom, row);
        left = std::min(left, first);
        right = std::max(right, last);
    };
    // Writes outside the table are skipped. For example, writes to (3,14) and (7,15) leave top 3,
    // bottom 7, left 14 and right 15, so one dataChanged covers model rows 2..6 and columns
    // 14..15, including unchanged cells inside that box.
    for (const ResultWrite& w : writes) {
        if (!isDataRow(w.row) || !validColumn(w.column))
            continue;
        Column& c = columns_[size_t(w.column)];
        storeText(c, w.row - 1, w.text);
        if (c.fonts.empty())
            c.fonts.assign(size_t(rows_), kNoColour);
        c.fonts[size_t(w.row - 1)] = w.colour & 0xFFFFFFu;
        touch(w.row, w.column, w.column);
    }
    for (const auto& [row, colour] : rowColours) {
        if (!isDataRow(row))
            continue;
        // The colour round-trips through QColor so it has the form setRowColor stores. A row whose
        // colour is unchanged is neither stored nor added to the box.
        const std::uint32_t value = toTColor(fromTColor(colour));
        if (rowColours_[size_t(row - 1)] == value)
            continue;
        rowColours_[size_t(row - 1)] = value;
        // A row colour change widens the box to every column of that row.
        touch(row, 0, gridColumnCount() - 1);
    }
    if (right >= 0)
        emit dataChanged(index(top - 1, left), index(bottom - 1, right),
                         {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole, Qt::BackgroundRole});
}

QColor BookTableModel::rowColor(int row) const
{
    // Rows outside the data rows read as white.
    return fromTColor(isDataRow(row) ? rowColours_[size_t(row - 1)] : tcolor::White);
}

void BookTableModel::setRowColor(int row, const QColor& color)
{
    if (!isDataRow(row))
        return;
    // An unchanged colour sends no signal; a change repaints the whole row.
    const std::uint32_t value = toTColor(color);
    if (rowColours_[size_t(row - 1)] == value)
        return;
    rowColours_[size_t(row - 1)] = value;
    emit dataChanged(index(row - 1, 0), index(row - 1, gridColumnCount() - 1), {Qt::BackgroundRole});
}

void BookTableModel::setRowCheckBox(int row, bool present)
{
    if (!isDataRow(row))
        return;
    // present gives an empty box, clearing any tick; absent removes the box.
    checks_[size_t(row - 1)] = present ? BoxClear : NoBox;
    cellChanged(row, 0, {Qt::CheckStateRole});
}

bool BookTableModel::rowChecked(int row) const
{
    return isDataRow(row) && checks_[size_t(row - 1)] == BoxTicked;
}

void BookTableModel::setAllRowChecks(bool checked)
{
    // Rows without a box stay without one. The signal covers all of column 0 even if nothing
    // changed.
    for (std::uint8_t& box : checks_) {
        if (box != NoBox)
            box = checked ? BoxTicked : BoxClear;
    }
    if (rows_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, 0), {Qt::CheckStateRole});
}

void BookTableModel::setCurrentRow(int row)
{
    // Accepts 0 (the header row) or a data row. Other values and the current row itself are
    // ignored, so currentRowChanged fires only on a real change.
    if (row != 0 && !isDataRow(row))
        return;
    if (row == current_)
        return;
    current_ = row;
    emit currentRowChanged(row);
}

void BookTableModel::replaceBooks(const QVector<QStringList>& books, bool withCheckBoxes)
{
    // Builds one text column per fixed column. Cells past the fixed columns are dropped, and short
    // rows leave their remaining cells as resize made them.
    platform::SheetColumns columns;
    columns.columns.resize(size_t(fixedColumns_));
    for (platform::TextColumn& column : columns.columns)
        column.resize(int(books.size()));
    for (qsizetype r = 0; r < books.size(); ++r) {
        const QStringList& cells = books[r];
        for (qsizetype c = 0; c < std::min(cells.size(), qsizetype(fixedColumns_)); ++c)
            columns.columns[size_t(c)].set(int(r), cells[c]);
    }
    replaceBooks(std::move(columns), withCheckBoxes);
}

void BookTableModel::replaceBooks(platform::SheetColumns books, bool withCheckBoxes)
{
    // The new row count decides whether rows are removed, inserted or neither. The begin call must
    // come before the storage changes and the end call after them.
    const int rows = books.rowCount();
    const bool fewer = rows < rows_;
    const bool more = rows > rows_;
    if (fewer)
        beginRemoveRows(QModelIndex(), rows, rows_ - 1);
    else if (more)
        beginInsertRows(QModelIndex(), rows_, rows - 1);
    // The new texts move in whole; the old ones leave with `books`.
    books.columns.resize(std::max(books.columns.size(), size_t(fixedColumns_)));
    // Each fixed column is cut or padded to rows before the swap; any extra columns in books are
    // ignored.
    for (int c = 0; c < fixedColumns_; ++c) {
        platform::TextColumn& texts = books.columns[size_t(c)];
        texts.resize(rows);
        std::swap(columns_[size_t(c)].texts, texts);
    }
    // Every result code goes back to 0 and every colour vector is freed (swapping with an empty
    // vector releases its memory), so the new books start with no results or colours.
    for (Column& c : columns_) {
        if (c.result)
            c.codes.assign(size_t(rows), 0u);
        std::vector<std::uint32_t>().swap(c.fonts);
    }
    rowColours_.assign(size_t(rows), tcolor::White);
    checks_.assign(size_t(rows), withCheckBoxes ? BoxClear : NoBox);
    rows_ = rows;
    if (current_ > rows_)
        current_ = 0;
    if (fewer)
        endRemoveRows();
    else if (more)
        endInsertRows();
    // Rows present both before and after also changed content, so the whole grid is reported.
    if (rows_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, gridColumnCount() - 1));
}

// ---------------------------------------------------------------------------
// Result columns

int BookTableModel::resultColumnOf(const QString& library) const
{
    // Returns the first result column whose header equals library, as a grid column number, or -1.
    for (int c = fixedColumns_; c < gridColumnCount(); ++c) {
        if (columns_[size_t(c)].header == library)
            return c;
    }
    return -1;
}

QStringList BookTableModel::resultHeaders() const
{
    QStringList headers;
    for (int c = fixedColumns_; c < gridColumnCount(); ++c)
        headers << columns_[size_t(c)].header;
    return headers;
}

namespace {

// For each wanted library, the old result column (0-based among result columns) it
// keeps, or -1.
QVector<int> matchColumns(const QStringList& oldHeaders, const QStringList& libraries)
{
    // Each old column can be claimed once and the first match wins, so duplicate names pair up in
    // order: old A,B,A with wanted A,A,C gives 0,2,-1.
    QVector<bool> used(oldHeaders.size(), false);
    QVector<int> source;
    source.reserve(libraries.size());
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

// True when setResultLibraries(libraries) would remove an old result column that holds any text.
// Unmatched empty columns don't count.
bool BookTableModel::resultLibrariesDropResults(const QStringList& libraries) const
{
    const QStringList old = resultHeaders();
    const QVector<int> source = matchColumns(old, libraries);
    for (int j = 0; j < old.size(); ++j) {
        if (!source.contains(j) && columnHasText(columns_[size_t(fixedColumns_ + j)]))
            return true;
    }
    return false;
}

bool BookTableModel::hasResults() const
{
    for (int c = fixedColumns_; c < gridColumnCount(); ++c) {
        if (columnHasText(columns_[size_t(c)]))
            return true;
    }
    return false;
}

void BookTableModel::setResultLibraries(const QStringList& libraries)
{
    const QStringList old = resultHeaders();
    QVector<int> source = matchColumns(old, libraries);

    // Kept columns keep their order among themselves; otherwise every old result
    // column goes and the wanted ones come anew (results of moved ones included).
    QVector<int> kept;
    // kept lists the matched old positions in wanted order.
    for (int s : source) {
        if (s >= 0)
            kept << s;
    }
    // This branch runs when matched columns would change their relative order, e.g. old A,B and
    // wanted B,A give 1,0. The list is then rebuilt: matched columns are copied whole with their
    // codes and colours, and unmatched ones are new. Views see all result columns removed, then
    // the new set inserted.
    if (!std::is_sorted(kept.begin(), kept.end())) {
        std::vector<Column> carried;
        for (int i = 0; i < libraries.size(); ++i) {
            const int s = source[i];
            carried.push_back(s >= 0 ? columns_[size_t(fixedColumns_ + s)] : newColumn(libraries[i], true));
        }
        if (!old.isEmpty()) {
            beginRemoveColumns(QModelIndex(), fixedColumns_, fixedColumns_ + int(old.size()) - 1);
            columns_.resize(size_t(fixedColumns_));
            endRemoveColumns();
        }
        if (!carried.empty()) {
            beginInsertColumns(QModelIndex(), fixedColumns_, fixedColumns_ + int(carried.size()) - 1);
            for (Column& c : carried)
                columns_.push_back(std::move(c));
            endInsertColumns();
        }
        return;
    }

    // Remove the old columns no library keeps, from the right.
    for (int j = int(old.size()) - 1; j >= 0; --j) {
        if (kept.contains(j))
            continue;
        const int column = fixedColumns_ + j;
        beginRemoveColumns(QModelIndex(), column, column);
        columns_.erase(columns_.begin() + column);
        endRemoveColumns();
    }
    // The kept columns now stand in the wanted order; add each missing one in its place.
    for (int i = 0; i < libraries.size(); ++i) {
        if (source[i] >= 0)
            continue;
        const int column = fixedColumns_ + i;
        beginInsertColumns(QModelIndex(), column, column);
        columns_.insert(columns_.begin() + column, newColumn(libraries[i], true));
        endInsertColumns();
    }
}

void BookTableModel::clearResults()
{
    // Only result columns are cleared: codes go to 0 and colours are dropped. Book texts and book
    // cell colours stay, every row's background turns white, and the shared text list keeps its
    // entries.
    for (int c = fixedColumns_; c < gridColumnCount(); ++c) {
        Column& col = columns_[size_t(c)];
        std::fill(col.codes.begin(), col.codes.end(), 0u);
        col.fonts.clear();
    }
    std::fill(rowColours_.begin(), rowColours_.end(), tcolor::White);
    if (rows_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, gridColumnCount() - 1),
                         {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole, Qt::BackgroundRole});
}

// ---------------------------------------------------------------------------
// Sorting

void BookTableModel::sortRows(int column, Qt::SortOrder order)
{
    if (!validColumn(column) || rows_ < 2)
        return;
    struct Key {
        bool number = false;
        double value = 0;
        QString text;
    };
    const Column& col = columns_[size_t(column)];
    std::vector<Key> keys(static_cast<size_t>(rows_));
    for (int r = 0; r < rows_; ++r) {
        Key& k = keys[size_t(r)];
        // Each row's key is built once: the trimmed text, plus a number when the text with commas
        // removed parses as a double. So "1,200" sorts as 1200, while "12a" sorts as text.
        k.text = textAt(col, r).trimmed();
        k.value = QString(k.text).remove(u',').toDouble(&k.number);
    }
    QCollator collator;
    auto less = [&](int x, int y) {
        const Key& a = keys[size_t(x)];
        const Key& b = keys[size_t(y)];
        // Two numbers with different values compare by value, and a number comes before text.
        // Everything else, equal numbers included, compares by a collator with the default locale.
        if (a.number && b.number && a.value != b.value)
            return a.value < b.value;
        if (a.number != b.number)
            return a.number;  // numbers before text
        return collator.compare(a.text, b.text) < 0;
    };
    std::vector<int> order_(static_cast<size_t>(rows_));
    std::iota(order_.begin(), order_.end(), 0);
    // stable_sort keeps tied rows in their current order. Descending reverses the comparison
    // rather than the result, so ties keep that order too and text comes before numbers.
    if (order == Qt::AscendingOrder)
        std::stable_sort(order_.begin(), order_.end(), less);
    else
        std::stable_sort(order_.begin(), order_.end(), [&](int x, int y) { return less(y, x); });

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // order_[i] is the old row that lands at position i, and newPlace is its inverse: order_ 2,0,1
    // gives newPlace[2]=0, newPlace[0]=1 and newPlace[1]=2.
    std::vector<int> newPlace(static_cast<size_t>(rows_));
    for (int i = 0; i < rows_; ++i)
        newPlace[size_t(order_[size_t(i)])] = i;
    auto permute = [&](auto& values) {
        // Empty vectors are skipped, such as book columns' codes and columns with no colours.
        if (values.empty())
            return;
        std::remove_reference_t<decltype(values)> moved(values.size());
        for (int i = 0; i < rows_; ++i)
            moved[size_t(i)] = std::move(values[size_t(order_[size_t(i)])]);
        values.swap(moved);
    };
    for (Column& c : columns_) {
        if (!c.result)
            c.texts.permute(order_);
        permute(c.codes);
        permute(c.fonts);
    }
    permute(rowColours_);
    permute(checks_);
    // Persistent indexes, such as the views' current and selected cells, move with their rows.
    // This must happen between layoutAboutToBeChanged and layoutChanged.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to << index(newPlace[size_t(i.row())], i.column());
    changePersistentIndexList(from, to);
    // current_ is in the window's count, hence the shift down before the lookup and up after it.
    if (current_ > 0)
        current_ = newPlace[size_t(current_ - 1)] + 1;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------
// QAbstractTableModel

int BookTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no index has child rows.
    return parent.isValid() ? 0 : rows_;
}

int BookTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : gridColumnCount();
}

QVariant BookTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_ || !validColumn(index.column()))
        return QVariant();
    const Column& c = columns_[size_t(index.column())];
    const int r = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return textAt(c, r);
    case Qt::ForegroundRole:
        // Returning no brush for a cell without a colour lets the view use its default text
        // colour.
        if (c.fonts.empty() || c.fonts[size_t(r)] == kNoColour)
            return QVariant();
        return QBrush(fromTColor(c.fonts[size_t(r)]));
    case Qt::BackgroundRole:
        return QBrush(fromTColor(rowColours_[size_t(r)]));
    case Qt::CheckStateRole:
        // Only column 0 of a row with a box reports a check state.
        if (index.column() != 0 || checks_[size_t(r)] == NoBox)
            return QVariant();
        return checks_[size_t(r)] == BoxTicked ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        // Columns listed in rightAligned_ align right and the others left, all centred vertically.
        return QVariant::fromValue(Qt::Alignment(
            (rightAligned_.contains(index.column()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    default:
        return QVariant();
    }
}

bool BookTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= rows_ || !validColumn(index.column()))
        return false;
    // The row is converted back to the window's count for cellChanged.
    const int row = index.row() + 1;
    if (role == Qt::EditRole) {
        // In a result column the text is interned through codeOf.
        storeText(columns_[size_t(index.column())], index.row(), value.toString());
        cellChanged(row, index.column(), {Qt::DisplayRole, Qt::EditRole});
        return true;
    }
    // A check change is accepted only in column 0 of a row with a box. A value equal to
    // Qt::Checked ticks the box; anything else clears it.
    if (role == Qt::CheckStateRole && index.column() == 0 && checks_[size_t(index.row())] != NoBox) {
        checks_[size_t(index.row())] = value.toInt() == Qt::Checked ? BoxTicked : BoxClear;
        cellChanged(row, 0, {Qt::CheckStateRole});
        return true;
    }
    return false;
}

QVariant BookTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and unknown sections fall back to the base class.
    if (orientation != Qt::Horizontal || !validColumn(section))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return columns_[size_t(section)].header;
    // A result column's header also serves as its tool tip.
    if (role == Qt::ToolTipRole && columns_[size_t(section)].result)
        return columns_[size_t(section)].header;
    return QVariant();
}

bool BookTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    // Only horizontal headers of existing columns are set, and only with the edit or display role.
    if (orientation != Qt::Horizontal || !validColumn(section) || (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    columns_[size_t(section)].header = value.toString();
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

Qt::ItemFlags BookTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    // Every valid cell is editable and selectable. Column 0 is also checkable where its row has a
    // box.
    if (index.column() == 0 && index.row() < rows_ && checks_[size_t(index.row())] != NoBox)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

} // namespace holdings
