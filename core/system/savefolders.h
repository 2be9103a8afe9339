// The private folders that saves of a user's file make beside it (".copyprobe-save." and
// six characters), and the clearing of those that a killed save left behind.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform {

// A new name for a private folder, made of random letters and digits.
std::string newSaveFolderName();

// The names in the folder dirFd holds, "." and ".." left out; onlyFiles, when given, tells
// whether every one is a file or a link.
std::vector<std::string> namesIn(int dirFd, bool* onlyFiles = nullptr);

// Whether name in parentFd still is the entry fd holds (not removed, or moved away and
// something else put in its place).
bool sameEntry(int parentFd, const char* name, int fd);

// Removes the folder dirFd holds, with the files in it, while name in parentFd still is
// that folder (someone may have moved it away and put something else there); 0 or the errno.
int removeHeldFolder(int parentFd, const char* name, int dirFd);

// Removes from the folder folderFd holds every private folder that a save of this program
// left and nobody holds any more. Only what is provably such a folder goes: the name, a
// folder whose owner and permission bits the file system shows as it shows them for the
// private folder this save just made there (ours; on a drive without Unix owners, what
// every folder shows), nothing but files in it, and its lock free. folder names the folder
// in the log.
void clearLeftoverSaveFolders(int folderFd, const std::string& folder, const struct stat& ours);

} // namespace platform
