#include "gui/harvest/harvestwindow.h"

#include "core/checker/decision.h"
#include "core/checker/hosttable.h"
#include "core/harvest/harvestjobs.h"
#include "gui/harvest/windowharvesthost.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/sheetimport.h"
#include "gui/widgets/messagebox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

using harvest::Item;
using harvest::Page;

const QString HarvestWindow::kNoIsbnMessage = QStringLiteral("검색할 isbn을 입력해주세요.");
const QString HarvestWindow::kNoListMessage = QStringLiteral("검색할 목록을 입력해주세요.");
const QString HarvestWindow::kNoItemMessage = QStringLiteral("최소 1개 이상의 저장할 폴더를 지정해야합니다.");
const QString HarvestWindow::kSharedFolderMessage = QStringLiteral(
    "목차, 책소개, 출판사서평은 같은 이름의 파일로 저장되므로 서로 다른 폴더를 지정해야합니다.");
const QString HarvestWindow::kNoHostMessage =
    QStringLiteral("사이트 주소가 설정되어 있지 않습니다.\n프로그램 폴더의 hosts.json에 다음 항목을 추가하세요: %1");

namespace {

// How long a closing window waits for its job to end.
constexpr int kCloseJoinMs = 5000;
// A result text longer than this goes to the export cut to kExportCut characters.
constexpr int kExportLimit = 14010;
constexpr int kExportCut = 14000;

const QStringList kGridHeaders = {
    QStringLiteral("no"),     QStringLiteral("ISBN"), QStringLiteral("서명"),
    QStringLiteral("저자"),   QStringLiteral("출판사"), QStringLiteral("이미지"),
    QStringLiteral("목차"),   QStringLiteral("책소개"), QStringLiteral("출판사서평"),
};
const int kGridWidths[] = {57, 124, 131, 115, 126, 119, 182, 166, 189};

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

const QStringList kGridUsageText = {
    QStringLiteral("이용방법"),
    QStringLiteral("1) 엑셀 불러오기로 목록을 읽어들입니다. (엑셀 열: No, ISBN, 서명, 저자, 출판사)"),
    QStringLiteral("2) 체크박스를 체크하고 파일이 저장될 폴더를 지정합니다."),
    QStringLiteral("3) 다운로드 될 파일의 타입을 선택합니다."),
    QStringLiteral("4) 저장할 파일의 확장자를 선택합니다.(txt, cnt)"),
    QStringLiteral("5) \"전체실행\" 또는 \"선택행부터실행\" 버튼을 클릭하여 다운로드를 실행합니다."),
};

const int kItemOrder[] = {int(Item::Cover), int(Item::Contents), int(Item::Introduction), int(Item::Review)};

QPushButton* makeButton(const QString& caption, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QPlainTextEdit* makeMemo(const QString& name, QWidget* parent)
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

QGroupBox* encodingGroup(const QString& caption, const QString& name, QButtonGroup*& buttons, QWidget* parent)
{
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    buttons = new QButtonGroup(box);
    auto* row = new QHBoxLayout(box);
    const QStringList items = {QStringLiteral("ANSI(default)"), QStringLiteral("UNICODE"), QStringLiteral("UTF-8")};
    for (int i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i], box);
        r->setObjectName(name + QStringLiteral("_%1").arg(i));
        buttons->addButton(r, i);
        row->addWidget(r);
    }
    buttons->button(0)->setChecked(true);
    return box;
}

QComboBox* extensionBox(const QString& name, QWidget* parent)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems({QStringLiteral(".txt"), QStringLiteral(".cnt")});
    c->setCurrentIndex(0);
    return c;
}

QString extensionOf(const QComboBox* box) { return box->currentIndex() == 1 ? QStringLiteral("cnt") : QStringLiteral("txt"); }

} // namespace

HarvestWindow::FolderPicker HarvestWindow::folderPicker;

void HarvestWindow::resetFolderPicker()
{
    folderPicker = [](QWidget* parent, const QString& title) {
        return QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
    };
}

HarvestWindow::HarvestWindow(QWidget* parent) : QWidget(parent), gridModel_(new QStandardItemModel(this))
{
    if (!folderPicker)
        resetFolderPicker();
    setObjectName(QStringLiteral("frmKyoboExtIndex"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("목차 해제 이미지 다운로드"));
    storeLog_.append(QStringLiteral("Memo9"));
    buildUi();
    host_ = std::make_shared<harvest::WindowHarvestHost>(this);

    // FormCreate: the first source, every folder edit and folder button off.
    Rdo_TargetButtons->button(0)->setChecked(true);
    for (const QList<SaveOption>* options : {&listOptions_, &gridOptions_})
        for (const SaveOption& o : *options) {
            o.edit->setEnabled(false);
            o.button->setEnabled(false);
        }
}

HarvestWindow::~HarvestWindow() { FormClose(); }

// ---------------------------------------------------------------------------
// Layout

void HarvestWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);

    Rdo_Target = new QGroupBox(QStringLiteral("Target"), this);
    Rdo_Target->setObjectName(QStringLiteral("Rdo_Target"));
    Rdo_TargetButtons = new QButtonGroup(Rdo_Target);
    auto* targets = new QHBoxLayout(Rdo_Target);
    const QStringList sources = {QStringLiteral("국내인터넷서점"), QStringLiteral("Blackwell's"),
                                 QStringLiteral("WorldCat"), QStringLiteral("Amazon.com")};
    for (int i = 0; i < sources.size(); ++i) {
        auto* r = new QRadioButton(sources[i], Rdo_Target);
        r->setObjectName(QStringLiteral("Rdo_Target_%1").arg(i));
        Rdo_TargetButtons->addButton(r, i);
        targets->addWidget(r);
    }
    outer->addWidget(Rdo_Target);

    AdvOfficePager1 = new QTabWidget(this);
    AdvOfficePager1->setObjectName(QStringLiteral("AdvOfficePager1"));
    AdvOfficePager12 = buildListPage();
    AdvOfficePager13 = buildGridPage();
    AdvOfficePager1->addTab(AdvOfficePager12, QStringLiteral("ISBN 목록으로 검색"));
    AdvOfficePager1->addTab(AdvOfficePager13, QStringLiteral("엑셀목록으로 검색"));
    outer->addWidget(AdvOfficePager1, 1);

    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    Gauge1->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: #00a000; }"));
    outer->addWidget(Gauge1);

    Memo6 = makeMemo(QStringLiteral("Memo6"), this);
    Memo6->setReadOnly(true);
    Memo6->hide();
}

QWidget* HarvestWindow::saveOptionRow(const SaveOption& option, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(option.box);
    layout->addWidget(option.edit, 1);
    layout->addWidget(option.button);
    QCheckBox* box = option.box;
    QLineEdit* edit = option.edit;
    QPushButton* button = option.button;
    // CB_savefolderNClick: the box switches its folder edit and button.
    connect(box, &QCheckBox::toggled, this, [edit, button](bool on) {
        edit->setEnabled(on);
        button->setEnabled(on);
    });
    connect(button, &QPushButton::clicked, this, [this, edit] { chooseFolder(edit); });
    return row;
}

QWidget* HarvestWindow::buildListPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AdvOfficePager12"));
    auto* layout = new QHBoxLayout(page);

    Memo1 = new QPlainTextEdit(page);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setMaximumWidth(220);
    layout->addWidget(Memo1);

    auto* right = new QVBoxLayout;
    Memo7 = makeMemo(QStringLiteral("Memo7"), page);
    Memo7->setPlainText(kUsageText.join(QLatin1Char('\n')));
    right->addWidget(Memo7);

    const auto make = [&](int n, const QString& buttonCaption, const QString& message) {
        SaveOption o;
        o.box = new QCheckBox(page);
        o.box->setObjectName(QStringLiteral("CB_savefolder%1").arg(n));
        o.edit = new QLineEdit(page);
        o.edit->setObjectName(QStringLiteral("Edit%1").arg(n));
        o.button = makeButton(buttonCaption, QStringLiteral("Button%1").arg(n + 5), page);
        o.folderMessage = message;
        right->addWidget(saveOptionRow(o, page));
        return o;
    };
    listOptions_ = {
        make(1, QStringLiteral("이미지저장"), QStringLiteral("이미지를 저장할 폴더를 지정해야합니다.")),
        make(2, QStringLiteral("목차저장"), QStringLiteral("목차를 저장할 폴더를 지정해야합니다.")),
        make(3, QStringLiteral("책소개저장"), QStringLiteral("책소개를 저장할 폴더를 지정해야합니다.")),
        make(4, QStringLiteral("서평저장"), QStringLiteral("출판사서평을 저장할 폴더를 지정해야합니다.")),
    };
    CB_savefolder1 = listOptions_[0].box;
    CB_savefolder2 = listOptions_[1].box;
    CB_savefolder3 = listOptions_[2].box;
    CB_savefolder4 = listOptions_[3].box;
    Edit1 = listOptions_[0].edit;
    Edit2 = listOptions_[1].edit;
    Edit3 = listOptions_[2].edit;
    Edit4 = listOptions_[3].edit;
    Button6 = listOptions_[0].button;
    Button7 = listOptions_[1].button;
    Button8 = listOptions_[2].button;
    Button9 = listOptions_[3].button;

    RadioGroup1 = encodingGroup(QStringLiteral("다운로드 파일 - 저장할 파일 타입선택"), QStringLiteral("RadioGroup1"),
                                RadioGroup1Buttons, page);
    right->addWidget(RadioGroup1);
    auto* extRow = new QHBoxLayout;
    Label3 = new QLabel(QStringLiteral("저장파일확장자선택"), page);
    Label3->setObjectName(QStringLiteral("Label3"));
    Com_fileExtension = extensionBox(QStringLiteral("Com_fileExtension"), page);
    extRow->addWidget(Label3);
    extRow->addWidget(Com_fileExtension);
    extRow->addStretch(1);
    right->addLayout(extRow);

    AdvGlassButton1 = makeButton(QStringLiteral("추출(검색) 실행"), QStringLiteral("AdvGlassButton1"), page);
    AdvGlassButton1->setStyleSheet(QStringLiteral("background-color: #c00000; color: white; font-weight: bold;"));
    AdvGlassButton1->setMinimumHeight(40);
    right->addWidget(AdvGlassButton1);

    Memo2 = makeMemo(QStringLiteral("Memo2"), page);
    right->addWidget(Memo2);
    Button3 = makeButton(QStringLiteral("Button3"), QStringLiteral("Button3"), page);
    right->addWidget(Button3, 0, Qt::AlignLeft);
    Memo9 = makeMemo(QStringLiteral("Memo9"), page);
    Memo9->setReadOnly(true);
    Memo9->setPlainText(storeLog_.text());
    right->addWidget(Memo9, 1);
    layout->addLayout(right, 1);

    connect(AdvGlassButton1, &QPushButton::clicked, this, &HarvestWindow::AdvGlassButton1Click);
    connect(Button3, &QPushButton::clicked, this, &HarvestWindow::Button3Click);
    return page;
}

QWidget* HarvestWindow::buildGridPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AdvOfficePager13"));
    auto* layout = new QVBoxLayout(page);

    auto* buttons = new QHBoxLayout;
    Button12 = makeButton(QStringLiteral("엑셀 불러오기"), QStringLiteral("Button12"), page);
    AdvGlassButton2 = makeButton(QStringLiteral("전체실행"), QStringLiteral("AdvGlassButton2"), page);
    AdvGlassButton2->setStyleSheet(QStringLiteral("background-color: #c00000; color: white;"));
    AdvGlassButton4 = makeButton(QStringLiteral("선택행부터실행"), QStringLiteral("AdvGlassButton4"), page);
    AdvGlassButton4->setStyleSheet(QStringLiteral("background-color: #e0c000;"));
    AdvGlassButton3 = makeButton(QStringLiteral("결과 엑셀 저장"), QStringLiteral("AdvGlassButton3"), page);
    AdvGlassButton3->setStyleSheet(QStringLiteral("background-color: #00a000; color: white;"));
    btnPause = makeButton(QStringLiteral("일시정지"), QStringLiteral("btnPause"), page);
    btnRestart = makeButton(QStringLiteral("재시작"), QStringLiteral("btnRestart"), page);
    btnStop = makeButton(QStringLiteral("중지"), QStringLiteral("btnStop"), page);
    for (QPushButton* b : {Button12, AdvGlassButton2, AdvGlassButton4, AdvGlassButton3, btnPause, btnRestart, btnStop})
        buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    for (QPushButton* b : {btnPause, btnRestart, btnStop})
        b->setEnabled(false);

    auto* options = new QWidget(page);
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    const auto make = [&](int n, const QString& buttonCaption, const QString& message, int buttonNumber) {
        SaveOption o;
        o.box = new QCheckBox(options);
        o.box->setObjectName(QStringLiteral("CB_savefolder%1").arg(n));
        o.edit = new QLineEdit(options);
        o.edit->setObjectName(QStringLiteral("Edit%1").arg(n));
        o.button = makeButton(buttonCaption, QStringLiteral("Button%1").arg(buttonNumber), options);
        o.folderMessage = message;
        optionsLayout->addWidget(saveOptionRow(o, options));
        return o;
    };
    gridOptions_ = {
        make(5, QStringLiteral("이미지저장폴더"), listOptions_[0].folderMessage, 13),
        make(8, QStringLiteral("목차저장폴더"), listOptions_[1].folderMessage, 14),
        make(7, QStringLiteral("책소개저장폴더"), listOptions_[2].folderMessage, 15),
        make(6, QStringLiteral("서평저장폴더"), listOptions_[3].folderMessage, 16),
    };
    CB_savefolder5 = gridOptions_[0].box;
    CB_savefolder8 = gridOptions_[1].box;
    CB_savefolder7 = gridOptions_[2].box;
    CB_savefolder6 = gridOptions_[3].box;
    Edit5 = gridOptions_[0].edit;
    Edit8 = gridOptions_[1].edit;
    Edit7 = gridOptions_[2].edit;
    Edit6 = gridOptions_[3].edit;
    Button13 = gridOptions_[0].button;
    Button14 = gridOptions_[1].button;
    Button15 = gridOptions_[2].button;
    Button16 = gridOptions_[3].button;

    RadioGroup2 = encodingGroup(QStringLiteral("다운로드 파일- 저장 파일 타입선택"), QStringLiteral("RadioGroup2"),
                                RadioGroup2Buttons, options);
    optionsLayout->addWidget(RadioGroup2);
    auto* extRow = new QHBoxLayout;
    Label4 = new QLabel(QStringLiteral("저장파일확장자선택"), options);
    Label4->setObjectName(QStringLiteral("Label4"));
    Com_fileExtension1 = extensionBox(QStringLiteral("Com_fileExtension1"), options);
    extRow->addWidget(Label4);
    extRow->addWidget(Com_fileExtension1);
    extRow->addStretch(1);
    optionsLayout->addLayout(extRow);

    Memo8 = makeMemo(QStringLiteral("Memo8"), page);
    Memo8->setPlainText(kGridUsageText.join(QLatin1Char('\n')));
    Memo8->setReadOnly(true);
    auto* top = new QHBoxLayout;
    top->addWidget(options, 1);
    top->addWidget(Memo8, 1);
    layout->addLayout(top);

    Label1 = new QLabel(QStringLiteral("검색 추출은 ISBN을 기준으로 실행합니다. 서명, 저자, 출판사, 출판년도로 검색 추출하는 "
                                       "기능은 추후 업데이트 할 예정입니다. "),
                        page);
    Label1->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(Label1);

    Edit9 = new QLineEdit(page);
    Edit9->setObjectName(QStringLiteral("Edit9"));
    Edit9->hide();

    gridModel_->setColumnCount(kGridHeaders.size());
    gridModel_->setHorizontalHeaderLabels(kGridHeaders);
    gridModel_->setRowCount(1);
    AdvColumnGrid1 = new QTableView(page);
    AdvColumnGrid1->setObjectName(QStringLiteral("AdvColumnGrid1"));
    AdvColumnGrid1->setModel(gridModel_);
    AdvColumnGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AdvColumnGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    AdvColumnGrid1->horizontalHeader()->setSectionsMovable(true);
    AdvColumnGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    AdvColumnGrid1->verticalHeader()->setDefaultSectionSize(22);
    for (int c = 0; c < kGridHeaders.size(); ++c) {
        AdvColumnGrid1->setColumnWidth(c, kGridWidths[c]);
    }
    layout->addWidget(AdvColumnGrid1, 1);
    AdvColumnGrid1->setCurrentIndex(gridModel_->index(0, 0));

    Panel1 = new QLabel(AdvColumnGrid1);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setStyleSheet(QStringLiteral("background-color: #fff8c0; border: 1px solid #808080; font-size: 16px;"));
    Panel1->setGeometry(40, 40, 320, 60);
    Panel1->hide();

    connect(Button12, &QPushButton::clicked, this, &HarvestWindow::Button12Click);
    connect(AdvGlassButton2, &QPushButton::clicked, this, &HarvestWindow::AdvGlassButton2Click);
    connect(AdvGlassButton4, &QPushButton::clicked, this, &HarvestWindow::AdvGlassButton4Click);
    connect(AdvGlassButton3, &QPushButton::clicked, this, &HarvestWindow::AdvGlassButton3Click);
    connect(btnPause, &QPushButton::clicked, this, &HarvestWindow::btnPauseClick);
    connect(btnRestart, &QPushButton::clicked, this, &HarvestWindow::btnRestartClick);
    connect(btnStop, &QPushButton::clicked, this, &HarvestWindow::btnStopClick);
    return page;
}

// ---------------------------------------------------------------------------
// The grid

int HarvestWindow::gridRowCount() const { return gridModel_->rowCount() + 1; }

QString HarvestWindow::cellText(int row, int column) const
{
    if (row == 0)
        return column >= 0 && column < kGridHeaders.size() ? kGridHeaders[column] : QString();
    const QStandardItem* item = gridModel_->item(row - 1, column);
    return item ? item->text() : QString();
}

void HarvestWindow::setCellText(int row, int column, const QString& text)
{
    if (row < 1 || row > gridModel_->rowCount() || column < 0 || column >= gridModel_->columnCount())
        return;
    gridModel_->setItem(row - 1, column, new QStandardItem(text));
}

int HarvestWindow::currentGridRow() const
{
    const QModelIndex current = AdvColumnGrid1->currentIndex();
    return current.isValid() ? current.row() + 1 : 1;
}

void HarvestWindow::setCurrentGridRow(int row)
{
    if (row < 1 || row > gridModel_->rowCount())
        return;
    const QModelIndex index = gridModel_->index(row - 1, qMax(0, AdvColumnGrid1->currentIndex().column()));
    AdvColumnGrid1->setCurrentIndex(index);
    AdvColumnGrid1->scrollTo(index);
}

bool HarvestWindow::importWorkbook(const QString& path)
{
    showPanel(QStringLiteral("엑셀 읽어들이는 중.."));
    const holdings::SheetRead read = holdings::readSheet(path, this);
    if (!read.failure.isEmpty() || read.cancelled) {
        Panel1->hide();
        if (!read.cancelled)
            platform::showMessage(QStringLiteral("작업이 취소되었습니다. Data확인요망-") + read.failure, this);
        return false;
    }
    const platform::SheetData& sheet = read.sheet;
    const int n = sheet.rowCount();
    gridModel_->setRowCount(qMax(0, n - 1));
    for (int s = 2; s <= n; ++s) {
        for (int c = 0; c < gridModel_->columnCount(); ++c)
            gridModel_->setItem(s - 2, c, new QStandardItem(c <= 4 ? sheet.cell(s, c + 1) : QString()));
    }
    if (gridModel_->rowCount() > 0)
        AdvColumnGrid1->setCurrentIndex(gridModel_->index(0, 0));
    Panel1->hide();
    platform::showMessage(
        QStringLiteral("엑셀 타이틀바를 제외한 %1건을 읽어들였습니다.").arg(n >= 2 ? n - 1 : 0), this);
    return true;
}

void HarvestWindow::Button12Click()
{
    const QString path = holdings::FileHooks::askOpenPath(this, QStringLiteral("엑셀 불러오기"),
                                                          QStringLiteral("xls[*.xls],xlsx[*.xlsx] (*.xls *.xlsx)"));
    if (path.isEmpty())
        return;
    importWorkbook(path);
}

QVector<QVector<platform::CellOut>> HarvestWindow::exportTable() const
{
    QVector<QVector<platform::CellOut>> table;
    QVector<platform::CellOut> header;
    for (const QString& h : kGridHeaders)
        header << platform::CellOut::text(h);
    table << header;
    for (int row = 1; row < gridRowCount(); ++row) {
        QVector<platform::CellOut> out;
        for (int c = 0; c < kGridHeaders.size(); ++c) {
            QString text = cellText(row, c);
            if (c >= harvest::kContentsColumn && text.size() > kExportLimit)
                text = text.left(kExportCut);
            out << holdings::exportCell(text, c != 0);
        }
        table << out;
    }
    return table;
}

void HarvestWindow::AdvGlassButton3Click()
{
    holdings::saveWorkbookAs(this, QStringLiteral("결과 엑셀 저장"), exportTable(), QStringLiteral("harvest.xlsx"),
                             [this](bool busy) {
                                 if (busy)
                                     showPanel(QStringLiteral("엑셀 다운로드 중.."));
                                 else
                                     Panel1->hide();
                             });
}

void HarvestWindow::showPanel(const QString& caption)
{
    Panel1->setText(caption);
    Panel1->show();
    Panel1->raise();
    Panel1->repaint();
}

// ---------------------------------------------------------------------------
// Save options and folders

const HarvestWindow::SaveOption& HarvestWindow::option(Page page, Item item) const
{
    const QList<SaveOption>& options = page == Page::List ? listOptions_ : gridOptions_;
    switch (item) {
    case Item::Cover:
        return options[0];
    case Item::Contents:
        return options[1];
    case Item::Introduction:
        return options[2];
    case Item::Review:
        return options[3];
    }
    return options[0];
}

harvest::ItemChoice HarvestWindow::itemChoice(Page page, Item item) const
{
    const SaveOption& o = option(page, item);
    return {o.box->isChecked(), o.edit->text()};
}

int HarvestWindow::encodingIndex(Page page) const
{
    return (page == Page::List ? RadioGroup1Buttons : RadioGroup2Buttons)->checkedId();
}

void HarvestWindow::chooseFolder(QLineEdit* edit)
{
    const QString chosen = folderPicker(this, QStringLiteral("폴더 지정"));
    if (chosen.isEmpty())
        return;
    QString folder = QDir::toNativeSeparators(chosen);
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    edit->setText(folder);
}

QString HarvestWindow::saveOptionsRefusal(Page page) const
{
    bool any = false;
    for (int item : kItemOrder)
        any = any || option(page, Item(item)).box->isChecked();
    if (!any)
        return kNoItemMessage;
    for (int item : kItemOrder) {
        const SaveOption& o = option(page, Item(item));
        if (o.box->isChecked() && o.edit->text().isEmpty())
            return o.folderMessage;
    }
    return QString();
}

// ---------------------------------------------------------------------------
// Starting a run

QStringList HarvestWindow::memoLines() const
{
    const QString text = Memo1->toPlainText();
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void HarvestWindow::setSiteHosts(const harvest::SiteHosts& hosts) { siteHosts_ = hosts; }

std::optional<harvest::SiteHosts> HarvestWindow::hostsFor(harvest::Source source, Page page, bool lookup)
{
    harvest::SiteHosts hosts;
    if (siteHosts_) {
        hosts = *siteHosts_;
    } else {
        try {
            hosts = harvest::SiteHosts::fromTable(engine::HostTable::loadBesideProgram());
        } catch (const std::exception& e) {
            platform::showError(QString::fromUtf8(e.what()), this);
            return std::nullopt;
        }
    }
    const QStringList missing = lookup ? hosts.missingForLookup()
                                       : hosts.missingFor(source, page == Page::Grid,
                                                          option(page, Item::Cover).box->isChecked());
    if (!missing.isEmpty()) {
        platform::showMessage(kNoHostMessage.arg(missing.join(QStringLiteral(", "))), this);
        return std::nullopt;
    }
    return hosts;
}

harvest::RunSettings HarvestWindow::baseSettings(Page page) const
{
    harvest::RunSettings settings;
    settings.source = harvest::Source(qBound(0, Rdo_TargetButtons->checkedId(), 3));
    settings.extension = extensionOf(page == Page::List ? Com_fileExtension : Com_fileExtension1);
    settings.limits = limits_;
    return settings;
}

std::optional<harvest::RunSettings> HarvestWindow::listRunSettings(bool lookup)
{
    if (closing_ || runActive_)
        return std::nullopt;
    const QStringList lines = memoLines();
    if (lines.isEmpty()) {
        platform::showMessage(kNoIsbnMessage, this);
        return std::nullopt;
    }
    const QString refusal = saveOptionsRefusal(Page::List);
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

void HarvestWindow::AdvGlassButton1Click()
{
    const auto settings = listRunSettings(false);
    if (!settings)
        return;
    Gauge1->setRange(0, settings->lines.size());
    Gauge1->setValue(0);
    if (settings->source == harvest::Source::Bookstore)
        startJob(new harvest::ListBookstoreJob(host_, *settings));
    else
        startJob(new harvest::ListForeignJob(host_, *settings));
}

void HarvestWindow::Button3Click()
{
    if (const auto settings = listRunSettings(true))
        startJob(new harvest::CoverLookupJob(host_, *settings));
}

void HarvestWindow::AdvGlassButton2Click() { startGridRun(false); }
void HarvestWindow::AdvGlassButton4Click() { startGridRun(true); }

void HarvestWindow::startGridRun(bool fromCurrentRow)
{
    if (closing_ || runActive_)
        return;
    if (cellText(1, harvest::kIsbnColumn).isEmpty()) {
        platform::showMessage(kNoListMessage, this);
        return;
    }
    const QString refusal = saveOptionsRefusal(Page::Grid);
    if (!refusal.isEmpty()) {
        platform::showMessage(refusal, this);
        return;
    }
    // The text items of a grid run share one file name per book.
    QStringList folders;
    for (Item item : {Item::Contents, Item::Introduction, Item::Review}) {
        const SaveOption& o = option(Page::Grid, item);
        if (!o.box->isChecked())
            continue;
        const QString folder = QDir::cleanPath(engine::trimControl(o.edit->text()));
        if (folders.contains(folder)) {
            platform::showMessage(kSharedFolderMessage, this);
            return;
        }
        folders << folder;
    }
    harvest::RunSettings settings = baseSettings(Page::Grid);
    const auto hosts = hostsFor(settings.source, Page::Grid, false);
    if (!hosts)
        return;
    settings.hosts = *hosts;
    Edit9->setText(fromCurrentRow ? QStringLiteral("2") : QStringLiteral("1"));
    const int rows = gridRowCount();
    Gauge1->setRange(0, fromCurrentRow ? rows : rows - 1);
    Gauge1->setValue(0);
    settings.firstRow = fromCurrentRow ? qMax(1, currentGridRow()) : 1;
    settings.lastRow = rows - 1;
    if (settings.source == harvest::Source::Bookstore)
        startJob(new harvest::GridBookstoreJob(host_, settings));
    else
        startJob(new harvest::GridForeignJob(host_, settings));
}

void HarvestWindow::startJob(harvest::HarvestJob* job)
{
    // The job frees itself when it ends; job_ then reads empty.
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    connect(job, &QThread::finished, this, [this, job] {
        if (!job_ || job_.data() == job)
            runActive_ = false;
    });
    job_ = job;
    runActive_ = true;
    setStartButtonsEnabled(false);
    job->start();
}

harvest::HarvestJob* HarvestWindow::runningJob() const { return runActive_ ? job_.data() : nullptr; }

void HarvestWindow::setStartButtonsEnabled(bool enabled)
{
    for (QPushButton* b : {AdvGlassButton1, Button3, AdvGlassButton2, AdvGlassButton4})
        b->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Run steps asked for by the jobs

void HarvestWindow::runBegins(Page page)
{
    setStartButtonsEnabled(false);
    if (page == Page::Grid) {
        Panel1->hide();
        btnPause->setEnabled(true);
        btnStop->setEnabled(true);
        btnRestart->setEnabled(false);
    }
}

void HarvestWindow::runEnds(Page page, const QString& failure)
{
    runActive_ = false;
    if (page == Page::Grid) {
        Panel1->hide();
        btnPause->setEnabled(false);
        btnRestart->setEnabled(false);
        btnStop->setEnabled(false);
    }
    setStartButtonsEnabled(true);
    if (!failure.isEmpty()) {
        // Shown after the job's call has returned, so the job is not held by the box.
        QTimer::singleShot(0, this, [this, failure] { platform::showError(failure, this); });
    }
}

void HarvestWindow::appendRequestLog(const QString& entry)
{
    if (requestLog_.append(entry))
        Memo6->setPlainText(requestLog_.text());
    else
        Memo6->appendPlainText(entry);
}

void HarvestWindow::clearWorkLogs()
{
    Memo2->clear();
    requestLog_.clear();
    Memo6->clear();
}

void HarvestWindow::appendStoreLog(const QString& entry)
{
    if (storeLog_.append(entry))
        Memo9->setPlainText(storeLog_.text());
    else
        Memo9->appendPlainText(entry);
}

// ---------------------------------------------------------------------------
// Pause, restart, stop and closing

void HarvestWindow::btnPauseClick()
{
    harvest::HarvestJob* job = runningJob();
    if (!job || job->page() != Page::Grid)
        return;
    job->pause();
    showPanel(QStringLiteral("일시정지"));
    btnPause->setEnabled(false);
    btnRestart->setEnabled(true);
    btnStop->setEnabled(true);
}

void HarvestWindow::btnRestartClick()
{
    harvest::HarvestJob* job = runningJob();
    if (!job || job->page() != Page::Grid)
        return;
    job->restart();
    Panel1->hide();
    btnPause->setEnabled(true);
    btnRestart->setEnabled(false);
    btnStop->setEnabled(true);
}

void HarvestWindow::btnStopClick()
{
    Panel1->hide();
    btnPause->setEnabled(false);
    btnRestart->setEnabled(false);
    btnStop->setEnabled(false);
    harvest::HarvestJob* job = runningJob();
    if (job && job->page() == Page::Grid) {
        // Also releases a paused job; its end step brings the start buttons back.
        job->stop();
        return;
    }
    if (!job)
        setStartButtonsEnabled(true);
}

void HarvestWindow::closeEvent(QCloseEvent* event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void HarvestWindow::FormClose()
{
    if (closing_)
        return;
    closing_ = true;
    const QPointer<harvest::HarvestJob> job = job_;
    if (job)
        job->abandon();
    // Cut the job off first: one waiting for a call on this thread ends at once.
    if (host_)
        host_->markGone();
    if (job)
        job->wait(QDeadlineTimer(kCloseJoinMs));
}
