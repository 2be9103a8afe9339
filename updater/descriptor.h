// An open file descriptor, and files opened where other users may put names: a name is
// opened without waiting (a pipe put there would hold open() until somebody writes to it)
// and used only while it is a plain file, through the handle opened.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

#include <unistd.h>

namespace updater {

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

// The entry `name` of the folder dir, opened for reading when it is a plain file (not a
// link, a folder, a pipe or a device), never waiting on a pipe. Closed, with errno set,
// otherwise: EEXIST where something else stands there.
Descriptor openPlainFile(int dir, const QByteArray& name);

// Whether the file fd holds has this size and SHA-256; it is read from where fd stands to
// its end.
bool hasContents(int fd, qint64 size, const QByteArray& sha256);

// A name that opens the file fd holds and no other, for a reader that takes a path: this
// process's own handle on it (/proc/self/fd/N). Empty (logged) where /proc does not show it.
QString handlePath(int fd);

} // namespace updater
