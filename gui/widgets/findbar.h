// The find bar under a grid: a field for the text, buttons that make the next or the
// previous cell holding it the grid's current cell (in reading order, wrapping round
// at either end), a toggle that keeps every cell holding it highlighted and, where
// the grid asks for one, a box that makes the search match letter case. Blanks round
// the text are ignored; without the box letter case never counts.
//
// Highlighting colours the background of the matching cells in the grid's model and
// gives each cell its own background back when it stops matching. The bar follows the
// model: rows added, removed or refilled and edited texts are highlighted anew.
#pragma once

#include <QList>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>

class QAbstractItemModel;
class QAbstractItemView;
class QCheckBox;
class QLineEdit;
class QPushButton;

namespace holdings {

class FindBar : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        // objectNames of the field and the buttons.
        QString fieldName, nextName, previousName, highlightName, matchCaseName;
        // Captions; an empty match-case caption leaves the box out.
        QString nextCaption, previousCaption, highlightCaption, matchCaseCaption;
        // The model columns searched; empty: every column.
        QList<int> columns;
    };

    // The find bar of the list grids: field "SearchFooter", buttons "SearchNext",
    // "SearchPrevious", "SearchHighlight" and the box "SearchMatchCase".
    static Setup gridFooter(QList<int> columns = {});

    // The background a highlighted cell takes.
    static const QColor kHighlight;

    // Searches the model grid has when the bar is made.
    FindBar(QAbstractItemView* grid, Setup setup, QWidget* parent = nullptr);

    // Makes the next (forward) or previous matching cell the grid's current cell and
    // shows it; false when no cell matches.
    bool find(bool forward);
    // Colours the matching cells now (model changes are followed a moment later).
    void refreshHighlight();

private:
    QString needle() const;
    Qt::CaseSensitivity caseSensitivity() const;
    QList<int> searchedColumns() const;
    bool matches(const QModelIndex& index) const;
    // Gives the cells coloured by the bar in the rows inRows accepts (and those whose
    // rows are gone) their own background back and forgets them.
    void giveBackgroundsBack(const std::function<bool(int row)>& inRows);
    void modelChanged();

    QAbstractItemView* grid_;
    QAbstractItemModel* model_;
    Setup setup_;
    QLineEdit* field_;
    QPushButton* highlight_;
    QCheckBox* matchCase_ = nullptr;

    // The cells coloured by the bar, each with the background it had before.
    QList<std::pair<QPersistentModelIndex, QVariant>> coloured_;
    bool colouring_ = false;
    QTimer followModel_;
};

} // namespace holdings
