// Drives that keep no Unix owners or modes, as a clerk saves to them, mounted from small
// images in a folder of the test's own that the clerk may reach (ReachableTemporaryDir): a
// USB stick (exFAT through exfat-fuse, mounted as a desktop mounts it: the clerk's ids,
// folders 0700, files 0600), a Windows drive (NTFS through ntfs-3g, the clerk's ids, umask
// 077) and a Windows share mounted for the clerk (every file the clerk's and 0700, chmod and
// chown accepted and ignored, no extended attributes: bindfs stands in for it). Besides them
// a share whose server keeps owners of its own: every file shows its real owner and mode, a
// new one is its maker's, and a change of owner is accepted and ignored. And a share that
// shows every file or folder the administrator makes as nobody's, as a share that squashes
// root does (bindfs makes them so), other files as their owners'. Mounting takes the
// administrator, FUSE and the Debian packages exfat-fuse, exfatprogs, ntfs-3g and bindfs;
// where one is missing, or no folder the clerk may reach can be made, the drive is not
// mounted and whyNot() says why.
#pragma once

#include "reachabledir.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace testsupport {

class ForeignDrive {
public:
    enum class Kind { UsbStick, WindowsDrive, WindowsShare, ShareKeepingOwners, ShareSquashingRoot };
    static const char* nameOf(Kind kind);

    // Who may write on the drive besides the administrator: the user it is mounted for, as
    // a desktop mounts a stick, or everybody, as a stick or share mounted for a team.
    enum class Writers { MountUser, Everybody };

    // A drive of kind, sizeMiB large (a share: a folder of the disk the tests run on),
    // mounted for uid and gid (a share keeping owners: for everybody, its top folder the
    // administrator's; a share squashing root: the same).
    ForeignDrive(Kind kind, uid_t uid, gid_t gid, int sizeMiB = 32, Writers writers = Writers::MountUser);
    // Unmounts the drive; its image goes with the temporary folder.
    ~ForeignDrive();
    ForeignDrive(const ForeignDrive&) = delete;
    ForeignDrive& operator=(const ForeignDrive&) = delete;

    bool mounted() const { return mounted_; }
    const QString& whyNot() const { return whyNot_; }
    // The drive's top folder.
    QString root() const;

    // The share mounted once more from the same folder, as a second computer reaches it:
    // what a save locks (flock) through one mount the other does not see. Only a share;
    // false (whyNot() says why) where it cannot be mounted. Unmounted with the drive.
    bool mountSecondComputer();
    // The share's top folder as the second computer sees it.
    QString secondRoot() const;

private:
    // Runs program; false (whyNot_ says why) where it is missing or fails. output: what it
    // printed.
    bool run(const QString& program, const QStringList& arguments, QString* output = nullptr);

    void unmount(const QString& mountPoint);

    ReachableTemporaryDir dir_;
    QString loopDevice_;
    QStringList shareArguments_; // bindfs's options for the share, the folders left out
    bool mounted_ = false;
    bool secondMounted_ = false;
    QString whyNot_;
};

} // namespace testsupport
