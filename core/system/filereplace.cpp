#include "core/system/filereplace.h"

#include "core/system/descriptors.h"
#include "core/system/filerights.h"
#include "core/system/filewrite.h"
#include "core/system/logging.h"
#include "core/system/posixacl.h"
#include "core/system/savefolders.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// How long a save waits for another one to rename into the same folder.
constexpr int kLockWaitMs = 30000;
constexpr int kLockPollMs = 10;
// How long a save waits for the lock of the private folder it has just made: another
// save's clearing of leftovers holds it only while it looks at the folder, a moment even
// on a slow share.
constexpr int kNewFolderLockWaitMs = 2000;
// Names tried for the private folder while the ones drawn are taken, how often a folder
// made there may turn out not to be this user's, and how often one may stay locked by
// somebody else longer than that, before the save gives up.
constexpr int kNameAttempts = 100;
constexpr int kForeignAttempts = 3;
constexpr int kHeldAttempts = 2;

std::mutex stepsMutex;
ReplacementSteps currentSteps;

ReplacementSteps steps()
{
    std::lock_guard lock(stepsMutex);
    return currentSteps;
}

// Takes the lock of what fd holds, waiting up to waitMs while somebody else holds it; 0,
// or the errno (EWOULDBLOCK: still held when the wait ran out). waiting, when given, is
// told once as the wait begins.
int lockWithin(int fd, int waitMs, const std::function<void()>& waiting = {})
{
    for (int waited = 0;; waited += kLockPollMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR)
            return error;
        if (waited >= waitMs)
            return EWOULDBLOCK;
        if (waited == 0 && waiting)
            waiting();
        const timespec pause{0, kLockPollMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

int closeKeepingError(int fd)
{
    // A close that is interrupted has still let go of the descriptor (Linux).
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// The path given, with every link it ends in followed (a link whose file does not exist
// yet gives that file's path), split into its folder, resolved, and its name.
std::pair<std::string, std::string> resolveTarget(const QString& given)
{
    std::string path = QFile::encodeName(QFileInfo(given).absoluteFilePath()).toStdString();
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                break;
            const int error = errno;
            throw FileReplaceError("cannot read " + path + ": " + errnoText(error), error);
        }
        if (!S_ISLNK(st.st_mode))
            break;
        if (hops == 40)
            throw FileReplaceError("too many links at " + path, ELOOP);
        std::vector<char> link(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size()) {
            const int error = n < 0 ? errno : ENAMETOOLONG;
            throw FileReplaceError("cannot read the link " + path + ": " + errnoText(error), error);
        }
        const std::string to(link.data(), std::size_t(n));
        path = to.starts_with('/') ? to : path.substr(0, path.rfind('/') + 1) + to;
    }
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        throw FileReplaceError(path + " is a folder", EISDIR, FileReplaceError::Kind::NotAFile);
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) {
        const int error = errno;
        throw FileReplaceError("cannot find the folder " + folder + ": " + errnoText(error), error);
    }
    std::string result(resolved);
    std::free(resolved);
    return {result, name};
}

} // namespace

ReplacementSteps setReplacementSteps(ReplacementSteps next)
{
    std::lock_guard lock(stepsMutex);
    std::swap(currentSteps, next);
    return next;
}

// ---------------------------------------------------------------------------- the replacement

FileReplacement::FileReplacement(const QString& target)
{
    auto [folder, name] = resolveTarget(target);
    folder_ = std::move(folder);
    name_ = std::move(name);
    target_ = QFile::decodeName(QByteArray::fromStdString(folder_ == "/" ? "/" + name_ : folder_ + '/' + name_));
    try {
        start();
    } catch (...) {
        release();
        throw;
    }
}

void FileReplacement::start()
{
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0 && errno == EACCES) // may be written into but not listed
        folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0)
        failWithErrno("cannot open the folder " + folder_);

    // A refusal thrown from here on is the constructor's to clean up after.
    const FileRights before = rightsOfTarget(folderFd_, name_, utf8Path());
    existed_ = before.exists;
    makePrivateFolder();
    struct stat ours {};
    if (::fstat(privateFd_, &ours) == 0)
        clearLeftoverSaveFolders(folderFd_, folder_, ours);

    fd_ = ::openat(privateFd_, kSaveFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        failWithErrno("cannot create a file beside " + utf8Path());
    giveOwner(fd_, before, kept_, utf8Path()); // the rights only at the commit: owner-only until then

    const std::string viaHandle = pathThroughHandle(fd_);
    const bool reachable = !viaHandle.empty();
    // Without /proc the new file is named by its path: only where nobody else reaches the
    // private folder. Elsewhere a library that wants a name gets none and fails.
    const bool privateHere = kept_.modes && kept_.owners;
    if (!reachable)
        qCWarning(lcCore) << "/proc is not there: a library writing the new file"
                          << (privateHere ? "is given its path" : "cannot be given a name for it");
    if (reachable || privateHere)
        path_ = QFile::decodeName(
            QByteArray::fromStdString(reachable ? viaHandle : folder_ + '/' + privateName_ + '/' + kSaveFileName));

    if (const auto made = steps().made)
        made(QFile::decodeName(QByteArray::fromStdString(folder_ + '/' + privateName_)));
}

std::string FileReplacement::utf8Path() const { return target_.toStdString(); }

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), folder_(std::move(other.folder_)),
      name_(std::move(other.name_)), privateName_(std::move(other.privateName_)),
      folderFd_(std::exchange(other.folderFd_, -1)), privateFd_(std::exchange(other.privateFd_, -1)),
      fd_(std::exchange(other.fd_, -1)), existed_(other.existed_), committed_(std::exchange(other.committed_, true)),
      kept_(other.kept_)
{
}

FileReplacement::~FileReplacement() { release(); }

void FileReplacement::makePrivateFolder()
{
    int foreign = 0, held = 0;
    for (int attempt = 0; attempt < kNameAttempts && foreign < kForeignAttempts && held < kHeldAttempts; ++attempt) {
        const std::string name = newSaveFolderName();
        if (::mkdirat(folderFd_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            failWithErrno("cannot create a folder beside " + utf8Path());
        }
        // Should a clearing have taken the new folder for what a killed save left before it
        // is locked (a program that does not read the mark in its name), another one is made.
        const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT)
                continue;
            // Held by a handle that may not read it.
            const int path = ::openat(folderFd_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            removeGivenUpFolder(name, path);
            if (path >= 0)
                ::close(path);
            fail(FileReplaceError("cannot open the folder made beside " + utf8Path() + ": " + errnoText(error), error));
        }
        // Locked as long as this save runs: a later save's clearing leaves it alone. A
        // clearing that came by just now holds it while it looks whether its save is over,
        // and lets go then; where it took the folder for a leftover, the folder is gone by
        // then and another one is made (below).
        if (const int error = lockWithin(fd, kNewFolderLockWaitMs)) {
            if (error == EWOULDBLOCK) {
                // Held longer than a clearing holds it: the folder is given up, and goes
                // while it is still the empty folder made.
                qCWarning(lcCore).noquote() << "the folder" << QString::fromStdString(name) << "made beside" << target_
                                            << "stayed locked by another program: given up";
                removeGivenUpFolder(name, fd);
                ::close(fd);
                ++held;
                continue;
            }
            qCWarning(lcCore).noquote() << "saving" << target_ << "with no lock on its private folder:"
                                        << QString::fromLocal8Bit(std::strerror(error));
        }
        // Removed as a leftover before the lock was had (made again), or moved away meanwhile
        // and something else put in its place (neither is touched).
        struct stat named {};
        if (!sameEntry(folderFd_, name.c_str(), fd)) {
            const bool gone = ::fstatat(folderFd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
            ::close(fd);
            foreign += gone ? 0 : 1;
            continue;
        }
        int error = 0;
        if (!isOwnNewFolder(fd, kSaveFileName, &kept_.owners, &error)) {
            // Another user's folder stands where this one was made: it stays as it is, and
            // this save takes nothing of its own there. A folder that cannot be tried (a full
            // drive) is removed while it is the empty folder held.
            if (!error) {
                ::close(fd);
                ++foreign;
                continue;
            }
            removeGivenUpFolder(name, fd);
            ::close(fd);
            fail(FileReplaceError("cannot create a file beside " + utf8Path() + ": " + errnoText(error), error));
        }
        privateFd_ = fd;
        privateName_ = name;
        kept_.modes = keepsModes(fd);
        // Nobody but this user, whatever the folder's default access list would give. A
        // drive without Unix modes shows every folder alike and keeps nothing of this.
        if (kept_.modes) {
            struct stat st {};
            if (::fchmod(fd, 0700) != 0 || ::fstat(fd, &st) != 0)
                failWithErrno("cannot set the permissions of a folder beside " + utf8Path());
            if ((st.st_mode & 07777) != 0700)
                fail(FileReplaceError("the folder beside " + utf8Path() + " did not take its permissions", EPERM,
                                      FileReplaceError::Kind::PrivateFolder));
        }
        for (const int error : {removeAccessList(fd), removeDefaultList(fd)}) {
            if (error && kept_.modes)
                fail(FileReplaceError("cannot narrow the access list of a folder beside " + utf8Path() + ": " + errnoText(error),
                                      error, FileReplaceError::Kind::PrivateFolder));
        }
        return;
    }
    if (foreign)
        fail(FileReplaceError("no folder of this user's could be made beside " + utf8Path(), EPERM,
                              FileReplaceError::Kind::PrivateFolder));
    if (held)
        fail(FileReplaceError("the folders made beside " + utf8Path() + " stayed locked by another program", EWOULDBLOCK,
                              FileReplaceError::Kind::Busy));
    fail(FileReplaceError("no free name for a folder beside " + utf8Path(), EEXIST, FileReplaceError::Kind::PrivateFolder));
}

void FileReplacement::removeGivenUpFolder(const std::string& name, int fd)
{
    std::string others;
    const int error = fd < 0 ? EBADF : removeHeldFolder(folderFd_, name.c_str(), fd, false, &others);
    if (error == 0 || error == ENOENT) // gone, or moved away by somebody else: nothing of it stays here
        return;
    const QString why = fd < 0               ? QStringLiteral("it cannot be opened")
                        : !others.empty() ? QStringLiteral("it holds ") + QString::fromStdString(others)
                                          : QString::fromLocal8Bit(std::strerror(error));
    qCWarning(lcCore).noquote() << "left the folder" << QString::fromStdString(name) << "made beside" << target_ << ":"
                                << why;
}

bool FileReplacement::keepsModes(int fd)
{
    // The folder's write bit taken away for a moment. A drive without Unix modes (FAT,
    // exFAT, NTFS without a user mapping, a Windows share) shows every file and folder with
    // the bits it was mounted with: the change is refused or has no effect.
    struct stat made {}, probed {};
    if (::fstat(fd, &made) != 0 || ::fchmod(fd, 0500) != 0)
        return false;
    const bool kept = ::fstat(fd, &probed) == 0 && (probed.st_mode & 07777) == 0500;
    if (::fchmod(fd, made.st_mode & 07777) != 0)
        failWithErrno("cannot set the permissions of a folder beside " + utf8Path());
    return kept;
}

void FileReplacement::removePrivateFolder()
{
    // The new file goes with the folder where its name is still the file this save holds,
    // told while it is held; it is closed before it is removed, as a drive that keeps a
    // removed file still open as a hidden file would keep the folder too.
    const bool ownFile = privateFd_ >= 0 && fd_ >= 0 && sameEntry(privateFd_, kSaveFileName, fd_);
    if (fd_ >= 0)
        closeKeepingError(std::exchange(fd_, -1));
    if (privateFd_ < 0)
        return;
    // A folder moved away by someone else stays, and so does what they put in it.
    std::string others;
    const int error = removeHeldFolder(folderFd_, privateName_.c_str(), privateFd_, ownFile, &others);
    const QString name = QString::fromStdString(privateName_), folder = QString::fromStdString(folder_);
    if (!others.empty()) {
        qCWarning(lcCore).noquote() << "left the folder" << name << "in" << folder
                                    << ": it holds what this save did not put there:" << QString::fromStdString(others);
    } else if (error) {
        qCWarning(lcCore).noquote() << "could not remove the folder" << name << "in" << folder << ":"
                                    << QString::fromLocal8Bit(std::strerror(error));
    }
    ::close(privateFd_);
    privateFd_ = -1;
}

void FileReplacement::release()
{
    removePrivateFolder();
    if (folderFd_ >= 0)
        ::close(std::exchange(folderFd_, -1));
}

void FileReplacement::write(const QByteArray& bytes)
{
    if (const int error = writeFully(fd_, bytes.constData(), std::size_t(bytes.size())).error)
        fail(FileReplaceError("cannot write " + path_.toStdString() + ": " + errnoText(error), error));
}

int FileReplacement::lockFolder()
{
    const int error = lockWithin(folderFd_, kLockWaitMs, [] {
        if (const auto waiting = steps().waiting)
            waiting();
    });
    if (error == 0)
        return folderFd_;
    if (error == EWOULDBLOCK)
        fail(FileReplaceError("another save into " + folder_ + " held it too long", EWOULDBLOCK,
                              FileReplaceError::Kind::Busy));
    // A folder that cannot be locked (only named, or on a file system without locks).
    qCWarning(lcCore).noquote() << "saving" << target_ << "without the folder's lock:"
                                << QString::fromLocal8Bit(std::strerror(error));
    return -1;
}

void FileReplacement::commit(const std::function<bool()>& unchanged)
{
    // The file written is the one this save holds open: what stands under its name in the
    // private folder is taken only while it still is that file.
    const int fd = fd_;
    struct stat written {};
    if (::fstat(fd, &written) != 0)
        failWithErrno("cannot read the new file of " + utf8Path());
    if (!S_ISREG(written.st_mode))
        fail(FileReplaceError("the new file of " + utf8Path() + " is not a plain file", EINVAL));
    if (::fsync(fd) != 0)
        failWithErrno("cannot bring the new file of " + utf8Path() + " to the disk");

    // From here to the rename no other save into the folder renames; the file is taken as
    // it is now, and what the new one is given is read from it now.
    const int lock = lockFolder();
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0)
                ::flock(fd, LOCK_UN);
        }
    } unlock{lock};
    try {
        const FileRights now = rightsOfTarget(folderFd_, name_, utf8Path());
        giveRights(fd, now, giveOwner(fd, now, kept_, utf8Path()), kept_, utf8Path());
    } catch (const FileReplaceError& e) {
        fail(e);
    }
    if (::fsync(fd) != 0)
        failWithErrno("cannot bring the new file of " + utf8Path() + " to the disk");
    if (unchanged && !unchanged())
        fail(FileReplaceError(utf8Path() + " changed since it was read", 0, FileReplaceError::Kind::Changed));
    if (const auto checked = steps().checked)
        checked();
    // The name taken is the file this save wrote; on a drive open to everybody somebody
    // may have put something else there, or taken the private folder away.
    ensureInPlace();
    if (const auto renaming = steps().renaming)
        renaming();
    if (::renameat(privateFd_, kSaveFileName, folderFd_, name_.c_str()) != 0)
        failWithErrno("cannot replace " + utf8Path());
    committed_ = true;
    // Should somebody have put another file in the new one's place after the check, the
    // rename took theirs. It stays where the rename put it (it is not this save's to
    // remove), and the save is not said done.
    if (!sameEntry(folderFd_, name_.c_str(), fd)) {
        qCWarning(lcCore).noquote() << "another file than the one saved took the place of" << target_;
        removePrivateFolder();
        throw FileReplaceError::placeTakenError("another file than the one saved took the place of " + utf8Path());
    }
    if (lock >= 0)
        ::flock(lock, LOCK_UN);
    unlock.fd = -1;

    // The new name reaches the disk with the folder. The file is in place by now: a folder
    // that cannot be flushed is logged, not reported as a file left as it was.
    const int dirError = ::fsync(folderFd_) != 0 ? errno : 0;
    if (dirError && dirError != EINVAL && dirError != EBADF)
        qCWarning(lcCore).noquote() << "could not flush the folder" << QString::fromStdString(folder_)
                                    << "after replacing" << QString::fromStdString(name_) << ":"
                                    << QString::fromLocal8Bit(std::strerror(dirError));
    removePrivateFolder();
}

void FileReplacement::ensureInPlace()
{
    if (privateFd_ < 0 || fd_ < 0)
        return;
    // The folder itself may have been moved (it is held open, and renamed from): what
    // counts is that the new file is still in it, under its name.
    if (!sameEntry(privateFd_, kSaveFileName, fd_))
        fail(FileReplaceError("the private folder of " + utf8Path() + " was taken away or changed meanwhile", ENOENT,
                              FileReplaceError::Kind::Disturbed));
}

void FileReplacement::fail(const FileReplaceError& error)
{
    // A call that failed because the new file is gone from the private folder: somebody
    // took the folder away.
    const bool taken = !committed_ && privateFd_ >= 0 && fd_ >= 0 && error.kind() == FileReplaceError::Kind::System
                       && !sameEntry(privateFd_, kSaveFileName, fd_);
    if (!committed_)
        removePrivateFolder();
    else if (fd_ >= 0)
        closeKeepingError(std::exchange(fd_, -1));
    if (taken)
        throw FileReplaceError(std::string(error.what()) + " (the private folder was taken away)", error.error(),
                               FileReplaceError::Kind::Disturbed);
    throw error;
}

void FileReplacement::failWithErrno(const std::string& what)
{
    const int error = errno;
    fail(FileReplaceError(what + ": " + errnoText(error), error));
}

void replaceFile(const QString& target, const QByteArray& bytes)
{
    FileReplacement file(target);
    file.write(bytes);
    file.commit();
}

} // namespace platform
