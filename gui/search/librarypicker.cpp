/*
 * Builds the search window's library picker and keeps three things in step: the table of one
 * group's libraries, the chosen list, and the book model's result columns. Three group buttons
 * refill the table through showGroup. Ticking or unticking a table row adds or removes the name in
 * the chosen list, then passes the chosen list's ticked names to
 * BookTableModel::setResultLibraries. Any step that would drop a result column holding text asks
 * first, and a refusal puts the table's box back. The updating_ flag and each box's Qt::UserRole
 * value, its last accepted state, stop box changes made by the code from being taken as user
 * ticks.
 */
#include "gui/search/librarypicker.h"

#include "gui/search/booktablemodel.h"
#include "gui/widgets/findbar.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using catalogue::LibraryGroup;
using catalogue::LibraryTable;

namespace holdings {

// confirmResultLibraries asks this question only when resultLibrariesDropResults says text would
// be lost; answering No leaves the table, the chosen list and the columns unchanged.
const QString LibraryPicker::kDropResultsQuestion = QStringLiteral(
    "검색결과가 들어 있는 도서관 열이 결과와 함께 삭제됩니다.\n먼저 검색결과를 Excel로 저장하시기 바랍니다.\n계속하시겠습니까?");
// Shown only on the tick that takes the chosen list from ten names to eleven, because the count is
// read before the new item is added; the library is added either way.
const QString LibraryPicker::kSpeedNotice = QStringLiteral(
    "검색대상이 10개이상이 되면 복본검색하는 속도가 느려질 수 있습니다.\n"
    "사용중인 PC의 성능에 따라 검색 속도는 차이가 생길 수 있습니다.");

LibraryPicker::LibraryPicker(BookTableModel* books, QWidget* panel, QVBoxLayout* panelLayout, QWidget* chosenParent,
                             QWidget* dialogParent)
    : QObject(panel), books_(books), dialogParent_(dialogParent)
{
    // The chosen list is parented to chosenParent rather than to panel, so the window can place it
    // outside the floating picker panel.
    chosen_ = makeNamed<QListWidget>(QStringLiteral("CheckListBox1"), chosenParent);
    build(panel, panelLayout);
}

void LibraryPicker::build(QWidget* panel, QVBoxLayout* layout)
{
    const LibraryTable& table = LibraryTable::builtIn();
    auto* groups = new QHBoxLayout;
    auto* domestic
        = makeNamed<QPushButton>(QStringLiteral("Button1"), table.caption(LibraryGroup::DomesticUniversity), panel);
    auto* publicLibraries
        = makeNamed<QPushButton>(QStringLiteral("Button3"), table.caption(LibraryGroup::Public), panel);
    auto* overseas
        = makeNamed<QPushButton>(QStringLiteral("Button4"), table.caption(LibraryGroup::OverseasUniversity), panel);
    groups->addWidget(domestic);
    groups->addWidget(publicLibraries);
    groups->addWidget(overseas);
    layout->insertLayout(0, groups);
    // Each button goes through showGroup, so a declined question leaves the table, the chosen list
    // and the result columns as they were.
    connect(domestic, &QPushButton::clicked, this, [this] { showGroup(LibraryGroup::DomesticUniversity); });
    connect(publicLibraries, &QPushButton::clicked, this, [this] { showGroup(LibraryGroup::Public); });
    connect(overseas, &QPushButton::clicked, this, [this] { showGroup(LibraryGroup::OverseasUniversity); });

    QLabel* hint = plainLabel(QStringLiteral("목록의 타이틀바를 클릭하면 가나다 (역)순으로 소팅 됩니다. \n"
                                             "아래 검색바에서 키워드로 검색을 할 수 있습니다."),
                              QStringLiteral("Label2"), panel);
    // Mouse presses pass through the hint to the panel beneath it.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(hint);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(plainLabel(QStringLiteral("도서관수 :"), QStringLiteral("Label18"), panel));
    count_ = plainLabel(QString(), QStringLiteral("Label19"), panel);
    countRow->addWidget(count_);
    countRow->addStretch(1);
    layout->addLayout(countRow);

    // Three columns: check box, library name and keyword kind; only showGroup fills the rows.
    table_ = makeNamed<QTableWidget>(QStringLiteral("AdvColumnGrid2"), 0, 3, panel);
    table_->setHorizontalHeaderLabels({QString(), QStringLiteral("도서관"), QStringLiteral("검색키워드")});
    table_->setColumnWidth(0, 41);
    table_->setColumnWidth(1, 252);
    // keywordColumnWidth measures with table_'s font, so it can run only after the table exists;
    // the keyword column is never narrower than 80 pixels.
    table_->setColumnWidth(2, std::max(80, keywordColumnWidth()));
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(24);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: green; }"));
    table_->horizontalHeader()->setSortIndicatorShown(true);
    table_->horizontalHeader()->setSectionsClickable(true);
    // A click on the column that is sorted ascending sorts it descending; any other click sorts
    // ascending. Example: after showGroup the name column is ascending, the first click on it
    // gives descending and the next gives ascending.
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        QHeaderView* header = table_->horizontalHeader();
        const Qt::SortOrder order =
            (header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder)
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
        table_->sortItems(column, order);
        header->setSortIndicator(column, order);
    });
    // Box changes made by a click and by setPicked arrive here; changes made while updating_ is
    // set are dropped in itemChanged.
    connect(table_, &QTableWidget::itemChanged, this, &LibraryPicker::itemChanged);
    layout->addWidget(table_, 1);

    // The find bar searches only the name column; letter case is ignored, so no match-case control
    // is named.
    findBar_ = new FindBar(table_,
                           {.fieldName = QStringLiteral("pickerSearchEdit"),
                            .nextName = QStringLiteral("pickerNext"),
                            .previousName = QStringLiteral("pickerPrevious"),
                            .highlightName = QStringLiteral("pickerHighlight"),
                            .matchCaseName = {},
                            .nextCaption = QStringLiteral("next"),
                            .previousCaption = QStringLiteral("previous"),
                            .highlightCaption = QStringLiteral("Highlight"),
                            .matchCaseCaption = {},  // letter case never counts
                            .columns = {1}},
                           panel);
    layout->addWidget(findBar_);
}

int LibraryPicker::keywordColumnWidth() const
{
    // The widest keyword kind of any group, with the cell's margins and grid line.
    const LibraryTable& table = LibraryTable::builtIn();
    // Measures the keyword kinds of all three groups, so the column keeps one width whichever
    // group is shown.
    const QFontMetrics metrics(table_->font());
    int widest = 0;
    for (LibraryGroup group : {LibraryGroup::DomesticUniversity, LibraryGroup::Public, LibraryGroup::OverseasUniversity})
        for (const QString& name : table.names(group))
            widest = std::max(widest, metrics.horizontalAdvance(table.keywordKind(group, name)));
    const int margin = table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1;
    // The margin is the style's focus-frame margin plus one, counted on both sides, plus one pixel
    // of grid line. Example: widest text 100 and a metric of 2 give 100 + 2*3 + 1 = 107.
    return widest + 2 * margin + 1;
}

// Adds the three column widths, the vertical scroll bar (always shown) and the frame on both
// sides; the window sizes the picker panel from this value.
int LibraryPicker::tableWidth() const
{
    int columns = 0;
    for (int c = 0; c < table_->columnCount(); ++c)
        columns += table_->columnWidth(c);
    return columns + table_->verticalScrollBar()->sizeHint().width() + 2 * table_->frameWidth();
}

bool LibraryPicker::confirmResultLibraries(const QStringList& libraries)
{
    // Returns true without asking when no column holding text would be dropped; otherwise the
    // user's answer decides.
    return !books_->resultLibrariesDropResults(libraries) || platform::askYesNo(kDropResultsQuestion, dialogParent_);
}

bool LibraryPicker::showGroup(LibraryGroup group)
{
    // A new group starts with no chosen library, so every result column goes.
    if (!confirmResultLibraries({}))
        return false;

    const LibraryTable& table = LibraryTable::builtIn();
    // The chosen list and every result column are emptied before the table is refilled, so no
    // result column outlives the group it came from.
    chosen_->clear();
    books_->setResultLibraries({});

    // updating_ stays set while rows are created and ticked, so the itemChanged signals those
    // calls raise are not read as user ticks.
    updating_ = true;
    // Setting the count to zero first deletes the previous group's items, so nothing from the old
    // group is left in the new rows.
    table_->setRowCount(0);
    const QStringList names = table.names(group);
    table_->setRowCount(int(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        auto* box = new QTableWidgetItem;
        box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        box->setCheckState(Qt::Unchecked);
        // UserRole holds the box's last accepted state; itemChanged compares the check state with
        // it to tell a real toggle from any other change to the item.
        box->setData(Qt::UserRole, false);
        table_->setItem(i, 0, box);
        table_->setItem(i, 1, new QTableWidgetItem(names[i]));
        auto* kind = new QTableWidgetItem(table.keywordKind(group, names[i]));
        kind->setForeground(Qt::red);
        kind->setToolTip(kind->text());
        table_->setItem(i, 2, kind);
    }
    count_->setText(QString::number(names.size()));
    // Rows go in in the library table's order and are then sorted by name with a matching
    // indicator, so the header toggle starts from ascending.
    table_->sortItems(1, Qt::AscendingOrder);
    table_->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    updating_ = false;
    // The highlight is refreshed after the refill and sort, because every item it marked has been
    // replaced.
    findBar_->refreshHighlight();

    // group_ changes only after a completed switch; the window builds the run's checker from this
    // value.
    group_ = group;
    emit groupShown(table.caption(group));
    return true;
}

// Gives the ticked chosen-list names in list order, skipping the entry at leaving; the default of
// -1 skips none. The untick path uses it to preview the list without the leaving entry.
QStringList LibraryPicker::tickedChosen(int leaving) const
{
    QStringList names;
    for (int i = 0; i < chosen_->count(); ++i) {
        if (i != leaving && chosen_->item(i)->checkState() == Qt::Checked)
            names << chosen_->item(i)->text();
    }
    return names;
}

void LibraryPicker::setBox(int tableRow, bool checked)
{
    QTableWidgetItem* box = table_->item(tableRow, 0);
    if (!box)
        return;
    // The earlier flag is restored rather than cleared, so a call made inside an already guarded
    // stretch leaves that stretch guarded.
    const bool old = updating_;
    updating_ = true;
    box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // Records the new state as accepted, so itemChanged ignores the echo of this change.
    box->setData(Qt::UserRole, checked);
    updating_ = old;
}

void LibraryPicker::itemChanged(QTableWidgetItem* item)
{
    // Only the check column matters; name and keyword items raise itemChanged too.
    if (updating_ || item->column() != 0)
        return;
    const bool now = item->checkState() == Qt::Checked;
    // Nothing happens when the check state equals the last accepted one.
    if (now == item->data(Qt::UserRole).toBool())
        return;
    // The state is recorded before libraryTicked acts; if libraryTicked puts the box back through
    // setBox, that reversal is recorded too.
    setBox(item->row(), now);
    libraryTicked(item->row(), now);
}

void LibraryPicker::libraryTicked(int tableRow, bool state)
{
    const QTableWidgetItem* nameItem = table_->item(tableRow, 1);
    if (!nameItem)
        return;
    const QString name = nameItem->text();

    if (state) {
        // The list as it would be after the tick: the ticked chosen names followed by this one.
        const QStringList after = tickedChosen() << name;
        if (!confirmResultLibraries(after)) {
            setBox(tableRow, false);
            return;
        }
        if (chosen_->count() == 10)
            platform::showMessage(kSpeedNotice, dialogParent_);
        auto* item = new QListWidgetItem(name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setSizeHint(QSize(0, 22));
        chosen_->addItem(item);
        // The item is added unticked, and then the first entry with this name is ticked; when the
        // name is not already in the list, that entry is the new item.
        for (int i = 0; i < chosen_->count(); ++i) {
            if (chosen_->item(i)->text() == name) {
                chosen_->item(i)->setCheckState(Qt::Checked);
                break;
            }
        }
        // Result columns are laid out from the ticked chosen names, in list order.
        books_->setResultLibraries(tickedChosen());
        return;
    }

    // Finds the first chosen entry with this name; the index stays -1 when the name is not in the
    // list.
    int index = -1;
    for (int i = 0; i < chosen_->count() && index < 0; ++i) {
        if (chosen_->item(i)->text() == name)
            index = i;
    }
    // Previews the list without that entry; on a refusal the box is ticked again and the chosen
    // list is not touched.
    if (!confirmResultLibraries(tickedChosen(index))) {
        setBox(tableRow, true);
        return;
    }
    // The entry is removed and freed only when it was found; the result columns are laid out again
    // in either case.
    if (index >= 0)
        delete chosen_->takeItem(index);
    books_->setResultLibraries(tickedChosen());
}

// Returns the table row plus one, so the first row is 1; code that indexes the table subtracts
// one, as setPicked does.
int LibraryPicker::rowOf(const QString& name) const
{
    for (int r = 0; r < table_->rowCount(); ++r) {
        const QTableWidgetItem* it = table_->item(r, 1);
        if (it && it->text() == name)
            return r + 1;
    }
    return -1;
}

void LibraryPicker::setPicked(const QString& name, bool picked)
{
    const int row = rowOf(name);
    if (row < 0)
        return;
    // Sets the box without updating_, so itemChanged and libraryTicked run as they do for a click,
    // including the question when results would be dropped.
    if (QTableWidgetItem* box = table_->item(row - 1, 0))
        box->setCheckState(picked ? Qt::Checked : Qt::Unchecked);
}

int LibraryPicker::chosenCount() const
{
    return chosen_->count();
}

// chosenText gives an empty string, and chosenChecked gives false, for an index outside the list.
QString LibraryPicker::chosenText(int index) const
{
    const QListWidgetItem* item = chosen_->item(index);
    return item ? item->text() : QString();
}

bool LibraryPicker::chosenChecked(int index) const
{
    const QListWidgetItem* item = chosen_->item(index);
    return item && item->checkState() == Qt::Checked;
}

// Changing a tick here does not lay out the result columns again; they next follow the list when a
// table box is ticked or unticked.
void LibraryPicker::setChosenChecked(int index, bool checked)
{
    if (QListWidgetItem* item = chosen_->item(index))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

} // namespace holdings
