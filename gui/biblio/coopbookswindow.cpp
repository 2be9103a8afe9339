#include "gui/biblio/coopbookswindow.h"

#include "gui/biblio/resultsheet.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"
#include "gui/widgets/tcolor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <numeric>

using namespace biblio;
using holdings::fromTColor;
using holdings::makeNamed;
using holdings::plainLabel;

const QDate CoopBooksWindow::kPickerStart(2015, 3, 19);

namespace {

const QString kLoading = QStringLiteral("데이타를 불러오는 중...");
const QString kNothingFound = QStringLiteral("검색결과가 없습니다. ");

QStringList gridHeaders()
{
    return {QString(),          QStringLiteral("연번"),   QStringLiteral("ISBN"),  QStringLiteral("서명"),
            QStringLiteral("저자"), QStringLiteral("출판사"), QStringLiteral("출판일"), QStringLiteral("가격"),
            QStringLiteral("책소개"), QStringLiteral("목차"),  QStringLiteral("분류1"), QStringLiteral("분류2"),
            QStringLiteral("분류3")};
}

// The item of a list whose text the box shows, if any.
std::optional<QString> selectedItem(const QComboBox* box)
{
    const int current = box->currentIndex();
    if (current >= 0 && box->itemText(current) == box->currentText())
        return box->itemText(current);
    // An empty box has no item chosen, even when the list holds an empty name.
    if (box->currentText().isEmpty())
        return std::nullopt;
    const int i = box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i < 0)
        return std::nullopt;
    return box->itemText(i);
}

QCheckBox* checkBox(const QString& name, const QString& caption, QWidget* parent)
{
    return makeNamed<QCheckBox>(name, caption, parent);
}

QLineEdit* edit(const QString& name, QWidget* parent) { return makeNamed<QLineEdit>(name, parent); }

QComboBox* levelBox(const QString& name, QWidget* parent)
{
    auto* box = makeNamed<QComboBox>(name, parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMaxVisibleItems(12);
    box->setMinimumWidth(140);
    return box;
}

QDateEdit* datePicker(const QString& name, QWidget* parent)
{
    auto* picker = makeNamed<QDateEdit>(name, CoopBooksWindow::kPickerStart, parent);
    picker->setCalendarPopup(true);
    picker->setEnabled(false);
    return picker;
}

} // namespace

CoopBooksWindow::CoopBooksWindow(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("frmkpcbook"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("출판협동조합 제공- 신간목록"));
    buildUi();
    fillLevel(ComboBox1, 1, QString());
}

void CoopBooksWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    Label14 = plainLabel(QStringLiteral("이 자료는 \"출판협동조합\"에서 제공하고 있는 신간목록입니다."),
                         QStringLiteral("Label14"), this);
    QFont bold = Label14->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    Label14->setFont(bold);
    outer->addWidget(Label14);

    auto* panel1 = makeNamed<QWidget>(QStringLiteral("Panel1"), this);
    auto* filters = new QGridLayout(panel1);
    CheckBox1 = checkBox(QStringLiteral("CheckBox1"), QStringLiteral("ISBN"), panel1);
    Edit1 = edit(QStringLiteral("Edit1"), panel1);
    CheckBox2 = checkBox(QStringLiteral("CheckBox2"), QStringLiteral("서명"), panel1);
    Edit2 = edit(QStringLiteral("Edit2"), panel1);
    CheckBox3 = checkBox(QStringLiteral("CheckBox3"), QStringLiteral("저자"), panel1);
    Edit3 = edit(QStringLiteral("Edit3"), panel1);
    CheckBox4 = checkBox(QStringLiteral("CheckBox4"), QStringLiteral("출판사"), panel1);
    Edit4 = edit(QStringLiteral("Edit4"), panel1);
    const QList<std::pair<QCheckBox*, QLineEdit*>> texts = {
        {CheckBox1, Edit1}, {CheckBox2, Edit2}, {CheckBox3, Edit3}, {CheckBox4, Edit4}};
    for (int i = 0; i < texts.size(); ++i) {
        filters->addWidget(texts[i].first, 0, 2 * i);
        filters->addWidget(texts[i].second, 0, 2 * i + 1);
    }

    RadioGroup1 = makeNamed<QGroupBox>(QStringLiteral("RadioGroup1"), QStringLiteral("출판일"), panel1);
    RadioGroup1Buttons = new QButtonGroup(RadioGroup1);
    auto* radios = new QHBoxLayout(RadioGroup1);
    const QStringList windows = {QStringLiteral("최근 15일"), QStringLiteral("최근 1개월"), QStringLiteral("최근 3개월"),
                                 QStringLiteral("임의설정")};
    for (int i = 0; i < windows.size(); ++i) {
        auto* r = makeNamed<QRadioButton>(QStringLiteral("RadioGroup1_%1").arg(i), windows[i], RadioGroup1);
        RadioGroup1Buttons->addButton(r, i);
        radios->addWidget(r);
    }
    RadioGroup1Buttons->button(0)->setChecked(true);
    filters->addWidget(RadioGroup1, 1, 0, 1, 4);
    auto* range = new QHBoxLayout;
    range->addWidget(plainLabel(QStringLiteral("임의설정기간"), QStringLiteral("Label2"), panel1));
    AdvDateTimePicker1 = datePicker(QStringLiteral("AdvDateTimePicker1"), panel1);
    AdvDateTimePicker2 = datePicker(QStringLiteral("AdvDateTimePicker2"), panel1);
    range->addWidget(AdvDateTimePicker1);
    range->addWidget(plainLabel(QStringLiteral("~"), QStringLiteral("Label3"), panel1));
    range->addWidget(AdvDateTimePicker2);
    filters->addLayout(range, 1, 4, 1, 4);

    auto* capRow = new QHBoxLayout;
    CheckBox5 = checkBox(QStringLiteral("CheckBox5"), QStringLiteral("설정금액"), panel1);
    MoneyEdit1 = edit(QStringLiteral("MoneyEdit1"), panel1);
    MoneyEdit1->setText(QStringLiteral("0"));
    MoneyEdit1->setAlignment(Qt::AlignRight);
    capRow->addWidget(CheckBox5);
    capRow->addWidget(MoneyEdit1);
    capRow->addWidget(plainLabel(QStringLiteral("설정금액까지만 목록을 검색합니다."), QStringLiteral("Label12"), panel1));
    filters->addLayout(capRow, 2, 0, 1, 4);
    auto* levels = new QHBoxLayout;
    CheckBox6 = checkBox(QStringLiteral("CheckBox6"), QStringLiteral("분류"), panel1);
    ComboBox1 = levelBox(QStringLiteral("ComboBox1"), panel1);
    ComboBox2 = levelBox(QStringLiteral("ComboBox2"), panel1);
    ComboBox3 = levelBox(QStringLiteral("ComboBox3"), panel1);
    for (QWidget* w : {static_cast<QWidget*>(CheckBox6), static_cast<QWidget*>(ComboBox1),
                       static_cast<QWidget*>(ComboBox2), static_cast<QWidget*>(ComboBox3)})
        levels->addWidget(w);
    filters->addLayout(levels, 2, 4, 1, 4);
    auto* actions = new QHBoxLayout;
    actions->addWidget(plainLabel(QStringLiteral("검색 결과 정렬은 출판일 역순입니다."), QStringLiteral("Label13"), panel1));
    actions->addStretch(1);
    Button1 = makeNamed<QPushButton>(QStringLiteral("Button1"), QStringLiteral("검색"), panel1);
    Button2 = makeNamed<QPushButton>(QStringLiteral("Button2"), QStringLiteral("체크 도서 엑셀반출"), panel1);
    actions->addWidget(Button1);
    actions->addWidget(Button2);
    filters->addLayout(actions, 3, 0, 1, 8);
    outer->addWidget(panel1);

    model_ = new QStandardItemModel(0, kColumns, this);
    model_->setHorizontalHeaderLabels(gridHeaders());
    AdvColumnGrid1 = makeNamed<QTableView>(QStringLiteral("AdvColumnGrid1"), this);
    AdvColumnGrid1->setModel(model_);
    AdvColumnGrid1->verticalHeader()->hide();
    AdvColumnGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    AdvColumnGrid1->setColumnWidth(colCheck, 32);
    headerBox = makeNamed<QCheckBox>(QStringLiteral("HeaderCheckBox"), AdvColumnGrid1->horizontalHeader());
    outer->addWidget(AdvColumnGrid1, 1);

    Panel2 = plainLabel(QString(), QStringLiteral("Panel2"), this);
    Panel2->setAlignment(Qt::AlignCenter);
    Panel2->setAutoFillBackground(true);
    QPalette olive = Panel2->palette();
    olive.setColor(QPalette::Window, QColor(128, 128, 0));
    olive.setColor(QPalette::WindowText, Qt::white);
    Panel2->setPalette(olive);
    Panel2->setFont(bold);
    Panel2->resize(360, 48);
    Panel2->hide();

    auto* panel3 = makeNamed<QWidget>(QStringLiteral("Panel3"), this);
    panel3->setAutoFillBackground(true);
    panel3->setPalette(olive);
    panel3->setFont(bold);
    auto* foot = new QHBoxLayout(panel3);
    Label7 = plainLabel(QStringLiteral("0"), QStringLiteral("Label7"), panel3);
    Label9 = plainLabel(QStringLiteral("0"), QStringLiteral("Label9"), panel3);
    Label11 = plainLabel(QStringLiteral("0"), QStringLiteral("Label11"), panel3);
    Label5 = plainLabel(QString(), QStringLiteral("Label5"), panel3);
    foot->addWidget(plainLabel(QStringLiteral("선택건수 : "), QStringLiteral("Label1"), panel3));
    foot->addWidget(Label7);
    foot->addSpacing(24);
    foot->addWidget(plainLabel(QStringLiteral("선택합계금액 :   \\"), QStringLiteral("Label8"), panel3));
    foot->addWidget(Label9);
    foot->addSpacing(24);
    foot->addWidget(plainLabel(QStringLiteral("전체금액 :   \\"), QStringLiteral("Label10"), panel3));
    foot->addWidget(Label11);
    foot->addSpacing(24);
    foot->addWidget(plainLabel(QStringLiteral("검색 결과 :"), QStringLiteral("Label4"), panel3));
    foot->addWidget(Label5);
    foot->addWidget(plainLabel(QStringLiteral("건"), QStringLiteral("Label6"), panel3));
    foot->addStretch(1);
    outer->addWidget(panel3);

    connect(RadioGroup1Buttons, &QButtonGroup::idClicked, this, &CoopBooksWindow::RadioGroup1Click);
    connect(ComboBox1, &QComboBox::editTextChanged, this, &CoopBooksWindow::ComboBox1Change);
    connect(ComboBox2, &QComboBox::editTextChanged, this, &CoopBooksWindow::ComboBox2Change);
    connect(Button1, &QPushButton::clicked, this, &CoopBooksWindow::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &CoopBooksWindow::Button2Click);
    connect(headerBox, &QCheckBox::clicked, this, &CoopBooksWindow::headerBoxClick);
    connect(model_, &QStandardItemModel::itemChanged, this, &CoopBooksWindow::cellChanged);
    connect(AdvColumnGrid1->horizontalHeader(), &QHeaderView::sectionResized, this,
            &CoopBooksWindow::placeHeaderBox);
    placeHeaderBox();
}

void CoopBooksWindow::placeHeaderBox()
{
    const QHeaderView* header = AdvColumnGrid1->horizontalHeader();
    const QSize hint = headerBox->sizeHint();
    const int x = header->sectionViewportPosition(colCheck) + (header->sectionSize(colCheck) - hint.width()) / 2;
    headerBox->setGeometry(qMax(0, x), qMax(0, (header->height() - hint.height()) / 2), hint.width(), hint.height());
}

void CoopBooksWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHeaderBox();
}

QDate CoopBooksWindow::today() const { return services_.today ? services_.today() : QDate::currentDate(); }

// ---------------------------------------------------------------------------
// Grid

int CoopBooksWindow::gridRowCount() const { return model_->rowCount() + 1; }

QString CoopBooksWindow::cellText(int row, int column) const
{
    if (row == 0)
        return gridHeaders().value(column);
    return model_->index(row - 1, column).data().toString();
}

void CoopBooksWindow::setCellText(int row, int column, const QString& text)
{
    if (QStandardItem* it = model_->item(row - 1, column))
        it->setText(text);
}

bool CoopBooksWindow::rowChecked(int row) const
{
    const QStandardItem* it = model_->item(row - 1, colCheck);
    return it && it->checkState() == Qt::Checked;
}

void CoopBooksWindow::setRowChecked(int row, bool checked)
{
    if (QStandardItem* it = model_->item(row - 1, colCheck))
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CoopBooksWindow::headerBoxClick(bool checked)
{
    filling_ = true;
    for (int r = 1; r < gridRowCount(); ++r)
        setRowChecked(r, checked);
    filling_ = false;
    recomputeTotals();
}

void CoopBooksWindow::cellChanged(QStandardItem*)
{
    if (!filling_)
        recomputeTotals();
}

void CoopBooksWindow::recomputeTotals()
{
    // The count and the totals always follow the cells: ticks, and edited prices.
    qint64 selected = 0;
    qint64 selectedSum = 0;
    qint64 listedSum = 0;
    for (int r = 1; r < gridRowCount(); ++r) {
        const qint64 price = digitsValue(cellText(r, colPrice));
        listedSum += price;
        if (rowChecked(r)) {
            ++selected;
            selectedSum += price;
        }
    }
    Label7->setText(QString::number(selected));
    Label9->setText(formatMoney(selectedSum));
    Label11->setText(formatMoney(listedSum));
}

// ---------------------------------------------------------------------------
// Filters

void CoopBooksWindow::RadioGroup1Click()
{
    const bool custom = RadioGroup1Buttons->checkedId() == int(DateWindow::Custom);
    AdvDateTimePicker1->setEnabled(custom);
    AdvDateTimePicker2->setEnabled(custom);
}

void CoopBooksWindow::fillLevel(QComboBox* box, int level, const QString& parent)
{
    QStringList names;
    try {
        if (!services_.openDatabase)
            throw std::runtime_error("no database connection");
        names = coopCategoryLevel(services_.openDatabase(), level, parent);
    } catch (const std::exception& e) {
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    const QSignalBlocker quiet(box);
    box->addItems(names);
    box->setCurrentIndex(-1);
    box->clearEditText();
}

void CoopBooksWindow::ComboBox1Change()
{
    for (QComboBox* box : {ComboBox2, ComboBox3}) {
        const QSignalBlocker quiet(box);
        box->clear();
        box->clearEditText();
    }
    fillLevel(ComboBox2, 2, selectedItem(ComboBox1).value_or(QString()));
}

void CoopBooksWindow::ComboBox2Change()
{
    {
        const QSignalBlocker quiet(ComboBox3);
        ComboBox3->clear();
        ComboBox3->clearEditText();
    }
    fillLevel(ComboBox3, 3, selectedItem(ComboBox2).value_or(QString()));
}

CoopFilter CoopBooksWindow::filter() const
{
    CoopFilter f;
    f.isbnOn = CheckBox1->isChecked();
    f.isbn = Edit1->text();
    f.titleOn = CheckBox2->isChecked();
    f.title = Edit2->text();
    f.authorOn = CheckBox3->isChecked();
    f.author = Edit3->text();
    f.publisherOn = CheckBox4->isChecked();
    f.publisher = Edit4->text();
    f.capOn = CheckBox5->isChecked();
    f.cap = MoneyEdit1->text();
    f.categoryOn = CheckBox6->isChecked();
    f.category1 = selectedItem(ComboBox1);
    f.category2 = selectedItem(ComboBox2);
    f.category3 = selectedItem(ComboBox3);
    f.window = DateWindow(qMax(0, RadioGroup1Buttons->checkedId()));
    f.from = AdvDateTimePicker1->date();
    f.to = AdvDateTimePicker2->date();
    return f;
}

// ---------------------------------------------------------------------------
// Search

void CoopBooksWindow::Button1Click()
{
    const CoopFilter f = filter();
    const CoopCheck check = checkCoopFilter(f);
    if (!check.passed()) {
        platform::showMessage(check.message, this);
        QWidget* focus = nullptr;
        switch (check.field) {
        case CoopField::Isbn: focus = Edit1; break;
        case CoopField::Title: focus = Edit2; break;
        case CoopField::Author: focus = Edit3; break;
        case CoopField::Publisher: focus = Edit4; break;
        case CoopField::Cap: focus = MoneyEdit1; break;
        case CoopField::Category1: focus = ComboBox1; break;
        case CoopField::None: break;
        }
        if (focus)
            focus->setFocus();
        return;
    }
    Label7->setText(QStringLiteral("0"));
    Label9->setText(QStringLiteral("0"));
    Label11->setText(QStringLiteral("0"));
    headerBox->setChecked(false);

    Panel2->setText(kLoading);
    Panel2->move(AdvColumnGrid1->geometry().center() - QPoint(Panel2->width() / 2, Panel2->height() / 2));
    Panel2->show();
    Panel2->raise();
    Panel2->repaint();
    model_->setRowCount(0);

    QString error;
    CoopListing listing;
    try {
        if (!services_.openDatabase)
            throw std::runtime_error("no database connection");
        const QVector<CoopRecord> records = coopRecords(services_.openDatabase(), coopStatement(f, today()));
        if (records.isEmpty())
            platform::showMessage(kNothingFound, this);
        listing = listWithinCap(records, f.capOn, f.cap);
        error = listing.error;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }

    filling_ = true;
    for (int i = 0; i < listing.records.size(); ++i) {
        const CoopRecord& r = listing.records.at(i);
        const QStringList texts = {QString(),   QString::number(i + 1), r.isbn,       r.title,
                                   r.author,    r.publisher,            r.pubdate,    formatMoney(listing.prices.at(i)),
                                   r.intro,     r.contents,             r.category1,  r.category2,
                                   r.category3};
        QList<QStandardItem*> items;
        for (int c = 0; c < kColumns; ++c) {
            auto* it = new QStandardItem(texts.at(c));
            if (c == colCheck) {
                it->setCheckable(true);
                it->setCheckState(Qt::Unchecked);
                it->setEditable(false);
            }
            if (c == colCheck || c == colSerial || c == colIsbn || c == colPubDate)
                it->setTextAlignment(Qt::AlignCenter);
            else if (c == colPrice)
                it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (c == colIsbn)
                it->setBackground(fromTColor(holdings::tcolor::Yellow));
            else if (c == colPrice)
                it->setBackground(QColor(192, 220, 192));
            else if (c >= colCategory1)
                it->setBackground(fromTColor(holdings::tcolor::Lime));
            items << it;
        }
        model_->appendRow(items);
    }
    filling_ = false;
    Label5->setText(QString::number(listing.records.size()));
    Label11->setText(formatMoney(std::accumulate(listing.prices.begin(), listing.prices.end(), qint64(0))));
    Panel2->hide();
    if (!error.isEmpty())
        platform::showError(error, this);
}

// ---------------------------------------------------------------------------
// Export

void CoopBooksWindow::Button2Click()
{
    QVector<QVector<platform::CellOut>> rows = gridSheetRows(*model_, colSerial, {colIsbn});
    // Prices are written as numbers.
    for (int r = 1; r < rows.size(); ++r) {
        const std::optional<qint64> price = moneyValue(cellText(r, colPrice));
        if (price)
            rows[r][colPrice - colSerial] = platform::CellOut::number(QString::number(*price));
    }
    saveResultSheet(this, QStringLiteral("체크 도서 엑셀반출"), QStringLiteral("신간목록.xlsx"), rows);
}
