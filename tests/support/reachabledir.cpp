#include "reachabledir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The first folder at or above path (the real one, links followed) that a user who is
// neither its owner nor in its group may not pass through; "" where there is none. The
// tests' other users have ids nobody of the machine has: the bits for everybody else are
// theirs.
QString closedFolderAtOrAbove(const QString& path)
{
    QString at = QFileInfo(path).canonicalFilePath();
    if (at.isEmpty())
        return path;
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return at;
        if (at == QLatin1String("/"))
            return {};
        at = QFileInfo(at).path();
    }
}

// Where the folder goes (see ReachableTemporaryDir); why is set where it is a place the
// other users cannot reach.
QString placeFor(QString* why)
{
    QStringList closed;
    QStringList seen;
    for (const QString& place : {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")}) {
        const QString real = QFileInfo(place).canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen << real;
        if (::access(QFile::encodeName(real).constData(), W_OK | X_OK) != 0) {
            closed << place + QStringLiteral(" cannot be written by this run");
            continue;
        }
        const QString closedAt = closedFolderAtOrAbove(real);
        if (closedAt.isEmpty())
            return place;
        closed << place + QStringLiteral(": other users may not pass through ") + closedAt;
    }
    *why = QStringLiteral("no temporary folder other users may reach (") + closed.join(QStringLiteral("; "))
           + QLatin1Char(')');
    return QDir::tempPath();
}

} // namespace

ReachableTemporaryDir::ReachableTemporaryDir(mode_t mode)
    : dir_(placeFor(&whyUnreachable_) + QStringLiteral("/copyprobe-test-XXXXXX"))
{
    if (!dir_.isValid()) {
        whyUnreachable_.clear();
        return;
    }
    if (::chmod(QFile::encodeName(dir_.path()).constData(), mode) != 0 && whyUnreachable_.isEmpty())
        whyUnreachable_ = QStringLiteral("the mode of ") + dir_.path() + QStringLiteral(" could not be set: ")
                          + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace testsupport
