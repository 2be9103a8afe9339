#include "gui/biblio/recommendedlistwindow.h"

#include "core/biblio/bookrecords.h"
#include "core/workbook/workbook.h"
#include "gui/search/bookgrid.h"
#include "gui/search/booktablemodel.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/memodropdown.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"
#include "gui/widgets/sheetimport.h"
#include "gui/widgets/tcolor.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSqlError>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

using namespace biblio;
using holdings::fromTColor;
using holdings::makeNamed;
using holdings::plainLabel;

namespace {

constexpr int kFillBatch = 200;
const QString kUploadFailed = QStringLiteral("처리실패.\n\n");

// Columns 13 and 15 edit in the drop-down memo, the others in a plain field.
class MemoColumnsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != recRecommenders && index.column() != recIntro)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* memo = new holdings::MemoDropDown(parent);
        memo->setFrame(false);
        return memo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* memo = qobject_cast<holdings::MemoDropDown*>(editor);
        memo ? memo->setValue(index.data(Qt::EditRole).toString()) : QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* memo = qobject_cast<holdings::MemoDropDown*>(editor);
        memo ? void(model->setData(index, memo->value(), Qt::EditRole))
             : QStyledItemDelegate::setModelData(editor, model, index);
    }
};

QPalette olive(const QPalette& base)
{
    QPalette p = base;
    p.setColor(QPalette::Window, QColor(128, 128, 0));
    p.setColor(QPalette::WindowText, Qt::white);
    return p;
}

} // namespace

// The grid's rows; while an upload runs nothing can be edited or ticked.
class RecommendedListWindow::Books : public holdings::BookTableModel {
public:
    explicit Books(QObject* parent) : BookTableModel(recommendedHeaders(), {recNo, recPrice}, parent) {}
    bool locked = false;

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const Qt::ItemFlags f = BookTableModel::flags(index);
        return locked ? f & ~(Qt::ItemIsEditable | Qt::ItemIsUserCheckable) : f;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        return !locked && BookTableModel::setData(index, value, role);
    }
};

RecommendedListWindow::RecommendedListWindow(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("frmchucheonOrg"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("청소년출판협의회 추천도서목록"));
    setFont(QFont(QStringList{QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK KR")}));
    buildUi();
    AdvDateTimePicker1->setEnabled(false);
    AdvDateTimePicker2->setEnabled(false);
    Panel1->hide();
    Panel2->hide();
    loadLists();
}

RecommendedListWindow::~RecommendedListWindow() = default;

holdings::BookTableModel* RecommendedListWindow::books() const { return books_; }

void RecommendedListWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);

    Label14 = plainLabel(QStringLiteral("이 자료는 \"%1\"에서 제공하고 있는 신간목록입니다.").arg(recommendingCouncil()),
                         QStringLiteral("Label14"), this);
    QFont bold = Label14->font();
    bold.setBold(true);
    Label14->setFont(bold);
    outer->addWidget(Label14);

    const auto combo = [this](const QString& name) {
        auto* box = makeNamed<QComboBox>(name, this);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setMinimumWidth(180);
        return box;
    };
    const auto picker = [this](const QString& name) {
        auto* edit = makeNamed<QDateEdit>(name, QDate(2015, 3, 19), this);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        return edit;
    };
    auto* filters = new QGridLayout;
    Label1 = plainLabel(QStringLiteral("목록집발행회차"), QStringLiteral("Label1"), this);
    ComboBox1 = combo(QStringLiteral("ComboBox1"));
    Label2 = plainLabel(QStringLiteral("키워드"), QStringLiteral("Label2"), this);
    ComboBox3 = combo(QStringLiteral("ComboBox3"));
    ComboBox3->addItems(recommendedFieldItems());
    ComboBox3->setCurrentIndex(0);
    ComboBox3->setMinimumWidth(100);
    Edit1 = makeNamed<QLineEdit>(QStringLiteral("Edit1"), this);
    Label3 = plainLabel(QStringLiteral("분류"), QStringLiteral("Label3"), this);
    ComboBox2 = combo(QStringLiteral("ComboBox2"));
    CheckBox1 = makeNamed<QCheckBox>(QStringLiteral("CheckBox1"), QStringLiteral("출판일자"), this);
    AdvDateTimePicker1 = picker(QStringLiteral("AdvDateTimePicker1"));
    Label5 = plainLabel(QStringLiteral("~"), QStringLiteral("Label5"), this);
    AdvDateTimePicker2 = picker(QStringLiteral("AdvDateTimePicker2"));
    Button1 = makeNamed<QPushButton>(QStringLiteral("Button1"), QStringLiteral("검색"), this);
    Button1->setMinimumSize(90, 56);
    Button2 = makeNamed<QPushButton>(QStringLiteral("Button2"), QStringLiteral("엑셀불러오기"), this);
    Button3 = makeNamed<QPushButton>(QStringLiteral("Button3"), QStringLiteral("데이타업로드"), this);
    Button2->hide();
    Button3->hide();
    auto* dates = new QHBoxLayout;
    dates->addWidget(CheckBox1);
    dates->addWidget(AdvDateTimePicker1);
    dates->addWidget(Label5);
    dates->addWidget(AdvDateTimePicker2);
    dates->addStretch(1);
    filters->addWidget(Label1, 0, 0);
    filters->addWidget(ComboBox1, 0, 1);
    filters->addWidget(Label2, 0, 2);
    filters->addWidget(ComboBox3, 0, 3);
    filters->addWidget(Edit1, 0, 4);
    filters->addWidget(Label3, 1, 0);
    filters->addWidget(ComboBox2, 1, 1);
    filters->addLayout(dates, 1, 2, 1, 3);
    filters->addWidget(Button1, 0, 5, 2, 1);
    filters->addWidget(Button2, 0, 6);
    filters->addWidget(Button3, 1, 6);
    filters->setColumnStretch(7, 1);
    outer->addLayout(filters);

    auto* exportRow = new QHBoxLayout;
    Button4 = makeNamed<QPushButton>(QStringLiteral("Button4"), QStringLiteral("엑셀다운로드"), this);
    exportRow->addWidget(Button4);
    exportRow->addStretch(1);
    outer->addLayout(exportRow);
    auto* statusRow = new QHBoxLayout;
    Label4 = plainLabel(QStringLiteral("검색결과 : "), QStringLiteral("Label4"), this);
    Label7 = plainLabel(QStringLiteral("결과") + QString(30, QLatin1Char(' ')), QStringLiteral("Label7"), this);
    statusRow->addWidget(Label4);
    statusRow->addWidget(Label7);
    statusRow->addStretch(1);
    outer->addLayout(statusRow);

    books_ = new Books(this);
    books_->setBookRowCount(0);
    AdvColumnGrid1 = makeNamed<QTableView>(QStringLiteral("AdvColumnGrid1"), this);
    header_ = new holdings::CheckHeader(AdvColumnGrid1);
    AdvColumnGrid1->setHorizontalHeader(header_);
    AdvColumnGrid1->setModel(books_);
    AdvColumnGrid1->setItemDelegate(new MemoColumnsDelegate(AdvColumnGrid1));
    AdvColumnGrid1->verticalHeader()->hide();
    AdvColumnGrid1->verticalHeader()->setDefaultSectionSize(30);
    header_->setFixedHeight(30);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    AdvColumnGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AdvColumnGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                    | QAbstractItemView::AnyKeyPressed);
    AdvColumnGrid1->setWordWrap(false);
    const QList<int> widths = recommendedColumnWidths();
    for (int c = 0; c < widths.size(); ++c)
        AdvColumnGrid1->setColumnWidth(c, widths[c]);
    outer->addWidget(AdvColumnGrid1, 1);
    auto* footer = new QHBoxLayout;
    SearchFooter = makeNamed<QLineEdit>(QStringLiteral("SearchFooter"), this);
    SearchFooter->setPlaceholderText(QStringLiteral("찾기"));
    SearchNext = makeNamed<QPushButton>(QStringLiteral("SearchNext"), QStringLiteral("다음"), this);
    SearchPrevious = makeNamed<QPushButton>(QStringLiteral("SearchPrevious"), QStringLiteral("이전"), this);
    footer->addWidget(SearchFooter);
    footer->addWidget(SearchNext);
    footer->addWidget(SearchPrevious);
    footer->addStretch(1);
    outer->addLayout(footer);
    connect(SearchFooter, &QLineEdit::returnPressed, this, [this] { findInGrid(true); });
    connect(SearchNext, &QPushButton::clicked, this, [this] { findInGrid(true); });
    connect(SearchPrevious, &QPushButton::clicked, this, [this] { findInGrid(false); });
    connect(header_, &holdings::CheckHeader::checkToggled, this, [this](bool checked) {
        if (books_->locked)
            header_->setChecked(!checked);
        else
            books_->setAllRowChecks(checked);
    });

    Panel1 = plainLabel(QString(), QStringLiteral("Panel1"), this);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setAutoFillBackground(true);
    Panel1->setPalette(olive(Panel1->palette()));
    Panel1->setFont(bold);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->resize(520, 48);

    Panel2 = makeNamed<QFrame>(QStringLiteral("Panel2"), this);
    Panel2->setAutoFillBackground(true);
    Panel2->setPalette(olive(Panel2->palette()));
    Panel2->setFont(bold);
    Panel2->setFrameShape(QFrame::Panel);
    auto* panel = new QGridLayout(Panel2);
    Label6 = plainLabel(QStringLiteral("업로드 목록명 입력"), QStringLiteral("Label6"), Panel2);
    Edit2 = makeNamed<QLineEdit>(QStringLiteral("Edit2"), Panel2);
    Button5 = makeNamed<QPushButton>(QStringLiteral("Button5"), QStringLiteral("취소"), Panel2);
    Button6 = makeNamed<QPushButton>(QStringLiteral("Button6"), QStringLiteral("업로드 시작"), Panel2);
    panel->addWidget(Label6, 0, 0, 1, 2);
    panel->addWidget(Edit2, 1, 0, 1, 2);
    panel->addWidget(Button5, 2, 0);
    panel->addWidget(Button6, 2, 1);
    Panel2->resize(300, 120);

    connect(Button1, &QPushButton::clicked, this, &RecommendedListWindow::Button1Click);
    connect(CheckBox1, &QCheckBox::toggled, this, &RecommendedListWindow::CheckBox1Click);
    connect(Button2, &QPushButton::clicked, this, &RecommendedListWindow::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &RecommendedListWindow::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &RecommendedListWindow::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &RecommendedListWindow::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &RecommendedListWindow::Button6Click);
}

void RecommendedListWindow::placePanels()
{
    const QRect grid = AdvColumnGrid1->geometry();
    Panel1->move(grid.center() - QPoint(Panel1->width() / 2, Panel1->height() / 2));
    Panel2->move(grid.right() - Panel2->width() - 40, grid.top() + 40);
}

void RecommendedListWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePanels();
}

// ---------------------------------------------------------------------------
// Opening: the list issues and categories, then the user-level rule

void RecommendedListWindow::loadLists()
{
    try {
        if (!services_.openDatabase)
            throw std::runtime_error("no database connection");
        const RecommendedListStore store(services_.openDatabase());
        ComboBox1->addItems(store.listNames());
        ComboBox1->setCurrentIndex(-1);
        ComboBox2->addItems(store.categories());
        ComboBox2->setCurrentIndex(-1);
    } catch (const std::exception& e) {
        ComboBox1->setCurrentIndex(-1);
        ComboBox2->setCurrentIndex(-1);
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    applyUserLevel();
}

void RecommendedListWindow::applyUserLevel()
{
    bool ok = false;
    const int level = services_.userLevel.trimmed().toInt(&ok, 10);
    if (!ok) {
        platform::showError(QStringLiteral("'%1'은(는) 올바른 사용자 등급이 아닙니다.").arg(services_.userLevel), this);
        return;
    }
    Button2->setVisible(level == 9);
    Button3->setVisible(level == 9);
}

// ---------------------------------------------------------------------------
// Search

void RecommendedListWindow::CheckBox1Click()
{
    AdvDateTimePicker1->setEnabled(CheckBox1->isChecked());
    AdvDateTimePicker2->setEnabled(CheckBox1->isChecked());
}

RecommendedFilter RecommendedListWindow::filter() const
{
    // Only a chosen item counts, never text typed into a box.
    RecommendedFilter f;
    if (ComboBox1->currentIndex() >= 0)
        f.listName = ComboBox1->itemText(ComboBox1->currentIndex());
    if (ComboBox2->currentIndex() >= 0)
        f.category = ComboBox2->itemText(ComboBox2->currentIndex());
    f.field = ComboBox3->currentIndex();
    f.word = Edit1->text();
    f.dated = CheckBox1->isChecked();
    f.from = AdvDateTimePicker1->date();
    f.to = AdvDateTimePicker2->date();
    return f;
}

void RecommendedListWindow::setRunControls(bool running)
{
    for (QWidget* w : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
                       static_cast<QWidget*>(Button3), static_cast<QWidget*>(Button4),
                       static_cast<QWidget*>(Button5), static_cast<QWidget*>(Button6),
                       static_cast<QWidget*>(Edit2)})
        w->setEnabled(!running);
}

void RecommendedListWindow::Button1Click()
{
    if (busy())
        return;
    // The header row and one empty row.
    books_->replaceBooks({QStringList()}, false);
    try {
        if (!services_.openDatabase)
            throw std::runtime_error("no database connection");
        search_ = std::make_unique<QSqlQuery>(RecommendedListStore(services_.openDatabase()).search(filter()));
    } catch (const std::exception& e) {
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    setRunControls(true);
    fillStep();
}

void RecommendedListWindow::fillStep()
{
    if (!search_)
        return;
    QVector<QStringList> batch;
    while (batch.size() < kFillBatch && search_->next())
        batch << recommendedRow(*search_);
    // Each record takes the place of the empty last row, which moves down.
    const int first = books_->gridRowCount() - 1;
    books_->setBookRowCount(first + int(batch.size()));
    for (int i = 0; i < batch.size(); ++i) {
        const int row = first + i;
        batch[i][recNo] = QString::number(row);
        for (int c = recNo; c < kRecommendedColumns; ++c)
            books_->setCellText(row, c, batch[i][c]);
        books_->setRowCheckBox(row, true);
    }
    if (batch.size() == kFillBatch) {
        QTimer::singleShot(0, this, &RecommendedListWindow::fillStep);
        return;
    }
    const QSqlError error = search_->lastError();
    endSearch();
    if (error.isValid())
        platform::showError(error.text(), this);
}

void RecommendedListWindow::endSearch()
{
    search_.reset();
    setRunControls(false);
    emit runEnded();
}

void RecommendedListWindow::findInGrid(bool forward)
{
    const QString word = SearchFooter->text();
    const int cells = books_->rowCount() * kRecommendedColumns;
    if (word.isEmpty() || cells == 0)
        return;
    const QModelIndex current = AdvColumnGrid1->currentIndex();
    const int from = current.isValid() ? current.row() * kRecommendedColumns + current.column() : (forward ? -1 : cells);
    for (int step = 1; step <= cells; ++step) {
        const int i = ((from + (forward ? step : -step)) % cells + cells) % cells;
        const QModelIndex at = books_->index(i / kRecommendedColumns, i % kRecommendedColumns);
        if (at.data(Qt::DisplayRole).toString().contains(word, Qt::CaseInsensitive)) {
            AdvColumnGrid1->setCurrentIndex(at);
            AdvColumnGrid1->scrollTo(at);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Workbook import

void RecommendedListWindow::Button2Click()
{
    if (busy())
        return;
    const QString path = holdings::FileHooks::askOpenPath(this, QStringLiteral("엑셀불러오기"), QString());
    if (!path.isEmpty())
        importWorkbook(path);
}

void RecommendedListWindow::importWorkbook(const QString& path)
{
    if (busy())
        return;
    const holdings::SheetRead read = holdings::readSheet(path, this);
    if (read.cancelled)
        return;
    if (!read.failure.isEmpty()) {
        platform::showMessage(QStringLiteral("작업이 취소되었습니다. Data확인요망-")
                                  + holdings::workbookFailureReason(read.failure),
                              this);
        return;
    }
    const platform::SheetData& sheet = read.sheet;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Row 1 is the header; rows 2 to the last used row are books, sheet row r in grid
    // row r - 1.
    QVector<QStringList> rows;
    for (int r = 2; r <= sheet.rowCount(); ++r) {
        QStringList row = importedRow(sheet.rows[r - 1]);
        row[recNo] = QString::number(r - 1);
        rows << row;
    }
    books_->replaceBooks(rows, true);
    QApplication::restoreOverrideCursor();
    platform::showMessage(QStringLiteral(" %1건을 읽어들임").arg(rows.size()), this);
}

// ---------------------------------------------------------------------------
// Upload

void RecommendedListWindow::Button3Click()
{
    placePanels();
    Panel2->show();
    Panel2->raise();
}

void RecommendedListWindow::Button5Click()
{
    if (uploading_)
        return;
    Edit2->clear();
    Panel2->hide();
}

void RecommendedListWindow::closeDatabase()
{
    if (services_.closeDatabase)
        services_.closeDatabase();
}

void RecommendedListWindow::Button6Click()
{
    if (busy())
        return;
    // The list name is read once: every row of this upload goes under it.
    const QString listName = trimBlanks(Edit2->text());
    if (listName.isEmpty()) {
        platform::showMessage(QStringLiteral("등록할 목록의 이름을 입력해주세요.\n예)청소년벗나래2015제12호"), this);
        Edit2->setFocus();
        return;
    }
    if (!platform::askYesNo(QStringLiteral("저장?"), this)) {
        platform::showMessage(QStringLiteral("사용자 취소를 했습니다."), this);
        closeDatabase();
        return;
    }
    placePanels();
    Panel1->setText(QString());
    Panel1->show();
    Panel1->raise();
    try {
        if (!services_.openDatabase)
            throw std::runtime_error("no database connection");
        uploadDb_ = services_.openDatabase();
    } catch (const std::exception& e) {
        Panel1->hide();
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    Label7->setText(QStringLiteral("업데이트 진행중"));
    uploadStamp_ = {listName, services_.officeCode, QDateTime()};
    uploadRow_ = 1;
    uploadLastRow_ = books_->gridRowCount() - 1;
    uploading_ = true;
    books_->locked = true;
    AdvColumnGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setRunControls(true);
    QTimer::singleShot(0, this, &RecommendedListWindow::uploadStep);
}

void RecommendedListWindow::uploadStep()
{
    if (!uploading_)
        return;
    const int r = uploadRow_;
    if (r > uploadLastRow_) {
        endUpload();
        Label7->setText(QStringLiteral("업데이트 완료"));
        return;
    }
    const QColor lime = fromTColor(holdings::tcolor::Lime);
    const QModelIndex at = books_->index(r - 1, qMax(0, AdvColumnGrid1->currentIndex().column()));
    AdvColumnGrid1->setCurrentIndex(at);
    AdvColumnGrid1->scrollTo(at);
    books_->setRowColor(r, lime);
    Panel1->setText(QString::number(r) + QStringLiteral(" 번째..ISBN : ") + books_->cellText(r, recIsbn));
    Panel1->repaint();
    if (books_->rowChecked(r) && !trimBlanks(books_->cellText(r, recIsbn)).isEmpty()) {
        QStringList cells;
        for (int c = 0; c < kRecommendedColumns; ++c)
            cells << books_->cellText(r, c);
        uploadStamp_.at = QDateTime::currentDateTime();
        try {
            RecommendedListStore(uploadDb_).upload(cells, uploadStamp_);
        } catch (const std::exception& e) {
            const QPointer<RecommendedListWindow> alive(this);
            platform::showMessage(kUploadFailed + QString::fromUtf8(e.what()), this);
            if (!alive || !uploading_)
                return;
        }
    }
    books_->setRowColor(r, fromTColor(holdings::tcolor::White));
    ++uploadRow_;
    QTimer::singleShot(0, this, &RecommendedListWindow::uploadStep);
}

void RecommendedListWindow::endUpload()
{
    uploading_ = false;
    uploadDb_ = QSqlDatabase();
    books_->locked = false;
    AdvColumnGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                    | QAbstractItemView::AnyKeyPressed);
    Panel1->hide();
    closeDatabase();
    setRunControls(false);
    emit runEnded();
}

// ---------------------------------------------------------------------------
// Export

void RecommendedListWindow::Button4Click()
{
    if (busy())
        return;
    const QString chosen = holdings::FileHooks::askSavePath(this, QStringLiteral("엑셀다운로드"),
                                                            QStringLiteral("추천도서목록.xlsx"),
                                                            QStringLiteral("Excel 통합 문서 (*.xlsx)"));
    const QString path = holdings::completeSavePath(chosen, QStringLiteral(".xlsx"), this);
    if (path.isEmpty())
        return;
    // Grid columns 1 to 16 with the header row; the ISBN always as text.
    platform::SheetOut sheet;
    sheet.name = QStringLiteral("ResultSheet");
    for (int r = 0; r < books_->gridRowCount(); ++r) {
        QVector<platform::CellOut> line;
        for (int c = recNo; c < kRecommendedColumns; ++c)
            line << holdings::exportCell(books_->cellText(r, c), r == 0 || c == recIsbn);
        sheet.rows << line;
    }
    if (!holdings::writeWorkbook(this, path, sheet))
        return;
    holdings::FileHooks::openDocument(path);
    platform::showMessage(QStringLiteral("엑셀다운로드 완료"), this);
}

// ---------------------------------------------------------------------------

void RecommendedListWindow::closeEvent(QCloseEvent* event)
{
    // A run ends before the window goes.
    search_.reset();
    if (uploading_)
        endUpload();
    QWidget::closeEvent(event);
}
