#include "core/system/savefolders.h"

#include "core/system/descriptors.h"
#include "core/system/logging.h"
#include "core/system/processes.h"

#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kPrefix = ".copyprobe-save.";
constexpr std::size_t kRandom = 6;
constexpr std::size_t kIdPart = 12; // hex digits of the machine's and the boot's ids
// How long a folder of another computer's save (or one that tells nothing) must have
// stayed unchanged before it is taken for a killed save's.
constexpr std::time_t kQuietBeforeClearing = 24 * 60 * 60;
// The permission bits the probe of a drive's modes leaves on a folder when killed then.
constexpr mode_t kProbeMode = 0500;
// How long a removal waits for a drive to let go of files that were still open.
constexpr int kReleaseTries = 20;
constexpr long kReleasePauseMs = 50;

std::string firstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The lower-case hex digits of an id file (dashes left out), the first count of them;
// empty where it cannot be read.
std::string hexId(const char* path, std::size_t count)
{
    std::string hex;
    for (const char c : firstLine(path)) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            hex += c;
        else if (c >= 'A' && c <= 'F')
            hex += char(c - 'A' + 'a');
    }
    return hex.size() >= count ? hex.substr(0, count) : std::string();
}

// This computer, boot and process namespace: the machine's id (where the system keeps
// none, the boot's, so that another boot looks like another computer), the boot's id and
// the namespace's number. Empty where they cannot be read.
struct Here {
    std::string machine;
    std::string boot;
    std::string pidSpace;
    bool known() const { return !machine.empty() && !boot.empty() && !pidSpace.empty(); }
};

const Here& here()
{
    static const Here value = [] {
        Here h;
        h.boot = hexId("/proc/sys/kernel/random/boot_id", kIdPart);
        h.machine = hexId("/etc/machine-id", kIdPart);
        if (h.machine.empty())
            h.machine = hexId("/var/lib/dbus/machine-id", kIdPart);
        if (h.machine.empty())
            h.machine = h.boot;
        struct stat ns {};
        if (::stat("/proc/self/ns/pid", &ns) == 0)
            h.pidSpace = std::to_string(ns.st_ino);
        return h;
    }();
    return value;
}

bool isDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isSaveFolderName(const std::string& name)
{
    const std::size_t prefix = std::strlen(kPrefix);
    return name.starts_with(kPrefix) && name.size() >= prefix + kRandom
           && (name.size() == prefix + kRandom || name[prefix + kRandom] == '-');
}

// Whether the entry name in folderFd is a private folder of a save that is over; it is
// then removed with what it holds. A user's own folder of that name (another owner or
// mode, anything but files inside) is left alone.
void clearIfLeftOver(int folderFd, const std::string& folder, const char* name, const struct stat& ours)
{
    struct stat entry {};
    if (::fstatat(folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)
        || entry.st_uid != ours.st_uid)
        return;
    const mode_t bits = entry.st_mode & 07777;
    const bool probed = bits == kProbeMode && (ours.st_mode & 07777) != kProbeMode;
    if (bits != (ours.st_mode & 07777) && !probed)
        return;
    const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    // A save that is still running holds its folder's lock on this computer; where no lock
    // can be taken, nothing proves that no save is running, and the folder stays.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        bool onlyFiles = false;
        std::time_t lastChange = opened.st_mtime;
        const std::size_t files = namesIn(fd, &onlyFiles, &lastChange).size();
        if (!onlyFiles)
            qCWarning(lcCore).noquote() << "left" << name << "in" << QString::fromStdString(folder)
                                        << ": it holds more than a save of this program puts there";
        else if (!saveIsOver(markOf(name), lastChange, std::time(nullptr)))
            qCDebug(lcCore).noquote() << "left" << name << "in" << QString::fromStdString(folder)
                                      << ": its save may still be running";
        else {
            // Killed while the drive's modes were probed: its files can be removed again.
            if (probed && files > 0)
                ::fchmod(fd, ours.st_mode & 07777);
            if (removeHeldFolder(folderFd, name, fd) == 0)
                qCInfo(lcCore).noquote() << "removed what an interrupted save left in" << QString::fromStdString(folder)
                                         << ":" << name << "with" << files << "file(s)";
        }
    }
    ::close(fd);
}

} // namespace

std::string newSaveFolderName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = kPrefix;
    for (std::size_t i = 0; i < kRandom; ++i)
        name += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    const unsigned long long started = processStartTime(::getpid());
    if (here().known() && started)
        name += '-' + here().machine + here().boot + '-' + here().pidSpace + '-' + std::to_string(::getpid()) + '-'
                + std::to_string(started);
    return name;
}

SaveFolderMark markOf(const std::string& name)
{
    SaveFolderMark mark;
    if (!isSaveFolderName(name))
        return mark;
    std::vector<std::string> parts;
    std::size_t at = std::strlen(kPrefix) + kRandom;
    while (at < name.size() && name[at] == '-') {
        const std::size_t end = name.find('-', at + 1);
        parts.push_back(name.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at = end == std::string::npos ? name.size() : end;
    }
    if (parts.size() != 4 || parts[0].size() != 2 * kIdPart || !isDigits(parts[1]) || !isDigits(parts[2])
        || !isDigits(parts[3]) || parts[2].size() > 9)
        return mark;
    mark.present = true;
    mark.computer = parts[0] + '-' + parts[1];
    mark.pid = pid_t(std::stol(parts[2]));
    mark.started = std::strtoull(parts[3].c_str(), nullptr, 10);
    return mark;
}

bool saveIsOver(const SaveFolderMark& mark, std::time_t lastChange, std::time_t now)
{
    const Here& h = here();
    if (mark.present && h.known() && mark.computer.starts_with(h.machine)) {
        // Made on this computer: in an earlier boot its process is gone; in this one, it
        // tells whether it still runs (in another process namespace, it cannot be told).
        if (mark.computer.compare(kIdPart, kIdPart, h.boot) != 0)
            return true;
        if (mark.computer.substr(2 * kIdPart + 1) == h.pidSpace)
            return !processRunsSince(mark.pid, mark.started);
    }
    return now - lastChange >= kQuietBeforeClearing;
}

int removeHeldFolder(int parentFd, const char* name, int dirFd)
{
    for (int attempt = 0;; ++attempt) {
        for (const std::string& file : namesIn(dirFd))
            ::unlinkat(dirFd, file.c_str(), 0);
        if (!sameEntry(parentFd, name, dirFd))
            return ENOENT;
        if (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0)
            return 0;
        const int error = errno;
        // A FUSE drive keeps a removed file that was open as a hidden file until the drive
        // hears that it was closed, which comes a moment after the close.
        if ((error != ENOTEMPTY && error != EEXIST) || attempt + 1 == kReleaseTries)
            return error;
        const timespec pause{0, kReleasePauseMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

void clearLeftoverSaveFolders(int folderFd, const std::string& folder, const struct stat& ours)
{
    std::vector<std::string> names;
    for (const std::string& name : namesIn(folderFd)) // a folder the user may not list: nothing is looked at
        if (isSaveFolderName(name))
            names.push_back(name);
    for (const std::string& name : names)
        clearIfLeftOver(folderFd, folder, name.c_str(), ours);
}

} // namespace platform
