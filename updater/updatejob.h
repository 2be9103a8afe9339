// The update job: stop the main program, check the FTP tree's signed manifest, mirror
// the tree's folders, compare the main program's version with the database and, when an
// update is due, download every file of the tree that the manifest vouches for into the
// program folder. Runs on a worker thread and reports to a JobView; the window closes
// when it is done and then runs the close sequence.
#pragma once

#include "updater/manifest.h"
#include "updater/updatersettings.h"
#include "updater/versioninfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace updater {

class FtpClient;

// Executable names in the program folder.
inline const QString kMainProgram = QStringLiteral("copyprobe");
inline const QString kUpdaterProgram = QStringLiteral("probeupdate");
inline const QString kTempSuffix = QStringLiteral(".temp");

// Step texts, in the order a full run shows them.
inline const QString kStepConnecting = QStringLiteral("서버에 접속중입니다.");
inline const QString kStepConnected = QStringLiteral("서버에 접속되었습니다..");
inline const QString kStepCollecting = QStringLiteral("UPDATE를 위해 정보를 수집중에 있습니다.");
inline const QString kStepListing = QStringLiteral("UPDATE할 파일의 목록을 작성중입니다.");
inline const QString kStepDownloading = QStringLiteral("UPDATE FILE을 다운로드 받고 있습니다.");

// Messages.
inline const QString kMsgDbConnectFailed = QStringLiteral("DB연결 실패!!!\r\n");
inline const QString kMsgFailed = QStringLiteral("처리 실패!!!\r\n");
inline const QString kMsgNoServerVersion = QStringLiteral("서버테이블에 버전정보가 없습니다.");
inline const QString kMsgUpdateDue = QStringLiteral("신규 업데이트 사항이 있습니다. 업데이트를 진행합니다.");
inline const QString kMsgNothingToUpdate = QStringLiteral("새롭게 업데이트 할 내용이 없습니다.");
inline const QString kMsgUpdateDone = QStringLiteral("업데이트 완료-업데이트 내역을 확인하세요.!!!");
inline const QString kMsgProgramMissing = QStringLiteral("응용 프로그램을 찾을수가 없습니다.");
QString connectFailureMessage();
// A database failure: the program's message first, then the driver's own text.
QString databaseFailureMessage(const QString& message, const QString& driverText);

// The first argument the main program is restarted with.
inline const QString kArgUpdated = QStringLiteral("9062br");
inline const QString kArgPlain = QStringLiteral("0593");

// How deep the walk of the FTP tree may go below its root.
inline constexpr int kMaxTreeDepth = 32;

class JobError : public std::runtime_error {
public:
    explicit JobError(const QString& m) : std::runtime_error(m.toStdString()), message_(m) {}
    QString message() const { return message_; }

private:
    QString message_;
};

// What the job shows. Calls come from the job's thread; implementations pass them on to
// the user-interface thread. message() returns when the user has closed the box.
class JobView {
public:
    virtual ~JobView() = default;
    virtual void setStep(const QString& text) = 0;                 // edWorkLB
    virtual void setCurrentFile(const QString& text) = 0;          // NowWork
    virtual void setTotalProgress(qint64 done, qint64 total) = 0;  // ProgressBar1, TotalSize
    virtual void setFileProgress(qint64 done, qint64 size) = 0;    // ProgressBar2, DownSize
    virtual void message(const QString& text) = 0;
};

class UpdateJob {
public:
    UpdateJob(UpdaterSettings settings, JobView& view);
    ~UpdateJob();
    UpdateJob(const UpdateJob&) = delete;
    UpdateJob& operator=(const UpdateJob&) = delete;

    // The whole job. Never throws: an error that ends it early is kept in fatalError().
    void run();
    // Thread-safe: ends the running transfer and skips what is left.
    void cancel();

    QString fatalError() const { return fatalError_; }
    bool cancelled() const { return cancelled_; }

    // The steps, public for tests. scanTree and downloadIfDue throw JobError/FtpError.
    // Ends the main program of this program folder when it runs (one process: the first
    // whose executable is that file; copies elsewhere and the updater itself are left).
    bool stopMainProgram();
    bool connectServer();
    // Fetches the tree's manifest and signature and checks them with the signing key.
    // False, with the failure shown, when the check is required and does not pass; the
    // job then ends before anything else is fetched.
    bool loadManifest();
    void scanTree(const QString& folder, int depth = 0);
    bool checkVersion();
    void downloadIfDue();
    // Every file of remoteFiles with its destination and size, and their total.
    void buildDownloadList();
    void downloadAll();

    // The local counterpart of a remote path below the root "/".
    QString localPathFor(const QString& remotePath) const;
    // The main program of the program folder.
    QString mainProgramPath() const { return programDir + kMainProgram; }

    FtpClient& ftp() { return *ftp_; }
    const std::optional<Manifest>& manifest() const { return manifest_; }

    struct Download {
        QString remote;   // remote path as the walk listed it
        QString local;    // destination in the program folder
        qint64 size = 0;  // as the listing gives it
    };

    // Job state.
    QString programDir;   // with a trailing "/"
    QString remoteRoot = QStringLiteral("/");
    QStringList remoteFiles;      // every file of the tree, in walk order
    QList<qint64> remoteSizes;    // their listed sizes
    QList<Download> downloads;
    qint64 downloadTotal = 0;     // bytes of all downloads
    qint64 currentFileSize = 0;   // bytes of the file being fetched
    qint64 downloadedBytes = 0;   // bytes of the files done
    VersionTexts mainProgramVersion;

private:
    bool connectDatabase(QString* error);
    void fetchFile(const Download& d, const QString& dest, bool programSlot);
    void checkName(const QString& folder, const QString& name) const;
    void checkInside(const QString& localPath) const;
    QByteArray fetchSmall(const QString& remote, qint64 maxBytes);

    UpdaterSettings settings_;
    JobView& view_;
    std::unique_ptr<FtpClient> ftp_;
    std::optional<Manifest> manifest_;
    QString dbName_;
    QString fatalError_;
    std::atomic<bool> cancelled_{false};
};

// The close sequence: put a downloaded main program in place and start the main program.
struct CloseResult {
    bool swapped = false;       // a new main program is in place
    bool started = false;
    QString argument;           // what it was started with, empty when not started
};
using StartFn = std::function<bool(const QString& program, const QStringList& args, const QString& workDir)>;
using MessageFn = std::function<void(const QString& text)>;
// Starts detached, by absolute path and argument list, in the program folder.
bool startDetached(const QString& program, const QStringList& args, const QString& workDir);
CloseResult runCloseSequence(const QString& programDir, const MessageFn& message,
                             const StartFn& start = startDetached);

} // namespace updater
