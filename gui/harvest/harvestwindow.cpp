/*
 * Builds and runs the harvest window. A frame holds the source choice, a progress bar and two tab
 * pages: an ISBN list and a workbook grid, each with four save options, an encoding choice and a
 * file extension. Start handlers check the input, the save options and the site hosts, then
 * assemble RunSettings and hand a new job to the RunControl. Every start handler refuses while a
 * job is running. Jobs reach the window only through the WindowHarvestHost built on
 * runControl_->calls(), which calls the friend-only methods that read a page's options and write
 * progress, logs and the current grid row. Closing or destroying the window closes the RunControl
 * first.
 */
#include "gui/harvest/harvestwindow.h"

#include "core/checker/hosttable.h"
#include "core/harvest/harvestgrid.h"
#include "core/harvest/harvestjobs.h"
#include "gui/harvest/windowharvesthost.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"
#include "gui/widgets/runcontrol.h"
#include "gui/widgets/sheetimport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

using harvest::Item;
using harvest::Page;
using holdings::makeNamed;

namespace {

// Initial pixel widths of the grid columns, read by column index when the grid page is built; it
// has nine entries.
const int kGridWidths[] = {57, 124, 131, 115, 126, 119, 182, 166, 189};

// Usage text of the list page, one entry per line; the empty QString leaves a blank line when the
// entries are joined with newlines.
const QStringList kUsageText = {
    QStringLiteral("이용방법"),
    QStringLiteral("1) 왼쪽의 아래로 긴 입력부에 ISBN을 1개 또는 여러개를 엑셀등에서 "),
    QStringLiteral("    복사하여 붙입니다"),
    QStringLiteral("2) 아래의 체크박스를 체크하면 오른쪽의 버튼이 활성화되는데 "),
    QStringLiteral("    그 버튼을 눌러서 파일이 저장될 폴더를 지정합니다."),
    QStringLiteral("3) 다운로드 될 파일의 타입을 선택합니다."),
    QStringLiteral("4) 저장할 파일의 확장자를 선택합니다.(txt, cnt)"),
    QStringLiteral("5) \"추출(검색)실행\" 버튼을 클릭하여 다운로드를 실행합니다."),
    QString(),
    QStringLiteral("추출되는 이미지 사이즈는 기본 450 * 600  px 입니다."),
};

// Usage text of the workbook page, joined with newlines into the read-only Memo8.
const QStringList kGridUsageText = {
    QStringLiteral("이용방법"),
    QStringLiteral("1) 엑셀 불러오기로 목록을 읽어들입니다. (엑셀 열: No, ISBN, 서명, 저자, 출판사)"),
    QStringLiteral("2) 체크박스를 체크하고 파일이 저장될 폴더를 지정합니다."),
    QStringLiteral("3) 다운로드 될 파일의 타입을 선택합니다."),
    QStringLiteral("4) 저장할 파일의 확장자를 선택합니다.(txt, cnt)"),
    QStringLiteral("5) \"전체실행\" 또는 \"선택행부터실행\" 버튼을 클릭하여 다운로드를 실행합니다."),
};

// A named plain-text memo with wrapping off, so long log lines scroll sideways instead of
// wrapping.
QPlainTextEdit* memo(const QString& name, QWidget* parent)
{
    auto* m = makeNamed<QPlainTextEdit>(name, parent);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

// The encoding choice: a box named name, its items named name_0 .. name_2.
QGroupBox* encodingGroup(const QString& caption, const QString& name, QButtonGroup*& buttons, QWidget* parent)
{
    auto* box = makeNamed<QGroupBox>(name, caption, parent);
    // The group is parented to the box, so it is destroyed with it. The caller's pointer is set
    // through the reference, so encodingIndex can read checkedId later.
    buttons = new QButtonGroup(box);
    auto* row = new QHBoxLayout(box);
    const QStringList items = {QStringLiteral("ANSI(default)"), QStringLiteral("UNICODE"), QStringLiteral("UTF-8")};
    for (int i = 0; i < items.size(); ++i) {
        auto* r = makeNamed<QRadioButton>(name + QStringLiteral("_%1").arg(i), items[i], box);
        // Button ids equal list positions 0, 1 and 2, so checkedId() is the encoding index the
        // jobs receive.
        buttons->addButton(r, i);
        row->addWidget(r);
    }
    // Checking the first item means an exclusive group never reports -1 afterwards.
    buttons->button(0)->setChecked(true);
    return box;
}

// The combo holds .txt at index 0 and .cnt at index 1; baseSettings passes currentIndex to
// harvest::textExtension.
QComboBox* extensionBox(const QString& name, QWidget* parent)
{
    auto* c = makeNamed<QComboBox>(name, parent);
    c->addItems({QStringLiteral(".txt"), QStringLiteral(".cnt")});
    c->setCurrentIndex(0);
    return c;
}

// A save option: its box CB_savefolder<box>, edit Edit<box> and button Button<button>.
struct OptionNames {
    // box and button are only name suffixes. The list page uses 1..4 with 6..9, and the grid page
    // uses 5..8 with 13..16, its box numbers not in row order.
    int box;
    int button;
    // UTF-8 bytes, turned into the button caption with QString::fromUtf8.
    const char* caption;
};

} // namespace

// Static and shared by every window. It stays empty until a constructor or resetFolderPicker fills
// it, so a replacement set beforehand survives construction.
HarvestWindow::FolderPicker HarvestWindow::folderPicker;

// Restores the real dialog: a directory-only QFileDialog with no start directory, which returns
// empty on cancel.
void HarvestWindow::resetFolderPicker()
{
    folderPicker = [](QWidget* parent, const QString& title) {
        return QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
    };
}

// The grid model is parented to the window and lives as long as it.
HarvestWindow::HarvestWindow(QWidget* parent) : QWidget(parent), grid_(new harvest::HarvestGridModel(this))
{
    if (!folderPicker)
        resetFolderPicker();
    setObjectName(QStringLiteral("frmKyoboExtIndex"));
    // Closing deletes the window, so closeEvent and then the destructor both call
    // runControl_->close().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("목차 해제 이미지 다운로드"));
    // storeLog_ is seeded before buildUi because buildListPage copies storeLog_.text() into
    // storeLogMemo_.
    storeLog_.append(QStringLiteral("Memo9"));
    // buildUi creates the pause, restart and stop buttons and notice_, which the RunControl
    // controls below need, so it must run first.
    buildUi();
    // Pause, restart and stop act on the grid runs only.
    platform::RunControl::Controls controls;
    controls.pause = pauseButton_;
    controls.restart = restartButton_;
    controls.stop = stopButton_;
    controls.notice = notice_;
    controls.pauseCaption = QStringLiteral("일시정지");
    // The start buttons of both pages are switched through this callback rather than by RunControl
    // directly.
    controls.enableStartControls = [this](bool enabled) { setStartButtonsEnabled(enabled); };
    runControl_ = new platform::RunControl(this, std::move(controls));
    // host_ is handed to each job as a shared_ptr; it is a friend, and it is the jobs' only way
    // into the window's private run steps.
    host_ = std::make_shared<harvest::WindowHarvestHost>(runControl_->calls());

    // The first source, every folder edit and folder button off.
    sources_->button(0)->setChecked(true);
    // Checkboxes start unticked, so their edits and buttons start disabled to match; the toggled
    // handler from saveOptionRow enables them later.
    for (const QList<SaveOption>* options : {&listOptions_, &gridOptions_})
        for (const SaveOption& o : *options) {
            o.edit->setEnabled(false);
            o.button->setEnabled(false);
        }
}

// This runs before QWidget's destructor deletes the child widgets, so RunControl closes while the
// buttons, notice and memos still exist.
HarvestWindow::~HarvestWindow() { runControl_->close(); }

// ---------------------------------------------------------------------------
// Layout

void HarvestWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);

    // Source buttons get ids 0..3 in order; baseSettings clamps checkedId to that range and casts
    // it to harvest::Source.
    auto* sourceBox = makeNamed<QGroupBox>(QStringLiteral("Rdo_Target"), QStringLiteral("Target"), this);
    sources_ = new QButtonGroup(sourceBox);
    auto* targets = new QHBoxLayout(sourceBox);
    const QStringList sources = {QStringLiteral("국내인터넷서점"), QStringLiteral("Blackwell's"),
                                 QStringLiteral("WorldCat"), QStringLiteral("Amazon.com")};
    for (int i = 0; i < sources.size(); ++i) {
        auto* r = makeNamed<QRadioButton>(QStringLiteral("Rdo_Target_%1").arg(i), sources[i], sourceBox);
        sources_->addButton(r, i);
        targets->addWidget(r);
    }
    outer->addWidget(sourceBox);

    // The list page is tab 0 and the workbook page tab 1; stretch 1 gives the pages the spare
    // height.
    auto* pages = makeNamed<QTabWidget>(QStringLiteral("AdvOfficePager1"), this);
    pages->addTab(buildListPage(), QStringLiteral("ISBN 목록으로 검색"));
    pages->addTab(buildGridPage(), QStringLiteral("엑셀목록으로 검색"));
    outer->addWidget(pages, 1);

    progressBar_ = makeNamed<QProgressBar>(QStringLiteral("Gauge1"), this);
    // The range is 0..100 until a run calls resetProgress with its own maximum.
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: #00a000; }"));
    outer->addWidget(progressBar_);

    // The request log memo stays hidden; appendRequestLog and clearWorkLogs still keep it in step
    // with requestLog_.
    requestLogMemo_ = memo(QStringLiteral("Memo6"), this);
    requestLogMemo_->setReadOnly(true);
    requestLogMemo_->hide();
}

QWidget* HarvestWindow::saveOptionRow(const SaveOption& option, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(option.box);
    layout->addWidget(option.edit, 1);
    layout->addWidget(option.button);
    // The lambdas take copies of the pointers because option refers to a loop-local value in the
    // caller that is gone once this returns.
    QLineEdit* edit = option.edit;
    QPushButton* button = option.button;
    // The box switches its folder edit and button; the folder text stays.
    connect(option.box, &QCheckBox::toggled, this, [edit, button](bool on) {
        edit->setEnabled(on);
        button->setEnabled(on);
    });
    // The window is the connection context, so the connection ends with the window.
    connect(button, &QPushButton::clicked, this, [this, edit] { chooseFolder(edit); });
    return row;
}

QWidget* HarvestWindow::buildListPage()
{
    // The page has no parent yet; addTab reparents it to the tab widget.
    auto* page = makeNamed<QWidget>(QStringLiteral("AdvOfficePager12"));
    auto* layout = new QHBoxLayout(page);

    // Holds the typed ISBNs, one per line; listRunSettings splits them with harvest::listLines.
    isbnList_ = makeNamed<QPlainTextEdit>(QStringLiteral("Memo1"), page);
    isbnList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    isbnList_->setMaximumWidth(220);
    layout->addWidget(isbnList_);

    auto* right = new QVBoxLayout;
    auto* usage = memo(QStringLiteral("Memo7"), page);
    usage->setPlainText(kUsageText.join(QLatin1Char('\n')));
    right->addWidget(usage);

    // Cover, contents, introduction, review.
    const OptionNames names[] = {{1, 6, "이미지저장"}, {2, 7, "목차저장"}, {3, 8, "책소개저장"}, {4, 9, "서평저장"}};
    // option(page, item) indexes listOptions_ by int(item), so these rows must follow the Item
    // order Cover, Contents, Introduction, Review.
    for (const OptionNames& n : names) {
        // The widgets are created with page as parent; adding them to the row layout reparents
        // them to the row.
        const SaveOption o{
            makeNamed<QCheckBox>(QStringLiteral("CB_savefolder%1").arg(n.box), page),
            makeNamed<QLineEdit>(QStringLiteral("Edit%1").arg(n.box), page),
            makeNamed<QPushButton>(QStringLiteral("Button%1").arg(n.button), QString::fromUtf8(n.caption), page),
        };
        right->addWidget(saveOptionRow(o, page));
        listOptions_ << o;
    }

    // listEncodings_ is filled through the reference argument.
    right->addWidget(encodingGroup(QStringLiteral("다운로드 파일 - 저장할 파일 타입선택"), QStringLiteral("RadioGroup1"),
                                   listEncodings_, page));
    auto* extRow = new QHBoxLayout;
    listExtension_ = extensionBox(QStringLiteral("Com_fileExtension"), page);
    extRow->addWidget(holdings::plainLabel(QStringLiteral("저장파일확장자선택"), QStringLiteral("Label3"), page));
    extRow->addWidget(listExtension_);
    extRow->addStretch(1);
    right->addLayout(extRow);

    listStartButton_ = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton1"), QStringLiteral("추출(검색) 실행"), page);
    listStartButton_->setStyleSheet(QStringLiteral("background-color: #c00000; color: white; font-weight: bold;"));
    listStartButton_->setMinimumHeight(40);
    right->addWidget(listStartButton_);

    // Memo2 is the work memo that clearWorkLogs empties.
    workMemo_ = memo(QStringLiteral("Memo2"), page);
    right->addWidget(workMemo_);
    // Button3 shows its object name as its caption; a click starts the web cover lookup.
    coverLookupButton_ = makeNamed<QPushButton>(QStringLiteral("Button3"), QStringLiteral("Button3"), page);
    right->addWidget(coverLookupButton_, 0, Qt::AlignLeft);
    storeLogMemo_ = memo(QStringLiteral("Memo9"), page);
    storeLogMemo_->setReadOnly(true);
    // Shows the log seeded by the constructor.
    storeLogMemo_->setPlainText(storeLog_.text());
    right->addWidget(storeLogMemo_, 1);
    layout->addLayout(right, 1);

    // Both list-page actions run through listRunSettings, so they share its checks.
    connect(listStartButton_, &QPushButton::clicked, this, &HarvestWindow::startListRun);
    connect(coverLookupButton_, &QPushButton::clicked, this, &HarvestWindow::lookUpWebCover);
    return page;
}

QWidget* HarvestWindow::buildGridPage()
{
    auto* page = makeNamed<QWidget>(QStringLiteral("AdvOfficePager13"));
    auto* layout = new QVBoxLayout(page);

    auto* buttons = new QHBoxLayout;
    importButton_ = makeNamed<QPushButton>(QStringLiteral("Button12"), QStringLiteral("엑셀 불러오기"), page);
    startAllButton_ = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton2"), QStringLiteral("전체실행"), page);
    startAllButton_->setStyleSheet(QStringLiteral("background-color: #c00000; color: white;"));
    startFromCurrentButton_ =
        makeNamed<QPushButton>(QStringLiteral("AdvGlassButton4"), QStringLiteral("선택행부터실행"), page);
    startFromCurrentButton_->setStyleSheet(QStringLiteral("background-color: #e0c000;"));
    exportButton_ = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton3"), QStringLiteral("결과 엑셀 저장"), page);
    exportButton_->setStyleSheet(QStringLiteral("background-color: #00a000; color: white;"));
    pauseButton_ = makeNamed<QPushButton>(QStringLiteral("btnPause"), QStringLiteral("일시정지"), page);
    restartButton_ = makeNamed<QPushButton>(QStringLiteral("btnRestart"), QStringLiteral("재시작"), page);
    stopButton_ = makeNamed<QPushButton>(QStringLiteral("btnStop"), QStringLiteral("중지"), page);
    // The toolbar order from left to right follows this list.
    for (QPushButton* b : {importButton_, startAllButton_, startFromCurrentButton_, exportButton_, pauseButton_,
                           restartButton_, stopButton_})
        buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* options = new QWidget(page);
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    // Cover, contents, introduction, review.
    const OptionNames names[] = {
        {5, 13, "이미지저장폴더"}, {8, 14, "목차저장폴더"}, {7, 15, "책소개저장폴더"}, {6, 16, "서평저장폴더"}};
    // The grid rows keep the same Item order as the list page; only the name numbers differ.
    for (const OptionNames& n : names) {
        const SaveOption o{
            makeNamed<QCheckBox>(QStringLiteral("CB_savefolder%1").arg(n.box), options),
            makeNamed<QLineEdit>(QStringLiteral("Edit%1").arg(n.box), options),
            makeNamed<QPushButton>(QStringLiteral("Button%1").arg(n.button), QString::fromUtf8(n.caption), options),
        };
        optionsLayout->addWidget(saveOptionRow(o, options));
        gridOptions_ << o;
    }

    // gridEncodings_ is filled through the reference argument.
    optionsLayout->addWidget(encodingGroup(QStringLiteral("다운로드 파일- 저장 파일 타입선택"),
                                           QStringLiteral("RadioGroup2"), gridEncodings_, options));
    auto* extRow = new QHBoxLayout;
    gridExtension_ = extensionBox(QStringLiteral("Com_fileExtension1"), options);
    extRow->addWidget(holdings::plainLabel(QStringLiteral("저장파일확장자선택"), QStringLiteral("Label4"), options));
    extRow->addWidget(gridExtension_);
    extRow->addStretch(1);
    optionsLayout->addLayout(extRow);

    auto* usage = memo(QStringLiteral("Memo8"), page);
    usage->setPlainText(kGridUsageText.join(QLatin1Char('\n')));
    usage->setReadOnly(true);
    auto* top = new QHBoxLayout;
    top->addWidget(options, 1);
    top->addWidget(usage, 1);
    layout->addLayout(top);

    layout->addWidget(holdings::plainLabel(
        QStringLiteral("검색 추출은 ISBN을 기준으로 실행합니다. 서명, 저자, 출판사, 출판년도로 검색 추출하는 "
                       "기능은 추후 업데이트 할 예정입니다. "),
        QStringLiteral("Label1"), page));

    // Hidden field that takes the mode text from gridRunRows at each grid start.
    runModeField_ = makeNamed<QLineEdit>(QStringLiteral("Edit9"), page);
    runModeField_->hide();

    gridView_ = makeNamed<QTableView>(QStringLiteral("AdvColumnGrid1"), page);
    gridView_->setModel(grid_);
    // Rows are read-only and selected whole; header sections can be dragged to reorder columns.
    gridView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridView_->horizontalHeader()->setSectionsMovable(true);
    gridView_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    gridView_->verticalHeader()->setDefaultSectionSize(22);
    for (int c = 0; c < grid_->columnCount(); ++c)
        gridView_->setColumnWidth(c, kGridWidths[c]);
    // Runs after the fixed widths, so for column 0 and the ISBN column this sizing comes last.
    holdings::fitColumnsToForms(
        gridView_, {{0, holdings::valueform::kCount}, {harvest::kIsbnColumn, holdings::valueform::kTypedIsbn}});
    layout->addWidget(gridView_, 1);
    // Cell (0,0) starts current, so currentGridRow has a valid index from the start.
    gridView_->setCurrentIndex(grid_->index(0, 0));

    // The notice is a child of the grid view, so its fixed geometry is relative to the table and
    // it floats over it; it stays hidden until showNotice.
    notice_ = makeNamed<QLabel>(QStringLiteral("Panel1"), gridView_);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setStyleSheet(QStringLiteral("background-color: #fff8c0; border: 1px solid #808080; font-size: 16px;"));
    notice_->setGeometry(40, 40, 320, 60);
    notice_->hide();

    connect(importButton_, &QPushButton::clicked, this, &HarvestWindow::importBookList);
    // false starts from the first book row; true starts from the current row.
    connect(startAllButton_, &QPushButton::clicked, this, [this] { startGridRun(false); });
    connect(startFromCurrentButton_, &QPushButton::clicked, this, [this] { startGridRun(true); });
    connect(exportButton_, &QPushButton::clicked, this, &HarvestWindow::exportResults);
    return page;
}

// ---------------------------------------------------------------------------
// The grid, its import and export

int HarvestWindow::currentGridRow() const
{
    // Maps the view's index to the grid's row numbering, where row 0 is the header. With no
    // current index it falls back to 1, the first book row.
    const QModelIndex current = gridView_->currentIndex();
    return current.isValid() ? grid_->gridRowOf(current) : 1;
}

void HarvestWindow::setCurrentGridRow(int row)
{
    // Keeps the current column, or column 0 when none is current, since column() is then -1 and
    // qMax(0, -1) is 0. Rows that cellIndex rejects are ignored.
    const QModelIndex index = grid_->cellIndex(row, qMax(0, gridView_->currentIndex().column()));
    if (!index.isValid())
        return;
    gridView_->setCurrentIndex(index);
    gridView_->scrollTo(index);
}

void HarvestWindow::importBookList()
{
    const QString path = holdings::FileHooks::askOpenPath(this, QStringLiteral("엑셀 불러오기"),
                                                          QStringLiteral("xls[*.xls],xlsx[*.xlsx] (*.xls *.xlsx)"));
    // An empty path means the dialog was cancelled; the grid stays untouched.
    if (path.isEmpty())
        return;
    importWorkbook(path);
}

bool HarvestWindow::importWorkbook(const QString& path)
{
    showNotice(QStringLiteral("엑셀 읽어들이는 중.."));
    const holdings::SheetRead read = holdings::readSheet(path, this);
    // A cancel hides the notice without a message, even if failure text is also set; only a real
    // failure is reported.
    if (!read.failure.isEmpty() || read.cancelled) {
        notice_->hide();
        if (!read.cancelled)
            platform::showMessage(QStringLiteral("작업이 취소되었습니다. Data확인요망-") + read.failure, this);
        return false;
    }
    // The first cell becomes current only when at least one book was read; the count is reported
    // either way.
    const int books = grid_->loadSheet(read.sheet);
    if (books > 0)
        gridView_->setCurrentIndex(grid_->index(0, 0));
    notice_->hide();
    platform::showMessage(QStringLiteral("엑셀 타이틀바를 제외한 %1건을 읽어들였습니다.").arg(books), this);
    return true;
}

// The header row 0 is written as plain text. Every other cell goes through holdings::exportCell
// with c != 0, so column 0 is the only cell of each row that gets false.
QVector<QVector<platform::CellOut>> HarvestWindow::exportTable() const
{
    const QVector<QStringList> rows = grid_->exportRows();
    QVector<QVector<platform::CellOut>> table;
    for (int r = 0; r < rows.size(); ++r) {
        QVector<platform::CellOut> out;
        for (int c = 0; c < rows[r].size(); ++c)
            out << (r == 0 ? platform::CellOut::text(rows[r][c]) : holdings::exportCell(rows[r][c], c != 0));
        table << out;
    }
    return table;
}

void HarvestWindow::exportResults()
{
    // The busy callback shows the notice while the workbook is written and hides it when done.
    holdings::saveWorkbookAs(this, QStringLiteral("결과 엑셀 저장"), exportTable(), QStringLiteral("harvest.xlsx"),
                             [this](bool busy) {
                                 if (busy)
                                     showNotice(QStringLiteral("엑셀 다운로드 중.."));
                                 else
                                     notice_->hide();
                             });
}

void HarvestWindow::showNotice(const QString& caption)
{
    notice_->setText(caption);
    notice_->show();
    notice_->raise();
    // repaint paints at once rather than on the next event-loop pass, so the notice is visible
    // during the sheet read that follows in importWorkbook.
    notice_->repaint();
}

// ---------------------------------------------------------------------------
// Save options and folders

const HarvestWindow::SaveOption& HarvestWindow::option(Page page, Item item) const
{
    // Indexes the page's list by int(item), which depends on the rows being built in Item order.
    return (page == Page::List ? listOptions_ : gridOptions_)[int(item)];
}

harvest::ItemChoice HarvestWindow::itemChoice(Page page, Item item) const
{
    const SaveOption& o = option(page, item);
    // The folder text is passed even when the box is unticked.
    return {o.box->isChecked(), o.edit->text()};
}

harvest::SaveOptions HarvestWindow::saveOptions(Page page) const
{
    harvest::SaveOptions options;
    // Filled by size_t(item), the same order option() uses.
    for (Item item : {Item::Cover, Item::Contents, Item::Introduction, Item::Review})
        options[std::size_t(item)] = itemChoice(page, item);
    return options;
}

int HarvestWindow::encodingIndex(Page page) const
{
    // The result is one of 0..2, the ids given in encodingGroup.
    return (page == Page::List ? listEncodings_ : gridEncodings_)->checkedId();
}

void HarvestWindow::chooseFolder(QLineEdit* edit)
{
    // An empty result means the dialog was cancelled and leaves the edit as it was; otherwise the
    // edit shows harvest::chosenFolderText of the folder.
    const QString chosen = folderPicker(this, QStringLiteral("폴더 지정"));
    if (!chosen.isEmpty())
        edit->setText(harvest::chosenFolderText(chosen));
}

// ---------------------------------------------------------------------------
// Starting a run

void HarvestWindow::setSiteHosts(const harvest::SiteHosts& hosts) { siteHosts_ = hosts; }

// Hosts set by setSiteHosts win. Otherwise the host table beside the program is read on every
// call, and a thrown exception becomes a warning and an empty result. A cover lookup checks the
// lookup hosts; a run checks those for the source, the page kind and whether Cover is ticked. Any
// missing host refuses the start with a warning.
std::optional<harvest::SiteHosts> HarvestWindow::hostsFor(harvest::Source source, Page page, bool lookup)
{
    harvest::SiteHosts hosts;
    if (siteHosts_) {
        hosts = *siteHosts_;
    } else {
        try {
            hosts = harvest::SiteHosts::fromTable(engine::HostTable::loadBesideProgram());
        } catch (const std::exception& e) {
            platform::showWarning(QString::fromUtf8(e.what()), this);
            return std::nullopt;
        }
    }
    const bool cover = itemChoice(page, Item::Cover).ticked;
    const QStringList missing = lookup ? hosts.missingForLookup() : hosts.missingFor(source, page == Page::Grid, cover);
    if (!missing.isEmpty()) {
        platform::showWarning(harvest::noHostMessage(missing), this);
        return std::nullopt;
    }
    return hosts;
}

harvest::RunSettings HarvestWindow::baseSettings(Page page) const
{
    harvest::RunSettings settings;
    // qBound keeps the cast in range: a checkedId of -1 becomes 0, the first source.
    settings.source = harvest::Source(qBound(0, sources_->checkedId(), 3));
    settings.extension = harvest::textExtension((page == Page::List ? listExtension_ : gridExtension_)->currentIndex());
    settings.limits = limits_;
    return settings;
}

std::optional<harvest::RunSettings> HarvestWindow::listRunSettings(bool lookup)
{
    // Refuses silently while closing or while any run of either page is going, so only one job
    // runs at a time.
    if (runControl_->isClosing() || runActive())
        return std::nullopt;
    const QStringList lines = harvest::listLines(isbnList_->toPlainText());
    if (lines.isEmpty()) {
        platform::showMessage(harvest::kNoIsbnMessage, this);
        return std::nullopt;
    }
    // A save-option refusal is shown as a message and stops the start before any host check.
    const QString refusal = harvest::saveOptionsRefusal(saveOptions(Page::List));
    if (!refusal.isEmpty()) {
        platform::showMessage(refusal, this);
        return std::nullopt;
    }
    harvest::RunSettings settings = baseSettings(Page::List);
    const auto hosts = hostsFor(settings.source, Page::List, lookup);
    if (!hosts)
        return std::nullopt;
    settings.hosts = *hosts;
    settings.lines = lines;
    return settings;
}

void HarvestWindow::startListRun()
{
    const auto settings = listRunSettings(false);
    if (!settings)
        return;
    // The bar's range becomes 0..the number of ISBN lines.
    resetProgress(int(settings->lines.size()));
    // The domestic bookstore source has its own job class; every other source uses ListForeignJob.
    if (settings->source == harvest::Source::Bookstore)
        startJob(new harvest::ListBookstoreJob(host_, *settings));
    else
        startJob(new harvest::ListForeignJob(host_, *settings));
}

void HarvestWindow::lookUpWebCover()
{
    // The lookup skips resetProgress, so the bar keeps the range it had.
    if (const auto settings = listRunSettings(true))
        startJob(new harvest::CoverLookupJob(host_, *settings));
}

void HarvestWindow::startGridRun(bool fromCurrentRow)
{
    if (runControl_->isClosing() || runActive())
        return;
    // The grid counts as empty when row 1, the first book row, has no ISBN.
    if (grid_->cellText(1, harvest::kIsbnColumn).isEmpty()) {
        platform::showMessage(harvest::kNoListMessage, this);
        return;
    }
    const harvest::SaveOptions options = saveOptions(Page::Grid);
    QString refusal = harvest::saveOptionsRefusal(options);
    // sharedFolderRefusal is asked only when the general check passed, so at most one message is
    // shown.
    if (refusal.isEmpty())
        refusal = harvest::sharedFolderRefusal(options);
    if (!refusal.isEmpty()) {
        platform::showMessage(refusal, this);
        return;
    }
    harvest::RunSettings settings = baseSettings(Page::Grid);
    const auto hosts = hostsFor(settings.source, Page::Grid, false);
    if (!hosts)
        return;
    settings.hosts = *hosts;
    // gridRunRows derives the first and last row, the hidden mode text and the bar maximum from
    // the row count, the start choice and the current row.
    const harvest::GridRunRows rows = harvest::gridRunRows(grid_->gridRowCount(), fromCurrentRow, currentGridRow());
    runModeField_->setText(rows.mode);
    resetProgress(rows.gaugeMaximum);
    settings.firstRow = rows.firstRow;
    settings.lastRow = rows.lastRow;
    if (settings.source == harvest::Source::Bookstore)
        startJob(new harvest::GridBookstoreJob(host_, settings));
    else
        startJob(new harvest::GridForeignJob(host_, settings));
}

void HarvestWindow::startJob(harvest::HarvestJob* job)
{
    // The flag marks grid runs, the only ones pause, restart and stop act on.
    runControl_->start(job, job->page() == Page::Grid);
}

harvest::HarvestJob* HarvestWindow::runningJob() const
{
    // startJob is the only caller of runControl_->start shown here and always passes a HarvestJob,
    // so the cast returns to that type.
    return static_cast<harvest::HarvestJob*>(runControl_->running());
}

void HarvestWindow::setStartButtonsEnabled(bool enabled)
{
    // Covers the start buttons of both pages; import, export, pause, restart and stop are left as
    // they are.
    for (QPushButton* b : {listStartButton_, coverLookupButton_, startAllButton_, startFromCurrentButton_})
        b->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Run steps asked for by the jobs

void HarvestWindow::runBegins(Page)
{
    // The page is ignored; the RunControl handles the start for either page.
    runControl_->runStarted();
}

void HarvestWindow::runEnds(Page, const QString& failure)
{
    // Tells RunControl the run ended before any failure is shown.
    runControl_->runEnded();
    if (!failure.isEmpty()) {
        // Shown after the job's call has returned, so the job is not held by the box.
        QTimer::singleShot(0, this, [this, failure] { platform::showError(failure, this); });
    }
}

void HarvestWindow::setProgress(int progress) { progressBar_->setValue(progress); }

void HarvestWindow::resetProgress(int maximum)
{
    // Each run starts the bar at 0 of its own maximum.
    progressBar_->setRange(0, maximum);
    progressBar_->setValue(0);
}

void HarvestWindow::appendRequestLog(const QString& entry)
{
    // When append returns true the memo is rebuilt from the whole log text; otherwise the single
    // entry is appended, so the memo stays equal to requestLog_.
    if (requestLog_.append(entry))
        requestLogMemo_->setPlainText(requestLog_.text());
    else
        requestLogMemo_->appendPlainText(entry);
}

void HarvestWindow::clearWorkLogs()
{
    // Clears only the work memo and request log; the store log keeps its entries.
    workMemo_->clear();
    requestLog_.clear();
    requestLogMemo_->clear();
}

void HarvestWindow::appendStoreLog(const QString& entry)
{
    // Follows the same rebuild-or-append rule as appendRequestLog, for storeLog_.
    if (storeLog_.append(entry))
        storeLogMemo_->setPlainText(storeLog_.text());
    else
        storeLogMemo_->appendPlainText(entry);
}

// ---------------------------------------------------------------------------
// Closing

void HarvestWindow::closeEvent(QCloseEvent* event)
{
    // Closes the RunControl before the base class handles the event.
    runControl_->close();
    QWidget::closeEvent(event);
}
