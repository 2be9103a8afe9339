// The book grid of the harvest window's workbook page: nine columns (no, ISBN,
// title, author, publisher, then the four results a grid run writes), filled
// from a workbook and by grid runs, handed to a new workbook by the export.
//
// Rows are addressed as the grid runs count them (grid::HeaderRows): row 0 is the
// header row, rows 1 .. gridRowCount() - 1 hold one book each. (The Qt model
// interface counts book rows from 0, as views do.) User-interface thread only.
#pragma once

#include "core/grid/headerrows.h"
#include "core/workbook/workbook.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

namespace harvest {

class HarvestGridModel final : public grid::HeaderRows<QAbstractTableModel> {
    Q_OBJECT
public:
    // The header texts of the nine columns.
    static const QStringList& headers();
    // A result text longer than kExportLimit characters goes to the export cut to
    // its first kExportCut.
    static constexpr int kExportLimit = 14010;
    static constexpr int kExportCut = 14000;

    // The header row and one empty book row.
    explicit HarvestGridModel(QObject* parent = nullptr);

    // gridRowCount(), cellText() and setCellText() come with grid::HeaderRows; the
    // header texts cannot be written.

    // Replaces the book rows by the sheet's rows below its title row: the first
    // five sheet columns into columns 0-4, the result columns empty. Returns the
    // number of book rows.
    int loadSheet(const platform::SheetData& sheet);
    // The export: the header row, then one row per book row, result texts cut.
    QVector<QStringList> exportRows() const;

    // --- QAbstractTableModel ------------------------------------------------------
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<QStringList> rows_;  // book rows, each of headers().size() texts
};

} // namespace harvest
