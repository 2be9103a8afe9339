#include "core/system/savefolders.h"

#include "core/system/logging.h"

#include <QRandomGenerator>
#include <QString>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kPrefix = ".copyprobe-save.";
constexpr std::size_t kSuffix = 6;

bool isSaveFolderName(const char* name)
{
    const std::size_t prefix = std::strlen(kPrefix);
    return std::strncmp(name, kPrefix, prefix) == 0 && std::strlen(name) == prefix + kSuffix;
}

// Whether the entry name in folderFd is a private folder of a save that nobody holds any
// more; it is then removed with what it holds. A user's own folder of that name (another
// owner or mode, anything but files inside) is left alone.
void clearIfLeftOver(int folderFd, const std::string& folder, const char* name, const struct stat& ours)
{
    struct stat entry {};
    if (::fstatat(folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)
        || entry.st_uid != ours.st_uid || (entry.st_mode & 07777) != (ours.st_mode & 07777))
        return;
    const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    bool onlyFiles = false;
    // A save that is still running holds its folder's lock; where no lock can be taken,
    // nothing proves that no save is running, and the folder stays.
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

} // namespace

std::string newSaveFolderName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = kPrefix;
    for (std::size_t i = 0; i < kSuffix; ++i)
        name += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    return name;
}

std::vector<std::string> namesIn(int dirFd, bool* onlyFiles)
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

int removeHeldFolder(int parentFd, const char* name, int dirFd)
{
    for (const std::string& file : namesIn(dirFd))
        ::unlinkat(dirFd, file.c_str(), 0);
    if (!sameEntry(parentFd, name, dirFd))
        return ENOENT;
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool sameEntry(int parentFd, const char* name, int fd)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

void clearLeftoverSaveFolders(int folderFd, const std::string& folder, const struct stat& ours)
{
    std::vector<std::string> names;
    for (const std::string& name : namesIn(folderFd)) // a folder the user may not list: nothing is looked at
        if (isSaveFolderName(name.c_str()))
            names.push_back(name);
    for (const std::string& name : names)
        clearIfLeftOver(folderFd, folder, name.c_str(), ours);
}

} // namespace platform
