// The update job and the close sequence. The job runs on a worker thread and reports to a
// JobView; the window closes when it is done and then runs the close sequence.
#pragma once

#include "updater/manifest.h"
#include "updater/stagedinstall.h"
#include "updater/updatersettings.h"
#include "updater/versioninfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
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
inline const QString kMsgOtherJobRunning =
    QStringLiteral("다른 업데이트 프로그램이 이 프로그램 폴더에 업데이트를 설치하고 있습니다. "
                   "이 업데이트 프로그램은 아무것도 바꾸지 않고 끝납니다. 설치가 끝나면 그 프로그램이 주 프로그램을 다시 시작합니다.");
// Another updater's run works in the program folder (on a share, where the lock of the
// program folder is not seen from other computers; see StagingFolder): it fetches a release
// into the staging folder, and the program as it stands is started; or it moves a release
// into place, and a start waits for it, at most RunTimings::longestWait, with a countdown
// (the step and the current-file line). A run is named another computer's only where its
// mark carries another machine's id and it shows life: a mark of this machine's id may be
// this computer's own, from before a power cut.
QString otherRunStagingMessage(bool otherComputer);
// The wait ran out (after `waited`) while that run still showed life, or the user cancelled
// it: nothing was changed or started.
QString otherRunStillInstallingMessage(bool otherComputer, std::chrono::milliseconds waited);
QString otherRunWaitCancelledMessage(bool otherComputer);
// The step shown while a start waits for that run: it moves its release (installing), or
// its mark is watched for a sign of life. As short as the other steps: the current-file line
// under it (waitCountdown) says how long at most the wait still lasts, and until what (the
// run finishes or stops, finishes its install, or shows whether it still moves).
QString otherRunWaitStep(bool installing, bool otherComputer);
QString waitCountdown(std::chrono::milliseconds left, bool installing, bool otherComputer);
// What a user reads when the update server cannot be reached. settingsNotRead: where
// copyprobe.ini could not be read, why (UpdaterSettings::settingsNotRead), named as the
// cause in place of the connection and the account.
QString connectFailureMessage(const QString& settingsNotRead = QString());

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

// What the close sequence knows of the copy of the main program that waits to go in
// (platform::swapInWaitingCopy says what it asks of it): how to tell a file of this user's
// (isOwn; none: by the rule of the staging folder, StagedInstall::isOwnFile, of an install
// that has learnt nothing of the drive), and whether an install of this run put it there, so
// that a refusal is shown as a failure.
struct CopyCheck {
    std::function<bool(const struct stat& st)> isOwn;
    bool installed = false;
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

// The job. A run first finishes what an earlier run left half installed (without the
// server), then connects, loads the signed manifest, walks the folders it holds and, when
// the database announces a newer release and the manifest is that release, fetches every
// file into the staging folder and, when the staged main program carries that version and
// is newer part by part than the installed one, installs the release whole (StagedInstall).
// An earlier install whose journal cannot be read is repaired by installing the announced
// release whole. One job at a time holds the program folder, from its start until the
// main program has been started again; another one started meanwhile says so and changes
// nothing. A job of another computer is told by the mark on its staging folder (see
// StagingFolder): while it fetches its release, a job here says so, changes nothing and
// has the main program started as it stands; while it moves its release into place, a job
// here waits for it (see otherRunStillInstallingMessage) and then finishes what it left, or
// goes on once it is done; where the wait runs out or is cancelled, it says so and changes
// and starts nothing. A job whose install another updater took over while this one was
// stopped (StagedInstall::lostTheFolder()) changes nothing more, says so, and starts nothing:
// that updater finishes the install and starts the main program.
class UpdateJob {
public:
    UpdateJob(UpdaterSettings settings, JobView& view);
    ~UpdateJob();
    UpdateJob(const UpdateJob&) = delete;
    UpdateJob& operator=(const UpdateJob&) = delete;

    // The whole job. Never throws: an error that ends it early is kept in fatalError().
    // The program folder stays locked when it returns: the close sequence that puts the
    // new main program in place and starts it runs before another updater may begin.
    void run();
    // Lets the program folder go; once the main program has been started (or is not to
    // be), and at the latest when the job ends.
    void releaseProgramFolder();
    // Thread-safe: ends the running transfer and skips what is left.
    void cancel();

    QString fatalError() const { return fatalError_; }
    // Another updater held the program folder, another computer's updater moves its
    // release into place and the wait for it ran out or was cancelled, or another updater
    // took over this job's install: this job changes nothing more, and the close sequence
    // is that updater's.
    bool otherJobRunning() const { return otherJobRunning_; }
    // Another computer's updater fetches a release into the program folder: this job
    // changed nothing, and the main program is started as it stands, without a swap.
    bool otherRunStaging() const { return otherRunStaging_; }
    bool cancelled() const { return cancelled_; }
    // What the close sequence knows of the copy of the main program: this user's by the rule
    // the job's install learnt of the drive, and whether this job installed one.
    CopyCheck copyCheck() const;

    // For tests: see StagedInstall::setAfterMove, setAfterJournal, setAfterUndo, setBeforeMove
    // and setAfterResumedMove.
    void setAfterMove(StagedInstall::AfterMoveFn fn) { install_.setAfterMove(std::move(fn)); }
    void setAfterJournal(std::function<bool()> fn) { install_.setAfterJournal(std::move(fn)); }
    void setAfterUndo(StagedInstall::AfterMoveFn fn) { install_.setAfterUndo(std::move(fn)); }
    void setBeforeMove(std::function<void(int move, const QString& destination)> fn)
    {
        install_.setBeforeMove(std::move(fn));
    }
    void setAfterResumedMove(std::function<void(int move, const QString& destination)> fn)
    {
        install_.setAfterResumedMove(std::move(fn));
    }
    // For tests: shorter timings of the runs' marks and of the wait for another run.
    void setRunTimings(const RunTimings& timings)
    {
        timings_ = timings;
        install_.setRunTimings(timings);
    }

private:
    struct Download {
        QString remote;            // remote path as the walk listed it
        QString local;             // its counterpart in the program folder
        qint64 size = 0;           // as the manifest gives it
        bool programSlot = false;  // one of the two programs: installed as local + ".temp"
        QString destination() const { return programSlot ? local + kTempSuffix : local; }
    };

    // Finishes an install that an earlier run left half done, once the run that left it is
    // over (waitForOtherRun). False when it could be neither completed nor undone (shown),
    // or another run holds the staging folder (standAside); the job then goes no further.
    bool finishEarlierInstall();
    // What a recover() came to, acted on as finishEarlierInstall says; why: its reason.
    bool afterRecovery(StagedInstall::Recovery recovery, const QString& why);
    // Waits while another run that is still going holds the staging folder and moves its
    // release into place (or, fetching, has not yet shown life), looking again every
    // lookEvery with a countdown shown: its recover() once that run is done or over; OtherRun
    // where it fetches and shows life, or the wait ran out or was cancelled (waitEnd_).
    StagedInstall::Recovery waitForOtherRun(QString* why);
    // Takes the program folder's lock, held until releaseProgramFolder(); false when
    // another job holds it.
    bool lockProgramFolder();
    // Ends every process of this user's whose executable is the main program of this
    // program folder (copies elsewhere and the updater itself are left), each only while it
    // is the process listed (its id and start time); one that is still there afterwards is
    // named in the log.
    void stopMainProgram();
    // The ids of this user's processes that run the main program of this folder, for the
    // log; empty where none does.
    QString runningMainPrograms() const;
    // Another run that is still going holds the staging folder (see otherRunSeen): says so,
    // and the job goes no further.
    void standAside();
    bool connectServer();
    bool connectDatabase(QString* error);
    // Fetches the tree's manifest (and its signature, unless the check is off) and checks
    // it: signature under the signing key, form, our target, no name the updater keeps
    // for itself. False, with the failure shown, when it does not pass.
    bool loadManifest();
    // Walks the folders of the tree that the manifest holds and records the files of the
    // listing that it holds. Whatever else a listing names is passed over: counted and
    // logged once, never fetched, followed or made. Throws JobError/FtpError.
    void scanTree(const QString& folder, int depth = 0);
    // The database's version against the main program's, by the text rule; true when an
    // update is due.
    bool checkVersion();
    // The version check and, when the update is due and the manifest is the release the
    // database announces, the install.
    void downloadIfDue();
    // True when the manifest is the announced release (its version text is the
    // database's) and holds the main program; otherwise the failure is shown.
    bool releaseIsWanted();
    // Every recorded file with its destination and size, and their total. False, with
    // the failure shown, when a file of the manifest is not on the server.
    bool buildDownloadList();
    // Fetches and checks every download into the staging folder, then installs them all
    // or none, with the record of each program's waiting copy. The staging folder is gone
    // afterwards, whatever happened.
    bool installRelease();
    // Writes the record of the waiting copy that `copy` puts in place (platform::
    // waitingCopyRecord) into the staging folder as the file of move `index`: its move, beside
    // the program's copy; none, with the failure shown, where it cannot be written.
    std::optional<StagedInstall::Move> stageRecord(int index, const QString& program, const StagedInstall::Move& copy);
    bool downloadAll();
    // The staged main program's version note, without its dots, is the manifest's version,
    // and that version is newer part by part than the installed program's. Otherwise the
    // failure, naming both versions, is shown.
    bool stagedReleaseIsWanted();
    void fetchFile(int index, const Download& d);
    QByteArray fetchSmall(const QString& remote, qint64 maxBytes);
    // Shows "처리 실패!!!" with the reason; a job shows it once at most.
    void fail(const QString& reason);

    // Throws JobError for a path outside the program folder.
    void checkInside(const QString& localPath) const;
    QString mainProgramPath() const { return programDir_ + kMainProgram; }

    UpdaterSettings settings_;
    JobView& view_;
    std::unique_ptr<FtpClient> ftp_;
    StagedInstall install_;
    std::optional<Manifest> manifest_;
    QString dbName_;
    QString fatalError_;
    bool failureShown_ = false;
    bool otherJobRunning_ = false;
    bool otherRunStaging_ = false;
    // How the last wait for another run ended where it ended short of that run's end.
    enum class WaitEnd { None, Cancelled, TimedOut };
    WaitEnd waitEnd_ = WaitEnd::None;
    RunTimings timings_;
    int lockFd_ = -1;
    QString damagedJournal_;                    // why an earlier install's journal cannot be read
    bool installedCopy_ = false;                // this job put a copy of the main program in place
    std::atomic<bool> cancelled_{false};

    // Job state.
    QString programDir_;                        // with a trailing "/"
    const QString remoteRoot_ = QStringLiteral("/");
    QStringList remoteFiles_;                   // every file of the tree the manifest holds, in walk order
    QList<Download> downloads_;
    qint64 downloadTotal_ = 0;                  // bytes of all downloads
    qint64 currentFileSize_ = 0;                // bytes of the file being fetched
    qint64 downloadedBytes_ = 0;                // bytes of the files done
    int ignoredEntries_ = 0;                    // listing entries the manifest does not hold
    QString serverVersion_;                     // as the database gave it, empty when it gave none
    VersionTexts mainProgramVersion_;
};

// The close sequence: put the main program's copy that an install left waiting in place
// (platform::swapInWaitingCopy) and start the main program. Any other copy is left as it is,
// and the main program started as it stands: that is logged, and shown as a failure where an
// install of this run put a copy there. kMsgUpdateDone is shown only where a copy went in.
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
                             const StartFn& start = startDetached, const CopyCheck& check = {});
// What follows a job once it is done: nothing where another updater's install is under way
// (the main program is that updater's to start), the main program started as it stands
// where another computer's updater fetches a release, the close sequence otherwise.
CloseResult closeAfterJob(const UpdateJob& job, const QString& programDir, const MessageFn& message,
                          const StartFn& start = startDetached);

} // namespace updater
