/*
 * Finds and highlights grid cells whose display text contains the trimmed field text, over the
 * setup's columns or every column. find() walks the cells in reading order from the current cell
 * and wraps once; refreshHighlight() first gives back every background it set, then paints the
 * highlight brush on each match and remembers the earlier background in coloured_. Display or edit
 * changes of the model schedule one deferred refresh through followModel_, while rows being
 * removed or a reset get their backgrounds back first. colouring_ marks the bar's own setData
 * calls so they schedule nothing.
 */
#include "gui/widgets/findbar.h"

#include "gui/widgets/namedwidgets.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace holdings {

const QColor FindBar::kHighlight(255, 190, 90);

// An empty columns list makes searchedColumns() search every column of the model.
FindBar::Setup FindBar::gridFooter(QList<int> columns)
{
    return {.fieldName = QStringLiteral("SearchFooter"),
            .nextName = QStringLiteral("SearchNext"),
            .previousName = QStringLiteral("SearchPrevious"),
            .highlightName = QStringLiteral("SearchHighlight"),
            .matchCaseName = QStringLiteral("SearchMatchCase"),
            .nextCaption = QStringLiteral("Find &next"),
            .previousCaption = QStringLiteral("Find &previous"),
            .highlightCaption = QStringLiteral("Highlight"),
            .matchCaseCaption = QStringLiteral("Match case"),
            .columns = std::move(columns)};
}

FindBar::FindBar(QAbstractItemView* grid, Setup setup, QWidget* parent)
    : QWidget(parent), grid_(grid), model_(grid->model()), setup_(std::move(setup))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    field_ = makeNamed<QLineEdit>(setup_.fieldName, this);
    auto* next = makeNamed<QPushButton>(setup_.nextName, setup_.nextCaption, this);
    auto* previous = makeNamed<QPushButton>(setup_.previousName, setup_.previousCaption, this);
    highlight_ = makeNamed<QPushButton>(setup_.highlightName, setup_.highlightCaption, this);
    highlight_->setCheckable(true);
    highlight_->setChecked(true);
    row->addWidget(field_, 1);
    row->addWidget(next);
    row->addWidget(previous);
    row->addWidget(highlight_);
    // With an empty caption matchCase_ stays null and caseSensitivity() falls back to
    // case-insensitive.
    if (!setup_.matchCaseCaption.isEmpty()) {
        matchCase_ = makeNamed<QCheckBox>(setup_.matchCaseName, setup_.matchCaseCaption, this);
        row->addWidget(matchCase_);
        connect(matchCase_, &QCheckBox::toggled, this, &FindBar::refreshHighlight);
    }

    connect(field_, &QLineEdit::textChanged, this, &FindBar::refreshHighlight);
    connect(field_, &QLineEdit::returnPressed, this, [this] { find(true); });
    connect(next, &QPushButton::clicked, this, [this] { find(true); });
    connect(previous, &QPushButton::clicked, this, [this] { find(false); });
    connect(highlight_, &QPushButton::toggled, this, &FindBar::refreshHighlight);

    // Many changes in a row (a grid being filled) are followed once.
    followModel_.setSingleShot(true);
    // With a zero interval the refresh runs once control is back in the event loop, after a burst
    // of inserts or data changes has finished.
    followModel_.setInterval(0);
    connect(&followModel_, &QTimer::timeout, this, &FindBar::refreshHighlight);
    if (model_) {
        // Rows that leave (a row dragged elsewhere is taken out and put back) take their
        // own backgrounds with them.
        connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    giveBackgroundsBack([first, last](int row) { return row >= first && row <= last; });
                });
        connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] { giveBackgroundsBack([](int) { return true; }); });
        connect(model_, &QAbstractItemModel::rowsInserted, this, &FindBar::modelChanged);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, &FindBar::modelChanged);
        connect(model_, &QAbstractItemModel::modelReset, this, &FindBar::modelChanged);
        connect(model_, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                    // An empty roles list means any role may have changed; changes naming only
                    // other roles, such as a background, schedule nothing.
                    if (roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::EditRole))
                        modelChanged();
                });
    }
}

QString FindBar::needle() const { return field_->text().trimmed(); }

Qt::CaseSensitivity FindBar::caseSensitivity() const
{
    return matchCase_ && matchCase_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

QList<int> FindBar::searchedColumns() const
{
    if (!setup_.columns.isEmpty())
        return setup_.columns;
    QList<int> all;
    for (int c = 0; c < model_->columnCount(); ++c)
        all << c;
    return all;
}

bool FindBar::matches(const QModelIndex& index) const
{
    const QString text = needle();
    // An empty needle matches nothing, so a blank field neither finds nor highlights.
    return !text.isEmpty() && index.data(Qt::DisplayRole).toString().contains(text, caseSensitivity());
}

bool FindBar::find(bool forward)
{
    if (!model_ || needle().isEmpty())
        return false;
    const QList<int> columns = searchedColumns();
    const int perRow = int(columns.size());
    const int total = model_->rowCount() * perRow;
    if (total == 0)
        return false;

    // Cells are numbered in reading order; the search starts next to the current cell
    // (or at an end when there is none) and goes round once.
    int base = forward ? -1 : total;
    // base is the number of the cell the walk starts beside: -1 or total when there is no usable
    // current cell, so the first step lands on the first or last cell.
    const QModelIndex current = grid_->currentIndex();
    if (current.isValid() && current.model() == model_) {
        int before = 0;
        for (int c : columns)
            before += c < current.column();
        const bool searched = columns.contains(current.column());
        // With columns {1, 3}, a current cell at row 2, column 3 gives before 1 and base 5, its
        // own number, so forward step 1 lands on 6 (row 3, column 1); at row 2, column 2,
        // unsearched, forward gets base 4 and lands on 5 (row 2, column 3), while backward keeps
        // base 5 and lands on 4 (row 2, column 1).
        base = current.row() * perRow + before - (forward && !searched ? 1 : 0);
    }
    for (int step = 1; step <= total; ++step) {
        // The double modulo keeps negative numbers in range: with total 6 and base 0 going
        // backward, step 1 gives (-1 % 6 + 6) % 6 = 5; the current cell itself comes up only at
        // the last step.
        const int at = (((forward ? base + step : base - step) % total) + total) % total;
        const QModelIndex index = model_->index(at / perRow, columns.at(at % perRow));
        if (matches(index)) {
            grid_->setCurrentIndex(index);
            grid_->scrollTo(index);
            return true;
        }
    }
    return false;
}

void FindBar::refreshHighlight()
{
    followModel_.stop();
    if (!model_)
        return;
    // Marks the bar's own setData calls so modelChanged() does not schedule a refresh in answer to
    // them.
    colouring_ = true;
    giveBackgroundsBack([](int) { return true; });
    if (highlight_->isChecked() && !needle().isEmpty()) {
        const QList<int> columns = searchedColumns();
        for (int r = 0; r < model_->rowCount(); ++r) {
            for (int c : columns) {
                const QModelIndex index = model_->index(r, c);
                if (!matches(index))
                    continue;
                // The earlier background is kept so it can be given back; a cell is recorded only
                // when the model accepted the brush.
                const QVariant before = index.data(Qt::BackgroundRole);
                if (model_->setData(index, QBrush(kHighlight), Qt::BackgroundRole))
                    coloured_.push_back({QPersistentModelIndex(index), before});
            }
        }
    }
    colouring_ = false;
}

void FindBar::giveBackgroundsBack(const std::function<bool(int row)>& inRows)
{
    // A cell gets its own background back unless something else has coloured it since.
    const QVariant mark = QBrush(kHighlight);
    const bool wasColouring = colouring_;
    colouring_ = true;
    for (auto it = coloured_.begin(); it != coloured_.end();) {
        const QPersistentModelIndex& index = it->first;
        // Entries whose cell has gone are dropped without touching the model; valid entries
        // outside the given rows stay.
        if (index.isValid() && !inRows(index.row())) {
            ++it;
            continue;
        }
        if (index.isValid() && index.data(Qt::BackgroundRole) == mark)
            model_->setData(index, it->second, Qt::BackgroundRole);
        it = coloured_.erase(it);
    }
    // The flag is restored rather than cleared, since refreshHighlight() calls this while already
    // colouring.
    colouring_ = wasColouring;
}

void FindBar::modelChanged()
{
    if (colouring_ || followModel_.isActive())
        return;
    // Only when something is highlighted or would be; otherwise a model change leaves nothing to
    // follow.
    if (!coloured_.isEmpty() || (highlight_->isChecked() && !needle().isEmpty()))
        followModel_.start();
}

} // namespace holdings
