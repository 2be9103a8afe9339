/*
 * Stores the book grid as one list of texts per book row, each as long as the header list, and
 * serves it through the table model interface; grid::HeaderRows adds the header-row addressing on
 * top. loadSheet replaces every row inside a model reset, setData edits one cell and announces it,
 * and exportRows copies the rows out with long result texts cut.
 */
#include "core/harvest/harvestgrid.h"

#include "core/harvest/harvesthost.h"

namespace harvest {

namespace {

// Sheet columns 1 .. kSheetColumns fill grid columns 0 .. kSheetColumns - 1.
constexpr int kSheetColumns = 5;

// A list of empty texts, one per column, so every stored row can be indexed by any column.
QStringList emptyRow() { return QStringList(HarvestGridModel::headers().size()); }

} // namespace

const QStringList& HarvestGridModel::headers()
{
    static const QStringList texts = {
        QStringLiteral("no"),   QStringLiteral("ISBN"),   QStringLiteral("서명"),
        QStringLiteral("저자"), QStringLiteral("출판사"), QStringLiteral("이미지"),
        QStringLiteral("목차"), QStringLiteral("책소개"), QStringLiteral("출판사서평"),
    };
    return texts;
}

HarvestGridModel::HarvestGridModel(QObject* parent) : HeaderRows(parent), rows_{emptyRow()} {}

int HarvestGridModel::loadSheet(const platform::SheetData& sheet)
{
    beginResetModel();
    rows_.clear();
    // Sheet rows and columns count from 1, and row 1 is the title row; a sheet with only that row
    // leaves no book rows, not even the empty one the constructor makes.
    for (int s = 2; s <= sheet.rowCount(); ++s) {
        QStringList row = emptyRow();
        for (int c = 0; c < kSheetColumns; ++c)
            row[c] = sheet.cell(s, c + 1);
        rows_ << row;
    }
    endResetModel();
    return int(rows_.size());
}

QVector<QStringList> HarvestGridModel::exportRows() const
{
    QVector<QStringList> out{headers()};
    // Each row is copied, so the stored texts are never truncated; only the columns from the
    // contents column on are cut, not the cover column. A 14011-character text leaves as 14000
    // characters, while one of 14010 leaves whole.
    for (QStringList row : rows_) {
        for (int c = kContentsColumn; c < row.size(); ++c)
            if (row[c].size() > kExportLimit)
                row[c].truncate(kExportCut);
        out << row;
    }
    return out;
}

int HarvestGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int HarvestGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(headers().size());
}

QVariant HarvestGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || index.column() >= headers().size()
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return rows_[index.row()][index.column()];
}

bool HarvestGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= rows_.size() || index.column() >= headers().size() || role != Qt::EditRole)
        return false;
    rows_[index.row()][index.column()] = value.toString();
    emit dataChanged(index, index, {Qt::DisplayRole});
    return true;
}

QVariant HarvestGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Vertical sections are numbered from 1, the same numbers the grid rows of the books carry.
    if (orientation == Qt::Vertical)
        return section + 1;
    return section >= 0 && section < headers().size() ? QVariant(headers()[section]) : QVariant();
}

} // namespace harvest
