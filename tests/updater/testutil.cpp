#include "testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

namespace updatertest {

void RecordingView::setStep(const QString& text)
{
    std::lock_guard l(m_);
    steps_ << text;
}

void RecordingView::setNowWork(const QString& text)
{
    std::lock_guard l(m_);
    nowWork_ << text;
}

void RecordingView::setTotalProgress(qint64 done, qint64 total)
{
    std::lock_guard l(m_);
    total_ = QStringLiteral("%1 / %2").arg(done).arg(total);
}

void RecordingView::setFileProgress(qint64 done, qint64 size)
{
    std::lock_guard l(m_);
    file_ = QStringLiteral("%1 / %2").arg(done).arg(size);
}

void RecordingView::message(const QString& text)
{
    std::lock_guard l(m_);
    messages_ << text;
}

QStringList RecordingView::steps() const { std::lock_guard l(m_); return steps_; }
QStringList RecordingView::messages() const { std::lock_guard l(m_); return messages_; }
QStringList RecordingView::nowWork() const { std::lock_guard l(m_); return nowWork_; }
QString RecordingView::lastTotal() const { std::lock_guard l(m_); return total_; }
QString RecordingView::lastFile() const { std::lock_guard l(m_); return file_; }

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QStringList partFiles(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(QLatin1String(".part")))
            out << p;
    }
    return out;
}

updater::UpdaterSettings settingsFor(const QString& programDir, int ftpPort, const QString& ftpUser,
                                     const QString& ftpPassword, int dbPort, const QString& db,
                                     const QString& dbUser, const QString& dbPassword)
{
    updater::UpdaterSettings s;
    s.programDir = QDir(programDir).absolutePath();
    s.ftp.host = QStringLiteral("127.0.0.1");
    s.ftp.port = ftpPort;
    s.ftp.user = ftpUser;
    s.ftp.password = ftpPassword;
    s.ftp.connectTimeoutSec = 5;
    s.ftp.readTimeoutSec = 10;
    s.db.server = QStringLiteral("127.0.0.1");
    s.db.port = dbPort;
    s.db.database = db;
    s.db.user = dbUser;
    s.db.password = dbPassword;
    s.db.connectTimeoutSeconds = 5;
    return s;
}

void writeIni(const updater::UpdaterSettings& s)
{
    QSettings ini(updater::iniPath(s.programDir), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Database/Driver"), s.db.driver);
    ini.setValue(QStringLiteral("Database/Server"), s.db.server);
    ini.setValue(QStringLiteral("Database/Port"), s.db.port);
    ini.setValue(QStringLiteral("Database/Database"), s.db.database);
    ini.setValue(QStringLiteral("Database/User"), s.db.user);
    ini.setValue(QStringLiteral("Database/Password"), s.db.password);
    ini.setValue(QStringLiteral("Database/ConnectTimeout"), s.db.connectTimeoutSeconds);
    ini.setValue(QStringLiteral("Updater/DbConnectTimeout"), s.db.connectTimeoutSeconds);
    ini.setValue(QStringLiteral("Ftp/Host"), s.ftp.host);
    ini.setValue(QStringLiteral("Ftp/Port"), s.ftp.port);
    ini.setValue(QStringLiteral("Ftp/User"), s.ftp.user);
    ini.setValue(QStringLiteral("Ftp/Password"), s.ftp.password);
    ini.setValue(QStringLiteral("Ftp/Passive"), s.ftp.passive);
    ini.setValue(QStringLiteral("Ftp/ConnectTimeout"), s.ftp.connectTimeoutSec);
    ini.setValue(QStringLiteral("Ftp/ReadTimeout"), s.ftp.readTimeoutSec);
    ini.setValue(QStringLiteral("Updater/Target"), s.target);
    ini.sync();
}

QString fakeMainProgram() { return QStringLiteral(FAKE_COPYPROBE); }

QString fakeVersionWithoutDots() { return QStringLiteral(COPYPROBE_VERSION_TEXT).remove(u'.'); }

} // namespace updatertest
