/*
 * Reads, sets and removes POSIX access lists through extended attributes, and works out the list
 * that a new file inherits. Every read goes through readList, which first asks the size and then
 * reads into a buffer of that size. An absent list, and a file system that keeps none, both read
 * as no list with no error. inheritedAccessList narrows a copy of a folder's default list to a
 * mode.
 */
#include "core/system/posixacl.h"

#include "core/system/descriptors.h"

#include <cerrno>
#include <functional>
#include <sys/xattr.h>

namespace platform {

namespace {

constexpr const char* kAccess = "system.posix_acl_access";
constexpr const char* kDefault = "system.posix_acl_default";

// ENODATA means no such attribute on this file, and ENOTSUP means none are kept on this file
// system.
bool meansNone(int error) { return error == ENODATA || error == ENOTSUP; }

AccessList readList(const std::function<ssize_t(void*, size_t)>& get)
{
    AccessList result;
    // The list may grow between asking its size and reading it: a few tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A null buffer of size 0 asks only for the attribute's current size.
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            if (!meansNone(errno))
                result.error = errno;
            return result;
        }
        result.bytes.resize(std::size_t(size));
        const ssize_t got = get(result.bytes.data(), result.bytes.size());
        if (got >= 0) {
            result.bytes.resize(std::size_t(got));
            result.present = true;
            return result;
        }
        // ERANGE means the list grew past the size just asked for; after four such tries the read
        // fails with ERANGE.
        if (errno != ERANGE) {
            if (!meansNone(errno))
                result.error = errno;
            result.bytes.clear();
            return result;
        }
    }
    result.bytes.clear();
    result.error = ERANGE;
    return result;
}

AccessList listOfFd(int fd, const char* attribute)
{
    const AccessList got = readList([&](void* buffer, size_t size) { return ::fgetxattr(fd, attribute, buffer, size); });
    // Only EBADF takes the path route; any other result comes back as it is.
    if (got.error != EBADF)
        return got;
    // A folder opened only to be named (no right to list it) is read through its name.
    const std::string path = descriptorPath(fd);
    return readList([&](void* buffer, size_t size) { return ::getxattr(path.c_str(), attribute, buffer, size); });
}

int removeList(int fd, const char* attribute)
{
    if (::fremovexattr(fd, attribute) == 0 || meansNone(errno))
        return 0;
    return errno;
}

} // namespace

AccessList accessListOf(int folderFd, const std::string& name)
{
    const std::string path = descriptorPath(folderFd) + '/' + name;
    // lgetxattr reads a link standing at name itself, not what it points to.
    return readList([&](void* buffer, size_t size) { return ::lgetxattr(path.c_str(), kAccess, buffer, size); });
}

AccessList accessListOf(int fd) { return listOfFd(fd, kAccess); }

AccessList defaultListOf(int folderFd) { return listOfFd(folderFd, kDefault); }

int setAccessList(int fd, const std::string& bytes)
{
    // With flags 0, the attribute is made, or one already there is replaced.
    return ::fsetxattr(fd, kAccess, bytes.data(), bytes.size(), 0) == 0 ? 0 : errno;
}

int removeAccessList(int fd) { return removeList(fd, kAccess); }

int removeDefaultList(int fd) { return removeList(fd, kDefault); }

std::string inheritedAccessList(const std::string& defaults, mode_t mode, mode_t* resulting)
{
    // A version word, then entries of a 16-bit tag, 16-bit permissions and a 32-bit id.
    constexpr std::size_t kHeader = 4, kEntry = 8;
    constexpr unsigned kUserObj = 0x01, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
    // rightsOfTarget takes an empty result as no inherited list and keeps the umask mode.
    if (defaults.size() < kHeader || (defaults.size() - kHeader) % kEntry != 0)
        return {};
    std::string acl = defaults;
    auto tagAt = [&](std::size_t at) {
        return unsigned(static_cast<unsigned char>(acl[at])) | unsigned(static_cast<unsigned char>(acl[at + 1])) << 8;
    };
    bool hasMask = false;
    // Where a mask entry exists, it, and not the owning group's entry, carries the group class
    // bits.
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry)
        hasMask = hasMask || tagAt(at) == kMask;
    mode_t owner = 0, group = 0, other = 0;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        const unsigned tag = tagAt(at);
        // perm is the low byte of the 16-bit permissions, narrowed in the copy by the mode's three
        // bits. For mode 0640 with user rwx, mask rwx and other r-x: user 7&6=6, mask 7&4=4, other
        // 5&0=0, so resulting is 0640.
        auto& perm = reinterpret_cast<unsigned char&>(acl[at + 2]);
        if (tag == kUserObj)
            owner = perm &= (mode >> 6) & 7;
        else if (tag == kOther)
            other = perm &= mode & 7;
        else if (tag == kMask || (tag == kGroupObj && !hasMask))
            group = perm &= (mode >> 3) & 7;
    }
    *resulting = owner << 6 | group << 3 | other;
    return acl;
}

} // namespace platform
