// POSIX access lists as the kernel keeps them: in the extended attributes
// system.posix_acl_access (who may do what with a file) and system.posix_acl_default (what
// a folder hands down to what is made in it), in the kernel's own binary form. A file
// system that keeps no such lists (FAT, exFAT, most shares and FUSE drives) reads as one
// without a list.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

struct AccessList {
    bool present = false;
    std::string bytes;
    int error = 0; // a failure other than "no list" or "no lists kept here"
};

// The access list of the entry name in the folder folderFd holds, links not followed.
AccessList accessListOf(int folderFd, const std::string& name);
// The access list of an open file.
AccessList accessListOf(int fd);
// The default list of an open folder (also one opened only to be named).
AccessList defaultListOf(int folderFd);

// Sets an open file's access list; 0 or the errno.
int setAccessList(int fd, const std::string& bytes);
// Removes an open file's (or folder's) access list, or a folder's default list; 0 also
// where there is none or the file system keeps none, else the errno.
int removeAccessList(int fd);
int removeDefaultList(int fd);

// The access list a file made with mode in a folder with the default list defaults gets:
// the list itself with the owner's, the group class's and everybody's entries no wider
// than mode; resulting is then the mode the file shows. Empty when the list cannot be read.
std::string inheritedAccessList(const std::string& defaults, mode_t mode, mode_t* resulting);

} // namespace platform
