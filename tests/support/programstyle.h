// The program's own look (app/style.h) for the life of the object, for tests of what
// a user sees in it; the test's style, style sheet and palette come back after it.
#pragma once

#include "app/style.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace testsupport {

class ProgramStyle {
public:
    ProgramStyle() { shell::applyCyanDusk(*qApp); }
    ~ProgramStyle()
    {
        qApp->setStyleSheet(QString());
        if (!style_.isEmpty())
            QApplication::setStyle(style_);
        qApp->setPalette(palette_);
    }
    ProgramStyle(const ProgramStyle&) = delete;
    ProgramStyle& operator=(const ProgramStyle&) = delete;

private:
    const QString style_ = QApplication::style()->name();
    const QPalette palette_ = qApp->palette();
};

} // namespace testsupport
