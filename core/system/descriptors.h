// Files and folders reached through handles held open: a name that reaches an open file
// through this process's own handle on it, the names in an open folder, whether a name
// still is the entry a handle holds, and an errno as text for the log. Saves and the
// updater work so in folders others may write, where a name may be swapped at any moment.
#pragma once

#include <cstring>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

// An open file descriptor, closed with the object.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// /proc/self/fd/N: opening it reaches the very file fd holds, whatever stands under its
// name meanwhile.
inline std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// descriptorPath(fd) where /proc shows it reaching the file fd holds; empty elsewhere.
std::string pathThroughHandle(int fd);

inline std::string errnoText(int error) { return std::strerror(error); }

// The names in the folder dirFd holds, "." and ".." left out; onlyFiles, when given, tells
// whether every one is a file or a link, lastChange (when given) is raised to the latest
// time one of them was modified.
std::vector<std::string> namesIn(int dirFd, bool* onlyFiles = nullptr, std::time_t* lastChange = nullptr);

// Whether name in parentFd still is the entry fd holds (not removed, or moved away and
// something else put in its place).
bool sameEntry(int parentFd, const char* name, int fd);

// Whether the folder dirFd holds, which this process has just made, is its own. It is where
// it shows this user as its owner. Where it shows somebody else, the file system keeps no
// owners of its own (a USB stick or a Windows drive shows every file as the user it was
// mounted for; a share shows new files as the user it maps them to, root squashed to
// nobody), or somebody else's folder was put in its place meanwhile: a file made in it,
// probeName, tells which, as it shows the folder's owner only in the first case; the
// probe is removed again. ownersKept (when given): whether the folder shows this user.
// error: the errno where it could not be told (a full drive), 0 otherwise.
bool isOwnNewFolder(int dirFd, const char* probeName, bool* ownersKept, int* error);

// The plain file at path opened for reading, where anybody may have put a pipe, a device
// or a link to one in its place (a share, a stick, the program folder): it is opened
// without waiting on a pipe (O_NONBLOCK), kept only when it is a plain file, and then
// reads as any file does (O_NONBLOCK cleared again). A file under a lease (a file server
// on this computer serves it) is tried again for a few seconds while its holder lets go;
// held longer, the open fails with EWOULDBLOCK. followLinks false: a link there is
// refused (ELOOP). The descriptor, close-on-exec; or -1 with error (when given) set to the
// errno of the open, or EINVAL where something other than a plain file stands there.
int openPlainFileForReading(const char* path, int* error, bool followLinks = true);
// The same for the entry name of the folder dirFd holds.
int openPlainFileAt(int dirFd, const char* name, int* error, bool followLinks = true);

} // namespace platform
