#include "core/system/descriptors.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

} // namespace platform
