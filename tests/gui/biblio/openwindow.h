// The windows that read the database when they open do so once they are on the
// screen: their first show posts the read to the window.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace testsupport {

// Shows the window and lets it carry out the read its first show posted (at once
// where nothing is connected ahead).
inline void showAndOpen(QWidget& window)
{
    window.show();
    QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
}

} // namespace testsupport
