#include "updater/versioninfo.h"

#include "core/system/versionnote.h"
#include "updater/descriptor.h"

namespace updater {

bool readProgramVersion(const QString& path, VersionTexts& texts)
{
    texts = VersionTexts{};
    // Read through the handle of a plain file: a pipe put under the program's name would
    // hold the read until somebody writes to it.
    Descriptor file;
    const QString name = plainFileToRead(path, &file);
    if (name.isEmpty())
        return false;
    const auto v = platform::readFileVersion(name);
    if (!v)
        return false;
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
