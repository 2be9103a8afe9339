// The tool windows that this build carries.
#pragma once

#include <QWidget>
#include <functional>

namespace shell {
// A function that creates the named tool window, or an empty one when the window is
// not part of this build (its menu item is then disabled).
std::function<QWidget*()> toolFactory(const char* className);
}
