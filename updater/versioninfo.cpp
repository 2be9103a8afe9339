#include "updater/versioninfo.h"

#include "core/system/logging.h"
#include "core/system/versionnote.h"

#include <cerrno>

namespace updater {

bool readProgramVersion(const QString& path, VersionTexts& texts)
{
    texts = VersionTexts{};
    int error = 0;
    QString why;
    const auto v = platform::readFileVersion(path, &error, &why);
    if (!v) {
        // The run goes on as for a program without a version; why is kept in the log.
        if (error != ENOENT)
            qCWarning(lcUpdater).noquote() << "the version of" << path << "cannot be read:" << why;
        return false;
    }
    texts.fileVersion = v->text;
    texts.productVersion = v->text;
    return true;
}

QString versionWithoutDots(const QString& fileVersion)
{
    // Each dot goes, and at most 20 characters that follow it are kept.
    QString s = fileVersion;
    qsizetype dot;
    while ((dot = s.indexOf(u'.')) >= 0)
        s = s.left(dot) + s.mid(dot + 1, 20);
    return s;
}

bool updateDue(const QString& serverVersion, const QString& localVersion)
{
    return QString::compare(serverVersion, localVersion, Qt::CaseSensitive) > 0;
}

} // namespace updater
