/*
 * Drives the new-books window through two worker runs in turn. A harvest gathers book codes for
 * the ticked categories into workList_, then a lookup turns each work list line into a grid row.
 * Each run's signals go to handlers that check a run generation, and endRun and stopRun raise that
 * generation, so signals from a run that has ended or been replaced change nothing. harvest_ and
 * lookup_ are guarded pointers, cleared when a run ends or its thread object is deleted, and
 * running() reads them to refuse a second start.
 */
#include "gui/biblio/newbookswindow.h"

#include "core/biblio/newbooklist.h"
#include "core/net/httpclient.h"
#include "core/system/workerstop.h"
#include "gui/biblio/resultsheet.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/elidedlabel.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace biblio;
using holdings::makeNamed;
using holdings::plainLabel;

namespace {

const QString kNoCategoryMessage = QStringLiteral("선택한 분야가 없네요..최소 1개를 선택하세요.");
const QString kExtracting = QStringLiteral("........................카테고리 신간 isbn 추출중....");
const QString kRemovingRepeats = QStringLiteral("........................카테고리 신간 isbn 중복제거중......");
const QString kRemovingBlanks = QStringLiteral("..........................공백 라인 제거중...");
const QString kUpdating = QStringLiteral("..........................신간도서 목록 업데이트중....");
const QString kHarvestDone = QStringLiteral(".........................신간받기 작업완료 ");
const QString kHarvestStopped = QStringLiteral(".........................신간받기 작업중단: ");
const QString kLookupWorking = QStringLiteral(" 신간목록 가져오는 중.....");
const QString kLookupDone = QStringLiteral(" 신간 가져오기 완료!");
const QString kLookupStopped = QStringLiteral(" 신간 가져오기 중단: ");
const QString kNoIsbnsMessage = QStringLiteral("검색할 isbn이 없슴");
const QString kExportDone = QStringLiteral("엑셀다운로드 완료");

} // namespace

// The cookie jar is made once here and shared with each harvest, so list page cookies outlast
// single runs.
NewBooksWindow::NewBooksWindow(BiblioServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), cookies_(std::make_shared<platform::CookieJar>())
{
    setObjectName(QStringLiteral("frmKyobobook"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("신간도서 목록 검색"));
    buildUi();
}

// Stops a run still going; when closeEvent has already stopped it, this returns at once.
NewBooksWindow::~NewBooksWindow() { stopRun(); }

void NewBooksWindow::buildUi()
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);

    auto* categoryPanel = makeNamed<QGroupBox>(QStringLiteral("GroupBox8"), QStringLiteral("분야"), this);
    auto* boxes = new QGridLayout(categoryPanel);
    selectAllBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox4"), QStringLiteral("전체 선택"), categoryPanel);
    boxes->addWidget(selectAllBox_, 0, 0, 1, 2);
    // Boxes are appended in category order, so index i of categoryBoxes_ matches index i of
    // newBookCategories().
    for (const NewBookCategory& c : newBookCategories()) {
        auto* box = makeNamed<QCheckBox>(c.boxName, c.caption, categoryPanel);
        boxes->addWidget(box, c.row, c.column);
        categoryBoxes_ << box;
    }
    // Grid row 16 takes any spare height of the panel.
    boxes->setRowStretch(16, 1);
    outer->addWidget(categoryPanel);

    auto* right = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    auto* progressColumn = new QVBoxLayout;
    auto* progressGroup = makeNamed<QGroupBox>(QStringLiteral("GroupBox6"), QStringLiteral("진행상황"), this);
    auto* progressLayout = new QVBoxLayout(progressGroup);
    // The progress line keeps its width whatever it says: a long text is cut.
    progressLine_ = makeNamed<holdings::ElidedLabel>(QStringLiteral("Label14"), 420, progressGroup);
    progressLine_->setAutoFillBackground(true);
    QPalette white = progressLine_->palette();
    white.setColor(QPalette::Window, Qt::white);
    progressLine_->setPalette(white);
    progressLayout->addWidget(progressLine_);
    progressColumn->addWidget(progressGroup);
    gauge_ = makeNamed<QProgressBar>(QStringLiteral("Gauge1"), this);
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    QPalette red = gauge_->palette();
    red.setColor(QPalette::Highlight, Qt::red);
    gauge_->setPalette(red);
    progressColumn->addWidget(gauge_);
    auto* buttons = new QHBoxLayout;
    harvestButton_ = makeNamed<QPushButton>(QStringLiteral("Button7"), QStringLiteral("분야별 신간검색 시작"), this);
    auto* saveButton = makeNamed<QPushButton>(QStringLiteral("Button1"), QStringLiteral("엑셀저장"), this);
    for (QPushButton* b : {harvestButton_, saveButton}) {
        QFont large = b->font();
        // Both buttons get a font 1.4 times larger; for example, 9 points become 12.6.
        large.setPointSizeF(large.pointSizeF() * 1.4);
        b->setFont(large);
        b->setMinimumHeight(40);
        buttons->addWidget(b);
    }
    progressColumn->addLayout(buttons);
    top->addLayout(progressColumn);
    top->addWidget(plainLabel(QStringLiteral("검색건수"), QStringLiteral("Label2"), this), 0, Qt::AlignTop);
    bookCount_ = plainLabel(QString(), QStringLiteral("Label1"), this);
    bookCount_->setMinimumWidth(60);
    top->addWidget(bookCount_, 0, Qt::AlignTop);
    notFoundList_ = makeNamed<QPlainTextEdit>(QStringLiteral("Memo3"), this);
    notFoundList_->setLineWrapMode(QPlainTextEdit::NoWrap);
    notFoundList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    notFoundList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    notFoundList_->setMaximumHeight(140);
    top->addWidget(notFoundList_, 1);
    right->addLayout(top);

    // The grid starts with one row; startLookup resets it to the same single row.
    model_ = new ItemGridModel(1, kNewBookColumns, this);
    model_->setHorizontalHeaderLabels(newBookHeaders());
    grid_ = makeNamed<QTableView>(QStringLiteral("AdvColumnGrid1"), this);
    grid_->setModel(model_);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid_->verticalHeader()->hide();
    using namespace holdings::valueform;
    holdings::fitColumnsToForms(grid_, {{nbNo, kCount}, {nbIsbn, kIsbn}, {nbIsbn13, kIsbn}, {nbPubDate, kDate},
                                        {nbPriceSales, kPrice}, {nbPriceStandard, kPrice}, {nbPages, kCount}});
    right->addWidget(grid_, 1);
    outer->addLayout(right, 1);

    connect(selectAllBox_, &QCheckBox::clicked, this, &NewBooksWindow::setAllCategories);
    connect(harvestButton_, &QPushButton::clicked, this, &NewBooksWindow::startHarvest);
    connect(saveButton, &QPushButton::clicked, this, &NewBooksWindow::saveGrid);
}

// ---------------------------------------------------------------------------
// Grid

void NewBooksWindow::setAllCategories(bool checked)
{
    for (QCheckBox* box : categoryBoxes_)
        box->setChecked(checked);
}

void NewBooksWindow::setProgress(const QString& text)
{
    progressLine_->setText(text);
    // repaint draws at once rather than at the next event loop turn, so each message set within
    // one call sequence, as in harvestCompleted, reaches the screen.
    progressLine_->repaint();
}

// ---------------------------------------------------------------------------
// Harvest

void NewBooksWindow::startHarvest()
{
    // A click during a harvest or lookup is ignored; the button is also disabled until endRun.
    if (running())
        return;
    setProgress(QString());
    QStringList codes;
    // Codes are taken in box order, so the harvest visits categories in that order.
    for (int i = 0; i < categoryBoxes_.size(); ++i)
        if (categoryBoxes_[i]->isChecked())
            codes << newBookCategories().at(i).code;
    if (codes.isEmpty()) {
        platform::showMessage(kNoCategoryMessage, this);
        return;
    }
    NewBooksSite site;
    try {
        // Both services are settled first: a harvest whose lookup cannot run is of no use.
        site = services_.newReleaseSite();
        // The endpoint is kept for the lookup that follows the harvest.
        endpoint_ = services_.openInterface();
    } catch (const std::exception& e) {
        // hosts.json or copyprobe.ini lacks what the list needs: the clerk fixes the file.
        platform::showWarning(QString::fromUtf8(e.what()), this);
        return;
    }

    auto* run = new NewBooksHarvest(site, codes, cookies_);
    harvest_ = run;
    // Handlers act only while runGeneration_ still equals this run's number. For example, the
    // harvest gets 1, startLookup raises it to 2 and endRun to 3, so anything the harvest sends
    // after its completion, and anything the lookup sends after its end, is ignored.
    const quint64 generation = ++runGeneration_;
    const auto current = [this, generation] { return generation == runGeneration_; };
    // The run deletes itself once its thread has finished, which also nulls harvest_ if it still
    // points there.
    connect(run, &QThread::finished, run, &QObject::deleteLater);
    connect(run, &NewBooksHarvest::categoryStarted, this, [this, current](int) {
        if (!current())
            return;
        setProgress(kExtracting);
        // The gauge restarts for each category and counts its pages.
        gauge_->setRange(0, kNewBookPages);
        gauge_->setValue(0);
    });
    connect(run, &NewBooksHarvest::pageDone, this, [this, current](int page) {
        if (current())
            gauge_->setValue(page);
    });
    // Each category's codes are added to the work list as they arrive; cleaning waits for the end
    // of the harvest.
    connect(run, &NewBooksHarvest::categoryDone, this, [this, current](const QString& codes) {
        if (current())
            workList_ << codes;
    });
    // The host is captured by value because site is local to this call.
    connect(run, &NewBooksHarvest::failed, this,
            [this, current, host = site.host](const QString& reason, bool serverMayBeDown) {
                if (!current())
                    return;
                setProgress(kHarvestStopped + reason);
                // The run is ended before the warning, so the button is enabled and runEnded is
                // emitted before the warning appears.
                endRun();
                // No lookup follows: the user is warned why, as at the end of a lookup.
                platform::showWarning(listPagesNotice(reason, host, serverMayBeDown), this);
            });
    connect(run, &NewBooksHarvest::completed, this, [this, current] {
        if (current())
            harvestCompleted();
    });
    harvestButton_->setEnabled(false);
    run->start();
}

void NewBooksWindow::harvestCompleted()
{
    // The harvest is finished, so from here only lookup_ can keep running() true; the harvest
    // button stays disabled.
    harvest_ = nullptr;
    // Repeats and blank lines are removed from the whole list, and the progress line names each
    // step as cleanedWorkList reports it.
    workList_ = cleanedWorkList(workList_, [this](WorkListStep step) {
        setProgress(step == WorkListStep::RemovingRepeats ? kRemovingRepeats : kRemovingBlanks);
    });
    setProgress(kUpdating);
    setProgress(kHarvestDone);
    startLookup();
}

// ---------------------------------------------------------------------------
// Lookup

void NewBooksWindow::startLookup()
{
    gauge_->setValue(0);
    // Clearing to no rows and back to one drops the previous results and leaves one empty row.
    model_->setRowCount(0);
    model_->setRowCount(1);
    rowsWritten_ = 0;
    // With nothing to look up, the run ends here and no lookup thread is made.
    if (workList_.isEmpty()) {
        endRun();
        platform::showMessage(kNoIsbnsMessage, this);
        return;
    }
    // The gauge counts lines of the work list; lineDone moves it.
    gauge_->setRange(0, int(workList_.size()));
    gauge_->setValue(0);

    auto* run = new NewBooksLookup(endpoint_, workList_);
    lookup_ = run;
    // Failures are counted afresh for each lookup.
    failedLookups_ = FailedRequests(endpoint_);
    const quint64 generation = ++runGeneration_;
    const auto current = [this, generation] { return generation == runGeneration_; };
    connect(run, &QThread::finished, run, &QObject::deleteLater);
    connect(run, &NewBooksLookup::lineStarted, this, [this, current](int) {
        if (current())
            setProgress(kLookupWorking);
    });
    connect(run, &NewBooksLookup::rowReady, this, [this, current](const QStringList& row) {
        if (current())
            appendResultRow(row);
    });
    connect(run, &NewBooksLookup::notFound, this, [this, current](const QString& line) {
        if (current())
            notFoundList_->appendPlainText(line);
    });
    connect(run, &NewBooksLookup::requestFailed, this, [this, current](const QString& reason, FailureKind kind) {
        if (current())
            failedLookups_.add(reason, kind);
    });
    connect(run, &NewBooksLookup::lineDone, this, [this, current](int line) {
        if (current())
            gauge_->setValue(line);
    });
    connect(run, &NewBooksLookup::completed, this, [this, current] {
        if (current())
            lookupEnded(0);
    });
    connect(run, &NewBooksLookup::gaveUp, this, [this, current](int untried) {
        if (current())
            lookupEnded(untried);
    });
    run->start();
}

void NewBooksWindow::appendResultRow(const QStringList& row)
{
    // The row goes where the empty last row stood; a new empty row follows it.
    const int r = rowsWritten_;
    // The row count is raised if it does not reach row r yet. For example, for the first row r is
    // 0, its number cell reads 1, the count becomes 2 and the label shows 1.
    if (model_->rowCount() <= r)
        model_->setRowCount(r + 1);
    for (int c = 0; c < kNewBookColumns; ++c)
        model_->setItem(r, c, new QStandardItem(c == nbNo ? QString::number(r + 1) : row.value(c)));
    ++rowsWritten_;
    model_->setRowCount(rowsWritten_ + 1);
    bookCount_->setText(QString::number(rowsWritten_));
    // Scrolls to the empty row below the last written one.
    grid_->scrollTo(model_->index(rowsWritten_, 0));
}

void NewBooksWindow::lookupEnded(int untried)
{
    // Drops the trailing empty row; a grid of one row is left as it is.
    if (model_->rowCount() > 1)
        model_->setRowCount(model_->rowCount() - 1);
    // A lookup that gave up shows the first failure reason on the progress line.
    setProgress(untried > 0 ? kLookupStopped + failedLookups_.first : kLookupDone);
    endRun();
    // Books whose lookup failed are missing from the grid: the user is warned why once.
    if (failedLookups_.count > 0)
        platform::showWarning(failedLookups_.notice(untried), this);
}

void NewBooksWindow::endRun()
{
    harvest_ = nullptr;
    lookup_ = nullptr;
    // Raising the generation silences every handler of the run just ended.
    ++runGeneration_;
    harvestButton_->setEnabled(true);
    emit runEnded();
}

void NewBooksWindow::stopRun()
{
    // Raw pointers are taken before the guarded members are cleared, so the workers can still be
    // stopped after running() turns false.
    NewBooksHarvest* harvest = harvest_.data();
    NewBooksLookup* lookup = lookup_.data();
    if (!harvest && !lookup)
        return;
    harvest_ = nullptr;
    lookup_ = nullptr;
    // No signal of either stopped run is handled after this point.
    ++runGeneration_;
    if (harvest)
        platform::stopWorker(*harvest, [harvest] { harvest->requestStop(); });
    if (lookup)
        platform::stopWorker(*lookup, [lookup] { lookup->requestStop(); });
}

// ---------------------------------------------------------------------------
// Export

void NewBooksWindow::saveGrid()
{
    // The ISBN columns and the title are text cells, whatever they read like. A
    // workbook already there keeps its sheets: the grid goes above the rows of its
    // "ResultSheet", or into a new last sheet of that name.
    const QVector<QVector<platform::CellOut>> rows = gridSheetRows(*model_, 0, {nbIsbn, nbIsbn13, nbTitle});
    // The done message shows only when saveResultSheet returns true.
    if (saveResultSheet(this, QStringLiteral("엑셀저장"), QStringLiteral("신간도서목록.xlsx"), rows,
                        holdings::ExistingFile::WriteInto))
        platform::showMessage(kExportDone, this);
}

void NewBooksWindow::closeEvent(QCloseEvent* event)
{
    // The run is stopped before the base class closes the window, which is then deleted.
    stopRun();
    QWidget::closeEvent(event);
}
