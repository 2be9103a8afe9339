// Lets the user drag a floating panel by pressing on its own surface.
#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace holdings {

class PanelMover : public QObject {
    Q_OBJECT
public:
    // Installs itself on the panel; owned by the panel.
    static void attach(QWidget* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PanelMover(QWidget* panel);
    QWidget* panel_;
    bool dragging_ = false;
    QPoint grabOffset_;
};

} // namespace holdings
