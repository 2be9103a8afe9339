// Who may do what with a file, for tests of the writers of a user's file: owner, group,
// mode and POSIX access list read and set, and work run as another user with groups of
// its own (ids nobody has on this machine: nothing of the system's is touched).
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Users and groups of the tests: numbers no account of the machine uses.
constexpr uid_t kClerk = 64101;      // the user who saves
constexpr uid_t kColleague = 64102;  // another user
constexpr gid_t kClerkGroup = 64201; // the clerk's own group (primary)
constexpr gid_t kTeam = 64202;       // a second group of the clerk's
constexpr gid_t kOthers = 64203;     // a group the clerk is not in

// One entry of a POSIX access list, as the kernel stores it.
struct AclEntry {
    enum Tag : std::uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
    std::uint16_t tag;
    std::uint16_t perm; // rwx as 4, 2, 1
    std::uint32_t id = 0xffffffff;
};

inline std::string aclBytes(std::initializer_list<AclEntry> entries)
{
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(char((value >> (8 * i)) & 0xff));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

// A list as a user sets it on a shared file: the owner reads and writes, one named user
// may write too, the owning group only reads, everybody else nothing (mode shows 0660:
// the group bits are the mask).
inline std::string namedWriterAcl(uid_t writer)
{
    return aclBytes({{AclEntry::UserObj, 6},
                     {AclEntry::User, 6, writer},
                     {AclEntry::GroupObj, 4},
                     {AclEntry::Mask, 6},
                     {AclEntry::Other, 0}});
}

// The access list of path; empty when it has none.
inline std::string accessAcl(const QString& path, const char* which = "system.posix_acl_access")
{
    const QByteArray name = QFile::encodeName(path);
    std::string bytes(256, '\0');
    const ssize_t n = ::lgetxattr(name.constData(), which, bytes.data(), bytes.size());
    return n < 0 ? std::string() : bytes.substr(0, std::size_t(n));
}

// False when the file system keeps no access lists (the test is then skipped).
inline bool setAcl(const QString& path, const std::string& bytes, const char* which = "system.posix_acl_access")
{
    return ::setxattr(QFile::encodeName(path).constData(), which, bytes.data(), bytes.size(), 0) == 0;
}

// Owner, group, permission bits and access list of a file.
struct Access {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string acl;
    bool operator==(const Access&) const = default;
};

inline Access accessOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777), accessAcl(path)};
}

inline std::string describe(const Access& a)
{
    return std::to_string(a.uid) + ":" + std::to_string(a.gid) + " mode " + QString::number(a.mode, 8).toStdString()
           + (a.acl.empty() ? " no list" : " list of " + std::to_string((a.acl.size() - 4) / 8) + " entries");
}

inline void PrintTo(const Access& a, std::ostream* os) { *os << describe(a); }

inline void chownPath(const QString& path, uid_t uid, gid_t gid)
{
    if (::lchown(QFile::encodeName(path).constData(), uid, gid) != 0)
        throw std::runtime_error("chown " + path.toStdString() + " failed");
}

inline void chmodPath(const QString& path, mode_t mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        throw std::runtime_error("chmod " + path.toStdString() + " failed");
}

// Everything in the folder, hidden files included.
inline QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs work in a child as uid with groups (the first one primary) and returns its exit
// code: 0 where work returned 0, 99 where it threw, 98 where the ids could not be taken.
// Only an administrator can take other ids: elsewhere -1, without running work.
inline int runAs(uid_t uid, std::vector<gid_t> groups, const std::function<int()>& work)
{
    if (::geteuid() != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 98;
        if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(groups.front()) == 0 && ::setuid(uid) == 0) {
            try {
                code = work();
            } catch (...) {
                code = 99;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program of the build tree that a child runs once it has taken another user's ids. The
// folders above the build tree may be closed to that user (a checkout in root's home folder
// or in a private temporary folder), so the program is opened here, while this process may
// still enter them, and run by its descriptor: the user then needs only the right to run
// the file itself. For compiled programs only: the descriptor is closed on the exec, so a
// script's interpreter could not read the script through it.
class OpenedProgram {
public:
    explicit OpenedProgram(const char* path)
        : path_(path), fd_(::open(path, O_RDONLY | O_CLOEXEC)), openError_(fd_ < 0 ? errno : 0)
    {
    }
    ~OpenedProgram()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenedProgram(const OpenedProgram&) = delete;
    OpenedProgram& operator=(const OpenedProgram&) = delete;

    // Why uid with groups cannot run the program, "" where they can: it cannot be opened,
    // its bits or a drive mounted noexec keep them from running it, or this run cannot take
    // other ids. Asked as that user, the way the exec will be.
    std::string whyNot(uid_t uid, const std::vector<gid_t>& groups) const
    {
        if (fd_ < 0)
            return path_ + " cannot be opened: " + std::strerror(openError_);
        // The child's exit code is the check's errno; the ones faccessat gives stay below runAs's 98 and 99.
        const int code = runAs(uid, groups, [this] {
            return ::faccessat(fd_, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0 ? 0 : errno;
        });
        if (code == 0)
            return {};
        const std::string who = "user " + std::to_string(uid);
        if (code < 0)
            return "only an administrator can run " + path_ + " as " + who;
        if (code < 98)
            return path_ + " cannot be run as " + who + ": " + std::strerror(code);
        return "the check whether " + who + " can run " + path_ + " ended with " + std::to_string(code);
    }

    // In a child that has taken the other ids: replaces it with the program, started in the
    // root folder (the test's working folder may be closed to the user) with arguments, a
    // list ending in a null pointer, the program's name first. Returns only where the
    // program could not be started, errno saying why.
    void exec(char* const arguments[]) const
    {
        if (::chdir("/") == 0)
            ::execveat(fd_, "", arguments, environ, AT_EMPTY_PATH);
    }

private:
    std::string path_;
    int fd_;
    int openError_;
};

} // namespace testsupport
