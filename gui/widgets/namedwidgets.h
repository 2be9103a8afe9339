// Widgets made with their component name as objectName, so that each control's
// name stands on the one line where it is made.
#pragma once

#include <QLabel>
#include <QString>

#include <utility>

class QWidget;

namespace holdings {

// new T(args...) named name.
template <class T, class... Args>
T* makeNamed(const QString& name, Args&&... args)
{
    auto* widget = new T(std::forward<Args>(args)...);
    widget->setObjectName(name);
    return widget;
}

// A label that shows its text as plain text, never as markup; name may be empty.
inline QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = makeNamed<QLabel>(name, text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace holdings
