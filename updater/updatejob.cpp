#include "updater/updatejob.h"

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
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

QString databaseFailureMessage(const QString& message, const QString& driverText)
{
    // The program's own message comes first; the driver's (English) text follows it.
    const QString detail = driverText.trimmed();
    return detail.isEmpty() ? message : message + detail;
}

QString connectFailureMessage()
{
    return QStringLiteral("Update서버에 연결할수 없습니다.\r\r인터넷이 연결이 되어 있지 않거나\r\r"
                          "서버에 접속할수 없는 계정입니다.\r");
}

namespace {

QString printable(const QString& name)
{
    QString out;
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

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
    if (error)
        *error = db.lastError().text();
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
            view_.message(databaseFailureMessage(kMsgDbConnectFailed, dbError));

        stopMainProgram();

        remoteFiles.clear();
        remoteSizes.clear();
        downloads.clear();
        downloadTotal = 0;
        currentFileSize = 0;
        manifest_.reset();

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
    // End step: quit the FTP connection and close the database connection.
    ftp_->quit();
    // The connection belongs to this thread; it goes with the job's end.
    if (QSqlDatabase::contains(dbName_)) {
        QSqlDatabase::database(dbName_, false).close();
        QSqlDatabase::removeDatabase(dbName_);
    }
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
    if (!settings_.requireSignature)
        return true;
    QString reason;
    try {
        const QByteArray text = fetchSmall(remoteRoot + kManifestName, kMaxManifestBytes);
        const QByteArray signature = fetchSmall(remoteRoot + kSignatureName, kSignatureBytes);
        manifest_ = readSignedManifest(text, signature, settings_.signingKey, &reason);
    } catch (const FtpError& e) {
        if (e.cancelled())
            throw;
        reason = QStringLiteral("서명된 업데이트 파일 목록(%1, %2)을 받을 수 없습니다: %3")
                     .arg(kManifestName, kSignatureName, e.message());
    }
    if (manifest_)
        return true;
    view_.message(kMsgFailed + reason);
    return false;
}

void UpdateJob::checkName(const QString& folder, const QString& name) const
{
    bool bad = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
               name.contains(u'/');
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            bad = true;
    // The swap slots of the two executables are ours; the tree must not write them itself.
    if (folder == remoteRoot && (name == kMainProgram + kTempSuffix || name == kUpdaterProgram + kTempSuffix))
        bad = true;
    if (bad)
        throw JobError(QStringLiteral("서버의 파일 이름을 받아들일 수 없습니다: %1\"%2\"")
                           .arg(folder, printable(name)));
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
    if (depth > kMaxTreeDepth)
        throw JobError(QStringLiteral("FTP 폴더가 너무 깊습니다: %1").arg(path));
    // One listing per folder; entries are handled from the last listed to the first.
    const QList<FtpEntry> listing = ftp_->list(path);
    for (qsizetype i = listing.size(); i-- > 0;) {
        if (cancelled_)
            throw FtpError(QStringLiteral("작업이 취소되었습니다."), true);
        const FtpEntry& e = listing.at(i);
        if (e.type == FtpEntry::Type::Other)
            continue;   // links, devices, FIFOs, sockets are not followed
        if (e.type == FtpEntry::Type::Directory && (e.name == QLatin1String(".") || e.name == QLatin1String("..")))
            continue;
        checkName(path, e.name);
        if (e.type == FtpEntry::Type::File) {
            // The manifest and its signature describe the tree; they are not part of it.
            if (path == remoteRoot && (e.name == kManifestName || e.name == kSignatureName))
                continue;
            if (e.size < 0)
                throw JobError(QStringLiteral("잘못된 파일 크기: %1%2").arg(path, e.name));
            checkInside(localPathFor(path + e.name));
            view_.setCurrentFile(e.name);
            remoteFiles << path + e.name;
            remoteSizes << e.size;
            continue;
        }
        const QString local = localPathFor(path + e.name);
        checkInside(local);
        const QFileInfo fi(local);
        if (fi.isSymLink() || (fi.exists() && !fi.isDir()))
            throw JobError(QStringLiteral("폴더를 만들 수 없습니다: %1 (%2)").arg(local, errnoText(EEXIST)));
        if (!fi.exists() && ::mkdir(QFile::encodeName(local).constData(), 0755) != 0)
            throw JobError(QStringLiteral("폴더를 만들 수 없습니다: %1 (%2)").arg(local, errnoText(errno)));
        scanTree(path + e.name + u'/', depth + 1);
    }
}

bool UpdateJob::checkVersion()
{
    QString serverVersion;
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
        view_.message(databaseFailureMessage(kMsgFailed, e.message()));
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
    buildDownloadList();
    view_.setStep(kStepDownloading);
    downloadAll();
}

void UpdateJob::buildDownloadList()
{
    const qsizetype count = remoteFiles.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString relative = remoteFiles.at(i).mid(remoteRoot.size());
        view_.setCurrentFile(relative);
        downloads << Download{remoteFiles.at(i), programDir + relative, remoteSizes.at(i)};
        downloadTotal += remoteSizes.at(i);
    }
}

void UpdateJob::fetchFile(const Download& d, const QString& dest, bool programSlot)
{
    checkInside(dest);
    // With the signature check on, only what the verified manifest lists is installed,
    // and only with the size and hash it gives.
    const ManifestEntry* vouched = nullptr;
    qint64 size = d.size;
    if (settings_.requireSignature) {
        if (!manifest_)
            throw JobError(QStringLiteral("서명이 확인된 업데이트 파일 목록이 없습니다: %1").arg(d.remote));
        vouched = manifest_->find(d.remote);
        if (!vouched)
            throw JobError(QStringLiteral("서명된 업데이트 파일 목록에 없는 파일이라 설치하지 않습니다: %1").arg(d.remote));
        size = vouched->size;
    }
    const QFileInfo destInfo(dest);
    // The bytes go to a hidden file beside the destination and take its name only once
    // they are all there and checked: a broken or altered transfer never leaves a file
    // under a real name.
    QTemporaryFile tmp(destInfo.absolutePath() + QStringLiteral("/.") + destInfo.fileName() +
                       QStringLiteral(".XXXXXX.part"));
    if (!tmp.open())
        throw JobError(QStringLiteral("%1: %2").arg(dest, tmp.errorString()));
    HashingWriter out(tmp);
    qint64 got = 0;
    try {
        got = ftp_->download(d.remote, out, size);
    } catch (const FtpError& e) {
        if (e.cancelled())
            throw;
        throw FtpError(QStringLiteral("%1: %2").arg(d.remote, e.message()));
    }
    if (!tmp.flush() || ::fsync(tmp.handle()) != 0)
        throw JobError(QStringLiteral("%1: %2").arg(tmp.fileName(), tmp.errorString()));
    if (got != size || tmp.size() != size)
        throw JobError(QStringLiteral("%1: %2 / %3 bytes received").arg(d.remote).arg(got).arg(size));
    if (vouched && out.digest() != vouched->sha256)
        throw JobError(QStringLiteral("파일의 SHA-256 값이 서명된 업데이트 파일 목록과 다릅니다: %1").arg(d.remote));
    const mode_t mode = modeFor(programSlot ? dest.chopped(kTempSuffix.size()) : dest, programSlot);
    if (::fchmod(tmp.handle(), mode) != 0)
        throw JobError(QStringLiteral("%1: %2").arg(tmp.fileName(), errnoText(errno)));
    tmp.close();
    if (std::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(dest).constData()) != 0)
        throw JobError(QStringLiteral("%1: %2").arg(dest, errnoText(errno)));
    tmp.setAutoRemove(false);
}

void UpdateJob::downloadAll()
{
    if (downloads.isEmpty())
        return;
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

    for (const Download& d : std::as_const(downloads)) {
        if (cancelled_)
            break;
        try {
            currentFileSize = d.size;
            view_.setCurrentFile(d.remote);
            view_.setFileProgress(0, currentFileSize);
            // The two executables go to their swap slots; the same names elsewhere do not.
            const bool slot = d.remote == remoteRoot + kMainProgram || d.remote == remoteRoot + kUpdaterProgram;
            fetchFile(d, slot ? d.local + kTempSuffix : d.local, slot);
            downloadedBytes += currentFileSize;
        } catch (const FtpError& e) {
            if (e.cancelled())
                break;
            view_.message(kMsgFailed + e.message());
        } catch (const JobError& e) {
            view_.message(kMsgFailed + e.message());
        }
    }
    ftp_->setProgressHandler({});
    ftp_->setTransferEndHandler({});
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
        // A ".temp" copy only ever appears complete and checked (it is renamed into place
        // after its size and hash were), so it may go in, with the mode the download gave
        // it. rename() replaces the old program in one step: when it fails, the old
        // program stays as it was.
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
