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
#include <limits>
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
// How long at least a folder made in another boot of this machine's id must have stayed
// unchanged: a computer started a moment ago does not take a save that is merely waiting
// (for the folder's lock, half a minute at most, or for a large workbook to be read) on
// another computer installed from the same image.
constexpr std::time_t kQuietAfterAnotherBoot = 15 * 60;
// What a FUSE drive calls a removed file that is still open, until it is closed.
constexpr const char* kDriveHiddenPrefix = ".fuse_hidden";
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

// How long this computer has been up, in seconds; where it cannot be told, for ever:
// nothing then counts as older than this boot, and another boot's folders wait their day.
std::time_t upTime()
{
    timespec up {};
    return ::clock_gettime(CLOCK_BOOTTIME, &up) == 0 ? up.tv_sec : std::numeric_limits<std::time_t>::max();
}

// Names for the log, one after the other.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Whether the entry name in folderFd is a private folder of a save that is over; it is
// then removed with what it holds. A user's own folder of that name (another owner or
// mode, anything in it but what a save puts there) is left alone.
void clearIfLeftOver(int folderFd, const std::string& folder, const char* name, const struct stat& ours)
{
    // Opened first and then told by the handle held: a FUSE drive may number an entry
    // nobody holds open otherwise each time it is looked at.
    const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode) || opened.st_uid != ours.st_uid
        || !sameEntry(folderFd, name, fd))
        return;
    const mode_t bits = opened.st_mode & 07777;
    const bool probed = bits == kProbeMode && (ours.st_mode & 07777) != kProbeMode;
    if (bits != (ours.st_mode & 07777) && !probed)
        return;
    // A save that is still running holds its folder's lock on this computer; where no lock
    // can be taken, nothing proves that no save is running, and the folder stays.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return;
    std::time_t lastChange = opened.st_mtime;
    std::vector<std::string> strangers;
    const std::vector<std::string> names = namesIn(fd, nullptr, &lastChange);
    for (const std::string& entry : names)
        if (saveFolderEntry(fd, entry.c_str()) == SaveFolderEntry::Other)
            strangers.push_back(entry);
    const QString where = QString::fromStdString(folder);
    if (!strangers.empty()) {
        qCWarning(lcCore).noquote() << "left" << name << "in" << where
                                    << ": it holds what a save of this program does not put there:"
                                    << QString::fromStdString(joined(strangers));
        return;
    }
    // The drive's clock is read off the folder this save has just made there.
    if (!runIsOver(markOf(name), lastChange, ours.st_mtime)) {
        qCDebug(lcCore).noquote() << "left" << name << "in" << where << ": its save may still be running";
        return;
    }
    // Killed while the drive's modes were probed: its files can be removed again.
    if (probed && !names.empty() && ::fchmod(fd, ours.st_mode & 07777) != 0)
        qCWarning(lcCore).noquote() << "cannot give" << name << "in" << where
                                    << "its write bit back:" << QString::fromLocal8Bit(std::strerror(errno));
    std::string others;
    const int error = removeHeldFolder(folderFd, name, fd, true, &others);
    if (error == 0)
        qCInfo(lcCore).noquote() << "removed what an interrupted save left in" << where << ":" << name << "with"
                                 << names.size() << "file(s)";
    else if (!others.empty())
        qCWarning(lcCore).noquote() << "left" << name << "in" << where << ": meanwhile it came to hold"
                                    << QString::fromStdString(others);
    else if (error != ENOENT)
        qCWarning(lcCore).noquote() << "could not remove what an interrupted save left in" << where << ":" << name << ":"
                                    << QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::string newSaveFolderName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = kPrefix;
    for (std::size_t i = 0; i < kRandom; ++i)
        name += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    const std::string mark = runMark();
    if (!mark.empty())
        name += '-' + mark;
    return name;
}

std::string runMark()
{
    const unsigned long long started = processStartTime(::getpid());
    if (!here().known() || !started)
        return {};
    return here().machine + here().boot + '-' + here().pidSpace + '-' + std::to_string(::getpid()) + '-'
           + std::to_string(started);
}

SaveFolderMark markOf(const std::string& name)
{
    const std::size_t at = std::strlen(kPrefix) + kRandom;
    if (!isSaveFolderName(name) || name.size() == at)
        return {};
    return readRunMark(name.substr(at + 1));
}

SaveFolderMark readRunMark(const std::string& text)
{
    SaveFolderMark mark;
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('-', at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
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

MarkOrigin originOf(const SaveFolderMark& mark)
{
    const Here& h = here();
    if (!mark.present || !h.known())
        return MarkOrigin::Unknown;
    if (!mark.computer.starts_with(h.machine))
        return MarkOrigin::OtherMachine;
    if (mark.computer.compare(kIdPart, kIdPart, h.boot) != 0)
        return MarkOrigin::OtherBoot;
    return mark.computer.substr(2 * kIdPart + 1) == h.pidSpace ? MarkOrigin::ThisProcessSpace : MarkOrigin::ThisBoot;
}

bool saveIsOver(const SaveFolderMark& mark, std::time_t lastChange, std::time_t now, std::time_t upFor)
{
    const std::time_t quiet = now - lastChange;
    switch (originOf(mark)) {
    case MarkOrigin::ThisProcessSpace:
        return !processRunsSince(mark.pid, mark.started);
    case MarkOrigin::OtherBoot:
        // The folder may just as well be a running save of another computer installed from
        // the same image: it is one of an earlier boot of this one only where nothing in it
        // changed since before this boot began.
        if (quiet > upFor && quiet >= kQuietAfterAnotherBoot)
            return true;
        break;
    case MarkOrigin::ThisBoot:
    case MarkOrigin::OtherMachine:
    case MarkOrigin::Unknown:
        break;
    }
    return quiet >= kQuietBeforeClearing;
}

bool runIsOver(const SaveFolderMark& mark, std::time_t lastChange, std::time_t driveNow)
{
    return saveIsOver(mark, lastChange, std::min(std::time(nullptr), driveNow), upTime());
}

SaveFolderEntry saveFolderEntry(int dirFd, const char* name)
{
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return SaveFolderEntry::Other;
    if (std::strcmp(name, kSaveFileName) == 0)
        return SaveFolderEntry::SaveFile;
    if (std::strncmp(name, kDriveHiddenPrefix, std::strlen(kDriveHiddenPrefix)) == 0)
        return SaveFolderEntry::DriveHidden;
    return SaveFolderEntry::Other;
}

int removeHeldFolder(int parentFd, const char* name, int dirFd, bool withSaveFile, std::string* othersLeft)
{
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> others;
        for (const std::string& entry : namesIn(dirFd)) {
            const SaveFolderEntry kind = saveFolderEntry(dirFd, entry.c_str());
            if (kind == SaveFolderEntry::DriveHidden || (kind == SaveFolderEntry::SaveFile && withSaveFile))
                ::unlinkat(dirFd, entry.c_str(), 0);
            else
                others.push_back(entry);
        }
        // The save's file goes once: a file of that name that stands there later is
        // somebody else's.
        withSaveFile = false;
        if (!sameEntry(parentFd, name, dirFd))
            return ENOENT;
        if (!others.empty()) {
            if (othersLeft)
                *othersLeft = joined(others);
            return ENOTEMPTY;
        }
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
