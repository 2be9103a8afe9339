#include "core/system/filereplace.h"

#include "core/system/logging.h"
#include "core/system/writefailure.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
// The private folder's name is this and six characters; the new file in it is kWorkName
// (a library that replaces it puts its own file beside it first, under a longer name).
constexpr const char* kPrivatePrefix = ".copyprobe-save.";
constexpr int kPrivateSuffix = 6;
constexpr const char* kWorkName = "contents";
// How long a save waits for another one to rename into the same folder.
constexpr int kLockWaitMs = 30000;
constexpr int kLockPollMs = 10;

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

// What an extended attribute holds; absent (not a failure) when the file has none or the
// file system keeps none.
struct Xattr {
    bool present = false;
    std::string bytes;
    int error = 0; // a failure other than "none"
};

Xattr readXattr(const std::function<ssize_t(void*, size_t)>& get)
{
    Xattr result;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            if (errno != ENODATA && errno != ENOTSUP)
                result.error = errno;
            return result;
        }
        result.bytes.resize(std::size_t(size));
        const ssize_t got = get(result.bytes.data(), result.bytes.size());
        if (got >= 0) {
            result.bytes.resize(std::size_t(got));
            result.present = true;
            return result;
        }
        if (errno != ERANGE) {
            if (errno != ENODATA && errno != ENOTSUP)
                result.error = errno;
            return result;
        }
    }
    result.error = ERANGE;
    return result;
}

Xattr xattrOf(int folderFd, const std::string& name, const char* attribute)
{
    const std::string path = procPath(folderFd) + '/' + name;
    return readXattr([&](void* buffer, size_t size) { return ::lgetxattr(path.c_str(), attribute, buffer, size); });
}

Xattr xattrOfFd(int fd, const char* attribute)
{
    const Xattr got = readXattr([&](void* buffer, size_t size) { return ::fgetxattr(fd, attribute, buffer, size); });
    if (got.error != EBADF)
        return got;
    // A folder opened only to be named (no right to list it) reads through its name.
    const std::string path = procPath(fd);
    return readXattr([&](void* buffer, size_t size) { return ::getxattr(path.c_str(), attribute, buffer, size); });
}

// The access list a file made with mode in a folder with this default list gets: the list
// itself with the owner's, the group class's and everybody's entries no wider than mode.
// Empty when the list cannot be read.
std::string inheritedAcl(const std::string& defaults, mode_t mode, mode_t* resulting)
{
    constexpr std::size_t kHeader = 4, kEntry = 8;
    constexpr unsigned kUserObj = 0x01, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
    if (defaults.size() < kHeader || (defaults.size() - kHeader) % kEntry != 0)
        return {};
    std::string acl = defaults;
    auto tagAt = [&](std::size_t at) {
        return unsigned(static_cast<unsigned char>(acl[at])) | unsigned(static_cast<unsigned char>(acl[at + 1])) << 8;
    };
    bool hasMask = false;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry)
        hasMask = hasMask || tagAt(at) == kMask;
    mode_t owner = 0, group = 0, other = 0;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        const unsigned tag = tagAt(at);
        auto& perm = reinterpret_cast<unsigned char&>(acl[at + 2]);
        if (tag == kUserObj)
            owner = perm &= (mode >> 6) & 7;
        else if (tag == kOther)
            other = perm &= mode & 7;
        else if (tag == kMask || (tag == kGroupObj && !hasMask))
            group = perm &= (mode >> 3) & 7;
    }
    *resulting = owner << 6 | group << 3 | other;
    return acl;
}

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

// The names in the folder dirFd holds, "." and ".." left out; onlyFiles, when given, tells
// whether every one is a file or a link.
std::vector<std::string> namesIn(int dirFd, bool* onlyFiles = nullptr)
{
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (onlyFiles)
        *onlyFiles = dir != nullptr;
    if (!dir)
        return names;
    ::rewinddir(dir); // the copy of the handle shares its place with every earlier listing
    while (const dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        struct stat st {};
        if (onlyFiles
            && (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))))
            *onlyFiles = false;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

// Removes the folder dirFd holds, with the files in it, while name in parentFd still is
// that folder (someone may have moved it away and put something else there); 0 or the errno.
int removeHeldFolder(int parentFd, const char* name, int dirFd)
{
    for (const std::string& file : namesIn(dirFd))
        ::unlinkat(dirFd, file.c_str(), 0);
    struct stat held {}, named {};
    if (::fstat(dirFd, &held) != 0 || ::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0
        || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return ENOENT;
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Whether the entry name in folderFd is a private folder of a save of this program that
// nobody holds any more; it is then removed with what it holds. A user's own folder of
// that name (another owner or mode, anything but files inside) is left alone.
void clearIfLeftOver(int folderFd, const std::string& folder, const char* name)
{
    const std::size_t prefix = std::strlen(kPrivatePrefix);
    if (std::strncmp(name, kPrivatePrefix, prefix) != 0 || std::strlen(name) != prefix + kPrivateSuffix)
        return;
    struct stat entry {};
    if (::fstatat(folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)
        || entry.st_uid != ::geteuid() || (entry.st_mode & 07777) != 0700)
        return;
    const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    bool onlyFiles = false;
    // A save that is still running holds its folder's lock.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const std::size_t files = namesIn(fd, &onlyFiles).size();
        if (!onlyFiles)
            qCWarning(lcCore).noquote() << "left" << name << "in" << QString::fromStdString(folder)
                                        << ": it holds more than a save of this program puts there";
        else if (removeHeldFolder(folderFd, name, fd) == 0)
            qCInfo(lcCore).noquote() << "removed what an interrupted save left in" << QString::fromStdString(folder)
                                     << ":" << name << "with" << files << "file(s)";
    }
    ::close(fd);
}

void clearLeftovers(int folderFd, const std::string& folder)
{
    DIR* dir = ::fdopendir(::dup(folderFd));
    if (!dir)
        return; // a folder the user may not list: nothing of theirs is looked at
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, kPrivatePrefix, std::strlen(kPrivatePrefix)) == 0)
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names)
        clearIfLeftOver(folderFd, folder, name.c_str());
}

QString randomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < kPrivateSuffix; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))]);
    return suffix;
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
    case Kind::AclNotKept:
        return QStringLiteral("파일의 접근 권한 목록(ACL)을 그대로 둘 수 없습니다");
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

// Who the file belongs to and who may do what with it.
struct FileReplacement::Attributes {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool hasAcl = false;
    std::string acl;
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
    clearLeftovers(folderFd_, folder_);
    makePrivateFolder();

    fd_ = ::openat(privateFd_, kWorkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        failWithErrno("cannot create a file beside " + utf8Path());
    giveAttributes(fd_, before, true);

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
      fd_(std::exchange(other.fd_, -1)), existed_(other.existed_), committed_(std::exchange(other.committed_, true))
{
}

FileReplacement::~FileReplacement() { release(); }

void FileReplacement::makePrivateFolder()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = kPrivatePrefix + randomSuffix().toStdString();
        if (::mkdirat(folderFd_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            failWithErrno("cannot create a file beside " + utf8Path());
        }
        const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {}, named {};
        // Locked as long as this save runs: a later save's clearing leaves it alone. Between
        // its making and the lock it may have been cleared as a leftover, or swapped.
        const bool ours = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0
                          && opened.st_uid == ::geteuid() && ::fstatat(folderFd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
                          && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
        if (!ours) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        privateFd_ = fd;
        privateName_ = name;
        // Nobody but this user, whatever the folder's default access list would give.
        if (::fchmod(fd, 0700) != 0)
            failWithErrno("cannot set the permissions of a folder beside " + utf8Path());
        for (const char* acl : {kAccessAcl, kDefaultAcl}) {
            if (::fremovexattr(fd, acl) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP)
                failWithErrno("cannot narrow the access list of a folder beside " + utf8Path());
        }
        return;
    }
    fail(FileReplaceError("no free name for a folder beside " + utf8Path(), EEXIST));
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
        const Xattr acl = xattrOf(folderFd_, name_, kAccessAcl);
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
    // hands it down, the mode less the umask, or the folder's default access list.
    struct stat folder {};
    if (::fstat(folderFd_, &folder) != 0)
        failWithErrno("cannot read the folder " + folder_);
    now.uid = ::geteuid();
    now.gid = (folder.st_mode & S_ISGID) ? folder.st_gid : ::getegid();
    now.groupMayNarrow = true;
    now.mode = 0666 & ~currentUmask();
    const Xattr defaults = xattrOfFd(folderFd_, kDefaultAcl);
    if (defaults.present) {
        mode_t mode = 0;
        const std::string acl = inheritedAcl(defaults.bytes, 0666, &mode);
        if (!acl.empty()) {
            now.hasAcl = true;
            now.acl = acl;
            now.mode = mode;
        }
    }
    return now;
}

void FileReplacement::giveAttributes(int fd, const Attributes& wanted, bool early)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        failWithErrno("cannot read the new file of " + utf8Path());
    mode_t mode = wanted.mode;
    if (st.st_uid != wanted.uid || st.st_gid != wanted.gid) {
        if (::fchown(fd, wanted.uid, wanted.gid) != 0) {
            const int error = errno;
            if (error != EPERM && error != EINVAL)
                failWithErrno("cannot give the new file of " + utf8Path() + " its owner");
            if (st.st_uid != wanted.uid)
                fail(FileReplaceError("cannot give the new file the owner of " + utf8Path(), error,
                                      FileReplaceError::Kind::OwnerNotKept, userName(wanted.uid)));
            if (!wanted.groupMayNarrow)
                fail(FileReplaceError("cannot give the new file the group of " + utf8Path(), error,
                                      FileReplaceError::Kind::GroupNotKept, groupName(wanted.gid)));
            // A new file whose folder hands down a group this user is not in: it stays in the
            // user's group, which gets no more than everybody.
            mode = withoutWiderGroup(mode);
        }
    }
    if (early)
        return; // owner-only until the commit

    if (wanted.hasAcl && !wanted.groupMayNarrow) {
        if (::fsetxattr(fd, kAccessAcl, wanted.acl.data(), wanted.acl.size(), 0) != 0)
            fail(FileReplaceError("cannot give the new file the access list of " + utf8Path() + ": " + reason(errno),
                                  errno, FileReplaceError::Kind::AclNotKept));
    } else if (wanted.hasAcl && mode == wanted.mode) {
        // A new file under a folder's default list: as the folder would have made it, or,
        // where that cannot be, with its mode alone.
        if (::fsetxattr(fd, kAccessAcl, wanted.acl.data(), wanted.acl.size(), 0) != 0)
            qCWarning(lcCore).noquote() << "could not give" << target_ << "its folder's access list:"
                                        << QString::fromLocal8Bit(std::strerror(errno));
    } else if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
        failWithErrno("cannot clear the access list of the new file of " + utf8Path());
    }
    if (::fchmod(fd, mode) != 0)
        failWithErrno("cannot set the permissions of the new file of " + utf8Path());

    // What the file now says of itself is what the old one said.
    if (::fstat(fd, &st) != 0)
        failWithErrno("cannot read the new file of " + utf8Path());
    if ((st.st_mode & 07777) != mode)
        fail(FileReplaceError("the new file of " + utf8Path() + " did not take its permissions", EPERM,
                              FileReplaceError::Kind::AclNotKept));
    if (wanted.hasAcl && !wanted.groupMayNarrow) {
        const Xattr given = xattrOfFd(fd, kAccessAcl);
        if (given.error || given.bytes != wanted.acl)
            fail(FileReplaceError("the new file of " + utf8Path() + " did not take its access list",
                                  given.error ? given.error : EPERM, FileReplaceError::Kind::AclNotKept));
    }
}

void FileReplacement::write(const QByteArray& bytes)
{
    FileSizeLimitScope sizeLimit;
    int writeError = 0;
    if (writeAll(fd_, bytes.constData(), std::size_t(bytes.size()), &writeError) != std::size_t(bytes.size()))
        fail(FileReplaceError("cannot write " + path_.toStdString() + ": " + reason(writeError ? writeError : EIO),
                              writeError ? writeError : EIO));
    if (sizeLimit.hit())
        fail(FileReplaceError("cannot write " + path_.toStdString() + ": " + reason(EFBIG), EFBIG));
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
    giveAttributes(fd, now, false);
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
