// A one-line cell editor with a drop-down memo: the line shows and edits the text;
// the arrow button at its right (or Alt+Down, F4) opens a multi-line memo under
// it holding the whole text. Closing the memo (a click elsewhere, Ctrl+Enter)
// takes its text; Esc closes it without. Line breaks are kept.
//
// MemoColumnsDelegate is the item delegate of a grid whose long-text columns edit
// in it.
#pragma once

#include <QLineEdit>
#include <QList>
#include <QStyledItemDelegate>

class QFrame;
class QPlainTextEdit;
class QToolButton;

namespace holdings {

class MemoDropDown : public QLineEdit {
    Q_OBJECT
public:
    explicit MemoDropDown(QWidget* parent = nullptr);

    // The edited text, line breaks from the memo included.
    QString value() const { return value_; }
    void setValue(const QString& text);

    void showMemo();
    bool memoShown() const;
    QPlainTextEdit* memo() const { return memo_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void memoClosed();

    QString value_;
    QToolButton* arrow_;
    QFrame* popup_;
    QPlainTextEdit* memo_;
    bool cancelled_ = false;
};

// Cells of the given columns edit in the drop-down memo, the others in the plain field.
class MemoColumnsDelegate : public QStyledItemDelegate {
public:
    MemoColumnsDelegate(QList<int> memoColumns, QObject* parent);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
    // Whether the cell edits in the memo; a grid with a rule of its own overrides it.
    virtual bool editsInMemo(const QModelIndex& index) const;

private:
    QList<int> memoColumns_;
};

} // namespace holdings
