// FTP client for the updater, on libcurl: one control connection that logs in once and
// serves every listing and download of the job. Passive mode, binary transfers.
#pragma once

#include "updater/updatersettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <stdexcept>

class QIODevice;

namespace updater {

// The most one folder listing may take. A program tree's folder lists far less; a server
// that sends more is refused, so that a flooded listing cannot fill the memory.
inline constexpr qint64 kMaxListingBytes = 4 * 1024 * 1024;

struct FtpEntry {
    enum class Type { File, Directory, Other };   // Other: links, devices, FIFOs, sockets
    Type type = Type::Other;
    QString name;      // bare name as the server lists it
    qint64 size = 0;
};

class FtpError : public std::runtime_error {
public:
    explicit FtpError(const QString& message, bool cancelled = false)
        : std::runtime_error(message.toStdString()), message_(message), cancelled_(cancelled) {}
    QString message() const { return message_; }
    bool cancelled() const { return cancelled_; }

private:
    QString message_;
    bool cancelled_;
};

// Parses a detailed (LIST) folder listing: Unix-style lines ("drwxr-xr-x 2 u g 4096 Jan 1
// 12:00 name") and DOS-style lines ("01-31-24  10:15AM  <DIR>  name"). Lines that match
// neither form ("total 12", blanks) are skipped and, when `skipped` is given, collected.
QList<FtpEntry> parseListing(const QByteArray& raw, QStringList* skipped = nullptr);

class FtpClient {
public:
    using ProgressFn = std::function<void(qint64 bytesSoFar)>;

    explicit FtpClient(const FtpSettings& settings);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Called when the server's greeting arrives, before the login.
    void setConnectedHandler(std::function<void()> fn) { onConnected_ = std::move(fn); }
    // Progress of every transfer (listings included) and its successful end.
    void setProgressHandler(ProgressFn fn) { onProgress_ = std::move(fn); }
    void setTransferEndHandler(std::function<void()> fn) { onTransferEnd_ = std::move(fn); }

    // Opens the control connection and logs in. Throws FtpError.
    void connect();
    // One listing of an absolute folder path ("/" or "/a/b/"), at most kMaxListingBytes.
    // Throws FtpError.
    QList<FtpEntry> list(const QString& folder);
    // Fetches an absolute file path into `out`, byte for byte. More bytes than
    // `maxBytes` (when >= 0) fail the transfer. Returns the bytes written. Throws FtpError.
    qint64 download(const QString& remotePath, QIODevice& out, qint64 maxBytes = -1);
    // Ends the connection (QUIT). Safe to call more than once.
    void quit();

    // Thread-safe: makes the running and every later transfer fail as cancelled.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    // The URL of an absolute remote path, each segment percent-encoded.
    QByteArray urlFor(const QString& remotePath) const;

private:
    struct Transfer;
    void perform(const QByteArray& url, Transfer& t);
    static int debugCallback(void*, int type, char* data, size_t size, void* self);
    static size_t writeCallback(char* data, size_t size, size_t n, void* transfer);
    static int progressCallback(void* transfer, long long dltotal, long long dlnow, long long, long long);

    FtpSettings settings_;
    void* curl_ = nullptr;
    std::atomic<bool> cancelled_{false};
    bool greeted_ = false;
    std::function<void()> onConnected_;
    ProgressFn onProgress_;
    std::function<void()> onTransferEnd_;
};

} // namespace updater
