// What a folder holds, to tell that nothing in it changed: every entry below it, hidden ones
// too, with its mode and, for a file, a digest of its bytes, for a link, its target. A pipe
// is listed, never opened.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>

namespace testsupport {

// The mode bits of the entry at path (07777), links not followed; -1 when nothing is there.
inline int fileMode(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Everything below dir: relative path -> mode and, for files, a digest of the contents, for
// links, their target. Equal snapshots: nothing changed.
inline QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi = it.fileInfo();
        QByteArray value = QByteArray::number(fileMode(path), 8);
        if (fi.isSymLink()) {
            value += " -> " + QFile::encodeName(fi.symLinkTarget());
        } else if (fi.isFile()) {
            QFile f(path);
            const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
            value += ' ' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
        }
        out.insert(QDir(dir).relativeFilePath(path), value);
    }
    return out;
}

} // namespace testsupport
