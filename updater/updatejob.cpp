#include "updater/updatejob.h"

#include "core/db/database.h"
#include "core/system/logging.h"
#include "core/system/processes.h"
#include "core/system/descriptors.h"
#include "core/system/versionnote.h"
#include "core/system/waitingcopy.h"
#include "updater/ftpclient.h"
#include "updater/programfolder.h"
#include "updater/stagedfilewriter.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

// How often at most a job that finds another run's staging folder in its way prepares its
// own again after waiting for that run: each time another run took the folder meanwhile.
constexpr int kPrepareRounds = 3;

// Whether what a look saw of another run names another computer (see otherRunStagingMessage).
bool namesOtherComputer(const StagedInstall::OtherRunSeen& other)
{
    return other.origin == platform::MarkOrigin::OtherMachine && other.showsLife;
}

QString otherUpdater(bool otherComputer)
{
    return otherComputer ? QStringLiteral("다른 컴퓨터의 업데이트 프로그램") : QStringLiteral("다른 업데이트 프로그램");
}

// A time as a user reads it: "4분 5초", "5분", "30초".
QString durationText(std::chrono::milliseconds time)
{
    const long long seconds = std::max<long long>(0, (time.count() + 999) / 1000);
    if (seconds < 60)
        return QStringLiteral("%1초").arg(seconds);
    if (seconds % 60 == 0)
        return QStringLiteral("%1분").arg(seconds / 60);
    return QStringLiteral("%1분 %2초").arg(seconds / 60).arg(seconds % 60);
}

} // namespace

QString otherRunStagingMessage(bool otherComputer)
{
    return QStringLiteral("%1이 이 프로그램 폴더에 새 업데이트를 받고 있습니다. "
                          "이 업데이트 프로그램은 아무것도 바꾸지 않고 지금 설치되어 있는 프로그램을 시작합니다.")
        .arg(otherUpdater(otherComputer));
}

QString otherRunStillInstallingMessage(bool otherComputer, std::chrono::milliseconds waited)
{
    return QStringLiteral("%1이 이 프로그램 폴더에 업데이트를 설치하고 있어 %2 동안 기다렸지만 끝나지 않았습니다. "
                          "설치가 끝나지 않은 프로그램은 시작하지 않고, 이 업데이트 프로그램은 아무것도 바꾸지 않고 끝납니다. "
                          "잠시 뒤 프로그램을 다시 시작하세요. 그 설치가 끝났으면 바로 시작되고, 그 업데이트 프로그램이 "
                          "멈췄으면 남은 설치를 마친 뒤 시작됩니다.")
        .arg(otherUpdater(otherComputer), durationText(waited));
}

QString otherRunWaitCancelledMessage(bool otherComputer)
{
    return QStringLiteral("%1이 이 프로그램 폴더에 설치하는 업데이트가 끝나기를 기다리다가 취소했습니다. "
                          "설치가 끝나지 않은 프로그램은 시작하지 않았고, 아무것도 바꾸지 않았습니다. "
                          "잠시 뒤 프로그램을 다시 시작하세요.")
        .arg(otherUpdater(otherComputer));
}

QString otherRunWaitStep(bool installing, bool otherComputer)
{
    if (!installing)
        return QStringLiteral("다른 업데이트 프로그램을 확인중입니다.");
    return otherComputer ? QStringLiteral("다른 컴퓨터의 설치를 기다리고 있습니다.")
                         : QStringLiteral("끝나지 않은 설치를 기다리고 있습니다.");
}

QString waitCountdown(std::chrono::milliseconds left, bool installing, bool otherComputer)
{
    const QString until = !installing   ? QStringLiteral("아직 움직이는지 알 때까지")
                          : otherComputer ? QStringLiteral("설치를 마칠 때까지")
                                          : QStringLiteral("끝나거나 멈출 때까지");
    return QStringLiteral("최대 %1 남았습니다 (%2)").arg(durationText(left), until);
}

QString connectFailureMessage(const QString& settingsNotRead)
{
    if (!settingsNotRead.isEmpty())
        return QStringLiteral("Update서버에 연결할수 없습니다.\r\r") + settingsNotRead;
    return QStringLiteral("Update서버에 연결할수 없습니다.\r\r인터넷이 연결이 되어 있지 않거나\r\r"
                          "서버에 접속할수 없는 계정입니다.\r");
}

namespace {

QString noMainProgram(const QString& remote)
{
    return QStringLiteral("업데이트 파일 목록에 주 프로그램 %1이(가) 없습니다.").arg(remote);
}

// Bytes as a user reads them: MiB with one decimal, and the exact count.
QString sizeText(qint64 bytes)
{
    return QStringLiteral("%1 MiB(%2 바이트)").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1).arg(bytes);
}

// The mode a downloaded file gets: a file it replaces keeps its mode; a new one is
// readable by all (and the two programs executable by all). The replaced file of a
// program's swap slot is the program itself. replaced: its mode, none where no plain
// file stands there.
mode_t modeFor(std::optional<mode_t> replaced, bool program)
{
    if (replaced) {
        mode_t mode = *replaced & 0777;
        if (program)
            mode |= S_IRUSR | S_IXUSR;   // it must still start
        return mode;
    }
    return program ? 0755 : 0644;
}

} // namespace

UpdateJob::UpdateJob(UpdaterSettings settings, JobView& view)
    : settings_(std::move(settings)), view_(view), ftp_(std::make_unique<FtpClient>(settings_.ftp)),
      install_(settings_.programDir)
{
    programDir_ = settings_.programDir.endsWith(u'/') ? settings_.programDir : settings_.programDir + u'/';
    dbName_ = QStringLiteral("probeupdate-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    ftp_->setConnectedHandler([this] { view_.setStep(kStepConnected); });
}

UpdateJob::~UpdateJob()
{
    releaseProgramFolder();
    ftp_.reset();
    if (QSqlDatabase::contains(dbName_))
        QSqlDatabase::removeDatabase(dbName_);
}

void UpdateJob::cancel()
{
    cancelled_ = true;
    ftp_->cancel();
}

void UpdateJob::stopMainProgram()
{
    for (const platform::ProcessEntry& p : platform::findProcessesByExecutable(mainProgramPath()))
        platform::terminateProcess(p.pid, p.started);
    if (const QString left = runningMainPrograms(); !left.isEmpty())
        qCWarning(lcUpdater).noquote() << "could not stop the main program (process" << left
                                       << "); it keeps running the files it opened";
}

QString UpdateJob::runningMainPrograms() const
{
    QStringList pids;
    for (const platform::ProcessEntry& p : platform::findProcessesByExecutable(mainProgramPath()))
        pids << QString::number(p.pid);
    return pids.join(QStringLiteral(", "));
}

CopyCheck UpdateJob::copyCheck() const
{
    CopyCheck check;
    check.isOwn = [this](const struct stat& st) { return install_.isOwnFile(st); };
    check.installed = installedCopy_;
    return check;
}

void UpdateJob::standAside()
{
    const StagedInstall::OtherRunSeen& other = install_.otherRunSeen();
    const bool otherComputer = namesOtherComputer(other);
    if (other.state == StagedInstall::OtherRun::Staging) {
        otherRunStaging_ = true;
        view_.message(otherRunStagingMessage(otherComputer));
        return;
    }
    otherJobRunning_ = true;
    view_.message(waitEnd_ == WaitEnd::Cancelled ? otherRunWaitCancelledMessage(otherComputer)
                                                 : otherRunStillInstallingMessage(otherComputer, timings_.longestWait));
}

bool UpdateJob::connectDatabase(QString* error)
{
    QSqlDatabase db = QSqlDatabase::contains(dbName_) ? QSqlDatabase::database(dbName_, false)
                                                      : QSqlDatabase::addDatabase(settings_.db.driver, dbName_);
    if (db.isOpen())
        return true;
    platform::applyDatabaseParams(db, settings_.db);
    if (db.open())
        return true;
    // What a user reads: that the database could not be reached and which settings to
    // look at, the driver's own text after it.
    if (error)
        *error = db::unreachableMessage(db.lastError().text());
    return false;
}

bool UpdateJob::connectServer()
{
    try {
        ftp_->connect();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool UpdateJob::finishEarlierInstall()
{
    QString why;
    StagedInstall::Recovery recovery = install_.recover(&why);
    if (recovery == StagedInstall::Recovery::OtherRun)
        recovery = waitForOtherRun(&why);
    return afterRecovery(recovery, why);
}

bool UpdateJob::afterRecovery(StagedInstall::Recovery recovery, const QString& why)
{
    switch (recovery) {
    case StagedInstall::Recovery::Nothing:
        return true;
    case StagedInstall::Recovery::Completed:
        qCInfo(lcUpdater) << "completed the install that an earlier run left half done";
        return true;
    case StagedInstall::Recovery::RolledBack:
        qCWarning(lcUpdater).noquote() << "undid the install that an earlier run left half done:" << why;
        return true;
    case StagedInstall::Recovery::Damaged:
        // Nothing of it can be finished or undone from the program folder alone; the
        // release the server announces, installed whole, replaces whatever it moved.
        qCWarning(lcUpdater).noquote() << "the journal of an earlier install cannot be read:" << why;
        damagedJournal_ = why;
        return true;
    case StagedInstall::Recovery::OtherRun:
        qCWarning(lcUpdater).noquote() << why;
        standAside();
        return false;
    case StagedInstall::Recovery::Unfinished:
        break;
    }
    // Another run took over the install this one was finishing: the folder is its now.
    if (install_.lostTheFolder()) {
        otherJobRunning_ = true;
        fail(why);
        return false;
    }
    fail(QStringLiteral("지난 업데이트를 마칠 수 없습니다: %1").arg(why));
    return false;
}

StagedInstall::Recovery UpdateJob::waitForOtherRun(QString* why)
{
    using std::chrono::steady_clock;
    const steady_clock::time_point start = steady_clock::now();
    const bool installing = install_.otherRunSeen().state == StagedInstall::OtherRun::Installing;
    // Whether the last look found the install that run was moving done: its journal or its
    // staging folder gone. The job goes on once two looks one after the other find so: a
    // share may show a name that is gone, or miss one that stands, for a moment.
    bool doneOnce = false;
    QString step;
    // A run that fetches and shows life leaves the program folder as it stands.
    const auto fetchesAndShowsLife = [&] {
        const StagedInstall::OtherRunSeen& other = install_.otherRunSeen();
        return !installing && other.state == StagedInstall::OtherRun::Staging && other.showsLife;
    };
    if (fetchesAndShowsLife())
        return StagedInstall::Recovery::OtherRun;
    // The looks of the wait log only what changes (StagingFolder::forgetOtherRun): its start
    // and its end are logged here.
    qCInfo(lcUpdater).noquote() << (installing ? "waiting for the other run to finish its install"
                                               : "watching the other run for a sign of life")
                                << "for at most" << timings_.longestWait.count() << "ms";
    const auto ended = [&](const char* how, StagedInstall::Recovery recovery) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
        qCInfo(lcUpdater).noquote() << "the wait for the other run ended after" << waited.count() << "ms:" << how;
        return recovery;
    };
    for (;;) {
        const StagedInstall::OtherRunSeen& other = install_.otherRunSeen();
        if (fetchesAndShowsLife())
            return ended("it fetches its files and shows life", StagedInstall::Recovery::OtherRun);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
        if (!doneOnce && (cancelled_ || waited >= timings_.longestWait)) {
            waitEnd_ = cancelled_ ? WaitEnd::Cancelled : WaitEnd::TimedOut;
            qCWarning(lcUpdater).noquote() << (cancelled_ ? "the wait for the other run was cancelled after"
                                                          : "the other run still shows life after")
                                           << waited.count() << "ms; nothing is followed or started";
            return StagedInstall::Recovery::OtherRun;
        }
        if (!doneOnce) {
            const bool moving = other.state == StagedInstall::OtherRun::Installing;
            const bool otherComputer = namesOtherComputer(other);
            if (const QString now = otherRunWaitStep(moving, otherComputer); now != step)
                view_.setStep(step = now);
            view_.setCurrentFile(
                waitCountdown(moving ? timings_.longestWait - waited : other.overIn, moving, otherComputer));
        }
        const steady_clock::time_point next = steady_clock::now() + timings_.lookEvery;
        while (!cancelled_ && steady_clock::now() < next)
            QThread::msleep(20);
        if (cancelled_ && !doneOnce)
            continue;
        const StagedInstall::Recovery recovery = install_.recover(why);
        const bool done = installing && (recovery == StagedInstall::Recovery::Nothing ||
                                         (recovery == StagedInstall::Recovery::OtherRun &&
                                          install_.otherRunSeen().state == StagedInstall::OtherRun::Staging));
        if (done && doneOnce) {
            qCInfo(lcUpdater) << "the other run's install in the program folder is done; this job goes on";
            return StagedInstall::Recovery::Nothing;
        }
        doneOnce = done;
        if (!done && recovery != StagedInstall::Recovery::OtherRun)
            return ended("it is over, or its staging folder is gone", recovery);
    }
}

bool UpdateJob::lockProgramFolder()
{
    // A lock on the program folder itself (nothing is made for it), held until the main
    // program has been started again: the kernel lets it go when the process ends,
    // however it ends. The started program does not inherit it (O_CLOEXEC).
    lockFd_ = ::open(QFile::encodeName(programDir_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd_ < 0) {
        const int err = errno;
        qCWarning(lcUpdater).noquote() << "could not open the program folder to lock it:" << programDir_
                                       << errnoText(err);
        return true;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    const int err = errno;
    if (err == EWOULDBLOCK)
        return false;
    qCWarning(lcUpdater).noquote() << "could not lock the program folder:" << programDir_ << errnoText(err);
    return true;
}

void UpdateJob::releaseProgramFolder()
{
    if (lockFd_ >= 0)
        ::close(std::exchange(lockFd_, -1));
}

void UpdateJob::run()
{
    if (!lockProgramFolder()) {
        // Another updater installs into this folder: its staging folder and journal are
        // live, and it starts the main program when it is done.
        otherJobRunning_ = true;
        view_.message(kMsgOtherJobRunning);
        return;
    }
    try {
        // What an earlier run left half installed comes first, from the program folder
        // alone: the folder then holds one whole release whether the server answers or not.
        const bool whole = finishEarlierInstall();
        // Another updater's run works in the folder, or took over what this job was
        // finishing: nothing here is touched, and nothing was opened that the end step would
        // close.
        if (otherJobRunning_ || otherRunStaging_)
            return;

        QString dbError;
        if (!connectDatabase(&dbError))
            view_.message(kMsgDbConnectFailed + dbError);

        stopMainProgram();

        remoteFiles_.clear();
        downloads_.clear();
        downloadTotal_ = 0;
        currentFileSize_ = 0;
        ignoredEntries_ = 0;
        serverVersion_.clear();
        manifest_.reset();

        if (whole) {
            view_.setStep(kStepConnecting);
            if (!connectServer()) {
                if (!cancelled_) {
                    view_.message(connectFailureMessage(settings_.settingsNotRead));
                    if (!damagedJournal_.isEmpty())
                        fail(QStringLiteral("지난 업데이트의 설치 기록을 읽을 수 없습니다(%1). 프로그램 폴더에는 그 업데이트의 "
                                            "파일이 일부만 들어가 있을 수 있는데, 서버에 연결할 수 없어 고치지 못했습니다. "
                                            "다음 실행에서 서버에 연결되면 서버가 알리는 업데이트 전체를 다시 받아 설치합니다.")
                                 .arg(damagedJournal_));
                }
            } else if (!cancelled_) {
                view_.setStep(kStepCollecting);
                if (loadManifest()) {
                    scanTree(remoteRoot_);
                    if (!remoteFiles_.isEmpty() && !cancelled_) {
                        view_.setStep(kStepListing);
                        downloadIfDue();
                    }
                }
            }
        }
    } catch (const FtpError& e) {
        if (!e.cancelled())
            fatalError_ = e.message();
    } catch (const JobError& e) {
        fatalError_ = e.message();
    } catch (const std::exception& e) {
        fatalError_ = QString::fromLocal8Bit(e.what());
    }
    // End step: no staged file outlives the job (an unfinished journal stays for the next
    // run); quit the FTP connection and close the database connection.
    install_.discard();
    ftp_->quit();
    // The connection belongs to this thread; it goes with the job's end.
    if (QSqlDatabase::contains(dbName_)) {
        QSqlDatabase::database(dbName_, false).close();
        QSqlDatabase::removeDatabase(dbName_);
    }
}

void UpdateJob::fail(const QString& reason)
{
    if (failureShown_) {
        qCWarning(lcUpdater).noquote() << "update failed again:" << reason;
        return;
    }
    failureShown_ = true;
    view_.message(kMsgFailed + reason);
}

QByteArray UpdateJob::fetchSmall(const QString& remote, qint64 maxBytes)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ftp_->download(remote, buffer, maxBytes);
    return bytes;
}

bool UpdateJob::loadManifest()
{
    manifest_.reset();
    QString reason;
    std::optional<Manifest> manifest;
    try {
        const QByteArray text = fetchSmall(remoteRoot_ + kManifestName, kMaxManifestBytes);
        if (settings_.requireSignature) {
            const QByteArray signature = fetchSmall(remoteRoot_ + kSignatureName, kSignatureBytes);
            manifest = readSignedManifest(text, signature, settings_.signingKey, &reason);
        } else {
            manifest = parseManifest(text, &reason);
        }
    } catch (const FtpError& e) {
        if (e.cancelled())
            throw;
        reason = settings_.requireSignature
                     ? QStringLiteral("서명된 업데이트 파일 목록(%1, %2)을 받을 수 없습니다: %3")
                           .arg(kManifestName, kSignatureName, e.message())
                     : QStringLiteral("업데이트 파일 목록(%1)을 받을 수 없습니다: %2").arg(kManifestName, e.message());
    }
    if (manifest && manifest->target != settings_.target) {
        reason = QStringLiteral("업데이트 파일 목록이 다른 프로그램(%1)의 것입니다.").arg(manifest->target);
        manifest.reset();
    }
    if (manifest) {
        // The swap slots and their records, the staging folder and the manifest itself are
        // the updater's.
        QStringList reserved = {remoteRoot_ + kStagingFolder, remoteRoot_ + kManifestName,
                                remoteRoot_ + kSignatureName};
        for (const QString& program : {kMainProgram, kUpdaterProgram})
            reserved << remoteRoot_ + program + kTempSuffix
                     << remoteRoot_ + QFile::decodeName(platform::waitingCopyRecordName(QFile::encodeName(program)));
        QStringList paths = manifest->files.keys() + manifest->folders.values();
        std::sort(paths.begin(), paths.end());
        for (const QString& path : std::as_const(paths)) {
            if (reserved.contains(path) || path.startsWith(remoteRoot_ + kStagingFolder + u'/')) {
                reason = QStringLiteral("업데이트 파일 목록에 업데이트 프로그램이 쓰는 이름이 있습니다: %1").arg(path);
                manifest.reset();
                break;
            }
        }
    }
    if (!manifest) {
        fail(reason);
        return false;
    }
    manifest_ = std::move(manifest);
    return true;
}

void UpdateJob::checkInside(const QString& localPath) const
{
    const QString clean = QDir::cleanPath(localPath);
    if (!clean.startsWith(programDir_) || clean.size() <= programDir_.size())
        throw JobError(QStringLiteral("프로그램 폴더 밖의 경로입니다: %1").arg(localPath));
}

void UpdateJob::scanTree(const QString& path, int depth)
{
    if (!manifest_)
        throw JobError(QStringLiteral("업데이트 파일 목록 없이는 서버의 폴더를 읽지 않습니다."));
    if (depth > kMaxTreeDepth)
        throw JobError(QStringLiteral("FTP 폴더가 너무 깊습니다: %1").arg(path));
    if (depth == 0)
        ignoredEntries_ = 0;
    // One listing per folder; entries are handled from the last listed to the first. Only
    // what the manifest holds counts: the listing is not signed. Of a listing only those
    // entries are kept while the walk goes down into its folders.
    QList<FtpEntry> held;
    {
        const QList<FtpEntry> listing = ftp_->list(path);
        for (qsizetype i = listing.size(); i-- > 0;) {
            const FtpEntry& e = listing.at(i);
            const QString remote = path + e.name;
            if ((e.type == FtpEntry::Type::File && manifest_->find(remote)) ||
                (e.type == FtpEntry::Type::Directory && manifest_->hasFolder(remote))) {
                held << e;
            } else if (e.type == FtpEntry::Type::Directory &&
                       (e.name == QLatin1String(".") || e.name == QLatin1String(".."))) {
                // the folder itself and its parent, as some servers list them
            } else if (!(path == remoteRoot_ && (e.name == kManifestName || e.name == kSignatureName))) {
                ++ignoredEntries_;   // links, devices and whatever the manifest does not hold
            }
        }
    }
    for (const FtpEntry& e : std::as_const(held)) {
        if (cancelled_)
            throw FtpError(QStringLiteral("작업이 취소되었습니다."), true);
        const QString remote = path + e.name;
        if (e.type == FtpEntry::Type::File) {
            view_.setCurrentFile(e.name);
            remoteFiles_ << remote;
        } else {
            scanTree(remote + u'/', depth + 1);
        }
    }
    if (depth == 0 && ignoredEntries_ > 0)
        qCWarning(lcUpdater).noquote() << ignoredEntries_
                                       << "entries of the FTP listing are not in the update's manifest; passed over";
}

bool UpdateJob::checkVersion()
{
    serverVersion_.clear();
    try {
        QString err;
        if (!connectDatabase(&err))
            throw JobError(err);
        QSqlQuery q(QSqlDatabase::database(dbName_, false));
        if (!q.prepare(QStringLiteral("select * from version where TARGET = ?")))
            throw JobError(q.lastError().text());
        q.addBindValue(settings_.target);
        if (!q.exec())
            throw JobError(q.lastError().text());
        QString text;
        if (q.next()) {
            const int col = q.record().indexOf(QStringLiteral("version"));
            if (col < 0)
                throw JobError(QStringLiteral("Unknown column 'version'"));
            const QVariant v = q.value(col);
            if (!v.isNull())
                text = v.toString();
        }
        if (!text.isEmpty())
            serverVersion_ = text;
        else
            view_.message(kMsgNoServerVersion);
        q.finish();
    } catch (const JobError& e) {
        // A connection that failed is worded by db::unreachableMessage; a query that
        // failed, by the driver.
        fail(e.message().trimmed());
    }

    readProgramVersion(mainProgramPath(), mainProgramVersion_);
    const QString localVersion = versionWithoutDots(mainProgramVersion_.fileVersion);
    if (updateDue(serverVersion_, localVersion)) {
        view_.message(kMsgUpdateDue);
        return true;
    }
    return false;
}

void UpdateJob::downloadIfDue()
{
    if (!checkVersion() && damagedJournal_.isEmpty()) {
        view_.message(kMsgNothingToUpdate);
        return;
    }
    if (!releaseIsWanted() || !buildDownloadList())
        return;
    if (!damagedJournal_.isEmpty())
        view_.message(QStringLiteral("지난 업데이트의 설치 기록을 읽을 수 없어(%1) 서버가 알리는 업데이트(버전 %2) 전체를 "
                                     "다시 받아 설치합니다. 모든 파일을 새로 받아 확인합니다.")
                          .arg(damagedJournal_, serverVersion_));
    view_.setStep(kStepDownloading);
    installRelease();
}

bool UpdateJob::releaseIsWanted()
{
    if (!manifest_)
        throw JobError(QStringLiteral("업데이트 파일 목록이 없습니다."));
    // Only the release the database announces is installed: an older signed tree served
    // again, or one the database does not name, is refused here.
    if (manifest_->version != serverVersion_) {
        fail(QStringLiteral("서버의 업데이트 파일은 버전 %1의 것인데 서버가 알리는 버전은 %2입니다.")
                 .arg(manifest_->version, serverVersion_));
        return false;
    }
    // The release's own version is read from its main program once it is staged; a
    // release without one would be due again at every start.
    if (!manifest_->find(remoteRoot_ + kMainProgram)) {
        fail(noMainProgram(remoteRoot_ + kMainProgram));
        return false;
    }
    return true;
}

bool UpdateJob::buildDownloadList()
{
    if (!manifest_)
        throw JobError(QStringLiteral("업데이트 파일 목록이 없습니다."));
    downloads_.clear();
    downloadTotal_ = 0;
    QSet<QString> listed;
    const qsizetype count = remoteFiles_.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString& remote = remoteFiles_.at(i);
        const ManifestEntry* entry = manifest_->find(remote);
        if (!entry || listed.contains(remote))
            continue;
        listed.insert(remote);
        const QString relative = remote.mid(remoteRoot_.size());
        view_.setCurrentFile(relative);
        // The two executables of the root go to their swap slots; the same names elsewhere
        // do not.
        const bool slot = remote == remoteRoot_ + kMainProgram || remote == remoteRoot_ + kUpdaterProgram;
        downloads_ << Download{remote, programDir_ + relative, entry->size, slot};
        downloadTotal_ += entry->size;
    }
    // The manifest decides what makes the release; a file of it that the server does not
    // list cannot be fetched, and the release is not installed without it.
    QStringList missing;
    for (auto it = manifest_->files.constBegin(); it != manifest_->files.constEnd(); ++it)
        if (!listed.contains(it.key()))
            missing << it.key();
    if (missing.isEmpty())
        return true;
    std::sort(missing.begin(), missing.end());
    fail(QStringLiteral("업데이트 파일 목록의 파일 %1개가 서버에 없습니다: %2").arg(missing.size()).arg(missing.first()));
    return false;
}

bool UpdateJob::installRelease()
{
    QString error;
    bool prepared = install_.prepare(&error, !damagedJournal_.isEmpty());
    // Another run took the staging folder since this job began: it is waited for as at the
    // start, and the folder prepared again once that run is done or over.
    for (int round = 0; !prepared && install_.otherRun() != StagedInstall::OtherRun::None && round < kPrepareRounds;
         ++round) {
        qCWarning(lcUpdater).noquote() << error;
        QString why;
        if (!afterRecovery(waitForOtherRun(&why), why))
            return false;
        prepared = install_.prepare(&error, !damagedJournal_.isEmpty());
    }
    if (!prepared) {
        if (install_.otherRun() != StagedInstall::OtherRun::None) {
            standAside();
            return false;
        }
        // Another run took over the staging folder this job was clearing: it is that run's.
        if (install_.lostTheFolder())
            otherJobRunning_ = true;
        fail(error);
        return false;
    }
    bool installed = false;
    if (downloadAll() && !cancelled_ && stagedReleaseIsWanted()) {
        // The release's folders, parents first, and its files: the records of the programs'
        // waiting copies, then the two programs last, the main program at the very end. The
        // records go in under the journal too: an undo puts back an older record with the
        // older copy it puts back.
        QStringList folders(manifest_->folders.cbegin(), manifest_->folders.cend());
        std::sort(folders.begin(), folders.end());
        QList<StagedInstall::Move> moves, records, copies;
        // Each move names the file it puts there: an undo takes back only that file.
        const auto moveOf = [this](qsizetype i, const QString& path) {
            const ManifestEntry* entry = manifest_->find(downloads_.at(i).remote);
            return StagedInstall::Move{int(i), path, entry->size, entry->sha256};
        };
        for (qsizetype i = 0; i < downloads_.size(); ++i)
            if (!downloads_.at(i).programSlot)
                moves << moveOf(i, downloads_.at(i).remote);
        for (const QString& program : {kUpdaterProgram, kMainProgram})
            for (qsizetype i = 0; i < downloads_.size(); ++i)
                if (downloads_.at(i).programSlot && downloads_.at(i).remote == remoteRoot_ + program) {
                    copies << moveOf(i, downloads_.at(i).remote + kTempSuffix);
                    const auto record = stageRecord(int(downloads_.size() + records.size()), program, copies.last());
                    if (!record) {
                        install_.discard();
                        return false;
                    }
                    records << *record;
                }
        moves << records << copies;
        // The main program was stopped at the start; one started since keeps the files it
        // opened and sees the release once started again.
        if (const QString running = runningMainPrograms(); !running.isEmpty())
            qCWarning(lcUpdater).noquote() << "the main program runs while the release goes in (process" << running << ')';
        installed = install_.install(folders, moves, &error);
        installedCopy_ =
            installed && !moves.isEmpty() && moves.last().path == remoteRoot_ + kMainProgram + kTempSuffix;
        // Where another run took this install over, the main program is that run's to start.
        if (!installed && install_.lostTheFolder())
            otherJobRunning_ = true;
        if (!installed)
            fail(error);
    }
    install_.discard();
    return installed;
}

std::optional<StagedInstall::Move> UpdateJob::stageRecord(int index, const QString& program,
                                                          const StagedInstall::Move& copy)
{
    const QByteArray text = platform::waitingCopyRecord(copy.size, copy.sha256);
    const QString path = remoteRoot_ + QFile::decodeName(platform::waitingCopyRecordName(QFile::encodeName(program)));
    const int fd = install_.createStagedFile(index);
    StagedFileWriter out(fd, fd < 0 ? errno : 0);
    if (out.ok())
        out.write(text);
    if (out.written() != text.size() || !out.finish(modeFor(install_.fileModeAt(path), false))) {
        fail(QStringLiteral("업데이트 파일을 %1 폴더에 받아 둘 수 없습니다: %2")
                 .arg(install_.stagingPath(), out.failure().isEmpty() ? errnoText(EIO) : out.failure()));
        return std::nullopt;
    }
    return StagedInstall::Move{index, path, text.size(), out.digest()};
}

bool UpdateJob::stagedReleaseIsWanted()
{
    for (qsizetype i = 0; i < downloads_.size(); ++i) {
        if (downloads_.at(i).remote != remoteRoot_ + kMainProgram)
            continue;
        // The staged file holds what the signed manifest names, so its version note is the
        // release's as signed. It is read through the handle of the file checked so, never
        // by its name: another user may put a link or a file of theirs there.
        QString why;
        int err = 0;
        const ManifestEntry* entry = manifest_->find(downloads_.at(i).remote);
        const Descriptor staged =
            entry ? install_.openStagedFile(int(i), entry->size, entry->sha256, &err) : (err = ENOENT, Descriptor());
        const QString handle = staged ? handlePath(staged.get()) : QString();
        std::optional<platform::FileVersion> release;
        if (!handle.isEmpty())
            release = platform::readFileVersion(handle, nullptr, &why);
        else
            why = staged ? QStringLiteral("/proc를 읽을 수 없습니다")
                         : QStringLiteral("받아 둔 파일이 바뀌었습니다: %1 (%2)").arg(install_.stagedFile(int(i)), errnoText(err));
        const QString releaseDigits = release ? versionWithoutDots(release->text) : QString();
        if (!release || releaseDigits != manifest_->version) {
            // A main program that does not carry the announced version would be due again
            // at every start.
            fail(QStringLiteral("받은 주 프로그램 %1의 버전(%2)이 업데이트 파일 목록의 버전(%3)과 다릅니다.")
                     .arg(downloads_.at(i).remote,
                          release ? QStringLiteral("%1, %2").arg(release->text, releaseDigits) : why,
                          manifest_->version));
            return false;
        }
        // The announcement is compared as text; the release must also be newer than the
        // installed program part by part, so that 1.0.0.9 never replaces 1.0.0.10.
        // A repair of a damaged install may put the installed version in again.
        const auto installed = platform::parseFileVersion(mainProgramVersion_.fileVersion);
        const int newer = installed ? platform::compareFileVersions(*release, *installed) : 1;
        if (newer < 0 || (newer == 0 && damagedJournal_.isEmpty())) {
            fail(QStringLiteral("서버의 업데이트(버전 %1)가 설치된 프로그램(버전 %2)보다 새 버전이 아니어서 설치하지 않습니다.")
                     .arg(release->text, installed->text));
            return false;
        }
        return true;
    }
    fail(noMainProgram(remoteRoot_ + kMainProgram));
    return false;
}

void UpdateJob::fetchFile(int index, const Download& d)
{
    checkInside(d.destination());
    const ManifestEntry* vouched = manifest_ ? manifest_->find(d.remote) : nullptr;
    if (!vouched)
        throw JobError(QStringLiteral("업데이트 파일 목록에 없는 파일이라 받지 않습니다: %1").arg(d.remote));
    const qint64 size = vouched->size;
    // A file that cannot be written says why, where, and how much room the release needs.
    const auto notStaged = [&](const QString& why) {
        return JobError(QStringLiteral("업데이트 파일을 %1 폴더에 받아 둘 수 없습니다: %2. "
                                       "이 업데이트를 받으려면 이 폴더에 %3의 빈 공간이 필요합니다.")
                            .arg(install_.stagingPath(), why, sizeText(downloadTotal_)));
    };
    const int fd = install_.createStagedFile(index);
    StagedFileWriter out(fd, fd < 0 ? errno : 0);
    if (!out.ok())
        throw notStaged(out.failure());
    qint64 got = 0;
    try {
        got = ftp_->download(d.remote, out, size);
    } catch (const FtpError& e) {
        if (e.cancelled())
            throw;
        if (!out.failure().isEmpty())
            throw notStaged(out.failure());
        throw FtpError(QStringLiteral("%1: %2").arg(d.remote, e.message()));
    }
    if (got != size || out.written() != size)
        throw JobError(QStringLiteral("%1: %2 / %3 bytes received").arg(d.remote).arg(got).arg(size));
    if (out.digest() != vouched->sha256)
        throw JobError(QStringLiteral("파일의 SHA-256 값이 업데이트 파일 목록과 다릅니다: %1").arg(d.remote));
    // A replaced file keeps its mode; a program's copy takes the mode of the program.
    if (!out.finish(modeFor(install_.fileModeAt(d.remote), d.programSlot)))
        throw notStaged(out.failure());
}

bool UpdateJob::downloadAll()
{
    if (downloads_.isEmpty())
        return true;
    downloadedBytes_ = 0;
    view_.setTotalProgress(0, downloadTotal_);

    QElapsedTimer sinceReport;
    sinceReport.start();
    ftp_->setProgressHandler([this, &sinceReport](qint64 count) {
        // Bars and labels follow every report, at most about 30 times a second.
        if (count < currentFileSize_ && sinceReport.elapsed() < 33)
            return;
        sinceReport.restart();
        view_.setTotalProgress(downloadedBytes_ + count, downloadTotal_);
        view_.setFileProgress(count, currentFileSize_);
    });
    ftp_->setTransferEndHandler([this] { view_.setFileProgress(currentFileSize_, currentFileSize_); });
    const auto endReports = qScopeGuard([this] {
        ftp_->setProgressHandler({});
        ftp_->setTransferEndHandler({});
    });

    // The first file that fails ends the download: without it the release is not whole.
    for (qsizetype i = 0; i < downloads_.size(); ++i) {
        const Download& d = downloads_.at(i);
        if (cancelled_)
            return false;
        try {
            currentFileSize_ = d.size;
            view_.setCurrentFile(d.remote);
            view_.setFileProgress(0, currentFileSize_);
            fetchFile(int(i), d);
            downloadedBytes_ += currentFileSize_;
        } catch (const FtpError& e) {
            if (!e.cancelled())
                fail(e.message());
            return false;
        } catch (const JobError& e) {
            fail(e.message());
            return false;
        }
    }
    return true;
}

bool startDetached(const QString& program, const QStringList& args, const QString& workDir)
{
    return QProcess::startDetached(program, args, workDir);
}

namespace {

// Starts the main program of the folder as it stands, with the argument that tells whether
// a new one was put in place (r.swapped).
CloseResult startMainProgram(const QString& programDir, CloseResult r, const MessageFn& message, const StartFn& start)
{
    const QString program = QDir(programDir).absoluteFilePath(kMainProgram);
    if (!QFileInfo::exists(program)) {
        message(program + kMsgProgramMissing);
        return r;
    }
    r.argument = r.swapped ? kArgUpdated : kArgPlain;
    r.started = start(program, {r.argument}, QDir(programDir).absolutePath());
    return r;
}

} // namespace

CloseResult runCloseSequence(const QString& programDir, const MessageFn& message, const StartFn& start,
                             const CopyCheck& check)
{
    CloseResult r;
    const QString copy = QDir(programDir).absoluteFilePath(kMainProgram + kTempSuffix);
    const platform::CopySwap swap =
        platform::swapInWaitingCopy(programDir, QFile::encodeName(kMainProgram), check.isOwn);
    switch (swap.outcome) {
    case platform::CopySwap::Outcome::Swapped:
        r.swapped = true;
        message(kMsgUpdateDone);
        break;
    case platform::CopySwap::Outcome::Refused:
        if (check.installed)
            message(kMsgFailed + QStringLiteral("%1: %2").arg(
                                     copy, QStringLiteral("설치한 파일이 아닌 것이 그 자리에 있어 주 프로그램을 바꾸지 않았습니다")));
        break;
    case platform::CopySwap::Outcome::Changed:
        message(kMsgFailed + QStringLiteral("%1: %2").arg(copy, QStringLiteral("그 사이에 다른 것으로 바뀌었습니다")));
        break;
    case platform::CopySwap::Outcome::Failed:
        message(kMsgFailed + QStringLiteral("%1: %2").arg(copy, errnoText(swap.error)));
        break;
    case platform::CopySwap::Outcome::NoCopy:
    case platform::CopySwap::Outcome::JournalWaits:
        break;   // logged where anything stands there
    }
    return startMainProgram(programDir, r, message, start);
}

CloseResult closeAfterJob(const UpdateJob& job, const QString& programDir, const MessageFn& message, const StartFn& start)
{
    if (job.otherJobRunning())
        return {};
    if (job.otherRunStaging())
        return startMainProgram(programDir, {}, message, start);
    return runCloseSequence(programDir, message, start, job.copyCheck());
}

} // namespace updater
