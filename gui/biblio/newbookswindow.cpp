#include "gui/biblio/newbookswindow.h"

#include "core/biblio/newbooklist.h"
#include "core/net/httpclient.h"
#include "gui/biblio/resultsheet.h"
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
const QString kNoIsbnsMessage = QStringLiteral("검색할 isbn이 없슴");
const QString kExportDone = QStringLiteral("엑셀다운로드 완료");
constexpr int kStopWaitMs = 5000;

} // namespace

NewBooksWindow::NewBooksWindow(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), cookies_(std::make_shared<platform::CookieJar>())
{
    setObjectName(QStringLiteral("frmKyobobook"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("신간도서 목록 검색"));
    buildUi();
}

NewBooksWindow::~NewBooksWindow() { stopRun(); }

void NewBooksWindow::buildUi()
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);

    GroupBox8 = makeNamed<QGroupBox>(QStringLiteral("GroupBox8"), QStringLiteral("분야"), this);
    auto* boxes = new QGridLayout(GroupBox8);
    CheckBox4 = makeNamed<QCheckBox>(QStringLiteral("CheckBox4"), QStringLiteral("전체 선택"), GroupBox8);
    boxes->addWidget(CheckBox4, 0, 0, 1, 2);
    for (const NewBookCategory& c : newBookCategories()) {
        auto* box = makeNamed<QCheckBox>(c.boxName, c.caption, GroupBox8);
        boxes->addWidget(box, c.row, c.column);
        categoryBoxes << box;
    }
    boxes->setRowStretch(16, 1);
    outer->addWidget(GroupBox8);

    auto* right = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    auto* progressColumn = new QVBoxLayout;
    GroupBox6 = makeNamed<QGroupBox>(QStringLiteral("GroupBox6"), QStringLiteral("진행상황"), this);
    auto* g6 = new QVBoxLayout(GroupBox6);
    Label14 = plainLabel(QString(), QStringLiteral("Label14"), GroupBox6);
    Label14->setAutoFillBackground(true);
    QPalette white = Label14->palette();
    white.setColor(QPalette::Window, Qt::white);
    Label14->setPalette(white);
    Label14->setMinimumWidth(420);
    g6->addWidget(Label14);
    progressColumn->addWidget(GroupBox6);
    Gauge1 = makeNamed<QProgressBar>(QStringLiteral("Gauge1"), this);
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    QPalette red = Gauge1->palette();
    red.setColor(QPalette::Highlight, Qt::red);
    Gauge1->setPalette(red);
    progressColumn->addWidget(Gauge1);
    auto* buttons = new QHBoxLayout;
    Button7 = makeNamed<QPushButton>(QStringLiteral("Button7"), QStringLiteral("분야별 신간검색 시작"), this);
    Button1 = makeNamed<QPushButton>(QStringLiteral("Button1"), QStringLiteral("엑셀저장"), this);
    for (QPushButton* b : {Button7, Button1}) {
        QFont large = b->font();
        large.setPointSizeF(large.pointSizeF() * 1.4);
        b->setFont(large);
        b->setMinimumHeight(40);
        buttons->addWidget(b);
    }
    progressColumn->addLayout(buttons);
    top->addLayout(progressColumn);
    Label2 = plainLabel(QStringLiteral("검색건수"), QStringLiteral("Label2"), this);
    Label1 = plainLabel(QString(), QStringLiteral("Label1"), this);
    Label1->setMinimumWidth(60);
    top->addWidget(Label2, 0, Qt::AlignTop);
    top->addWidget(Label1, 0, Qt::AlignTop);
    Memo3 = makeNamed<QPlainTextEdit>(QStringLiteral("Memo3"), this);
    Memo3->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo3->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo3->setMaximumHeight(140);
    top->addWidget(Memo3, 1);
    right->addLayout(top);

    model_ = new QStandardItemModel(1, kNewBookColumns, this);
    model_->setHorizontalHeaderLabels(newBookHeaders());
    AdvColumnGrid1 = makeNamed<QTableView>(QStringLiteral("AdvColumnGrid1"), this);
    AdvColumnGrid1->setModel(model_);
    AdvColumnGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    AdvColumnGrid1->verticalHeader()->hide();
    right->addWidget(AdvColumnGrid1, 1);
    outer->addLayout(right, 1);

    connect(CheckBox4, &QCheckBox::clicked, this, &NewBooksWindow::CheckBox4Click);
    connect(Button7, &QPushButton::clicked, this, &NewBooksWindow::Button7Click);
    connect(Button1, &QPushButton::clicked, this, &NewBooksWindow::Button1Click);
}

// ---------------------------------------------------------------------------
// Grid

int NewBooksWindow::gridRowCount() const { return model_->rowCount() + 1; }

QString NewBooksWindow::cellText(int row, int column) const
{
    if (row == 0)
        return newBookHeaders().value(column);
    return model_->index(row - 1, column).data().toString();
}

QStringList NewBooksWindow::rowCells(int row) const
{
    QStringList cells;
    for (int c = 0; c < kNewBookColumns; ++c)
        cells << cellText(row, c);
    return cells;
}

void NewBooksWindow::CheckBox4Click()
{
    for (QCheckBox* box : categoryBoxes)
        box->setChecked(CheckBox4->isChecked());
}

void NewBooksWindow::setProgress(const QString& text)
{
    Label14->setText(text);
    Label14->repaint();
}

// ---------------------------------------------------------------------------
// Harvest

void NewBooksWindow::Button7Click()
{
    if (running())
        return;
    NewBookNextRow = 1;
    setProgress(QString());
    QStringList codes;
    for (int i = 0; i < categoryBoxes.size(); ++i)
        if (categoryBoxes[i]->isChecked())
            codes << newBookCategories().at(i).code;
    if (codes.isEmpty()) {
        platform::showMessage(kNoCategoryMessage, this);
        return;
    }
    NewBooksSite site;
    try {
        // Both services are settled first: a harvest whose lookup cannot run is of no use.
        site = services_.site ? services_.site() : newBooksSiteBesideProgram();
        endpoint_ = services_.endpoint ? services_.endpoint() : endpointBesideProgram();
    } catch (const std::exception& e) {
        platform::showMessage(QString::fromUtf8(e.what()), this);
        return;
    }

    auto* run = new NewBooksHarvest(site, codes, cookies_);
    harvest_ = run;
    const quint64 generation = ++runGeneration_;
    const auto current = [this, generation] { return generation == runGeneration_; };
    connect(run, &QThread::finished, run, &QObject::deleteLater);
    connect(run, &NewBooksHarvest::categoryStarted, this, [this, current](int) {
        if (!current())
            return;
        setProgress(kExtracting);
        Gauge1->setRange(0, kNewBookPages);
        Gauge1->setValue(0);
    });
    connect(run, &NewBooksHarvest::pageDone, this, [this, current](int page) {
        if (current())
            Gauge1->setValue(page);
    });
    connect(run, &NewBooksHarvest::categoryDone, this, [this, current](const QString& codes) {
        if (current())
            workList_ << codes;
    });
    connect(run, &NewBooksHarvest::failed, this, [this, current](const QString& reason) {
        if (!current())
            return;
        setProgress(kHarvestStopped + reason);
        endRun();
    });
    connect(run, &NewBooksHarvest::completed, this, [this, current] {
        if (current())
            harvestCompleted();
    });
    Button7->setEnabled(false);
    run->start();
}

void NewBooksWindow::harvestCompleted()
{
    harvest_ = nullptr;
    workList_ = splitListItems(workList_.join(QLatin1Char('\n')));
    setProgress(kRemovingRepeats);
    workList_ = withoutDuplicateIsbnLines(workList_);
    setProgress(kRemovingBlanks);
    workList_ = withoutBlankLines(workList_);
    setProgress(kUpdating);
    setProgress(kHarvestDone);
    startLookup();
}

// ---------------------------------------------------------------------------
// Lookup

void NewBooksWindow::startLookup()
{
    Gauge1->setValue(0);
    model_->setRowCount(0);
    model_->setRowCount(1);
    if (workList_.isEmpty()) {
        endRun();
        platform::showMessage(kNoIsbnsMessage, this);
        return;
    }
    Gauge1->setRange(0, int(workList_.size()));
    Gauge1->setValue(0);

    auto* run = new NewBooksLookup(endpoint_, workList_);
    lookup_ = run;
    const quint64 generation = ++runGeneration_;
    const auto current = [this, generation] { return generation == runGeneration_; };
    connect(run, &QThread::finished, run, &QObject::deleteLater);
    connect(run, &NewBooksLookup::lineStarted, this, [this, current](int) {
        if (current())
            setProgress(kLookupWorking);
    });
    connect(run, &NewBooksLookup::rowReady, this, [this, current](const QStringList& row) {
        if (current())
            writeRow(row);
    });
    connect(run, &NewBooksLookup::notFound, this, [this, current](const QString& line) {
        if (current())
            Memo3->appendPlainText(line);
    });
    connect(run, &NewBooksLookup::lineDone, this, [this, current](int line) {
        if (current())
            Gauge1->setValue(line);
    });
    connect(run, &NewBooksLookup::completed, this, [this, current] {
        if (current())
            lookupCompleted();
    });
    run->start();
}

void NewBooksWindow::writeRow(const QStringList& row)
{
    // The grid holds the header, the rows written so far and one empty last row.
    const int r = NewBookNextRow - 1;
    if (model_->rowCount() <= r)
        model_->setRowCount(r + 1);
    for (int c = 0; c < kNewBookColumns; ++c)
        model_->setItem(r, c, new QStandardItem(c == nbNo ? QString::number(NewBookNextRow) : row.value(c)));
    ++NewBookNextRow;
    model_->setRowCount(NewBookNextRow);
    Label1->setText(QString::number(NewBookNextRow - 1));
    AdvColumnGrid1->scrollTo(model_->index(NewBookNextRow - 1, 0));
}

void NewBooksWindow::lookupCompleted()
{
    if (model_->rowCount() > 1)
        model_->setRowCount(model_->rowCount() - 1);
    setProgress(kLookupDone);
    endRun();
}

void NewBooksWindow::endRun()
{
    harvest_ = nullptr;
    lookup_ = nullptr;
    ++runGeneration_;
    Button7->setEnabled(true);
    emit runEnded();
}

void NewBooksWindow::stopRun()
{
    NewBooksHarvest* harvest = harvest_.data();
    NewBooksLookup* lookup = lookup_.data();
    if (!harvest && !lookup)
        return;
    harvest_ = nullptr;
    lookup_ = nullptr;
    ++runGeneration_;
    // A request under way ends within a fraction of a second of the stop; a run still
    // busy after the wait deletes itself when it ends.
    if (harvest) {
        harvest->requestStop();
        harvest->wait(kStopWaitMs);
    }
    if (lookup) {
        lookup->requestStop();
        lookup->wait(kStopWaitMs);
    }
}

// ---------------------------------------------------------------------------
// Export

void NewBooksWindow::Button1Click()
{
    // The ISBN columns and the title are text cells, whatever they read like.
    const QVector<QVector<platform::CellOut>> rows = gridSheetRows(*model_, 0, {nbIsbn, nbIsbn13, nbTitle});
    if (saveResultSheet(this, QStringLiteral("엑셀저장"), QStringLiteral("신간도서목록.xlsx"), rows))
        platform::showMessage(kExportDone, this);
}

void NewBooksWindow::closeEvent(QCloseEvent* event)
{
    stopRun();
    QWidget::closeEvent(event);
}
