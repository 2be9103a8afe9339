#include "core/system/descriptors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// How long an open waits for a lease on the file to be let go. A file server on this
// computer (Samba, the NFS server) holds leases on the files it serves; an open that must
// not wait (O_NONBLOCK, for a pipe) fails at once with EWOULDBLOCK while the kernel asks the
// holder to let go. A server lets go once its client has written back what it kept, within
// a second or two. The kernel takes a lease away by force only after
// /proc/sys/fs/lease-break-time seconds (45 by default): where that is set below this
// bound the file opens within the wait whatever the holder does; at the default the reader
// gives up long before, as the program's start must not stall for most of a minute over
// one file.
constexpr std::chrono::milliseconds kLeaseWait{5000};

// openat with flags holding O_NONBLOCK, tried again while a lease holds the file, up to
// kLeaseWait; errno as the last try left it.
int openNotWaitingOnAPipe(int dirFd, const char* name, int flags)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kLeaseWait;
    std::chrono::milliseconds pause{5};
    for (;;) {
        const int fd = ::openat(dirFd, name, flags);
        if (fd >= 0 || errno != EWOULDBLOCK)
            return fd;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return -1;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

} // namespace

std::vector<std::string> namesIn(int dirFd, bool* onlyFiles, std::time_t* lastChange)
{
    std::vector<std::string> names;
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (onlyFiles)
        *onlyFiles = dir != nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy); // fdopendir takes the handle only when it succeeds
        return names;
    }
    ::rewinddir(dir); // the copy of the handle shares its place with every earlier listing
    while (const dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        if (onlyFiles || lastChange) {
            struct stat st {};
            const bool shown = ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (onlyFiles && (!shown || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))))
                *onlyFiles = false;
            if (lastChange && shown)
                *lastChange = std::max(*lastChange, st.st_mtime);
        }
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

std::string pathThroughHandle(int fd)
{
    const std::string path = descriptorPath(fd);
    struct stat byName {}, byFd {};
    if (::stat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev
        && byName.st_ino == byFd.st_ino)
        return path;
    return {};
}

bool sameEntry(int parentFd, const char* name, int fd)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool isOwnNewFolder(int dirFd, const char* probeName, bool* ownersKept, int* error)
{
    *error = 0;
    struct stat made {};
    if (::fstat(dirFd, &made) != 0) {
        *error = errno;
        return false;
    }
    const bool own = made.st_uid == ::geteuid();
    if (ownersKept)
        *ownersKept = own;
    if (own)
        return true;
    const int probe = ::openat(dirFd, probeName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (probe < 0) {
        if (errno != EACCES && errno != EPERM && errno != EEXIST)
            *error = errno;
        return false;
    }
    struct stat file {};
    const bool shown = ::fstat(probe, &file) == 0;
    // The probe goes only where its name was the file made, told while it was held; it is
    // closed first, as a FUSE drive keeps a removed file that is still open as a hidden one.
    const bool same = shown && sameEntry(dirFd, probeName, probe);
    ::close(probe);
    if (same)
        ::unlinkat(dirFd, probeName, 0);
    return shown && file.st_uid == made.st_uid;
}

int openPlainFileForReading(const char* path, int* error, bool followLinks)
{
    return openPlainFileAt(AT_FDCWD, path, error, followLinks);
}

int openPlainFileAt(int dirFd, const char* name, int* error, bool followLinks)
{
    int failure = 0;
    const int fd = openNotWaitingOnAPipe(dirFd, name,
                                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        failure = errno;
    } else {
        struct stat st {};
        int flags = 0;
        if (::fstat(fd, &st) != 0)
            failure = errno;
        else if (!S_ISREG(st.st_mode))
            failure = EINVAL;
        else if ((flags = ::fcntl(fd, F_GETFL)) < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            failure = errno;
        if (failure)
            ::close(fd);
    }
    if (error)
        *error = failure;
    return failure ? -1 : fd;
}

} // namespace platform
