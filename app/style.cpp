#include "app/style.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace shell {

void applyCyanDusk(QApplication& app)
{
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    const QColor dusk(0x1f, 0x2b, 0x38);
    const QColor panel(0x2a, 0x3b, 0x4c);
    const QColor cyan(0x3f, 0xc1, 0xd4);
    const QColor text(0xe6, 0xf4, 0xf7);
    QPalette p;
    p.setColor(QPalette::Window, panel);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0xfa, 0xfd, 0xfe));
    p.setColor(QPalette::AlternateBase, QColor(0xe9, 0xf5, 0xf8));
    p.setColor(QPalette::Text, QColor(0x10, 0x1c, 0x26));
    p.setColor(QPalette::Button, QColor(0x34, 0x4b, 0x60));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, cyan);
    p.setColor(QPalette::HighlightedText, dusk);
    p.setColor(QPalette::ToolTipBase, dusk);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x7a, 0x8c, 0x99));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8a, 0x9a, 0xa6));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8a, 0x9a, 0xa6));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8a, 0x9a, 0xa6));
    app.setPalette(p);
    app.setStyleSheet(QStringLiteral(
        "QMenuBar { background: #1f2b38; color: #e6f4f7; }"
        "QMenuBar::item:selected { background: #3fc1d4; color: #1f2b38; }"
        "QMenu { background: #2a3b4c; color: #e6f4f7; border: 1px solid #3fc1d4; }"
        "QMenu::item:selected { background: #3fc1d4; color: #1f2b38; }"
        "QMenu::item:disabled { color: #7a8c99; }"
        "QPushButton { border: 1px solid #3fc1d4; border-radius: 3px; padding: 3px 10px; }"
        "QPushButton:hover { background: #3d5a73; }"
        "QHeaderView::section { background: #344b60; color: #e6f4f7; border: 1px solid #1f2b38; padding: 2px; }"));
}

} // namespace shell
