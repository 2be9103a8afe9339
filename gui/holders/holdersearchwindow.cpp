#include "gui/holders/holdersearchwindow.h"

#include "core/checker/hosttable.h"
#include "core/holders/holdersgateway.h"
#include "core/text/textfilters.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/panelmover.h"
#include "gui/widgets/tcolor.h"
#include "gui/widgets/messagebox.h"
#include "gui/browser/hiddenbrowser.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>

using holdings::fromTColor;
using platform::CellOut;

const QString HolderSearchWindow::kStoppedMessage = QStringLiteral("검색 중지");
const QString HolderSearchWindow::kNoDatabaseMessage = QStringLiteral("DB를 선택하세요!");
const QString HolderSearchWindow::kNoHostMessage = QStringLiteral(
    "소장처 검색 서버가 설정되어 있지 않습니다.\n프로그램 폴더의 hosts.json에 \"union-catalogue-gateway\" 항목을 "
    "추가하세요.");
const QString HolderSearchWindow::kImportFailedMessage = QStringLiteral("작업이 취소되었습니다. Data확인요망-");

namespace {

const QStringList kHeaders = {
    QStringLiteral("연번"),   QStringLiteral("ISBN"),         QStringLiteral("도서명"), QStringLiteral("저자"),
    QStringLiteral("출판사"), QStringLiteral("발행년(월일)"), QStringLiteral("정가"),   QStringLiteral("비고(메모)"),
    QStringLiteral("페이지"), QStringLiteral("소장처"),
};

// Runs the search page's own detail script and tells whether it could be run: false
// when the page has no such script (no hit) or the script failed before navigating.
const QString kDetailScript = QStringLiteral(
    "(function(){ if (typeof detail !== 'function') return false;"
    " try { detail(0); return true; } catch (e) { return false; } })()");

// Integers that a spreadsheet would show unchanged; everything else stays text.
QPushButton* button(const QString& caption, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

HolderSearchWindow::HolderSearchWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmSojang"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("도서 소장처 검색"));
    buildUi();

    WebBrowser1 = new platform::HiddenBrowser(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    connect(WebBrowser1, &platform::HiddenBrowser::documentComplete, this,
            [this](quint64 ticket, bool ok, const QUrl&, const QString& html) {
                WebBrowser1DocumentComplete(ticket, ok, html);
            });

    pageTimer_ = new QTimer(this);
    pageTimer_->setSingleShot(true);
    connect(pageTimer_, &QTimer::timeout, this, &HolderSearchWindow::pageTimedOut);

    // FormCreate: double-buffered drawing is Qt's own; the result group starts hidden.
    GroupBox4->hide();
    Timer1->start(1000);
    Timer1Timer();
}

HolderSearchWindow::~HolderSearchWindow()
{
    // The browser goes first, while the window can still ignore its last signals.
    pageTimer_->stop();
    Timer1->stop();
    WebBrowser1->disconnect(this);
    delete WebBrowser1;
    WebBrowser1 = nullptr;
}

void HolderSearchWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 0);

    // Top bar: database choice, buttons, stop box.
    auto* top = new QHBoxLayout;
    RadioGroup2 = new QGroupBox(QStringLiteral("DB선택"), this);
    RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
    RadioGroup2Buttons = new QButtonGroup(RadioGroup2);
    RadioGroup2Buttons->setExclusive(true);
    auto* dbLayout = new QVBoxLayout(RadioGroup2);
    const QStringList databases = {QStringLiteral("국립중앙도서관  (전국도서관소장자료)"),
                                   QStringLiteral("한국교육학술정보원  (전국대학소장자료)")};
    for (int i = 0; i < databases.size(); ++i) {
        auto* r = new QRadioButton(databases[i], RadioGroup2);
        r->setObjectName(QStringLiteral("RadioGroup2_%1").arg(i));
        RadioGroup2Buttons->addButton(r, i);
        dbLayout->addWidget(r);
    }
    top->addWidget(RadioGroup2);

    btnElxImport = button(QStringLiteral("대상목록(엑셀)불러오기"), QStringLiteral("btnElxImport"), this);
    btnExe = button(QStringLiteral("처음부터 검색"), QStringLiteral("btnExe"), this);
    btnSelExe = button(QStringLiteral("선택행부터 검색"), QStringLiteral("btnSelExe"), this);
    CheckBox2 = new QCheckBox(QStringLiteral("중지"), this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    btnResultClr = button(QStringLiteral("결과값 삭제"), QStringLiteral("btnResultClr"), this);
    Btn_ALLClear = button(QStringLiteral("모든 내용삭제"), QStringLiteral("Btn_ALLClear"), this);
    btnResultSave = button(QStringLiteral("검색결과 엑셀 다운로드"), QStringLiteral("btnResultSave"), this);
    for (QWidget* w : {static_cast<QWidget*>(btnElxImport), static_cast<QWidget*>(btnExe),
                       static_cast<QWidget*>(btnSelExe), static_cast<QWidget*>(CheckBox2),
                       static_cast<QWidget*>(btnResultClr), static_cast<QWidget*>(Btn_ALLClear),
                       static_cast<QWidget*>(btnResultSave)})
        top->addWidget(w);
    top->addStretch(1);
    outer->addLayout(top);

    // Progress line.
    auto* progress = new QHBoxLayout;
    Label1 = plainLabel(QString(), QStringLiteral("Label1"), this);
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setRange(0, 0);
    Gauge1->setValue(0);
    Label3 = plainLabel(QString(), QStringLiteral("Label3"), this);
    Label3->hide();
    progress->addWidget(Label1);
    progress->addWidget(Gauge1, 1);
    progress->addWidget(Label3);
    outer->addLayout(progress);

    // The book grid: header row plus one empty book row.
    AdvColumnGrid1 = new QTableWidget(1, kColumns, this);
    AdvColumnGrid1->setObjectName(QStringLiteral("AdvColumnGrid1"));
    AdvColumnGrid1->setHorizontalHeaderLabels(kHeaders);
    AdvColumnGrid1->horizontalHeader()->setSectionsMovable(true);
    AdvColumnGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    AdvColumnGrid1->horizontalHeader()->setStretchLastSection(true);
    AdvColumnGrid1->setColumnWidth(colSerial, 50);
    AdvColumnGrid1->setColumnWidth(colIsbn, 130);
    AdvColumnGrid1->setColumnWidth(2, 260);
    outer->addWidget(AdvColumnGrid1, 1);

    // Status bar: caption, elapsed time, clock.
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    statusCaption = plainLabel(QStringLiteral("작업소요시간 :"), QStringLiteral("StatusPanel0"), StatusBar1);
    statusElapsed = plainLabel(QString(), QStringLiteral("StatusPanel1"), StatusBar1);
    statusClock = plainLabel(QString(), QStringLiteral("StatusPanel2"), StatusBar1);
    statusElapsed->setMinimumWidth(220);
    StatusBar1->addWidget(statusCaption);
    StatusBar1->addWidget(statusElapsed);
    StatusBar1->addWidget(statusClock, 1);
    outer->addWidget(StatusBar1);

    // The result download group, floating over the grid.
    GroupBox4 = new QGroupBox(QStringLiteral("결과다운로드"), this);
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
    GroupBox4->setAutoFillBackground(true);
    auto* g4 = new QVBoxLayout(GroupBox4);
    RadioGroup1 = new QGroupBox(QStringLiteral("다운로드 형식선택"), GroupBox4);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1Buttons = new QButtonGroup(RadioGroup1);
    auto* r1 = new QVBoxLayout(RadioGroup1);
    auto* screen = new QRadioButton(QStringLiteral("화면그대로 엑셀다운로드"), RadioGroup1);
    RadioGroup1Buttons->addButton(screen, 0);
    screen->setChecked(true);
    r1->addWidget(screen);
    RadioGroup1->setEnabled(false);
    g4->addWidget(RadioGroup1);
    AdvGlassButton2 = button(QStringLiteral("엑셀 다운로드 실행"), QStringLiteral("AdvGlassButton2"), GroupBox4);
    CheckBox1 = new QCheckBox(QStringLiteral("창닫기"), GroupBox4);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    g4->addWidget(AdvGlassButton2);
    g4->addWidget(CheckBox1);
    GroupBox4->adjustSize();
    GroupBox4->move(600, 90);

    Panel4 = plainLabel(QString(), QStringLiteral("Panel4"), this);
    Panel4->setFrameShape(QFrame::Panel);
    Panel4->setAutoFillBackground(true);
    Panel4->setAlignment(Qt::AlignCenter);
    Panel4->resize(260, 48);
    Panel4->move(400, 200);
    Panel4->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    connect(btnElxImport, &QPushButton::clicked, this, &HolderSearchWindow::btnElxImportClick);
    connect(btnExe, &QPushButton::clicked, this, &HolderSearchWindow::btnExeClick);
    connect(btnSelExe, &QPushButton::clicked, this, &HolderSearchWindow::btnSelExeClick);
    connect(CheckBox2, &QCheckBox::clicked, this, &HolderSearchWindow::CheckBox2Click);
    connect(btnResultClr, &QPushButton::clicked, this, &HolderSearchWindow::btnResultClrClick);
    connect(Btn_ALLClear, &QPushButton::clicked, this, &HolderSearchWindow::Btn_ALLClearClick);
    connect(btnResultSave, &QPushButton::clicked, this, &HolderSearchWindow::btnResultSaveClick);
    connect(AdvGlassButton2, &QPushButton::clicked, this, &HolderSearchWindow::AdvGlassButton2Click);
    connect(CheckBox1, &QCheckBox::clicked, this, &HolderSearchWindow::CheckBox1Click);
    connect(Timer1, &QTimer::timeout, this, &HolderSearchWindow::Timer1Timer);
}

// ---------------------------------------------------------------------------
// Gateway query and detail page

// ---------------------------------------------------------------------------
// Grid

int HolderSearchWindow::gridRowCount() const { return AdvColumnGrid1->rowCount() + 1; }

void HolderSearchWindow::setGridRowCount(int rows)
{
    AdvColumnGrid1->setRowCount(qMax(0, rows - 1));
}

QString HolderSearchWindow::cellText(int row, int column) const
{
    if (column < 0 || column >= kColumns)
        return QString();
    if (row == 0)
        return kHeaders.value(column);
    const QTableWidgetItem* it = AdvColumnGrid1->item(row - 1, column);
    return it ? it->text() : QString();
}

QTableWidgetItem* HolderSearchWindow::ensureItem(int row, int column)
{
    QTableWidgetItem* it = AdvColumnGrid1->item(row - 1, column);
    if (!it) {
        it = new QTableWidgetItem;
        // A new cell takes its row's colour.
        if (const QTableWidgetItem* first = AdvColumnGrid1->item(row - 1, column == 0 ? 1 : 0))
            it->setBackground(first->background());
        AdvColumnGrid1->setItem(row - 1, column, it);
    }
    return it;
}

void HolderSearchWindow::setCellText(int row, int column, const QString& text)
{
    if (row < 1 || row >= gridRowCount() || column < 0 || column >= kColumns)
        return;
    ensureItem(row, column)->setText(text);
}

QColor HolderSearchWindow::rowColor(int row) const
{
    const QTableWidgetItem* it = row >= 1 ? AdvColumnGrid1->item(row - 1, 0) : nullptr;
    if (!it || it->background().style() == Qt::NoBrush)
        return fromTColor(holdings::tcolor::White);
    return it->background().color();
}

void HolderSearchWindow::setRowColor(int row, const QColor& color)
{
    if (row < 1 || row >= gridRowCount())
        return;
    for (int c = 0; c < kColumns; ++c)
        ensureItem(row, c)->setBackground(color);
}

int HolderSearchWindow::currentGridRow() const
{
    const int r = AdvColumnGrid1->currentRow();
    return r < 0 ? 0 : r + 1;
}

void HolderSearchWindow::setCurrentGridRow(int row)
{
    if (row < 1 || row >= gridRowCount())
        return;
    AdvColumnGrid1->setCurrentCell(row - 1, qMax(0, AdvColumnGrid1->currentColumn()));
}

int HolderSearchWindow::database() const { return RadioGroup2Buttons->checkedId(); }

void HolderSearchWindow::setDatabase(int database)
{
    if (QAbstractButton* b = RadioGroup2Buttons->button(database))
        b->setChecked(true);
}

void HolderSearchWindow::setCatalogueHosts(std::shared_ptr<const engine::HostTable> hosts) { hosts_ = std::move(hosts); }

// ---------------------------------------------------------------------------
// Crawl

QString HolderSearchWindow::gatewayHost()
{
    std::shared_ptr<const engine::HostTable> hosts = hosts_;
    if (!hosts) {
        try {
            hosts = std::make_shared<engine::HostTable>(engine::HostTable::loadBesideProgram());
        } catch (const std::exception& e) {
            platform::showError(QString::fromUtf8(e.what()), this);
            return QString();
        }
    }
    const std::optional<engine::HostEntry> entry = hosts->find(holders::kGatewayHostKey);
    if (!entry || entry->host.isEmpty()) {
        platform::showMessage(kNoHostMessage, this);
        return QString();
    }
    return entry->host;
}

void HolderSearchWindow::btnExeClick() { startCrawl(0); }

void HolderSearchWindow::btnSelExeClick() { startCrawl(currentGridRow()); }

void HolderSearchWindow::startCrawl(int fromRow)
{
    // Without a database there is no query address.
    if (database() == NoDatabase) {
        platform::showMessage(kNoDatabaseMessage, this);
        return;
    }
    const QString host = gatewayHost();
    if (host.isEmpty())
        return;

    // A start begins afresh: a row still waiting for its page is given up.
    cancelPending();
    gatewayHost_ = host;
    bCrawling = true;
    CrawlStartTime = QDateTime::currentDateTime();
    const int last = gridRowCount() - 1;
    Gauge1->setRange(0, last);
    Gauge1->setValue(0);
    CrawlRow = fromRow;
    CrawlStep = 0;
    Label1->setText(QString::number(CrawlRow) + QLatin1Char('/') + QString::number(last));
    Label1->repaint();
    pageCrawling();
}

void HolderSearchWindow::pageCrawling()
{
    if (!bCrawling) {
        platform::showMessage(kStoppedMessage, this);
        return;
    }
    ++CrawlRow;
    if (CrawlRow > gridRowCount() - 1) {
        bCrawling = false;
        return;
    }
    setRowColor(CrawlRow, fromTColor(holdings::tcolor::Lime));
    CrawlStep = 0;
    busy_ = true;
    const int db = database() == UniversityLibraries ? UniversityLibraries : NationalLibrary;
    const QUrl url = holders::gatewayQuery(gatewayHost_, cellText(CrawlRow, colIsbn), cellText(CrawlRow, colPubDate),
                                         db == NationalLibrary ? holders::GatewayDatabase::National
                                                               : holders::GatewayDatabase::Universities);
    pageTimer_->start(pageTimeoutMs_);
    searchTicket_ = WebBrowser1->navigate(url);
}

void HolderSearchWindow::WebBrowser1DocumentComplete(quint64 ticket, bool ok, const QString& html)
{
    // Only the pages of the row under way count: its search page, then the detail page
    // that the search page's own script opens.
    if (!busy_)
        return;
    if (CrawlStep == 1 && ticket == detailTicket_) {
        finishRow(ok ? holders::holdersFromDetailPage(html) : QString());
        return;
    }
    if (CrawlStep != 0 || ticket != searchTicket_)
        return;
    if (!ok) {
        finishRow(QString());
        return;
    }
    CrawlStep = 1;
    pageTimer_->start(pageTimeoutMs_);
    const quint64 generation = stepGeneration_;
    QPointer<HolderSearchWindow> self(this);
    detailTicket_ = WebBrowser1->runScriptNavigation(kDetailScript, [self, generation](const QVariant& ran) {
        if (self)
            self->detailScriptRan(ran, generation);
    });
}

void HolderSearchWindow::detailScriptRan(const QVariant& ran, quint64 generation)
{
    // A search page without a hit has nothing to open: the row gets its empty result
    // at once instead of after the time-out.
    if (generation != stepGeneration_ || !busy_ || CrawlStep != 1)
        return;
    if (ran.typeId() == QMetaType::Bool && !ran.toBool())
        finishRow(QString());
}

void HolderSearchWindow::finishRow(const QString& result)
{
    pageTimer_->stop();
    ++stepGeneration_;
    busy_ = false;
    // The grid may have been cleared meanwhile.
    if (CrawlRow <= gridRowCount() - 1) {
        setCellText(CrawlRow, colHolders, result);
        setRowColor(CrawlRow, fromTColor(holdings::tcolor::Cream));
        setCurrentGridRow(CrawlRow);
    }
    CrawlStep = 0;
    pageCrawling();
}

void HolderSearchWindow::pageTimedOut()
{
    if (!busy_)
        return;
    // The page never came: leave it and go on with an empty result.
    WebBrowser1->reset();
    finishRow(QString());
}

void HolderSearchWindow::cancelPending()
{
    pageTimer_->stop();
    ++stepGeneration_;
    CrawlStep = 0;
    if (busy_) {
        busy_ = false;
        WebBrowser1->reset();
    }
}

void HolderSearchWindow::CheckBox2Click()
{
    bCrawling = !CheckBox2->isChecked();
}

void HolderSearchWindow::Timer1Timer()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The clock shows local time; the zone name adds nothing.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    timeFormat = timeFormat.replace(zone, QStringLiteral(" ")).trimmed();
    statusClock->setText(locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                         + locale.toString(now.time(), timeFormat));
    if (bCrawling && CrawlStartTime.isValid())
        statusElapsed->setText(holders::elapsedText(CrawlStartTime.msecsTo(now)));
}


// ---------------------------------------------------------------------------
// Workbook import and export

void HolderSearchWindow::btnElxImportClick()
{
    const QString path =
        holdings::FileHooks::askOpenPath(this, QString(), QStringLiteral("Xls Files(*.xls,*.xlsx) (*.xls *.xlsx)"));
    if (path.isEmpty())
        return;
    importWorkbook(path);
}

bool HolderSearchWindow::importWorkbook(const QString& path)
{
    Label3->setText(QStringLiteral("엑셀파일을 읽는중..기다려주세요"));
    Label3->show();
    Label3->repaint();

    platform::SheetData sheet;
    try {
        sheet = platform::readFirstSheet(path);
    } catch (const std::exception& e) {
        Label3->hide();
        platform::showMessage(kImportFailedMessage + QString::fromUtf8(e.what()), this);
        return false;
    }

    // Sheet row 1 holds the headers; rows 2 to n are books in the grid's column order.
    const int n = sheet.rowCount();
    setGridRowCount(1);  // the old rows go with their colours
    setGridRowCount(qMax(1, n));
    const QString separator = QStringLiteral("   /   ");
    Label1->setText(QStringLiteral("0") + separator + QString::number(qMax(0, n - 1)));
    Gauge1->setRange(0, qMax(0, n - 1));
    Gauge1->setValue(0);
    for (int r = 2; r <= n; ++r) {
        for (int c = 1; c <= kColumns; ++c)
            setCellText(r - 1, c - 1, sheet.cell(r, c));
        Gauge1->setValue(r - 1);
        Label1->setText(QString::number(r - 1) + separator + QString::number(n - 1));
        if ((r - 1) % 200 == 0 || r == n)
            Label1->repaint();
    }
    Label3->hide();
    return true;
}

QVector<QVector<CellOut>> HolderSearchWindow::exportTable() const
{
    // The columns as the user sees them, moved columns included.
    const QHeaderView* header = AdvColumnGrid1->horizontalHeader();
    QVector<int> columns;
    for (int v = 0; v < kColumns; ++v)
        columns << header->logicalIndex(v);

    QVector<QVector<CellOut>> table;
    for (int r = 0; r < gridRowCount(); ++r) {
        QVector<CellOut> line;
        for (int c : columns) {
            const QString text = cellText(r, c);
            // Headers and ISBNs stay text.
            line << holdings::exportCell(text, r == 0 || c == colIsbn);
        }
        table << line;
    }
    return table;
}

bool HolderSearchWindow::writeWorkbook(const QVector<QVector<CellOut>>& table, const QString& defaultName)
{
    return holdings::saveWorkbookAs(this, QStringLiteral("엑셀 다운로드"), table, defaultName, [this](bool busy) {
        if (!busy) {
            Panel4->hide();
            return;
        }
        Panel4->setText(QStringLiteral("엑셀 다운로드 중.."));
        Panel4->show();
        Panel4->raise();
        Panel4->repaint();
    });
}

void HolderSearchWindow::AdvGlassButton2Click()
{
    writeWorkbook(exportTable(), QStringLiteral("소장처검색결과.xlsx"));
}

void HolderSearchWindow::btnResultSaveClick() { holdings::togglePanel(GroupBox4, CheckBox1); }

void HolderSearchWindow::CheckBox1Click() { holdings::panelCloseBoxClicked(GroupBox4, CheckBox1); }

// ---------------------------------------------------------------------------
// Clearing

void HolderSearchWindow::btnResultClrClick()
{
    const QColor white = fromTColor(holdings::tcolor::White);
    for (int r = 1; r < gridRowCount(); ++r) {
        setCellText(r, colHolders, QString());
        setRowColor(r, white);
    }
}

void HolderSearchWindow::Btn_ALLClearClick()
{
    const QColor white = fromTColor(holdings::tcolor::White);
    for (int r = 1; r < gridRowCount(); ++r) {
        for (int c = 0; c < kColumns; ++c)
            setCellText(r, c, QString());
        setRowColor(r, white);
    }
    setGridRowCount(2);
}

void HolderSearchWindow::closeEvent(QCloseEvent* event)
{
    // FormClose: the crawl ends with the window; a page that completes later finds
    // nothing waiting for it.
    cancelPending();
    bCrawling = false;
    Timer1->stop();
    QWidget::closeEvent(event);
}
