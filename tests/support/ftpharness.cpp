/*
 * Runs the Python FTP test server as a child process and keeps track of its port. start() first
 * stops any earlier server and turns the fault settings into command-line flags. It sends the
 * child's stderr to a temporary file, reads stdout until the child announces its port, then polls
 * that port until it accepts a TCP connection. Every failure path goes through stop(), which ends
 * the child, echoes the log and resets the port to 0, so a failed start leaves nothing running.
 */
#include "ftpharness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTcpSocket>

#include <cstdio>

namespace testsupport {

FtpServer::~FtpServer() { stop(); }

bool FtpServer::start(const QString& dir, const QString& user, const QString& password, QString* error,
                      const Faults& faults)
{
    stop();
    // Stores the message where the caller asked for one, then tears down whatever start() had set
    // up so far.
    auto fail = [&](const QString& m) {
        if (error)
            *error = m;
        stop();
        return false;
    };
    QStringList args{QStringLiteral(COPYPROBE_SOURCE_DIR "/tests/support/ftpserver.py"),
                     QStringLiteral("--user"), user, QStringLiteral("--password"), password,
                     QStringLiteral("--dir"), QDir(dir).absolutePath()};
    for (const QString& n : faults.truncate)
        args << QStringLiteral("--truncate") << n;
    for (const QString& n : faults.abort)
        args << QStringLiteral("--abort") << n;
    for (const QString& n : faults.slow)
        args << QStringLiteral("--slow") << n;
    if (faults.floodRoot > 0)
        args << QStringLiteral("--flood-root") << QString::number(faults.floodRoot);
    // The script takes seconds, so the milliseconds are divided: 1500 ms becomes "1.5".
    if (faults.replyDelayMs > 0)
        args << QStringLiteral("--reply-delay") << QString::number(faults.replyDelayMs / 1000.0);

    log_ = std::make_unique<QTemporaryFile>();
    if (!log_->open())
        return fail(QStringLiteral("no file for the FTP server's log: ") + log_->errorString());
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::SeparateChannels);
    server_->setStandardErrorFile(log_->fileName());
    // The Debian interpreter carries pyftpdlib; another python3 on PATH may not.
    server_->start(QStringLiteral("/usr/bin/python3"), args);
    if (!server_->waitForStarted(10000))
        return fail(QStringLiteral("python3 did not start: ") + server_->errorString());

    // One 20 s deadline covers both the wait for the port line and the wait for the port to
    // accept.
    const QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!out.contains('\n')) {
        // A child that has already exited is reported with whatever it wrote to its log file.
        if (deadline.hasExpired() || server_->state() != QProcess::Running)
            return fail(QStringLiteral("FTP server did not come up: ") + QString::fromLocal8Bit(log_->readAll()));
        server_->waitForReadyRead(200);
        out += server_->readAllStandardOutput();
    }
    // Only the first line counts. A line "PORT 2121" gives 2121 through mid(5), and text that is
    // not a number gives 0.
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT "))
        return fail(QStringLiteral("unexpected FTP server output: ") + QString::fromLatin1(line));
    port_ = line.mid(5).toInt();

    // Wait until the port accepts.
    while (!deadline.hasExpired()) {
        // Each attempt uses a fresh socket that waits up to 500 ms and closes when the loop body
        // ends.
        QTcpSocket s;
        s.connectToHost(host(), quint16(port_));
        if (s.waitForConnected(500))
            return true;
    }
    return fail(QStringLiteral("FTP port does not accept connections"));
}

void FtpServer::stop()
{
    if (server_) {
        if (server_->state() != QProcess::NotRunning) {
            // terminate() asks the child to quit; kill() is the fallback if it has not finished
            // after 5 s.
            server_->terminate();
            if (!server_->waitForFinished(5000)) {
                server_->kill();
                server_->waitForFinished(5000);
            }
        }
        server_.reset();
    }
    if (log_) {
        // The server logs warnings and errors only: a test that fails keeps them in its
        // output, since the file goes with the server.
        log_->seek(0);
        // Reading starts from the beginning because the readAll in start() may have moved the file
        // position.
        const QByteArray logged = log_->readAll();
        if (!logged.trimmed().isEmpty())
            std::fprintf(stderr, "FTP server log:\n%s%s", logged.constData(), logged.endsWith('\n') ? "" : "\n");
        log_.reset();
    }
    // port() reads 0 whenever no server is running.
    port_ = 0;
}

} // namespace testsupport
