// A one-line cell editor with a drop-down memo: the line shows and edits the text;
// the arrow button at its right (or Alt+Down, F4) opens a multi-line memo under
// it holding the whole text. Closing the memo (a click elsewhere, Ctrl+Enter)
// takes its text; Esc closes it without.
#pragma once

#include <QLineEdit>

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

} // namespace holdings
