#include "updater/updatejob.h"

#include "core/db/database.h"
#include "core/system/logging.h"
#include "core/system/processes.h"
#include "updater/ftpclient.h"

#include <QBuffer>
#include <QCryptographicHash>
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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

QString connectFailureMessage()
{
    return QStringLiteral("Update서버에 연결할수 없습니다.\r\r인터넷이 연결이 되어 있지 않거나\r\r"
                          "서버에 접속할수 없는 계정입니다.\r");
}

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A download target that hashes every byte on its way to the file.
class HashingWriter : public QIODevice {
public:
    explicit HashingWriter(QIODevice& file) : file_(file), hash_(QCryptographicHash::Sha256)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QByteArray digest() const { return hash_.result(); }
    QString errorString() const { return file_.errorString(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        const qint64 n = file_.write(data, len);
        if (n > 0)
            hash_.addData(QByteArrayView(data, n));
        if (n != len)
            setErrorString(file_.errorString());
        return n;
    }

private:
    QIODevice& file_;
    QCryptographicHash hash_;
};

// The mode a downloaded file gets: a file it replaces keeps its mode; a new one is
// readable by all (and the two programs executable by all). The replaced file of a
// program's swap slot is the program itself.
mode_t modeFor(const QString& replaced, bool program)
{
    struct stat st {};
    if (::stat(QFile::encodeName(replaced).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode_t mode = st.st_mode & 0777;
        if (program)
            mode |= S_IRUSR | S_IXUSR;   // it must still start
        return mode;
    }
    return program ? 0755 : 0644;
}

// What a path holds, links not followed.
enum class Node { Missing, File, Folder, Link, Other };

Node nodeAt(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Node::Missing;
    if (S_ISREG(st.st_mode))
        return Node::File;
    if (S_ISDIR(st.st_mode))
        return Node::Folder;
    return S_ISLNK(st.st_mode) ? Node::Link : Node::Other;
}

} // namespace

UpdateJob::UpdateJob(UpdaterSettings settings, JobView& view)
    : settings_(std::move(settings)), view_(view), ftp_(std::make_unique<FtpClient>(settings_.ftp))
{
    programDir = settings_.programDir.endsWith(u'/') ? settings_.programDir : settings_.programDir + u'/';
    dbName_ = QStringLiteral("probeupdate-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    ftp_->setConnectedHandler([this] { view_.setStep(kStepConnected); });
}

UpdateJob::~UpdateJob()
{
    ftp_.reset();
    if (QSqlDatabase::contains(dbName_))
        QSqlDatabase::removeDatabase(dbName_);
}

void UpdateJob::cancel()
{
    cancelled_ = true;
    ftp_->cancel();
}

bool UpdateJob::stopMainProgram()
{
    const auto found = platform::findProcessesByExecutable(mainProgramPath());
    if (found.isEmpty())
        return false;
    return platform::terminateProcess(found.first().pid);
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

void UpdateJob::run()
{
    try {
        QString dbError;
        if (!connectDatabase(&dbError))
            view_.message(kMsgDbConnectFailed + dbError);

        stopMainProgram();

        remoteFiles.clear();
        remoteSizes.clear();
        downloads.clear();
        downloadTotal = 0;
        currentFileSize = 0;
        ignoredEntries = 0;
        serverVersion.clear();
        manifest_.reset();
        // What a run that was ended half-way left behind.
        removeStaging();

        view_.setStep(kStepConnecting);
        if (!connectServer()) {
            if (!cancelled_)
                view_.message(connectFailureMessage());
        } else if (!cancelled_) {
            view_.setStep(kStepCollecting);
            remoteRoot = QStringLiteral("/");
            if (loadManifest()) {
                scanTree(remoteRoot);
                if (!remoteFiles.isEmpty() && !cancelled_) {
                    view_.setStep(kStepListing);
                    downloadIfDue();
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
    // End step: no staged file outlives the job; quit the FTP connection and close the
    // database connection.
    removeStaging();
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
        const QByteArray text = fetchSmall(remoteRoot + kManifestName, kMaxManifestBytes);
        if (settings_.requireSignature) {
            const QByteArray signature = fetchSmall(remoteRoot + kSignatureName, kSignatureBytes);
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
        // The swap slots, the staging folder and the manifest itself are the updater's.
        const QStringList reserved = {remoteRoot + kMainProgram + kTempSuffix,
                                      remoteRoot + kUpdaterProgram + kTempSuffix, remoteRoot + kStagingFolder,
                                      remoteRoot + kManifestName, remoteRoot + kSignatureName};
        QStringList paths = manifest->files.keys() + manifest->folders.values();
        std::sort(paths.begin(), paths.end());
        for (const QString& path : std::as_const(paths)) {
            if (reserved.contains(path) || path.startsWith(remoteRoot + kStagingFolder + u'/')) {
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
    if (!clean.startsWith(programDir) || clean.size() <= programDir.size())
        throw JobError(QStringLiteral("프로그램 폴더 밖의 경로입니다: %1").arg(localPath));
}

QString UpdateJob::localPathFor(const QString& remotePath) const
{
    // The remote root corresponds to the program folder; names keep their case.
    return programDir + remotePath.mid(remoteRoot.size());
}

void UpdateJob::scanTree(const QString& path, int depth)
{
    if (!manifest_)
        throw JobError(QStringLiteral("업데이트 파일 목록 없이는 서버의 폴더를 읽지 않습니다."));
    if (depth > kMaxTreeDepth)
        throw JobError(QStringLiteral("FTP 폴더가 너무 깊습니다: %1").arg(path));
    if (depth == 0)
        ignoredEntries = 0;
    // One listing per folder; entries are handled from the last listed to the first. Only
    // what the manifest holds counts: the listing is not signed.
    const QList<FtpEntry> listing = ftp_->list(path);
    for (qsizetype i = listing.size(); i-- > 0;) {
        if (cancelled_)
            throw FtpError(QStringLiteral("작업이 취소되었습니다."), true);
        const FtpEntry& e = listing.at(i);
        const QString remote = path + e.name;
        if (e.type == FtpEntry::Type::File && manifest_->find(remote)) {
            view_.setCurrentFile(e.name);
            remoteFiles << remote;
            remoteSizes << e.size;
        } else if (e.type == FtpEntry::Type::Directory && manifest_->hasFolder(remote)) {
            scanTree(remote + u'/', depth + 1);
        } else if (e.type == FtpEntry::Type::Directory &&
                   (e.name == QLatin1String(".") || e.name == QLatin1String(".."))) {
            // the folder itself and its parent, as some servers list them
        } else if (!(path == remoteRoot && (e.name == kManifestName || e.name == kSignatureName))) {
            ++ignoredEntries;   // links, devices and whatever the manifest does not hold
        }
    }
    if (depth == 0 && ignoredEntries > 0)
        qCWarning(lcUpdater).noquote() << ignoredEntries
                                       << "entries of the FTP listing are not in the update's manifest; passed over";
}

bool UpdateJob::checkVersion()
{
    serverVersion.clear();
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
            serverVersion = text;
        else
            view_.message(kMsgNoServerVersion);
        q.finish();
    } catch (const JobError& e) {
        // A connection that failed is worded by db::unreachableMessage; a query that
        // failed, by the driver.
        fail(e.message().trimmed());
    }

    readProgramVersion(mainProgramPath(), mainProgramVersion);
    const QString localVersion = versionWithoutDots(mainProgramVersion.fileVersion);
    if (updateDue(serverVersion, localVersion)) {
        view_.message(kMsgUpdateDue);
        return true;
    }
    return false;
}

void UpdateJob::downloadIfDue()
{
    if (!checkVersion()) {
        view_.message(kMsgNothingToUpdate);
        return;
    }
    // Only the release the database announces is installed, and that one is newer than
    // the installed program: an older signed tree served again is refused here.
    if (!manifest_ || manifest_->version != serverVersion) {
        fail(QStringLiteral("서버의 업데이트 파일은 버전 %1의 것인데 서버가 알리는 버전은 %2입니다.")
                 .arg(manifest_ ? manifest_->version : QString(), serverVersion));
        return;
    }
    if (!buildDownloadList())
        return;
    view_.setStep(kStepDownloading);
    installRelease();
}

bool UpdateJob::buildDownloadList()
{
    if (!manifest_)
        throw JobError(QStringLiteral("업데이트 파일 목록이 없습니다."));
    downloads.clear();
    downloadTotal = 0;
    QSet<QString> listed;
    const qsizetype count = remoteFiles.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString& remote = remoteFiles.at(i);
        const ManifestEntry* entry = manifest_->find(remote);
        if (!entry || listed.contains(remote))
            continue;
        listed.insert(remote);
        const QString relative = remote.mid(remoteRoot.size());
        view_.setCurrentFile(relative);
        // The two executables of the root go to their swap slots; the same names elsewhere
        // do not.
        const bool slot = remote == remoteRoot + kMainProgram || remote == remoteRoot + kUpdaterProgram;
        downloads << Download{remote, programDir + relative, stagingPath() + QStringLiteral("/new/") + relative,
                              entry->size, slot};
        downloadTotal += entry->size;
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

bool UpdateJob::makeStaging()
{
    removeStaging();
    const QString root = stagingPath();
    for (const QString& dir : {root, root + QStringLiteral("/new"), root + QStringLiteral("/old")}) {
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0) {
            fail(QStringLiteral("%1: %2").arg(dir, errnoText(errno)));
            return false;
        }
    }
    return true;
}

void UpdateJob::removeStaging()
{
    const QString root = stagingPath();
    const Node n = nodeAt(root);
    if (n == Node::Missing)
        return;
    // A link in its place is removed, never followed.
    const bool removed = n == Node::Folder ? QDir(root).removeRecursively() : QFile::remove(root);
    if (!removed)
        qCWarning(lcUpdater).noquote() << "could not remove the staging folder" << root;
}

bool UpdateJob::installRelease()
{
    bool installed = false;
    if (makeStaging() && downloadAll() && !cancelled_)
        installed = installStaged();
    removeStaging();
    return installed;
}

void UpdateJob::fetchFile(const Download& d)
{
    checkInside(d.destination());
    const ManifestEntry* vouched = manifest_ ? manifest_->find(d.remote) : nullptr;
    if (!vouched)
        throw JobError(QStringLiteral("업데이트 파일 목록에 없는 파일이라 받지 않습니다: %1").arg(d.remote));
    const qint64 size = vouched->size;
    const QString folder = QFileInfo(d.staged).absolutePath();
    if (!QDir().mkpath(folder))
        throw JobError(QStringLiteral("%1: %2").arg(folder, errnoText(errno)));
    QFile file(d.staged);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw JobError(QStringLiteral("%1: %2").arg(d.staged, file.errorString()));
    HashingWriter out(file);
    qint64 got = 0;
    try {
        got = ftp_->download(d.remote, out, size);
    } catch (const FtpError& e) {
        if (e.cancelled())
            throw;
        throw FtpError(QStringLiteral("%1: %2").arg(d.remote, e.message()));
    }
    if (!file.flush() || ::fsync(file.handle()) != 0)
        throw JobError(QStringLiteral("%1: %2").arg(d.staged, file.errorString()));
    if (got != size || file.size() != size)
        throw JobError(QStringLiteral("%1: %2 / %3 bytes received").arg(d.remote).arg(got).arg(size));
    if (out.digest() != vouched->sha256)
        throw JobError(QStringLiteral("파일의 SHA-256 값이 업데이트 파일 목록과 다릅니다: %1").arg(d.remote));
    // A replaced file keeps its mode; a program's copy takes the mode of the program.
    const mode_t mode = modeFor(d.local, d.programSlot);
    if (::fchmod(file.handle(), mode) != 0)
        throw JobError(QStringLiteral("%1: %2").arg(d.staged, errnoText(errno)));
    file.close();
}

bool UpdateJob::downloadAll()
{
    if (downloads.isEmpty())
        return true;
    downloadedBytes = 0;
    view_.setTotalProgress(0, downloadTotal);

    QElapsedTimer sinceReport;
    sinceReport.start();
    ftp_->setProgressHandler([this, &sinceReport](qint64 count) {
        // Bars and labels follow every report, at most about 30 times a second.
        if (count < currentFileSize && sinceReport.elapsed() < 33)
            return;
        sinceReport.restart();
        view_.setTotalProgress(downloadedBytes + count, downloadTotal);
        view_.setFileProgress(count, currentFileSize);
    });
    ftp_->setTransferEndHandler([this] { view_.setFileProgress(currentFileSize, currentFileSize); });
    const auto endReports = qScopeGuard([this] {
        ftp_->setProgressHandler({});
        ftp_->setTransferEndHandler({});
    });

    // The first file that fails ends the download: without it the release is not whole.
    for (const Download& d : std::as_const(downloads)) {
        if (cancelled_)
            return false;
        try {
            currentFileSize = d.size;
            view_.setCurrentFile(d.remote);
            view_.setFileProgress(0, currentFileSize);
            fetchFile(d);
            downloadedBytes += currentFileSize;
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

bool UpdateJob::installStaged()
{
    // The release's folders, parents first, and its files: the two programs last, the
    // main program at the very end. Its swap copy is what makes the close sequence put a
    // new release in place, so a run ended between two moves leaves the old program with
    // some new files, which still runs, and the next run installs the release again.
    QStringList folders(manifest_->folders.cbegin(), manifest_->folders.cend());
    std::sort(folders.begin(), folders.end());
    QList<const Download*> order;
    for (const Download& d : std::as_const(downloads))
        if (!d.programSlot)
            order << &d;
    for (const QString& program : {kUpdaterProgram, kMainProgram})
        for (const Download& d : std::as_const(downloads))
            if (d.programSlot && d.remote == remoteRoot + program)
                order << &d;

    // Nothing moves before every folder can be made and every file can take its place.
    for (const QString& folder : std::as_const(folders)) {
        const QString local = localPathFor(folder);
        checkInside(local);
        const Node n = nodeAt(local);
        if (n != Node::Missing && n != Node::Folder) {
            fail(QStringLiteral("폴더를 만들 수 없습니다: %1 (%2)").arg(local, errnoText(EEXIST)));
            return false;
        }
    }
    for (const Download* d : std::as_const(order)) {
        const Node n = nodeAt(d->destination());
        if (n == Node::Folder || n == Node::Other) {
            fail(QStringLiteral("파일을 놓을 수 없습니다: %1 (%2)")
                     .arg(d->destination(), errnoText(n == Node::Folder ? EISDIR : EEXIST)));
            return false;
        }
    }

    // Each move replaces one file in one step. The file it replaces keeps a second name in
    // the staging folder until the whole release is in place; a move that fails puts every
    // replaced file back and removes what was added.
    QStringList madeFolders;
    struct Moved {
        QString destination;
        QString kept;   // empty: there was no file
    };
    QList<Moved> moved;
    const auto undo = [&] {
        for (auto it = moved.crbegin(); it != moved.crend(); ++it) {
            const QByteArray dest = QFile::encodeName(it->destination);
            const int rc = it->kept.isEmpty() ? ::unlink(dest.constData())
                                              : std::rename(QFile::encodeName(it->kept).constData(), dest.constData());
            if (rc != 0)
                qCWarning(lcUpdater).noquote() << "could not restore" << it->destination << errnoText(errno);
        }
        for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
            if (::rmdir(QFile::encodeName(*it).constData()) != 0)
                qCWarning(lcUpdater).noquote() << "could not remove" << *it << errnoText(errno);
    };
    const auto abandon = [&](const QString& reason) {
        const int err = errno;
        undo();
        fail(QStringLiteral("%1 (%2)").arg(reason, errnoText(err)));
        return false;
    };

    for (const QString& folder : std::as_const(folders)) {
        const QString local = localPathFor(folder);
        if (nodeAt(local) == Node::Folder)
            continue;
        if (::mkdir(QFile::encodeName(local).constData(), 0755) != 0)
            return abandon(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(local));
        madeFolders << local;
    }
    int keptCount = 0;
    for (const Download* d : std::as_const(order)) {
        const QString dest = d->destination();
        QString kept;
        if (nodeAt(dest) != Node::Missing) {
            kept = stagingPath() + QStringLiteral("/old/") + QString::number(keptCount++);
            if (::link(QFile::encodeName(dest).constData(), QFile::encodeName(kept).constData()) != 0 &&
                !QFile::copy(dest, kept))
                return abandon(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(dest));
        }
        if (beforeMove_ && !beforeMove_(dest)) {
            errno = EIO;
            return abandon(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(dest));
        }
        if (std::rename(QFile::encodeName(d->staged).constData(), QFile::encodeName(dest).constData()) != 0)
            return abandon(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(dest));
        moved << Moved{dest, kept};
    }
    return true;
}

bool startDetached(const QString& program, const QStringList& args, const QString& workDir)
{
    return QProcess::startDetached(program, args, workDir);
}

CloseResult runCloseSequence(const QString& programDir, const MessageFn& message, const StartFn& start)
{
    CloseResult r;
    const QString program = QDir(programDir).absoluteFilePath(kMainProgram);
    const QString copy = program + kTempSuffix;

    if (QFileInfo(copy).isFile()) {
        // A ".temp" copy only ever appears complete and checked: it is the last file an
        // install moves into place, after every file of its release is there. So it may go
        // in, with the mode the install gave it. rename() replaces the old program in one
        // step: when it fails, the old program stays as it was.
        if (!(QFile::permissions(copy) & QFile::ExeOwner))
            QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
        if (std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(program).constData()) == 0) {
            r.swapped = true;
            message(kMsgUpdateDone);
        } else {
            message(kMsgFailed + QStringLiteral("%1: %2").arg(copy, errnoText(errno)));
        }
    }
    if (!QFileInfo::exists(program)) {
        message(program + kMsgProgramMissing);
        return r;
    }
    r.argument = r.swapped ? kArgUpdated : kArgPlain;
    r.started = start(program, {r.argument}, QDir(programDir).absolutePath());
    return r;
}

} // namespace updater
