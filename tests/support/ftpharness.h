// A loopback FTP server (pyftpdlib) serving a folder to one user, for tests.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace testsupport {

class FtpServer {
public:
    FtpServer() = default;
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Serves `dir` read-only to user/password on 127.0.0.1 with a free port. Files whose
    // bare name is in `truncate` end after half their bytes as if complete; those in
    // `abort` break off after half their bytes; those in `slow` trickle out at about
    // 80 KB a second. Bounded: gives up after 20 s.
    bool start(const QString& dir, const QString& user, const QString& password, QString* error,
               const QStringList& truncate = {}, const QStringList& abort = {},
               const QStringList& slow = {});
    void stop();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }

private:
    std::unique_ptr<QProcess> server_;
    int port_ = 0;
};

} // namespace testsupport
