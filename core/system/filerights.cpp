#include "core/system/filerights.h"

#include "core/system/descriptors.h"
#include "core/system/logging.h"
#include "core/system/posixacl.h"
#include "core/system/replaceerror.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The permission bits a file is given here: setuid, setgid and sticky are never carried over.
constexpr mode_t kPermissionBits = 0777;

[[noreturn]] void refuse(const std::string& what, int error, FileReplaceError::Kind kind = FileReplaceError::Kind::System,
                         const QString& detail = {})
{
    throw FileReplaceError(what, error, kind, detail);
}

[[noreturn]] void refuseWithErrno(const std::string& what)
{
    const int error = errno;
    refuse(what + ": " + errnoText(error), error);
}

// The process's file-creation mask, without changing it (another thread may be making a
// file meanwhile).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const mode_t mask = mode_t(line.mid(6).trimmed().toUInt(&ok, 8));
                if (ok)
                    return mask & 0777;
            }
        }
    }
    return 022;
}

// Group bits no wider than those for everybody.
mode_t withoutWiderGroup(mode_t mode)
{
    return (mode & ~mode_t(070)) | (mode & 070 & ((mode & 07) << 3));
}

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

// A new file on a drive that keeps no Unix modes (or owners) gets what every file made
// there gets, which is what the new one shows: nothing to give it.
bool takesWhatTheDriveGives(const FileRights& wanted, KeptRights kept, bool owner)
{
    return !wanted.exists && (!kept.modes || (owner && !kept.owners));
}

} // namespace

FileRights rightsOfTarget(int folderFd, const std::string& name, const std::string& label)
{
    FileRights rights;
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode))
            refuse(label + " is not a plain file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL, FileReplaceError::Kind::NotAFile);
        if (::faccessat(folderFd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == EACCES || error == EPERM)
                refuse(label + " may not be written", error, FileReplaceError::Kind::ReadOnly);
            if (error != EINVAL && error != ENOSYS)
                refuse("cannot check " + label + ": " + errnoText(error), error);
        }
        rights.exists = true;
        rights.uid = st.st_uid;
        rights.gid = st.st_gid;
        rights.mode = st.st_mode & kPermissionBits;
        const AccessList acl = accessListOf(folderFd, name);
        if (acl.error)
            refuse("cannot read the access list of " + label + ": " + errnoText(acl.error), acl.error,
                   FileReplaceError::Kind::AclNotKept);
        rights.hasAcl = acl.present;
        rights.acl = acl.bytes;
        return rights;
    }
    if (errno != ENOENT)
        refuseWithErrno("cannot read " + label);

    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0)
        refuseWithErrno("cannot read the folder of " + label);
    rights.uid = ::geteuid();
    rights.gid = (folder.st_mode & S_ISGID) ? folder.st_gid : ::getegid();
    rights.groupMayNarrow = true;
    rights.mode = 0666 & ~currentUmask();
    const AccessList defaults = defaultListOf(folderFd);
    if (defaults.present) {
        mode_t mode = 0;
        const std::string acl = inheritedAccessList(defaults.bytes, 0666, &mode);
        if (!acl.empty()) {
            rights.hasAcl = true;
            rights.acl = acl;
            rights.mode = mode;
        }
    }
    return rights;
}

FileRights rightsShownBy(int fd, const std::string& label)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        refuseWithErrno("cannot read the new file of " + label);
    FileRights shown;
    shown.exists = true;
    shown.uid = st.st_uid;
    shown.gid = st.st_gid;
    shown.mode = st.st_mode & 07777;
    const AccessList acl = accessListOf(fd);
    shown.hasAcl = acl.present;
    shown.acl = acl.bytes;
    shown.aclError = acl.error;
    return shown;
}

mode_t giveOwner(int fd, const FileRights& wanted, KeptRights kept, const std::string& label)
{
    FileRights shown = rightsShownBy(fd, label);
    if ((shown.uid == wanted.uid && shown.gid == wanted.gid) || takesWhatTheDriveGives(wanted, kept, true))
        return wanted.mode;
    const int refused = ::fchown(fd, shown.uid == wanted.uid ? uid_t(-1) : wanted.uid,
                                 shown.gid == wanted.gid ? gid_t(-1) : wanted.gid) == 0 ? 0 : errno;
    if (refused && refused != EPERM && refused != EINVAL)
        refuse("cannot give the new file of " + label + " its owner: " + errnoText(refused), refused);
    // What the file shows now is what counts, not what the change said.
    shown = rightsShownBy(fd, label);
    // A change the drive accepted and did not make: it keeps no owners it is given.
    if (shown.uid != wanted.uid)
        refuse("cannot give the new file the owner of " + label, refused ? refused : EPERM,
               refused ? FileReplaceError::Kind::OwnerNotKept : FileReplaceError::Kind::OwnerNotKeptByDrive,
               userName(wanted.uid));
    if (shown.gid == wanted.gid)
        return wanted.mode;
    if (!wanted.groupMayNarrow)
        refuse("cannot give the new file the group of " + label, refused ? refused : EPERM,
               FileReplaceError::Kind::GroupNotKept, groupName(wanted.gid));
    // A new file whose folder hands down a group this user is not in: it stays in the
    // user's group, which gets no more than everybody.
    return withoutWiderGroup(wanted.mode);
}

void giveRights(int fd, const FileRights& wanted, mode_t mode, KeptRights kept, const std::string& label)
{
    if (takesWhatTheDriveGives(wanted, kept, false))
        return;
    // The list before the bits: setting a list sets the group bits too.
    FileRights shown = rightsShownBy(fd, label);
    const bool listKept = wanted.hasAcl && !wanted.groupMayNarrow;
    if (wanted.hasAcl && (listKept || mode == wanted.mode)) {
        if (!shown.hasAcl || shown.acl != wanted.acl) {
            if (const int error = setAccessList(fd, wanted.acl)) {
                if (listKept)
                    refuse("cannot give the new file the access list of " + label + ": " + errnoText(error), error,
                           FileReplaceError::Kind::AclNotKept);
                // A new file under a folder's default list: as the folder would have made it,
                // or, where that cannot be, with its mode alone.
                qCWarning(lcCore).noquote() << "could not give" << QString::fromStdString(label)
                                            << "its folder's access list:" << QString::fromLocal8Bit(std::strerror(error));
            }
        }
    } else if (shown.hasAcl) {
        if (const int error = removeAccessList(fd))
            refuse("cannot clear the access list of the new file of " + label + ": " + errnoText(error), error,
                   FileReplaceError::Kind::AclNotKept);
    }
    shown = rightsShownBy(fd, label);
    const int refused = shown.mode == mode || ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (refused && refused != EPERM)
        refuse("cannot set the permissions of the new file of " + label + ": " + errnoText(refused), refused);

    // What the file now shows of itself is what the old one showed.
    shown = rightsShownBy(fd, label);
    if (shown.mode != mode)
        refuse("the new file of " + label + " did not take its permissions", refused ? refused : EPERM,
               FileReplaceError::Kind::ModeNotKept);
    const bool listAsWanted = listKept ? !shown.aclError && shown.hasAcl && shown.acl == wanted.acl
                                       : !(wanted.exists && shown.hasAcl);
    if (!listAsWanted)
        refuse("the new file of " + label + " did not take its access list", shown.aclError ? shown.aclError : EPERM,
               FileReplaceError::Kind::AclNotKept);
}

} // namespace platform
