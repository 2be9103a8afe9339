// Finds a window's control by its objectName, as tests and tools know it.
#pragma once

#include <QObject>
#include <QWidget>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

// The named child of a window; a missing one ends the test program with its name.
template <class T = QWidget>
T* named(const QObject& window, const QString& name)
{
    T* child = window.findChild<T*>(name);
    if (!child) {
        std::fprintf(stderr, "no control named %s\n", qPrintable(name));
        std::abort();
    }
    return child;
}

} // namespace testsupport
