/*
 * Implements a one-line editor whose arrow button or keys open a multi-line popup memo, and a
 * delegate that gives that editor to chosen columns. The full text lives in value_: typing in the
 * line replaces it, and closing the popup writes the memo's text back through setValue unless Esc
 * set cancelled_ first. The delegate loads value_ from the cell's EditRole and stores value()
 * rather than the line's text, so the model gets the memo's line breaks.
 */
#include "gui/widgets/memodropdown.h"

#include "gui/widgets/namedwidgets.h"

#include <QFrame>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace holdings {

namespace {
// The memo's fixed height; its width follows the editor's but is at least 240.
constexpr int kMemoHeight = 120;
}

MemoDropDown::MemoDropDown(QWidget* parent) : QLineEdit(parent)
{
    arrow_ = makeNamed<QToolButton>(QStringLiteral("memoArrow"), this);
    arrow_->setArrowType(Qt::DownArrow);
    arrow_->setCursor(Qt::ArrowCursor);
    // The button never takes focus, so a click on it leaves the line editing.
    arrow_->setFocusPolicy(Qt::NoFocus);
    arrow_->setAutoRaise(true);

    // The memo is a child window of the editor, so that the view still counts the
    // focus as the editor's while it is open.
    popup_ = makeNamed<QFrame>(QStringLiteral("memoPopup"), this, Qt::Popup);
    popup_->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(1, 1, 1, 1);
    memo_ = makeNamed<QPlainTextEdit>(QStringLiteral("memoText"), popup_);
    layout->addWidget(memo_);
    // The popup's Hide event is where every closing ends up; the memo's key presses are screened
    // for Esc and Ctrl+Enter.
    popup_->installEventFilter(this);
    memo_->installEventFilter(this);

    connect(arrow_, &QToolButton::clicked, this, &MemoDropDown::showMemo);
    // textEdited comes only from the user's typing, not from setText, so setValue does not loop
    // back here.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { value_ = text; });
}

void MemoDropDown::setValue(const QString& text)
{
    value_ = text;
    setText(text);
}

bool MemoDropDown::memoShown() const
{
    return popup_->isVisible();
}

void MemoDropDown::showMemo()
{
    // A past Esc must not cancel this opening.
    cancelled_ = false;
    memo_->setPlainText(value_);
    memo_->moveCursor(QTextCursor::End);
    // The popup is a window of its own, so it is placed in screen coordinates, just under the
    // line.
    popup_->setGeometry(QRect(mapToGlobal(QPoint(0, height())), QSize(qMax(width(), 240), kMemoHeight)));
    popup_->show();
    memo_->setFocus();
}

void MemoDropDown::memoClosed()
{
    // Only an Esc skips taking the memo's text.
    if (!cancelled_)
        setValue(memo_->toPlainText());
    cancelled_ = false;
    // Focus goes back to the line, which is still the cell's editor.
    setFocus();
}

void MemoDropDown::keyPressEvent(QKeyEvent* event)
{
    // Alt+Down or F4 opens the memo; every other key edits the line as usual.
    if ((event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) || event->key() == Qt::Key_F4) {
        showMemo();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void MemoDropDown::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    // The arrow is a square as high as the line at its right end; the text margin keeps the text
    // from running under it.
    const int side = height();
    arrow_->setGeometry(width() - side, 0, side, side);
    setTextMargins(0, 0, side, 0);
}

bool MemoDropDown::eventFilter(QObject* watched, QEvent* event)
{
    // Hide covers a click outside the popup as well as Esc and Ctrl+Enter.
    if (watched == popup_ && event->type() == QEvent::Hide) {
        memoClosed();
    } else if (watched == memo_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // Set before hiding, so memoClosed, reached from the Hide event, keeps value_ as it
            // was.
            cancelled_ = true;
            popup_->hide();
            return true;
        }
        // Only Ctrl+Enter closes and keeps the text; a plain Enter reaches the memo and starts a
        // new line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            popup_->hide();
            return true;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

MemoColumnsDelegate::MemoColumnsDelegate(QList<int> memoColumns, QObject* parent)
    : QStyledItemDelegate(parent), memoColumns_(std::move(memoColumns))
{
}

bool MemoColumnsDelegate::editsInMemo(const QModelIndex& index) const { return memoColumns_.contains(index.column()); }

QWidget* MemoColumnsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    // Cells outside the memo columns get the default editor.
    if (!editsInMemo(index))
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto* memo = new MemoDropDown(parent);
    // Without a frame the line fits inside the cell.
    memo->setFrame(false);
    return memo;
}

void MemoColumnsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // Memo editors are told apart from default ones by type.
    if (auto* memo = qobject_cast<MemoDropDown*>(editor))
        memo->setValue(index.data(Qt::EditRole).toString());
    else
        QStyledItemDelegate::setEditorData(editor, index);
}

void MemoColumnsDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* memo = qobject_cast<MemoDropDown*>(editor))
        model->setData(index, memo->value(), Qt::EditRole);
    else
        QStyledItemDelegate::setModelData(editor, model, index);
}

} // namespace holdings
