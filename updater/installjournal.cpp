#include "updater/installjournal.h"

#include "core/system/filewrite.h"
#include "core/system/logging.h"
#include "core/system/journalnames.h"
#include "updater/manifest.h"
#include "updater/programfolder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace updater {
namespace {

// Version 2 names the folders the install makes and the size and SHA-256 of every file it
// moves; a journal of another version is one this updater cannot read.
const QByteArray kJournalHeader = "copyprobe install journal 2";
constexpr int kMaxMoves = 1000000;
constexpr qint64 kMaxJournalBytes = 64 * 1024 * 1024;

// Writes a new file `name` of the folder `dir` whole and syncs it: *err is 0, or the errno
// of the failure. Its handle, kept open until the name has been checked to be it, is
// returned whenever the file was made, written whole or not, so that a file left half
// written is told as the one made; closed where it could not be made.
Descriptor writeSynced(int dir, const QByteArray& name, const QByteArray& bytes, int* err)
{
    Descriptor fd(::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        *err = errno;
        return fd;
    }
    // A write past the file-size limit fails (EFBIG) instead of ending the updater.
    if ((*err = platform::writeFully(fd.get(), bytes.constData(), std::size_t(bytes.size())).error) == 0 &&
        ::fsync(fd.get()) != 0)
        *err = errno;
    return fd;
}

} // namespace

const QByteArray InstallJournal::kName = platform::kJournalName;
const QByteArray InstallJournal::kUndoName = platform::kUndoJournalName;
const QByteArray InstallJournal::kPartName = QByteArray(platform::kJournalName) + ".part";

InstallJournal::InstallJournal(int staging, const QString& stagingPath) : staging_(staging), stagingPath_(stagingPath)
{
}

QString InstallJournal::pathOf(const QByteArray& name) const { return stagingPath_ + u'/' + QString::fromLatin1(name); }

bool InstallJournal::write(const InstallPlan& plan, int stagedFiles, QString* error)
{
    QByteArray text = kJournalHeader + '\n';
    for (const QString& folder : plan.folders)
        text += "made " + folder.toUtf8() + '\n';
    for (const InstallPlan::Move& m : plan.moves)
        text += "move " + QByteArray::number(m.index) + ' ' + QByteArray::number(m.size) + ' ' + m.sha256.toHex() +
                ' ' + m.path.toUtf8() + '\n';
    // The staged files' names first, then the journal, which names them.
    const int staging = staging_;
    const QByteArray& part = kPartName;
    if (staging >= 0)
        ::unlinkat(staging, part.constData(), 0);
    int err = staging < 0 ? ENOENT : 0;
    // The journal gets its name only while `part` still is the file written. A second
    // handle on it is held from its making to the end, whatever fails: a failure removes
    // this file alone, under whichever name it has, and a file is told by its inode number
    // only while it is held.
    Descriptor written, held;
    if (err == 0 && !syncFolder(stagedFiles))
        err = errno;
    if (err == 0 && (written = writeSynced(staging, part, text, &err)) &&
        !(held = Descriptor(::fcntl(written.get(), F_DUPFD_CLOEXEC, 0))) && err == 0)
        err = errno;
    const bool ok = err == 0 && (isEntry(staging, part, written) || (err = ENOENT, false)) &&
                    closeWritten(written, &err) &&
                    (::renameat(staging, part.constData(), staging, kName.constData()) == 0 || (err = errno, false)) &&
                    (syncFolder(staging) || (err = errno, false));
    if (!ok) {
        *error = withErrno(QStringLiteral("설치 기록을 쓸 수 없습니다: %1").arg(pathOf(kName)), err);
        // The name that still is the file is told while it is held, and removed once it is
        // closed: a FUSE drive keeps a removed file that is still open as a hidden file of its
        // own, which no install puts there.
        const Descriptor& file = held ? held : written;
        QByteArray ours;
        for (const QByteArray& name : {part, kName})
            if (ours.isEmpty() && isEntry(staging, name, file))
                ours = name;
        written.reset();
        held.reset();
        if (!ours.isEmpty())
            ::unlinkat(staging, ours.constData(), 0);
        return false;
    }
    return true;
}

bool InstallJournal::readFrom(const QByteArray& name, InstallPlan* plan, QString* error) const
{
    const QString file = pathOf(name);
    const auto bad = [&](const QString& why) {
        *error = QStringLiteral("설치 기록 %1을(를) 읽을 수 없습니다: %2").arg(file, why);
        return false;
    };
    // Opened without waiting: a pipe under the journal's name is a journal that cannot be read.
    const Descriptor fd = openPlainFile(staging_, name);
    if (!fd)
        return bad(errno == EEXIST ? QStringLiteral("파일이 아닙니다(파이프나 장치 같은 것이 그 이름으로 있습니다)") : errnoText(errno));
    QByteArray text;
    char buffer[64 * 1024];
    for (ssize_t n; text.size() < kMaxJournalBytes && (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return bad(errnoText(errno));
        text.append(buffer, std::min<qint64>(n, kMaxJournalBytes - text.size()));
    }
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || lines.first() != kJournalHeader || !lines.last().isEmpty())
        return bad(QStringLiteral("형식이 맞지 않습니다"));
    lines.removeLast();
    const auto ours = [](const QString& path) {
        const QString staging = u'/' + QString::fromLatin1(platform::kStagingFolderName);
        return path == staging || path.startsWith(staging + u'/');
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const QString where = QStringLiteral("%1번째 줄").arg(i + 1);
        if (line.startsWith("made ")) {
            const auto path = readReleasePath(line.mid(5));
            if (!path || ours(*path))
                return bad(where);
            plan->folders << *path;
        } else if (line.startsWith("move ")) {
            // move <n> <size> <sha-256 in hex> <path>
            const QList<QByteArray> parts = line.mid(5).split(' ');
            if (parts.size() < 4)
                return bad(where);
            bool indexOk = false, sizeOk = false;
            const int index = parts.at(0).toInt(&indexOk);
            const qint64 size = parts.at(1).toLongLong(&sizeOk);
            const QByteArray sha256 = QByteArray::fromHex(parts.at(2));
            const qsizetype pathAt = 5 + parts.at(0).size() + parts.at(1).size() + parts.at(2).size() + 3;
            const auto path = readReleasePath(line.mid(pathAt));
            if (!indexOk || index < 0 || index >= kMaxMoves || !sizeOk || size < 0 || sha256.size() != 32 ||
                parts.at(2).size() != 64 || !path || ours(*path))
                return bad(where);
            plan->moves << InstallPlan::Move{index, *path, size, sha256};
        } else {
            return bad(where);
        }
    }
    return true;
}

bool InstallJournal::read(InstallPlan* plan, JournalDirection* direction, QString* error) const
{
    const bool undoing = nodeAt(staging_, kUndoName) != Node::Missing;
    *direction = undoing ? JournalDirection::Undoing : JournalDirection::Forwards;
    return readFrom(undoing ? kUndoName : kName, plan, error);
}

bool InstallJournal::startUndo(QString* error)
{
    const int staging = staging_;
    if (nodeAt(staging, kUndoName) != Node::Missing)
        return true;
    if (staging < 0 || ::renameat(staging, kName.constData(), staging, kUndoName.constData()) != 0 ||
        !syncFolder(staging)) {
        const int err = staging < 0 ? ENOENT : errno;
        *error = withErrno(QStringLiteral("설치 기록을 바꿀 수 없습니다: %1").arg(pathOf(kName)), err);
        return false;
    }
    return true;
}

bool InstallJournal::remove(JournalDirection followed, QString* error)
{
    const int staging = staging_;
    for (const QByteArray& name : {followed == JournalDirection::Undoing ? kUndoName : kName, kName, kUndoName}) {
        if (staging < 0 || (::unlinkat(staging, name.constData(), 0) != 0 && errno != ENOENT)) {
            const int err = staging < 0 ? ENOENT : errno;
            *error = withErrno(QStringLiteral("설치 기록을 지울 수 없습니다: %1").arg(pathOf(name)), err);
            return false;
        }
    }
    if (!syncFolder(staging))
        qCWarning(lcUpdater).noquote() << "could not sync" << stagingPath_ << "after the journal went:"
                                       << errnoText(errno);
    return true;
}

} // namespace updater
