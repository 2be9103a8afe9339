/*
 * A mover, a child of the panel, filters the panel's own mouse events: a left press records where
 * in the panel it was grabbed, each move puts that point back under the cursor, kept within reach
 * inside the parent, and the release ends the drag.
 */
#include "gui/widgets/panelmover.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QWidget>

namespace holdings {

PanelMover::PanelMover(QWidget* panel) : QObject(panel), panel_(panel) {}

void PanelMover::attach(QWidget* panel)
{
    panel->installEventFilter(new PanelMover(panel));
}

bool PanelMover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != panel_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        dragging_ = true;
        // The grab point, in the panel's coordinates.
        grabOffset_ = e->position().toPoint();
        panel_->raise();
        return true;
    }
    case QEvent::MouseMove: {
        if (!dragging_)
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        // Grabbed at (10,5), cursor now at (30,20) in the panel: the panel moves by (20,15).
        QPoint target = panel_->mapToParent(e->position().toPoint()) - grabOffset_;
        if (QWidget* parent = panel_->parentWidget()) {
            // Keep a corner of the panel reachable.
            target.setX(qBound(-panel_->width() + 40, target.x(), parent->width() - 40));
            target.setY(qBound(0, target.y(), parent->height() - 20));
        }
        panel_->move(target);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!dragging_)
            return false;
        dragging_ = false;
        return true;
    default:
        return false;
    }
}

void togglePanel(QWidget* panel, QCheckBox* closeBox)
{
    if (panel->isVisible()) {
        panel->hide();
        return;
    }
    // The close box starts unticked, so the next tick closes the panel.
    closeBox->setChecked(false);
    panel->show();
    panel->raise();
}

void panelCloseBoxClicked(QWidget* panel, QCheckBox* closeBox)
{
    if (!closeBox->isChecked())
        return;
    panel->hide();
    closeBox->setChecked(false);
}

} // namespace holdings
