#include "testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace updatertest {

void RecordingView::setStep(const QString& text)
{
    std::lock_guard l(m_);
    steps_ << text;
}

void RecordingView::setCurrentFile(const QString& text)
{
    std::lock_guard l(m_);
    currentFiles_ << text;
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
QStringList RecordingView::currentFiles() const { std::lock_guard l(m_); return currentFiles_; }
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
    ini.setValue(QStringLiteral("Updater/RequireSignature"), s.requireSignature);
    ini.sync();
}

bool runProgram(const QString& program, const QStringList& args, QByteArray* out, QString* error)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        if (error)
            *error = program + u' ' + args.join(u' ') + QStringLiteral(": ") +
                     QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

QString scriptPath(const QString& name) { return QStringLiteral(SOURCE_TREE "/scripts/") + name; }

namespace {

TestKey makeKey(const QString& file)
{
    TestKey k;
    k.privateKeyFile = file;
    QString err;
    if (!runProgram(QStringLiteral("openssl"),
                 {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                  QStringLiteral("-out"), k.privateKeyFile},
                 nullptr, &err) ||
        !runProgram(QStringLiteral("openssl"),
                 {QStringLiteral("pkey"), QStringLiteral("-in"), k.privateKeyFile, QStringLiteral("-pubout")},
                 &k.publicKeyPem, &err))
        ADD_FAILURE() << "test key: " << err.toStdString();
    return k;
}

QTemporaryDir& keyDir()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

const TestKey& testKey()
{
    static const TestKey key{QStringLiteral(TEST_RELEASE_PRIVATE_KEY), readFile(QStringLiteral(TEST_RELEASE_PUBLIC_KEY))};
    return key;
}

const TestKey& otherKey()
{
    static const TestKey key = makeKey(keyDir().filePath(QStringLiteral("other-key.pem")));
    return key;
}

QByteArray signBytes(const QByteArray& data, const QString& privateKeyFile)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("data")), out = dir.filePath(QStringLiteral("sig"));
    writeFile(in, data);
    QString err;
    if (!runProgram(QStringLiteral("openssl"),
                 {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"), privateKeyFile,
                  QStringLiteral("-rawin"), QStringLiteral("-in"), in, QStringLiteral("-out"), out},
                 nullptr, &err))
        ADD_FAILURE() << err.toStdString();
    return readFile(out);
}

bool signTree(const QString& treeDir, const QString& privateKeyFile, const QString& version, QString* error,
              const QString& target)
{
    return runProgram(QStringLiteral("bash"),
                      {scriptPath(QStringLiteral("sign-update-tree.sh")), treeDir, privateKeyFile, version, target},
                      nullptr, error);
}

QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi = it.fileInfo();
        QByteArray value = QByteArray::number(fileMode(path), 8);
        if (fi.isSymLink())
            value += " -> " + QFile::encodeName(fi.symLinkTarget());
        else if (fi.isFile())
            value += ' ' + QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex().left(16);
        out.insert(QDir(dir).relativeFilePath(path), value);
    }
    return out;
}

QString nestedFolders(const QString& name, int levels) { return QString(name + u'/').repeated(levels); }

int fileMode(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QString fakeMainProgram() { return QStringLiteral(FAKE_COPYPROBE); }

QString fakeVersionWithoutDots() { return QStringLiteral(COPYPROBE_VERSION_TEXT).remove(u'.'); }

} // namespace updatertest
