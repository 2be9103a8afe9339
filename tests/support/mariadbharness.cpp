/*
 * Runs a private MariaDB server for a test process and talks to it through the command-line
 * client. start initialises a data directory in a fresh temporary directory, launches the daemon
 * on a free loopback port and pings it over its Unix socket until it answers. exec, loadScript and
 * createDatabase pipe SQL to the client as root over that socket, so they need a started server.
 */
#include "mariadbharness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Returns the first name found, searching PATH and then /usr/sbin and /usr/bin; empty when no name
// is found anywhere.
QString findTool(const QStringList& names)
{
    for (const QString& n : names) {
        QString p = QStandardPaths::findExecutable(n);
        if (p.isEmpty())
            p = QStandardPaths::findExecutable(n, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (!p.isEmpty())
            return p;
    }
    return {};
}

// Port 0 lets the system pick an unused loopback port, which is free again once s closes on
// return; 0 means no port could be had.
int freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

// True only for a normal exit with code 0. Not starting within 10 s, running past timeoutMs (the
// program is then killed) or any other exit gives false, with a message carrying the output in
// error when given.
bool runTool(const QString& program, const QStringList& args, int timeoutMs, QString* error,
             QString* output = nullptr, const QByteArray& input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (error)
            *error = program + QStringLiteral(": could not start");
        return false;
    }
    if (!input.isEmpty())
        p.write(input);
    // Closing stdin lets a program that reads it, such as the client fed SQL, see its end instead
    // of waiting out timeoutMs.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        if (error)
            *error = program + QStringLiteral(": timed out");
        return false;
    }
    const QString out = QString::fromUtf8(p.readAll());
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(" failed: ") + out;
        return false;
    }
    return true;
}

// The account the server's files belong to: the one the tests run as. Taken from the
// process, not from $USER, which a container or a scheduler may leave unset or stale.
QString accountName()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

// Makes s an SQL string literal. Backslashes are doubled before quotes get theirs, or the added
// escapes would be doubled too: a'b becomes 'a\'b'.
QString quoted(const QString& s)
{
    QString r = s;
    r.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + r + QLatin1Char('\'');
}

} // namespace

MariaDbServer::~MariaDbServer() { stop(); }

// Starts the server once, under a mutex. After a failed start instance stays null, so the next
// call tries again. The exit handler's delete stops the daemon.
MariaDbServer* MariaDbServer::shared(QString* error)
{
    static std::mutex m;
    static MariaDbServer* instance = nullptr;
    static QString lastError;
    std::lock_guard lock(m);
    if (!instance) {
        auto* s = new MariaDbServer;
        if (!s->start(&lastError)) {
            delete s;
            if (error)
                *error = lastError;
            return nullptr;
        }
        instance = s;
        std::atexit([] { delete instance; instance = nullptr; });
    }
    return instance;
}

QString MariaDbServer::socketPath() const { return dir_ ? dir_->filePath(QStringLiteral("mysqld.sock")) : QString(); }

bool MariaDbServer::start(QString* error)
{
    const QString installDb = findTool({QStringLiteral("mariadb-install-db"), QStringLiteral("mysql_install_db")});
    const QString daemon = findTool({QStringLiteral("mariadbd"), QStringLiteral("mysqld")});
    if (installDb.isEmpty() || daemon.isEmpty()) {
        *error = QStringLiteral("MariaDB server is not installed (run scripts/setup-deps.sh --tests)");
        return false;
    }
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/copyprobe-mariadb-XXXXXX"));
    if (!dir_->isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString data = dir_->filePath(QStringLiteral("data"));
    // A private tmpdir: servers initialised side by side must not share temporary tables.
    const QString tmp = dir_->filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    const QStringList common = {
        QStringLiteral("--no-defaults"),
        QStringLiteral("--tmpdir=") + tmp,
        QStringLiteral("--datadir=") + data,
        QStringLiteral("--lower-case-table-names=1"),
        QStringLiteral("--character-set-server=utf8mb4"),
        QStringLiteral("--collation-server=utf8mb4_general_ci"),
    };
    QStringList initArgs = common;
    // Root gets ordinary authentication, which lets the client calls below log in as root without
    // a password.
    initArgs << QStringLiteral("--user=") + accountName()
             << QStringLiteral("--auth-root-authentication-method=normal")
             << QStringLiteral("--skip-test-db") << QStringLiteral("--skip-name-resolve");
    if (!runTool(installDb, initArgs, 60000, error))
        return false;

    port_ = freePort();
    if (port_ == 0) {
        *error = QStringLiteral("no free port");
        return false;
    }
    QStringList args = common;
    // The server refuses to run as root unless told to; any other user it runs as anyway
    // and only warns about the option.
    if (::geteuid() == 0)
        args << QStringLiteral("--user=root");
    // Socket, pid file and error log live under dir_, so servers started side by side do not meet.
    args << QStringLiteral("--bind-address=127.0.0.1") << QStringLiteral("--port=%1").arg(port_)
         << QStringLiteral("--socket=") + socketPath()
         << QStringLiteral("--pid-file=") + dir_->filePath(QStringLiteral("mysqld.pid"))
         << QStringLiteral("--skip-name-resolve") << QStringLiteral("--skip-log-bin")
         << QStringLiteral("--innodb-buffer-pool-size=16M") << QStringLiteral("--innodb-log-file-size=8M")
         << QStringLiteral("--log-error=") + dir_->filePath(QStringLiteral("error.log"));
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::MergedChannels);
    server_->start(daemon, args);
    if (!server_->waitForStarted(10000)) {
        *error = QStringLiteral("mariadbd did not start");
        return false;
    }
    const QString admin = findTool({QStringLiteral("mariadb-admin"), QStringLiteral("mysqladmin")});
    // Waits at most 60 s. Each round pings through the socket with a 5 s limit and returns on an
    // answer; a daemon that has exited, before the ping or during the 200 ms pause, ends the wait
    // at once.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (server_->state() == QProcess::NotRunning)
            break;
        QString ignored;
        if (runTool(admin, {QStringLiteral("--no-defaults"), QStringLiteral("-uroot"),
                            QStringLiteral("--socket=") + socketPath(), QStringLiteral("ping")},
                    5000, &ignored))
            return true;
        if (server_->waitForFinished(200))
            break;
    }
    // Gives the last 2000 bytes of the error log as the reason and stops the daemon, so none is
    // left half-started.
    QFile log(dir_->filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    *error = QStringLiteral("mariadbd did not become ready: ") + QString::fromUtf8(log.readAll().right(2000));
    stop();
    return false;
}

// Terminates the daemon and waits up to 20 s for its shutdown, then kills it; resetting server_
// makes later calls return at once.
void MariaDbServer::stop()
{
    if (!server_)
        return;
    if (server_->state() != QProcess::NotRunning) {
        server_->terminate();
        if (!server_->waitForFinished(20000)) {
            server_->kill();
            server_->waitForFinished(5000);
        }
    }
    server_.reset();
}

// --batch with --skip-column-names makes output tab-separated rows with no header; sql goes in on
// stdin, with a 30 s limit.
bool MariaDbServer::exec(const QString& db, const QString& sql, QString* error, QString* output)
{
    const QString client = findTool({QStringLiteral("mariadb"), QStringLiteral("mysql")});
    QStringList args = {QStringLiteral("--no-defaults"), QStringLiteral("-uroot"),
                        QStringLiteral("--socket=") + socketPath(), QStringLiteral("--batch"),
                        QStringLiteral("--skip-column-names"), QStringLiteral("--default-character-set=utf8mb4")};
    if (!db.isEmpty())
        args << QStringLiteral("--database=") + db;
    return runTool(client, args, 30000, error, output, sql.toUtf8());
}

bool MariaDbServer::loadScript(const QString& db, const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = path + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return exec(db, QString::fromUtf8(f.readAll()), error);
}

bool MariaDbServer::createDatabase(const QString& db, const QString& user, const QString& password, QString* error)
{
    const QString sql = QStringLiteral(
        "DROP DATABASE IF EXISTS `%1`; CREATE DATABASE `%1` CHARACTER SET utf8mb4;"
        "CREATE USER IF NOT EXISTS %2@'127.0.0.1' IDENTIFIED BY %3;"
        "CREATE USER IF NOT EXISTS %2@'localhost' IDENTIFIED BY %3;"
        "GRANT ALL ON `%1`.* TO %2@'127.0.0.1'; GRANT ALL ON `%1`.* TO %2@'localhost'; FLUSH PRIVILEGES;")
        .arg(db, quoted(user), quoted(password));
    return exec(QString(), sql, error);
}

} // namespace testsupport
