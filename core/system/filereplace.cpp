#include "core/system/filereplace.h"

#include "core/system/logging.h"
#include "core/system/posixacl.h"
#include "core/system/savefolders.h"
#include "core/system/writefailure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The new file's name in the private folder (a library that replaces it puts its own file
// beside it first, under a longer name).
constexpr const char* kWorkName = "contents";
// How long a save waits for another one to rename into the same folder.
constexpr int kLockWaitMs = 30000;
constexpr int kLockPollMs = 10;
// Names tried for the private folder while the ones drawn are taken, and how often a
// folder made there may turn out not to be this user's before the save gives up.
constexpr int kNameAttempts = 100;
constexpr int kForeignAttempts = 3;

// The permission bits a file is given here: setuid, setgid and sticky are never carried over.
constexpr mode_t kPermissionBits = 0777;

std::mutex stepsMutex;
ReplacementSteps currentSteps;

ReplacementSteps steps()
{
    std::lock_guard lock(stepsMutex);
    return currentSteps;
}

std::string reason(int error) { return std::strerror(error); }

int closeKeepingError(int fd)
{
    // A close that is interrupted has still let go of the descriptor (Linux).
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }


// The process's file-creation mask, without changing it (another thread may be making a
// file meanwhile).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const mode_t mask = mode_t(line.mid(6).trimmed().toUInt(&ok, 8));
                if (ok)
                    return mask & 0777;
            }
        }
    }
    return 022;
}

// Group bits no wider than those for everybody.
mode_t withoutWiderGroup(mode_t mode)
{
    return (mode & ~mode_t(070)) | (mode & 070 & ((mode & 07) << 3));
}

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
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
            throw FileReplaceError("cannot read " + path + ": " + reason(error), error);
        }
        if (!S_ISLNK(st.st_mode))
            break;
        if (hops == 40)
            throw FileReplaceError("too many links at " + path, ELOOP);
        std::vector<char> link(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size()) {
            const int error = n < 0 ? errno : ENAMETOOLONG;
            throw FileReplaceError("cannot read the link " + path + ": " + reason(error), error);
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
        throw FileReplaceError("cannot find the folder " + folder + ": " + reason(error), error);
    }
    std::string result(resolved);
    std::free(resolved);
    return {result, name};
}


// Whether name in parentFd is the entry fd holds.
bool sameEntry(int parentFd, const char* name, int fd)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

} // namespace

// ---------------------------------------------------------------------------- errors

FileReplaceError::FileReplaceError(const std::string& what, int error, Kind kind, const QString& detail)
    : std::runtime_error(what), error_(error), kind_(kind), detail_(detail)
{
}

QString FileReplaceError::reason() const
{
    switch (kind_) {
    case Kind::NotAFile:
        return QStringLiteral("같은 이름의 폴더나 특수 파일이 있습니다");
    case Kind::ReadOnly:
        return QStringLiteral("읽기 전용 파일입니다(이 사용자에게 쓰기 권한이 없습니다)");
    case Kind::OwnerNotKept:
        return QStringLiteral("다른 사용자(%1)의 파일이라 소유자를 그대로 두고 바꿀 수 없습니다").arg(detail_);
    case Kind::GroupNotKept:
        return QStringLiteral("파일의 그룹(%1)에 속하지 않아 그룹을 그대로 두고 바꿀 수 없습니다").arg(detail_);
    case Kind::ModeNotKept:
        return QStringLiteral("파일의 읽기·쓰기 권한을 그대로 둘 수 없습니다");
    case Kind::AclNotKept:
        return QStringLiteral("파일의 접근 권한 목록(ACL)을 그대로 둘 수 없습니다");
    case Kind::PrivateFolder:
        return QStringLiteral("파일 옆에 저장에 쓸 임시 폴더를 만들 수 없습니다");
    case Kind::Busy:
        return QStringLiteral("다른 창이나 프로그램이 같은 폴더에 저장하고 있습니다. 잠시 뒤에 다시 저장하세요");
    case Kind::Changed:
        return QStringLiteral("저장하는 사이에 다른 프로그램이 파일을 바꾸었습니다");
    case Kind::System:
        break;
    }
    if (error_ == EACCES || error_ == EPERM)
        return QStringLiteral("폴더에 쓸 권한이 없습니다");
    return writeFailureReason(error_);
}

QString notSavedText(const FileReplaceError& error, const QString& path)
{
    return notSavedText(error.reason(), path);
}

QString notSavedText(const QString& reason, const QString& path)
{
    QString text = QStringLiteral("파일을 저장하지 못했습니다: %1.").arg(reason);
    if (QFileInfo::exists(path))
        text += QStringLiteral("\n파일은 바뀌지 않았습니다.");
    return text + QStringLiteral("\n파일: ") + path;
}

ReplacementSteps setReplacementSteps(ReplacementSteps next)
{
    std::lock_guard lock(stepsMutex);
    std::swap(currentSteps, next);
    return next;
}


// ---------------------------------------------------------------------------- the replacement

// Who the file belongs to and who may do what with it, as the file system shows it.
struct FileReplacement::Attributes {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool hasAcl = false;
    std::string acl;
    int aclError = 0;            // the list could not be read
    bool groupMayNarrow = false; // a new file's inherited group: another group is no loss
};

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

    const Attributes before = attributesNow();
    existed_ = before.exists;
    makePrivateFolder();
    struct stat ours {};
    if (::fstat(privateFd_, &ours) == 0)
        clearLeftoverSaveFolders(folderFd_, folder_, ours);

    fd_ = ::openat(privateFd_, kWorkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        failWithErrno("cannot create a file beside " + utf8Path());
    mode_t mode = before.mode;
    giveOwner(fd_, before, &mode); // the rights only at the commit: owner-only until then

    const std::string viaHandle = procPath(privateFd_) + '/' + kWorkName;
    struct stat byName {}, byFd {};
    const bool reachable = ::stat(viaHandle.c_str(), &byName) == 0 && ::fstat(fd_, &byFd) == 0
                           && byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
    if (!reachable)
        qCWarning(lcCore) << "/proc is not there: the new file is named by its folder's path";
    path_ = QFile::decodeName(QByteArray::fromStdString(
        reachable ? viaHandle : folder_ + '/' + privateName_ + '/' + kWorkName));

    if (const auto made = steps().made)
        made(QFile::decodeName(QByteArray::fromStdString(folder_ + '/' + privateName_)));
}

std::string FileReplacement::utf8Path() const { return target_.toStdString(); }

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), folder_(std::move(other.folder_)),
      name_(std::move(other.name_)), privateName_(std::move(other.privateName_)),
      folderFd_(std::exchange(other.folderFd_, -1)), privateFd_(std::exchange(other.privateFd_, -1)),
      fd_(std::exchange(other.fd_, -1)), existed_(other.existed_), committed_(std::exchange(other.committed_, true)),
      ownersKept_(other.ownersKept_), modesKept_(other.modesKept_)
{
}

FileReplacement::~FileReplacement() { release(); }

void FileReplacement::makePrivateFolder()
{
    int foreign = 0;
    for (int attempt = 0; attempt < kNameAttempts && foreign < kForeignAttempts; ++attempt) {
        const std::string name = newSaveFolderName();
        if (::mkdirat(folderFd_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            failWithErrno("cannot create a folder beside " + utf8Path());
        }
        const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            ::unlinkat(folderFd_, name.c_str(), AT_REMOVEDIR); // only ever an empty folder
            fail(FileReplaceError("cannot open the folder made beside " + utf8Path() + ": " + reason(error), error));
        }
        // Moved away meanwhile and something else put in its place: neither is touched.
        if (!sameEntry(folderFd_, name.c_str(), fd)) {
            ::close(fd);
            ++foreign;
            continue;
        }
        // Locked as long as this save runs: a later save's clearing leaves it alone.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) { // a save clearing leftovers has it, and removes it
                ::close(fd);
                continue;
            }
            qCWarning(lcCore).noquote() << "saving" << target_ << "with no lock on its private folder:"
                                        << QString::fromLocal8Bit(std::strerror(errno));
        }
        int error = 0;
        if (!isOwnFolder(fd, &error)) {
            // Another user's folder stands where this one was made: it stays as it is, and
            // this save takes nothing of its own there. A folder that cannot be tried (a full
            // drive) is removed when it is the empty one this save made.
            ::close(fd);
            if (!error) {
                ++foreign;
                continue;
            }
            ::unlinkat(folderFd_, name.c_str(), AT_REMOVEDIR);
            fail(FileReplaceError("cannot create a file beside " + utf8Path() + ": " + reason(error), error));
        }
        privateFd_ = fd;
        privateName_ = name;
        modesKept_ = keepsModes(fd);
        // Nobody but this user, whatever the folder's default access list would give. A
        // drive without Unix modes shows every folder alike and keeps nothing of this.
        if (modesKept_) {
            struct stat st {};
            if (::fchmod(fd, 0700) != 0 || ::fstat(fd, &st) != 0)
                failWithErrno("cannot set the permissions of a folder beside " + utf8Path());
            if ((st.st_mode & 07777) != 0700)
                fail(FileReplaceError("the folder beside " + utf8Path() + " did not take its permissions", EPERM,
                                      FileReplaceError::Kind::PrivateFolder));
        }
        for (const int error : {removeAccessList(fd), removeDefaultList(fd)}) {
            if (error && modesKept_)
                fail(FileReplaceError("cannot narrow the access list of a folder beside " + utf8Path() + ": " + reason(error),
                                      error, FileReplaceError::Kind::PrivateFolder));
        }
        return;
    }
    if (foreign)
        fail(FileReplaceError("no folder of this user's could be made beside " + utf8Path(), EPERM,
                              FileReplaceError::Kind::PrivateFolder));
    fail(FileReplaceError("no free name for a folder beside " + utf8Path(), EEXIST, FileReplaceError::Kind::PrivateFolder));
}

bool FileReplacement::isOwnFolder(int fd, int* error)
{
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
        *error = errno;
        return false;
    }
    ownersKept_ = made.st_uid == ::geteuid();
    if (ownersKept_)
        return true;
    // A folder this user has just made shows somebody else as its owner where the file
    // system keeps no owners of its own (a USB stick or a Windows drive shows every file as
    // the user it was mounted for, a share as the user it was mounted as), or where
    // somebody else's folder was put in its place meanwhile. A file made in it tells
    // which: it shows the same owner as the folder only in the first case.
    const int probe = ::openat(fd, kWorkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (probe < 0) {
        if (errno != EACCES && errno != EPERM && errno != EEXIST)
            *error = errno;
        return false;
    }
    struct stat file {};
    const bool shown = ::fstat(probe, &file) == 0;
    ::close(probe);
    ::unlinkat(fd, kWorkName, 0);
    return shown && file.st_uid == made.st_uid;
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
    if (privateFd_ < 0)
        return;
    // A folder moved away by someone else stays: nothing of theirs is removed.
    if (const int error = removeHeldFolder(folderFd_, privateName_.c_str(), privateFd_))
        qCWarning(lcCore).noquote() << "could not remove the folder" << QString::fromStdString(privateName_) << "in"
                                    << QString::fromStdString(folder_) << ":" << QString::fromLocal8Bit(std::strerror(error));
    ::close(privateFd_);
    privateFd_ = -1;
}

void FileReplacement::release()
{
    if (fd_ >= 0)
        closeKeepingError(std::exchange(fd_, -1));
    removePrivateFolder();
    if (folderFd_ >= 0)
        ::close(std::exchange(folderFd_, -1));
}

FileReplacement::Attributes FileReplacement::attributesNow()
{
    Attributes now;
    struct stat st {};
    if (::fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode))
            fail(FileReplaceError(utf8Path() + " is not a plain file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                                  FileReplaceError::Kind::NotAFile));
        if (::faccessat(folderFd_, name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == EACCES || error == EPERM)
                fail(FileReplaceError(utf8Path() + " may not be written", error, FileReplaceError::Kind::ReadOnly));
            if (error != EINVAL && error != ENOSYS)
                fail(FileReplaceError("cannot check " + utf8Path() + ": " + reason(error), error));
        }
        now.exists = true;
        now.uid = st.st_uid;
        now.gid = st.st_gid;
        now.mode = st.st_mode & kPermissionBits;
        const AccessList acl = accessListOf(folderFd_, name_);
        if (acl.error)
            fail(FileReplaceError("cannot read the access list of " + utf8Path() + ": " + reason(acl.error), acl.error,
                                  FileReplaceError::Kind::AclNotKept));
        now.hasAcl = acl.present;
        now.acl = acl.bytes;
        return now;
    }
    if (errno != ENOENT)
        failWithErrno("cannot read " + utf8Path());

    // What a file made in the folder gets: this user, the folder's group where the folder
    // hands it down, the mode less the umask, or the folder's default access list. (A
    // drive without Unix owners or modes gives every file what it was mounted with: see
    // giveOwner() and giveRights().)
    struct stat folder {};
    if (::fstat(folderFd_, &folder) != 0)
        failWithErrno("cannot read the folder " + folder_);
    now.uid = ::geteuid();
    now.gid = (folder.st_mode & S_ISGID) ? folder.st_gid : ::getegid();
    now.groupMayNarrow = true;
    now.mode = 0666 & ~currentUmask();
    const AccessList defaults = defaultListOf(folderFd_);
    if (defaults.present) {
        mode_t mode = 0;
        const std::string acl = inheritedAccessList(defaults.bytes, 0666, &mode);
        if (!acl.empty()) {
            now.hasAcl = true;
            now.acl = acl;
            now.mode = mode;
        }
    }
    return now;
}

FileReplacement::Attributes FileReplacement::shownBy(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        failWithErrno("cannot read the new file of " + utf8Path());
    Attributes shown;
    shown.exists = true;
    shown.uid = st.st_uid;
    shown.gid = st.st_gid;
    shown.mode = st.st_mode & 07777;
    const AccessList acl = accessListOf(fd);
    shown.hasAcl = acl.present;
    shown.acl = acl.bytes;
    shown.aclError = acl.error;
    return shown;
}

bool FileReplacement::takesWhatTheDriveGives(const Attributes& wanted, bool owner) const
{
    // A new file on a drive that keeps no Unix modes (or owners) gets what every file made
    // there gets, which is what the new one shows: nothing to give it.
    return !wanted.exists && (!modesKept_ || (owner && !ownersKept_));
}

void FileReplacement::giveOwner(int fd, const Attributes& wanted, mode_t* mode)
{
    Attributes shown = shownBy(fd);
    if ((shown.uid == wanted.uid && shown.gid == wanted.gid) || takesWhatTheDriveGives(wanted, true))
        return;
    // Only what differs is asked for: some drives refuse even a change to what is there.
    const int refused = ::fchown(fd, shown.uid == wanted.uid ? uid_t(-1) : wanted.uid,
                                 shown.gid == wanted.gid ? gid_t(-1) : wanted.gid) == 0 ? 0 : errno;
    if (refused && refused != EPERM && refused != EINVAL)
        fail(FileReplaceError("cannot give the new file of " + utf8Path() + " its owner: " + reason(refused), refused));
    // What the file shows now is what counts, not what the change said.
    shown = shownBy(fd);
    if (shown.uid != wanted.uid)
        fail(FileReplaceError("cannot give the new file the owner of " + utf8Path(), refused ? refused : EPERM,
                              FileReplaceError::Kind::OwnerNotKept, userName(wanted.uid)));
    if (shown.gid != wanted.gid) {
        if (!wanted.groupMayNarrow)
            fail(FileReplaceError("cannot give the new file the group of " + utf8Path(), refused ? refused : EPERM,
                                  FileReplaceError::Kind::GroupNotKept, groupName(wanted.gid)));
        // A new file whose folder hands down a group this user is not in: it stays in the
        // user's group, which gets no more than everybody.
        *mode = withoutWiderGroup(*mode);
    }
}

void FileReplacement::giveRights(int fd, const Attributes& wanted, mode_t mode)
{
    if (takesWhatTheDriveGives(wanted, false))
        return;
    // The list before the bits: setting a list sets the group bits too.
    Attributes shown = shownBy(fd);
    const bool listKept = wanted.hasAcl && !wanted.groupMayNarrow;
    if (wanted.hasAcl && (listKept || mode == wanted.mode)) {
        if (!shown.hasAcl || shown.acl != wanted.acl) {
            if (const int error = setAccessList(fd, wanted.acl)) {
                if (listKept)
                    fail(FileReplaceError("cannot give the new file the access list of " + utf8Path() + ": " + reason(error),
                                          error, FileReplaceError::Kind::AclNotKept));
                // A new file under a folder's default list: as the folder would have made it,
                // or, where that cannot be, with its mode alone.
                qCWarning(lcCore).noquote() << "could not give" << target_
                                            << "its folder's access list:" << QString::fromLocal8Bit(std::strerror(error));
            }
        }
    } else if (shown.hasAcl) {
        if (const int error = removeAccessList(fd))
            fail(FileReplaceError("cannot clear the access list of the new file of " + utf8Path() + ": " + reason(error),
                                  error, FileReplaceError::Kind::AclNotKept));
    }
    shown = shownBy(fd);
    const int refused = shown.mode == mode || ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (refused && refused != EPERM)
        fail(FileReplaceError("cannot set the permissions of the new file of " + utf8Path() + ": " + reason(refused),
                              refused));

    // What the file now shows of itself is what the old one showed.
    shown = shownBy(fd);
    if (shown.mode != mode)
        fail(FileReplaceError("the new file of " + utf8Path() + " did not take its permissions",
                              refused ? refused : EPERM, FileReplaceError::Kind::ModeNotKept));
    const bool listAsWanted = listKept ? !shown.aclError && shown.hasAcl && shown.acl == wanted.acl
                                       : !(wanted.exists && shown.hasAcl);
    if (!listAsWanted)
        fail(FileReplaceError("the new file of " + utf8Path() + " did not take its access list",
                              shown.aclError ? shown.aclError : EPERM, FileReplaceError::Kind::AclNotKept));
}

void FileReplacement::write(const QByteArray& bytes)
{
    if (const int error = writeFully(fd_, bytes.constData(), std::size_t(bytes.size())).error)
        fail(FileReplaceError("cannot write " + path_.toStdString() + ": " + reason(error), error));
}

int FileReplacement::lockFolder()
{
    bool toldWaiting = false;
    for (int waited = 0;; waited += kLockPollMs) {
        if (::flock(folderFd_, LOCK_EX | LOCK_NB) == 0)
            return folderFd_;
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            // A folder that cannot be locked (only named, or on a file system without locks).
            qCWarning(lcCore).noquote() << "saving" << target_ << "without the folder's lock:"
                                        << QString::fromLocal8Bit(std::strerror(error));
            return -1;
        }
        if (waited >= kLockWaitMs)
            fail(FileReplaceError("another save into " + folder_ + " held it too long", EWOULDBLOCK,
                                  FileReplaceError::Kind::Busy));
        if (!toldWaiting) {
            toldWaiting = true;
            if (const auto waiting = steps().waiting)
                waiting();
        }
        const timespec pause{0, kLockPollMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

void FileReplacement::commit(const std::function<bool()>& unchanged)
{
    if (fd_ >= 0) {
        const int fd = std::exchange(fd_, -1);
        if (const int error = closeKeepingError(fd))
            fail(FileReplaceError("cannot write " + path_.toStdString() + ": " + reason(error), error));
    }
    // Opened anew: a library may have put its own file in this name's place.
    const int fd = ::openat(privateFd_, kWorkName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failWithErrno("cannot reopen the new file of " + utf8Path());
    struct FdCloser {
        int fd;
        ~FdCloser() { closeKeepingError(fd); }
    } closer{fd};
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
    const Attributes now = attributesNow();
    mode_t mode = now.mode;
    giveOwner(fd, now, &mode);
    giveRights(fd, now, mode);
    if (::fsync(fd) != 0)
        failWithErrno("cannot bring the new file of " + utf8Path() + " to the disk");
    if (unchanged && !unchanged())
        fail(FileReplaceError(utf8Path() + " changed since it was read", 0, FileReplaceError::Kind::Changed));
    if (const auto checked = steps().checked)
        checked();
    if (::renameat(privateFd_, kWorkName, folderFd_, name_.c_str()) != 0)
        failWithErrno("cannot replace " + utf8Path());
    committed_ = true;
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

void FileReplacement::fail(const FileReplaceError& error)
{
    if (fd_ >= 0) {
        closeKeepingError(fd_);
        fd_ = -1;
    }
    if (!committed_)
        removePrivateFolder();
    throw error;
}

void FileReplacement::failWithErrno(const std::string& what)
{
    const int error = errno;
    fail(FileReplaceError(what + ": " + reason(error), error));
}

void replaceFile(const QString& target, const QByteArray& bytes)
{
    FileReplacement file(target);
    file.write(bytes);
    file.commit();
}

} // namespace platform
