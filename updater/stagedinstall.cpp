#include "updater/stagedinstall.h"

#include "core/system/filewrite.h"
#include "core/system/logging.h"
#include "core/system/descriptors.h"
#include "core/system/savefolders.h"
#include "core/system/waitingcopy.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <fcntl.h>
#include <optional>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {
namespace {

// The names inside the staging folder.
const QByteArray kNew = "new";
const QByteArray kOld = "old";
// The file a folder of the staging folder shows its owner through where it shows somebody
// else (platform::isOwnNewFolder); made and removed at once.
const QByteArray kOwnerProbe = "owner.probe";
// What the mark of the run that made or took over the staging folder is called: this, then
// the run's mark (platform::runMark()).
const QByteArray kRunMarkPrefix = "run-";

// Open descriptors kept free while the moves hold the staged files: for the folders and
// copies of the install and for the rest of the process.
constexpr rlim_t kSpareDescriptors = 32;

QString foreignFolder(const QString& path)
{
    return QStringLiteral("업데이트 폴더 %1이(가) 다른 사용자의 것이어서 쓰지 않고 그대로 둡니다").arg(path);
}

// A folder the install made that the drive shows as somebody else's, removed again.
QString refusedFolder(const QString& path, uid_t owner)
{
    return QStringLiteral("업데이트 폴더 %1을(를) 만들었지만 이 드라이브가 그 폴더를 다른 사용자(사용자 번호 %2)의 것으로 "
                          "보여 주어 쓰지 않고 지웠습니다")
        .arg(path)
        .arg(owner);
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

QByteArray indexName(int index) { return QByteArray::number(index); }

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
    const QByteArray part = to + ".part";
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

// Whether a file of new/ or old/ may have this name: a move's number, the name its copy
// is written under until it is whole, or the owner probe.
bool isStagedName(const std::string& name)
{
    if (name == kOwnerProbe.toStdString())
        return true;
    const std::string number = name.ends_with(".part") ? name.substr(0, name.size() - 5) : name;
    return !number.empty() && number.size() <= 7 &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether an entry of the staging folder may have this name as the mark of a run.
bool isRunMarkName(const std::string& name)
{
    return name.starts_with(kRunMarkPrefix.toStdString()) &&
           platform::readRunMark(name.substr(std::size_t(kRunMarkPrefix.size()))).present;
}

using platform::hasJournal;

// The later of two times.
timespec later(const timespec& a, const timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec) ? a : b;
}

// The latest change what a run writes in the staging folder that `staging` holds shows: its
// journal, new/ and old/ and what they hold (while a run fetches or moves files, they keep
// changing). Marks are left out, and so is the staging folder itself, which a mark made or
// removed changes.
timespec latestWrite(int staging)
{
    timespec latest {};
    const auto raise = [&](int dir, const char* name) {
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            latest = later(latest, st.st_mtim);
    };
    for (const QByteArray& name : {InstallJournal::kName, InstallJournal::kUndoName, InstallJournal::kPartName})
        raise(staging, name.constData());
    for (const QByteArray& name : {kNew, kOld}) {
        raise(staging, name.constData());
        const Descriptor folder(::openat(staging, name.constData(), kFolderFlags | O_NONBLOCK));
        if (folder)
            for (const std::string& entry : platform::namesIn(folder.get()))
                raise(folder.get(), entry.c_str());
    }
    return latest;
}

// The marks of runs in the staging folder that `staging` holds (plain files of a mark's
// name), but for `mine`.
std::vector<std::string> otherMarksIn(int staging, const QByteArray& mine)
{
    std::vector<std::string> marks;
    for (const std::string& name : platform::namesIn(staging))
        if (isRunMarkName(name) && name != mine.toStdString() &&
            nodeAt(staging, QByteArray::fromStdString(name)) == Node::File)
            marks.push_back(name);
    return marks;
}

// Logs a staging folder of another user's left as it is; probeError: why it could not be
// told to be this user's, where it could not.
void leftForeign(const QString& path, int probeError)
{
    qCWarning(lcUpdater).noquote() << "the staging folder is another user's; left as it is:" << path
                                   << (probeError != 0 ? errnoText(probeError) : QString());
}

QString otherRunText(const QString& path)
{
    return QStringLiteral("다른 업데이트 프로그램이 업데이트 폴더 %1을(를) 쓰고 있어 그대로 둡니다").arg(path);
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

StagedInstall::StagedInstall(const QString& programDir) : program_(programDir), staging_(program_.path() + kStagingFolder) {}

std::optional<mode_t> StagedInstall::fileModeAt(const QString& path) const { return program_.fileModeAt(path); }

InstallJournal StagedInstall::journal() const { return {stagingFolder_.get(), staging_}; }

QString StagedInstall::stagedFile(int index) const { return staging_ + QStringLiteral("/new/") + QString::number(index); }

int StagedInstall::createStagedFile(int index)
{
    if (!newFolder_) {
        errno = ENOENT;
        return -1;
    }
    return ::openat(newFolder_.get(), indexName(index).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
}

// Where a drive numbers its files anew (see the header), a file is told by its inode
// number only while it is held: the file staged is told by what it holds. A file of this
// user's with no second name is one made in the staging folder, never one that was there
// before (a hard link to a file of this user's elsewhere), and one that holds what the
// journal names is as good as the file fetched.
Descriptor StagedInstall::checkedStagedFile(int index, qint64 size, const QByteArray& sha256) const
{
    Descriptor fd = openPlainFile(newFolder_.get(), indexName(index));
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !isOurs(st) || st.st_nlink != 1 || !hasContents(fd.get(), size, sha256))) {
        fd.reset();
        errno = EEXIST;
    }
    return fd;
}

Descriptor StagedInstall::openStagedFile(int index, qint64 size, const QByteArray& sha256, int* error) const
{
    Descriptor fd = checkedStagedFile(index, size, sha256);
    // Read from its start, as opened.
    if (fd && ::lseek(fd.get(), 0, SEEK_SET) != 0)
        fd.reset();
    if (!fd)
        *error = errno;
    return fd;
}

bool StagedInstall::isOurs(int folder) const
{
    struct stat st {};
    return folder >= 0 && ::fstat(folder, &st) == 0 && isOurs(st);
}

bool StagedInstall::isOurs(const struct stat& st) const
{
    // This user's, or on a drive that keeps no owners, the one it was mounted for, as the
    // program folder shows it; or, on a drive that maps owners, the owner this user's new
    // files were seen to show.
    return platform::isOwnInFolder(program_.handle(), st) ||
           (mappedOwner_ && st.st_dev == mappedOwner_->first && st.st_uid == mappedOwner_->second);
}

bool StagedInstall::isOwnFile(const struct stat& st) const
{
    program_.open(nullptr);
    return isOurs(st);
}

bool StagedInstall::ownsFolder(int folder, const QString& path, int* error)
{
    *error = 0;
    struct stat st {};
    if (folder < 0 || ::fstat(folder, &st) != 0) {
        *error = folder < 0 ? ENOENT : errno;
        return false;
    }
    if (isOurs(st))
        return true;
    // On a drive where this user's new files were seen to show somebody else, a folder that
    // shows neither is another user's: nothing in it is touched, no probe made.
    if (mappedOwner_ && mappedOwner_->first == st.st_dev)
        return false;
    // A probe that a run ended between making and removing it left would be taken for
    // somebody else's file: it goes before the probe is made anew. The probe is made empty,
    // so only an empty plain file of that name goes; anything else there stays (the probe
    // then cannot tell, and the folder counts as somebody else's).
    if (nodeAt(folder, kOwnerProbe) != Node::Missing) {
        const int err = removeIf(folder, kOwnerProbe,
                                 [](const struct stat& probe) { return S_ISREG(probe.st_mode) && probe.st_size == 0; });
        if (err == 0)
            qCInfo(lcUpdater).noquote() << "removed the owner probe an earlier run left in" << path;
        else if (err == EEXIST)
            qCWarning(lcUpdater).noquote() << "left a file that is no owner probe under its name in" << path;
        else if (err != ENOENT)
            qCWarning(lcUpdater).noquote() << "could not remove the owner probe an earlier run left in" << path
                                           << errnoText(err);
    }
    if (!platform::isOwnNewFolder(folder, kOwnerProbe.constData(), nullptr, error))
        return false;
    mappedOwner_.emplace(st.st_dev, st.st_uid);
    qCInfo(lcUpdater).noquote() << QStringLiteral("this drive shows the files this user makes as user %1's; "
                                                  "those count as this user's in %2")
                                       .arg(st.st_uid)
                                       .arg(path);
    return true;
}

bool StagedInstall::makeFolder(int dir, const QByteArray& name, const QString& path, Descriptor* folder,
                               bool* isPrivate, QString* error)
{
    if (::mkdirat(dir, name.constData(), 0700) != 0) {
        *error = withErrno(path, errno);
        return false;
    }
    if (afterFolderMade_)
        afterFolderMade_(path);
    folder->reset(::openat(dir, name.constData(), kFolderFlags));
    struct stat st {};
    if (!*folder || ::fstat(folder->get(), &st) != 0) {
        *error = withErrno(path, errno);
        folder->reset();
        return false;
    }
    int probeError = 0;
    if (!ownsFolder(folder->get(), path, &probeError)) {
        // The folder held shows somebody else and a file made in it does not show that the
        // drive maps owners (or could not be made). Made just now, it is empty: it goes
        // while its name still is the folder held, and a later start does not find it in
        // the way. Somebody else's folder put in its place meanwhile stays as it is.
        const bool held = platform::sameEntry(dir, name.constData(), folder->get());
        const bool removed = held && ::unlinkat(dir, name.constData(), AT_REMOVEDIR) == 0;
        if (held && !removed) {
            const int err = errno;
            qCWarning(lcUpdater).noquote() << "could not remove the refused staging folder" << path << errnoText(err);
        }
        *error = removed ? refusedFolder(path, st.st_uid) : foreignFolder(path);
        if (probeError != 0)
            *error = withErrno(*error, probeError);
        folder->reset();
        return false;
    }
    // The mode given to mkdir once more, and then what the file system shows: on one that
    // keeps modes nobody else may enter the folder; on a drive that keeps none it shows
    // what it shows every folder.
    const int chmodError = ::fchmod(folder->get(), 0700) == 0 ? 0 : errno;
    *isPrivate = ::fstat(folder->get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    if (!*isPrivate && chmodError != 0)
        qCInfo(lcUpdater).noquote() << "the file system refused the mode of" << path << errnoText(chmodError);
    return true;
}

bool StagedInstall::openStaging(QString* error)
{
    const auto open = [&](const QByteArray& name, Descriptor* into) {
        const QString path = staging_ + u'/' + QString::fromLatin1(name);
        into->reset(stagingFolder_ ? ::openat(stagingFolder_.get(), name.constData(), kFolderFlags)
                                   : (errno = ENOENT, -1));
        struct stat st {};
        if (!*into || ::fstat(into->get(), &st) != 0) {
            *error = withErrno(QStringLiteral("업데이트 폴더가 바뀌었습니다: %1").arg(path), errno);
            return false;
        }
        if (!isOurs(st)) {
            *error = foreignFolder(path);
            return false;
        }
        return true;
    };
    if (open(kNew, &newFolder_) && open(kOld, &oldFolder_))
        return true;
    newFolder_.reset();
    oldFolder_.reset();
    return false;
}

void StagedInstall::closeStaging()
{
    // The renewals end before the mark goes, and the folder is let go: nothing renews a mark
    // that is not there, or one in a folder this run no longer holds.
    renewer_.stop();
    if (!lost_ && !runMark_.isEmpty() && stagingFolder_ && ::unlinkat(stagingFolder_.get(), runMark_.constData(), 0) != 0 &&
        errno != ENOENT)
        qCWarning(lcUpdater).noquote() << "could not take this run's mark out of the staging folder" << staging_
                                       << errnoText(errno);
    runMark_.clear();
    oldFolder_.reset();
    newFolder_.reset();
    stagingFolder_.reset();
}

StagedInstall::Found StagedInstall::takeStaging(int* probeError)
{
    *probeError = 0;
    if (stagingFolder_)
        return Found::Taken;
    const QByteArray name = QFile::encodeName(kStagingFolder);
    if (!program_.open(nullptr))
        return Found::Missing;
    const Node n = nodeAt(program_.handle(), name);
    if (n == Node::Missing)
        return Found::Missing;
    if (n != Node::Folder)
        return Found::NotAFolder;
    stagingFolder_.reset(::openat(program_.handle(), name.constData(), kFolderFlags));
    if (!stagingFolder_) {
        const int err = errno;
        if (err == ENOENT)
            return Found::Missing;
        if (err == ENOTDIR || err == ELOOP)
            return Found::NotAFolder;
        *probeError = err;   // a folder this user may not open
        return Found::Foreign;
    }
    if (!ownsFolder(stagingFolder_.get(), staging_, probeError)) {
        closeStaging();
        return Found::Foreign;
    }
    if (!claimStaging()) {
        closeStaging();
        return Found::Busy;
    }
    return Found::Taken;
}

bool StagedInstall::claimStaging()
{
    const int staging = stagingFolder_.get();
    const std::string ours = platform::runMark();
    const QByteArray mine = ours.empty() ? QByteArray() : kRunMarkPrefix + QByteArray::fromStdString(ours);
    // One look at another run's mark: its own time, or the latest of what runs write here.
    const auto look = [&](const std::string& mark, const timespec& written) {
        struct stat st {};
        const timespec changed =
            ::fstatat(staging, mark.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? later(st.st_mtim, written) : written;
        return watch_.judge(mark.substr(std::size_t(kRunMarkPrefix.size())), changed);
    };
    const auto standAside = [&](const std::string& mark, const RunWatch::Verdict& seen) {
        otherRun_ = hasJournal(staging) ? OtherRun::Installing : OtherRun::Staging;
        otherRunSeen_ = {otherRun_, seen.origin, seen.showsLife, seen.overIn};
        qCWarning(lcUpdater).noquote() << "another run that is still going holds the staging folder; left as it is:"
                                       << staging_ << QString::fromStdString(mark)
                                       << (otherRun_ == OtherRun::Installing ? "(with its journal)" : "(no journal)")
                                       << (seen.showsLife ? "shows life" : "shows no life yet")
                                       << QStringLiteral("(over in %1 ms unless it does)").arg(seen.overIn.count());
        return false;
    };
    // A look first, which changes nothing where another run is at work.
    const std::vector<std::string> seen = otherMarksIn(staging, mine);
    const timespec written = latestWrite(staging);
    for (const std::string& mark : seen)
        if (const RunWatch::Verdict v = look(mark, written); !v.over)
            return standAside(mark, v);
    if (mine.isEmpty()) {
        qCWarning(lcUpdater).noquote() << "this run cannot tell its own mark; the staging folder stays unmarked:" << staging_;
        return true;
    }
    // The mark, made now (or, made by this process before, touched now, where the drive
    // lets it: else its time is earlier, which makes no other run look older): the time it
    // shows is the drive's clock.
    Descriptor mark(::openat(staging, mine.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    int err = mark ? 0 : errno;
    if (mark)
        ::futimens(mark.get(), nullptr);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (mark && ::fstat(mark.get(), &st) != 0)
        err = errno;
    else if (mark && !S_ISREG(st.st_mode))
        err = EEXIST;   // something else stands under this run's name: not this run's to use
    if (err != 0) {
        qCWarning(lcUpdater).noquote() << "could not mark the staging folder as this run's; it stays unmarked:" << staging_
                                       << errnoText(err);
        return true;
    }
    mark.reset();
    watch_.learnDriveClock(st.st_mtim, now);
    runMark_ = mine;
    // A look again: of two runs that mark the folder at once, at least one sees the other's;
    // and a run that showed life meanwhile is going after all.
    const std::vector<std::string> marks = otherMarksIn(staging, mine);
    const timespec writtenSince = latestWrite(staging);
    for (const std::string& other : marks) {
        const RunWatch::Verdict v = look(other, writtenSince);
        if (std::find(seen.begin(), seen.end(), other) == seen.end() || !v.over) {
            if (::unlinkat(staging, mine.constData(), 0) != 0)
                qCWarning(lcUpdater).noquote() << "could not take this run's mark out of the staging folder" << staging_
                                               << errnoText(errno);
            runMark_.clear();
            return standAside(other, v);
        }
    }
    for (const std::string& over : marks) {
        if (::unlinkat(staging, over.c_str(), 0) == 0)
            qCInfo(lcUpdater).noquote() << "removed the mark of a run that is over from" << staging_
                                        << QString::fromStdString(over);
    }
    renewer_.start(staging, mine, timings_.renewEvery);
    return true;
}

bool StagedInstall::stillMarked(QString* error)
{
    if (!lost_ && !runMark_.isEmpty() &&
        (renewer_.lost() || nodeAt(stagingFolder_.get(), runMark_) != Node::File)) {
        lost_ = true;
        qCWarning(lcUpdater).noquote() << "this run's mark is gone from the staging folder; another run has taken it "
                                          "over, and this one stops without undoing anything:"
                                       << staging_;
    }
    if (lost_)
        *error = QStringLiteral("이 업데이트 프로그램이 멈춰 있던 사이에 다른 업데이트 프로그램이 업데이트 폴더 %1의 설치를 "
                                "넘겨받았습니다. 이 프로그램은 아무것도 되돌리지 않고 여기서 멈춥니다. 그 설치가 끝난 뒤 "
                                "프로그램을 다시 시작하세요.")
                     .arg(staging_);
    return !lost_;
}

void StagedInstall::setRunTimings(const RunTimings& timings)
{
    timings_ = timings;
    watch_.setTimings(timings);
}

void StagedInstall::discard()
{
    newFolder_.reset();
    oldFolder_.reset();
    // The run that took the folder over finishes or removes it.
    QString lost;
    if (lost_ || (stagingFolder_ && !stillMarked(&lost))) {
        closeStaging();
        return;
    }
    // The staging folder this run made or took over, as it was opened; else what stands
    // under its name.
    const QByteArray name = QFile::encodeName(kStagingFolder);
    int probeError = 0;
    switch (takeStaging(&probeError)) {
    case Found::Missing:
        return;
    case Found::NotAFolder:
        // A link in its place goes, only the name, never what it names. Anything else is
        // not this program's to remove.
        if (const Node n = nodeAt(program_.handle(), name); n == Node::Link) {
            const int err = removeIf(
                program_.handle(), name, [](const struct stat& st) { return S_ISLNK(st.st_mode); }, beforeRemoval_);
            if (err == EEXIST)
                qCWarning(lcUpdater).noquote() << "left what was put at the staging folder's name in place of a link:"
                                               << staging_;
            else if (err != 0 && err != ENOENT)
                qCWarning(lcUpdater).noquote() << "could not remove" << staging_ << errnoText(err);
        } else if (n != Node::Missing) {
            qCWarning(lcUpdater).noquote() << "left what stands at the staging folder's name as it is; it is not a folder:"
                                           << staging_;
        }
        return;
    case Found::Foreign:
        leftForeign(staging_, probeError);
        return;
    case Found::Busy:
        return;   // logged
    case Found::Taken:
        break;
    }
    if (hasJournal(stagingFolder_.get())) {
        qCWarning(lcUpdater).noquote() << "the staging folder holds an unfinished install; kept for the next run:"
                                       << staging_;
        closeStaging();
        return;
    }
    removeStaging();
    closeStaging();
}

void StagedInstall::removeStaging()
{
    renewer_.stop();   // this run's mark goes with the rest
    const int staging = stagingFolder_.get();
    const auto leave = [&](const std::string& why) {
        qCWarning(lcUpdater).noquote() << "left the staging folder as it is; it holds what no install puts there:"
                                       << staging_ << QString::fromStdString(why);
    };
    // What it holds, checked: only these names go.
    struct Checked {
        std::string name;
        Descriptor folder;
        std::vector<std::string> files;
    };
    std::vector<Checked> folders;
    std::vector<std::string> files;
    for (const std::string& entry : platform::namesIn(staging)) {
        const QByteArray bytes = QByteArray::fromStdString(entry);
        if (bytes == kNew || bytes == kOld) {
            Descriptor folder(::openat(staging, entry.c_str(), kFolderFlags));
            if (!folder)
                return leave(entry);
            std::vector<std::string> inside = platform::namesIn(folder.get());
            for (const std::string& file : inside)
                if (!isStagedName(file) || nodeAt(folder.get(), QByteArray::fromStdString(file)) == Node::Folder)
                    return leave(entry + '/' + file);
            folders.push_back({entry, std::move(folder), std::move(inside)});
        } else if ((bytes == InstallJournal::kName || bytes == InstallJournal::kUndoName || bytes == InstallJournal::kPartName || bytes == kOwnerProbe ||
                    isRunMarkName(entry)) &&
                   nodeAt(staging, bytes) != Node::Folder) {
            files.push_back(entry);
        } else {
            return leave(entry);
        }
    }
    if (beforeRemoval_)
        beforeRemoval_();
    // A name put there after the check stays, and the folder that holds it with it.
    for (const Checked& folder : folders) {
        for (const std::string& file : folder.files)
            ::unlinkat(folder.folder.get(), file.c_str(), 0);
        if (platform::sameEntry(staging, folder.name.c_str(), folder.folder.get()) &&
            ::unlinkat(staging, folder.name.c_str(), AT_REMOVEDIR) != 0)
            qCWarning(lcUpdater).noquote() << "could not remove" << staging_ + u'/' + QString::fromStdString(folder.name)
                                           << errnoText(errno);
    }
    for (const std::string& file : files)
        ::unlinkat(staging, file.c_str(), 0);
    runMark_.clear();
    const QByteArray name = QFile::encodeName(kStagingFolder);
    if (!platform::sameEntry(program_.handle(), name.constData(), staging)) {
        qCWarning(lcUpdater).noquote() << "the staging folder was moved away; what stands in its place stays:" << staging_;
        return;
    }
    if (::unlinkat(program_.handle(), name.constData(), AT_REMOVEDIR) != 0)
        qCWarning(lcUpdater).noquote() << "could not remove the staging folder" << staging_ << errnoText(errno);
}

bool StagedInstall::prepare(QString* error, bool overDamaged)
{
    otherRun_ = OtherRun::None;
    otherRunSeen_ = {};
    if (!program_.open(error))
        return false;
    const QByteArray name = QFile::encodeName(kStagingFolder);
    if (overDamaged) {
        Plan plan;
        bool undoing = false;
        QString why;
        int probeError = 0;
        if (takeStaging(&probeError) == Found::Taken && !journal().read(&plan, &undoing, &why)) {
            qCWarning(lcUpdater).noquote() << "removing the staging folder of an install whose journal cannot be read:"
                                           << why;
            removeStaging();
            closeStaging();
        }
    }
    if (otherRun_ == OtherRun::None)
        discard();
    if (const Node n = nodeAt(program_.handle(), name); n != Node::Missing) {
        if (otherRun_ != OtherRun::None)
            *error = otherRunText(staging_);
        else if (n != Node::Folder)
            *error = QStringLiteral("업데이트 폴더를 만들 수 없습니다: %1 자리에 폴더가 아닌 것이 있습니다. 이것을 프로그램 폴더 "
                                    "밖으로 옮기면 다음 실행에서 업데이트합니다.")
                         .arg(staging_);
        else
            *error = QStringLiteral("지난 업데이트가 끝나지 않았습니다: %1").arg(staging_);
        return false;
    }
    // Held from here on: every step acts in these folders, whatever is put under their names.
    bool isPrivate = true, newPrivate = true, oldPrivate = true;
    if (!makeFolder(program_.handle(), name, staging_, &stagingFolder_, &isPrivate, error))
        return false;
    // The mark first: from here on another run leaves the folder alone.
    if (!claimStaging()) {
        *error = otherRunText(staging_);
        closeStaging();
        return false;
    }
    if (!makeFolder(stagingFolder_.get(), kNew, staging_ + QStringLiteral("/new"), &newFolder_, &newPrivate, error) ||
        !makeFolder(stagingFolder_.get(), kOld, staging_ + QStringLiteral("/old"), &oldFolder_, &oldPrivate, error)) {
        discard();
        return false;
    }
    if (!isPrivate || !newPrivate || !oldPrivate)
        qCWarning(lcUpdater).noquote() << "the staging folder cannot be made private here (the file system shows it "
                                          "open to other users); its files are checked before each use:"
                                       << staging_;
    return true;
}

bool StagedInstall::holdStagedFiles(const Plan& plan, qsizetype from, qsizetype count, bool resumed,
                                    std::vector<Descriptor>* held, QString* error) const
{
    const qsizetype to = std::min(plan.moves.size(), from + count);
    for (qsizetype i = from; i < to; ++i) {
        const Move& m = plan.moves.at(i);
        if (resumed && nodeAt(newFolder_.get(), indexName(m.index)) == Node::Missing) {
            // Moved by the run that wrote the journal only where its destination holds it;
            // otherwise it was taken away, and the move is not made.
            const ProgramFolder::Place place = program_.placeOf(m.path);
            if (place.reached() && fileWith(place.folder.get(), place.name, m.size, m.sha256))
                continue;
            *error = stagedFileChanged(stagedFile(m.index));
            return false;
        }
        (*held)[size_t(i)] = checkedStagedFile(m.index, m.size, m.sha256);
        if (!(*held)[size_t(i)]) {
            const int err = errno;
            *error = err == EMFILE || err == ENFILE
                         ? withErrno(QStringLiteral("받아 둔 업데이트 파일을 열 수 없습니다: %1").arg(stagedFile(m.index)), err)
                         : stagedFileChanged(stagedFile(m.index));
            return false;
        }
    }
    return true;
}

bool StagedInstall::forward(const Plan& plan, bool resumed, QString* error, bool* begun)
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
    if (!stillMarked(error))
        return false;
    // What a folder on the way that is not a real folder does to the message.
    const auto brokenErr = [](const ProgramFolder::Place& p) { return nodeOf(p.brokenMode) == Node::Folder ? p.error : ENOTDIR; };
    // The folders the install makes, parents first, each in a real folder.
    for (const QString& folder : plan.folders) {
        const QString dir = program_.local(folder);
        const ProgramFolder::Place place = program_.placeOf(folder);
        if (!place.reached()) {
            *error = withErrno(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(place.broken), brokenErr(place));
            return false;
        }
        const Node n = nodeAt(place.folder.get(), place.name);
        if (n == Node::Folder)
            continue;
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
        const ProgramFolder::Place place = program_.placeOf(m.path);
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
            const QByteArray index = indexName(m.index);
            // A staged file held is moved even where its name is taken away meanwhile (the
            // move then fails, and the undo finds the destination as old/ keeps it).
            if (!held[size_t(i)] && nodeAt(newFolder_.get(), index) == Node::Missing)
                continue;
            // A copy an earlier run kept: the file it replaces is told by its bytes.
            if (nodeAt(oldFolder_.get(), index) != Node::Missing) {
                replaces[size_t(i)] = 1;
                continue;
            }
            const ProgramFolder::Place place = program_.placeOf(m.path);
            int err = place.reached() ? 0 : brokenErr(place);
            if (place.reached() && nodeAt(place.folder.get(), place.name) == Node::Missing)
                continue;
            if (err == 0)
                originals[size_t(i)] = keepCopy(place.folder.get(), place.name, oldFolder_.get(), index, &err);
            if (!originals[size_t(i)]) {
                *error = withErrno(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(program_.local(m.path)), err);
                return false;
            }
            replaces[size_t(i)] = 1;
        }
        if (!syncFolder(oldFolder_.get()))
            qCWarning(lcUpdater).noquote() << "could not sync" << staging_ + QStringLiteral("/old")
                                           << errnoText(oldFolder_ ? errno : ENOENT)
                                           << "(the copies of the files the moves replace may not outlast a power cut)";
        return true;
    };
    // The moves, each one rename that replaces one file: only the file checked and held
    // goes in, while its name still is that file, and only where its destination still is
    // the file whose copy old/ keeps (held; a copy an earlier run kept is compared by its
    // bytes), or nothing. Nothing else is read between them.
    for (qsizetype i = 0; i < plan.moves.size(); ++i) {
        if (!stillMarked(error) ||
            (i % batch == 0 && ((i > 0 && !holdStagedFiles(plan, i, batch, resumed, &held, error)) || !keepCopies(i))))
            return false;
        const Move& m = plan.moves.at(i);
        const QByteArray index = indexName(m.index);
        const QString dest = program_.local(m.path);
        const Descriptor staged = std::move(held[size_t(i)]);
        const Descriptor original = std::move(originals[size_t(i)]);
        if (!resumed && beforeMove_)
            beforeMove_(int(i), dest);
        if (staged) {
            const ProgramFolder::Place place = program_.placeOf(m.path);
            if (!isEntry(newFolder_.get(), index, staged)) {
                *error = stagedFileChanged(stagedFile(m.index));
                return false;
            }
            int err = 0;
            if (!place.reached())
                err = brokenErr(place);
            else if (!replaces[size_t(i)] || nodeAt(place.folder.get(), place.name) == Node::Missing)
                err = renameToMissing(newFolder_.get(), index, place.folder.get(), place.name);
            else if (original ? !isEntry(place.folder.get(), place.name, original)
                              : !sameBytes(place.folder.get(), place.name, oldFolder_.get(), index))
                err = EEXIST;
            else if (::renameat(newFolder_.get(), index.constData(), place.folder.get(), place.name.constData()) != 0)
                err = errno;
            if (err == EEXIST) {
                *error = QStringLiteral("설치하는 사이에 %1에 다른 것이 놓여 그것을 그대로 두고 설치하지 않습니다").arg(dest);
                return false;
            }
            if (err != 0) {
                *error = withErrno(QStringLiteral("파일을 바꿀 수 없습니다: %1").arg(dest), err);
                return false;
            }
        } else if (nodeAt(newFolder_.get(), index) != Node::Missing) {
            // Put there after the check, where an earlier run had moved the file staged.
            *error = stagedFileChanged(stagedFile(m.index));
            return false;
        }
        if (!resumed && afterMove_ && !afterMove_(int(i), dest)) {
            *error = withErrno(QStringLiteral("설치가 %1 다음에서 멈추었습니다").arg(dest), EINTR);
            return false;
        }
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
    QStringList inTheWay;
    int step = 0;
    for (auto it = plan.moves.crbegin(); it != plan.moves.crend(); ++it, ++step) {
        if (!stillMarked(error))
            return false;
        const QByteArray index = indexName(it->index);
        const QString dest = program_.local(it->path);
        const ProgramFolder::Place place = program_.placeOf(it->path);
        const bool moved = nodeAt(newFolder_.get(), index) == Node::Missing;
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
                if (n != Node::File || !sameBytes(folder, place.name, oldFolder_.get(), index)) {
                    inTheWay << QStringLiteral("%1 (%2)").arg(dest, nodeText(n));
                    continue;
                }
            } else if (n != Node::Missing &&
                       ::renameat(folder, place.name.constData(), newFolder_.get(), index.constData()) != 0) {
                const int err = errno;
                *error = withErrno(QStringLiteral("바꾼 파일을 되돌릴 수 없습니다: %1").arg(dest), err);
                return false;
            }
        }
        // The file the move replaced goes back only where still nothing stands: what was put
        // there meanwhile stays, and so does the copy, until it is out of the way.
        if (nodeAt(oldFolder_.get(), index) != Node::Missing && nodeAt(folder, place.name) == Node::Missing) {
            if (beforePutBack_)
                beforePutBack_(dest);
            const int err = renameToMissing(oldFolder_.get(), index, folder, place.name);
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
        const ProgramFolder::Place place = program_.placeOf(*it);
        if (!place.reached() || nodeAt(place.folder.get(), place.name) != Node::Folder)
            continue;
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

bool StagedInstall::close(const Plan& plan, bool undoing, QString* error)
{
    // The moves last before the journal that could redo or undo them goes.
    QSet<QString> folders{QString()};
    for (const Move& m : plan.moves)
        folders.insert(parentOf(m.path));
    for (const QString& folder : plan.folders)
        folders.insert(parentOf(folder));
    for (const QString& folder : std::as_const(folders)) {
        // A folder that is gone (one the undo removed) holds nothing to sync; one that cannot
        // be reached (a link in its place, or on the way) may hold a move that does not last.
        const ProgramFolder::Place place = program_.folderAt(folder);
        if (!place.reached() && place.error == ENOENT)
            qCInfo(lcUpdater).noquote() << "did not sync" << program_.local(folder) << "as it is gone:" << place.broken;
        else if (!place.reached())
            qCWarning(lcUpdater).noquote() << "could not reach" << program_.local(folder) << "to sync it:" << place.broken
                                           << errnoText(place.error);
        else if (!syncFolder(place.folder.get()))
            qCWarning(lcUpdater).noquote() << "could not sync" << program_.local(folder) << errnoText(errno);
    }
    if (!journal().remove(undoing, error))
        return false;
    discard();
    return true;
}

bool StagedInstall::rollBack(const Plan& plan, QString* error)
{
    return journal().startUndo(error) && backward(plan, error) && close(plan, true, error);
}

bool StagedInstall::install(const QStringList& folders, const QList<Move>& moves, QString* error)
{
    // The journal names the folders that are not there yet: those alone are the install's.
    Plan plan{{}, moves};
    for (const QString& folder : folders) {
        const ProgramFolder::Place place = program_.placeOf(folder);
        const Node n = place.reached() ? nodeAt(place.folder.get(), place.name) : Node::Missing;
        if (n == Node::Missing)
            plan.folders << folder;
        else if (n != Node::Folder) {
            *error = withErrno(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(program_.local(folder)), EEXIST);
            discard();
            return false;
        }
    }
    if (!stillMarked(error) || !journal().write(plan, newFolder_.get(), error)) {
        discard();
        return false;
    }
    const bool stopped = afterJournal_ && !afterJournal_();
    if (stopped)
        *error = withErrno(QStringLiteral("설치가 설치 기록 다음에서 멈추었습니다"), EINTR);
    bool begun = false;
    if (stopped || !forward(plan, false, error, &begun)) {
        // The install is the other run's now.
        if (lost_)
            return false;
        // A staged file that fails its check before anything is made or moved leaves
        // nothing to undo: the journal goes.
        QString closeError;
        if (!stopped && !begun && close(plan, false, &closeError))
            return false;
        if (!closeError.isEmpty())
            qCWarning(lcUpdater).noquote() << "closing the journal failed; undoing the install:" << closeError;
        QString undoError;
        if (!rollBack(plan, &undoError)) {
            qCWarning(lcUpdater).noquote() << "undoing the install failed; the next run goes on with it:" << undoError;
            *error += QStringLiteral("; ") + undoError;
        }
        return false;
    }
    QString closeError;
    if (!close(plan, false, &closeError))
        qCWarning(lcUpdater).noquote() << "the release is in place, but" << closeError;
    return true;
}

StagedInstall::Recovery StagedInstall::recover(QString* error)
{
    otherRun_ = OtherRun::None;
    otherRunSeen_ = {};
    int probeError = 0;
    switch (takeStaging(&probeError)) {
    case Found::Missing:
    case Found::NotAFolder:
        discard();
        return Recovery::Nothing;
    case Found::Busy:
        // Another run's moves may be under way, or its files be fetched: neither is touched.
        *error = otherRunText(staging_);
        return Recovery::OtherRun;
    case Found::Foreign:
        // The journal of somebody else's folder is not followed: it could name any file of
        // the program folder to be moved into that folder, or theirs into its place. A
        // folder that shows the owner this user's files get on a drive that maps owners is
        // this user's (ownsFolder).
        if (platform::holdsJournal(program_.handle())) {
            *error = probeError != 0 ? withErrno(foreignFolder(staging_), probeError) : foreignFolder(staging_);
            return Recovery::Unfinished;
        }
        leftForeign(staging_, probeError);
        return Recovery::Nothing;
    case Found::Taken:
        break;
    }
    if (!hasJournal(stagingFolder_.get())) {
        // A run that ended before its moves: its staged files go.
        discard();
        return Recovery::Nothing;
    }
    Plan plan;
    bool undoing = false;
    if (!journal().read(&plan, &undoing, error))
        return Recovery::Damaged;
    if (!openStaging(error))
        return Recovery::Unfinished;
    if (undoing) {
        if (backward(plan, error) && close(plan, true, error)) {
            *error = QStringLiteral("지난 업데이트를 되돌렸습니다.");
            return Recovery::RolledBack;
        }
        return Recovery::Unfinished;
    }
    bool begun = false;
    if (forward(plan, true, error, &begun)) {
        QString closeError;
        if (!close(plan, false, &closeError))
            qCWarning(lcUpdater).noquote() << "the release is in place, but" << closeError;
        return Recovery::Completed;
    }
    if (lost_)
        return Recovery::Unfinished;
    QString undoError;
    if (rollBack(plan, &undoError))
        return Recovery::RolledBack;
    *error += QStringLiteral("; ") + undoError;
    return Recovery::Unfinished;
}

} // namespace updater
