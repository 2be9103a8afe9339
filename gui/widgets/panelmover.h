// Lets the user drag a floating panel by pressing on its own surface.
#pragma once

#include <QObject>
#include <QPoint>

class QCheckBox;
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

// A panel's toggle button: shows the panel (clearing its close box) when hidden,
// hides it when shown.
void togglePanel(QWidget* panel, QCheckBox* closeBox);
// A panel's close box: once ticked, hides the panel and clears itself.
void panelCloseBoxClicked(QWidget* panel, QCheckBox* closeBox);

} // namespace holdings
