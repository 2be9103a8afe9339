// A one-line status label whose text never sizes it: it asks its layout for the width
// it was made with, and a text wider than the room it gets is cut with "…" at its end
// (the whole text shows as its tool tip). A long progress text, such as a failure with
// the transfer library's own words, so leaves the layout around it as it stands.
#pragma once

#include <QLabel>

namespace holdings {

class ElidedLabel : public QLabel {
public:
    // width: the width the label asks for, whatever its text; the text is plain text.
    explicit ElidedLabel(int width, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as painted: all of it, or its start and "…" when it does not fit.
    QString shownText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRoom() const;

    int width_;
};

} // namespace holdings
