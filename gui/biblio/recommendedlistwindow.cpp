/*
 * Runs the recommended-list window. After the first show it loads the list issues and categories,
 * and shows import and upload only to maintainer levels. A search or an upload first waits on the
 * DatabaseGate, then works in steps on zero-delay timers: a search adds rows in batches of 200,
 * and an upload sends one grid row per step, so the window paints between steps. search_ or
 * upload_ holds the running work, lockActionsWhileRunning disables the actions in the meantime,
 * and each end emits runEnded. Rows can also be read from a workbook and saved to one.
 */
#include "gui/biblio/recommendedlistwindow.h"

#include "core/biblio/bookrecords.h"
#include "core/biblio/userlevel.h"
#include "core/workbook/workbook.h"
#include "gui/biblio/databasegate.h"
#include "gui/biblio/resultsheet.h"
#include "gui/search/bookgrid.h"
#include "gui/search/booktablemodel.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/findbar.h"
#include "gui/widgets/memodropdown.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"
#include "gui/widgets/sheetimport.h"
#include "gui/widgets/tcolor.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QSet>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

using namespace biblio;
using holdings::fromTColor;
using holdings::makeNamed;
using holdings::plainLabel;

namespace {

// Rows added to the grid per fillStep call; each call returns to the event loop before the next
// batch.
constexpr int kFillBatch = 200;
// Editing starts on double-click, the edit key or any typed key; an upload switches these off and
// endUpload restores them.
constexpr QAbstractItemView::EditTriggers kEditTriggers =
    QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed;
const QString kUploadFailed = QStringLiteral("처리실패.\n\n");

// Olive background with white text, used for both floating panels.
QPalette olive(const QPalette& base)
{
    QPalette p = base;
    p.setColor(QPalette::Window, QColor(128, 128, 0));
    p.setColor(QPalette::WindowText, Qt::white);
    return p;
}

} // namespace

// The grid's rows; while an upload runs nothing can be edited or ticked. A cell can
// carry the find bar's highlight over its row's colour; any other background given to
// a cell gives it its row's colour back.
class RecommendedListWindow::Books : public holdings::BookTableModel {
public:
    explicit Books(QObject* parent) : BookTableModel(recommendedHeaders(), {recNo, recPrice}, parent)
    {
        // Rows that come or go take their highlights with them.
        const auto forget = [this] { highlighted_.clear(); };
        // Highlights are keyed by row and column, so any change to the set of rows would leave
        // them on the wrong cells; they are all cleared instead.
        connect(this, &QAbstractItemModel::modelReset, this, forget);
        connect(this, &QAbstractItemModel::rowsInserted, this, forget);
        connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    }
    // Set for the whole of an upload by runUpload and cleared by endUpload.
    bool locked = false;

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const Qt::ItemFlags f = BookTableModel::flags(index);
        // A locked model offers no editing or tick boxes, whatever the base allows.
        return locked ? f & ~(Qt::ItemIsEditable | Qt::ItemIsUserCheckable) : f;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The find bar's highlight wins over any background the base model gives.
        if (role == Qt::BackgroundRole && highlighted_.contains(cellKey(index)))
            return highlight();
        return BookTableModel::data(index, role);
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        // Background writes never reach the base model; they only add the cell to the highlight
        // set or remove it.
        if (role == Qt::BackgroundRole) {
            if (!index.isValid() || index.row() >= rowCount())
                return false;
            // A value equal to the highlight brush marks the cell; every other value, including an
            // invalid one, unmarks it.
            if (value == highlight())
                highlighted_.insert(cellKey(index));
            else
                highlighted_.remove(cellKey(index));
            emit dataChanged(index, index, {Qt::BackgroundRole});
            return true;
        }
        // Locked also refuses writes that bypass the flags, such as setData called from code.
        return !locked && BookTableModel::setData(index, value, role);
    }

private:
    static QVariant highlight() { return QBrush(holdings::FindBar::kHighlight); }
    // The row goes in the high 32 bits and the column in the low 32: row 3, column 5 gives 3 ×
    // 2^32 + 5 = 12884901893.
    static quint64 cellKey(const QModelIndex& index) { return (quint64(index.row()) << 32) | quint32(index.column()); }
    QSet<quint64> highlighted_;
};

RecommendedListWindow::RecommendedListWindow(BiblioServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("frmchucheonOrg"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("청소년출판협의회 추천도서목록"));
    setFont(QFont(QStringList{QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK KR")}));
    buildUi();
    // The date pickers stay disabled until the date box is ticked (see enableDates).
    dateFrom_->setEnabled(false);
    dateTo_->setEnabled(false);
    // Both panels float over the grid outside any layout and start hidden.
    progressPanel_->hide();
    uploadPanel_->hide();
    // While a connect is pending, the gate disables these controls and shows its connecting text
    // in progressPanel_.
    gate_ = new DatabaseGate(this, services_.connectDatabase, progressPanel_,
                             {listNames_, categories_, searchField_, searchWord_, datedBox_, dateFrom_, dateTo_,
                              searchButton_, importButton_, uploadPanelButton_, exportButton_, uploadListName_,
                              cancelUploadButton_, uploadButton_});
    // The lists load after the first show, so a connect notice or an error appears over the
    // window.
    gate_->whenFirstShown([this] { loadLists(); });
}

RecommendedListWindow::~RecommendedListWindow() = default;

const holdings::BookTableModel& RecommendedListWindow::books() const { return *books_; }

void RecommendedListWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);

    auto* banner = plainLabel(QStringLiteral("이 자료는 \"%1\"에서 제공하고 있는 신간목록입니다.").arg(recommendingCouncil()),
                              QStringLiteral("Label14"), this);
    QFont bold = banner->font();
    bold.setBold(true);
    banner->setFont(bold);
    outer->addWidget(banner);

    const auto combo = [this](const QString& name) {
        auto* box = makeNamed<QComboBox>(name, this);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setMinimumWidth(180);
        return box;
    };
    const auto picker = [this](const QString& name) {
        auto* edit = makeNamed<QDateEdit>(name, QDate(2015, 3, 19), this);
        edit->setCalendarPopup(true);
        // Dates display in the system locale's short format.
        edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        return edit;
    };
    auto* filters = new QGridLayout;
    auto* listLabel = plainLabel(QStringLiteral("목록집발행회차"), QStringLiteral("Label1"), this);
    listNames_ = combo(QStringLiteral("ComboBox1"));
    auto* wordLabel = plainLabel(QStringLiteral("키워드"), QStringLiteral("Label2"), this);
    searchField_ = combo(QStringLiteral("ComboBox3"));
    searchField_->addItems(recommendedFieldItems());
    searchField_->setCurrentIndex(0);
    searchField_->setMinimumWidth(100);
    searchWord_ = makeNamed<QLineEdit>(QStringLiteral("Edit1"), this);
    auto* categoryLabel = plainLabel(QStringLiteral("분류"), QStringLiteral("Label3"), this);
    categories_ = combo(QStringLiteral("ComboBox2"));
    datedBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox1"), QStringLiteral("출판일자"), this);
    dateFrom_ = picker(QStringLiteral("AdvDateTimePicker1"));
    auto* dateDash = plainLabel(QStringLiteral("~"), QStringLiteral("Label5"), this);
    dateTo_ = picker(QStringLiteral("AdvDateTimePicker2"));
    searchButton_ = makeNamed<QPushButton>(QStringLiteral("Button1"), QStringLiteral("검색"), this);
    searchButton_->setMinimumSize(90, 56);
    importButton_ = makeNamed<QPushButton>(QStringLiteral("Button2"), QStringLiteral("엑셀불러오기"), this);
    uploadPanelButton_ = makeNamed<QPushButton>(QStringLiteral("Button3"), QStringLiteral("데이타업로드"), this);
    importButton_->hide();
    uploadPanelButton_->hide();
    auto* dates = new QHBoxLayout;
    dates->addWidget(datedBox_);
    dates->addWidget(dateFrom_);
    dates->addWidget(dateDash);
    dates->addWidget(dateTo_);
    dates->addStretch(1);
    filters->addWidget(listLabel, 0, 0);
    filters->addWidget(listNames_, 0, 1);
    filters->addWidget(wordLabel, 0, 2);
    filters->addWidget(searchField_, 0, 3);
    filters->addWidget(searchWord_, 0, 4);
    filters->addWidget(categoryLabel, 1, 0);
    filters->addWidget(categories_, 1, 1);
    filters->addLayout(dates, 1, 2, 1, 3);
    filters->addWidget(searchButton_, 0, 5, 2, 1);
    filters->addWidget(importButton_, 0, 6);
    filters->addWidget(uploadPanelButton_, 1, 6);
    filters->setColumnStretch(7, 1);
    outer->addLayout(filters);

    auto* exportRow = new QHBoxLayout;
    exportButton_ = makeNamed<QPushButton>(QStringLiteral("Button4"), QStringLiteral("엑셀다운로드"), this);
    exportRow->addWidget(exportButton_);
    exportRow->addStretch(1);
    outer->addLayout(exportRow);
    auto* statusRow = new QHBoxLayout;
    // Thirty trailing spaces give the label its width before any result is written.
    status_ = plainLabel(QStringLiteral("결과") + QString(30, QLatin1Char(' ')), QStringLiteral("Label7"), this);
    statusRow->addWidget(plainLabel(QStringLiteral("검색결과 : "), QStringLiteral("Label4"), this));
    statusRow->addWidget(status_);
    statusRow->addStretch(1);
    outer->addLayout(statusRow);

    books_ = new Books(this);
    // The grid starts with no book rows.
    books_->setBookRowCount(0);
    grid_ = makeNamed<QTableView>(QStringLiteral("AdvColumnGrid1"), this);
    header_ = new holdings::CheckHeader(grid_);
    grid_->setHorizontalHeader(header_);
    grid_->setModel(books_);
    grid_->setItemDelegate(new holdings::MemoColumnsDelegate({recRecommenders, recIntro}, grid_));
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(30);
    header_->setFixedHeight(30);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setEditTriggers(kEditTriggers);
    grid_->setWordWrap(false);
    // Fixed widths from recommendedColumnWidths, one per listed column, starting at column 0.
    const QList<int> widths = recommendedColumnWidths();
    for (int c = 0; c < widths.size(); ++c)
        grid_->setColumnWidth(c, widths[c]);
    using namespace holdings::valueform;
    holdings::fitColumnsToForms(grid_, {{recNo, kCount}, {recIsbn, kTypedIsbn}, {recPages, kCount}, {recPrice, kPrice},
                                        {recPubDate, kDate}});
    outer->addWidget(grid_, 1);
    findBar_ = new holdings::FindBar(grid_, holdings::FindBar::gridFooter(), this);
    outer->addWidget(findBar_);
    connect(header_, &holdings::CheckHeader::checkToggled, this, [this](bool checked) {
        // During an upload the header is set back, so its tick keeps matching the unchanged rows;
        // otherwise every row's tick follows it.
        if (books_->locked)
            header_->setChecked(!checked);
        else
            books_->setAllRowChecks(checked);
    });

    // progressPanel_ serves both as the gate's connecting notice and as the upload's per-row
    // progress.
    progressPanel_ = plainLabel(QString(), QStringLiteral("Panel1"), this);
    progressPanel_->setAlignment(Qt::AlignCenter);
    progressPanel_->setAutoFillBackground(true);
    progressPanel_->setPalette(olive(progressPanel_->palette()));
    progressPanel_->setFont(bold);
    progressPanel_->setFrameShape(QFrame::Panel);
    // The panels keep these fixed sizes; placePanels uses them to centre a panel or set it in a
    // corner over the grid.
    progressPanel_->resize(520, 48);

    uploadPanel_ = makeNamed<QFrame>(QStringLiteral("Panel2"), this);
    uploadPanel_->setAutoFillBackground(true);
    uploadPanel_->setPalette(olive(uploadPanel_->palette()));
    uploadPanel_->setFont(bold);
    uploadPanel_->setFrameShape(QFrame::Panel);
    auto* panel = new QGridLayout(uploadPanel_);
    uploadListName_ = makeNamed<QLineEdit>(QStringLiteral("Edit2"), uploadPanel_);
    cancelUploadButton_ = makeNamed<QPushButton>(QStringLiteral("Button5"), QStringLiteral("취소"), uploadPanel_);
    uploadButton_ = makeNamed<QPushButton>(QStringLiteral("Button6"), QStringLiteral("업로드 시작"), uploadPanel_);
    panel->addWidget(plainLabel(QStringLiteral("업로드 목록명 입력"), QStringLiteral("Label6"), uploadPanel_), 0, 0, 1, 2);
    panel->addWidget(uploadListName_, 1, 0, 1, 2);
    panel->addWidget(cancelUploadButton_, 2, 0);
    panel->addWidget(uploadButton_, 2, 1);
    uploadPanel_->resize(300, 120);

    connect(searchButton_, &QPushButton::clicked, this, &RecommendedListWindow::startSearch);
    connect(datedBox_, &QCheckBox::toggled, this, &RecommendedListWindow::enableDates);
    connect(importButton_, &QPushButton::clicked, this, &RecommendedListWindow::importFromDialog);
    connect(uploadPanelButton_, &QPushButton::clicked, this, &RecommendedListWindow::showUploadPanel);
    connect(exportButton_, &QPushButton::clicked, this, &RecommendedListWindow::exportList);
    connect(cancelUploadButton_, &QPushButton::clicked, this, &RecommendedListWindow::closeUploadPanel);
    connect(uploadButton_, &QPushButton::clicked, this, &RecommendedListWindow::startUpload);
}

// For example, a grid at (0, 100) sized 800 × 400 has its centre at (399, 299) and its right edge
// at 799, so the 520 × 48 progress panel moves to (139, 275) and the 300-wide upload panel to
// (459, 140).
void RecommendedListWindow::placePanels()
{
    const QRect grid = grid_->geometry();
    progressPanel_->move(grid.center() - QPoint(progressPanel_->width() / 2, progressPanel_->height() / 2));
    uploadPanel_->move(grid.right() - uploadPanel_->width() - 40, grid.top() + 40);
}

void RecommendedListWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Panels are placed again so they follow the grid as the window resizes.
    placePanels();
}

// ---------------------------------------------------------------------------
// Opening: the list issues and categories, then the user-level rule

void RecommendedListWindow::loadLists()
{
    // If reading fails, the combos are left with nothing chosen and the level rule is not applied,
    // so import and upload stay hidden.
    try {
        const RecommendedListStore store(services_.database());
        listNames_->addItems(store.listNames());
        // No issue is preselected, so a search sends no list name until one is picked.
        listNames_->setCurrentIndex(-1);
        categories_->addItems(store.categories());
        categories_->setCurrentIndex(-1);
    } catch (const std::exception& e) {
        listNames_->setCurrentIndex(-1);
        categories_->setCurrentIndex(-1);
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    applyUserLevel();
}

void RecommendedListWindow::applyUserLevel()
{
    // A level that gives no number shows an error and leaves import and upload hidden.
    if (!userLevelNumber(services_.userLevel)) {
        platform::showError(userLevelError(services_.userLevel), this);
        return;
    }
    // Only maintainer levels see the import and upload buttons.
    const bool maintainer = isMaintainerLevel(services_.userLevel);
    importButton_->setVisible(maintainer);
    uploadPanelButton_->setVisible(maintainer);
}

// ---------------------------------------------------------------------------
// Search

void RecommendedListWindow::enableDates()
{
    dateFrom_->setEnabled(datedBox_->isChecked());
    dateTo_->setEnabled(datedBox_->isChecked());
}

RecommendedFilter RecommendedListWindow::filter() const
{
    // Only a chosen item counts, never text typed into a box.
    RecommendedFilter f;
    if (listNames_->currentIndex() >= 0)
        f.listName = listNames_->itemText(listNames_->currentIndex());
    if (categories_->currentIndex() >= 0)
        f.category = categories_->itemText(categories_->currentIndex());
    // The field goes by its position in recommendedFieldItems, not by its text.
    f.field = searchField_->currentIndex();
    f.word = searchWord_->text();
    f.dated = datedBox_->isChecked();
    f.from = dateFrom_->date();
    f.to = dateTo_->date();
    return f;
}

void RecommendedListWindow::lockActionsWhileRunning(bool running)
{
    // The filter boxes stay enabled here; the gate disables them only while connecting.
    for (QWidget* w : std::initializer_list<QWidget*>{searchButton_, importButton_, uploadPanelButton_, exportButton_,
                                                      cancelUploadButton_, uploadButton_, uploadListName_})
        w->setEnabled(!running);
}

void RecommendedListWindow::startSearch()
{
    // The search itself waits for the gate, which may run it at once or after a connect.
    if (!busy())
        gate_->whenConnected([this] { runSearch(); });
}

void RecommendedListWindow::runSearch()
{
    // Checked again because a connect may end after another run has started.
    if (busy())
        return;
    // The header row and one empty row.
    books_->replaceBooks({QStringList()}, false);
    // The filter is read now, when the search actually starts, not at the click.
    try {
        search_ = std::make_unique<RecommendedSearch>(services_.database(), filter());
    } catch (const std::exception& e) {
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    // Actions are locked only once the search exists, so a failed start leaves them usable.
    lockActionsWhileRunning(true);
    fillStep();
}

void RecommendedListWindow::fillStep()
{
    // A step queued before closeEvent or endSearch finds no search and stops.
    if (!search_)
        return;
    // At most kFillBatch rows per call.
    QVector<QStringList> batch = search_->nextRows(kFillBatch);
    // Each record takes the place of the empty last row, which moves down.
    const int first = books_->gridRowCount() - 1;
    // For example, with the header and one empty row, first is 1, and a batch of 200 fills grid
    // rows 1 to 200.
    books_->setBookRowCount(first + int(batch.size()));
    for (int i = 0; i < batch.size(); ++i) {
        const int row = first + i;
        // The number cell is set to the grid row, replacing whatever the search gave.
        batch[i][recNo] = QString::number(row);
        // Only columns from recNo on are written.
        for (int c = recNo; c < kRecommendedColumns; ++c)
            books_->setCellText(row, c, batch[i][c]);
        // Every loaded row starts ticked.
        books_->setRowCheckBox(row, true);
    }
    if (!search_->done()) {
        // A zero-delay timer yields to the event loop between batches, so the window paints and
        // answers while rows arrive.
        QTimer::singleShot(0, this, &RecommendedListWindow::fillStep);
        return;
    }
    // The failure is read before endSearch destroys the search that holds it; rows already shown
    // stay.
    const QString failure = search_->failure();
    endSearch();
    if (!failure.isEmpty())
        platform::showError(failure, this);
}

void RecommendedListWindow::endSearch()
{
    search_.reset();
    lockActionsWhileRunning(false);
    emit runEnded();
}

// ---------------------------------------------------------------------------
// Workbook import

void RecommendedListWindow::importFromDialog()
{
    if (busy())
        return;
    // An empty path means the dialog was cancelled.
    const QString path = holdings::FileHooks::askOpenPath(this, QStringLiteral("엑셀불러오기"), QString());
    if (!path.isEmpty())
        importWorkbook(path);
}

void RecommendedListWindow::importWorkbook(const QString& path)
{
    const holdings::SheetRead read = holdings::readSheet(path, this);
    // A cancelled read ends without a message.
    if (read.cancelled)
        return;
    if (!read.failure.isEmpty()) {
        platform::showMessage(QStringLiteral("작업이 취소되었습니다. Data확인요망-") + read.failure, this);
        return;
    }
    // The wait cursor covers the whole application while the sheet is converted and loaded.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QVector<QStringList> rows = importedRows(read.sheet);
    books_->replaceBooks(rows, true);
    QApplication::restoreOverrideCursor();
    // The count is of the rows converted from the sheet.
    platform::showMessage(QStringLiteral(" %1건을 읽어들임").arg(rows.size()), this);
}

// ---------------------------------------------------------------------------
// Upload

void RecommendedListWindow::showUploadPanel()
{
    // Placed before showing, so it appears at the grid's current corner.
    placePanels();
    uploadPanel_->show();
    uploadPanel_->raise();
}

void RecommendedListWindow::closeUploadPanel()
{
    // The panel stays open while an upload runs.
    if (upload_)
        return;
    uploadListName_->clear();
    uploadPanel_->hide();
}

void RecommendedListWindow::startUpload()
{
    if (busy())
        return;
    // The list name is read once: every row of this upload goes under it.
    const QString listName = trimBlanks(uploadListName_->text());
    // A name made only of blanks counts as empty.
    if (listName.isEmpty()) {
        platform::showMessage(QStringLiteral("등록할 목록의 이름을 입력해주세요.\n예)청소년벗나래2015제12호"), this);
        uploadListName_->setFocus();
        return;
    }
    if (!platform::askYesNo(QStringLiteral("저장?"), this)) {
        platform::showMessage(QStringLiteral("사용자 취소를 했습니다."), this);
        // Refusing releases the database, as endUpload does after a run.
        services_.releaseDatabase();
        return;
    }
    // The trimmed name is captured by value, so later edits to the box do not change this upload.
    gate_->whenConnected([this, listName] { runUpload(listName); });
}

void RecommendedListWindow::runUpload(const QString& listName)
{
    // Checked again: a connect may end after another run has started.
    if (busy())
        return;
    placePanels();
    progressPanel_->setText(QString());
    progressPanel_->show();
    progressPanel_->raise();
    try {
        // If the upload cannot start, the panel is hidden again and nothing has been locked yet.
        upload_.emplace(services_.database(), listName, services_.officeCode);
    } catch (const std::exception& e) {
        progressPanel_->hide();
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    status_->setText(QStringLiteral("업데이트 진행중"));
    // Row 0 is the header, so rows 1 to gridRowCount() - 1 are sent; for example, 6 grid rows give
    // rows 1 to 5, and the sixth step ends the run.
    uploadRow_ = 1;
    uploadLastRow_ = books_->gridRowCount() - 1;
    // Editing is blocked in both the model and the view for the whole upload.
    books_->locked = true;
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lockActionsWhileRunning(true);
    // Each row is sent in its own event loop turn, so the grid and the panel repaint between rows.
    QTimer::singleShot(0, this, &RecommendedListWindow::uploadStep);
}

void RecommendedListWindow::uploadStep()
{
    // A step queued before closeEvent ended the upload stops here.
    if (!upload_)
        return;
    const int r = uploadRow_;
    if (r > uploadLastRow_) {
        endUpload();
        status_->setText(QStringLiteral("업데이트 완료"));
        return;
    }
    const QColor lime = fromTColor(holdings::tcolor::Lime);
    // Keeps the current column while moving to row r, or uses column 0 when there is no current
    // cell.
    const QModelIndex at = books_->cellIndex(r, qMax(0, grid_->currentIndex().column()));
    grid_->setCurrentIndex(at);
    grid_->scrollTo(at);
    // The row is lime while it is sent and white afterwards, including after a failure.
    books_->setRowColor(r, lime);
    progressPanel_->setText(QString::number(r) + QStringLiteral(" 번째..ISBN : ") + books_->cellText(r, recIsbn));
    // Repainted at once because the upload call below runs before the event loop gets control
    // again.
    progressPanel_->repaint();
    try {
        // Each row is sent with its cells and its tick state.
        upload_->uploadRow(books_->rowCells(r), books_->rowChecked(r));
    } catch (const std::exception& e) {
        // If the window was deleted or the upload ended while the message was up, the step stops;
        // otherwise the failed row is passed over and the run goes on.
        const QPointer<RecommendedListWindow> alive(this);
        platform::showMessage(kUploadFailed + QString::fromUtf8(e.what()), this);
        if (!alive || !upload_)
            return;
    }
    books_->setRowColor(r, fromTColor(holdings::tcolor::White));
    ++uploadRow_;
    QTimer::singleShot(0, this, &RecommendedListWindow::uploadStep);
}

void RecommendedListWindow::endUpload()
{
    // Destroying the upload object first makes any queued step return at once.
    upload_.reset();
    books_->locked = false;
    grid_->setEditTriggers(kEditTriggers);
    progressPanel_->hide();
    // The database is released after every upload, whether completed or cut short by closing.
    services_.releaseDatabase();
    lockActionsWhileRunning(false);
    emit runEnded();
}

// ---------------------------------------------------------------------------
// Export

void RecommendedListWindow::exportList()
{
    if (busy())
        return;
    // Grid columns 1 to 16 with the header row; the ISBN always as text. A workbook
    // already there keeps its sheets: the grid goes above the rows of its
    // "ResultSheet", or into a new last sheet of that name.
    platform::SheetOut sheet;
    sheet.name = kResultSheetName;
    sheet.rows = gridSheetRows(*books_, recNo, {recIsbn});
    const QString path = saveSheet(this, QStringLiteral("엑셀다운로드"), QStringLiteral("추천도서목록.xlsx"), sheet,
                                   holdings::ExistingFile::WriteInto);
    // An empty path means nothing was saved, so no file is opened.
    if (path.isEmpty())
        return;
    // The saved workbook is opened before the done message.
    holdings::FileHooks::openDocument(path);
    platform::showMessage(QStringLiteral("엑셀다운로드 완료"), this);
}

// ---------------------------------------------------------------------------

void RecommendedListWindow::closeEvent(QCloseEvent* event)
{
    // A run ends before the window goes.
    search_.reset();
    // Ending an upload here also releases the database and emits runEnded; a search is only
    // dropped.
    if (upload_)
        endUpload();
    QWidget::closeEvent(event);
}
