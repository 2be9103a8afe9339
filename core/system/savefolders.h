// The private folders that saves of a user's file make beside it, and the clearing of
// those that a killed save left behind.
//
// A folder's name tells which save made it: ".copyprobe-save.", six random characters and
// a mark of the computer, its boot and the process (its id and start time), e.g.
// ".copyprobe-save.a8Zk2Q-3f9c0d1e2a4b7c6d5e4f3a2b-4711-123456". On a share reached from
// several computers a folder looks alike to all of them, and the lock a running save holds
// on its folder is seen only on the computer that took it; the mark tells the computers
// apart, as far as it can: computers installed from one disk image share their machine's
// id, and only their boots tell them apart. A folder is cleared only when its save is
// known to be over: made by a process of this computer's boot that is gone; made in
// another boot of this machine's id and unchanged since before this boot began (and for
// some minutes at least); or, made elsewhere or unmarked, unchanged for a day. Its times
// are the drive's: the drive's clock, where it is behind this computer's, is taken for
// now, so that a clock that differs makes a folder look younger, never older.
//
// A folder goes only while it holds nothing but what a save of this program puts there:
// its new file (kSaveFileName, a plain file) and the hidden files a FUSE drive keeps for
// removed files that were still open. Anything else in it, whoever put it there, stays
// with the folder, and is logged.
#pragma once

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// The name a save gives its new file in its private folder.
inline constexpr const char* kSaveFileName = "contents";

// What an entry of a save's private folder is to the removal of that folder.
enum class SaveFolderEntry {
    SaveFile,   // kSaveFileName, a plain file: a save's new file
    DriveHidden, // ".fuse_hidden" and more, a plain file: a FUSE drive's stand-in for a removed open file
    Other,      // anything else: not a save's, never removed
};
// What the entry name in the folder dirFd holds is (not following a link).
SaveFolderEntry saveFolderEntry(int dirFd, const char* name);

// A new name for a private folder of this process: random characters and this process's mark.
std::string newSaveFolderName();

// Removes the folder dirFd holds while name in parentFd still is that folder (someone may
// have moved it away and put something else there); 0 or the errno. Of what it holds only
// the hidden files of a FUSE drive go, and the save's file where withSaveFile (the caller
// made sure it is the file of a save that is over, or of its own save, checked while that
// save held it and closed since). Anything else stays, named in othersLeft when given (for
// the log), and the folder with it (ENOTEMPTY). A drive that keeps a removed file still
// open as a hidden file of its own (FUSE) gets a moment to let go of it.
int removeHeldFolder(int parentFd, const char* name, int dirFd, bool withSaveFile, std::string* othersLeft = nullptr);

// Removes from the folder folderFd holds every private folder that a save of this program
// left and that is over (see above). Only what is provably such a folder goes: the name, a
// folder whose owner and permission bits the file system shows as it shows them for the
// private folder this save just made there (ours; on a drive without Unix owners, what
// every folder shows) or as the probe of a drive's modes leaves them, nothing in it but a
// save's file and a drive's hidden files, and its lock free. ours also tells the drive's
// clock. folder names the folder in the log.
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
// where that does not tell, by when it last changed (lastChange, against now), this
// computer having been up for upFor seconds.
bool saveIsOver(const SaveFolderMark& mark, std::time_t lastChange, std::time_t now, std::time_t upFor);

// Where the process a mark names ran, as far as the mark tells it against this process's.
enum class MarkOrigin {
    ThisProcessSpace, // this boot and process namespace: whether its process runs tells
    ThisBoot,         // this boot, another process namespace (a container)
    OtherBoot,        // this machine's id, another boot: this computer before it last started,
                      // or another computer installed from the same disk image
    OtherMachine,     // another machine's id
    Unknown,          // a name without a mark, or this process cannot tell its own ids
};
MarkOrigin originOf(const SaveFolderMark& mark);

// The mark of this process as a save's folder name carries it after its random characters
// (the computer, its boot and process namespace, the process's id and start time), for
// others of this program that mark what a run makes the same way; empty where the ids
// cannot be read.
std::string runMark();
// What a mark as runMark() writes it tells; nothing present where text is not one.
SaveFolderMark readRunMark(const std::string& text);
// Whether the run a mark names is over, by the rule for a save's folder (saveIsOver):
// lastChange is the latest change to what it made, driveNow the drive's clock (the time a
// file just made there shows), taken for now where it is behind this computer's.
bool runIsOver(const SaveFolderMark& mark, std::time_t lastChange, std::time_t driveNow);

} // namespace platform
