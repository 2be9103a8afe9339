#include "updater/installmoves.h"

#include "core/system/filewrite.h"
#include "core/system/logging.h"
#include "core/system/descriptors.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {
namespace {

using Move = InstallPlan::Move;
using Place = ProgramFolder::Place;

// Open descriptors kept free while the moves hold the staged files: for the folders and
// copies of the install and for the rest of the process.
constexpr rlim_t kSpareDescriptors = 32;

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

// The entry `name` of the folder `dir` is a plain file of this size and SHA-256: its
// handle, held so that the name can be checked to be it still; closed otherwise.
Descriptor fileWith(int dir, const QByteArray& name, qint64 size, const QByteArray& sha256)
{
    Descriptor fd = openPlainFile(dir, name);
    if (fd && !hasContents(fd.get(), size, sha256))
        fd.reset();
    return fd;
}

// Whether the plain files `a` of the folder dirA and `b` of dirB hold the same bytes: the
// same file (told while both are held), or copies.
bool sameBytes(int dirA, const QByteArray& a, int dirB, const QByteArray& b)
{
    const Descriptor fa = openPlainFile(dirA, a), fb = openPlainFile(dirB, b);
    struct stat sa {}, sb {};
    if (!fa || !fb || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    char bufferA[64 * 1024], bufferB[64 * 1024];
    for (off_t at = 0; at < sa.st_size;) {
        const ssize_t n = ::pread(fa.get(), bufferA, sizeof bufferA, at);
        if (n <= 0 || ::pread(fb.get(), bufferB, std::size_t(n), at) != n || std::memcmp(bufferA, bufferB, std::size_t(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

// Whether the entries a and b hold are one file (told while both are held).
bool sameFile(int a, int b)
{
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A second name, `to` in the folder toDir, for the entry `from` of the folder fromDir (a
// link there is kept as the link, never followed): a hard link, or where the file system
// has none, a synced copy that gets its name only once it is whole. The entry is held from
// before its second name is made, and its handle (O_PATH) returned: a move that replaces
// it goes ahead only while its name still is that entry. Closed, with *err set, where no
// second name of it could be made; a name swapped in meanwhile fails it too (EEXIST).
Descriptor keepCopy(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, int* err)
{
    Descriptor original(::openat(fromDir, from.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!original) {
        *err = errno;
        return original;
    }
    if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) == 0) {
        if (!isEntry(toDir, to, original)) {
            *err = EEXIST;
            original.reset();
        }
        return original;
    }
    const int linkErr = errno;
    const Descriptor in = openPlainFile(fromDir, from);
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !sameFile(in.get(), original.get())) {
        *err = !in ? linkErr : EEXIST;
        return {};
    }
    const QByteArray part = to + kCopyPartSuffix;
    ::unlinkat(toDir, part.constData(), 0);
    Descriptor out(::openat(toDir, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        *err = errno;
        return {};
    }
    char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *err = errno;
            return {};
        }
        if ((*err = platform::writeFully(out.get(), buffer, std::size_t(n)).error) != 0)
            return {};
    }
    // The copy gets its name only while `part` still is the file written.
    if (::fsync(out.get()) != 0 || ::fchmod(out.get(), st.st_mode & 07777) != 0) {
        *err = errno;
        return {};
    }
    if (!isEntry(toDir, part, out)) {
        *err = ENOENT;
        return {};
    }
    if (!closeWritten(out, err))
        return {};
    if (::renameat(toDir, part.constData(), toDir, to.constData()) != 0) {
        *err = errno;
        return {};
    }
    return original;
}

// Moves the file `from` of fromDir to `to` of toDir, where nothing stood a moment ago: a
// file put there meanwhile is not replaced (EEXIST). A file system that refuses the flag
// for that (EINVAL, ENOSYS: some FUSE drives) gets a plain rename after one more look. 0 or
// the errno.
int renameToMissing(int fromDir, const QByteArray& from, int toDir, const QByteArray& to)
{
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (nodeAt(toDir, to) != Node::Missing)
        return EEXIST;
    return ::renameat(fromDir, from.constData(), toDir, to.constData()) == 0 ? 0 : errno;
}

QString parentOf(const QString& path) { return path.left(path.lastIndexOf(u'/')); }

// How many descriptors the process has open, or none where /proc does not show it.
std::optional<rlim_t> descriptorsOpen()
{
    const Descriptor fds(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds)
        return std::nullopt;
    return rlim_t(platform::namesIn(fds.get()).size());
}

// Room for `wanted` moves to hold their files open at once, the staged file and the file
// it replaces: the soft limit on open descriptors raised toward the hard one while the
// object lives, and put back then (the main program started afterwards inherits it).
// moves(): how many moves may hold theirs at once, at least one.
class DescriptorRoom {
public:
    static constexpr rlim_t kPerMove = 2;

    explicit DescriptorRoom(qsizetype wanted)
    {
        moves_ = std::max<qsizetype>(wanted, 1);
        const std::optional<rlim_t> open = descriptorsOpen();
        if (::getrlimit(RLIMIT_NOFILE, &before_) != 0 || before_.rlim_cur == RLIM_INFINITY) {
            if (before_.rlim_cur != RLIM_INFINITY)
                qCWarning(lcUpdater).noquote() << "could not read the limit on open files:" << errnoText(errno);
            return;
        }
        // Where /proc does not tell how many are open, as many as a process of Qt, curl and
        // a database connection keeps.
        const rlim_t inUse = open.value_or(64) + kSpareDescriptors;
        const rlim_t needed = inUse + kPerMove * rlim_t(moves_);
        rlim_t limit = before_.rlim_cur;
        if (limit < needed) {
            rlimit raised = before_;
            raised.rlim_cur = before_.rlim_max == RLIM_INFINITY ? needed : std::min(needed, before_.rlim_max);
            if (raised.rlim_cur > limit && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                raised_ = true;
                limit = raised.rlim_cur;
            } else if (raised.rlim_cur > limit) {
                qCWarning(lcUpdater).noquote() << "could not raise the limit on open files:" << errnoText(errno);
            }
        }
        const rlim_t room = limit > inUse + kPerMove ? (limit - inUse) / kPerMove : 1;
        if (room < rlim_t(moves_)) {
            moves_ = qsizetype(room);
            qCWarning(lcUpdater).noquote() << "this process may not hold the files of all" << wanted
                                           << "moves open at once (limit" << limit << "); they are checked and held"
                                           << moves_ << "moves at a time, each batch before its moves";
        }
    }
    ~DescriptorRoom()
    {
        if (raised_ && ::setrlimit(RLIMIT_NOFILE, &before_) != 0)
            qCWarning(lcUpdater).noquote() << "could not put back the limit on open files:" << errnoText(errno);
    }
    DescriptorRoom(const DescriptorRoom&) = delete;
    DescriptorRoom& operator=(const DescriptorRoom&) = delete;

    qsizetype moves() const { return moves_; }

private:
    rlimit before_ {};
    bool raised_ = false;
    qsizetype moves_ = 1;
};

QString stagedFileChanged(const QString& path)
{
    return QStringLiteral("받아 둔 업데이트 파일이 바뀌어 설치하지 않습니다: %1").arg(path);
}

} // namespace

InstallMoves::InstallMoves(const ProgramFolder& program, StagingFolder& staging)
    : program_(program), staging_(staging)
{
}

bool InstallMoves::holdStagedFiles(const InstallPlan& plan, qsizetype from, qsizetype count, bool resumed,
                                   std::vector<Descriptor>* held, QString* error) const
{
    const qsizetype to = std::min(plan.moves.size(), from + count);
    for (qsizetype i = from; i < to; ++i) {
        const Move& m = plan.moves.at(i);
        if (resumed && nodeAt(staging_.newFolder(), StagingFolder::fileName(m.index)) == Node::Missing) {
            // Moved by the run that wrote the journal only where its destination holds it;
            // otherwise it was taken away, and the move is not made.
            const Place place = program_.placeOf(m.path);
            if (place.reached() && fileWith(place.folder.get(), place.name, m.size, m.sha256))
                continue;
            *error = stagedFileChanged(staging_.stagedFile(m.index));
            return false;
        }
        (*held)[size_t(i)] = staging_.checkedStagedFile(m.index, m.size, m.sha256);
        if (!(*held)[size_t(i)]) {
            const int err = errno;
            *error = err == EMFILE || err == ENFILE
                         ? withErrno(QStringLiteral("받아 둔 업데이트 파일을 열 수 없습니다: %1").arg(staging_.stagedFile(m.index)),
                                     err)
                         : stagedFileChanged(staging_.stagedFile(m.index));
            return false;
        }
    }
    return true;
}

bool InstallMoves::forward(const InstallPlan& plan, bool resumed, QString* error, bool* begun)
{
    // Every staged file still to move is checked and held before anything is made or
    // moved, and every file a move replaces is held from before its copy is kept until its
    // move (in batches where the process may not hold them all; see the header).
    const DescriptorRoom room(plan.moves.size());
    const qsizetype batch = room.moves();
    std::vector<Descriptor> held(size_t(plan.moves.size()));
    *begun = false;
    if (!holdStagedFiles(plan, 0, batch, resumed, &held, error))
        return false;
    *begun = true;
    // Every step below goes ahead only while this run's mark is there: a run that took this
    // one for over may have taken the install over.
    if (!staging_.stillMarked(error))
        return false;
    // What a folder on the way that is not a real folder does to the message.
    const auto brokenErr = [](const Place& p) { return nodeOf(p.brokenMode) == Node::Folder ? p.error : ENOTDIR; };
    // The folders the install makes, parents first, each in a real folder.
    for (const QString& folder : plan.folders) {
        const QString dir = program_.local(folder);
        const Place place = program_.placeOf(folder);
        if (!place.reached()) {
            *error = withErrno(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(place.broken), brokenErr(place));
            return false;
        }
        const Node n = nodeAt(place.folder.get(), place.name);
        if (n == Node::Folder)
            continue;
        if (!staging_.stillMarked(error))
            return false;
        if (n != Node::Missing || ::mkdirat(place.folder.get(), place.name.constData(), 0755) != 0) {
            const int err = n != Node::Missing ? EEXIST : errno;
            *error = withErrno(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(dir), err);
            return false;
        }
    }
    // Every file goes below real folders of the program folder, never through a link,
    // and takes the place of a file or of nothing.
    for (const Move& m : plan.moves) {
        const QString dest = program_.local(m.path);
        const Place place = program_.placeOf(m.path);
        if (!place.reached()) {
            *error = withErrno(QStringLiteral("파일을 놓을 수 없습니다: %1 (%2이(가) 폴더가 아닙니다)").arg(dest, place.broken),
                               brokenErr(place));
            return false;
        }
        const Node n = nodeAt(place.folder.get(), place.name);
        if (n == Node::Folder || n == Node::Other) {
            *error = withErrno(QStringLiteral("파일을 놓을 수 없습니다: %1").arg(dest), n == Node::Folder ? EISDIR : EEXIST);
            return false;
        }
    }
    // Each file that a move still to come replaces keeps a second name, made before the
    // moves of its batch, and is held from before that (originals). Every step below finds
    // its folder anew: one that became a link since the checks above stops it. replaces:
    // whether old/ keeps what the move's destination held; where it held nothing, the move
    // puts its file only where still nothing stands.
    std::vector<char> replaces(size_t(plan.moves.size()), 0);
    std::vector<Descriptor> originals(size_t(plan.moves.size()));
    const auto keepCopies = [&](qsizetype from) {
        for (qsizetype i = from; i < std::min(plan.moves.size(), from + batch); ++i) {
            const Move& m = plan.moves.at(i);
            const QByteArray index = StagingFolder::fileName(m.index);
            // A staged file held is moved even where its name is taken away meanwhile (the
            // move then fails, and the undo finds the destination as old/ keeps it).
            if (!held[size_t(i)] && nodeAt(staging_.newFolder(), index) == Node::Missing)
                continue;
            // A copy an earlier run kept: the file it replaces is told by its bytes.
            if (nodeAt(staging_.oldFolder(), index) != Node::Missing) {
                replaces[size_t(i)] = 1;
                continue;
            }
            const Place place = program_.placeOf(m.path);
            int err = place.reached() ? 0 : brokenErr(place);
            if (place.reached() && nodeAt(place.folder.get(), place.name) == Node::Missing)
                continue;
            if (!staging_.stillMarked(error))
                return false;
            if (err == 0)
                originals[size_t(i)] = keepCopy(place.folder.get(), place.name, staging_.oldFolder(), index, &err);
            if (!originals[size_t(i)]) {
                *error = withErrno(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(program_.local(m.path)), err);
                return false;
            }
            replaces[size_t(i)] = 1;
        }
        if (!syncFolder(staging_.oldFolder()))
            qCWarning(lcUpdater).noquote() << "could not sync" << staging_.path() + QStringLiteral("/old")
                                           << errnoText(staging_.oldFolder() >= 0 ? errno : ENOENT)
                                           << "(the copies of the files the moves replace may not outlast a power cut)";
        return true;
    };
    // The moves, each one rename that replaces one file: only the file checked and held
    // goes in, while its name still is that file, and only where its destination still is
    // the file whose copy old/ keeps (held; a copy an earlier run kept is compared by its
    // bytes), or nothing. Nothing else is read between them.
    for (qsizetype i = 0; i < plan.moves.size(); ++i) {
        if (!staging_.stillMarked(error) ||
            (i % batch == 0 && ((i > 0 && !holdStagedFiles(plan, i, batch, resumed, &held, error)) || !keepCopies(i))))
            return false;
        const Move& m = plan.moves.at(i);
        const QByteArray index = StagingFolder::fileName(m.index);
        const QString dest = program_.local(m.path);
        const Descriptor staged = std::move(held[size_t(i)]);
        const Descriptor original = std::move(originals[size_t(i)]);
        if (!resumed && beforeMove_)
            beforeMove_(int(i), dest);
        if (staged) {
            const Place place = program_.placeOf(m.path);
            // Finishing another run's install, the file held may have been moved into place
            // meanwhile by that run itself, stopped (a suspended computer) right before this
            // move and gone on after this run took its install over: where the destination is
            // the very file held, that move is made.
            const auto movedByThatRun = [&] {
                const bool moved = resumed && place.reached() && isEntry(place.folder.get(), place.name, staged);
                if (moved)
                    qCInfo(lcUpdater).noquote() << "the run whose install this is moved" << dest
                                                << "into place itself; taken as moved";
                return moved;
            };
            int err = 0;
            if (!isEntry(staging_.newFolder(), index, staged)) {
                if (!movedByThatRun()) {
                    *error = stagedFileChanged(staging_.stagedFile(m.index));
                    return false;
                }
            } else if (!place.reached())
                err = brokenErr(place);
            else if (!replaces[size_t(i)] || nodeAt(place.folder.get(), place.name) == Node::Missing)
                err = renameToMissing(staging_.newFolder(), index, place.folder.get(), place.name);
            else if (original ? !isEntry(place.folder.get(), place.name, original)
                              : !sameBytes(place.folder.get(), place.name, staging_.oldFolder(), index))
                err = EEXIST;
            else if (::renameat(staging_.newFolder(), index.constData(), place.folder.get(),
                                place.name.constData()) != 0)
                err = errno;
            if (err != 0 && movedByThatRun())
                err = 0;
            if (err == EEXIST) {
                *error = QStringLiteral("설치하는 사이에 %1에 다른 것이 놓여 그것을 그대로 두고 설치하지 않습니다").arg(dest);
                return false;
            }
            if (err != 0) {
                *error = withErrno(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(dest), err);
                return false;
            }
        } else if (nodeAt(staging_.newFolder(), index) != Node::Missing) {
            // Put there after the check, where an earlier run had moved the file staged.
            *error = stagedFileChanged(staging_.stagedFile(m.index));
            return false;
        }
        if (!resumed && afterMove_ && !afterMove_(int(i), dest)) {
            *error = withErrno(QStringLiteral("설치가 %1 다음에서 멈추었습니다").arg(dest), EINTR);
            return false;
        }
        if (resumed && afterResumedMove_)
            afterResumedMove_(int(i), dest);
    }
    return true;
}

bool InstallMoves::backward(const InstallPlan& plan, QString* error)
{
    // Last move first: the new file goes back to its staging name, then the file it
    // replaced gets its name back. A move that was never made leaves its destination as
    // it is. Each step can be made again after an end half-way. Only the file the move
    // put there goes back, never through a link: whatever else stands there, or on the
    // way there, stays, and the undo is not done until it is out of the way.
    QStringList inTheWay;
    int step = 0;
    for (auto it = plan.moves.crbegin(); it != plan.moves.crend(); ++it, ++step) {
        if (!staging_.stillMarked(error))
            return false;
        const QByteArray index = StagingFolder::fileName(it->index);
        const QString dest = program_.local(it->path);
        const Place place = program_.placeOf(it->path);
        const bool moved = nodeAt(staging_.newFolder(), index) == Node::Missing;
        if (!place.reached()) {
            if (moved)
                inTheWay << QStringLiteral("%1 (%2)").arg(place.broken, nodeText(nodeOf(place.brokenMode)));
            continue;
        }
        const int folder = place.folder.get();
        if (moved) {
            const Node n = nodeAt(folder, place.name);
            const Descriptor installed =
                n == Node::File ? fileWith(folder, place.name, it->size, it->sha256) : Descriptor();
            if (n != Node::Missing && !isEntry(folder, place.name, installed)) {
                // A staged file taken away before its move leaves the destination holding
                // what old/ keeps of it: that move was never made.
                if (n != Node::File || !sameBytes(folder, place.name, staging_.oldFolder(), index)) {
                    inTheWay << QStringLiteral("%1 (%2)").arg(dest, nodeText(n));
                    continue;
                }
            } else if (n != Node::Missing &&
                       ::renameat(folder, place.name.constData(), staging_.newFolder(), index.constData()) != 0) {
                const int err = errno;
                *error = withErrno(QStringLiteral("바꾼 파일을 되돌릴 수 없습니다: %1").arg(dest), err);
                return false;
            }
        }
        // The file the move replaced goes back only where still nothing stands: what was put
        // there meanwhile stays, and so does the copy, until it is out of the way. A run whose
        // mark went while it took the new file back puts nothing back.
        if (nodeAt(staging_.oldFolder(), index) != Node::Missing && nodeAt(folder, place.name) == Node::Missing) {
            if (beforePutBack_)
                beforePutBack_(dest);
            if (!staging_.stillMarked(error))
                return false;
            const int err = renameToMissing(staging_.oldFolder(), index, folder, place.name);
            if (err == EEXIST) {
                inTheWay << QStringLiteral("%1 (%2)").arg(dest, nodeText(nodeAt(folder, place.name)));
                continue;
            }
            if (err != 0) {
                *error = withErrno(QStringLiteral("바꾼 파일을 되돌릴 수 없습니다: %1").arg(dest), err);
                return false;
            }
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
        const QString dir = program_.local(*it);
        const Place place = program_.placeOf(*it);
        if (!place.reached() || nodeAt(place.folder.get(), place.name) != Node::Folder)
            continue;
        if (!staging_.stillMarked(error))
            return false;
        if (::unlinkat(place.folder.get(), place.name.constData(), AT_REMOVEDIR) != 0) {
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

void InstallMoves::syncFolders(const InstallPlan& plan) const
{
    QSet<QString> folders{QString()};
    for (const Move& m : plan.moves)
        folders.insert(parentOf(m.path));
    for (const QString& folder : plan.folders)
        folders.insert(parentOf(folder));
    for (const QString& folder : std::as_const(folders)) {
        // A folder that is gone (one the undo removed) holds nothing to sync; one that cannot
        // be reached (a link in its place, or on the way) may hold a move that does not last.
        const Place place = program_.folderAt(folder);
        if (!place.reached() && place.error == ENOENT)
            qCInfo(lcUpdater).noquote() << "did not sync" << program_.local(folder) << "as it is gone:" << place.broken;
        else if (!place.reached())
            qCWarning(lcUpdater).noquote() << "could not reach" << program_.local(folder)
                                           << "to sync it:" << place.broken << errnoText(place.error);
        else if (!syncFolder(place.folder.get()))
            qCWarning(lcUpdater).noquote() << "could not sync" << program_.local(folder) << errnoText(errno);
    }
}

} // namespace updater
