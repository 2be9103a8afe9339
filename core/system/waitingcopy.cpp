#include "core/system/waitingcopy.h"

#include "core/system/descriptors.h"
#include "core/system/journalnames.h"
#include "core/system/logging.h"
#include "core/system/plainfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace platform {
namespace {

const QByteArray kRecordHeader = "copyprobe waiting copy 1";
// A record is one line after its header; anything longer is not one.
constexpr qint64 kMaxRecordBytes = 256;

QString errorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Whether something stands at the entry `name` of the folder dir, links not followed.
bool standsAt(int dir, const char* name)
{
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A record read: what the copy must hold, and the record's handle, held until it goes.
struct Record {
    Descriptor held;
    qint64 size = 0;
    QByteArray sha256;
};

// The record `name` of the folder dir: a plain file that isOwn accepts, with no second name,
// holding a record. Closed, with *why, otherwise; *why is empty where nothing stands there.
Record readRecord(int dir, const QByteArray& name, const std::function<bool(const struct stat&)>& isOwn,
                  QString* why)
{
    Record r;
    r.held = openPlainFile(dir, name);
    if (!r.held) {
        const int err = errno;
        if (err != ENOENT)
            *why = err == EEXIST || err == ELOOP ? QStringLiteral("the record is not a plain file")
                                                 : QStringLiteral("the record cannot be opened: %1").arg(errorText(err));
        return r;
    }
    const auto bad = [&](const QString& text) {
        *why = text;
        r.held.reset();
        return std::move(r);
    };
    struct stat st {};
    if (::fstat(r.held.get(), &st) != 0)
        return bad(QStringLiteral("the record cannot be read: %1").arg(errorText(errno)));
    if (!isOwn(st) || st.st_nlink != 1)
        return bad(QStringLiteral("the record is not this user's file or has another name (owner %1, %2 names)")
                       .arg(st.st_uid)
                       .arg(st.st_nlink));
    QByteArray text;
    char buffer[kMaxRecordBytes + 1];
    for (ssize_t n; text.size() <= kMaxRecordBytes && (n = ::read(r.held.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return bad(QStringLiteral("the record cannot be read: %1").arg(errorText(errno)));
        text.append(buffer, n);
    }
    // <header>\n<size> <SHA-256 in hex>\n
    const QList<QByteArray> lines = text.split('\n');
    const QList<QByteArray> fields = lines.value(1).split(' ');
    bool sizeOk = false;
    r.size = fields.value(0).toLongLong(&sizeOk);
    r.sha256 = QByteArray::fromHex(fields.value(1));
    if (text.size() > kMaxRecordBytes || lines.size() != 3 || lines.at(0) != kRecordHeader || !lines.at(2).isEmpty() ||
        fields.size() != 2 || !sizeOk || r.size < 0 || fields.at(1).size() != 64 || r.sha256.size() != 32 ||
        r.sha256.toHex() != fields.at(1))
        return bad(QStringLiteral("the record is not one an install writes"));
    return r;
}

// Removes the record of a copy whose name is empty now (one swapped in, or gone): only while
// it is a plain file of this user's with no second name, and its name still is the file held.
void removeRecord(int dir, const QByteArray& name, const std::function<bool(const struct stat&)>& isOwn,
                  const QString& path, bool copySwapped)
{
    QString why;
    const Record record = readRecord(dir, name, isOwn, &why);
    if (!record.held) {
        if (!why.isEmpty())
            qCWarning(lcUpdater).noquote() << "left" << path << "as it is:" << why;
        return;
    }
    const int err = !sameEntry(dir, name.constData(), record.held.get()) ? EEXIST
                    : ::unlinkat(dir, name.constData(), 0) != 0          ? errno
                                                                          : 0;
    if (err != 0) {
        qCWarning(lcUpdater).noquote() << "could not remove the record of a waiting copy:" << path << errorText(err);
        return;
    }
    if (!copySwapped)
        qCInfo(lcUpdater).noquote() << "removed the record of a waiting copy that is gone:" << path;
}

} // namespace

QByteArray waitingCopyName(const QByteArray& program) { return program + ".temp"; }

QByteArray waitingCopyRecordName(const QByteArray& program) { return '.' + waitingCopyName(program) + ".sha256"; }

QByteArray waitingCopyRecord(qint64 size, const QByteArray& sha256)
{
    return kRecordHeader + '\n' + QByteArray::number(size) + ' ' + sha256.toHex() + '\n';
}

bool isOwnInFolder(int programFolder, const struct stat& st)
{
    if (st.st_uid == ::geteuid())
        return true;
    struct stat folder {};
    return programFolder >= 0 && ::fstat(programFolder, &folder) == 0 && st.st_dev == folder.st_dev &&
           st.st_uid == folder.st_uid;
}

std::optional<uid_t> newFileOwnerIn(int programFolder)
{
    // Named for this process, so that a probe a killed start left is never taken for this one's.
    const QByteArray name = ".copyprobe-owner-probe-" + QByteArray::number(::getpid());
    const Descriptor probe(::openat(programFolder, name.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!probe) {
        const int err = errno;
        qCInfo(lcUpdater).noquote() << "could not make a file in the program folder to learn whom it shows as its owner:"
                                    << errorText(err);
        return std::nullopt;
    }
    struct stat st {};
    const bool shown = ::fstat(probe.get(), &st) == 0;
    if (sameEntry(programFolder, name.constData(), probe.get()) && ::unlinkat(programFolder, name.constData(), 0) != 0) {
        const int err = errno;
        qCWarning(lcUpdater).noquote() << "could not remove the owner probe" << QString::fromLatin1(name)
                                       << "from the program folder:" << errorText(err);
    }
    if (!shown)
        return std::nullopt;
    return st.st_uid;
}

CopySwap swapInWaitingCopy(const QString& programDir, const QByteArray& program,
                           const std::function<bool(const struct stat&)>& isOwnRule)
{
    using Outcome = CopySwap::Outcome;
    const QDir dir(programDir);
    const QByteArray copyName = waitingCopyName(program);
    const QByteArray recordName = waitingCopyRecordName(program);
    const QString copyPath = dir.absoluteFilePath(QFile::decodeName(copyName));
    const QString recordPath = dir.absoluteFilePath(QFile::decodeName(recordName));

    // Everything below goes through the program folder's handle and the copy's own, never
    // through a link: another user who may write the folder could put a link to a file of
    // this user's there.
    const Descriptor folder(::open(QFile::encodeName(dir.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        const int err = errno;
        qCWarning(lcUpdater).noquote() << "could not open the program folder:" << programDir << errorText(err);
        return {};
    }
    // Without the caller's rule: this user's by the program folder's rule, or showing the
    // owner a file this user makes there shows (a share that maps owners), learnt once, only
    // where a file shows somebody else.
    std::optional<std::optional<uid_t>> mapped;
    const std::function<bool(const struct stat&)> isOwn =
        isOwnRule ? isOwnRule : [&folder, &mapped](const struct stat& st) {
            if (isOwnInFolder(folder.get(), st))
                return true;
            struct stat shown {};
            if (::fstat(folder.get(), &shown) != 0 || st.st_dev != shown.st_dev)
                return false;
            if (!mapped)
                mapped = newFileOwnerIn(folder.get());
            return *mapped && **mapped == st.st_uid;
        };
    // An install neither finished nor undone may still move this copy or its record, or its
    // undo have refused to take back what stands there: neither is touched.
    if (holdsJournal(folder.get())) {
        if (standsAt(folder.get(), copyName.constData()))
            qCWarning(lcUpdater).noquote() << "left" << copyPath
                                           << "as it is: the staging folder holds the journal of an install that is "
                                              "neither finished nor undone";
        return {Outcome::JournalWaits};
    }
    const auto refuse = [&](const QString& why) {
        qCWarning(lcUpdater).noquote() << "left" << copyPath << "as it is; the program it would replace stays:" << why;
        return CopySwap{Outcome::Refused};
    };
    const Descriptor held = openPlainFile(folder.get(), copyName);
    if (!held) {
        const int err = errno;
        if (err == ENOENT) {
            if (standsAt(folder.get(), recordName.constData()))
                removeRecord(folder.get(), recordName, isOwn, recordPath, false);
            return {};
        }
        return refuse(err == EEXIST || err == ELOOP ? QStringLiteral("it is not a plain file")
                                                    : QStringLiteral("it cannot be opened: %1").arg(errorText(err)));
    }
    struct stat st {};
    if (::fstat(held.get(), &st) != 0)
        return refuse(QStringLiteral("it cannot be read: %1").arg(errorText(errno)));
    const QString names = QStringLiteral("(owner %1, %2 names)").arg(st.st_uid).arg(st.st_nlink);
    // In a folder others may write, another user may make a file under its name, which this
    // user's rename would put in place of the program; a second name may be a file of this
    // user's elsewhere.
    if (!isOwn(st))
        return refuse(QStringLiteral("it is not this user's file ") + names);
    if (st.st_nlink != 1)
        return refuse(QStringLiteral("it has another name (a hard link) ") + names);
    QString why;
    const Record record = readRecord(folder.get(), recordName, isOwn, &why);
    if (!record.held)
        return refuse(why.isEmpty() ? QStringLiteral("no install left it waiting (it has no record %1)").arg(recordPath)
                                    : QStringLiteral("%1: %2").arg(why, recordPath));
    if (!hasContents(held.get(), record.size, record.sha256))
        return refuse(QStringLiteral("it does not hold what the install put there (%1 bytes, SHA-256 %2)")
                          .arg(record.size)
                          .arg(QString::fromLatin1(record.sha256.toHex())));
    // It goes in with the mode the install gave it, and may be started.
    if (!(st.st_mode & S_IXUSR) && ::fchmod(held.get(), (st.st_mode & 07777) | S_IXUSR) != 0) {
        const int err = errno;
        qCWarning(lcUpdater).noquote() << "could not make the new program executable:" << copyPath << errorText(err);
    }
    if (!sameEntry(folder.get(), copyName.constData(), held.get())) {
        qCWarning(lcUpdater).noquote() << "left" << copyPath << "as it is: something else took its name while it was checked";
        return {Outcome::Changed};
    }
    // rename() replaces the old program in one step: when it fails, the old program stays.
    if (::renameat(folder.get(), copyName.constData(), folder.get(), program.constData()) != 0) {
        const int err = errno;
        qCWarning(lcUpdater).noquote() << "could not put" << copyPath << "in place:" << errorText(err);
        return {Outcome::Failed, err};
    }
    // The rename lasts before the record goes; a record left behind goes at the next look.
    if (::fsync(folder.get()) != 0) {
        const int err = errno;
        qCWarning(lcUpdater).noquote() << "could not sync the program folder after the new program went in:"
                                       << programDir << errorText(err);
    }
    removeRecord(folder.get(), recordName, isOwn, recordPath, true);
    return {Outcome::Swapped};
}

} // namespace platform
