#include "gui/biblio/bookstoresearchwindow.h"

#include "gui/widgets/sheetimport.h"
#include "gui/widgets/namedwidgets.h"

#include "core/biblio/bookrecords.h"
#include "core/biblio/bookrecordstore.h"
#include "core/biblio/resultgrid.h"
#include "core/biblio/searchrun.h"
#include "gui/biblio/coverwindow.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/tcolor.h"

#include <QApplication>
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
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace biblio;
using holdings::fromTColor;

BookstoreSearchWindow::CoverOpener BookstoreSearchWindow::openCover = [](const QUrl& url) { showCoverWindow(url); };

namespace {

const QString kNoWordsMessage = QStringLiteral("검색할 검색어가 없습니다.");
const QString kNoIsbnsMessage = QStringLiteral("검색할 isbn이 없슴");
const QString kLoadFailedMessage = QStringLiteral("작업이 취소되었습니다. Data확인요망-");
const QString kSaveFailedMessage = QStringLiteral("처리실패.\n\n");
constexpr int kSearchStopWaitMs = 5000;

QLabel* label(const QString& text, const QString& name, QWidget* parent)
{
    return holdings::plainLabel(text, name, parent);
}

QPushButton* button(const QString& caption, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QPlainTextEdit* memo(const QString& name, QWidget* parent, bool wrap)
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    return m;
}

void appendLine(QPlainTextEdit* memo, const QString& line)
{
    QString text = memo->toPlainText();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    memo->setPlainText(text + line);
}

QString userLevelError(const QString& level)
{
    return QStringLiteral("'%1'은(는) 올바른 사용자 등급이 아닙니다.").arg(level);
}

} // namespace

BookstoreSearchWindow::BookstoreSearchWindow(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("frmAladinSearch"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("가격, 목차, ISBN 추출"));
    QFont f(QStringList{QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK KR")});
    setFont(f);
    buildUi();
    RadioGroup1Click();
    openLog();
    applyUserLevel();
}

BookstoreSearchWindow::~BookstoreSearchWindow() { stopSearch(); }

void BookstoreSearchWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);

    Label16 = label(QStringLiteral("가격,목차,ISBN 검색"), QStringLiteral("Label16"), this);
    QFont titleFont = Label16->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    Label16->setFont(titleFont);
    Label5 = label(QStringLiteral("검색되는 자료는 알라딘((주) 알라딘커뮤니케이션)에서 제공하는 도서자료입니다."),
                   QStringLiteral("Label5"), this);
    outer->addWidget(Label16);
    outer->addWidget(Label5);

    auto* top = new QHBoxLayout;
    RadioGroup1 = new QGroupBox(QStringLiteral("검색구분"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1Buttons = new QButtonGroup(RadioGroup1);
    auto* radios = new QVBoxLayout(RadioGroup1);
    const QStringList items = {QStringLiteral("서명"), QStringLiteral("isbn"), QStringLiteral("출판사"),
                               QStringLiteral("저자")};
    for (int i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i], RadioGroup1);
        r->setObjectName(QStringLiteral("RadioGroup1_%1").arg(i));
        RadioGroup1Buttons->addButton(r, i);
        radios->addWidget(r);
    }
    RadioGroup1Buttons->button(TitleSearch)->setChecked(true);
    top->addWidget(RadioGroup1, 0, Qt::AlignTop);

    // The search lists: Memo4 for words, or Memo1 => Memo2 for ISBNs.
    auto* lists = new QHBoxLayout;
    Memo4 = memo(QStringLiteral("Memo4"), this, false);
    auto* isbnColumn = new QVBoxLayout;
    Label17 = label(QStringLiteral("파일경로 : "), QStringLiteral("Label17"), this);
    Memo1 = memo(QStringLiteral("Memo1"), this, true);
    isbnColumn->addWidget(Label17);
    isbnColumn->addWidget(Memo1, 1);
    StaticText1 = label(QStringLiteral("=======>"), QStringLiteral("StaticText1"), this);
    StaticText1->setAutoFillBackground(true);
    QPalette cream = StaticText1->palette();
    cream.setColor(QPalette::Window, fromTColor(holdings::tcolor::Cream));
    StaticText1->setPalette(cream);
    auto* missColumn = new QVBoxLayout;
    auto* missHeader = new QHBoxLayout;
    Label1 = label(QStringLiteral("미검색목록"), QStringLiteral("Label1"), this);
    Label18 = label(QStringLiteral("알라딘 미검색"), QStringLiteral("Label18"), this);
    Label14 = label(QStringLiteral("0"), QStringLiteral("Label14"), this);
    Label15 = label(QStringLiteral("건"), QStringLiteral("Label15"), this);
    missHeader->addWidget(Label1);
    missHeader->addStretch(1);
    missHeader->addWidget(Label18);
    missHeader->addWidget(Label14);
    missHeader->addWidget(Label15);
    Memo2 = memo(QStringLiteral("Memo2"), this, true);
    missColumn->addLayout(missHeader);
    missColumn->addWidget(Memo2, 1);
    lists->addWidget(Memo4, 2);
    lists->addLayout(isbnColumn, 1);
    lists->addWidget(StaticText1);
    lists->addLayout(missColumn, 1);
    top->addLayout(lists, 1);

    auto* actions = new QGridLayout;
    auto* countRow = new QHBoxLayout;
    Label7 = label(QStringLiteral("0"), QStringLiteral("Label7"), this);
    Label9 = label(QStringLiteral("건"), QStringLiteral("Label9"), this);
    countRow->addWidget(Label7);
    countRow->addWidget(Label9);
    Button13 = button(QStringLiteral("자료수세기"), QStringLiteral("Button13"), this);
    Button18 = button(QStringLiteral("All Clear"), QStringLiteral("Button18"), this);
    QPalette red = Button18->palette();
    red.setColor(QPalette::ButtonText, Qt::red);
    Button18->setPalette(red);
    AdvGlassButton1 = button(QStringLiteral("가격,목차,isbn 불러오기"), QStringLiteral("AdvGlassButton1"), this);
    AdvGlassButton1->setMinimumHeight(40);
    Button6 = button(QStringLiteral("검색결과목록 Clear"), QStringLiteral("Button6"), this);
    AdvGlassButton3 = button(QStringLiteral("엑셀자료 Load"), QStringLiteral("AdvGlassButton3"), this);
    AdvGlassButton2 = button(QStringLiteral("데이타 저장"), QStringLiteral("AdvGlassButton2"), this);
    GroupBox2 = new QGroupBox(QStringLiteral("중복데이타가 있을때"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto* g2 = new QVBoxLayout(GroupBox2);
    CheckBox9 = new QCheckBox(QStringLiteral("목차업데이트"), GroupBox2);
    CheckBox9->setObjectName(QStringLiteral("CheckBox9"));
    CheckBox10 = new QCheckBox(QStringLiteral("책소개업데이트"), GroupBox2);
    CheckBox10->setObjectName(QStringLiteral("CheckBox10"));
    g2->addWidget(CheckBox9);
    g2->addWidget(CheckBox10);
    actions->addLayout(countRow, 0, 0);
    actions->addWidget(Button13, 0, 1);
    actions->addWidget(Button18, 1, 0, 1, 2);
    actions->addWidget(AdvGlassButton1, 2, 0, 1, 2);
    actions->addWidget(Button6, 3, 0, 1, 2);
    actions->addWidget(AdvGlassButton3, 0, 2);
    actions->addWidget(AdvGlassButton2, 1, 2);
    actions->addWidget(GroupBox2, 2, 2, 2, 1);
    top->addLayout(actions);
    outer->addLayout(top);

    auto* progress = new QHBoxLayout;
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    Label3 = label(QStringLiteral("검색결과"), QStringLiteral("Label3"), this);
    Label8 = label(QStringLiteral("0"), QStringLiteral("Label8"), this);
    Label10 = label(QStringLiteral("건"), QStringLiteral("Label10"), this);
    Label2 = label(QString(), QStringLiteral("Label2"), this);
    Button22 = button(QStringLiteral("엑셀다운"), QStringLiteral("Button22"), this);
    progress->addWidget(Gauge1, 1);
    progress->addWidget(Label3);
    progress->addWidget(Label8);
    progress->addWidget(Label10);
    progress->addWidget(Label2);
    progress->addStretch(1);
    progress->addWidget(Button22);
    outer->addLayout(progress);

    AdvColumnGrid1 = new QTableWidget(0, kResultColumns, this);
    AdvColumnGrid1->setObjectName(QStringLiteral("AdvColumnGrid1"));
    AdvColumnGrid1->setHorizontalHeaderLabels(resultHeaders());
    AdvColumnGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    AdvColumnGrid1->verticalHeader()->setDefaultSectionSize(28);
    AdvColumnGrid1->verticalHeader()->hide();
    const QVector<int> widths = resultColumnWidths();
    for (int c = 0; c < kResultColumns; ++c)
        AdvColumnGrid1->setColumnWidth(c, widths.value(c));
    outer->addWidget(AdvColumnGrid1, 1);

    Panel1 = label(QString(), QStringLiteral("Panel1"), this);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setAutoFillBackground(true);
    QPalette olive = Panel1->palette();
    olive.setColor(QPalette::Window, QColor(128, 128, 0));
    olive.setColor(QPalette::WindowText, Qt::white);
    Panel1->setPalette(olive);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->resize(320, 48);
    Panel1->hide();

    Memo3 = memo(QStringLiteral("Memo3"), this, false);
    Memo3->setReadOnly(true);
    Memo3->hide();

    connect(RadioGroup1Buttons, &QButtonGroup::idClicked, this, &BookstoreSearchWindow::RadioGroup1Click);
    connect(Memo4, &QPlainTextEdit::textChanged, this, &BookstoreSearchWindow::Memo4Change);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &BookstoreSearchWindow::Memo1Change);
    connect(AdvGlassButton1, &QPushButton::clicked, this, &BookstoreSearchWindow::Button2Click);
    connect(Button6, &QPushButton::clicked, this, &BookstoreSearchWindow::Button6Click);
    connect(Button18, &QPushButton::clicked, this, &BookstoreSearchWindow::Button18Click);
    connect(Button13, &QPushButton::clicked, this, &BookstoreSearchWindow::Button13Click);
    connect(Button22, &QPushButton::clicked, this, &BookstoreSearchWindow::Button22Click);
    connect(AdvGlassButton2, &QPushButton::clicked, this, &BookstoreSearchWindow::AdvGlassButton2Click);
    connect(AdvGlassButton3, &QPushButton::clicked, this, &BookstoreSearchWindow::AdvGlassButton3Click);
    connect(AdvColumnGrid1, &QTableWidget::cellClicked, this,
            [this](int row, int column) { AdvColumnGrid1Click(row + 1, column); });
}

// ---------------------------------------------------------------------------
// Opening: the request log and the user-level rule

QString BookstoreSearchWindow::defaultLogPath()
{
    const QString name = QStringLiteral("result_process.log");
    const QString programDir = QCoreApplication::applicationDirPath();
    if (QFileInfo(programDir).isWritable())
        return QDir(programDir).filePath(name);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    return QDir(data).filePath(name);
}

void BookstoreSearchWindow::openLog()
{
    logPath_ = services_.logPath.isEmpty() ? defaultLogPath() : services_.logPath;
    QFile file(logPath_);
    if (!file.exists())
        file.open(QIODevice::WriteOnly);  // created empty; the program never writes it
    file.close();
    QFile log(logPath_);
    if (log.open(QIODevice::ReadOnly))
        Memo3->setPlainText(QString::fromUtf8(log.readAll()));
}

void BookstoreSearchWindow::applyUserLevel()
{
    bool ok = false;
    const int level = services_.userLevel.trimmed().toInt(&ok, 10);
    const bool maintainer = ok && level == 9;
    AdvGlassButton2->setVisible(maintainer);
    AdvGlassButton3->setVisible(maintainer);
    GroupBox2->setVisible(maintainer);
    if (!ok)
        platform::showError(userLevelError(services_.userLevel), this);
}

// ---------------------------------------------------------------------------
// Search type and line counts

void BookstoreSearchWindow::setSearchType(SearchType type)
{
    if (QAbstractButton* b = RadioGroup1Buttons->button(type))
        b->setChecked(true);
    RadioGroup1Click();
}

void BookstoreSearchWindow::RadioGroup1Click()
{
    const bool isbn = RadioGroup1Buttons->checkedId() == IsbnSearch;
    Memo4->setVisible(!isbn);
    for (QWidget* w : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Memo2),
                       static_cast<QWidget*>(StaticText1), static_cast<QWidget*>(Label1),
                       static_cast<QWidget*>(Label14), static_cast<QWidget*>(Label15),
                       static_cast<QWidget*>(Label18), static_cast<QWidget*>(Label17)})
        w->setVisible(isbn);
}

void BookstoreSearchWindow::Memo4Change()
{
    Label7->setText(QString::number(memoLines(Memo4->toPlainText()).size()));
    Label7->repaint();
}

void BookstoreSearchWindow::Memo1Change()
{
    Label7->setText(QString::number(memoLines(Memo1->toPlainText()).size()));
    Label7->repaint();
}

void BookstoreSearchWindow::Button13Click()
{
    const QPlainTextEdit* list = RadioGroup1Buttons->checkedId() == IsbnSearch ? Memo1 : Memo4;
    Label7->setText(QString::number(memoLines(list->toPlainText()).size()));
}

// ---------------------------------------------------------------------------
// Grid

int BookstoreSearchWindow::gridRowCount() const { return AdvColumnGrid1->rowCount() + 1; }

void BookstoreSearchWindow::setGridRowCount(int rows) { AdvColumnGrid1->setRowCount(qMax(0, rows - 1)); }

QString BookstoreSearchWindow::cellText(int row, int column) const
{
    if (column < 0 || column >= kResultColumns)
        return QString();
    if (row == 0)
        return resultHeaders().value(column);
    const QTableWidgetItem* it = AdvColumnGrid1->item(row - 1, column);
    return it ? it->text() : QString();
}

QTableWidgetItem* BookstoreSearchWindow::ensureItem(int row, int column)
{
    QTableWidgetItem* it = AdvColumnGrid1->item(row - 1, column);
    if (!it) {
        it = new QTableWidgetItem;
        if (column == colIsbn13)
            it->setBackground(fromTColor(holdings::tcolor::Yellow));
        AdvColumnGrid1->setItem(row - 1, column, it);
    }
    return it;
}

void BookstoreSearchWindow::setCellText(int row, int column, const QString& text)
{
    if (row < 1 || row >= gridRowCount() || column < 0 || column >= kResultColumns)
        return;
    ensureItem(row, column)->setText(text);
}

QStringList BookstoreSearchWindow::rowCells(int row) const
{
    QStringList cells;
    for (int c = 0; c < kResultColumns; ++c)
        cells << cellText(row, c);
    return cells;
}

QColor BookstoreSearchWindow::rowColor(int row) const
{
    const QTableWidgetItem* it = row >= 1 ? AdvColumnGrid1->item(row - 1, colNo) : nullptr;
    if (!it || it->background().style() == Qt::NoBrush)
        return fromTColor(holdings::tcolor::White);
    return it->background().color();
}

void BookstoreSearchWindow::setRowColor(int row, const QColor& color)
{
    if (row < 1 || row >= gridRowCount())
        return;
    for (int c = 0; c < kResultColumns; ++c)
        ensureItem(row, c)->setBackground(color);
}

void BookstoreSearchWindow::Button6Click()
{
    if (busy())
        return;
    setGridRowCount(1);
}

void BookstoreSearchWindow::Button18Click()
{
    if (busy())
        return;
    Memo1->clear();
    Label7->setText(QStringLiteral("0"));
    Gauge1->setValue(0);
    setGridRowCount(1);
    Label8->setText(QStringLiteral("0"));
}

void BookstoreSearchWindow::AdvColumnGrid1Click(int row, int column)
{
    if (row < 1 || column != colCover)
        return;
    const QUrl url(trimBlanks(cellText(row, colCover)), QUrl::StrictMode);
    // Only web addresses: the cell can be edited.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return;
    if (openCover)
        openCover(url);
}

void BookstoreSearchWindow::showPanel(const QString& text)
{
    Panel1->setText(text);
    const QRect grid = AdvColumnGrid1->geometry();
    Panel1->move(grid.center() - QPoint(Panel1->width() / 2, Panel1->height() / 2));
    Panel1->show();
    Panel1->raise();
    Panel1->repaint();
}

void BookstoreSearchWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (Panel1->isVisible())
        showPanel(Panel1->text());
}

void BookstoreSearchWindow::setRunControls(bool running)
{
    for (QWidget* w : {static_cast<QWidget*>(AdvGlassButton1), static_cast<QWidget*>(Button6),
                       static_cast<QWidget*>(Button18), static_cast<QWidget*>(Button22),
                       static_cast<QWidget*>(AdvGlassButton2), static_cast<QWidget*>(AdvGlassButton3),
                       static_cast<QWidget*>(RadioGroup1)})
        w->setEnabled(!running);
}

// ---------------------------------------------------------------------------
// Search run

bool BookstoreSearchWindow::searching() const { return !run_.isNull(); }

void BookstoreSearchWindow::Button2Click()
{
    if (busy())
        return;
    Gauge1->setValue(0);
    NextResultRow = 1;
    setGridRowCount(1);
    Label8->setText(QStringLiteral("0"));

    const bool isbnMode = RadioGroup1Buttons->checkedId() == IsbnSearch;
    const QStringList lines = memoLines((isbnMode ? Memo1 : Memo4)->toPlainText());
    if (lines.isEmpty()) {
        platform::showMessage(isbnMode ? kNoIsbnsMessage : kNoWordsMessage, this);
        return;
    }
    OpenInterfaceEndpoint endpoint;
    try {
        endpoint = services_.endpoint ? services_.endpoint() : endpointBesideProgram();
    } catch (const std::exception& e) {
        platform::showMessage(QString::fromUtf8(e.what()), this);
        return;
    }
    QueryType type = QueryType::Title;
    if (RadioGroup1Buttons->checkedId() == PublisherSearch)
        type = QueryType::Publisher;
    else if (RadioGroup1Buttons->checkedId() == AuthorSearch)
        type = QueryType::Author;
    if (isbnMode)
        Memo2->clear();

    const int n = int(lines.size());
    Gauge1->setRange(0, n);
    Gauge1->setValue(0);
    showPanel(QString());

    auto* run = new SearchRun(endpoint, isbnMode ? SearchRun::Mode::Isbns : SearchRun::Mode::Words, type, lines);
    run_ = run;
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
            Memo3->appendPlainText(address);
    });
    connect(run, &SearchRun::lookupFailed, this, [this, current](const QString& isbn, const QString& key) {
        if (current())
            fillFromBookTable(isbn, key);
    });
    connect(run, &SearchRun::lineDone, this, [this, current](int i) {
        if (current())
            Gauge1->setValue(i);
    });
    connect(run, &SearchRun::completed, this, [this, current](int lines) {
        if (!current())
            return;
        showPanel(QString::number(lines) + QStringLiteral(" 건 검색 완료!"));
        Panel1->hide();
        endSearch();
        DupChangIsbnCheck();
        emit runEnded();
    });
    setRunControls(true);
    run->start();
}

void BookstoreSearchWindow::writeRow(const QStringList& row)
{
    if (gridRowCount() <= NextResultRow)
        setGridRowCount(NextResultRow + 1);
    for (int c = 1; c < kResultColumns; ++c)
        setCellText(NextResultRow, c, row.value(c));
    setCellText(NextResultRow, colNo, QString::number(NextResultRow));
    ++NextResultRow;
    Label8->setText(QString::number(NextResultRow - 1));
}

void BookstoreSearchWindow::fillFromBookTable(const QString& isbn, const QString& key)
{
    Label14->setText(QString::number(Label14->text().toInt() + 1));
    appendLine(Memo2, isbn);

    std::optional<QStringList> found;
    try {
        if (!services_.openDatabase)
            throw std::runtime_error("no database connection");
        found = BookRecordStore(services_.openDatabase()).lookup(isbn, key);
    } catch (const std::exception& e) {
        // The run cannot go on without its book table.
        stopSearch();
        Panel1->hide();
        emit runEnded();
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    QStringList row(kResultColumns);
    row[colIsbn] = isbn;
    if (found)
        for (int c = colIsbn13; c < kResultColumns; ++c)
            row[c] = found->value(c - colIsbn13);
    writeRow(row);
}

void BookstoreSearchWindow::endSearch()
{
    run_ = nullptr;
    ++runGeneration_;
    setRunControls(false);
}

void BookstoreSearchWindow::stopSearch()
{
    SearchRun* run = run_.data();
    endSearch();
    if (!run)
        return;
    run->requestStop();
    // A request under way ends within a fraction of a second of the stop; a run that is
    // still busy after the wait deletes itself when it ends.
    run->wait(kSearchStopWaitMs);
}

void BookstoreSearchWindow::DupChangIsbnCheck()
{
    const QStringList kept = withoutRepeatedIsbns(memoLines(Memo2->toPlainText()));
    if (kept != memoLines(Memo2->toPlainText()))
        Memo2->setPlainText(kept.join(QLatin1Char('\n')));
    Label14->setText(QString::number(kept.size()));
}

// ---------------------------------------------------------------------------
// Export

QVector<QVector<platform::CellOut>> BookstoreSearchWindow::exportTable() const
{
    QVector<QVector<platform::CellOut>> table;
    for (int r = 0; r < gridRowCount(); ++r) {
        QVector<platform::CellOut> line;
        for (int c = 0; c < kResultColumns; ++c)
            line << holdings::exportCell(cellText(r, c), r == 0 || c == colIsbn || c == colIsbn13);
        table << line;
    }
    return table;
}

void BookstoreSearchWindow::Button22Click()
{
    if (busy())
        return;
    const QString chosen = holdings::FileHooks::askSavePath(this, QStringLiteral("엑셀다운"),
                                                            QStringLiteral("도서검색결과.xlsx"),
                                                            QStringLiteral("Excel 통합 문서 (*.xlsx)"));
    const QString path = holdings::completeSavePath(chosen, QStringLiteral(".xlsx"), this);
    if (path.isEmpty())
        return;
    platform::SheetOut sheet;
    sheet.rows = exportTable();
    for (int w : resultColumnWidths())
        sheet.columnWidths << w / 7.0;
    sheet.boldFirstRow = true;
    if (!holdings::writeWorkbook(this, path, sheet))
        return;
    platform::showMessage(QStringLiteral("저장완료"), this);
}

// ---------------------------------------------------------------------------
// Workbook load

void BookstoreSearchWindow::AdvGlassButton3Click()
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

bool BookstoreSearchWindow::loadWorkbook(const QString& path)
{
    if (busy())
        return false;
    showPanel(QString());
    const holdings::SheetRead read = holdings::readSheet(path, this);
    if (!read.failure.isEmpty() || read.cancelled) {
        Panel1->hide();
        if (!read.cancelled)
            platform::showMessage(kLoadFailedMessage + read.failure, this);
        return false;
    }
    const platform::SheetData& sheet = read.sheet;
    // Sheet row 1 is the header; rows 2 to the last used row are books in the order of
    // the grid's first twelve columns. The grid starts empty, so no earlier search's
    // texts stay beside the loaded books.
    const int n = sheet.rowCount();
    setGridRowCount(1);
    setGridRowCount(qMax(1, n));
    for (int r = 2; r <= n; ++r) {
        ensureItem(r - 1, colNo)->setFlags(ensureItem(r - 1, colNo)->flags() | Qt::ItemIsUserCheckable);
        ensureItem(r - 1, colNo)->setCheckState(Qt::Unchecked);
        for (int c = 0; c <= colPages; ++c)
            setCellText(r - 1, c, sheet.cell(r, c + 1));
        if ((r - 1) % 200 == 0 || r == n)
            showPanel(QString::number(r) + QStringLiteral(" 번째 load.."));
    }
    Label8->setText(QString::number(qMax(0, n - 1)));
    Panel1->hide();
    return true;
}

// ---------------------------------------------------------------------------
// Save into the book table

void BookstoreSearchWindow::AdvGlassButton2Click()
{
    if (busy())
        return;
    if (!platform::askYesNo(QStringLiteral("저장?"), this)) {
        platform::showMessage(QStringLiteral("사용자 취소를 했습니다."), this);
        if (services_.closeDatabase)
            services_.closeDatabase();
        return;
    }
    showPanel(QString());
    saving_ = true;
    saveRow_ = 1;
    setRunControls(true);
    QTimer::singleShot(0, this, &BookstoreSearchWindow::saveStep);
}

void BookstoreSearchWindow::saveStep()
{
    if (!saving_)
        return;
    const int r = saveRow_;
    if (r > gridRowCount() - 1) {
        Panel1->hide();
        if (services_.closeDatabase)
            services_.closeDatabase();
        Label2->setText(QStringLiteral("업데이트 완료"));
        endSave();
        return;
    }
    QSqlDatabase db;
    try {
        if (!services_.openDatabase)
            throw std::runtime_error("no database connection");
        db = services_.openDatabase();
    } catch (const std::exception& e) {
        // Without a connection no later row can be saved either.
        Panel1->hide();
        setRowColor(r, fromTColor(holdings::tcolor::White));
        endSave();
        platform::showMessage(kSaveFailedMessage + QString::fromUtf8(e.what()), this);
        return;
    }
    AdvColumnGrid1->setCurrentCell(r - 1, qMax(0, AdvColumnGrid1->currentColumn()));
    setRowColor(r, fromTColor(holdings::tcolor::Lime));
    showPanel(QString::number(r) + QStringLiteral(" 번째..ISBN : ") + cellText(r, colIsbn13));
    try {
        const TextUpdates updates{CheckBox9->isChecked(), CheckBox10->isChecked()};
        BookRecordStore(db).saveRow(rowCells(r), updates,
                                    {services_.userId, services_.officeCode, QDateTime::currentDateTime()});
    } catch (const std::exception& e) {
        platform::showMessage(kSaveFailedMessage + QString::fromUtf8(e.what()), this);
    }
    setRowColor(r, fromTColor(holdings::tcolor::White));
    if (!saving_)
        return;
    ++saveRow_;
    QTimer::singleShot(0, this, &BookstoreSearchWindow::saveStep);
}

void BookstoreSearchWindow::endSave()
{
    saving_ = false;
    setRunControls(false);
    emit runEnded();
}

// ---------------------------------------------------------------------------

void BookstoreSearchWindow::closeEvent(QCloseEvent* event)
{
    // A run ends before the window goes.
    stopSearch();
    if (saving_) {
        saving_ = false;
        Panel1->hide();
    }
    QWidget::closeEvent(event);
}
