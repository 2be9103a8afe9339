// The private folders that saves of a user's file make beside it, and the clearing of
// those that a killed save left behind.
//
// A folder's name tells which save made it: ".copyprobe-save.", six random characters and
// a mark of the computer, its boot and the process (its id and start time), e.g.
// ".copyprobe-save.a8Zk2Q-3f9c0d1e2a4b7c6d5e4f3a2b-4711-123456". On a share reached from
// several computers a folder looks alike to all of them, and the lock a running save holds
// on its folder is seen only on the computer that took it; the mark tells the computers
// apart. A folder is cleared only when its save is known to be over: made on this
// computer by a process that is gone (or in an earlier boot), or, made elsewhere or
// unmarked, unchanged for a day.
#pragma once

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// A new name for a private folder of this process: random characters and this process's mark.
std::string newSaveFolderName();

// Removes the folder dirFd holds, with the files in it, while name in parentFd still is
// that folder (someone may have moved it away and put something else there); 0 or the
// errno. A drive that keeps a removed file still open as a hidden file of its own (FUSE)
// gets a moment to let go of it.
int removeHeldFolder(int parentFd, const char* name, int dirFd);

// Removes from the folder folderFd holds every private folder that a save of this program
// left and that is over (see above). Only what is provably such a folder goes: the name, a
// folder whose owner and permission bits the file system shows as it shows them for the
// private folder this save just made there (ours; on a drive without Unix owners, what
// every folder shows) or as the probe of a drive's modes leaves them, nothing but files
// in it, and its lock free. folder names the folder in the log.
void clearLeftoverSaveFolders(int folderFd, const std::string& folder, const struct stat& ours);

// What the name of a save's folder tells of the save that made it, for the clearing and
// its tests.
struct SaveFolderMark {
    bool present = false;  // a name of this program's, with a mark
    std::string computer;  // the machine and boot it was made in
    pid_t pid = 0;
    unsigned long long started = 0; // the process's start time, in clock ticks since boot
};
// What name tells; nothing present where it is not a name of a save's folder or carries no mark.
SaveFolderMark markOf(const std::string& name);
// Whether a folder of this program's name is one of a save that is over, by its mark and,
// where that does not tell, by when it last changed (lastChange, against now).
bool saveIsOver(const SaveFolderMark& mark, std::time_t lastChange, std::time_t now);

} // namespace platform
