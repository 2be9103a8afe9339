#include "updater/stagedinstall.h"

#include "core/system/filewrite.h"
#include "core/system/logging.h"
#include "updater/manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {
namespace {

// Version 2 names the folders the install makes and the size and SHA-256 of every file it
// moves; a journal of another version is one this updater cannot read.
const QByteArray kJournalHeader = "copyprobe install journal 2";
constexpr int kMaxMoves = 1000000;

QByteArray nativeName(const QString& path) { return QFile::encodeName(path); }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString withErrno(const QString& what, int err) { return QStringLiteral("%1 (%2)").arg(what, errnoText(err)); }

// What a path holds, links not followed.
enum class Node { Missing, File, Folder, Link, Other };

Node nodeAt(const QString& path)
{
    struct stat st {};
    if (::lstat(nativeName(path).constData(), &st) != 0)
        return Node::Missing;
    if (S_ISREG(st.st_mode))
        return Node::File;
    if (S_ISDIR(st.st_mode))
        return Node::Folder;
    return S_ISLNK(st.st_mode) ? Node::Link : Node::Other;
}

// What stands at a destination, in the words of a message.
QString nodeText(Node n)
{
    switch (n) {
    case Node::Folder:
        return QStringLiteral("폴더");
    case Node::Link:
        return QStringLiteral("심볼릭 링크");
    case Node::File:
        return QStringLiteral("설치한 것과 크기나 내용이 다른 파일");
    case Node::Other:
        return QStringLiteral("파일이 아닌 항목");
    case Node::Missing:
        break;
    }
    return QStringLiteral("없음");
}

// The file at `path` (a link is not followed) has this size and SHA-256.
bool isFile(const QString& path, qint64 size, const QByteArray& sha256)
{
    const int fd = ::open(nativeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
    if (same) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        char buffer[64 * 1024];
        for (ssize_t n; same && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                same = false;
            else
                hash.addData(QByteArrayView(buffer, n));
        }
        same = same && hash.result() == sha256;
    }
    ::close(fd);
    return same;
}

// Makes the names last that were made or removed in the folder.
bool syncFolder(const QString& dir)
{
    const int fd = ::open(nativeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes a new file whole and syncs it before it is closed.
bool writeSynced(const QString& path, const QByteArray& bytes, int* err)
{
    const int fd = ::open(nativeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    if (platform::writeAll(fd, bytes.constData(), std::size_t(bytes.size()), err) != std::size_t(bytes.size())) {
        if (*err == 0)
            *err = EIO;
        ::close(fd);
        return false;
    }
    if (::fsync(fd) != 0) {
        *err = errno;
        ::close(fd);
        return false;
    }
    return ::close(fd) == 0 || (*err = errno, false);
}

// A second name for the file at `from`: a hard link, or where the file system has none,
// a synced copy that gets its name only once it is whole.
bool keepCopy(const QString& from, const QString& to, int* err)
{
    if (::link(nativeName(from).constData(), nativeName(to).constData()) == 0)
        return true;
    const int linkErr = errno;
    if (nodeAt(from) != Node::File) {
        *err = linkErr;
        return false;
    }
    const QString part = to + QStringLiteral(".part");
    ::unlink(nativeName(part).constData());
    QFile in(from);
    QFile out(part);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *err = linkErr;
        return false;
    }
    char buffer[64 * 1024];
    for (qint64 n; (n = in.read(buffer, sizeof buffer)) != 0;) {
        if (n < 0 || out.write(buffer, n) != n) {
            *err = EIO;
            return false;
        }
    }
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        *err = errno ? errno : EIO;
        return false;
    }
    out.setPermissions(in.permissions());
    out.close();
    if (std::rename(nativeName(part).constData(), nativeName(to).constData()) != 0) {
        *err = errno;
        return false;
    }
    return true;
}

QString parentOf(const QString& path) { return path.left(path.lastIndexOf(u'/')); }

} // namespace

StagedInstall::StagedInstall(const QString& programDir)
    : programDir_(programDir.endsWith(u'/') ? programDir : programDir + u'/'),
      staging_(programDir_ + kStagingFolder)
{
}

QString StagedInstall::stagedFile(int index) const { return staging_ + QStringLiteral("/new/") + QString::number(index); }

QString StagedInstall::local(const QString& path) const { return programDir_ + path.mid(1); }

QString StagedInstall::brokenParent(const QString& path) const
{
    for (qsizetype slash = path.indexOf(u'/', 1); slash > 0; slash = path.indexOf(u'/', slash + 1)) {
        const QString dir = local(path.left(slash));
        if (nodeAt(dir) != Node::Folder)
            return dir;
    }
    return QString();
}

QString StagedInstall::journalPath() const { return staging_ + QStringLiteral("/journal"); }

QString StagedInstall::undoJournalPath() const { return staging_ + QStringLiteral("/journal.undo"); }

void StagedInstall::discard()
{
    const Node n = nodeAt(staging_);
    if (n == Node::Missing)
        return;
    if (n == Node::Folder && (nodeAt(journalPath()) != Node::Missing || nodeAt(undoJournalPath()) != Node::Missing)) {
        qCWarning(lcUpdater).noquote() << "the staging folder holds an unfinished install; kept for the next run:"
                                       << staging_;
        return;
    }
    // A link in its place is removed, never followed.
    const bool removed = n == Node::Folder ? QDir(staging_).removeRecursively() : QFile::remove(staging_);
    if (!removed)
        qCWarning(lcUpdater).noquote() << "could not remove the staging folder" << staging_;
}

bool StagedInstall::prepare(QString* error, bool overDamaged)
{
    Plan plan;
    bool undoing = false;
    QString why;
    if (overDamaged && nodeAt(staging_) == Node::Folder && !readJournalOf(&plan, &undoing, &why)) {
        qCWarning(lcUpdater).noquote() << "removing the staging folder of an install whose journal cannot be read:"
                                       << why;
        if (!QDir(staging_).removeRecursively())
            qCWarning(lcUpdater).noquote() << "could not remove the staging folder" << staging_;
    }
    discard();
    if (nodeAt(staging_) != Node::Missing) {
        *error = QStringLiteral("지난 업데이트가 끝나지 않았습니다: %1").arg(staging_);
        return false;
    }
    for (const QString& dir : {staging_, staging_ + QStringLiteral("/new"), staging_ + QStringLiteral("/old")}) {
        if (::mkdir(nativeName(dir).constData(), 0700) != 0) {
            const int err = errno;
            *error = withErrno(dir, err);
            return false;
        }
    }
    return true;
}

bool StagedInstall::writeJournal(const Plan& plan, QString* error)
{
    QByteArray text = kJournalHeader + '\n';
    for (const QString& folder : plan.folders)
        text += "made " + folder.toUtf8() + '\n';
    for (const Move& m : plan.moves)
        text += "move " + QByteArray::number(m.index) + ' ' + QByteArray::number(m.size) + ' ' + m.sha256.toHex() +
                ' ' + m.path.toUtf8() + '\n';
    // The staged files' names first, then the journal, which names them.
    const QString part = journalPath() + QStringLiteral(".part");
    ::unlink(nativeName(part).constData());
    int err = 0;
    if (!syncFolder(staging_ + QStringLiteral("/new")) || !writeSynced(part, text, &err) ||
        std::rename(nativeName(part).constData(), nativeName(journalPath()).constData()) != 0 ||
        !syncFolder(staging_)) {
        if (err == 0)
            err = errno;
        *error = withErrno(QStringLiteral("설치 기록을 쓸 수 없습니다: %1").arg(journalPath()), err);
        ::unlink(nativeName(journalPath()).constData());
        return false;
    }
    return true;
}

bool StagedInstall::readJournal(const QString& file, Plan* plan, QString* error) const
{
    QFile f(file);
    const auto bad = [&](const QString& why) {
        *error = QStringLiteral("설치 기록 %1을(를) 읽을 수 없습니다: %2").arg(file, why);
        return false;
    };
    if (!f.open(QIODevice::ReadOnly))
        return bad(f.errorString());
    const QByteArray text = f.read(64 * 1024 * 1024);
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || lines.first() != kJournalHeader || !lines.last().isEmpty())
        return bad(QStringLiteral("형식이 맞지 않습니다"));
    lines.removeLast();
    const auto ours = [](const QString& path) {
        const QString staging = u'/' + kStagingFolder;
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
            plan->moves << Move{index, *path, size, sha256};
        } else {
            return bad(where);
        }
    }
    return true;
}

bool StagedInstall::readJournalOf(Plan* plan, bool* undoing, QString* error) const
{
    *undoing = nodeAt(undoJournalPath()) != Node::Missing;
    return readJournal(*undoing ? undoJournalPath() : journalPath(), plan, error);
}

bool StagedInstall::forward(const Plan& plan, bool withHook, QString* error)
{
    // The folders the install makes, parents first, each in a real folder.
    for (const QString& folder : plan.folders) {
        const QString dir = local(folder);
        const QString broken = brokenParent(folder);
        if (!broken.isEmpty()) {
            *error = withErrno(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(broken), ENOTDIR);
            return false;
        }
        const Node n = nodeAt(dir);
        if (n == Node::Folder)
            continue;
        if (n != Node::Missing || ::mkdir(nativeName(dir).constData(), 0755) != 0) {
            const int err = n != Node::Missing ? EEXIST : errno;
            *error = withErrno(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(dir), err);
            return false;
        }
    }
    // Every file goes below real folders of the program folder, never through a link,
    // and takes the place of a file or of nothing.
    for (const Move& m : plan.moves) {
        const QString dest = local(m.path);
        if (const QString broken = brokenParent(m.path); !broken.isEmpty()) {
            *error = withErrno(QStringLiteral("파일을 놓을 수 없습니다: %1 (%2이(가) 폴더가 아닙니다)").arg(dest, broken),
                               ENOTDIR);
            return false;
        }
        const Node n = nodeAt(dest);
        if (n == Node::Folder || n == Node::Other) {
            *error = withErrno(QStringLiteral("파일을 놓을 수 없습니다: %1").arg(dest), n == Node::Folder ? EISDIR : EEXIST);
            return false;
        }
    }
    // Each file that a move still to come replaces keeps a second name.
    const QString old = staging_ + QStringLiteral("/old/");
    for (const Move& m : plan.moves) {
        const QString kept = old + QString::number(m.index);
        const QString dest = local(m.path);
        if (nodeAt(stagedFile(m.index)) == Node::Missing || nodeAt(kept) != Node::Missing ||
            nodeAt(dest) == Node::Missing)
            continue;
        int err = 0;
        if (!keepCopy(dest, kept, &err)) {
            *error = withErrno(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(dest), err);
            return false;
        }
    }
    syncFolder(old);
    // The moves, each one rename that replaces one file.
    for (qsizetype i = 0; i < plan.moves.size(); ++i) {
        const Move& m = plan.moves.at(i);
        const QString staged = stagedFile(m.index);
        const QString dest = local(m.path);
        if (nodeAt(staged) != Node::Missing &&
            std::rename(nativeName(staged).constData(), nativeName(dest).constData()) != 0) {
            const int err = errno;
            *error = withErrno(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(dest), err);
            return false;
        }
        if (withHook && afterMove_ && !afterMove_(int(i), dest)) {
            *error = withErrno(QStringLiteral("설치가 %1 다음에서 멈추었습니다").arg(dest), EINTR);
            return false;
        }
    }
    return true;
}

bool StagedInstall::startUndo(QString* error)
{
    if (nodeAt(undoJournalPath()) != Node::Missing)
        return true;
    if (std::rename(nativeName(journalPath()).constData(), nativeName(undoJournalPath()).constData()) != 0 ||
        !syncFolder(staging_)) {
        const int err = errno;
        *error = withErrno(QStringLiteral("설치 기록을 바꿀 수 없습니다: %1").arg(journalPath()), err);
        return false;
    }
    return true;
}

bool StagedInstall::backward(const Plan& plan, QString* error)
{
    // Last move first: the new file goes back to its staging name, then the file it
    // replaced gets its name back. A move that was never made leaves its destination as
    // it is. Each step can be made again after an end half-way. Only the file the move
    // put there goes back, never through a link: whatever else stands there, or on the
    // way there, stays, and the undo is not done until it is out of the way.
    const QString old = staging_ + QStringLiteral("/old/");
    QStringList inTheWay;
    int step = 0;
    for (auto it = plan.moves.crbegin(); it != plan.moves.crend(); ++it, ++step) {
        const QString staged = stagedFile(it->index);
        const QString kept = old + QString::number(it->index);
        const QString dest = local(it->path);
        const QString broken = brokenParent(it->path);
        const bool moved = nodeAt(staged) == Node::Missing;
        if (!broken.isEmpty()) {
            if (moved)
                inTheWay << QStringLiteral("%1 (%2)").arg(broken, nodeText(nodeAt(broken)));
            continue;
        }
        if (moved) {
            const Node n = nodeAt(dest);
            if (n != Node::Missing && !(n == Node::File && isFile(dest, it->size, it->sha256))) {
                inTheWay << QStringLiteral("%1 (%2)").arg(dest, nodeText(n));
                continue;
            }
            if (n != Node::Missing && std::rename(nativeName(dest).constData(), nativeName(staged).constData()) != 0) {
                const int err = errno;
                *error = withErrno(QStringLiteral("바꾼 파일을 되돌릴 수 없습니다: %1").arg(dest), err);
                return false;
            }
        }
        if (nodeAt(kept) != Node::Missing && nodeAt(dest) == Node::Missing &&
            std::rename(nativeName(kept).constData(), nativeName(dest).constData()) != 0) {
            const int err = errno;
            *error = withErrno(QStringLiteral("바꾼 파일을 되돌릴 수 없습니다: %1").arg(dest), err);
            return false;
        }
        if (afterUndo_)
            afterUndo_(step, dest);
    }
    if (!inTheWay.isEmpty()) {
        inTheWay.removeDuplicates();
        *error = QStringLiteral("설치가 놓은 파일이 아닌 것이 그 자리나 그리로 가는 경로에 있어 되돌리지 않고 그대로 두었습니다: %1. "
                                "이것을 프로그램 폴더 밖으로 옮기면 다음 실행에서 되돌리기를 마칩니다.")
                     .arg(inTheWay.join(QStringLiteral(", ")));
        return false;
    }
    // The folders the install made, while they are empty; a folder that now holds what
    // someone else put there stays.
    for (auto it = plan.folders.crbegin(); it != plan.folders.crend(); ++it) {
        const QString dir = local(*it);
        if (!brokenParent(*it).isEmpty() || nodeAt(dir) != Node::Folder)
            continue;
        if (::rmdir(nativeName(dir).constData()) != 0) {
            const int err = errno;
            if (err == ENOTEMPTY || err == EEXIST)
                qCInfo(lcUpdater).noquote() << "kept the folder the install made; it holds other files now:" << dir;
            else
                qCWarning(lcUpdater).noquote() << "could not remove the folder the install made:" << dir
                                               << errnoText(err);
        }
    }
    return true;
}

bool StagedInstall::close(const Plan& plan, const QString& journal, QString* error)
{
    // The moves last before the journal that could redo or undo them goes.
    QSet<QString> folders{programDir_};
    for (const Move& m : plan.moves)
        if (brokenParent(m.path).isEmpty())
            folders.insert(parentOf(local(m.path)));
    for (const QString& folder : plan.folders)
        if (brokenParent(folder).isEmpty())
            folders.insert(parentOf(local(folder)));
    for (const QString& folder : std::as_const(folders)) {
        if (nodeAt(folder) == Node::Folder && !syncFolder(folder)) {
            const int err = errno;
            qCWarning(lcUpdater).noquote() << "could not sync" << folder << errnoText(err);
        }
    }
    for (const QString& file : {journal, journalPath(), undoJournalPath()}) {
        if (::unlink(nativeName(file).constData()) != 0 && errno != ENOENT) {
            const int err = errno;
            *error = withErrno(QStringLiteral("설치 기록을 지울 수 없습니다: %1").arg(file), err);
            return false;
        }
    }
    syncFolder(staging_);
    discard();
    return true;
}

bool StagedInstall::rollBack(const Plan& plan, QString* error)
{
    return startUndo(error) && backward(plan, error) && close(plan, undoJournalPath(), error);
}

bool StagedInstall::install(const QStringList& folders, const QList<Move>& moves, QString* error)
{
    // The journal names the folders that are not there yet: those alone are the install's.
    Plan plan{{}, moves};
    for (const QString& folder : folders) {
        const QString broken = brokenParent(folder);
        const Node n = broken.isEmpty() ? nodeAt(local(folder)) : Node::Missing;
        if (n == Node::Missing)
            plan.folders << folder;
        else if (n != Node::Folder) {
            *error = withErrno(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(local(folder)), EEXIST);
            discard();
            return false;
        }
    }
    if (!writeJournal(plan, error)) {
        discard();
        return false;
    }
    const bool stopped = afterJournal_ && !afterJournal_();
    if (stopped)
        *error = withErrno(QStringLiteral("설치가 설치 기록 다음에서 멈추었습니다"), EINTR);
    if (stopped || !forward(plan, true, error)) {
        QString undoError;
        if (!rollBack(plan, &undoError)) {
            qCWarning(lcUpdater).noquote() << "undoing the install failed; the next run goes on with it:" << undoError;
            *error += QStringLiteral("; ") + undoError;
        }
        return false;
    }
    QString closeError;
    if (!close(plan, journalPath(), &closeError))
        qCWarning(lcUpdater).noquote() << "the release is in place, but" << closeError;
    return true;
}

StagedInstall::Recovery StagedInstall::recover(QString* error)
{
    const Node n = nodeAt(staging_);
    if (n != Node::Folder) {
        discard();
        return Recovery::Nothing;
    }
    if (nodeAt(undoJournalPath()) == Node::Missing && nodeAt(journalPath()) == Node::Missing) {
        // A run that ended before its moves: its staged files go.
        discard();
        return Recovery::Nothing;
    }
    Plan plan;
    bool undoing = false;
    if (!readJournalOf(&plan, &undoing, error))
        return Recovery::Damaged;
    for (const QString& sub : {QStringLiteral("/new"), QStringLiteral("/old")}) {
        if (nodeAt(staging_ + sub) != Node::Folder) {
            *error = withErrno(QStringLiteral("업데이트 폴더가 바뀌었습니다: %1").arg(staging_ + sub), ENOTDIR);
            return Recovery::Unfinished;
        }
    }
    if (undoing) {
        if (backward(plan, error) && close(plan, undoJournalPath(), error)) {
            *error = QStringLiteral("지난 업데이트를 되돌렸습니다.");
            return Recovery::RolledBack;
        }
        return Recovery::Unfinished;
    }
    if (forward(plan, false, error)) {
        QString closeError;
        if (!close(plan, journalPath(), &closeError))
            qCWarning(lcUpdater).noquote() << "the release is in place, but" << closeError;
        return Recovery::Completed;
    }
    QString undoError;
    if (rollBack(plan, &undoError))
        return Recovery::RolledBack;
    *error += QStringLiteral("; ") + undoError;
    return Recovery::Unfinished;
}

} // namespace updater
