/*
 * Carries out the folder-handle steps: helpers that classify, compare, sync and remove entries
 * relative to a folder descriptor, and ProgramFolder, which opens the program folder once and
 * walks from that handle name by name. placeOf reaches a path's folder with folderAt and keeps its
 * last name, and fileModeAt reads through placeOf. Each Place gets its own duplicate descriptor,
 * so no walk closes the held handle.
 */
#include "updater/programfolder.h"

#include "core/system/logging.h"
#include "core/system/descriptors.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace updater {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString withErrno(const QString& what, int err) { return QStringLiteral("%1 (%2)").arg(what, errnoText(err)); }

Node nodeOf(mode_t mode)
{
    // A zero mode means nothing stands there, which is what Place::brokenMode keeps when fstatat
    // fails.
    if (mode == 0)
        return Node::Missing;
    if (S_ISREG(mode))
        return Node::File;
    if (S_ISDIR(mode))
        return Node::Folder;
    return S_ISLNK(mode) ? Node::Link : Node::Other;
}

Node nodeAt(int dir, const QByteArray& name)
{
    struct stat st {};
    if (dir < 0 || ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Node::Missing;
    return nodeOf(st.st_mode);
}

bool isEntry(int dir, const QByteArray& name, const Descriptor& fd)
{
    return dir >= 0 && fd && platform::sameEntry(dir, name.constData(), fd.get());
}

bool syncFolder(int dir) { return dir >= 0 && ::fsync(dir) == 0; }

bool closeWritten(Descriptor& fd, int* err)
{
    // release() hands the descriptor to close, so fd ends empty whatever close returns; the comma
    // expression stores errno and yields false.
    return ::close(fd.release()) == 0 || (*err = errno, false);
}

int removeIf(int dir, const QByteArray& name, const std::function<bool(const struct stat&)>& wanted,
             const std::function<void()>& checked)
{
    // A negative dir sets errno to ENOENT for the return below. O_PATH with O_NOFOLLOW holds the
    // entry itself, a link included, without opening its contents.
    const Descriptor held(dir < 0 ? (errno = ENOENT, -1)
                                  : ::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!held || ::fstat(held.get(), &st) != 0)
        return errno;
    if (!wanted(st))
        return EEXIST;
    if (checked)
        checked();
    if (!isEntry(dir, name, held))
        return EEXIST;
    return ::unlinkat(dir, name.constData(), 0) == 0 ? 0 : errno;
}

ProgramFolder::ProgramFolder(const QString& path) : path_(path.endsWith(u'/') ? path : path + u'/') {}

QString ProgramFolder::local(const QString& path) const { return path_ + path.mid(1); }

bool ProgramFolder::open(QString* error) const
{
    if (handle_)
        return true;
    handle_.reset(::open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle_)
        return true;
    const QString why = withErrno(QStringLiteral("프로그램 폴더를 열 수 없습니다: %1").arg(path_), errno);
    qCWarning(lcUpdater).noquote() << why;
    if (error)
        *error = why;
    return false;
}

ProgramFolder::Place ProgramFolder::folderAt(const QString& path) const
{
    Place place;
    if (!open(nullptr)) {
        place.broken = path_;
        place.error = ENOENT;
        return place;
    }
    place.folder.reset(::fcntl(handle_.get(), F_DUPFD_CLOEXEC, 0));
    // For "/a/b" the walk opens "a", then "b" inside it; "" opens nothing and leaves the duplicate
    // of the program folder's handle.
    for (qsizetype from = 1, slash; from < path.size(); from = slash + 1) {
        slash = path.indexOf(u'/', from);
        if (slash < 0)
            slash = path.size();
        const QByteArray name = QFile::encodeName(path.mid(from, slash - from));
        Descriptor next(::openat(place.folder.get(), name.constData(), kFolderFlags));
        if (!next) {
            place.error = errno;
            struct stat st {};
            if (::fstatat(place.folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                place.brokenMode = st.st_mode;
            // broken is the local path up to the part that failed: for "/a/b" with "a" missing, it
            // is the program folder's path plus "a".
            place.broken = local(path.left(slash));
            place.folder.reset();
            return place;
        }
        place.folder = std::move(next);
    }
    return place;
}

ProgramFolder::Place ProgramFolder::placeOf(const QString& path) const
{
    // For "/x.dat" the slash is at 0, so the folder is "" (the program folder itself) and the name
    // is "x.dat".
    const qsizetype slash = path.lastIndexOf(u'/');
    Place place = folderAt(path.left(slash));
    place.name = QFile::encodeName(path.mid(slash + 1));
    return place;
}

std::optional<mode_t> ProgramFolder::fileModeAt(const QString& path) const
{
    const Place place = placeOf(path);
    struct stat st {};
    if (!place.reached() || ::fstatat(place.folder.get(), place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return mode_t(st.st_mode & 07777);
}

} // namespace updater
