/*
 * Builds the cooperative new-books window: a filter panel, a grid of listed records that can be
 * sorted, ticked and reordered by dragging, and a footer with the ticked count and the money
 * totals. A search reads the filter panel into a CoopFilter and checks it. Once the DatabaseGate
 * reports a connection, it runs one query and appends the records as CoopCell rows. The footer
 * figures are recomputed from the grid's tick and price cells, and filling_ keeps them quiet while
 * rows are written in bulk. The three category boxes cascade: an edit to one level empties the
 * levels below it and refills the next level from the chosen item.
 */
#include "gui/biblio/coopbookswindow.h"

#include "core/db/database.h"
#include "gui/biblio/databasegate.h"
#include "gui/biblio/resultsheet.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/findbar.h"
#include "gui/widgets/memodropdown.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"
#include "gui/widgets/tcolor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDrag>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace biblio;
using holdings::fromTColor;
using holdings::makeNamed;
using holdings::plainLabel;

namespace {

// Shown on the loading panel while runSearch's query runs on this thread.
const QString kLoading = QStringLiteral("데이타를 불러오는 중...");
// Told when the query returns no records; the grid and footer are still filled afterwards, with
// zero rows.
const QString kNothingFound = QStringLiteral("검색결과가 없습니다. ");
// The date both pickers start at.
const QDate kPickerStart(2015, 3, 19);

// The item of a list whose text the box shows, if any.
std::optional<QString> selectedItem(const QComboBox* box)
{
    // In an editable box the current index can disagree with the typed text, so the index counts
    // only when its item's text is exactly what the box shows.
    const int current = box->currentIndex();
    if (current >= 0 && box->itemText(current) == box->currentText())
        return box->itemText(current);
    // An empty box has no item chosen, even when the list holds an empty name.
    if (box->currentText().isEmpty())
        return std::nullopt;
    // The typed text must match an item exactly, case included: "art" picks no item named "Art",
    // and the level is then treated as unchosen.
    const int i = box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i < 0)
        return std::nullopt;
    return box->itemText(i);
}

// Signals are blocked so that emptying a box fires no editTextChanged; emptying level2_ would
// otherwise start refillThirdLevel.
void emptyList(QComboBox* box)
{
    const QSignalBlocker quiet(box);
    box->clear();
    box->clearEditText();
}

// Editable so a name can be typed, but NoInsert keeps typed text out of the list, so the list
// holds only the names read from the database.
QComboBox* levelBox(const QString& name, QWidget* parent)
{
    auto* box = makeNamed<QComboBox>(name, parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMaxVisibleItems(12);
    box->setMinimumWidth(140);
    return box;
}

// Starts disabled; followDateWindow enables both pickers only while the custom date window is
// chosen.
QDateEdit* datePicker(const QString& name, QWidget* parent)
{
    auto* picker = makeNamed<QDateEdit>(name, kPickerStart, parent);
    picker->setCalendarPopup(true);
    picker->setEnabled(false);
    return picker;
}

// A grid cell. Rows sort by a column's numbers where both cells hold one (prices,
// serial numbers), by text otherwise, numbers first; the check column by its ticks.
class CoopCell : public QStandardItem {
public:
    using QStandardItem::QStandardItem;

    // The model's prototype clones this, so items the model makes on its own are CoopCells and
    // sort the same way.
    QStandardItem* clone() const override { return new CoopCell(*this); }

    // The check column compares CheckState values, so unticked rows come before ticked ones in
    // ascending order.
    bool operator<(const QStandardItem& other) const override
    {
        if (column() == coopCheck)
            return checkState() < other.checkState();
        // Cells that moneyValue reads as numbers on both sides compare numerically, so "9" sorts
        // before "10", where text order would put "10" first.
        const std::optional<qint64> mine = moneyValue(text());
        const std::optional<qint64> theirs = moneyValue(other.text());
        if (mine && theirs)
            return *mine < *theirs;
        // When only one side is a number, bool(mine) is true exactly when this cell is the number,
        // so numbers sort ahead of text.
        if (mine || theirs)
            return bool(mine);
        return QString::localeAwareCompare(text(), other.text()) < 0;
    }
};

// The items of one listed record, dressed as the grid shows them.
QList<QStandardItem*> gridItems(const QStringList& cells)
{
    QList<QStandardItem*> items;
    for (int c = 0; c < kCoopColumns; ++c) {
        // cells.value(c) gives an empty text past the list's end, so every row gets all
        // kCoopColumns items, and the later item(r, column) calls never see null.
        auto* it = new CoopCell(cells.value(c));
        // The check cell can be ticked but not edited as text; it starts unticked on every
        // listing.
        if (c == coopCheck) {
            it->setCheckable(true);
            it->setCheckState(Qt::Unchecked);
            it->setEditable(false);
        }
        if (c == coopCheck || c == coopSerial || c == coopIsbn || c == coopPubDate)
            it->setTextAlignment(Qt::AlignCenter);
        else if (c == coopPrice)
            it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // ISBN cells are yellow, prices a pale green, and every column from coopCategory1 on is
        // lime.
        if (c == coopIsbn)
            it->setBackground(fromTColor(holdings::tcolor::Yellow));
        else if (c == coopPrice)
            it->setBackground(QColor(192, 220, 192));
        else if (c >= coopCategory1)
            it->setBackground(fromTColor(holdings::tcolor::Lime));
        items << it;
    }
    return items;
}

// A drag carries the rows it takes; a drop moves them, cells, ticks and all.
const QString kRowsMime = QStringLiteral("application/x-copyprobe-grid-rows");

// Starts a row drag and leaves the rest to the drop: the dragged rows are never
// cleared or removed here once the drop has moved them.
class RowDragGrid : public QTableView {
public:
    using QTableView::QTableView;

protected:
    // Only a move is offered, and the result of exec is ignored, so the move that dropMimeData
    // makes is the only change to the rows.
    void startDrag(Qt::DropActions) override
    {
        // selectedIndexes holds one index per selected cell; the model's mimeData reduces them to
        // distinct row numbers.
        const QModelIndexList picked = selectedIndexes();
        if (picked.isEmpty())
            return;
        auto* drag = new QDrag(this);
        drag->setMimeData(model()->mimeData(picked));
        drag->exec(Qt::MoveAction);
    }
};

} // namespace

// The listed rows. Rows are dragged within this grid only: a drop carries the rows'
// numbers and this model's own mark, and is refused without them.
class CoopBooksWindow::Rows : public ItemGridModel {
public:
    // The prototype makes rows created by the model itself CoopCells too.
    Rows(int columns, QObject* parent) : ItemGridModel(0, columns, parent) { setItemPrototype(new CoopCell); }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Rows drop between rows, never onto a cell.
        if (!index.isValid())
            return Qt::ItemIsDropEnabled;
        // Cells keep their base flags, dragging included; only dropping onto a cell is taken away.
        return QStandardItemModel::flags(index) & ~Qt::ItemIsDropEnabled;
    }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {kRowsMime}; }

    // The payload is the mark, a newline, then the rows ascending: cells picked in rows 5, 0 and 3
    // give "0,3,5".
    QMimeData* mimeData(const QModelIndexList& indexes) const override
    {
        QStringList rows;
        for (int r : rowsOf(indexes))
            rows << QString::number(r);
        auto* data = new QMimeData;
        data->setData(kRowsMime, (mark() + QLatin1Char('\n') + rows.join(QLatin1Char(','))).toUtf8());
        return data;
    }
    // Drags from another grid, another window's model or another process fail draggedRows, so they
    // are refused before they land.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex&) const override
    {
        return action == Qt::MoveAction && !draggedRows(data).isEmpty();
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) override
    {
        const QList<int> rows = action == Qt::MoveAction ? draggedRows(data) : QList<int>();
        if (rows.isEmpty())
            return false;
        // A drop onto a cell targets that cell's row. A row of -1, as below the last row, or a row
        // past the end appends the rows at the end.
        int target = parent.isValid() ? parent.row() : row;
        if (target < 0 || target > rowCount())
            target = rowCount();
        moveRowsTo(rows, target);
        return true;
    }

    // Moves the rows (ascending) so that they stand, in their order, before the row that
    // was at target.
    void moveRowsTo(const QList<int>& rows, int target)
    {
        // Rows are taken from the highest index down, so the indexes still to be taken stay valid.
        // Each taken row above target moves target up one. Example with six rows, moving {1,3}
        // before row 5: taking 3 makes target 4, taking 1 makes it 3. Rows 0,2,4,5 remain, and
        // inserting at 3 and 4 gives 0,2,4,1,3,5.
        QList<QList<QStandardItem*>> taken;
        // Dropping a row onto its own place changes nothing: for {2} at target 2, target stays 2
        // and the row goes back where it was.
        for (auto r = rows.crbegin(); r != rows.crend(); ++r) {
            taken.prepend(takeRow(*r));
            if (*r < target)
                --target;
        }
        // prepend put the taken rows back in ascending order, so they stand together in their old
        // order.
        for (int i = 0; i < taken.size(); ++i)
            insertRow(target + i, taken[i]);
    }

private:
    // Ties a drag to this model in this process. Another model has another address, and another
    // process has another pid.
    QString mark() const
    {
        return QStringLiteral("%1:%2").arg(QCoreApplication::applicationPid()).arg(quintptr(this));
    }
    // Distinct valid rows in ascending order, as moveRowsTo requires.
    static QList<int> rowsOf(const QModelIndexList& indexes)
    {
        QList<int> rows;
        for (const QModelIndex& i : indexes)
            if (i.isValid() && !rows.contains(i.row()))
                rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Any flaw refuses the whole drag: a missing or foreign mark, a part that is not a number, a
    // row outside the current row count, or a repeated row ("0,0" gives nothing).
    QList<int> draggedRows(const QMimeData* data) const
    {
        if (!data || !data->hasFormat(kRowsMime))
            return {};
        const QStringList parts = QString::fromUtf8(data->data(kRowsMime)).split(QLatin1Char('\n'));
        if (parts.size() != 2 || parts[0] != mark())
            return {};
        QList<int> rows;
        // SkipEmptyParts makes an empty row list yield no rows, so such a drop is refused as well.
        for (const QString& text : parts[1].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int r = text.toInt(&ok);
            if (!ok || r < 0 || r >= rowCount() || rows.contains(r))
                return {};
            rows << r;
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

CoopBooksWindow::CoopBooksWindow(BiblioServices services, QWidget* parent) : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("frmkpcbook"));
    // The window deletes itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("출판협동조합 제공- 신간목록"));
    buildUi();
    // Made after buildUi, because the gate is given the loading panel and the filter panel that
    // buildUi creates.
    gate_ = new DatabaseGate(this, services_.connectDatabase, loadingPanel_, {filterPanel_});
    // Level one has no parent, so it is read with an empty parent name, once the window is first
    // on the screen.
    gate_->whenFirstShown([this] { fillLevel(level1_, 1, QString()); });
}

void CoopBooksWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    auto* notice = plainLabel(QStringLiteral("이 자료는 \"출판협동조합\"에서 제공하고 있는 신간목록입니다."),
                              QStringLiteral("Label14"), this);
    QFont bold = notice->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    notice->setFont(bold);
    outer->addWidget(notice);

    auto* panel1 = makeNamed<QWidget>(QStringLiteral("Panel1"), this);
    filterPanel_ = panel1;
    auto* filters = new QGridLayout(panel1);
    isbnBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox1"), QStringLiteral("ISBN"), panel1);
    isbnEdit_ = makeNamed<QLineEdit>(QStringLiteral("Edit1"), panel1);
    titleBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox2"), QStringLiteral("서명"), panel1);
    titleEdit_ = makeNamed<QLineEdit>(QStringLiteral("Edit2"), panel1);
    authorBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox3"), QStringLiteral("저자"), panel1);
    authorEdit_ = makeNamed<QLineEdit>(QStringLiteral("Edit3"), panel1);
    publisherBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox4"), QStringLiteral("출판사"), panel1);
    publisherEdit_ = makeNamed<QLineEdit>(QStringLiteral("Edit4"), panel1);
    const QList<std::pair<QCheckBox*, QLineEdit*>> texts = {
        {isbnBox_, isbnEdit_}, {titleBox_, titleEdit_}, {authorBox_, authorEdit_}, {publisherBox_, publisherEdit_}};
    // Pair i takes columns 2i and 2i+1 of row 0, so the four pairs fill eight columns; the action
    // row below spans all eight.
    for (int i = 0; i < texts.size(); ++i) {
        filters->addWidget(texts[i].first, 0, 2 * i);
        filters->addWidget(texts[i].second, 0, 2 * i + 1);
    }

    auto* windowGroup = makeNamed<QGroupBox>(QStringLiteral("RadioGroup1"), QStringLiteral("출판일"), panel1);
    dateWindows_ = new QButtonGroup(windowGroup);
    auto* radios = new QHBoxLayout(windowGroup);
    const QStringList windows = {QStringLiteral("최근 15일"), QStringLiteral("최근 1개월"), QStringLiteral("최근 3개월"),
                                 QStringLiteral("임의설정")};
    for (int i = 0; i < windows.size(); ++i) {
        auto* r = makeNamed<QRadioButton>(QStringLiteral("RadioGroup1_%1").arg(i), windows[i], windowGroup);
        // The button ids are the radio indexes 0 to 3, which filter() and followDateWindow read
        // back as DateWindow values through checkedId.
        dateWindows_->addButton(r, i);
        radios->addWidget(r);
    }
    dateWindows_->button(int(DateWindow::Days15))->setChecked(true);
    filters->addWidget(windowGroup, 1, 0, 1, 4);
    auto* range = new QHBoxLayout;
    range->addWidget(plainLabel(QStringLiteral("임의설정기간"), QStringLiteral("Label2"), panel1));
    fromDate_ = datePicker(QStringLiteral("AdvDateTimePicker1"), panel1);
    toDate_ = datePicker(QStringLiteral("AdvDateTimePicker2"), panel1);
    range->addWidget(fromDate_);
    range->addWidget(plainLabel(QStringLiteral("~"), QStringLiteral("Label3"), panel1));
    range->addWidget(toDate_);
    filters->addLayout(range, 1, 4, 1, 4);

    auto* capRow = new QHBoxLayout;
    capBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox5"), QStringLiteral("설정금액"), panel1);
    capEdit_ = makeNamed<QLineEdit>(QStringLiteral("MoneyEdit1"), QStringLiteral("0"), panel1);
    capEdit_->setAlignment(Qt::AlignRight);
    capRow->addWidget(capBox_);
    capRow->addWidget(capEdit_);
    capRow->addWidget(plainLabel(QStringLiteral("설정금액까지만 목록을 검색합니다."), QStringLiteral("Label12"), panel1));
    filters->addLayout(capRow, 2, 0, 1, 4);
    auto* levels = new QHBoxLayout;
    categoryBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox6"), QStringLiteral("분류"), panel1);
    level1_ = levelBox(QStringLiteral("ComboBox1"), panel1);
    level2_ = levelBox(QStringLiteral("ComboBox2"), panel1);
    level3_ = levelBox(QStringLiteral("ComboBox3"), panel1);
    levels->addWidget(categoryBox_);
    for (QComboBox* box : {level1_, level2_, level3_})
        levels->addWidget(box);
    filters->addLayout(levels, 2, 4, 1, 4);
    auto* actions = new QHBoxLayout;
    actions->addWidget(plainLabel(QStringLiteral("검색 결과 정렬은 출판일 역순입니다."), QStringLiteral("Label13"), panel1));
    actions->addStretch(1);
    auto* searchButton = makeNamed<QPushButton>(QStringLiteral("Button1"), QStringLiteral("검색"), panel1);
    auto* saveButton = makeNamed<QPushButton>(QStringLiteral("Button2"), QStringLiteral("체크 도서 엑셀반출"), panel1);
    actions->addWidget(searchButton);
    actions->addWidget(saveButton);
    filters->addLayout(actions, 3, 0, 1, 8);
    outer->addWidget(panel1);

    model_ = new Rows(kCoopColumns, this);
    model_->setHorizontalHeaderLabels(coopHeaders());
    grid_ = makeNamed<RowDragGrid>(QStringLiteral("AdvColumnGrid1"), this);
    grid_->setModel(model_);
    grid_->setItemDelegate(new holdings::MemoColumnsDelegate({coopIntro, coopContents}, grid_));
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid_->horizontalHeader()->setSectionsClickable(true);
    // The check column is 32 wide; placeHeaderBox centres the tick-all box over it.
    grid_->setColumnWidth(coopCheck, 32);
    using namespace holdings::valueform;
    holdings::fitColumnsToForms(grid_,
                                {{coopSerial, kCount}, {coopIsbn, kIsbn}, {coopPubDate, kDate}, {coopPrice, kPrice}});
    // Rows are dragged to another place within the grid.
    grid_->setDragEnabled(true);
    grid_->setAcceptDrops(true);
    grid_->setDropIndicatorShown(true);
    // Overwrite mode is off, so the drop indicator falls between rows, matching the flags that
    // allow drops only there.
    grid_->setDragDropMode(QAbstractItemView::DragDrop);
    grid_->setDragDropOverwriteMode(false);
    grid_->setDefaultDropAction(Qt::MoveAction);
    // A child of the horizontal header, placed by hand over the check column's section, not by a
    // layout.
    headerBox_ = makeNamed<QCheckBox>(QStringLiteral("HeaderCheckBox"), grid_->horizontalHeader());
    outer->addWidget(grid_, 1);
    findBar_ = new holdings::FindBar(grid_, holdings::FindBar::gridFooter(), this);
    outer->addWidget(findBar_);

    // Not in any layout: the panel floats over the grid's centre, placed by placeLoadingPanel.
    loadingPanel_ = plainLabel(QString(), QStringLiteral("Panel2"), this);
    loadingPanel_->setAlignment(Qt::AlignCenter);
    loadingPanel_->setAutoFillBackground(true);
    // The olive palette is shared with the footer panel below.
    QPalette olive = loadingPanel_->palette();
    olive.setColor(QPalette::Window, QColor(128, 128, 0));
    olive.setColor(QPalette::WindowText, Qt::white);
    loadingPanel_->setPalette(olive);
    loadingPanel_->setFont(bold);
    loadingPanel_->resize(360, 48);
    loadingPanel_->hide();

    auto* panel3 = makeNamed<QWidget>(QStringLiteral("Panel3"), this);
    panel3->setAutoFillBackground(true);
    panel3->setPalette(olive);
    panel3->setFont(bold);
    auto* foot = new QHBoxLayout(panel3);
    tickedCount_ = plainLabel(QStringLiteral("0"), QStringLiteral("Label7"), panel3);
    tickedTotal_ = plainLabel(QStringLiteral("0"), QStringLiteral("Label9"), panel3);
    listedTotal_ = plainLabel(QStringLiteral("0"), QStringLiteral("Label11"), panel3);
    resultCount_ = plainLabel(QString(), QStringLiteral("Label5"), panel3);
    foot->addWidget(plainLabel(QStringLiteral("선택건수 : "), QStringLiteral("Label1"), panel3));
    foot->addWidget(tickedCount_);
    foot->addSpacing(24);
    // The totals are in won: their captions end in the won sign.
    foot->addWidget(plainLabel(QStringLiteral("선택합계금액 :   \u20A9"), QStringLiteral("Label8"), panel3));
    foot->addWidget(tickedTotal_);
    foot->addSpacing(24);
    foot->addWidget(plainLabel(QStringLiteral("전체금액 :   \u20A9"), QStringLiteral("Label10"), panel3));
    foot->addWidget(listedTotal_);
    foot->addSpacing(24);
    foot->addWidget(plainLabel(QStringLiteral("검색 결과 :"), QStringLiteral("Label4"), panel3));
    foot->addWidget(resultCount_);
    foot->addWidget(plainLabel(QStringLiteral("건"), QStringLiteral("Label6"), panel3));
    foot->addStretch(1);
    outer->addWidget(panel3);

    connect(dateWindows_, &QButtonGroup::idClicked, this, &CoopBooksWindow::followDateWindow);
    connect(level1_, &QComboBox::editTextChanged, this, &CoopBooksWindow::refillSecondLevel);
    connect(level2_, &QComboBox::editTextChanged, this, &CoopBooksWindow::refillThirdLevel);
    connect(searchButton, &QPushButton::clicked, this, &CoopBooksWindow::search);
    connect(saveButton, &QPushButton::clicked, this, &CoopBooksWindow::saveGrid);
    connect(headerBox_, &QCheckBox::clicked, this, &CoopBooksWindow::tickAll);
    // Edits and ticks made in the grid reach the footer through cellsChanged.
    connect(model_, &QAbstractItemModel::dataChanged, this, &CoopBooksWindow::cellsChanged);
    // The header box follows the check section whenever a section is resized.
    connect(grid_->horizontalHeader(), &QHeaderView::sectionResized, this, &CoopBooksWindow::placeHeaderBox);
    connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CoopBooksWindow::sortRows);
    placeHeaderBox();
}

void CoopBooksWindow::placeHeaderBox()
{
    const QHeaderView* header = grid_->horizontalHeader();
    const QSize hint = headerBox_->sizeHint();
    // Centres the box on the section. Example: a section at 0, 32 wide, with a 16-wide box gives x
    // = 8. qMax keeps the box from going left of the header.
    const int x = header->sectionViewportPosition(coopCheck) + (header->sectionSize(coopCheck) - hint.width()) / 2;
    headerBox_->setGeometry(qMax(0, x), qMax(0, (header->height() - hint.height()) / 2), hint.width(), hint.height());
}

void CoopBooksWindow::placeLoadingPanel()
{
    // The grid's centre in window coordinates, less half the panel: a 360×48 panel is shifted by
    // (180, 24).
    loadingPanel_->move(grid_->geometry().center() - QPoint(loadingPanel_->width() / 2, loadingPanel_->height() / 2));
}

void CoopBooksWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHeaderBox();
    placeLoadingPanel();
}

// ---------------------------------------------------------------------------
// Grid

const ItemGridModel& CoopBooksWindow::books() const { return *model_; }

bool CoopBooksWindow::rowChecked(int row) const
{
    const QModelIndex at = model_->cellIndex(row, coopCheck);
    // When cellIndex gives no valid index, the row counts as unticked.
    const QStandardItem* it = at.isValid() ? model_->item(at.row(), at.column()) : nullptr;
    return it && it->checkState() == Qt::Checked;
}

void CoopBooksWindow::sortRows(int column)
{
    // A click on the header box ticks; a click elsewhere on a header sorts, once there
    // is something to sort. The same column again sorts the other way.
    if (model_->rowCount() >= 2) {
        // The same column, last sorted ascending, flips to descending; any other click sorts
        // ascending. Three clicks on the price column give ascending, descending, ascending.
        sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        sortColumn_ = column;
        model_->sort(column, sortOrder_);
        showSelection();
    }
    // The header turns its indicator by itself on a click: it is set back to the order
    // the rows stand in.
    showSortIndicator();
}

void CoopBooksWindow::showSortIndicator()
{
    QHeaderView* header = grid_->horizontalHeader();
    // sortColumn_ of -1 hides the indicator, as after a new listing.
    header->setSortIndicatorShown(sortColumn_ >= 0);
    if (sortColumn_ >= 0)
        header->setSortIndicator(sortColumn_, sortOrder_);
}

void CoopBooksWindow::tickAll(bool ticked)
{
    // filling_ keeps cellsChanged from recounting for every row; the single showSelection after
    // the loop does it once.
    filling_ = true;
    for (int r = 0; r < model_->rowCount(); ++r)
        model_->item(r, coopCheck)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
    showSelection();
}

void CoopBooksWindow::cellsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // Only a tick or a price counts; a cell's colour (the find bar's) does not.
    if (filling_ || topLeft.column() > coopPrice || bottomRight.column() < coopCheck)
        return;
    // An empty role list means any role may have changed, so it also recounts.
    if (roles.isEmpty() || roles.contains(Qt::CheckStateRole) || roles.contains(Qt::DisplayRole)
        || roles.contains(Qt::EditRole))
        showSelection();
}

void CoopBooksWindow::showSelection()
{
    // The count and the totals always follow the cells: ticks, and edited prices.
    QVector<CoopRowState> rows;
    // Every row's price text and tick are read afresh; coopSelection derives the ticked count, the
    // ticked total and the total of all listed rows.
    rows.reserve(model_->rowCount());
    for (int r = 0; r < model_->rowCount(); ++r)
        rows.push_back({model_->item(r, coopPrice)->text(), model_->item(r, coopCheck)->checkState() == Qt::Checked});
    const CoopSelection selection = coopSelection(rows);
    tickedCount_->setText(QString::number(selection.ticked));
    tickedTotal_->setText(formatMoney(selection.tickedTotal));
    listedTotal_->setText(formatMoney(selection.listedTotal));
}

// ---------------------------------------------------------------------------
// Filters

void CoopBooksWindow::followDateWindow()
{
    const bool custom = dateWindows_->checkedId() == int(DateWindow::Custom);
    fromDate_->setEnabled(custom);
    toDate_->setEnabled(custom);
}

void CoopBooksWindow::fillLevel(QComboBox* box, int level, const QString& parent)
{
    // Deferred until the database is connected. On a query error the message is shown and the box
    // is left as it was.
    gate_->whenConnected([this, box, level, parent] {
        QStringList names;
        try {
            names = coopCategoryLevel(services_.database(), level, parent);
        } catch (const std::exception& e) {
            platform::showError(QString::fromUtf8(e.what()), this);
            return;
        }
        const QSignalBlocker quiet(box);
        box->addItems(names);
        // With signals blocked, no item is left chosen and no text shown, so filling a level
        // neither picks an item nor starts a refill of the level below.
        box->setCurrentIndex(-1);
        box->clearEditText();
    });
}

void CoopBooksWindow::refillSecondLevel()
{
    emptyList(level2_);
    emptyList(level3_);
    // Runs on each edit of level one's text, typing included. A text that matches no item
    // requeries level two with an empty parent name.
    fillLevel(level2_, 2, selectedItem(level1_).value_or(QString()));
}

void CoopBooksWindow::refillThirdLevel()
{
    emptyList(level3_);
    fillLevel(level3_, 3, selectedItem(level2_).value_or(QString()));
}

CoopFilter CoopBooksWindow::filter() const
{
    CoopFilter f;
    f.isbnOn = isbnBox_->isChecked();
    f.isbn = isbnEdit_->text();
    f.titleOn = titleBox_->isChecked();
    f.title = titleEdit_->text();
    f.authorOn = authorBox_->isChecked();
    f.author = authorEdit_->text();
    f.publisherOn = publisherBox_->isChecked();
    f.publisher = publisherEdit_->text();
    f.capOn = capBox_->isChecked();
    f.cap = capEdit_->text();
    f.categoryOn = categoryBox_->isChecked();
    f.category1 = selectedItem(level1_);
    f.category2 = selectedItem(level2_);
    f.category3 = selectedItem(level3_);
    // checkedId is -1 when no button is checked; qMax maps that to the first date window.
    f.window = DateWindow(qMax(0, dateWindows_->checkedId()));
    f.from = fromDate_->date();
    f.to = toDate_->date();
    return f;
}

// ---------------------------------------------------------------------------
// Search

void CoopBooksWindow::search()
{
    // The filter is taken once here; runSearch gets this copy, so edits made while the gate
    // connects do not change the search.
    const CoopFilter f = filter();
    const CoopCheck check = checkCoopFilter(f);
    if (!check.passed()) {
        platform::showMessage(check.message, this);
        QWidget* focus = nullptr;
        // The field that failed the check takes the focus; a level-one category failure focuses
        // level1_.
        switch (check.field) {
        case CoopField::Isbn: focus = isbnEdit_; break;
        case CoopField::Title: focus = titleEdit_; break;
        case CoopField::Author: focus = authorEdit_; break;
        case CoopField::Publisher: focus = publisherEdit_; break;
        case CoopField::Cap: focus = capEdit_; break;
        case CoopField::Category1: focus = level1_; break;
        case CoopField::None: break;
        }
        if (focus)
            focus->setFocus();
        return;
    }
    gate_->whenConnected([this, f] { runSearch(f); });
}

void CoopBooksWindow::runSearch(const CoopFilter& f)
{
    tickedCount_->setText(QStringLiteral("0"));
    tickedTotal_->setText(QStringLiteral("0"));
    listedTotal_->setText(QStringLiteral("0"));
    headerBox_->setChecked(false);

    loadingPanel_->setText(kLoading);
    placeLoadingPanel();
    loadingPanel_->show();
    loadingPanel_->raise();
    // The query below runs on this thread and holds up the event loop, so the panel is painted at
    // once rather than on a later paint event.
    loadingPanel_->repaint();
    // Old rows go, and the sort state is reset because the new rows stand in listed order.
    model_->setRowCount(0);
    sortColumn_ = -1;
    showSortIndicator();

    QString error;
    CoopListing listing;
    try {
        // The statement is built from the filter and the services' current date.
        const QVector<CoopRecord> records = coopRecords(services_.database(), coopStatement(f, services_.currentDate()));
        if (records.isEmpty())
            platform::showMessage(kNothingFound, this);
        // listWithinCap reports its problems in listing.error, and a thrown error is caught below;
        // either way the grid and footer are filled before the message appears.
        listing = listWithinCap(records, f.capOn, f.cap);
        error = listing.error;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }

    listRecords(listing);
    resultCount_->setText(QString::number(listing.records.size()));
    listedTotal_->setText(formatMoney(listing.total()));
    // The panel is hidden before any error box, so the box is not shown over it.
    loadingPanel_->hide();
    if (!error.isEmpty())
        platform::showError(error, this);
}

void CoopBooksWindow::listRecords(const CoopListing& listing)
{
    // filling_ keeps cellsChanged quiet while rows go in; runSearch sets the footer itself
    // afterwards.
    filling_ = true;
    for (int i = 0; i < listing.records.size(); ++i)
        model_->appendRow(gridItems(coopRowCells(listing.records.at(i), i + 1)));
    filling_ = false;
}

// ---------------------------------------------------------------------------
// Export

void CoopBooksWindow::saveGrid()
{
    // The sheet's columns start at coopSerial, hence the offset coopPrice - coopSerial below. The
    // loop pairs sheet row r with cellText row r, both counting the header as row 0.
    QVector<QVector<platform::CellOut>> rows = gridSheetRows(*model_, coopSerial, {coopIsbn});
    // Prices are written as numbers.
    for (int r = 1; r < rows.size(); ++r) {
        const std::optional<qint64> price = moneyValue(model_->cellText(r, coopPrice));
        // A price that moneyValue cannot read stays as it came from gridSheetRows.
        if (price)
            rows[r][coopPrice - coopSerial] = platform::CellOut::number(QString::number(*price));
    }
    saveResultSheet(this, QStringLiteral("체크 도서 엑셀반출"), QStringLiteral("신간목록.xlsx"), rows);
}
