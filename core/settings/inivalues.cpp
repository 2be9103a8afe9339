/*
 * Reads integers from QSettings that fall back outside a range, and builds paths beside the
 * program.
 */
#include "core/settings/inivalues.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QVariant>

namespace platform {

int readBoundedInt(QSettings& ini, const QString& key, int fallback, int min, int max)
{
    const QVariant v = ini.value(key);
    // A value with a comma reads as a list of texts: no number either.
    if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Int &&
        v.typeId() != QMetaType::LongLong)
        return fallback;
    bool ok = false;
    // Ints and texts are both parsed from their text, so " 42 " gives 42 while "" or "4x" fall
    // back; the range check runs on the 64-bit value before narrowing, so 5000000000 falls back
    // instead of wrapping.
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (!ok || n < min || n > max)
        return fallback;
    return static_cast<int>(n);
}

QString fileBesideProgram(const QString& name)
{
    // Without a QCoreApplication the working folder stands in.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).filePath(name);
}

QString iniPathBesideProgram() { return fileBesideProgram(QStringLiteral("copyprobe.ini")); }

} // namespace platform
