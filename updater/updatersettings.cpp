#include "updater/updatersettings.h"

#include "core/settings/inivalues.h"
#include "core/system/logging.h"
#include "updater/descriptor.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

namespace updater {

using platform::kMaxTimeoutSeconds;
using platform::readBoundedInt;

namespace {

// The signature check is on unless the value plainly says off: an empty value or a typo
// keeps it on.
bool signatureRequired(QSettings& ini)
{
    static const QStringList off = {QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no"),
                                    QStringLiteral("off")};
    const QString v = ini.value(QStringLiteral("RequireSignature")).toString().trimmed().toLower();
    return !off.contains(v);
}

} // namespace

QString iniPath(const QString& programDir)
{
    return QDir(programDir).filePath(QStringLiteral("copyprobe.ini"));
}

UpdaterSettings loadSettings(const QString& programDir)
{
    UpdaterSettings s;
    s.programDir = QDir::cleanPath(QDir(programDir).absolutePath());
    // Read through the handle of a plain file, opened without waiting: a pipe put under
    // the name in a folder others may write would hold the updater before it does
    // anything. Where none stands there, the defaults. QSettings keeps what it read of a
    // name for the next reader of that name while the file's size and time stay, so the
    // handle is given to it under a name of this read alone: a link in a private folder.
    const QString path = iniPath(s.programDir);
    Descriptor file;
    const QString name = plainFileToRead(path, &file);
    if (const int err = errno; name.isEmpty() && err != ENOENT)
        qCWarning(lcUpdater).noquote() << "settings not read, the defaults taken:" << path << std::strerror(err);
    const QTemporaryDir alias;
    const QString aliasName = alias.filePath(QStringLiteral("copyprobe.ini"));
    const bool aliased = !name.isEmpty() && alias.isValid() && QFile::link(name, aliasName);
    QSettings ini(aliased ? aliasName : name, QSettings::IniFormat);

    s.db = platform::readDatabaseParams(ini);

    ini.beginGroup(QStringLiteral("Ftp"));
    s.ftp.host = ini.value(QStringLiteral("Host")).toString();
    s.ftp.port = readBoundedInt(ini, QStringLiteral("Port"), s.ftp.port, 1, 65535);
    s.ftp.user = ini.value(QStringLiteral("User")).toString();
    s.ftp.password = ini.value(QStringLiteral("Password")).toString();
    s.ftp.passive = ini.value(QStringLiteral("Passive"), s.ftp.passive).toBool();
    s.ftp.connectTimeoutSec =
        readBoundedInt(ini, QStringLiteral("ConnectTimeout"), s.ftp.connectTimeoutSec, 1, kMaxTimeoutSeconds);
    s.ftp.readTimeoutSec =
        readBoundedInt(ini, QStringLiteral("ReadTimeout"), s.ftp.readTimeoutSec, 1, kMaxTimeoutSeconds);
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Updater"));
    s.target = ini.value(QStringLiteral("Target"), s.target).toString();
    // The updater waits longer for the database than the main program does.
    s.db.connectTimeoutSeconds = readBoundedInt(ini, QStringLiteral("DbConnectTimeout"), 60, 1, kMaxTimeoutSeconds);
    s.requireSignature = signatureRequired(ini);
    ini.endGroup();
    return s;
}

} // namespace updater
