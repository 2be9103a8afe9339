#include "core/settings/dbsettings.h"

#include <QSettings>
#include <QSqlDatabase>

namespace platform {

DatabaseParams readDatabaseParams(QSettings& ini)
{
    DatabaseParams p;
    ini.beginGroup(QStringLiteral("Database"));
    p.driver = ini.value(QStringLiteral("Driver"), p.driver).toString();
    p.server = ini.value(QStringLiteral("Server")).toString();
    p.port = ini.value(QStringLiteral("Port"), p.port).toInt();
    p.database = ini.value(QStringLiteral("Database")).toString();
    p.user = ini.value(QStringLiteral("User")).toString();
    p.password = ini.value(QStringLiteral("Password")).toString();
    p.connectTimeoutSeconds = ini.value(QStringLiteral("ConnectTimeout"), p.connectTimeoutSeconds).toInt();
    ini.endGroup();
    return p;
}

void applyDatabaseParams(QSqlDatabase& db, const DatabaseParams& p)
{
    db.setHostName(p.server);
    db.setPort(p.port);
    db.setDatabaseName(p.database);
    db.setUserName(p.user);
    db.setPassword(p.password);
    if (p.driver == QLatin1String("QMYSQL"))
        db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2")
                                 .arg(p.connectTimeoutSeconds)
                                 .arg(p.connectTimeoutSeconds * 4));
}

} // namespace platform
