/*
 * Takes lines of titles, ISBNs, publishers or authors, looks each one up on the bookstore's open
 * interface through a SearchRun worker thread, and fills a result grid one row per answer. ISBNs
 * the bookstore cannot answer go to a not-found list and are filled from the book table instead.
 * The grid can also be loaded from a workbook, exported to a sheet, and saved row by row into the
 * book table. A search is tied to runGeneration_, so signals from a run that was stopped or has
 * ended are dropped. A save is a chain of saveStep calls queued on the event loop, driven by
 * saving_ and saveRow_. Grid row 0 stands for the header line, and data rows start at 1.
 */
#include "gui/biblio/bookstoresearchwindow.h"

#include "core/biblio/bookrecords.h"
#include "core/biblio/bookrecordstore.h"
#include "core/biblio/resultgrid.h"
#include "core/biblio/searchrun.h"
#include "core/biblio/userlevel.h"
#include "core/db/database.h"
#include "core/system/plainfile.h"
#include "core/system/workerstop.h"
#include "gui/biblio/coverwindow.h"
#include "gui/biblio/resultsheet.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/logging.h"
#include "gui/widgets/memodropdown.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"
#include "gui/widgets/sheetimport.h"
#include "gui/widgets/tcolor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace biblio;
using holdings::fromTColor;
using holdings::makeNamed;
using holdings::plainLabel;

// By default a cover click opens a cover window. The member is static and assignable, so the
// window can be given another opener, and an empty one makes cover clicks do nothing.
BookstoreSearchWindow::CoverOpener BookstoreSearchWindow::openCover = [](const QUrl& url) { showCoverWindow(url); };

namespace {

const QString kNoWordsMessage = QStringLiteral("검색할 검색어가 없습니다.");
const QString kNoIsbnsMessage = QStringLiteral("검색할 isbn이 없슴");
// Shown with the workbook reader's failure text appended.
const QString kLoadFailedMessage = QStringLiteral("작업이 취소되었습니다. Data확인요망-");
// Shown with the exception's text appended after the blank line.
const QString kSaveFailedMessage = QStringLiteral("처리실패.\n\n");

// Makes a named plain-text list. wrap chooses between wrapping at the widget's width and not
// wrapping at all.
QPlainTextEdit* memo(const QString& name, QWidget* parent, bool wrap)
{
    auto* m = makeNamed<QPlainTextEdit>(name, parent);
    m->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    return m;
}

// Puts line on a line of its own by rebuilding the whole text. A newline is added only when the
// text is non-empty and lacks one: "a" plus "b" gives "a\nb", "a\n" plus "b" gives the same, and
// an empty memo gives just "b".
void appendLine(QPlainTextEdit* memo, const QString& line)
{
    QString text = memo->toPlainText();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    memo->setPlainText(text + line);
}

} // namespace

// The order matters. buildUi must create the radio group before showListsOfSearchType reads it,
// and requestLog_ before openLog fills it. With WA_DeleteOnClose the window is deleted once it is
// closed, which runs the destructor.
BookstoreSearchWindow::BookstoreSearchWindow(BiblioServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("frmAladinSearch"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("가격, 목차, ISBN 추출"));
    QFont f(QStringList{QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK KR")});
    setFont(f);
    buildUi();
    showListsOfSearchType();
    openLog();
    applyUserLevel();
}

// Stops any search still running, so its worker is not left reporting to a deleted window.
BookstoreSearchWindow::~BookstoreSearchWindow() { stopSearch(); }

void BookstoreSearchWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);

    auto* title = plainLabel(QStringLiteral("가격,목차,ISBN 검색"), QStringLiteral("Label16"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);
    auto* source = plainLabel(QStringLiteral("검색되는 자료는 알라딘((주) 알라딘커뮤니케이션)에서 제공하는 도서자료입니다."),
                              QStringLiteral("Label5"), this);
    outer->addWidget(title);
    outer->addWidget(source);

    auto* top = new QHBoxLayout;
    searchTypeBox_ = makeNamed<QGroupBox>(QStringLiteral("RadioGroup1"), QStringLiteral("검색구분"), this);
    searchTypes_ = new QButtonGroup(searchTypeBox_);
    auto* radios = new QVBoxLayout(searchTypeBox_);
    const QStringList items = {QStringLiteral("서명"), QStringLiteral("isbn"), QStringLiteral("출판사"),
                               QStringLiteral("저자")};
    // Each button's id is its index in items, and startSearch casts the checked id straight to
    // SearchType. The order of items must therefore follow the SearchType values.
    for (int i = 0; i < items.size(); ++i) {
        auto* r = makeNamed<QRadioButton>(QStringLiteral("RadioGroup1_%1").arg(i), items[i], searchTypeBox_);
        searchTypes_->addButton(r, i);
        radios->addWidget(r);
    }
    searchTypes_->button(int(SearchType::Title))->setChecked(true);
    top->addWidget(searchTypeBox_, 0, Qt::AlignTop);

    // The search lists: words, or ISBNs => the not-found list.
    auto* lists = new QHBoxLayout;
    wordList_ = memo(QStringLiteral("Memo4"), this, false);
    auto* isbnColumn = new QVBoxLayout;
    auto* pathLabel = plainLabel(QStringLiteral("파일경로 : "), QStringLiteral("Label17"), this);
    isbnList_ = memo(QStringLiteral("Memo1"), this, true);
    isbnColumn->addWidget(pathLabel);
    isbnColumn->addWidget(isbnList_, 1);
    auto* arrow = plainLabel(QStringLiteral("=======>"), QStringLiteral("StaticText1"), this);
    arrow->setAutoFillBackground(true);
    QPalette cream = arrow->palette();
    cream.setColor(QPalette::Window, fromTColor(holdings::tcolor::Cream));
    arrow->setPalette(cream);
    auto* missColumn = new QVBoxLayout;
    auto* missHeader = new QHBoxLayout;
    auto* missTitle = plainLabel(QStringLiteral("미검색목록"), QStringLiteral("Label1"), this);
    auto* missCaption = plainLabel(QStringLiteral("알라딘 미검색"), QStringLiteral("Label18"), this);
    notFoundCount_ = plainLabel(QStringLiteral("0"), QStringLiteral("Label14"), this);
    auto* missUnit = plainLabel(QStringLiteral("건"), QStringLiteral("Label15"), this);
    missHeader->addWidget(missTitle);
    missHeader->addStretch(1);
    missHeader->addWidget(missCaption);
    missHeader->addWidget(notFoundCount_);
    missHeader->addWidget(missUnit);
    notFoundList_ = memo(QStringLiteral("Memo2"), this, true);
    missColumn->addLayout(missHeader);
    missColumn->addWidget(notFoundList_, 1);
    lists->addWidget(wordList_, 2);
    lists->addLayout(isbnColumn, 1);
    lists->addWidget(arrow);
    lists->addLayout(missColumn, 1);
    top->addLayout(lists, 1);
    // The widgets shown only in ISBN mode; showListsOfSearchType turns all of them on or off
    // together.
    isbnControls_ = {isbnList_, notFoundList_, arrow, missTitle, notFoundCount_, missUnit, missCaption, pathLabel};

    auto* actions = new QGridLayout;
    auto* countRow = new QHBoxLayout;
    lineCount_ = plainLabel(QStringLiteral("0"), QStringLiteral("Label7"), this);
    countRow->addWidget(lineCount_);
    countRow->addWidget(plainLabel(QStringLiteral("건"), QStringLiteral("Label9"), this));
    countButton_ = makeNamed<QPushButton>(QStringLiteral("Button13"), QStringLiteral("자료수세기"), this);
    clearAllButton_ = makeNamed<QPushButton>(QStringLiteral("Button18"), QStringLiteral("All Clear"), this);
    QPalette red = clearAllButton_->palette();
    red.setColor(QPalette::ButtonText, Qt::red);
    clearAllButton_->setPalette(red);
    searchButton_ = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton1"), QStringLiteral("가격,목차,isbn 불러오기"),
                                           this);
    searchButton_->setMinimumHeight(40);
    clearResultsButton_ = makeNamed<QPushButton>(QStringLiteral("Button6"), QStringLiteral("검색결과목록 Clear"), this);
    loadButton_ = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton3"), QStringLiteral("엑셀자료 Load"), this);
    saveButton_ = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton2"), QStringLiteral("데이타 저장"), this);
    saveOptions_ = makeNamed<QGroupBox>(QStringLiteral("GroupBox2"), QStringLiteral("중복데이타가 있을때"), this);
    auto* options = new QVBoxLayout(saveOptions_);
    updateContents_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox9"), QStringLiteral("목차업데이트"), saveOptions_);
    updateIntroduction_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox10"), QStringLiteral("책소개업데이트"),
                                               saveOptions_);
    options->addWidget(updateContents_);
    options->addWidget(updateIntroduction_);
    actions->addLayout(countRow, 0, 0);
    actions->addWidget(countButton_, 0, 1);
    actions->addWidget(clearAllButton_, 1, 0, 1, 2);
    actions->addWidget(searchButton_, 2, 0, 1, 2);
    actions->addWidget(clearResultsButton_, 3, 0, 1, 2);
    actions->addWidget(loadButton_, 0, 2);
    actions->addWidget(saveButton_, 1, 2);
    actions->addWidget(saveOptions_, 2, 2, 2, 1);
    top->addLayout(actions);
    outer->addLayout(top);

    auto* progress = new QHBoxLayout;
    gauge_ = makeNamed<QProgressBar>(QStringLiteral("Gauge1"), this);
    // A placeholder range; startSearch sets it to the number of lines searched.
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    resultCount_ = plainLabel(QStringLiteral("0"), QStringLiteral("Label8"), this);
    saveStatus_ = plainLabel(QString(), QStringLiteral("Label2"), this);
    exportButton_ = makeNamed<QPushButton>(QStringLiteral("Button22"), QStringLiteral("엑셀다운"), this);
    progress->addWidget(gauge_, 1);
    progress->addWidget(plainLabel(QStringLiteral("검색결과"), QStringLiteral("Label3"), this));
    progress->addWidget(resultCount_);
    progress->addWidget(plainLabel(QStringLiteral("건"), QStringLiteral("Label10"), this));
    progress->addWidget(saveStatus_);
    progress->addStretch(1);
    progress->addWidget(exportButton_);
    outer->addLayout(progress);

    // Starts with no rows. setGridRowCount(n) keeps n - 1 model rows because the header counts as
    // grid row 0, so setGridRowCount(1) empties the grid.
    results_ = new ItemGridModel(0, kResultColumns, this);
    results_->setHorizontalHeaderLabels(resultHeaders());
    resultGrid_ = makeNamed<QTableView>(QStringLiteral("AdvColumnGrid1"), this);
    resultGrid_->setModel(results_);
    // Titles, descriptions and contents run over several lines.
    resultGrid_->setItemDelegate(new holdings::MemoColumnsDelegate({colTitle, colIntro, colToc}, resultGrid_));
    resultGrid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    resultGrid_->verticalHeader()->setDefaultSectionSize(28);
    resultGrid_->verticalHeader()->hide();
    // value(c) gives 0 for any column the list lacks.
    const QVector<int> widths = resultColumnWidths();
    for (int c = 0; c < kResultColumns; ++c)
        resultGrid_->setColumnWidth(c, widths.value(c));
    using namespace holdings::valueform;
    holdings::fitColumnsToForms(resultGrid_, {{colNo, kCount}, {colIsbn, kTypedIsbn}, {colIsbn13, kTypedIsbn},
                                              {colPubDate, kDate}, {colPriceSales, kPrice},
                                              {colPriceStandard, kPrice}, {colPages, kCount}});
    outer->addWidget(resultGrid_, 1);

    // Floats over the grid outside any layout; showPanel gives it its text and its place.
    progressPanel_ = plainLabel(QString(), QStringLiteral("Panel1"), this);
    progressPanel_->setAlignment(Qt::AlignCenter);
    progressPanel_->setAutoFillBackground(true);
    QPalette olive = progressPanel_->palette();
    olive.setColor(QPalette::Window, QColor(128, 128, 0));
    olive.setColor(QPalette::WindowText, Qt::white);
    progressPanel_->setPalette(olive);
    progressPanel_->setFrameShape(QFrame::Panel);
    progressPanel_->resize(320, 48);
    progressPanel_->hide();

    // A hidden, read-only copy of the request log; each address the run sends is appended to it.
    requestLog_ = memo(QStringLiteral("Memo3"), this, false);
    requestLog_->setReadOnly(true);
    requestLog_->hide();

    connect(searchTypes_, &QButtonGroup::idClicked, this, &BookstoreSearchWindow::showListsOfSearchType);
    // The count follows whichever list was edited last, even when that list is hidden.
    connect(wordList_, &QPlainTextEdit::textChanged, this, [this] { showLineCount(wordList_); });
    connect(isbnList_, &QPlainTextEdit::textChanged, this, [this] { showLineCount(isbnList_); });
    connect(searchButton_, &QPushButton::clicked, this, &BookstoreSearchWindow::startSearch);
    connect(clearResultsButton_, &QPushButton::clicked, this, &BookstoreSearchWindow::clearResults);
    connect(clearAllButton_, &QPushButton::clicked, this, &BookstoreSearchWindow::clearAll);
    connect(countButton_, &QPushButton::clicked, this, &BookstoreSearchWindow::countSearchList);
    connect(exportButton_, &QPushButton::clicked, this, &BookstoreSearchWindow::exportResults);
    connect(saveButton_, &QPushButton::clicked, this, &BookstoreSearchWindow::startSave);
    connect(loadButton_, &QPushButton::clicked, this, &BookstoreSearchWindow::loadWorkbookFromDialog);
    connect(resultGrid_, &QTableView::clicked, this, &BookstoreSearchWindow::openCoverAt);
}

// ---------------------------------------------------------------------------
// Opening: the request log and the user-level rule

QString BookstoreSearchWindow::defaultLogPath()
{
    return defaultLogPath(QCoreApplication::applicationDirPath());
}

// Uses the program folder when it is writable. Otherwise the log goes to the application data
// folder, created first if missing, for example <data folder>/result_process.log.
QString BookstoreSearchWindow::defaultLogPath(const QString& programDir)
{
    const QString name = QStringLiteral("result_process.log");
    if (QFileInfo(programDir).isWritable())
        return QDir(programDir).filePath(name);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    return QDir(data).filePath(name);
}

void BookstoreSearchWindow::openLog()
{
    // A path from the services overrides the default.
    logPath_ = services_.requestLogPath.isEmpty() ? defaultLogPath() : services_.requestLogPath;
    // Created empty where there is nothing of that name, a link least of all (the program
    // folder may be one others can write); the program never writes it. What is there is
    // read only when it is a plain file, opened without following a link and without
    // waiting on a pipe put in its place.
    const QByteArray path = QFile::encodeName(logPath_);
    const int made = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made >= 0)
        ::close(made);
    else if (errno != EEXIST)
        qCWarning(lcGui) << "request log cannot be created:" << logPath_ << QString::fromLocal8Bit(std::strerror(errno));
    QFile log;
    int error = 0;
    if (!platform::openPlainFile(log, logPath_, &error, false)) {
        // ENOENT means nothing is there to read, for instance after creation failed above, so only
        // other errors are reported.
        if (error != ENOENT)
            qCWarning(lcGui) << "request log not read: it is not a plain file of its own:" << logPath_
                             << platform::plainFileErrorText(error);
        return;
    }
    requestLog_->setPlainText(QString::fromUtf8(log.readAll()));
}

void BookstoreSearchWindow::applyUserLevel()
{
    // Loading, saving and the duplicate options are shown only at maintainer level. A level that
    // userLevelNumber cannot read also shows userLevelError's message, but the window stays open.
    const bool maintainer = isMaintainerLevel(services_.userLevel);
    saveButton_->setVisible(maintainer);
    loadButton_->setVisible(maintainer);
    saveOptions_->setVisible(maintainer);
    if (!userLevelNumber(services_.userLevel))
        platform::showError(userLevelError(services_.userLevel), this);
}

// ---------------------------------------------------------------------------
// Search type and line counts

QPlainTextEdit* BookstoreSearchWindow::searchList() const
{
    // Only the ISBN type searches isbnList_; title, publisher and author all search wordList_.
    return searchTypes_->checkedId() == int(SearchType::Isbn) ? isbnList_ : wordList_;
}

void BookstoreSearchWindow::showListsOfSearchType()
{
    const bool isbn = searchTypes_->checkedId() == int(SearchType::Isbn);
    wordList_->setVisible(!isbn);
    for (QWidget* w : isbnControls_)
        w->setVisible(isbn);
}

void BookstoreSearchWindow::showLineCount(const QPlainTextEdit* list)
{
    // memoLines decides what counts as a line. repaint draws the label at once instead of waiting
    // for the event loop.
    lineCount_->setText(QString::number(memoLines(list->toPlainText()).size()));
    lineCount_->repaint();
}

void BookstoreSearchWindow::countSearchList()
{
    // Counts the list of the current search type, unlike the live count, which follows the list
    // that was last edited.
    lineCount_->setText(QString::number(memoLines(searchList()->toPlainText()).size()));
}

// ---------------------------------------------------------------------------
// Grid

void BookstoreSearchWindow::setGridRowCount(int rows) { results_->setRowCount(qMax(0, rows - 1)); }

// Creates cells lazily. A new cell in the ISBN-13 column starts yellow. Returns null when
// cellIndex gives no valid index for row and column.
QStandardItem* BookstoreSearchWindow::ensureItem(int row, int column)
{
    const QModelIndex at = results_->cellIndex(row, column);
    if (!at.isValid())
        return nullptr;
    QStandardItem* it = results_->item(at.row(), at.column());
    if (!it) {
        it = new QStandardItem;
        if (column == colIsbn13)
            it->setBackground(fromTColor(holdings::tcolor::Yellow));
        results_->setItem(at.row(), at.column(), it);
    }
    return it;
}

void BookstoreSearchWindow::setCellText(int row, int column, const QString& text)
{
    if (QStandardItem* it = ensureItem(row, column))
        it->setText(text);
}

// White stands in for a row whose No cell is missing or has no background brush.
QColor BookstoreSearchWindow::rowColor(int row) const
{
    const QModelIndex at = results_->cellIndex(row, colNo);
    const QStandardItem* it = at.isValid() ? results_->item(at.row(), at.column()) : nullptr;
    if (!it || it->background().style() == Qt::NoBrush)
        return fromTColor(holdings::tcolor::White);
    return it->background().color();
}

void BookstoreSearchWindow::setRowColor(int row, const QColor& color)
{
    // The isDataRow check is what makes the unchecked ensureItem calls below safe to dereference.
    if (!results_->isDataRow(row))
        return;
    for (int c = 0; c < kResultColumns; ++c)
        ensureItem(row, c)->setBackground(color);
}

// Leaves no data rows.
void BookstoreSearchWindow::clearResults()
{
    if (busy())
        return;
    setGridRowCount(1);
}

// Empties the ISBN list and resets the counts, the gauge and the grid; the word list is left as it
// is.
void BookstoreSearchWindow::clearAll()
{
    if (busy())
        return;
    isbnList_->clear();
    lineCount_->setText(QStringLiteral("0"));
    gauge_->setValue(0);
    setGridRowCount(1);
    resultCount_->setText(QStringLiteral("0"));
}

void BookstoreSearchWindow::openCoverAt(const QModelIndex& index)
{
    // Only clicks on the cover column count.
    if (!index.isValid() || index.column() != colCover)
        return;
    // Nothing opens when the cell text gives no address or no opener is set.
    const std::optional<QUrl> url = coverAddress(index.data().toString());
    if (url && openCover)
        openCover(*url);
}

// Centres the panel on the grid. For a grid at (0,200) sized 800x400, the centre is (399,399), so
// a 320x48 panel moves to (239,375). repaint shows the text even while a loop such as
// loadWorkbook's keeps the event loop from running.
void BookstoreSearchWindow::showPanel(const QString& text)
{
    progressPanel_->setText(text);
    const QRect grid = resultGrid_->geometry();
    progressPanel_->move(grid.center() - QPoint(progressPanel_->width() / 2, progressPanel_->height() / 2));
    progressPanel_->show();
    progressPanel_->raise();
    progressPanel_->repaint();
}

void BookstoreSearchWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps a visible panel centred after the window changes size.
    if (progressPanel_->isVisible())
        showPanel(progressPanel_->text());
}

void BookstoreSearchWindow::lockActionsWhileRunning(bool running)
{
    // The count button and the lists stay usable during a run; the search type box is locked so
    // searchList cannot change.
    for (QWidget* w : std::initializer_list<QWidget*>{searchButton_, clearResultsButton_, clearAllButton_,
                                                      exportButton_, saveButton_, loadButton_, searchTypeBox_})
        w->setEnabled(!running);
}

// ---------------------------------------------------------------------------
// Search run

bool BookstoreSearchWindow::searching() const { return !run_.isNull(); }

void BookstoreSearchWindow::startSearch()
{
    if (busy())
        return;
    gauge_->setValue(0);
    // Row 1 is the first data row.
    nextResultRow_ = 1;
    setGridRowCount(1);
    resultCount_->setText(QStringLiteral("0"));

    const auto type = SearchType(searchTypes_->checkedId());
    const bool isbnMode = type == SearchType::Isbn;
    const QStringList lines = memoLines(searchList()->toPlainText());
    if (lines.isEmpty()) {
        platform::showMessage(isbnMode ? kNoIsbnsMessage : kNoWordsMessage, this);
        return;
    }
    // The endpoint is read before the not-found list is cleared, so a configuration error leaves
    // the previous list in place.
    OpenInterfaceEndpoint endpoint;
    try {
        endpoint = services_.openInterface();
    } catch (const std::exception& e) {
        // hosts.json or copyprobe.ini lacks what the search needs: the clerk fixes the file.
        platform::showWarning(QString::fromUtf8(e.what()), this);
        return;
    }
    // Only ISBN searches reset the list. The not-found count is not reset and keeps rising during
    // the run until cleanNotFoundList recounts it.
    if (isbnMode)
        notFoundList_->clear();

    const int n = int(lines.size());
    gauge_->setRange(0, n);
    gauge_->setValue(0);
    showPanel(QString());

    // The run has no parent; the finished connection deletes it once its thread ends.
    auto* run = new SearchRun(endpoint, type, lines);
    run_ = run;
    failedRequests_ = FailedRequests(endpoint);
    // Each handler keeps the generation of its own run. endSearch raises runGeneration_, so if run
    // 3 is stopped and the counter becomes 4, a rowReady from run 3 that arrives later fails
    // current() and is ignored.
    const quint64 generation = ++runGeneration_;
    const auto current = [this, generation] { return generation == runGeneration_; };
    connect(run, &QThread::finished, run, &QObject::deleteLater);
    connect(run, &SearchRun::lineStarted, this, [this, current](int i) {
        if (current())
            showPanel(QString::number(i) + QStringLiteral(" 번째 검색중......"));
    });
    connect(run, &SearchRun::rowReady, this, [this, current](const QStringList& row) {
        if (current())
            writeRow(row);
    });
    connect(run, &SearchRun::lookupSent, this, [this, current](const QString& address) {
        if (current())
            requestLog_->appendPlainText(address);
    });
    // An ISBN the bookstore could not answer is listed as not found and looked up in the book
    // table.
    connect(run, &SearchRun::lookupFailed, this, [this, current](const QString& isbn, const QString& key) {
        if (current())
            fillFromBookTable(isbn, key);
    });
    connect(run, &SearchRun::requestFailed, this, [this, current](const QString& reason, FailureKind kind) {
        if (current())
            failedRequests_.add(reason, kind);
    });
    connect(run, &SearchRun::lineDone, this, [this, current](int i) {
        if (current())
            gauge_->setValue(i);
    });
    // The run went through every line, so nothing was left untried.
    connect(run, &SearchRun::completed, this, [this, current](int lines) {
        if (!current())
            return;
        showPanel(QString::number(lines) + QStringLiteral(" 건 검색 완료!"));
        finishSearch(0);
    });
    // untried is the number of lines the run never reached; it goes into the failure notice.
    connect(run, &SearchRun::gaveUp, this, [this, current](int untried) {
        if (current())
            finishSearch(untried);
    });
    // The actions are locked before the thread starts, so no signal can arrive while they are
    // still enabled.
    lockActionsWhileRunning(true);
    run->start();
}

// Grows the grid by one row whenever the next row does not exist yet. Writing the first result at
// nextResultRow_ 1 makes the grid count 2 and sets both the No cell and the result count to "1".
void BookstoreSearchWindow::writeRow(const QStringList& row)
{
    if (results_->gridRowCount() <= nextResultRow_)
        setGridRowCount(nextResultRow_ + 1);
    // Columns from 1 onwards come from row. The No column is filled with the row number instead of
    // any value row holds there.
    for (int c = 1; c < kResultColumns; ++c)
        setCellText(nextResultRow_, c, row.value(c));
    setCellText(nextResultRow_, colNo, QString::number(nextResultRow_));
    ++nextResultRow_;
    resultCount_->setText(QString::number(nextResultRow_ - 1));
}

void BookstoreSearchWindow::fillFromBookTable(const QString& isbn, const QString& key)
{
    // Counted and listed before the lookup, so the ISBN is listed as not found even if the book
    // table lookup fails.
    notFoundCount_->setText(QString::number(notFoundCount_->text().toInt() + 1));
    appendLine(notFoundList_, isbn);

    std::optional<QStringList> found;
    try {
        // Opens a connection for each failed ISBN. found is left empty when the book table has no
        // match, and bookTableRow still builds a row from it.
        found = BookRecordStore(services_.database()).lookup(isbn, key);
    } catch (const std::exception& e) {
        // The run cannot go on without its book table.
        stopSearch();
        progressPanel_->hide();
        emit runEnded();
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    writeRow(bookTableRow(isbn, found));
}

// endSearch comes first so the actions are unlocked and late signals are ignored before the list
// is cleaned and runEnded is emitted.
void BookstoreSearchWindow::finishSearch(int untried)
{
    progressPanel_->hide();
    endSearch();
    cleanNotFoundList();
    emit runEnded();
    // Rows of requests that failed are missing or come from the book table: the user
    // is warned why once, at the end, with the lines a run that gave up did not try.
    if (failedRequests_.count > 0)
        platform::showWarning(failedRequests_.notice(untried), this);
}

// Raising the generation here is what makes handlers of the ended run ignore anything still
// queued.
void BookstoreSearchWindow::endSearch()
{
    run_ = nullptr;
    ++runGeneration_;
    lockActionsWhileRunning(false);
}

void BookstoreSearchWindow::stopSearch()
{
    // The pointer is taken before endSearch clears run_, and the worker is stopped only
    // afterwards, through requestStop.
    SearchRun* run = run_.data();
    endSearch();
    if (!run)
        return;
    platform::stopWorker(*run, [run] { run->requestStop(); });
}

void BookstoreSearchWindow::cleanNotFoundList()
{
    const QStringList lines = memoLines(notFoundList_->toPlainText());
    const QStringList kept = withoutRepeatedIsbns(lines);
    // The text is rewritten only when repeats were removed, but the count is always set to the
    // number kept.
    if (kept != lines)
        notFoundList_->setPlainText(kept.join(QLatin1Char('\n')));
    notFoundCount_->setText(QString::number(kept.size()));
}

// ---------------------------------------------------------------------------
// Export

void BookstoreSearchWindow::exportResults()
{
    if (busy())
        return;
    platform::SheetOut sheet;
    // The No column and both ISBN columns are passed to gridSheetRows along with the model.
    sheet.rows = gridSheetRows(*results_, colNo, {colIsbn, colIsbn13});
    for (int w : resultColumnWidths())
        sheet.columnWidths << w / 7.0;
    sheet.boldFirstRow = true;
    // An empty path means nothing was saved, and then no message is shown.
    if (saveSheet(this, QStringLiteral("엑셀다운"), QStringLiteral("도서검색결과.xlsx"), sheet).isEmpty())
        return;
    platform::showMessage(QStringLiteral("저장완료"), this);
}

// ---------------------------------------------------------------------------
// Workbook load

void BookstoreSearchWindow::loadWorkbookFromDialog()
{
    if (busy())
        return;
    const QString path = holdings::FileHooks::askOpenPath(
        this, QStringLiteral("엑셀자료 Load"),
        QStringLiteral("xls[*.xls;*.xlsx] (*.xls *.xlsx);;All Files[*.*] (*)"));
    if (path.isEmpty())
        return;
    loadWorkbook(path);
}

void BookstoreSearchWindow::loadWorkbook(const QString& path)
{
    showPanel(QString());
    const holdings::SheetRead read = holdings::readSheet(path, this);
    // A cancelled read only hides the panel; a failed one also shows the reader's reason.
    if (!read.failure.isEmpty() || read.cancelled) {
        progressPanel_->hide();
        if (!read.cancelled)
            platform::showMessage(kLoadFailedMessage + read.failure, this);
        return;
    }
    // Sheet row r is grid row r - 1. The grid starts empty, so no earlier search's
    // texts stay beside the loaded books.
    const QVector<QStringList> rows = loadedResultRows(read.sheet);
    const int n = read.sheet.rowCount();
    // Shrinking to no rows first drops every earlier cell, with its colour and check box. Resizing
    // to the sheet's row count then keeps one row per book: a header plus 3 books gives n = 4 and
    // 3 data rows.
    setGridRowCount(1);
    setGridRowCount(qMax(1, n));
    for (int i = 0; i < rows.size(); ++i) {
        const int row = i + 1;
        // Each loaded row gets an unchecked check box in its No cell.
        QStandardItem* box = ensureItem(row, colNo);
        box->setCheckable(true);
        box->setCheckState(Qt::Unchecked);
        // Only the first kLoadedColumns columns are filled.
        for (int c = 0; c < kLoadedColumns; ++c)
            setCellText(row, c, rows[i][c]);
        // Updates the panel every 200 rows and on the last one, showing the sheet row number: grid
        // row 200 shows "201".
        if (row % 200 == 0 || row == rows.size())
            showPanel(QString::number(row + 1) + QStringLiteral(" 번째 load.."));
    }
    resultCount_->setText(QString::number(rows.size()));
    progressPanel_->hide();
}

// ---------------------------------------------------------------------------
// Save into the book table

void BookstoreSearchWindow::startSave()
{
    if (busy())
        return;
    if (!platform::askYesNo(QStringLiteral("저장?"), this)) {
        platform::showMessage(QStringLiteral("사용자 취소를 했습니다."), this);
        // The connection is released even on a cancel.
        services_.releaseDatabase();
        return;
    }
    showPanel(QString());
    // Saving goes one row per event-loop turn, so the window keeps answering; saving_ is the flag
    // that keeps the chain going.
    saving_ = true;
    saveRow_ = 1;
    lockActionsWhileRunning(true);
    QTimer::singleShot(0, this, &BookstoreSearchWindow::saveStep);
}

void BookstoreSearchWindow::saveStep()
{
    // Set false by closeEvent or endSave, which turns a queued step into a no-op.
    if (!saving_)
        return;
    const int r = saveRow_;
    // The last data row is gridRowCount() - 1. Past it, the connection is released and the save
    // ends.
    if (r > results_->gridRowCount() - 1) {
        progressPanel_->hide();
        services_.releaseDatabase();
        saveStatus_->setText(QStringLiteral("업데이트 완료"));
        endSave();
        return;
    }
    // A connection is opened for each row; failing to get one ends the whole save.
    QSqlDatabase db;
    try {
        db = services_.database();
    } catch (const std::exception& e) {
        // Without a connection no later row can be saved either.
        progressPanel_->hide();
        setRowColor(r, fromTColor(holdings::tcolor::White));
        endSave();
        platform::showMessage(kSaveFailedMessage + QString::fromUtf8(e.what()), this);
        return;
    }
    // Moves the selection to the row being saved and keeps the current column. qMax turns the -1
    // column of no selection into 0.
    resultGrid_->setCurrentIndex(results_->cellIndex(r, qMax(0, resultGrid_->currentIndex().column())));
    // The row shows lime while it is being saved and turns white again afterwards.
    setRowColor(r, fromTColor(holdings::tcolor::Lime));
    showPanel(QString::number(r) + QStringLiteral(" 번째..ISBN : ") + results_->cellText(r, colIsbn13));
    try {
        const TextUpdates updates{updateContents_->isChecked(), updateIntroduction_->isChecked()};
        BookRecordStore(db).saveRow(results_->rowCells(r), updates,
                                    {services_.userId, services_.officeCode, QDateTime::currentDateTime()});
    } catch (const std::exception& e) {
        // A row that fails is reported, and the save goes on with the next row.
        platform::showMessage(kSaveFailedMessage + QString::fromUtf8(e.what()), this);
    }
    setRowColor(r, fromTColor(holdings::tcolor::White));
    // If saving_ was cleared while this step ran, no further step is queued.
    if (!saving_)
        return;
    ++saveRow_;
    QTimer::singleShot(0, this, &BookstoreSearchWindow::saveStep);
}

void BookstoreSearchWindow::endSave()
{
    // Clearing saving_ makes any step already queued return at once.
    saving_ = false;
    lockActionsWhileRunning(false);
    emit runEnded();
}

// ---------------------------------------------------------------------------

void BookstoreSearchWindow::closeEvent(QCloseEvent* event)
{
    // A run ends before the window goes.
    stopSearch();
    // Clearing saving_ stops the save chain at its next step; endSave is not called here.
    if (saving_) {
        saving_ = false;
        progressPanel_->hide();
    }
    QWidget::closeEvent(event);
}
