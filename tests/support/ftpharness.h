// A loopback FTP server (pyftpdlib) serving a folder to one user, for tests.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <memory>

namespace testsupport {

// How the test server misbehaves. Files whose bare name is in `truncate` end after half
// their bytes as if complete; those in `abort` break off after half their bytes; those in
// `slow` trickle out at about 80 KB a second. `floodRoot` lines naming files that do not
// exist are added to every listing of the root. Every command waits `replyDelayMs`
// before it is carried out and answered.
struct FtpFaults {
    QStringList truncate, abort, slow;
    int floodRoot = 0;
    int replyDelayMs = 0;

    static FtpFaults truncating(const QStringList& names) { FtpFaults f; f.truncate = names; return f; }
    static FtpFaults aborting(const QStringList& names) { FtpFaults f; f.abort = names; return f; }
    static FtpFaults slowing(const QStringList& names) { FtpFaults f; f.slow = names; return f; }
    static FtpFaults flooding(int rootLines) { FtpFaults f; f.floodRoot = rootLines; return f; }
    static FtpFaults answeringAfter(int ms) { FtpFaults f; f.replyDelayMs = ms; return f; }
};

class FtpServer {
public:
    FtpServer() = default;
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    using Faults = FtpFaults;

    // Serves `dir` read-only to user/password on 127.0.0.1 with a free port. Bounded:
    // gives up after 20 s. What the server logs goes to a file, never to a pipe: the
    // tests run the job in the thread that owns the process, which would read no pipe
    // while the job waits for the server, and a server whose pipe is full stops answering.
    // stop() prints what it logged to stderr, where it logged anything, before the file goes.
    bool start(const QString& dir, const QString& user, const QString& password, QString* error,
               const Faults& faults = {});
    void stop();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }

private:
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QTemporaryFile> log_;
    int port_ = 0;
};

} // namespace testsupport
