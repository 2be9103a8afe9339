// Who a file belongs to and who may do what with it, as the file system shows it, and a new
// file given the rights of the one it is to replace. On a drive that keeps no Unix owners or
// modes (a USB stick, a Windows drive or share) every file shows what the drive was mounted
// with: a file there keeps its rights by itself, and a new one gets what every file gets.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

struct FileRights {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0; // permission bits
    bool hasAcl = false;
    std::string acl; // the POSIX access list, in the kernel's form
    int aclError = 0; // the list could not be read
    bool groupMayNarrow = false; // a new file's inherited group: another group is no loss
};

// What a file system keeps of the rights it is given.
struct KeptRights {
    bool owners = true;
    bool modes = true;
};

// The rights of the entry name in the folder folderFd holds; where there is none, what a
// file made there gets (this user, the folder's group where the folder hands it down, the
// mode less the umask or the folder's default access list). Refuses (FileReplaceError) what
// is not a plain file and a file the user may not write. label names the file in messages.
FileRights rightsOfTarget(int folderFd, const std::string& name, const std::string& label);

// The rights the open file fd shows.
FileRights rightsShownBy(int fd, const std::string& label);

// Gives the new file fd the owner and group of wanted (only what differs: some drives
// refuse even a change to what is there), judged by what fd shows afterwards; refuses an
// owner or group that cannot be kept. Returns the mode fd is to get: wanted's, with the
// group no wider than everybody where a new file cannot take its folder's group.
mode_t giveOwner(int fd, const FileRights& wanted, KeptRights kept, const std::string& label);

// Gives fd wanted's access list and mode, and checks that fd shows them; refuses where it
// does not. A new file on a drive that keeps no modes is left as the drive made it.
void giveRights(int fd, const FileRights& wanted, mode_t mode, KeptRights kept, const std::string& label);

} // namespace platform
