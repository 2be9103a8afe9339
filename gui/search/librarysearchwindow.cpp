#include "gui/search/librarysearchwindow.h"

#include "core/checker/decision.h"
#include "core/checker/hosttable.h"
#include "core/checker/overseaschecker.h"
#include "core/checker/runrange.h"
#include "core/checker/public/publiclibrarychecker.h"
#include "core/checker/university/offlineprobe.h"
#include "core/checker/university/universitychecker.h"
#include "core/text/codepage.h"
#include "gui/search/windowcheckerhost.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/panelmover.h"
#include "gui/widgets/tcolor.h"
#include "core/net/httpclient.h"
#include "gui/widgets/messagebox.h"
#include "gui/browser/hiddenbrowser.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QFile>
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
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <climits>
#include <optional>

using holdings::BookGrid;
using catalogue::LibraryGroup;
using catalogue::LibraryTable;
using platform::CellOut;

namespace {

const QString kWindowCaption = QStringLiteral(
    "복본소장검색 (해외, 국내대학도서관은 ISBN만으로 검색, 공공도서관은 ISBN을 제외한  \"도서명\",\"저자\",\"출판사\"로 "
    "검색을 하며 \"발행년\"이 있으면 더 정확한 결과를 얻을 수 있습니다.");
const QString kPickerOpen = QStringLiteral("복본 도서관 선택(열기)");
const QString kPickerClose = QStringLiteral("복본 도서관 선택(닫기)");
const QString kDropResultsQuestion = QStringLiteral(
    "검색결과가 들어 있는 도서관 열이 결과와 함께 삭제됩니다.\n먼저 검색결과를 Excel로 저장하시기 바랍니다.\n계속하시겠습니까?");
const QString kNotesText = QStringLiteral(
    "1. 도서명에 \"?\", \",\", \"!\" 같은 특수문자가 들어 있으면 도서관 검색시스템이 정확하지 않은 결과를 돌려줄 수 "
    "있습니다.\n\n"
    "2. 저자는 대표저자 한 명만 입력하시고 글, 지음, 그림, 외 같은 역할어는 지워 주세요.\n\n"
    "3. 출판사의 (사), (주) 같은 표시는 프로그램이 지우지만 미리 지워 두시면 더 좋습니다. 출판사가 여럿이면 "
    "대표 출판사 하나만 입력해 주세요.\n\n"
    "4. 발행년은 네 자리(예: 2015)로 입력해 주세요.");

// Integers that a spreadsheet would show unchanged; everything else stays text.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = QString())
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QPushButton* button(const QString& caption, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

// A floating panel with a caption strip; presses on the strip or the panel move it.
QFrame* floatingPanel(const QString& caption, const QString& name, QWidget* parent, QPushButton** closeButton,
                      const QString& closeName)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(panel);
    auto* titleRow = new QHBoxLayout;
    QLabel* title = plainLabel(caption, panel);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(title, 1);
    if (closeButton) {
        *closeButton = button(QStringLiteral("X"), closeName, panel);
        (*closeButton)->setFixedWidth(28);
        titleRow->addWidget(*closeButton);
    }
    layout->addLayout(titleRow);
    holdings::PanelMover::attach(panel);
    panel->hide();
    return panel;
}

} // namespace

LibrarySearchWindow::LibrarySearchWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmLibrarySearch"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kWindowCaption);
    buildUi();

    // Creation: first pass "1", floating panels hidden, the header box of column 0
    // ticks and clears all row boxes.
    Edit2->setText(QStringLiteral("1"));
    GroupBox4->hide();
    GroupBox5->hide();

    checkerHost_ = std::make_shared<holdings::WindowCheckerHost>(this);

    // Connection re-check after an offline notice: Timer1 fires once, then one
    // check a second, without holding the user-interface thread.
    offlineProbe_ = university::systemOfflineProbe();
    recheckTimer_ = new QTimer(this);
    recheckTimer_->setObjectName(QStringLiteral("Timer1Recheck"));
    recheckTimer_->setInterval(recheckIntervalMs_);
    connect(Timer1, &QTimer::timeout, this, &LibrarySearchWindow::Timer1Timer);
    connect(recheckTimer_, &QTimer::timeout, this, &LibrarySearchWindow::recheckTick);
}

LibrarySearchWindow::~LibrarySearchWindow()
{
    // Also when the window goes without being closed: no checker may outlive
    // its access to the window's controls.
    FormClose();
    // A browser that goes with the window may still report a page it was reading;
    // that report must not reach a window that is half gone.
    for (platform::HiddenBrowser* browser : {EmbeddedWB1, EmbeddedWB2, EmbeddedWB3}) {
        if (browser) {
            disconnect(browser, nullptr, this, nullptr);
            delete browser;
        }
    }
    EmbeddedWB1 = EmbeddedWB2 = EmbeddedWB3 = nullptr;
}

// ---------------------------------------------------------------------------
// Layout

void LibrarySearchWindow::buildUi()
{
    auto* root = new QVBoxLayout(this);
    root->addWidget(buildTopBar());

    auto* middle = new QHBoxLayout;
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    TabSheet2 = new QWidget(PageControl1);
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto* tabLayout = new QVBoxLayout(TabSheet2);
    GroupBox1 = new QGroupBox(QStringLiteral("-------------검색대상도서관-------------"), TabSheet2);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* listLayout = new QVBoxLayout(GroupBox1);
    CheckListBox1 = new QListWidget(GroupBox1);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    listLayout->addWidget(CheckListBox1);
    tabLayout->addWidget(GroupBox1);
    PageControl1->addTab(TabSheet2, QString());
    PageControl1->setFixedWidth(260);
    middle->addWidget(PageControl1);

    PageControl2 = new QTabWidget(this);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    auto* resultTab = new QWidget(PageControl2);
    resultTab->setObjectName(QStringLiteral("TabSheet1"));
    auto* resultLayout = new QVBoxLayout(resultTab);
    AdvColumnGrid1 = new BookGrid(resultTab);
    AdvColumnGrid1->setObjectName(QStringLiteral("AdvColumnGrid1"));
    resultLayout->addWidget(AdvColumnGrid1);
    PageControl2->addTab(resultTab, QStringLiteral("검색결과"));
    middle->addWidget(PageControl2, 1);
    root->addLayout(middle, 1);

    Panel4 = plainLabel(QStringLiteral("엑셀 다운로드 중.."), AdvColumnGrid1, QStringLiteral("Panel4"));
    Panel4->setFrameShape(QFrame::Panel);
    Panel4->setAutoFillBackground(true);
    Panel4->setAlignment(Qt::AlignCenter);
    Panel4->setGeometry(200, 120, 260, 60);
    Panel4->hide();

    auto* bottom = new QHBoxLayout;
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setRange(0, 0);
    Gauge1->setValue(0);
    Gauge1->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: red; }"));
    Label1 = plainLabel(QString(), this, QStringLiteral("Label1"));
    Label3 = plainLabel(QString(), this, QStringLiteral("Label3"));
    Label3->setStyleSheet(QStringLiteral("color: red;"));
    Label3->hide();
    bottom->addWidget(Gauge1, 1);
    bottom->addWidget(Label1);
    bottom->addWidget(Label3, 1);
    root->addLayout(bottom);

    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->hide();
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    buildFloatingPanels();

    connect(btnElxImport, &QPushButton::clicked, this, &LibrarySearchWindow::btnElxImportClick);
    connect(btnResultSave, &QPushButton::clicked, this, &LibrarySearchWindow::btnResultSaveClick);
    connect(CheckBox1, &QCheckBox::clicked, this, &LibrarySearchWindow::CheckBox1Click);
    connect(AdvGlassButton2, &QPushButton::clicked, this, &LibrarySearchWindow::AdvGlassButton2Click);
    connect(Button6, &QPushButton::clicked, this, &LibrarySearchWindow::Button6Click);
    connect(Btn_ALLClear, &QPushButton::clicked, this, &LibrarySearchWindow::Btn_ALLClearClick);
    connect(btnResultClr, &QPushButton::clicked, this, &LibrarySearchWindow::btnResultClrClick);
    for (QCheckBox* box : hideBoxes)
        connect(box, &QCheckBox::clicked, this, &LibrarySearchWindow::columnHideClick);
    connect(CheckBox2, &QCheckBox::clicked, this, &LibrarySearchWindow::CheckBox2Click);
    connect(Button8, &QPushButton::clicked, this, &LibrarySearchWindow::Button8Click);
    connect(btnDelete, &QPushButton::clicked, this, &LibrarySearchWindow::btnDeleteClick);
    connect(btnMemosave, &QPushButton::clicked, this, &LibrarySearchWindow::btnMemosaveClick);
    connect(AdvGlassButton5, &QPushButton::clicked, this, &LibrarySearchWindow::AdvGlassButton5Click);
    connect(Button9, &QPushButton::clicked, this, &LibrarySearchWindow::Button9Click);
    connect(AdvGlassButton3, &QPushButton::clicked, this, &LibrarySearchWindow::AdvGlassButton3Click);
    connect(Button5, &QPushButton::clicked, this, &LibrarySearchWindow::Button5Click);
    connect(Button1, &QPushButton::clicked, this, &LibrarySearchWindow::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &LibrarySearchWindow::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &LibrarySearchWindow::Button4Click);
    connect(AdvColumnGrid2, &QTableWidget::itemChanged, this, &LibrarySearchWindow::pickerItemChanged);
    connect(btnRangeExe, &QPushButton::clicked, this, &LibrarySearchWindow::btnRangeExeClick);
    connect(CheckBox3, &QCheckBox::clicked, this, &LibrarySearchWindow::CheckBox3Click);
    connect(btnExe, &QPushButton::clicked, this, &LibrarySearchWindow::btnExeClick);
    connect(btnSelExe, &QPushButton::clicked, this, &LibrarySearchWindow::btnSelExeClick);
    connect(Button2, &QPushButton::clicked, this, &LibrarySearchWindow::Button2Click);
    connect(AdvGlassButton1, &QPushButton::clicked, this, &LibrarySearchWindow::AdvGlassButton1Click);
    connect(btnPause, &QPushButton::clicked, this, &LibrarySearchWindow::btnPauseClick);
    connect(btnRestart, &QPushButton::clicked, this, &LibrarySearchWindow::btnRestartClick);
    connect(btnStop, &QPushButton::clicked, this, &LibrarySearchWindow::btnStopClick);
}

QWidget* LibrarySearchWindow::buildTopBar()
{
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);

    // Run controls; the checkers drive them.
    auto* run = new QGridLayout;
    btnExe = button(QStringLiteral("처음부터 검색"), QStringLiteral("btnExe"), bar);
    btnSelExe = button(QStringLiteral("선택행부터 검색"), QStringLiteral("btnSelExe"), bar);
    btnRangeExe = button(QStringLiteral("구간 검색"), QStringLiteral("btnRangeExe"), bar);
    btnRangeExe->setToolTip(QStringLiteral("사용자가 설정한 구간에서만 검색을 실시한다."));
    AdvGlassButton1 = button(QStringLiteral("재검색만\n다시검색"), QStringLiteral("AdvGlassButton1"), bar);
    btnPause = button(QStringLiteral("일시정지"), QStringLiteral("btnPause"), bar);
    btnRestart = button(QStringLiteral("재시작"), QStringLiteral("btnRestart"), bar);
    btnStop = button(QStringLiteral("중지"), QStringLiteral("btnStop"), bar);
    btnPause->setEnabled(false);
    btnRestart->setEnabled(false);
    btnStop->setEnabled(false);
    run->addWidget(btnExe, 0, 0);
    run->addWidget(btnSelExe, 0, 1);
    run->addWidget(btnRangeExe, 0, 2);
    run->addWidget(AdvGlassButton1, 0, 3, 2, 1);
    run->addWidget(btnPause, 1, 0);
    run->addWidget(btnRestart, 1, 1);
    run->addWidget(btnStop, 1, 2);
    auto* passes = new QHBoxLayout;
    passes->addWidget(plainLabel(QStringLiteral("검색반복횟수"), bar));
    SpinEdit1 = new QSpinBox(bar);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setRange(INT_MIN, INT_MAX);
    SpinEdit1->setValue(1);
    passes->addWidget(SpinEdit1);
    passes->addWidget(plainLabel(QStringLiteral("회"), bar));
    run->addLayout(passes, 2, 0, 1, 2);
    auto* status = new QHBoxLayout;
    status->addWidget(plainLabel(QStringLiteral("검색진행도서관"), bar));
    Edit1 = new QLineEdit(bar);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEnabled(false);
    status->addWidget(Edit1);
    run->addLayout(status, 2, 2, 1, 2);
    Edit2 = new QLineEdit(bar);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->hide();
    Edit3 = new QLineEdit(bar);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->hide();
    layout->addLayout(run);

    auto* files = new QGridLayout;
    AdvGlassButton3 = button(kPickerOpen, QStringLiteral("AdvGlassButton3"), bar);
    btnElxImport = button(QStringLiteral("검색대상(엑셀)\n불러오기"), QStringLiteral("btnElxImport"), bar);
    Btn_ALLClear = button(QStringLiteral("모든 내용삭제"), QStringLiteral("Btn_ALLClear"), bar);
    btnResultClr = button(QStringLiteral("결과값 삭제"), QStringLiteral("btnResultClr"), bar);
    Button6 = button(QStringLiteral("Excel폼\n다운로드"), QStringLiteral("Button6"), bar);
    btnResultSave = button(QStringLiteral("검색결과\nExcel 저장"), QStringLiteral("btnResultSave"), bar);
    CheckBox2 = new QCheckBox(QStringLiteral("메모장 보이기"), bar);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    Label5 = plainLabel(QStringLiteral("목록 타이틀바 클릭->정렬"), bar, QStringLiteral("Label5"));
    AdvGlassButton5 = button(QStringLiteral("공공도서관 복본검색시 유의사항"), QStringLiteral("AdvGlassButton5"), bar);
    files->addWidget(AdvGlassButton3, 0, 0, 1, 2);
    files->addWidget(btnElxImport, 1, 0, 2, 1);
    files->addWidget(Btn_ALLClear, 1, 1);
    files->addWidget(btnResultClr, 2, 1);
    files->addWidget(Button6, 0, 2, 2, 1);
    files->addWidget(btnResultSave, 0, 3, 2, 1);
    files->addWidget(CheckBox2, 2, 2);
    files->addWidget(Label5, 2, 3);
    files->addWidget(AdvGlassButton5, 3, 0, 1, 4);
    layout->addLayout(files);

    SearchOpt = new QGroupBox(QStringLiteral("공공도서관 검색옵션(항목필드에 데이타가 있을 경우에만 적용됨)"), bar);
    SearchOpt->setObjectName(QStringLiteral("SearchOpt"));
    SearchOptButtons = new QButtonGroup(SearchOpt);
    auto* optLayout = new QGridLayout(SearchOpt);
    const QStringList options = {QStringLiteral("1.서명+저자+출판사+출판년"), QStringLiteral("2.서명+저자+출판사"),
                                 QStringLiteral("3.서명+저자"), QStringLiteral("4.서명"), QStringLiteral("5.서명+출판사")};
    // Two columns, filled top to bottom.
    const int perColumn = (options.size() + 1) / 2;
    for (int i = 0; i < options.size(); ++i) {
        auto* radio = new QRadioButton(options[i], SearchOpt);
        SearchOptButtons->addButton(radio, i);
        optLayout->addWidget(radio, i % perColumn, i / perColumn);
    }
    SearchOptButtons->button(0)->setChecked(true);
    layout->addWidget(SearchOpt);

    GroupBox3 = new QGroupBox(QStringLiteral("결과리스트에서 필드숨기기"), bar);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* hideLayout = new QGridLayout(GroupBox3);
    struct HideBox {
        int number;
        const char16_t* caption;
        int column;
    };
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
        auto* box = new QCheckBox(QString::fromUtf16(b.caption), GroupBox3);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(b.number));
        box->setProperty("gridColumn", b.column);
        hideBoxes.append(box);
        hideLayout->addWidget(box, i / 4, i % 4);
        ++i;
    }
    layout->addWidget(GroupBox3);
    layout->addStretch(1);
    return bar;
}

void LibrarySearchWindow::buildFloatingPanels()
{
    // Export panel.
    GroupBox4 = new QGroupBox(QStringLiteral("결과다운로드"), this);
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
    GroupBox4->setAutoFillBackground(true);
    {
        auto* layout = new QVBoxLayout(GroupBox4);
        RadioGroup1 = new QGroupBox(QStringLiteral("다운로드 형식선택"), GroupBox4);
        RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
        RadioGroup1Buttons = new QButtonGroup(RadioGroup1);
        auto* radios = new QVBoxLayout(RadioGroup1);
        const QStringList items = {QStringLiteral("화면그대로 엑셀다운로드"), QStringLiteral("도서관 요청형태로 엑셀다운로드")};
        for (int i = 0; i < items.size(); ++i) {
            auto* radio = new QRadioButton(items[i], RadioGroup1);
            RadioGroup1Buttons->addButton(radio, i);
            radios->addWidget(radio);
        }
        RadioGroup1Buttons->button(0)->setChecked(true);
        layout->addWidget(RadioGroup1);
        AdvGlassButton2 = button(QStringLiteral("엑셀 다운로드 실행"), QStringLiteral("AdvGlassButton2"), GroupBox4);
        layout->addWidget(AdvGlassButton2);
        CheckBox1 = new QCheckBox(QStringLiteral("창닫기"), GroupBox4);
        CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
        layout->addWidget(CheckBox1);
    }
    GroupBox4->setGeometry(420, 90, 300, 200);
    holdings::PanelMover::attach(GroupBox4);

    // Notepad.
    Panel2 = floatingPanel(QStringLiteral("임시메모장(창틀을 잡고 이동)"), QStringLiteral("Panel2"), this, &Button8,
                           QStringLiteral("Button8"));
    {
        Memo3 = new QPlainTextEdit(Panel2);
        Memo3->setObjectName(QStringLiteral("Memo3"));
        Panel2->layout()->addWidget(Memo3);
        auto* row = new QHBoxLayout;
        btnDelete = button(QStringLiteral("내용삭제"), QStringLiteral("btnDelete"), Panel2);
        btnMemosave = button(QStringLiteral("내용저장"), QStringLiteral("btnMemosave"), Panel2);
        row->addWidget(btnDelete);
        row->addWidget(btnMemosave);
        static_cast<QVBoxLayout*>(Panel2->layout())->addLayout(row);
    }
    Panel2->setGeometry(500, 140, 420, 360);

    // Notes panel.
    Panel3 = floatingPanel(QStringLiteral("공공도서관 복본검색시 유의사항"), QStringLiteral("Panel3"), this, &Button9,
                           QStringLiteral("Button9"));
    Memo1 = new QPlainTextEdit(kNotesText, Panel3);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Panel3->layout()->addWidget(Memo1);
    Panel3->setGeometry(460, 120, 440, 320);

    // Library picker.
    Panel7 = floatingPanel(QString(), QStringLiteral("Panel7"), this, &Button5, QStringLiteral("Button5"));
    {
        auto* layout = static_cast<QVBoxLayout*>(Panel7->layout());
        auto* groups = new QHBoxLayout;
        const LibraryTable& table = LibraryTable::builtIn();
        Button1 = button(table.caption(LibraryGroup::DomesticUniversity), QStringLiteral("Button1"), Panel7);
        Button3 = button(table.caption(LibraryGroup::Public), QStringLiteral("Button3"), Panel7);
        Button4 = button(table.caption(LibraryGroup::OverseasUniversity), QStringLiteral("Button4"), Panel7);
        groups->addWidget(Button1);
        groups->addWidget(Button3);
        groups->addWidget(Button4);
        layout->insertLayout(0, groups);
        Label2 = plainLabel(QStringLiteral("목록의 타이틀바를 클릭하면 가나다 (역)순으로 소팅 됩니다. \n"
                                           "아래 검색바에서 키워드로 검색을 할 수 있습니다."),
                            Panel7, QStringLiteral("Label2"));
        Label2->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(Label2);
        auto* countRow = new QHBoxLayout;
        Label18 = plainLabel(QStringLiteral("도서관수 :"), Panel7, QStringLiteral("Label18"));
        Label19 = plainLabel(QString(), Panel7, QStringLiteral("Label19"));
        countRow->addWidget(Label18);
        countRow->addWidget(Label19);
        countRow->addStretch(1);
        layout->addLayout(countRow);

        AdvColumnGrid2 = new QTableWidget(0, 3, Panel7);
        AdvColumnGrid2->setObjectName(QStringLiteral("AdvColumnGrid2"));
        AdvColumnGrid2->setHorizontalHeaderLabels({QString(), QStringLiteral("도서관"), QStringLiteral("검색키워드")});
        AdvColumnGrid2->setColumnWidth(0, 41);
        AdvColumnGrid2->setColumnWidth(1, 252);
        AdvColumnGrid2->setColumnWidth(2, 80);
        AdvColumnGrid2->verticalHeader()->hide();
        AdvColumnGrid2->verticalHeader()->setDefaultSectionSize(24);
        AdvColumnGrid2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        AdvColumnGrid2->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: green; }"));
        AdvColumnGrid2->horizontalHeader()->setSortIndicatorShown(true);
        AdvColumnGrid2->horizontalHeader()->setSectionsClickable(true);
        connect(AdvColumnGrid2->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
            QHeaderView* header = AdvColumnGrid2->horizontalHeader();
            const Qt::SortOrder order =
                (header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder)
                    ? Qt::DescendingOrder
                    : Qt::AscendingOrder;
            AdvColumnGrid2->sortItems(column, order);
            header->setSortIndicator(column, order);
        });
        layout->addWidget(AdvColumnGrid2, 1);

        auto* searchRow = new QHBoxLayout;
        pickerSearchEdit = new QLineEdit(Panel7);
        pickerSearchEdit->setObjectName(QStringLiteral("pickerSearchEdit"));
        pickerNext = button(QStringLiteral("next"), QStringLiteral("pickerNext"), Panel7);
        pickerPrevious = button(QStringLiteral("previous"), QStringLiteral("pickerPrevious"), Panel7);
        pickerHighlight = button(QStringLiteral("Highlight"), QStringLiteral("pickerHighlight"), Panel7);
        pickerHighlight->setCheckable(true);
        pickerHighlight->setChecked(true);
        searchRow->addWidget(pickerSearchEdit, 1);
        searchRow->addWidget(pickerNext);
        searchRow->addWidget(pickerPrevious);
        searchRow->addWidget(pickerHighlight);
        layout->addLayout(searchRow);
        connect(pickerSearchEdit, &QLineEdit::textChanged, this, &LibrarySearchWindow::pickerUpdateHighlight);
        connect(pickerSearchEdit, &QLineEdit::returnPressed, this, [this] { pickerFind(true); });
        connect(pickerNext, &QPushButton::clicked, this, [this] { pickerFind(true); });
        connect(pickerPrevious, &QPushButton::clicked, this, [this] { pickerFind(false); });
        connect(pickerHighlight, &QPushButton::toggled, this, &LibrarySearchWindow::pickerUpdateHighlight);
    }
    Panel7->setGeometry(270, 80, 430, 560);

    // Range panel (the run control uses it).
    GroupBox5 = new QGroupBox(QStringLiteral("구간 검색"), this);
    GroupBox5->setObjectName(QStringLiteral("GroupBox5"));
    GroupBox5->setAutoFillBackground(true);
    {
        auto* layout = new QGridLayout(GroupBox5);
        layout->addWidget(plainLabel(QStringLiteral("시작행"), GroupBox5), 0, 0);
        Edit4 = new QLineEdit(GroupBox5);
        Edit4->setObjectName(QStringLiteral("Edit4"));
        layout->addWidget(Edit4, 0, 1);
        layout->addWidget(plainLabel(QStringLiteral("종료행"), GroupBox5), 1, 0);
        Edit5 = new QLineEdit(GroupBox5);
        Edit5->setObjectName(QStringLiteral("Edit5"));
        layout->addWidget(Edit5, 1, 1);
        layout->addWidget(plainLabel(QStringLiteral("시작행만 입력하면 시작행 이후 모두 복본검색"), GroupBox5), 2, 0, 1, 2);
        layout->addWidget(plainLabel(QStringLiteral("종료행만 입력하면 종료행 이전 모두 복본검색"), GroupBox5), 3, 0, 1, 2);
        layout->addWidget(plainLabel(QStringLiteral("시작행 종료행을 모두 입력하면 해당 구간에서만 복본검색"), GroupBox5),
                          4, 0, 1, 2);
        Button2 = button(QStringLiteral("구간 검색 시작"), QStringLiteral("Button2"), GroupBox5);
        layout->addWidget(Button2, 5, 0);
        CheckBox3 = new QCheckBox(QStringLiteral("닫기"), GroupBox5);
        CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
        layout->addWidget(CheckBox3, 5, 1);
    }
    GroupBox5->setGeometry(300, 90, 340, 220);

    // Pause notice.
    Panel1 = plainLabel(QStringLiteral("검색일시중지..."), this, QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setAutoFillBackground(true);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setGeometry(400, 250, 360, 60);
    Panel1->hide();
}

// ---------------------------------------------------------------------------
// Accessors

int LibrarySearchWindow::chosenCount() const
{
    return CheckListBox1->count();
}

QString LibrarySearchWindow::chosenText(int index) const
{
    const QListWidgetItem* item = CheckListBox1->item(index);
    return item ? item->text() : QString();
}

bool LibrarySearchWindow::chosenChecked(int index) const
{
    const QListWidgetItem* item = CheckListBox1->item(index);
    return item && item->checkState() == Qt::Checked;
}

void LibrarySearchWindow::setChosenChecked(int index, bool checked)
{
    if (QListWidgetItem* item = CheckListBox1->item(index))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

QString LibrarySearchWindow::groupCaption() const
{
    return PageControl1->tabText(PageControl1->indexOf(TabSheet2));
}

int LibrarySearchWindow::searchOption() const
{
    return SearchOptButtons->checkedId();
}

int LibrarySearchWindow::exportLayout() const
{
    return RadioGroup1Buttons->checkedId();
}

void LibrarySearchWindow::setExportLayout(int layout)
{
    if (QAbstractButton* b = RadioGroup1Buttons->button(layout))
        b->setChecked(true);
}

// ---------------------------------------------------------------------------
// Workbook import

void LibrarySearchWindow::btnElxImportClick()
{
    platform::showMessage(QStringLiteral("업로드하시려는 목록은 아래 순서로 만드신 후 올려주세요. 순서를 지켜주세요. \n"
                                         "연번,발행처,ISBN,부가코드,도서명,저자,출판사,발행일,정가,비고(메모),페이지,판형,기타"),
                          this);
    const QString path = holdings::FileHooks::askOpenPath(this, QString(), QStringLiteral("Xls Files (*.xls *.xlsx)"));
    if (path.isEmpty())
        return;
    importWorkbook(path);
}

bool LibrarySearchWindow::importWorkbook(const QString& path)
{
    Label3->setText(QStringLiteral("엑셀파일을 읽는중..기다려주세요"));
    Label3->show();
    Label3->repaint();

    platform::SheetData sheet;
    try {
        sheet = platform::readFirstSheet(path);
    } catch (const std::exception&) {
        Label3->setText(QStringLiteral("엑셀파일 읽는 중 에러!"));
        Label3->show();
        return false;
    }

    // Sheet row 1 is the header; rows 2 to the last used row are books.
    const int books = qMax(0, sheet.rowCount() - 1);
    AdvColumnGrid1->setBookRowCount(books);
    // Verdicts and row colours belong to the books they were found for.
    AdvColumnGrid1->clearResults();
    AdvColumnGrid1->checkHeader()->setChecked(false);
    AdvColumnGrid1->horizontalHeader()->setSortIndicatorShown(false);

    const QString separator = QStringLiteral("   /   ");
    Label1->setText(QStringLiteral("0") + separator + QString::number(books));
    Gauge1->setRange(0, books);
    Gauge1->setValue(0);
    for (int r = 1; r <= books; ++r) {
        AdvColumnGrid1->setRowCheckBox(r, true);
        for (int c = 0; c < holdings::kBookColumns; ++c)
            AdvColumnGrid1->setCellText(r, c, sheet.cell(r + 1, c + 1));
        Gauge1->setValue(r);
        Label1->setText(QString::number(r) + separator + QString::number(books));
        if (r % 200 == 0 || r == books)
            Label1->repaint();
    }
    Label3->setText(QString());
    Label3->hide();
    return true;
}

// ---------------------------------------------------------------------------
// Exports

QVector<QVector<CellOut>> LibrarySearchWindow::exportTable(int layout) const
{
    QVector<int> columns;  // logical grid column of each sheet column
    if (layout == ScreenLayout) {
        // As the user sees the grid, including columns moved by dragging.
        const QHeaderView* header = AdvColumnGrid1->horizontalHeader();
        for (int v = 0; v < AdvColumnGrid1->columnCount(); ++v)
            columns << header->logicalIndex(v);
    } else {
        using namespace holdings;
        columns = {colSerial, colIsbn, colTitle, colAuthor, colFormat, colPages, colPublisher, colPubDate, colPrice, colEtc};
        for (int c = kBookColumns; c < AdvColumnGrid1->columnCount(); ++c)
            columns << c;
    }

    QVector<QVector<CellOut>> table;
    const int rows = AdvColumnGrid1->gridRowCount();
    table.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVector<CellOut> line;
        line.reserve(columns.size());
        for (int c : columns) {
            const QString text = AdvColumnGrid1->cellText(r, c);
            const bool forceText = r == 0 || c == holdings::colIsbn || c == holdings::colAddCode || c >= holdings::kBookColumns;
            line << holdings::exportCell(text, forceText);
        }
        table << line;
    }
    return table;
}

QVector<QVector<CellOut>> LibrarySearchWindow::formTable() const
{
    QVector<CellOut> header;
    for (int c = 0; c < AdvColumnGrid1->columnCount(); ++c)
        header << CellOut::text(AdvColumnGrid1->cellText(0, c));
    return {header};
}

bool LibrarySearchWindow::writeWorkbook(const QVector<QVector<CellOut>>& table, const QString& defaultName)
{
    return holdings::saveWorkbookAs(this, QStringLiteral("Excel 저장"), table, defaultName);
}

void LibrarySearchWindow::btnResultSaveClick() { holdings::togglePanel(GroupBox4, CheckBox1); }

void LibrarySearchWindow::CheckBox1Click() { holdings::panelCloseBoxClicked(GroupBox4, CheckBox1); }

void LibrarySearchWindow::AdvGlassButton2Click()
{
    const int layout = exportLayout();
    if (layout != ScreenLayout && layout != RequestFormLayout)
        return;
    Panel4->setText(QStringLiteral("엑셀 다운로드 중.."));
    Panel4->show();
    Panel4->raise();
    Panel4->repaint();
    const QVector<QVector<CellOut>> table = exportTable(layout);
    Panel4->hide();
    writeWorkbook(table, layout == ScreenLayout ? QStringLiteral("복본검색결과.xlsx")
                                                : QStringLiteral("복본검색결과_도서관요청형태.xlsx"));
}

void LibrarySearchWindow::Button6Click()
{
    writeWorkbook(formTable(), QStringLiteral("복본검색대상목록.xlsx"));
}

// ---------------------------------------------------------------------------
// Clearing and column hiding

void LibrarySearchWindow::Btn_ALLClearClick()
{
    // Every book row goes; one empty white row remains. Result columns stay.
    AdvColumnGrid1->setRowCount(0);
    AdvColumnGrid1->setBookRowCount(1);
    AdvColumnGrid1->setRowColor(1, holdings::fromTColor(holdings::tcolor::White));
    AdvColumnGrid1->checkHeader()->setChecked(false);
}

void LibrarySearchWindow::btnResultClrClick()
{
    AdvColumnGrid1->clearResults();
}

void LibrarySearchWindow::columnHideClick()
{
    auto* box = qobject_cast<QCheckBox*>(sender());
    if (!box)
        return;
    const int column = box->property("gridColumn").toInt();
    if (box->isChecked()) {
        AdvColumnGrid1->setColumnHidden(column, true);
    } else {
        AdvColumnGrid1->setColumnHidden(column, false);
        AdvColumnGrid1->setColumnWidth(column, 80);
    }
}

// ---------------------------------------------------------------------------
// Notepad and notes panel

void LibrarySearchWindow::CheckBox2Click()
{
    if (CheckBox2->isChecked()) {
        Panel2->show();
        Panel2->raise();
        CheckBox2->setText(QStringLiteral("메모장 감추기"));
    } else {
        Panel2->hide();
        CheckBox2->setText(QStringLiteral("메모장 보이기"));
    }
}

void LibrarySearchWindow::Button8Click()
{
    Panel2->hide();
}

void LibrarySearchWindow::btnDeleteClick()
{
    Memo3->clear();
}

void LibrarySearchWindow::btnMemosaveClick()
{
    const QString chosen =
        holdings::FileHooks::askSavePath(this, QStringLiteral("메모 저장"), QString(), QStringLiteral("Text Files (*.txt)"));
    const QString path = holdings::completeSavePath(chosen, QStringLiteral(".txt"), this);
    if (path.isEmpty())
        return;

    QString text = Memo3->toPlainText();
    QByteArray bytes;
    if (!text.isEmpty()) {
        if (text.endsWith(u'\n'))
            text.chop(1);
        bytes = encodeCp949(text.split(u'\n').join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        platform::showError(QStringLiteral("처리 실패!!!\n") + file.errorString(), this);
        return;
    }
    file.close();
}

void LibrarySearchWindow::AdvGlassButton5Click()
{
    Panel3->show();
    Panel3->raise();
}

void LibrarySearchWindow::Button9Click()
{
    Panel3->hide();
}

// ---------------------------------------------------------------------------
// Range panel

void LibrarySearchWindow::btnRangeExeClick()
{
    if (GroupBox5->isVisible()) {
        GroupBox5->hide();
        return;
    }
    GroupBox5->show();
    GroupBox5->raise();
}

void LibrarySearchWindow::CheckBox3Click()
{
    if (!CheckBox3->isChecked())
        return;
    GroupBox5->hide();
    CheckBox3->setChecked(false);
}

// ---------------------------------------------------------------------------
// Library picker

void LibrarySearchWindow::AdvGlassButton3Click()
{
    if (Panel7->isVisible()) {
        AdvGlassButton3->setText(kPickerOpen);
        Panel7->hide();
        return;
    }
    AdvGlassButton3->setText(kPickerClose);
    Panel7->show();
    Panel7->raise();
    fillPickerGroup(LibraryGroup::DomesticUniversity);
}

void LibrarySearchWindow::Button5Click()
{
    Panel7->hide();
    AdvGlassButton3->setText(kPickerOpen);
}

void LibrarySearchWindow::Button1Click()
{
    fillPickerGroup(LibraryGroup::DomesticUniversity);
}

void LibrarySearchWindow::Button3Click()
{
    fillPickerGroup(LibraryGroup::Public);
}

void LibrarySearchWindow::Button4Click()
{
    fillPickerGroup(LibraryGroup::OverseasUniversity);
}

bool LibrarySearchWindow::confirmDropAllResults()
{
    return !AdvColumnGrid1->hasResults() || platform::askYesNo(kDropResultsQuestion, this);
}

bool LibrarySearchWindow::confirmRebuild(const QStringList& libraries)
{
    return !AdvColumnGrid1->rebuildDropsResults(libraries) || platform::askYesNo(kDropResultsQuestion, this);
}

bool LibrarySearchWindow::fillPickerGroup(LibraryGroup group)
{
    // A new group starts with no chosen library, so every result column goes.
    if (!confirmDropAllResults())
        return false;

    const LibraryTable& table = LibraryTable::builtIn();
    CheckListBox1->clear();
    AdvColumnGrid1->rebuildResultColumns({});

    pickerUpdating_ = true;
    AdvColumnGrid2->setRowCount(0);
    const QStringList names = table.names(group);
    AdvColumnGrid2->setRowCount(names.size());
    for (int i = 0; i < names.size(); ++i) {
        auto* box = new QTableWidgetItem;
        box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        box->setCheckState(Qt::Unchecked);
        box->setData(Qt::UserRole, false);
        AdvColumnGrid2->setItem(i, 0, box);
        AdvColumnGrid2->setItem(i, 1, new QTableWidgetItem(names[i]));
        auto* kind = new QTableWidgetItem(table.keywordKind(group, names[i]));
        kind->setForeground(Qt::red);
        AdvColumnGrid2->setItem(i, 2, kind);
    }
    Label19->setText(QString::number(names.size()));
    AdvColumnGrid2->sortItems(1, Qt::AscendingOrder);
    AdvColumnGrid2->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    pickerUpdating_ = false;
    pickerUpdateHighlight();

    PageControl1->setTabText(PageControl1->indexOf(TabSheet2), table.caption(group));
    return true;
}

QStringList LibrarySearchWindow::checkedChosen() const
{
    QStringList names;
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        if (CheckListBox1->item(i)->checkState() == Qt::Checked)
            names << CheckListBox1->item(i)->text();
    }
    return names;
}

void LibrarySearchWindow::rebuildResultColumns()
{
    AdvColumnGrid1->rebuildResultColumns(checkedChosen());
}

void LibrarySearchWindow::setPickerCheck(int tableRow, bool checked)
{
    QTableWidgetItem* box = AdvColumnGrid2->item(tableRow, 0);
    if (!box)
        return;
    const bool old = pickerUpdating_;
    pickerUpdating_ = true;
    box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    box->setData(Qt::UserRole, checked);
    pickerUpdating_ = old;
}

void LibrarySearchWindow::pickerItemChanged(QTableWidgetItem* item)
{
    if (pickerUpdating_ || item->column() != 0)
        return;
    const bool now = item->checkState() == Qt::Checked;
    if (now == item->data(Qt::UserRole).toBool())
        return;
    setPickerCheck(item->row(), now);
    AdvColumnGrid2CheckBoxClick(0, item->row() + 1, now);
}

void LibrarySearchWindow::AdvColumnGrid2CheckBoxClick(int column, int row, bool state)
{
    Q_UNUSED(column);
    const int tableRow = row - 1;
    const QTableWidgetItem* nameItem = AdvColumnGrid2->item(tableRow, 1);
    if (!nameItem)
        return;
    const QString name = nameItem->text();

    if (state) {
        QStringList after = checkedChosen();
        after << name;
        if (!confirmRebuild(after)) {
            setPickerCheck(tableRow, false);
            return;
        }
        if (CheckListBox1->count() == 10)
            platform::showMessage(QStringLiteral("검색대상이 10개이상이 되면 복본검색하는 속도가 느려질 수 있습니다.\n"
                                                 "사용중인 PC의 성능에 따라 검색 속도는 차이가 생길 수 있습니다."),
                                  this);
        auto* item = new QListWidgetItem(name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setSizeHint(QSize(0, 22));
        CheckListBox1->addItem(item);
        for (int i = 0; i < CheckListBox1->count(); ++i) {
            if (CheckListBox1->item(i)->text() == name) {
                CheckListBox1->item(i)->setCheckState(Qt::Checked);
                break;
            }
        }
        rebuildResultColumns();
        return;
    }

    int index = -1;
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        if (CheckListBox1->item(i)->text() == name) {
            index = i;
            break;
        }
    }
    QStringList after;
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        if (i != index && CheckListBox1->item(i)->checkState() == Qt::Checked)
            after << CheckListBox1->item(i)->text();
    }
    if (!confirmRebuild(after)) {
        setPickerCheck(tableRow, true);
        return;
    }
    if (index >= 0)
        delete CheckListBox1->takeItem(index);
    rebuildResultColumns();
}

int LibrarySearchWindow::pickerRowOf(const QString& name) const
{
    for (int r = 0; r < AdvColumnGrid2->rowCount(); ++r) {
        const QTableWidgetItem* it = AdvColumnGrid2->item(r, 1);
        if (it && it->text() == name)
            return r + 1;
    }
    return -1;
}

void LibrarySearchWindow::setPicked(const QString& name, bool picked)
{
    const int row = pickerRowOf(name);
    if (row < 0)
        return;
    if (QTableWidgetItem* box = AdvColumnGrid2->item(row - 1, 0))
        box->setCheckState(picked ? Qt::Checked : Qt::Unchecked);
}

void LibrarySearchWindow::pickerFind(bool forward)
{
    const QString needle = pickerSearchEdit->text().trimmed();
    const int rows = AdvColumnGrid2->rowCount();
    if (needle.isEmpty() || rows == 0)
        return;
    const int start = AdvColumnGrid2->currentRow();
    for (int step = 1; step <= rows; ++step) {
        int r = forward ? start + step : start - step;
        r = ((r % rows) + rows) % rows;
        const QTableWidgetItem* it = AdvColumnGrid2->item(r, 1);
        if (it && it->text().contains(needle, Qt::CaseInsensitive)) {
            AdvColumnGrid2->setCurrentCell(r, 1);
            AdvColumnGrid2->scrollToItem(it);
            return;
        }
    }
}

void LibrarySearchWindow::pickerUpdateHighlight()
{
    const QString needle = pickerSearchEdit->text().trimmed();
    const bool on = pickerHighlight->isChecked() && !needle.isEmpty();
    const bool old = pickerUpdating_;
    pickerUpdating_ = true;
    for (int r = 0; r < AdvColumnGrid2->rowCount(); ++r) {
        QTableWidgetItem* it = AdvColumnGrid2->item(r, 1);
        if (!it)
            continue;
        const bool match = on && it->text().contains(needle, Qt::CaseInsensitive);
        it->setBackground(match ? QBrush(holdings::fromTColor(holdings::tcolor::Yellow)) : QBrush());
    }
    pickerUpdating_ = old;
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
const QString LibrarySearchWindow::kNotReadyMessage = QStringLiteral("%1 검색기는 아직 준비되지 않았습니다.");

namespace {

// How long closing the window waits for its checker to end. Stopping aborts
// a transfer in flight, so the checker normally ends at once.
constexpr int kCloseJoinMs = 5000;

bool isKnownMode(const QString& mode)
{
    return mode == QLatin1String("1") || mode == QLatin1String("2") || mode == QLatin1String("3");
}

} // namespace

void LibrarySearchWindow::btnExeClick() { startRun(StartKind::FromFirst); }
void LibrarySearchWindow::btnSelExeClick() { startRun(StartKind::FromCurrent); }
void LibrarySearchWindow::Button2Click() { startRun(StartKind::Range); }
void LibrarySearchWindow::AdvGlassButton1Click() { startRun(StartKind::ResearchOnly); }

QPointer<engine::CheckerThread>* LibrarySearchWindow::runVariable(const QString& caption)
{
    const LibraryTable& table = LibraryTable::builtIn();
    if (caption == table.caption(LibraryGroup::OverseasUniversity))
        return &ISBN_check_Thread;
    if (caption == table.caption(LibraryGroup::DomesticUniversity))
        return &ISBN_check_kor_Thread;
    if (caption == table.caption(LibraryGroup::Public))
        return &ISBN_check_kor2_Thread;
    return nullptr;
}

engine::CheckerThread* LibrarySearchWindow::runningChecker() const
{
    // One checker runs at a time; it is found whatever group is chosen now.
    for (const QPointer<engine::CheckerThread>* var : {&ISBN_check_Thread, &ISBN_check_kor_Thread, &ISBN_check_kor2_Thread}) {
        if (*var && (*var)->isRunning())
            return var->data();
    }
    return nullptr;
}

void LibrarySearchWindow::setCatalogueHosts(std::shared_ptr<const engine::HostTable> hosts)
{
    catalogueHosts_ = std::move(hosts);
}

bool LibrarySearchWindow::refusedRows(const QString& mode)
{
    if (mode != QLatin1String("3"))
        return false;
    const int lastBookRow = gridRowCount() - 1;
    const std::optional<engine::RowRange> range =
        engine::readRowRange(mode, Edit4->text(), Edit5->text(), 0, gridRowCount(), engine::UnknownMode::AllRows);
    if (!range) {
        platform::showMessage(kRangeNotNumberMessage, this);
        return true;
    }
    // The checkers keep to the book rows; a range with none of them is refused.
    if (range->empty()) {
        platform::showMessage(kRangeNoRowsMessage.arg(lastBookRow), this);
        return true;
    }
    return false;
}

void LibrarySearchWindow::startRun(StartKind kind)
{
    if (closing_ || runningChecker())
        return;

    // 1. A range start needs at least one of the two fields.
    if (kind == StartKind::Range && engine::trimControl(Edit4->text()).isEmpty() &&
        engine::trimControl(Edit5->text()).isEmpty()) {
        platform::showMessage(kRangeEmptyMessage, this);
        return;
    }

    // 2. The mode, set before the library test. The re-search start repeats the
    // last mode; before any start (or with a mode that names nothing) that is "1".
    switch (kind) {
    case StartKind::FromFirst:
        Edit3->setText(QStringLiteral("1"));
        break;
    case StartKind::FromCurrent:
        Edit3->setText(QStringLiteral("2"));
        break;
    case StartKind::Range:
        Edit3->setText(QStringLiteral("3"));
        break;
    case StartKind::ResearchOnly:
        if (!isKnownMode(Edit3->text()))
            Edit3->setText(QStringLiteral("1"));
        break;
    }

    // 3. At least one ticked library.
    bool anyTicked = false;
    for (int i = 0; i < chosenCount() && !anyTicked; ++i)
        anyTicked = chosenChecked(i);
    if (!anyTicked) {
        platform::showMessage(kNoLibraryMessage, this);
        return;
    }

    // Fields the checker would fail on are refused here, with a message.
    if (refusedRows(Edit3->text()))
        return;
    // The re-search start runs from pass 2: a later pass queries only the cells
    // that read "재검색". It runs at least that one pass.
    const std::optional<int> firstPass =
        kind == StartKind::ResearchOnly ? std::optional<int>(2) : engine::readWholeNumber(Edit2->text());
    const int spin = SpinEdit1->value();
    if (!firstPass || *firstPass < 1 || spin < 1 ||
        (kind != StartKind::ResearchOnly && spin < *firstPass)) {
        platform::showMessage(kPassesMessage, this);
        return;
    }

    // 4. Gauge and row counter.
    const int lastBookRow = gridRowCount() - 1;
    Gauge1->setRange(0, lastBookRow);
    Gauge1->setValue(0);
    Label1->setText(QStringLiteral("0   /   ") + QString::number(lastBookRow));

    // 5. The checker of the chosen group.
    const QString caption = groupCaption();
    QPointer<engine::CheckerThread>* var = runVariable(caption);
    if (!var)
        return;
    if (var != &ISBN_check_Thread && var != &ISBN_check_kor_Thread && var != &ISBN_check_kor2_Thread) {
        platform::showMessage(kNotReadyMessage.arg(caption), this);
        return;
    }

    researchRun_ = kind == StartKind::ResearchOnly;
    Edit2->setText(QString::number(*firstPass));
    engine::CheckerThread* checker = nullptr;
    if (var == &ISBN_check_kor_Thread)
        checker = new university::UniversityChecker(checkerHost_, catalogueHosts_);
    else if (var == &ISBN_check_kor2_Thread)
        checker = new publiccheck::PublicLibraryChecker(checkerHost_, catalogueHosts_);
    else
        checker = new engine::OverseasChecker(checkerHost_, catalogueHosts_);
    // The checker frees itself when it ends; the run variable then reads empty.
    connect(checker, &QThread::finished, checker, &QObject::deleteLater);
    *var = checker;
    // The checker's start step does the same; doing it now leaves no moment in
    // which a second start could slip in.
    runStartStep();
    checker->start();
}

void LibrarySearchWindow::setStartControlsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{btnElxImport, btnExe, btnSelExe, btnRangeExe, btnResultSave,
                                                      Btn_ALLClear, btnResultClr, PageControl1, btnRestart,
                                                      SpinEdit1, AdvGlassButton1, AdvGlassButton3})
        w->setEnabled(enabled);
}

void LibrarySearchWindow::runStartStep()
{
    setStartControlsEnabled(false);
    btnPause->setEnabled(true);
    btnStop->setEnabled(true);
    Label3->show();
}

void LibrarySearchWindow::runEndStep()
{
    Panel1->hide();
    setStartControlsEnabled(true);
    btnPause->setEnabled(false);
    btnRestart->setEnabled(false);
    btnStop->setEnabled(false);
    Label3->hide();
    Edit2->setText(QStringLiteral("1"));
    researchRun_ = false;
    // No run left to restart.
    Timer1->stop();
    recheckTimer_->stop();
}

int LibrarySearchWindow::runLastPass() const
{
    const int spin = SpinEdit1->value();
    return researchRun_ ? qMax(spin, 2) : spin;
}

void LibrarySearchWindow::btnPauseClick()
{
    engine::CheckerThread* checker = runningChecker();
    if (!checker)
        return;
    checker->pause();
    Panel1->show();
    Panel1->raise();
    btnRestart->setEnabled(true);
    btnPause->setEnabled(false);
    btnStop->setEnabled(true);
}

void LibrarySearchWindow::btnRestartClick()
{
    engine::CheckerThread* checker = runningChecker();
    if (!checker)
        return;
    checker->restart();
    Panel1->hide();
    btnPause->setEnabled(true);
    btnRestart->setEnabled(false);
    btnStop->setEnabled(true);
}

void LibrarySearchWindow::btnStopClick()
{
    Panel1->hide();
    btnPause->setEnabled(false);
    btnRestart->setEnabled(false);
    btnStop->setEnabled(false);
    if (engine::CheckerThread* checker = runningChecker()) {
        // Also releases a paused checker; its end step brings the controls back.
        checker->stop();
        return;
    }
    // Nothing runs: idle at once (restart stays off, as after a run).
    setStartControlsEnabled(true);
    btnRestart->setEnabled(false);
}

void LibrarySearchWindow::closeEvent(QCloseEvent* event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void LibrarySearchWindow::FormClose()
{
    if (closing_)
        return;
    closing_ = true;
    QList<QPointer<engine::CheckerThread>> running;
    for (QPointer<engine::CheckerThread>* var : {&ISBN_check_Thread, &ISBN_check_kor_Thread, &ISBN_check_kor2_Thread}) {
        if (*var && (*var)->isRunning()) {
            (*var)->stop();
            running << *var;
        }
    }
    // Cut the checkers off first: one waiting for a call on this thread is
    // woken at once and ends instead of waiting for a window that is going.
    checkerHost_->markGone();
    for (const QPointer<engine::CheckerThread>& checker : running) {
        if (checker)
            checker->wait(QDeadlineTimer(kCloseJoinMs));
    }
}

// ---------------------------------------------------------------------------
// Hidden browsers

platform::HiddenBrowser* LibrarySearchWindow::embeddedBrowser(int number)
{
    platform::HiddenBrowser** slot = number == 1 ? &EmbeddedWB1
        : number == 2                            ? &EmbeddedWB2
        : number == 3                            ? &EmbeddedWB3
                                                 : nullptr;
    if (!slot)
        return nullptr;
    if (!*slot) {
        platform::HiddenBrowser::Options options;
        options.javascript = number == 3;
        *slot = new platform::HiddenBrowser(options, this);
        (*slot)->setObjectName(QStringLiteral("EmbeddedWB%1").arg(number));
        void (LibrarySearchWindow::*handler)(quint64, bool, const QUrl&, const QString&) =
            number == 1 ? &LibrarySearchWindow::EmbeddedWB1DocumentComplete
            : number == 2 ? &LibrarySearchWindow::EmbeddedWB2DocumentComplete
                          : &LibrarySearchWindow::EmbeddedWB3DocumentComplete;
        connect(*slot, &platform::HiddenBrowser::documentComplete, this, handler);
        connect((*slot)->page(), &QWebEnginePage::loadingChanged, this,
                [this, number](const QWebEngineLoadingInfo& info) {
                    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus
                        && info.url().toString() == QLatin1String("about:blank"))
                        checkerHost_->blankShown(number, resets_[number]);
                });
    }
    return *slot;
}

quint64 LibrarySearchWindow::startBrowserFetch(int number, const QString& url, const QByteArray& postData)
{
    platform::HiddenBrowser* browser = closing_ ? nullptr : embeddedBrowser(number);
    if (!browser)
        return 0;
    const QString target = QString::fromStdString(platform::applyTestRedirect(url.toStdString()));
    return browser->navigate(QUrl(target), postData);
}

quint64 LibrarySearchWindow::resetBrowser(int number)
{
    platform::HiddenBrowser* browser = number == 1 ? EmbeddedWB1 : number == 2 ? EmbeddedWB2 : number == 3 ? EmbeddedWB3 : nullptr;
    if (!browser || closing_)
        return 0;
    const quint64 reset = ++resets_[number];
    browser->reset();
    return reset;
}

void LibrarySearchWindow::browserDocumentComplete(int number, quint64 ticket, bool ok, const QString& html)
{
    // The memo shows the page that completed last in any browser; a waiting checker
    // takes the page of its own navigation from the host, never from the memo.
    Memo2->setPlainText(html);
    checkerHost_->pageComplete(number, ticket, ok, html);
}

void LibrarySearchWindow::EmbeddedWB1DocumentComplete(quint64 ticket, bool ok, const QUrl&, const QString& html)
{
    browserDocumentComplete(1, ticket, ok, html);
}

void LibrarySearchWindow::EmbeddedWB2DocumentComplete(quint64 ticket, bool ok, const QUrl&, const QString& html)
{
    browserDocumentComplete(2, ticket, ok, html);
}

void LibrarySearchWindow::EmbeddedWB3DocumentComplete(quint64 ticket, bool ok, const QUrl&, const QString& html)
{
    browserDocumentComplete(3, ticket, ok, html);
}

// ---------------------------------------------------------------------------
// Offline notice and connection re-check

const QString LibrarySearchWindow::kOfflineCaption = QStringLiteral("인터넷 일시적 장애. 3초후 (자동)재시도");

void LibrarySearchWindow::setOfflineProbe(std::function<bool()> probe) { offlineProbe_ = std::move(probe); }

bool LibrarySearchWindow::isOffline() { return offlineProbe_ ? offlineProbe_() : false; }

void LibrarySearchWindow::setRecheckIntervalMs(int ms)
{
    recheckIntervalMs_ = std::max(ms, 1);
    Timer1->setInterval(recheckIntervalMs_);
    recheckTimer_->setInterval(recheckIntervalMs_);
}

void LibrarySearchWindow::OfflineNotice()
{
    // The caption stays for later pauses too.
    Panel1->setText(kOfflineCaption);
    btnPauseClick();
    recheckTimer_->stop();
    Timer1->start();
}

void LibrarySearchWindow::Timer1Timer()
{
    Timer1->stop();
    recheckLeft_ = kRecheckCount;
    recheckTimer_->start();
}

void LibrarySearchWindow::recheckTick()
{
    if (!isOffline()) {
        recheckTimer_->stop();
        btnRestartClick();
        return;
    }
    if (--recheckLeft_ > 0)
        return;
    // Still offline after the last check: the run stays paused until the user acts.
    recheckTimer_->stop();
    platform::showError(QString(), this);
}
