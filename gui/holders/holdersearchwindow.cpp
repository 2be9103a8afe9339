/*
 * Drives the holding-institution search: the start buttons begin a crawl that walks the book rows
 * one at a time, and each row passes through a small state machine of crawlStep_ (0 waiting for
 * the search page, 1 waiting for the detail page), busy_, and the two browser tickets.
 * documentComplete, detailScriptRan and pageTimedOut can each end a row through finishRow, which
 * writes the result and calls pageCrawling for the next row, so the crawl only moves on from these
 * callbacks. stepGeneration_ is bumped whenever a wait ends, so a script answer belonging to an
 * earlier wait is dropped. Import and export move the grid to and from a workbook, and a
 * one-second timer keeps the clock and elapsed-time labels current.
 */
#include "gui/holders/holdersearchwindow.h"

#include "core/checker/hosttable.h"
#include "core/holders/holdersgateway.h"
#include "core/text/textfilters.h"
#include "gui/search/bookgrid.h"
#include "gui/search/booktablemodel.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/sheetimport.h"
#include "gui/widgets/panelmover.h"
#include "gui/widgets/tcolor.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"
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
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>

using holdings::fromTColor;
using holdings::makeNamed;
using holdings::plainLabel;
using platform::CellOut;

const QString HolderSearchWindow::kStoppedMessage = QStringLiteral("검색 중지");
const QString HolderSearchWindow::kNoDatabaseMessage = QStringLiteral("DB를 선택하세요!");
const QString HolderSearchWindow::kNoHostMessage = QStringLiteral(
    "소장처 검색 서버가 설정되어 있지 않습니다.\nhosts.json에 \"union-catalogue-gateway\" 항목을 추가하세요.");
const QString HolderSearchWindow::kImportFailedMessage = QStringLiteral("작업이 취소되었습니다. Data확인요망-");

namespace {

// Ten headers, one per grid column, matching the Column enum: index 1 is the ISBN, 5 the
// publication date, 6 the price, 8 the pages and 9 the holders column the crawl fills.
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

} // namespace

HolderSearchWindow::HolderSearchWindow(QWidget* parent)
    : QWidget(parent), books_(new holdings::BookTableModel(kHeaders, {}, this))
{
    setObjectName(QStringLiteral("frmSojang"));
    // Closing deletes the window, so closeEvent's clean-up is followed by the destructor.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("도서 소장처 검색"));
    // One book row under the header row (row 0), so the grid starts with a row to type into.
    books_->setBookRowCount(1);
    buildUi();

    browser_ = makeNamed<platform::HiddenBrowser>(QStringLiteral("WebBrowser1"), this);
    // The page's URL is dropped; the crawl matches pages only by the ticket that navigate or
    // runScriptNavigation returned.
    connect(browser_, &platform::HiddenBrowser::documentComplete, this,
            [this](quint64 ticket, bool ok, const QUrl&, const QString& html) { documentComplete(ticket, ok, html); });

    pageTimer_ = new QTimer(this);
    // Single-shot: each wait restarts it with pageTimeoutMs_, and finishRow or cancelPending stops
    // it.
    pageTimer_->setSingleShot(true);
    connect(pageTimer_, &QTimer::timeout, this, &HolderSearchWindow::pageTimedOut);

    // Creation: the result group starts hidden, the clock runs.
    exportPanel_->hide();
    clockTimer_->start(1000);
    updateClock();
}

HolderSearchWindow::~HolderSearchWindow()
{
    // The browser goes first, while the window can still ignore its last signals.
    pageTimer_->stop();
    clockTimer_->stop();
    browser_->disconnect(this);
    delete browser_;
    browser_ = nullptr;
}

void HolderSearchWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 0);

    // Top bar: database choice, buttons, stop box.
    auto* top = new QHBoxLayout;
    auto* databaseBox = makeNamed<QGroupBox>(QStringLiteral("RadioGroup2"), QStringLiteral("DB선택"), this);
    databases_ = new QButtonGroup(databaseBox);
    databases_->setExclusive(true);
    auto* dbLayout = new QVBoxLayout(databaseBox);
    const QStringList databases = {QStringLiteral("국립중앙도서관  (전국도서관소장자료)"),
                                   QStringLiteral("한국교육학술정보원  (전국대학소장자료)")};
    for (int i = 0; i < databases.size(); ++i) {
        auto* r = makeNamed<QRadioButton>(QStringLiteral("RadioGroup2_%1").arg(i), databases[i], databaseBox);
        // Ids 0 and 1 equal NationalLibrary and UniversityLibraries; no button starts checked, so
        // checkedId() gives -1, which is NoDatabase, until the user picks one.
        databases_->addButton(r, i);
        dbLayout->addWidget(r);
    }
    top->addWidget(databaseBox);

    importButton_ = makeNamed<QPushButton>(QStringLiteral("btnElxImport"), QStringLiteral("대상목록(엑셀)불러오기"), this);
    startFirstButton_ = makeNamed<QPushButton>(QStringLiteral("btnExe"), QStringLiteral("처음부터 검색"), this);
    startCurrentButton_ = makeNamed<QPushButton>(QStringLiteral("btnSelExe"), QStringLiteral("선택행부터 검색"), this);
    stopBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox2"), QStringLiteral("중지"), this);
    clearResultsButton_ = makeNamed<QPushButton>(QStringLiteral("btnResultClr"), QStringLiteral("결과값 삭제"), this);
    clearAllButton_ = makeNamed<QPushButton>(QStringLiteral("Btn_ALLClear"), QStringLiteral("모든 내용삭제"), this);
    exportPanelButton_ = makeNamed<QPushButton>(QStringLiteral("btnResultSave"), QStringLiteral("검색결과 엑셀 다운로드"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{importButton_, startFirstButton_, startCurrentButton_, stopBox_,
                                                      clearResultsButton_, clearAllButton_, exportPanelButton_})
        top->addWidget(w);
    top->addStretch(1);
    outer->addLayout(top);

    // Progress line.
    auto* progress = new QHBoxLayout;
    rowCounter_ = plainLabel(QString(), QStringLiteral("Label1"), this);
    gauge_ = makeNamed<QProgressBar>(QStringLiteral("Gauge1"), this);
    holdings::resetGauge(gauge_);
    gauge_->setTextVisible(false);
    readingCaption_ = plainLabel(QString(), QStringLiteral("Label3"), this);
    readingCaption_->hide();
    progress->addWidget(rowCounter_);
    progress->addWidget(gauge_, 1);
    progress->addWidget(readingCaption_);
    outer->addLayout(progress);

    // The book grid: header row plus one empty book row.
    bookGrid_ = makeNamed<QTableView>(QStringLiteral("AdvColumnGrid1"), this);
    bookGrid_->setModel(books_);
    // Keeps books_->currentRow() and the view's current cell in step both ways; the current-row
    // start button and finishRow depend on this.
    holdings::linkCurrentRow(bookGrid_, books_);
    bookGrid_->horizontalHeader()->setSectionsMovable(true);
    bookGrid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    bookGrid_->horizontalHeader()->setStretchLastSection(true);
    bookGrid_->setColumnWidth(colSerial, 50);
    bookGrid_->setColumnWidth(colIsbn, 130);
    bookGrid_->setColumnWidth(2, 260);
    using namespace holdings::valueform;
    holdings::fitColumnsToForms(bookGrid_, {{colSerial, kCount}, {colIsbn, kTypedIsbn}, {colPubDate, kDate},
                                            {colPrice, kPrice}, {colPages, kCount}});
    outer->addWidget(bookGrid_, 1);

    // Status bar: caption, elapsed time, clock.
    auto* statusBar = makeNamed<QStatusBar>(QStringLiteral("StatusBar1"), this);
    statusBar->setSizeGripEnabled(false);
    elapsedLabel_ = plainLabel(QString(), QStringLiteral("StatusPanel1"), statusBar);
    clockLabel_ = plainLabel(QString(), QStringLiteral("StatusPanel2"), statusBar);
    elapsedLabel_->setMinimumWidth(220);
    statusBar->addWidget(plainLabel(QStringLiteral("작업소요시간 :"), QStringLiteral("StatusPanel0"), statusBar));
    statusBar->addWidget(elapsedLabel_);
    statusBar->addWidget(clockLabel_, 1);
    outer->addWidget(statusBar);

    // The result download group, floating over the grid.
    exportPanel_ = makeNamed<QGroupBox>(QStringLiteral("GroupBox4"), QStringLiteral("결과다운로드"), this);
    exportPanel_->setAutoFillBackground(true);
    auto* g4 = new QVBoxLayout(exportPanel_);
    auto* layouts = makeNamed<QGroupBox>(QStringLiteral("RadioGroup1"), QStringLiteral("다운로드 형식선택"), exportPanel_);
    auto* layoutButtons = new QButtonGroup(layouts);
    auto* r1 = new QVBoxLayout(layouts);
    auto* screen = new QRadioButton(QStringLiteral("화면그대로 엑셀다운로드"), layouts);
    layoutButtons->addButton(screen, 0);
    screen->setChecked(true);
    r1->addWidget(screen);
    // Only one download form exists, so the choice is shown but cannot be changed.
    layouts->setEnabled(false);
    g4->addWidget(layouts);
    auto* exportButton
        = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton2"), QStringLiteral("엑셀 다운로드 실행"), exportPanel_);
    exportPanelCloseBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox1"), QStringLiteral("창닫기"), exportPanel_);
    g4->addWidget(exportButton);
    g4->addWidget(exportPanelCloseBox_);
    exportPanel_->adjustSize();
    exportPanel_->move(600, 90);

    // Another floating child, shown by exportResults while a save is under way.
    exportNotice_ = plainLabel(QString(), QStringLiteral("Panel4"), this);
    exportNotice_->setFrameShape(QFrame::Panel);
    exportNotice_->setAutoFillBackground(true);
    exportNotice_->setAlignment(Qt::AlignCenter);
    exportNotice_->resize(260, 48);
    exportNotice_->move(400, 200);
    exportNotice_->hide();

    clockTimer_ = makeNamed<QTimer>(QStringLiteral("Timer1"), this);
    clockTimer_->setInterval(1000);

    connect(importButton_, &QPushButton::clicked, this, &HolderSearchWindow::importBookList);
    connect(startFirstButton_, &QPushButton::clicked, this, [this] { startCrawl(0); });
    connect(startCurrentButton_, &QPushButton::clicked, this, [this] { startCrawl(books_->currentRow()); });
    // A ticked box stops the crawl after the row under way.
    connect(stopBox_, &QCheckBox::clicked, this, [this] { crawling_ = !stopBox_->isChecked(); });
    connect(clearResultsButton_, &QPushButton::clicked, this, &HolderSearchWindow::clearResults);
    connect(clearAllButton_, &QPushButton::clicked, this, &HolderSearchWindow::clearAll);
    connect(exportPanelButton_, &QPushButton::clicked, this,
            [this] { holdings::togglePanel(exportPanel_, exportPanelCloseBox_); });
    connect(exportButton, &QPushButton::clicked, this, &HolderSearchWindow::exportResults);
    connect(exportPanelCloseBox_, &QCheckBox::clicked, this,
            [this] { holdings::panelCloseBoxClicked(exportPanel_, exportPanelCloseBox_); });
    connect(clockTimer_, &QTimer::timeout, this, &HolderSearchWindow::updateClock);
}

// ---------------------------------------------------------------------------
// Gateway query and detail page

int HolderSearchWindow::database() const { return databases_->checkedId(); }

void HolderSearchWindow::setDatabase(int database)
{
    // An id with no button, such as NoDatabase, leaves the current choice as it is.
    if (QAbstractButton* b = databases_->button(database))
        b->setChecked(true);
}

void HolderSearchWindow::setCatalogueHosts(std::shared_ptr<const engine::HostTable> hosts)
{
    hosts_ = std::move(hosts);
}

// ---------------------------------------------------------------------------
// Crawl

QString HolderSearchWindow::gatewayHost()
{
    // A local copy of the pointer: a table loaded here lasts only for this call and hosts_ stays
    // null, so the file is read again at the next start.
    std::shared_ptr<const engine::HostTable> hosts = hosts_;
    if (!hosts) {
        try {
            hosts = std::make_shared<engine::HostTable>(engine::HostTable::loadBesideProgram());
        } catch (const std::exception& e) {
            // A table that cannot be loaded shows its error and yields an empty host, which
            // startCrawl takes as a reason not to start.
            platform::showWarning(QString::fromUtf8(e.what()), this);
            return QString();
        }
    }
    const std::optional<engine::HostEntry> entry = hosts->find(holders::kGatewayHostKey);
    if (!entry || entry->host.isEmpty()) {
        platform::showWarning(kNoHostMessage + u'\n' + hosts->fileLine(), this);
        return QString();
    }
    return entry->host;
}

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
    // Kept for every row of this crawl, so a changed host table only takes effect at the next
    // start.
    gatewayHost_ = host;
    crawling_ = true;
    crawlStart_ = QDateTime::currentDateTime();
    // Row 0 is the header, so last is the last book row: with a header and three books
    // gridRowCount() is 4 and last is 3.
    const int last = books_->gridRowCount() - 1;
    // qMax keeps the range at least 0..1 when the grid holds one book row or none.
    gauge_->setRange(0, qMax(last, 1));
    gauge_->setValue(0);
    // pageCrawling adds one before use, so fromRow itself is not searched: starting from 0, the
    // first row searched is row 1.
    crawlRow_ = fromRow;
    crawlStep_ = 0;
    // Shows the start row against the last book row, e.g. 0/3.
    rowCounter_->setText(QString::number(crawlRow_) + QLatin1Char('/') + QString::number(last));
    rowCounter_->repaint();
    pageCrawling();
}

void HolderSearchWindow::pageCrawling()
{
    // With the stop box ticked, the crawl ends here after the row under way, with a message;
    // running past the last row below ends it silently.
    if (!crawling_) {
        platform::showMessage(kStoppedMessage, this);
        return;
    }
    ++crawlRow_;
    if (crawlRow_ > books_->gridRowCount() - 1) {
        crawling_ = false;
        return;
    }
    // Lime marks the row under way; finishRow paints it Cream once its result is in.
    books_->setRowColor(crawlRow_, fromTColor(holdings::tcolor::Lime));
    crawlStep_ = 0;
    busy_ = true;
    // Any choice other than UniversityLibraries queries the national database.
    const int db = database() == UniversityLibraries ? UniversityLibraries : NationalLibrary;
    const QUrl url = holders::gatewayQuery(gatewayHost_, books_->cellText(crawlRow_, colIsbn),
        books_->cellText(crawlRow_, colPubDate),
        db == NationalLibrary ? holders::GatewayDatabase::National : holders::GatewayDatabase::Universities);
    // The timer starts before the navigation, so the wait for the search page is bounded by
    // pageTimeoutMs_ (30000 by default).
    pageTimer_->start(pageTimeoutMs_);
    // documentComplete accepts only the page with this ticket, and only while crawlStep_ is 0.
    searchTicket_ = browser_->navigate(url);
}

void HolderSearchWindow::documentComplete(quint64 ticket, bool ok, const QString& html)
{
    // Only the pages of the row under way count: its search page, then the detail page
    // that the search page's own script opens.
    if (!busy_)
        return;
    // Step 1: the detail page; a failed load gives an empty result, otherwise the holders are read
    // from its HTML.
    if (crawlStep_ == 1 && ticket == detailTicket_) {
        finishRow(ok ? holders::holdersFromDetailPage(html) : QString());
        return;
    }
    // Any other page, such as a late one from an abandoned row, is ignored.
    if (crawlStep_ != 0 || ticket != searchTicket_)
        return;
    if (!ok) {
        finishRow(QString());
        return;
    }
    crawlStep_ = 1;
    // The detail page gets a fresh full time-out of its own.
    pageTimer_->start(pageTimeoutMs_);
    // The generation lets detailScriptRan drop an answer that arrives after this wait has ended,
    // e.g. after a time-out has already moved the crawl to the next row.
    const quint64 generation = stepGeneration_;
    // QPointer makes the callback do nothing if the window has been deleted before the script
    // answers.
    QPointer<HolderSearchWindow> self(this);
    detailTicket_ = browser_->runScriptNavigation(kDetailScript, [self, generation](const QVariant& ran) {
        if (self)
            self->detailScriptRan(ran, generation);
    });
}

void HolderSearchWindow::detailScriptRan(const QVariant& ran, quint64 generation)
{
    // A search page without a hit has nothing to open: the row gets its empty result
    // at once instead of after the time-out.
    if (generation != stepGeneration_ || !busy_ || crawlStep_ != 1)
        return;
    // Only an explicit false ends the row here; true means detail(0) is navigating, so the row
    // waits for the detail page, and any other answer leaves it to the time-out.
    if (ran.typeId() == QMetaType::Bool && !ran.toBool())
        finishRow(QString());
}

void HolderSearchWindow::finishRow(const QString& result)
{
    // Stopping the timer and bumping the generation before anything else keeps a late time-out or
    // script answer from also ending the next row.
    pageTimer_->stop();
    ++stepGeneration_;
    busy_ = false;
    // The grid may have been cleared meanwhile.
    if (crawlRow_ <= books_->gridRowCount() - 1) {
        books_->setCellText(crawlRow_, colHolders, result);
        books_->setRowColor(crawlRow_, fromTColor(holdings::tcolor::Cream));
        // Makes the finished row current, which the linked grid view follows.
        books_->setCurrentRow(crawlRow_);
    }
    crawlStep_ = 0;
    // Goes straight on to the next row, or ends the crawl if none is left or the stop box is
    // ticked.
    pageCrawling();
}

void HolderSearchWindow::pageTimedOut()
{
    // busy_ false means the row has already finished or been cancelled.
    if (!busy_)
        return;
    // The page never came: leave it and go on with an empty result.
    browser_->reset();
    finishRow(QString());
}

void HolderSearchWindow::cancelPending()
{
    // Ends any wait without writing a result: a row that was under way keeps its Lime colour and
    // no next row is started.
    pageTimer_->stop();
    ++stepGeneration_;
    crawlStep_ = 0;
    if (busy_) {
        busy_ = false;
        // The browser is reset only when a page was awaited.
        browser_->reset();
    }
}

void HolderSearchWindow::updateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The clock shows local time; the zone name adds nothing.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    // E.g. a long format "HH:mm:ss t" becomes "HH:mm:ss"; replacing with a space keeps the parts
    // on either side apart before trimmed() cleans the ends.
    timeFormat = timeFormat.replace(zone, QStringLiteral(" ")).trimmed();
    clockLabel_->setText(locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                         + locale.toString(now.time(), timeFormat));
    // The elapsed time updates only while crawling, so after a crawl it keeps its last value.
    if (crawling_ && crawlStart_.isValid())
        elapsedLabel_->setText(holders::elapsedText(crawlStart_.msecsTo(now)));
}


// ---------------------------------------------------------------------------
// Workbook import and export

void HolderSearchWindow::importBookList()
{
    const QString path =
        holdings::FileHooks::askOpenPath(this, QString(), QStringLiteral("Xls Files(*.xls,*.xlsx) (*.xls *.xlsx)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    importWorkbook(path);
}

bool HolderSearchWindow::importWorkbook(const QString& path)
{
    // readingCaption_, rowCounter_ and gauge_ are handed to readBookList for its progress display.
    holdings::BookList list = holdings::readBookList(path, kColumns, {readingCaption_, rowCounter_, gauge_});
    if (list.cancelled)
        return false;  // the grid stays as it was
    if (!list.ok()) {
        // The reader's error text follows the fixed message.
        platform::showMessage(kImportFailedMessage + list.error, this);
        return false;
    }
    // The old rows go with their colours; sheet rows 2 to n are books in the grid's
    // column order.
    books_->replaceBooks(std::move(list.books), false);
    return true;
}

QVector<QVector<CellOut>> HolderSearchWindow::exportTable() const
{
    // The columns as the user sees them, moved columns included.
    const QHeaderView* header = bookGrid_->horizontalHeader();
    QVector<int> columns;
    // logicalIndex(v) gives the model column shown at screen place v; e.g. with the ISBN column
    // dragged to the front, columns starts with 1.
    for (int v = 0; v < kColumns; ++v)
        columns << header->logicalIndex(v);

    QVector<QVector<CellOut>> table;
    // Row 0, the header row, is written first, so the sheet's first line holds the headers.
    for (int r = 0; r < books_->gridRowCount(); ++r) {
        QVector<CellOut> line;
        for (int c : columns) {
            // Headers and ISBNs stay text.
            line << holdings::exportCell(books_->cellText(r, c), r == 0 || c == colIsbn);
        }
        table << line;
    }
    return table;
}

void HolderSearchWindow::exportResults()
{
    // The table is built before the dialog opens; the callback shows exportNotice_ while the save
    // is busy and hides it afterwards.
    holdings::saveWorkbookAs(this, QStringLiteral("엑셀 다운로드"), exportTable(), QStringLiteral("소장처검색결과.xlsx"),
                             [this](bool busy) {
                                 if (!busy) {
                                     exportNotice_->hide();
                                     return;
                                 }
                                 exportNotice_->setText(QStringLiteral("엑셀 다운로드 중.."));
                                 exportNotice_->show();
                                 exportNotice_->raise();
                                 // repaint draws the notice at once, without waiting for the event
                                 // loop to get to it.
                                 exportNotice_->repaint();
                             });
}

// ---------------------------------------------------------------------------
// Clearing

void HolderSearchWindow::clearResults()
{
    const QColor white = fromTColor(holdings::tcolor::White);
    // Starts at 1 so the header row is untouched; only the holders column and row colours are
    // reset, and the book data stays.
    for (int r = 1; r < books_->gridRowCount(); ++r) {
        books_->setCellText(r, colHolders, QString());
        books_->setRowColor(r, white);
    }
}

void HolderSearchWindow::clearAll()
{
    // One empty white book row remains.
    books_->setBookRowCount(0);
    // Dropping to zero first discards every old row with its text and colour, so the single row
    // left is a new one.
    books_->setBookRowCount(1);
}

void HolderSearchWindow::closeEvent(QCloseEvent* event)
{
    // FormClose: the crawl ends with the window; a page that completes later finds
    // nothing waiting for it.
    cancelPending();
    // With crawling_ false, updateClock stops updating the elapsed time and no later start of a
    // row can continue this crawl.
    crawling_ = false;
    // The clock stops as well; the destructor follows because of WA_DeleteOnClose.
    clockTimer_->stop();
    QWidget::closeEvent(event);
}
