/*
 * Builds the search window around a BookTableModel: a top bar of run, file and option controls,
 * the book grid beside the chosen-library list, and floating export, notepad, notes, picker and
 * range panels. A start button checks its inputs in a fixed order, builds RunSettings, and gives a
 * checker for the picker's shown group to RunControl, which enables and disables the start
 * controls around the run. During a run the window serves the checker host: it creates up to three
 * hidden browsers when first needed and forwards each finished page and each blank page, with its
 * ticket or reset number. It also shows the host's status, progress, captions and log lines. An
 * offline notice pauses the run; a delay and then a repeating timer probe the connection until it
 * returns or the checks run out.
 */
#include "gui/search/librarysearchwindow.h"

#include "core/checker/decision.h"
#include "core/checker/hosttable.h"
#include "core/checker/overseaschecker.h"
#include "core/checker/runrange.h"
#include "core/checker/public/publiclibrarychecker.h"
#include "core/checker/university/offlineprobe.h"
#include "core/checker/university/universitychecker.h"
#include "core/net/httpclient.h"
#include "core/system/filereplace.h"
#include "core/text/codepage.h"
#include "gui/browser/hiddenbrowser.h"
#include "gui/search/bookgrid.h"
#include "gui/search/booktablemodel.h"
#include "gui/search/librarypicker.h"
#include "gui/search/windowcheckerhost.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/logging.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"
#include "gui/widgets/panelmover.h"
#include "gui/widgets/runcontrol.h"
#include "gui/widgets/sheetimport.h"
#include "gui/widgets/tcolor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <algorithm>
#include <climits>
#include <optional>

using catalogue::LibraryGroup;
using holdings::BookTableModel;
using holdings::makeNamed;
using holdings::plainLabel;
using platform::CellOut;

namespace {

// The window title; it tells the user which book fields each library group is searched by.
const QString kWindowCaption = QStringLiteral(
    "복본소장검색 (해외, 국내대학도서관은 ISBN만으로 검색, 공공도서관은 ISBN을 제외한  \"도서명\",\"저자\",\"출판사\"로 "
    "검색을 하며 \"발행년\"이 있으면 더 정확한 결과를 얻을 수 있습니다.");
constexpr int kCloseButtonWidth = 28;   // the floating panels' "X", where the style allows
constexpr int kPickerPanelWidth = 430;  // the least; opening widens it to the table
const QString kPickerOpen = QStringLiteral("복본 도서관 선택(열기)");
const QString kPickerClose = QStringLiteral("복본 도서관 선택(닫기)");
// Text of the read-only notes panel that the notes button opens.
const QString kNotesText = QStringLiteral(
    "1. 도서명에 \"?\", \",\", \"!\" 같은 특수문자가 들어 있으면 도서관 검색시스템이 정확하지 않은 결과를 돌려줄 수 "
    "있습니다.\n\n"
    "2. 저자는 대표저자 한 명만 입력하시고 글, 지음, 그림, 외 같은 역할어는 지워 주세요.\n\n"
    "3. 출판사의 (사), (주) 같은 표시는 프로그램이 지우지만 미리 지워 두시면 더 좋습니다. 출판사가 여럿이면 "
    "대표 출판사 하나만 입력해 주세요.\n\n"
    "4. 발행년은 네 자리(예: 2015)로 입력해 주세요.");
// The book columns' least widths; the ISBN and date columns grow to show their text.
const QList<int> kBookColumnWidths = {79, 97, 120, 115, 124, 118, 126, 87, 97, 117, 93, 104, 73};

// A floating panel with a caption strip and a close button; presses on the strip or
// the panel move it.
QFrame* floatingPanel(const QString& caption, const QString& name, QWidget* parent, const QString& closeName,
                      QPushButton** closeButton)
{
    auto* panel = makeNamed<QFrame>(name, parent);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(panel);
    auto* titleRow = new QHBoxLayout;
    QLabel* title = plainLabel(caption, QString(), panel);
    // The caption lets presses through, so a press on the strip reaches the panel and PanelMover
    // moves it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(title, 1);
    *closeButton = makeNamed<QPushButton>(closeName, QStringLiteral("X"), panel);
    // Narrow, but as wide as the style's frame and padding need around the caption.
    (*closeButton)->ensurePolished();
    QStyleOptionButton option;
    option.initFrom(*closeButton);
    option.text = (*closeButton)->text();
    option.rect = QRect(0, 0, kCloseButtonWidth, (*closeButton)->sizeHint().height());
    const int room =
        (*closeButton)->style()->subElementRect(QStyle::SE_PushButtonContents, &option, *closeButton).width();
    const int needs = (*closeButton)->fontMetrics().size(Qt::TextShowMnemonic, option.text).width();
    (*closeButton)->setFixedWidth(kCloseButtonWidth + std::max(0, needs - room));
    titleRow->addWidget(*closeButton);
    layout->addLayout(titleRow);
    holdings::PanelMover::attach(panel);
    panel->hide();
    return panel;
}

} // namespace

// importWorkbook asks this only when the model already holds result text.
const QString LibrarySearchWindow::kImportOverResultsQuestion =
    QStringLiteral("검색결과가 들어 있습니다. 새 목록을 불러오면 결과가 삭제됩니다. 계속할까요?");
const QString LibrarySearchWindow::kImportFailedMessage = QStringLiteral("엑셀파일 읽는 중 에러!");

LibrarySearchWindow::LibrarySearchWindow(QWidget* parent)
    : QWidget(parent), books_(new BookTableModel(BookTableModel::searchHeaders(), {holdings::colPrice}, this))
{
    setObjectName(QStringLiteral("frmLibrarySearch"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kWindowCaption);
    // One empty book row, so the grid has a row to type into before any import.
    books_->setBookRowCount(1);
    buildUi();

    // Creation: floating panels hidden.
    exportPanel_->hide();
    rangePanel_->hide();

    // RunControl drives the pause, restart and stop buttons and the pause notice, and calls
    // setStartControlsEnabled around each run.
    platform::RunControl::Controls controls;
    controls.pause = pauseButton_;
    controls.restart = restartButton_;
    controls.stop = stopButton_;
    controls.notice = pauseNotice_;
    controls.enableStartControls = [this](bool enabled) { setStartControlsEnabled(enabled); };
    runControl_ = new platform::RunControl(this, std::move(controls));
    // The host is built on RunControl's call channel and is shared with every checker this window
    // starts.
    checkerHost_ = std::make_shared<holdings::WindowCheckerHost>(runControl_->calls());

    // Connection re-check after an offline notice: one delay, then one check an
    // interval, without holding the user-interface thread.
    offlineProbe_ = university::systemOfflineProbe();
    recheckTimer_ = makeNamed<QTimer>(QStringLiteral("Timer1Recheck"), this);
    // Starts at recheckIntervalMs_; setRecheckIntervalMs later sets both re-check timers.
    recheckTimer_->setInterval(recheckIntervalMs_);
    // recheckDelay_ is created in buildUi, so this connection has to come after buildUi.
    connect(recheckDelay_, &QTimer::timeout, this, &LibrarySearchWindow::startRecheck);
    connect(recheckTimer_, &QTimer::timeout, this, &LibrarySearchWindow::recheckTick);
}

LibrarySearchWindow::~LibrarySearchWindow()
{
    // Also when the window goes without being closed: no checker may outlive
    // its access to the window's controls.
    stopCheckers();
    // A browser that goes with the window may still report a page it was reading;
    // that report must not reach a window that is half gone.
    for (platform::HiddenBrowser*& browser : browsers_) {
        if (browser) {
            // The browser is disconnected before it is deleted, so a documentComplete raised while
            // it is torn down reaches nothing in this window.
            disconnect(browser, nullptr, this, nullptr);
            delete browser;
            browser = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Layout

void LibrarySearchWindow::buildUi()
{
    auto* root = new QVBoxLayout(this);
    root->addWidget(buildTopBar());

    auto* middle = new QHBoxLayout;
    groupTabs_ = makeNamed<QTabWidget>(QStringLiteral("PageControl1"), this);
    groupTab_ = makeNamed<QWidget>(QStringLiteral("TabSheet2"), groupTabs_);
    auto* tabLayout = new QVBoxLayout(groupTab_);
    auto* chosenBox = makeNamed<QGroupBox>(
        QStringLiteral("GroupBox1"), QStringLiteral("-------------검색대상도서관-------------"), groupTab_);
    auto* listLayout = new QVBoxLayout(chosenBox);
    tabLayout->addWidget(chosenBox);
    groupTabs_->addTab(groupTab_, QString());
    // The group tab is fixed at 260 pixels; its tab text becomes the shown group's caption, which
    // groupCaption reads back.
    groupTabs_->setFixedWidth(260);
    middle->addWidget(groupTabs_);

    auto* resultTabs = makeNamed<QTabWidget>(QStringLiteral("PageControl2"), this);
    auto* resultTab = makeNamed<QWidget>(QStringLiteral("TabSheet1"), resultTabs);
    auto* resultLayout = new QVBoxLayout(resultTab);
    // The grid shows books_, with kBookColumnWidths as the least widths of the book columns.
    bookGrid_ = makeNamed<holdings::BookGrid>(QStringLiteral("AdvColumnGrid1"), books_, kBookColumnWidths, resultTab);
    // A 13-digit ISBN with its hyphens as imported or typed and a date as the workbook
    // reader writes it show whole, in the font the machine has.
    holdings::fitColumnsToForms(bookGrid_, {{holdings::colSerial, holdings::valueform::kCount},
                                            {holdings::colIsbn, holdings::valueform::kTypedIsbn},
                                            {holdings::colPubDate, holdings::valueform::kDate},
                                            {holdings::colPrice, holdings::valueform::kPrice},
                                            {holdings::colPages, holdings::valueform::kCount}});
    resultLayout->addWidget(bookGrid_);
    resultTabs->addTab(resultTab, QStringLiteral("검색결과"));
    middle->addWidget(resultTabs, 1);
    root->addLayout(middle, 1);

    // The export notice is a child of the grid, placed at a fixed spot over it, and shown only
    // while exportTable runs.
    exportNotice_ = plainLabel(QStringLiteral("엑셀 다운로드 중.."), QStringLiteral("Panel4"), bookGrid_);
    exportNotice_->setFrameShape(QFrame::Panel);
    exportNotice_->setAutoFillBackground(true);
    exportNotice_->setAlignment(Qt::AlignCenter);
    exportNotice_->setGeometry(200, 120, 260, 60);
    exportNotice_->hide();

    auto* bottom = new QHBoxLayout;
    gauge_ = makeNamed<QProgressBar>(QStringLiteral("Gauge1"), this);
    holdings::resetGauge(gauge_);
    gauge_->setTextVisible(false);
    gauge_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: red; }"));
    rowCounter_ = plainLabel(QString(), QStringLiteral("Label1"), this);
    // passCaption_ is visible only between runStartStep and runEndStep; readBookList also writes
    // to it during an import.
    passCaption_ = plainLabel(QString(), QStringLiteral("Label3"), this);
    passCaption_->setStyleSheet(QStringLiteral("color: red;"));
    passCaption_->hide();
    bottom->addWidget(gauge_, 1);
    bottom->addWidget(rowCounter_);
    bottom->addWidget(passCaption_, 1);
    root->addLayout(bottom);

    // Holds the HTML of the page that completed last; it is never shown.
    lastPage_ = makeNamed<QPlainTextEdit>(QStringLiteral("Memo2"), this);
    lastPage_->hide();
    recheckDelay_ = makeNamed<QTimer>(QStringLiteral("Timer1"), this);
    // A one-second delay before the first connection check; setRecheckIntervalMs overrides it.
    recheckDelay_->setInterval(1000);

    // buildFloatingPanels creates picker_, so the chosen list can be placed and groupShown
    // connected only after that call.
    buildFloatingPanels();
    // The chosen list was created with this window as its parent; adding it here reparents it into
    // the group box.
    listLayout->addWidget(picker_->chosenList());
    connect(picker_, &holdings::LibraryPicker::groupShown, this,
            [this](const QString& caption) { groupTabs_->setTabText(groupTabs_->indexOf(groupTab_), caption); });
}

QWidget* LibrarySearchWindow::buildTopBar()
{
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);

    // Run controls; the checkers drive them.
    auto* run = new QGridLayout;
    startFirstButton_ = makeNamed<QPushButton>(QStringLiteral("btnExe"), QStringLiteral("처음부터 검색"), bar);
    startCurrentButton_ = makeNamed<QPushButton>(QStringLiteral("btnSelExe"), QStringLiteral("선택행부터 검색"), bar);
    rangePanelButton_ = makeNamed<QPushButton>(QStringLiteral("btnRangeExe"), QStringLiteral("구간 검색"), bar);
    rangePanelButton_->setToolTip(QStringLiteral("사용자가 설정한 구간에서만 검색을 실시한다."));
    researchButton_ = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton1"), QStringLiteral("재검색만\n다시검색"), bar);
    pauseButton_ = makeNamed<QPushButton>(QStringLiteral("btnPause"), QStringLiteral("일시정지"), bar);
    restartButton_ = makeNamed<QPushButton>(QStringLiteral("btnRestart"), QStringLiteral("재시작"), bar);
    stopButton_ = makeNamed<QPushButton>(QStringLiteral("btnStop"), QStringLiteral("중지"), bar);
    run->addWidget(startFirstButton_, 0, 0);
    run->addWidget(startCurrentButton_, 0, 1);
    run->addWidget(rangePanelButton_, 0, 2);
    run->addWidget(researchButton_, 0, 3, 2, 1);
    run->addWidget(pauseButton_, 1, 0);
    run->addWidget(restartButton_, 1, 1);
    run->addWidget(stopButton_, 1, 2);
    auto* passes = new QHBoxLayout;
    passes->addWidget(plainLabel(QStringLiteral("검색반복횟수"), QString(), bar));
    passCount_ = makeNamed<QSpinBox>(QStringLiteral("SpinEdit1"), bar);
    // Any integer can be entered; runSettings refuses a value below 1 with kPassesMessage when a
    // run starts.
    passCount_->setRange(INT_MIN, INT_MAX);
    passCount_->setValue(1);
    passes->addWidget(passCount_);
    passes->addWidget(plainLabel(QStringLiteral("회"), QString(), bar));
    run->addLayout(passes, 2, 0, 1, 2);
    auto* status = new QHBoxLayout;
    status->addWidget(plainLabel(QStringLiteral("검색진행도서관"), QString(), bar));
    statusField_ = makeNamed<QLineEdit>(QStringLiteral("Edit1"), bar);
    // A display only; the checker host writes the library being searched through showStatus.
    statusField_->setEnabled(false);
    status->addWidget(statusField_);
    run->addLayout(status, 2, 2, 1, 2);
    layout->addLayout(run);

    auto* files = new QGridLayout;
    pickerButton_ = makeNamed<QPushButton>(QStringLiteral("AdvGlassButton3"), kPickerOpen, bar);
    importButton_ = makeNamed<QPushButton>(QStringLiteral("btnElxImport"), QStringLiteral("검색대상(엑셀)\n불러오기"), bar);
    clearAllButton_ = makeNamed<QPushButton>(QStringLiteral("Btn_ALLClear"), QStringLiteral("모든 내용삭제"), bar);
    clearResultsButton_ = makeNamed<QPushButton>(QStringLiteral("btnResultClr"), QStringLiteral("결과값 삭제"), bar);
    auto* formButton = makeNamed<QPushButton>(QStringLiteral("Button6"), QStringLiteral("Excel폼\n다운로드"), bar);
    exportPanelButton_ = makeNamed<QPushButton>(QStringLiteral("btnResultSave"), QStringLiteral("검색결과\nExcel 저장"), bar);
    notepadBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox2"), QStringLiteral("메모장 보이기"), bar);
    diagnosticLabel_ = plainLabel(QStringLiteral("목록 타이틀바 클릭->정렬"), QStringLiteral("Label5"), bar);
    auto* notesButton = makeNamed<QPushButton>(
        QStringLiteral("AdvGlassButton5"), QStringLiteral("공공도서관 복본검색시 유의사항"), bar);
    files->addWidget(pickerButton_, 0, 0, 1, 2);
    files->addWidget(importButton_, 1, 0, 2, 1);
    files->addWidget(clearAllButton_, 1, 1);
    files->addWidget(clearResultsButton_, 2, 1);
    files->addWidget(formButton, 0, 2, 2, 1);
    files->addWidget(exportPanelButton_, 0, 3, 2, 1);
    files->addWidget(notepadBox_, 2, 2);
    files->addWidget(diagnosticLabel_, 2, 3);
    files->addWidget(notesButton, 3, 0, 1, 4);
    layout->addLayout(files);

    // The two option boxes stand one above the other, so that the bar fits a
    // window of the main window's size.
    auto* options = new QVBoxLayout;
    auto* searchOptionBox = makeNamed<QGroupBox>(
        QStringLiteral("SearchOpt"), QStringLiteral("공공도서관 검색옵션(항목필드에 데이타가 있을 경우에만 적용됨)"), bar);
    searchOptions_ = new QButtonGroup(searchOptionBox);
    auto* optLayout = new QGridLayout(searchOptionBox);
    optLayout->setVerticalSpacing(0);
    const QStringList optionTexts = {QStringLiteral("1.서명+저자+출판사+출판년"), QStringLiteral("2.서명+저자+출판사"),
                                     QStringLiteral("3.서명+저자"), QStringLiteral("4.서명"),
                                     QStringLiteral("5.서명+출판사")};
    // Three columns, filled top to bottom.
    for (int i = 0; i < optionTexts.size(); ++i) {
        auto* radio = makeNamed<QRadioButton>(QStringLiteral("SearchOpt_%1").arg(i), optionTexts[i], searchOptionBox);
        searchOptions_->addButton(radio, i);
        // Option i goes to row i % 2, column i / 2: 0 at (0,0), 1 at (1,0), 2 at (0,1), 3 at (1,1)
        // and 4 at (0,2). The ids 0 to 4 are what searchOption returns.
        optLayout->addWidget(radio, i % 2, i / 2);
    }
    // The first option starts checked, so searchOption has an id before the user picks one.
    searchOptions_->button(0)->setChecked(true);
    options->addWidget(searchOptionBox);

    auto* hideGroup = makeNamed<QGroupBox>(QStringLiteral("GroupBox3"), QStringLiteral("결과리스트에서 필드숨기기"), bar);
    auto* hideLayout = new QGridLayout(hideGroup);
    hideLayout->setVerticalSpacing(0);
    // number only names the check box object; column is the grid column the box hides, whatever
    // the box's place in the group.
    struct HideBox {
        int number;
        const char16_t* caption;
        int column;
    };
    // Twelve boxes, one for each book column except the serial column.
    static const HideBox boxes[] = {
        {5, u"발행처", holdings::colIssuer},    {6, u"ISBN", holdings::colIsbn},
        {7, u"부가코드", holdings::colAddCode}, {10, u"도서명", holdings::colTitle},
        {9, u"저자", holdings::colAuthor},      {8, u"출판사", holdings::colPublisher},
        {16, u"발행년", holdings::colPubDate},  {15, u"정가", holdings::colPrice},
        {14, u"비고", holdings::colNote},       {13, u"페이지", holdings::colPages},
        {12, u"판형", holdings::colFormat},     {11, u"기타", holdings::colEtc},
    };
    int i = 0;
    for (const HideBox& b : boxes) {
        QCheckBox* box = makeNamed<QCheckBox>(
            QStringLiteral("CheckBox%1").arg(b.number), QString::fromUtf16(b.caption), hideGroup);
        const int column = b.column;
        // Each lambda captures its own box and column, so one slot serves all twelve boxes.
        connect(box, &QCheckBox::clicked, this, [this, box, column] { showOrHideColumn(box, column); });
        // Six boxes to a row: box i goes to row i / 6, column i % 6, which makes two rows.
        hideLayout->addWidget(box, i / 6, i % 6);
        ++i;
    }
    options->addWidget(hideGroup);
    layout->addLayout(options);
    layout->addStretch(1);

    // Each start button passes its kind to startRun; rangePanelButton_ only toggles the range
    // panel, and the panel's own button starts the range run.
    connect(startFirstButton_, &QPushButton::clicked, this, [this] { startRun(StartKind::FromFirst); });
    connect(startCurrentButton_, &QPushButton::clicked, this, [this] { startRun(StartKind::FromCurrent); });
    connect(researchButton_, &QPushButton::clicked, this, [this] { startRun(StartKind::ResearchOnly); });
    connect(rangePanelButton_, &QPushButton::clicked, this, &LibrarySearchWindow::toggleRangePanel);
    connect(pickerButton_, &QPushButton::clicked, this, &LibrarySearchWindow::togglePicker);
    connect(importButton_, &QPushButton::clicked, this, &LibrarySearchWindow::importBookList);
    connect(clearAllButton_, &QPushButton::clicked, this, &LibrarySearchWindow::clearAll);
    connect(clearResultsButton_, &QPushButton::clicked, this, &LibrarySearchWindow::clearResults);
    connect(formButton, &QPushButton::clicked, this, &LibrarySearchWindow::saveEmptyForm);
    connect(exportPanelButton_, &QPushButton::clicked, this,
            [this] { holdings::togglePanel(exportPanel_, exportPanelCloseBox_); });
    connect(notepadBox_, &QCheckBox::clicked, this, &LibrarySearchWindow::toggleNotepad);
    // The notes panel has no toggle; only its X hides it again.
    connect(notesButton, &QPushButton::clicked, this, [this] {
        notesPanel_->show();
        notesPanel_->raise();
    });
    return bar;
}

void LibrarySearchWindow::buildFloatingPanels()
{
    // Export panel.
    exportPanel_ = makeNamed<QGroupBox>(QStringLiteral("GroupBox4"), QStringLiteral("결과다운로드"), this);
    exportPanel_->setAutoFillBackground(true);
    {
        auto* layout = new QVBoxLayout(exportPanel_);
        auto* layouts = makeNamed<QGroupBox>(QStringLiteral("RadioGroup1"), QStringLiteral("다운로드 형식선택"), exportPanel_);
        exportLayouts_ = new QButtonGroup(layouts);
        auto* radios = new QVBoxLayout(layouts);
        const QStringList items = {QStringLiteral("화면그대로 엑셀다운로드"), QStringLiteral("도서관 요청형태로 엑셀다운로드")};
        for (int i = 0; i < items.size(); ++i) {
            auto* radio = makeNamed<QRadioButton>(QStringLiteral("RadioGroup1_%1").arg(i), items[i], layouts);
            exportLayouts_->addButton(radio, i);
            radios->addWidget(radio);
        }
        // The screen layout starts selected; setExportLayout can select the other one.
        exportLayouts_->button(0)->setChecked(true);
        layout->addWidget(layouts);
        auto* exportButton = makeNamed<QPushButton>(
            QStringLiteral("AdvGlassButton2"), QStringLiteral("엑셀 다운로드 실행"), exportPanel_);
        layout->addWidget(exportButton);
        exportPanelCloseBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox1"), QStringLiteral("창닫기"), exportPanel_);
        layout->addWidget(exportPanelCloseBox_);
        connect(exportButton, &QPushButton::clicked, this, &LibrarySearchWindow::exportResults);
        connect(exportPanelCloseBox_, &QCheckBox::clicked, this,
                [this] { holdings::panelCloseBoxClicked(exportPanel_, exportPanelCloseBox_); });
    }
    exportPanel_->setGeometry(420, 90, 300, 200);
    // The export panel is built without floatingPanel, so it gets its mover here.
    holdings::PanelMover::attach(exportPanel_);

    // Notepad.
    QPushButton* notepadClose = nullptr;
    notepadPanel_ = floatingPanel(QStringLiteral("임시메모장(창틀을 잡고 이동)"), QStringLiteral("Panel2"), this,
                                  QStringLiteral("Button8"), &notepadClose);
    {
        notepad_ = makeNamed<QPlainTextEdit>(QStringLiteral("Memo3"), notepadPanel_);
        notepadPanel_->layout()->addWidget(notepad_);
        auto* row = new QHBoxLayout;
        auto* clear = makeNamed<QPushButton>(QStringLiteral("btnDelete"), QStringLiteral("내용삭제"), notepadPanel_);
        auto* save = makeNamed<QPushButton>(QStringLiteral("btnMemosave"), QStringLiteral("내용저장"), notepadPanel_);
        row->addWidget(clear);
        row->addWidget(save);
        // floatingPanel gives every panel a QVBoxLayout, so this cast is to the type it created.
        static_cast<QVBoxLayout*>(notepadPanel_->layout())->addLayout(row);
        connect(clear, &QPushButton::clicked, notepad_, &QPlainTextEdit::clear);
        connect(save, &QPushButton::clicked, this, &LibrarySearchWindow::saveNotepad);
        // The box keeps its tick and caption.
        connect(notepadClose, &QPushButton::clicked, notepadPanel_, &QWidget::hide);
    }
    notepadPanel_->setGeometry(500, 140, 420, 360);

    // Notes panel.
    QPushButton* notesClose = nullptr;
    notesPanel_ = floatingPanel(QStringLiteral("공공도서관 복본검색시 유의사항"), QStringLiteral("Panel3"), this,
                                QStringLiteral("Button9"), &notesClose);
    auto* notes = makeNamed<QPlainTextEdit>(QStringLiteral("Memo1"), kNotesText, notesPanel_);
    notes->setReadOnly(true);
    notesPanel_->layout()->addWidget(notes);
    notesPanel_->setGeometry(460, 120, 440, 320);
    connect(notesClose, &QPushButton::clicked, notesPanel_, &QWidget::hide);

    // Library picker.
    QPushButton* pickerClose = nullptr;
    pickerPanel_ = floatingPanel(QString(), QStringLiteral("Panel7"), this, QStringLiteral("Button5"), &pickerClose);
    // The picker builds into the panel's layout below the caption strip; its chosen list and its
    // questions belong to this window.
    picker_ = new holdings::LibraryPicker(books_, pickerPanel_, static_cast<QVBoxLayout*>(pickerPanel_->layout()), this,
                                          this);
    pickerPanel_->setGeometry(270, 80, kPickerPanelWidth, 560);
    // The X goes through closePicker, so the toggle button's caption returns to kPickerOpen.
    connect(pickerClose, &QPushButton::clicked, this, &LibrarySearchWindow::closePicker);

    // Range panel (the run control uses it).
    rangePanel_ = makeNamed<QGroupBox>(QStringLiteral("GroupBox5"), QStringLiteral("구간 검색"), this);
    rangePanel_->setAutoFillBackground(true);
    {
        auto* layout = new QGridLayout(rangePanel_);
        layout->addWidget(plainLabel(QStringLiteral("시작행"), QString(), rangePanel_), 0, 0);
        rangeFrom_ = makeNamed<QLineEdit>(QStringLiteral("Edit4"), rangePanel_);
        layout->addWidget(rangeFrom_, 0, 1);
        layout->addWidget(plainLabel(QStringLiteral("종료행"), QString(), rangePanel_), 1, 0);
        rangeTo_ = makeNamed<QLineEdit>(QStringLiteral("Edit5"), rangePanel_);
        layout->addWidget(rangeTo_, 1, 1);
        layout->addWidget(plainLabel(QStringLiteral("시작행만 입력하면 시작행 이후 모두 복본검색"), QString(), rangePanel_), 2, 0, 1, 2);
        layout->addWidget(plainLabel(QStringLiteral("종료행만 입력하면 종료행 이전 모두 복본검색"), QString(), rangePanel_), 3, 0, 1, 2);
        layout->addWidget(plainLabel(QStringLiteral("시작행 종료행을 모두 입력하면 해당 구간에서만 복본검색"), QString(), rangePanel_),
                          4, 0, 1, 2);
        auto* startRange = makeNamed<QPushButton>(QStringLiteral("Button2"), QStringLiteral("구간 검색 시작"), rangePanel_);
        layout->addWidget(startRange, 5, 0);
        rangePanelCloseBox_ = makeNamed<QCheckBox>(QStringLiteral("CheckBox3"), QStringLiteral("닫기"), rangePanel_);
        layout->addWidget(rangePanelCloseBox_, 5, 1);
        // This button is the only way to start a Range run.
        connect(startRange, &QPushButton::clicked, this, [this] { startRun(StartKind::Range); });
        // Ticking the close box hides the panel and clears the tick again.
        connect(rangePanelCloseBox_, &QCheckBox::clicked, this, &LibrarySearchWindow::closeRangePanelFromBox);
    }
    rangePanel_->setGeometry(300, 90, 340, 220);

    // Pause notice.
    pauseNotice_ = plainLabel(QStringLiteral("검색일시중지..."), QStringLiteral("Panel1"), this);
    pauseNotice_->setFrameShape(QFrame::Panel);
    pauseNotice_->setAutoFillBackground(true);
    pauseNotice_->setAlignment(Qt::AlignCenter);
    pauseNotice_->setGeometry(400, 250, 360, 60);
    pauseNotice_->hide();
}

// ---------------------------------------------------------------------------
// Settings read by the run and the exports

QString LibrarySearchWindow::groupCaption() const
{
    // The caption groupShown set last; empty before any group is shown.
    return groupTabs_->tabText(groupTabs_->indexOf(groupTab_));
}

int LibrarySearchWindow::searchOption() const
{
    // The id of the checked search option, 0 to 4 in the order buildTopBar added them.
    return searchOptions_->checkedId();
}

int LibrarySearchWindow::exportLayout() const
{
    // The id of the checked export radio, 0 or 1 in the order buildFloatingPanels added them;
    // exportResults compares it with ScreenLayout and RequestFormLayout.
    return exportLayouts_->checkedId();
}

void LibrarySearchWindow::setExportLayout(int layout)
{
    // An id without a button is ignored, and the selection stays as it was.
    if (QAbstractButton* b = exportLayouts_->button(layout))
        b->setChecked(true);
}

// ---------------------------------------------------------------------------
// Workbook import

void LibrarySearchWindow::importBookList()
{
    // The message gives the column order the import expects; readBookList reads kBookColumns
    // columns.
    platform::showMessage(QStringLiteral("업로드하시려는 목록은 아래 순서로 만드신 후 올려주세요. 순서를 지켜주세요. \n"
                                         "연번,발행처,ISBN,부가코드,도서명,저자,출판사,발행일,정가,비고(메모),페이지,판형,기타"),
                          this);
    const QString path = holdings::FileHooks::askOpenPath(this, QString(), QStringLiteral("Xls Files (*.xls *.xlsx)"));
    // An empty path (the dialog was cancelled) leaves the grid untouched.
    if (path.isEmpty())
        return;
    importWorkbook(path);
}

bool LibrarySearchWindow::importWorkbook(const QString& path)
{
    // Verdicts belong to the books they were found for: a new list empties them.
    if (books_->hasResults() && !platform::askYesNo(kImportOverResultsQuestion, this))
        return false;
    // readBookList reports its progress through passCaption_, rowCounter_ and gauge_.
    holdings::BookList list =
        holdings::readBookList(path, holdings::kBookColumns, {passCaption_, rowCounter_, gauge_});
    if (list.cancelled)
        return false;  // the grid stays as it was
    if (!list.ok()) {
        platform::showError(kImportFailedMessage + QStringLiteral("\n\n") + list.error, this);
        return false;
    }
    // The list's text columns are moved into the model; result cells become empty, rows white, and
    // each row gets an unticked check box by default.
    books_->replaceBooks(std::move(list.books));
    // The header box is cleared to match the unticked rows, and the sort indicator is cleared
    // because the new rows stand in file order.
    bookGrid_->checkHeader()->setChecked(false);
    bookGrid_->clearSortIndicator();
    return true;
}

// ---------------------------------------------------------------------------
// Exports

QVector<QVector<CellOut>> LibrarySearchWindow::exportTable(int layout) const
{
    QVector<int> columns;  // logical grid column of each sheet column
    if (layout == ScreenLayout) {
        // As the user sees the grid, including columns moved by dragging.
        const QHeaderView* header = bookGrid_->horizontalHeader();
        // Walks the visual positions and maps each to its model column, so a dragged column is
        // exported where it stands; hidden columns are included.
        for (int v = 0; v < books_->gridColumnCount(); ++v)
            columns << header->logicalIndex(v);
    } else {
        using namespace holdings;
        // The request form has these ten book columns in this fixed order, followed by every
        // result column in model order.
        columns = { colSerial, colIsbn, colTitle, colAuthor, colFormat, colPages, colPublisher, colPubDate, colPrice,
            colEtc };
        for (int c = kBookColumns; c < books_->gridColumnCount(); ++c)
            columns << c;
    }

    QVector<QVector<CellOut>> table;
    // Row 0 is the header row, so the sheet's first line holds the captions.
    const int rows = books_->gridRowCount();
    table.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVector<CellOut> line;
        line.reserve(columns.size());
        for (int c : columns) {
            // The header row, the ISBN and add-code columns and every result column are passed
            // with forceText set. Example: row 5 of the ISBN column gets true, row 5 of the price
            // column gets false.
            const bool forceText
                = r == 0 || c == holdings::colIsbn || c == holdings::colAddCode || c >= holdings::kBookColumns;
            line << holdings::exportCell(books_->cellText(r, c), forceText);
        }
        table << line;
    }
    return table;
}

QVector<QVector<CellOut>> LibrarySearchWindow::formTable() const
{
    QVector<CellOut> header;
    // Only the header row, over every column including any result columns, which gives an empty
    // list form.
    for (int c = 0; c < books_->gridColumnCount(); ++c)
        header << CellOut::text(books_->cellText(0, c));
    return {header};
}

void LibrarySearchWindow::exportResults()
{
    const int layout = exportLayout();
    // Nothing is exported when no radio is checked (id -1) or the id is neither layout.
    if (layout != ScreenLayout && layout != RequestFormLayout)
        return;
    exportNotice_->setText(QStringLiteral("엑셀 다운로드 중.."));
    exportNotice_->show();
    exportNotice_->raise();
    // repaint paints at once; exportTable runs on this thread without returning to the event loop,
    // so a notice that was only shown would not appear before it is hidden again.
    exportNotice_->repaint();
    const QVector<QVector<CellOut>> table = exportTable(layout);
    exportNotice_->hide();
    // The suggested file name depends on the layout.
    holdings::saveWorkbookAs(this, QStringLiteral("Excel 저장"), table,
                             layout == ScreenLayout ? QStringLiteral("복본검색결과.xlsx")
                                                    : QStringLiteral("복본검색결과_도서관요청형태.xlsx"));
}

void LibrarySearchWindow::saveEmptyForm()
{
    holdings::saveWorkbookAs(this, QStringLiteral("Excel 저장"), formTable(), QStringLiteral("복본검색대상목록.xlsx"));
}

// ---------------------------------------------------------------------------
// Clearing and column hiding

void LibrarySearchWindow::clearAll()
{
    // Every book row goes; one empty white row remains. Result columns stay.
    books_->setBookRowCount(0);
    // Going to zero first makes the remaining row a new one: empty, white and without a check box,
    // instead of keeping the first book's text.
    books_->setBookRowCount(1);
    // The header box is cleared because the remaining row has no tick.
    bookGrid_->checkHeader()->setChecked(false);
}

void LibrarySearchWindow::clearResults()
{
    books_->clearResults();
}

void LibrarySearchWindow::showOrHideColumn(QCheckBox* box, int column)
{
    if (box->isChecked()) {
        // When unticked, the column shows again at 80 pixels, not at its earlier width.
        bookGrid_->setColumnHidden(column, true);
    } else {
        bookGrid_->setColumnHidden(column, false);
        bookGrid_->setColumnWidth(column, 80);
    }
}

// ---------------------------------------------------------------------------
// Notepad

void LibrarySearchWindow::toggleNotepad()
{
    if (notepadBox_->isChecked()) {
        notepadPanel_->show();
        notepadPanel_->raise();
        // The caption switches between the show and hide wording to match the panel.
        notepadBox_->setText(QStringLiteral("메모장 감추기"));
    } else {
        notepadPanel_->hide();
        notepadBox_->setText(QStringLiteral("메모장 보이기"));
    }
}

void LibrarySearchWindow::saveNotepad()
{
    const QString chosen = holdings::FileHooks::askSavePath(
        this, QStringLiteral("메모 저장"), QString(), QStringLiteral("Text Files (*.txt)"));
    const QString path = holdings::completeSavePath(chosen, QStringLiteral(".txt"), this);
    // An empty result from completeSavePath (cancelled, or no usable path) writes nothing.
    if (path.isEmpty())
        return;

    QString text = notepad_->toPlainText();
    QByteArray bytes;
    if (!text.isEmpty()) {
        // One trailing newline is removed so that the final CRLF is not doubled. Example: "a\nb\n"
        // is written as "a\r\nb\r\n", and "a" as "a\r\n"; an empty notepad writes a file of zero
        // bytes.
        if (text.endsWith(u'\n'))
            text.chop(1);
        // Lines are joined with CRLF and encoded as CP949.
        bytes = encodeCp949(text.split(u'\n').join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }
    // Replaced whole: a failed save leaves the earlier notes as they were.
    try {
        platform::replaceFile(path, bytes);
    } catch (const platform::FileReplaceError& e) {
        // The failure is logged and reported to the user; the window stays as it was.
        qCWarning(lcGui).noquote() << "notes not saved to" << path << ":" << e.what();
        platform::showError(QStringLiteral("처리 실패!!!\n") + platform::notSavedText(e, path), this);
    }
}

// ---------------------------------------------------------------------------
// Range panel and picker panel

void LibrarySearchWindow::toggleRangePanel()
{
    // The button hides a visible range panel and otherwise shows it on top.
    if (rangePanel_->isVisible()) {
        rangePanel_->hide();
        return;
    }
    rangePanel_->show();
    rangePanel_->raise();
}

void LibrarySearchWindow::closeRangePanelFromBox()
{
    // An untick does nothing; a tick hides the panel and clears itself, so the box is unticked
    // when the panel opens next.
    if (!rangePanelCloseBox_->isChecked())
        return;
    rangePanel_->hide();
    rangePanelCloseBox_->setChecked(false);
}

void LibrarySearchWindow::togglePicker()
{
    if (pickerPanel_->isVisible()) {
        closePicker();
        return;
    }
    pickerButton_->setText(kPickerClose);
    // Wide enough for the table's columns, as far as the window has room.
    const QMargins margins = pickerPanel_->layout()->contentsMargins();
    const int needed = picker_->tableWidth() + margins.left() + margins.right() + 2 * pickerPanel_->frameWidth();
    const int room = width() - pickerPanel_->x();
    // Example: needed 560 and room 500 give 500; room 300 gives the least width, 430, even though
    // the panel then runs past the window's edge.
    pickerPanel_->resize(std::max(kPickerPanelWidth, std::min(needed, room)), pickerPanel_->height());
    pickerPanel_->show();
    pickerPanel_->raise();
    // Every opening shows the domestic university group afresh, which empties the chosen list and
    // the result columns after the question when they hold text; if the user declines, both stay
    // and the panel stays open.
    picker_->showGroup(LibraryGroup::DomesticUniversity);
}

void LibrarySearchWindow::closePicker()
{
    // Hides the panel and restores the open caption; the chosen list and result columns are kept.
    pickerPanel_->hide();
    pickerButton_->setText(kPickerOpen);
}

// ---------------------------------------------------------------------------
// Run control

const QString LibrarySearchWindow::kNoLibraryMessage = QStringLiteral("대상도서관을 선택하세요!");
const QString LibrarySearchWindow::kRangeEmptyMessage =
    QStringLiteral("시작행 또는 종료행에 반드시 한곳에는 입력해 주세요");
const QString LibrarySearchWindow::kRangeNotNumberMessage =
    QStringLiteral("시작행과 종료행은 숫자로만 입력해 주세요.");
const QString LibrarySearchWindow::kRangeNoRowsMessage =
    QStringLiteral("입력한 구간에 검색할 행이 없습니다.\n시작행과 종료행은 1부터 %1 사이로 입력해 주세요.");
const QString LibrarySearchWindow::kPassesMessage =
    QStringLiteral("검색반복횟수가 올바르지 않습니다. 1회 이상으로 입력해 주세요.");

namespace {

// The checker of a library group.
engine::CheckerThread* newChecker(LibraryGroup group, std::shared_ptr<engine::CheckerHost> host,
                                  std::shared_ptr<const engine::HostTable> hosts, const engine::RunSettings& settings)
{
    // One checker class for each group; any other value returns nullptr, and startRun then does
    // nothing.
    switch (group) {
    case LibraryGroup::OverseasUniversity:
        return new engine::OverseasChecker(std::move(host), std::move(hosts), nullptr, settings);
    case LibraryGroup::DomesticUniversity:
        return new university::UniversityChecker(std::move(host), std::move(hosts), nullptr, settings);
    case LibraryGroup::Public:
        return new publiccheck::PublicLibraryChecker(std::move(host), std::move(hosts), nullptr, settings);
    }
    return nullptr;
}

} // namespace

engine::CheckerThread* LibrarySearchWindow::runningChecker() const { return runControl_->running(); }

void LibrarySearchWindow::setCatalogueHosts(std::shared_ptr<const engine::HostTable> hosts)
{
    // Every checker created after this gets the table; a running checker keeps the one it was
    // given.
    catalogueHosts_ = std::move(hosts);
}

std::optional<engine::RunSettings> LibrarySearchWindow::runSettings(StartKind kind)
{
    engine::RunSettings settings;
    // startRun sets runMode_ before calling this; every row is the fallback.
    settings.mode = runMode_.value_or(engine::RunMode::AllRows);
    settings.currentRow = books_->currentRow();

    // Range fields the checker could not read, or a range without book rows,
    // are refused here with a message.
    if (settings.mode == engine::RunMode::Range) {
        // readRangeFields fills the range into settings; when it fails, the not-a-number message
        // is shown.
        if (!engine::readRangeFields(rangeFrom_->text(), rangeTo_->text(), settings)) {
            platform::showMessage(kRangeNotNumberMessage, this);
            return std::nullopt;
        }
        const int rowCount = books_->gridRowCount();
        if (engine::rowsToSearch(settings, rowCount).empty()) {
            // Example: fields 50 and 60 with 40 book rows (gridRowCount 41) leave no row, and the
            // message names 40 as the last row.
            platform::showMessage(kRangeNoRowsMessage.arg(rowCount - 1), this);
            return std::nullopt;
        }
    }

    // The re-search start runs from pass 2: a later pass queries only the cells
    // that read "재검색". It runs at least that one pass.
    const int passes = passCount_->value();
    if (passes < 1) {
        platform::showMessage(kPassesMessage, this);
        return std::nullopt;
    }
    settings.firstPass = kind == StartKind::ResearchOnly ? 2 : 1;
    // Example: 3 passes started from the first row run passes 1 to 3; 1 pass with the re-search
    // start runs pass 2 only.
    settings.lastPass = std::max(passes, settings.firstPass);
    return settings;
}

void LibrarySearchWindow::startRun(StartKind kind)
{
    // A start while a run is going or the window is closing is ignored without a message.
    if (runControl_->isClosing() || runningChecker())
        return;

    // 1. A range start needs at least one of the two fields.
    if (kind == StartKind::Range && engine::trimControl(rangeFrom_->text()).isEmpty() &&
        engine::trimControl(rangeTo_->text()).isEmpty()) {
        platform::showMessage(kRangeEmptyMessage, this);
        return;
    }

    // 2. The mode, set before the library test. The re-search start repeats the
    // last mode; before any start that is every row.
    switch (kind) {
    case StartKind::FromFirst:
        runMode_ = engine::RunMode::AllRows;
        break;
    case StartKind::FromCurrent:
        runMode_ = engine::RunMode::FromCurrentRow;
        break;
    case StartKind::Range:
        runMode_ = engine::RunMode::Range;
        break;
    case StartKind::ResearchOnly:
        runMode_ = runMode_.value_or(engine::RunMode::AllRows);
        break;
    }

    // 3. At least one ticked library.
    bool anyTicked = false;
    // Only ticked entries of the chosen list count; unticked ones get no search.
    for (int i = 0; i < picker_->chosenCount() && !anyTicked; ++i)
        anyTicked = picker_->chosenChecked(i);
    if (!anyTicked) {
        platform::showMessage(kNoLibraryMessage, this);
        return;
    }

    const std::optional<engine::RunSettings> settings = runSettings(kind);
    if (!settings)
        return;

    // 4. Gauge and row counter.
    const int lastBookRow = books_->gridRowCount() - 1;
    // Example: 40 book rows give a range of 0 to 40; with no book rows the range is 0 to 1,
    // because a 0-to-0 range would make QProgressBar show a busy indicator.
    gauge_->setRange(0, qMax(lastBookRow, 1));
    gauge_->setValue(0);
    rowCounter_->setText(QStringLiteral("0   /   ") + QString::number(lastBookRow));

    // 5. The checker of the chosen group. A library can be ticked only in a
    // group shown, so there is always one here.
    const std::optional<LibraryGroup> group = picker_->shownGroup();
    // The checker is built with the shared host, the catalogue hosts and a copy of the settings.
    engine::CheckerThread* checker = group ? newChecker(*group, checkerHost_, catalogueHosts_, *settings) : nullptr;
    if (!checker)
        return;
    // The checker frees itself when it ends. Its start step does what runStartStep
    // does; doing it now leaves no moment in which a second start could slip in.
    runControl_->start(checker);
    runStartStep();
    // The result columns stand right of the book columns, mostly beyond the grid's
    // right edge: they come into sight, and the current cell moves along them.
    bookGrid_->bringResultColumnsIntoView();
}

void LibrarySearchWindow::setStartControlsEnabled(bool enabled)
{
    // RunControl calls this through enableStartControls; the group tab is included, so the chosen
    // list cannot change during a run, while the pause, restart and stop buttons are not touched.
    for (QWidget* w : std::initializer_list<QWidget*> { importButton_, startFirstButton_, startCurrentButton_,
             rangePanelButton_, exportPanelButton_, clearAllButton_, clearResultsButton_, groupTabs_,
             passCount_, researchButton_, pickerButton_ })
        w->setEnabled(enabled);
}

void LibrarySearchWindow::runStartStep()
{
    runControl_->runStarted();
    // passCaption_ stays visible for the whole run.
    passCaption_->show();
}

void LibrarySearchWindow::runEndStep()
{
    runControl_->runEnded();
    passCaption_->hide();
    // No run left to restart.
    recheckDelay_->stop();
    recheckTimer_->stop();
}

void LibrarySearchWindow::closeEvent(QCloseEvent* event)
{
    // Checkers are stopped before the base handler runs; the destructor stops them as well, for a
    // window deleted without a close.
    stopCheckers();
    QWidget::closeEvent(event);
}

void LibrarySearchWindow::stopCheckers() { runControl_->close(); }

// ---------------------------------------------------------------------------
// Hidden browsers

platform::HiddenBrowser* LibrarySearchWindow::browser(int number)
{
    // Only numbers 1 to 3 are served; slot 0 is never used.
    if (number < 1 || number > 3)
        return nullptr;
    platform::HiddenBrowser*& slot = browsers_[number];
    if (!slot) {
        platform::HiddenBrowser::Options options;
        // JavaScript is on only in browser 3.
        options.javascript = number == 3;
        slot = makeNamed<platform::HiddenBrowser>(QStringLiteral("EmbeddedWB%1").arg(number), options, this);
        connect(slot, &platform::HiddenBrowser::documentComplete, this,
                [this, number, browser = slot](quint64 ticket, bool ok, const QUrl&, const QString& html) {
                    browserDocumentComplete(number, ticket, ok, html, browser->lastFailure());
                });
        connect(slot->page(), &QWebEnginePage::loadingChanged, this,
                [this, number](const QWebEngineLoadingInfo& info) {
                    // When a load of about:blank reaches any status other than started, the host
                    // is given the reset number current at that moment, the same number
                    // resetBrowser returned.
                    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus
                        && info.url().toString() == QLatin1String("about:blank"))
                        checkerHost_->blankShown(number, resets_[number]);
                });
    }
    return slot;
}

quint64 LibrarySearchWindow::startBrowserFetch(int number, const QString& url, const QByteArray& postData)
{
    // While the window is closing, no browser is created or navigated and 0 is returned; otherwise
    // the result is the ticket from navigate.
    platform::HiddenBrowser* target = runControl_->isClosing() ? nullptr : browser(number);
    if (!target)
        return 0;
    return target->navigate(QUrl(url), postData);
}

quint64 LibrarySearchWindow::resetBrowser(int number)
{
    // A browser that was never created is not created here; 0 is returned for it, for a number
    // outside 1 to 3, and while closing.
    platform::HiddenBrowser* target = number >= 1 && number <= 3 ? browsers_[number] : nullptr;
    if (!target || runControl_->isClosing())
        return 0;
    // The counter is increased before the reset, so the blank page's report carries the number
    // this call returns.
    const quint64 reset = ++resets_[number];
    target->reset();
    return reset;
}

void LibrarySearchWindow::browserDocumentComplete(int number, quint64 ticket, bool ok, const QString& html,
                                                  const QString& failure)
{
    // The memo shows the page that completed last in any browser; a waiting checker
    // takes the page of its own navigation from the host, never from the memo.
    lastPage_->setPlainText(html);
    checkerHost_->pageComplete(number, ticket, ok, html, failure);
}

// ---------------------------------------------------------------------------
// Offline notice and connection re-check

const QString LibrarySearchWindow::kOfflineCaption = QStringLiteral("인터넷 일시적 장애. 3초후 (자동)재시도");

void LibrarySearchWindow::setOfflineProbe(std::function<bool()> probe) { offlineProbe_ = std::move(probe); }

// Without a probe the connection counts as online.
bool LibrarySearchWindow::isOffline() { return offlineProbe_ ? offlineProbe_() : false; }

void LibrarySearchWindow::setRecheckIntervalMs(int ms)
{
    // Intervals below 1 become 1 ms; both timers take the new value.
    recheckIntervalMs_ = std::max(ms, 1);
    recheckDelay_->setInterval(recheckIntervalMs_);
    recheckTimer_->setInterval(recheckIntervalMs_);
}

void LibrarySearchWindow::offlineNotice()
{
    // The caption stays for later pauses too.
    pauseNotice_->setText(kOfflineCaption);
    // The run is paused and any re-check sequence in progress is stopped; the delay starts again,
    // so each new notice restarts the wait.
    runControl_->pause();
    recheckTimer_->stop();
    recheckDelay_->start();
}

void LibrarySearchWindow::startRecheck()
{
    // The delay is stopped so that it fires only once; then up to kRecheckCount checks run, one
    // each interval.
    recheckDelay_->stop();
    recheckLeft_ = kRecheckCount;
    recheckTimer_->start();
}

void LibrarySearchWindow::recheckTick()
{
    // The first tick that finds the connection back restarts the run.
    if (!isOffline()) {
        recheckTimer_->stop();
        runControl_->restart();
        return;
    }
    // Each offline tick uses one check; with kRecheckCount at N, the timer stops after N offline
    // ticks in a row.
    if (--recheckLeft_ > 0)
        return;
    // Still offline after the last check: the run stays paused until the user acts.
    recheckTimer_->stop();
    platform::showError(QString(), this);
}

// ---------------------------------------------------------------------------
// What the checker host shows

void LibrarySearchWindow::showStatus(const QString& text)
{
    statusField_->setText(text);
}

void LibrarySearchWindow::showProgress(int progress)
{
    gauge_->setValue(progress);
}

void LibrarySearchWindow::showCaption(engine::CheckerHost::Caption caption, const QString& text)
{
    // The Rows caption goes to the row counter; any other caption goes to the pass caption.
    QLabel* label = caption == engine::CheckerHost::Caption::Rows ? rowCounter_ : passCaption_;
    label->setText(text);
}

void LibrarySearchWindow::appendLog(const QString& line)
{
    // Log lines from the checkers are appended to the notepad, whether or not its panel is shown.
    notepad_->appendPlainText(line);
}

void LibrarySearchWindow::showDiagnostic(const QString& text)
{
    diagnosticLabel_->setText(text);
}
