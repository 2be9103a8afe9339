// Files a test writes into its own temporary folder (settings files with a mistake in
// them, for instance).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// Writes bytes to path, replacing what was there; false when the file cannot be written.
inline bool writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace testsupport
