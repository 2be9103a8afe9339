#include "updater/updatejob.h"

#include "core/system/processes.h"
#include "updater/ftpclient.h"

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

} // namespace

UpdateJob::UpdateJob(UpdaterSettings settings, JobView& view)
    : settings_(std::move(settings)), view_(view), ftp_(std::make_unique<FtpClient>(settings_.ftp))
{
    DEFAULT_PATH = settings_.programDir.endsWith(u'/') ? settings_.programDir : settings_.programDir + u'/';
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

bool UpdateJob::KillProcess(const QString& procName)
{
    const auto found = platform::findProcessesByName(procName);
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

bool UpdateJob::ConnectServer()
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

        KillProcess(kMainProgram);

        sExe = kMainProgram;
        NameList.clear();
        SizeList.clear();
        DownFileU.clear();
        DownFileN.clear();
        DownFileS.clear();
        DownTSize = 0;
        FileSize = 0;

        view_.setStep(kStepConnecting);
        if (!ConnectServer()) {
            if (!cancelled_)
                view_.message(connectFailureMessage());
        } else if (!cancelled_) {
            view_.setStep(kStepCollecting);
            sPath = QStringLiteral("/");
            ReadFTP(sPath);
            if (!NameList.isEmpty() && !cancelled_) {
                view_.setStep(kStepListing);
                ScanFile_withDB();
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

void UpdateJob::checkName(const QString& folder, const QString& name) const
{
    bool bad = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
               name.contains(u'/');
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            bad = true;
    // The swap slots of the two executables are ours; the tree must not write them itself.
    if (folder == sPath && (name == kMainProgram + kTempSuffix || name == kUpdaterProgram + kTempSuffix))
        bad = true;
    if (bad)
        throw JobError(QStringLiteral("서버의 파일 이름을 받아들일 수 없습니다: %1\"%2\"")
                           .arg(folder, printable(name)));
}

void UpdateJob::checkInside(const QString& localPath) const
{
    const QString clean = QDir::cleanPath(localPath);
    if (!clean.startsWith(DEFAULT_PATH) || clean.size() <= DEFAULT_PATH.size())
        throw JobError(QStringLiteral("프로그램 폴더 밖의 경로입니다: %1").arg(localPath));
}

QString UpdateJob::localPathFor(const QString& remotePath) const
{
    // The remote root corresponds to the program folder; names keep their case.
    return DEFAULT_PATH + remotePath.mid(sPath.size());
}

void UpdateJob::ReadFTP(const QString& path, int depth)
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
            if (e.size < 0)
                throw JobError(QStringLiteral("잘못된 파일 크기: %1%2").arg(path, e.name));
            checkInside(localPathFor(path + e.name));
            view_.setNowWork(e.name);
            NameList << path + e.name;
            SizeList << e.size;
            continue;
        }
        const QString local = localPathFor(path + e.name);
        checkInside(local);
        const QFileInfo fi(local);
        if (fi.isSymLink() || (fi.exists() && !fi.isDir()))
            throw JobError(QStringLiteral("폴더를 만들 수 없습니다: %1 (%2)").arg(local, errnoText(EEXIST)));
        if (!fi.exists() && ::mkdir(QFile::encodeName(local).constData(), 0755) != 0)
            throw JobError(QStringLiteral("폴더를 만들 수 없습니다: %1 (%2)").arg(local, errnoText(errno)));
        ReadFTP(path + e.name + u'/', depth + 1);
    }
}

bool UpdateJob::version_chk()
{
    QString server_version;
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
            server_version = text;
        else
            view_.message(kMsgNoServerVersion);
        q.finish();
    } catch (const JobError& e) {
        view_.message(kMsgFailed + e.message());
    }

    ExeGetFileVersionInfo(DEFAULT_PATH + sExe, P_ver);
    const QString local_version = versionWithoutDots(P_ver.FileVersion);
    if (updateDue(server_version, local_version)) {
        view_.message(kMsgUpdateDue);
        return true;
    }
    return false;
}

void UpdateJob::ScanFile_withDB()
{
    if (!version_chk()) {
        view_.message(kMsgNothingToUpdate);
        return;
    }
    buildDownloadList();
    view_.setStep(kStepDownloading);
    DownFile();
}

void UpdateJob::buildDownloadList()
{
    const qsizetype count = NameList.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString sFile = NameList.at(i).mid(sPath.size());
        view_.setNowWork(sFile);
        DownFileU << NameList.at(i);
        DownFileN << DEFAULT_PATH + sFile;
        DownFileS << SizeList.at(i);
        DownTSize += SizeList.at(i);
    }
}

void UpdateJob::fetchFile(const QString& remote, const QString& dest, qint64 size, bool executable)
{
    checkInside(dest);
    const QFileInfo destInfo(dest);
    // The bytes go to a hidden file beside the destination and take its name only once
    // they are all there: a broken transfer never leaves a partial file under a real name.
    QTemporaryFile tmp(destInfo.absolutePath() + QStringLiteral("/.") + destInfo.fileName() +
                       QStringLiteral(".XXXXXX.part"));
    if (!tmp.open())
        throw JobError(QStringLiteral("%1: %2").arg(dest, tmp.errorString()));
    const qint64 got = ftp_->download(remote, tmp, size);
    if (!tmp.flush() || ::fsync(tmp.handle()) != 0)
        throw JobError(QStringLiteral("%1: %2").arg(tmp.fileName(), tmp.errorString()));
    if (got != size || tmp.size() != size)
        throw JobError(QStringLiteral("%1: %2 / %3 bytes received").arg(remote).arg(got).arg(size));
    if (executable && !tmp.setPermissions(tmp.permissions() | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        throw JobError(QStringLiteral("%1: %2").arg(tmp.fileName(), tmp.errorString()));
    tmp.close();
    if (std::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(dest).constData()) != 0)
        throw JobError(QStringLiteral("%1: %2").arg(dest, errnoText(errno)));
    tmp.setAutoRemove(false);
}

void UpdateJob::DownFile()
{
    if (DownFileU.isEmpty())
        return;
    TotalDSize = 0;
    view_.setTotalProgress(0, DownTSize);

    QElapsedTimer sinceReport;
    sinceReport.start();
    ftp_->setProgressHandler([this, &sinceReport](qint64 count) {
        // Bars and labels follow every report, at most about 30 times a second.
        if (count < FileSize && sinceReport.elapsed() < 33)
            return;
        sinceReport.restart();
        view_.setTotalProgress(TotalDSize + count, DownTSize);
        view_.setFileProgress(count, FileSize);
    });
    ftp_->setTransferEndHandler([this] { view_.setFileProgress(FileSize, FileSize); });

    const qsizetype count = DownFileU.size();
    for (qsizetype i = 0; i < count && !cancelled_; ++i) {
        try {
            FileSize = DownFileS.at(i);
            view_.setNowWork(DownFileU.at(i));
            view_.setFileProgress(0, FileSize);
            QString dest = DownFileN.at(i);
            const QString remote = DownFileU.at(i);
            // The two executables go to their swap slots; the same names elsewhere do not.
            const bool slot = remote == sPath + kMainProgram || remote == sPath + kUpdaterProgram;
            if (slot)
                dest += kTempSuffix;
            fetchFile(remote, dest, FileSize, slot);
            TotalDSize += FileSize;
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
    const QString P = QDir(programDir).absoluteFilePath(kMainProgram);
    const QString T = P + kTempSuffix;
    const QFileInfo tInfo(T);

    if (tInfo.isFile()) {
        // A ".temp" copy only ever appears complete (it is renamed into place after its
        // size was checked), so it may go in. rename() replaces the old program in one
        // step: when it fails, the old program stays as it was.
        QFile::setPermissions(T, QFile::permissions(T) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        if (std::rename(QFile::encodeName(T).constData(), QFile::encodeName(P).constData()) == 0) {
            r.swapped = true;
            message(kMsgUpdateDone);
        } else {
            message(kMsgFailed + QStringLiteral("%1: %2").arg(T, errnoText(errno)));
        }
    }
    if (!QFileInfo::exists(P)) {
        message(P + kMsgProgramMissing);
        return r;
    }
    r.argument = r.swapped ? kArgUpdated : kArgPlain;
    r.started = start(P, {r.argument}, QDir(programDir).absolutePath());
    return r;
}

} // namespace updater
