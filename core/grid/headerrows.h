// Grid rows as the program's windows and workers count them: row 0 is the header row,
// rows 1 .. gridRowCount() - 1 are the model's rows 0 .. rowCount() - 1. Columns are
// the model's columns, whatever place a user has dragged them to in a view.
//
// HeaderRows<Model> adds this addressing to a table model class (a
// QAbstractTableModel subclass or QStandardItemModel) through the model's own
// interface: header texts are its horizontal header data, cell texts its display data,
// and writes go through setHeaderData and setData, so a model keeps one way of storing
// and announcing its cells.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>

namespace grid {

template <class Model>
class HeaderRows : public Model {
public:
    using Model::Model;

    // The header row and the data rows.
    int gridRowCount() const { return this->rowCount() + 1; }
    bool isDataRow(int row) const { return row >= 1 && row <= this->rowCount(); }

    // The model index of a data row's cell; invalid for the header row and outside the
    // grid.
    QModelIndex cellIndex(int row, int column) const
    {
        if (!isDataRow(row) || column < 0 || column >= this->columnCount())
            return QModelIndex();
        return this->index(row - 1, column);
    }
    // The grid row of a model index (a view's current cell, say); 0, the header row, for
    // an invalid index.
    static int gridRowOf(const QModelIndex& index) { return index.isValid() ? index.row() + 1 : 0; }

    // Row 0 reads the header text; a cell outside the grid reads empty.
    QString cellText(int row, int column) const
    {
        if (row == 0)
            return column >= 0 && column < this->columnCount()
                       ? this->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()
                       : QString();
        const QModelIndex at = cellIndex(row, column);
        return at.isValid() ? this->data(at, Qt::DisplayRole).toString() : QString();
    }

    // Every cell of a row, in column order.
    QStringList rowCells(int row) const
    {
        QStringList cells;
        for (int c = 0; c < this->columnCount(); ++c)
            cells << cellText(row, c);
        return cells;
    }

    // Row 0 sets the header text where the model lets it; a cell outside the grid is
    // left alone.
    void setCellText(int row, int column, const QString& text)
    {
        if (row == 0) {
            if (column >= 0 && column < this->columnCount())
                this->setHeaderData(column, Qt::Horizontal, text, Qt::EditRole);
            return;
        }
        const QModelIndex at = cellIndex(row, column);
        if (at.isValid())
            this->setData(at, text, Qt::EditRole);
    }
};

} // namespace grid
