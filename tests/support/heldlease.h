// A write lease on a file, held by the test itself as a file server on the same computer
// (Samba, the NFS server) holds one on a file it serves: an open of the file by anybody,
// this process too, makes the kernel ask the holder to let go, and an open that must not
// wait (O_NONBLOCK) fails with EWOULDBLOCK until it does, or until the kernel takes the
// lease away by force after /proc/sys/fs/lease-break-time seconds. The owner of a file may
// take a lease on it without any privilege.
#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// The seconds the kernel gives a lease holder before it takes the lease away; 0 where it
// cannot be told.
inline int leaseBreakSeconds()
{
    std::FILE* f = std::fopen("/proc/sys/fs/lease-break-time", "r");
    int seconds = 0;
    if (f) {
        if (std::fscanf(f, "%d", &seconds) != 1)
            seconds = 0;
        std::fclose(f);
    }
    return seconds;
}

class HeldLease {
public:
    // Takes the lease on path, a file this process made and holds no other handle on;
    // letGoAfter, where given, lets go of it from another thread after that long, as a
    // server does once its client has written back what it kept.
    explicit HeldLease(const QString& path, std::optional<std::chrono::milliseconds> letGoAfter = std::nullopt)
    {
        // The kernel asks the holder by SIGIO, which would end the test process.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGIO, &ignore, &oldAction_);
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0 || ::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
            whyNoTest_ = QStringLiteral("no lease can be taken on %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (letGoAfter) {
            letGo_ = std::thread([this, after = *letGoAfter] {
                std::this_thread::sleep_for(after);
                // While the kernel waits for the holder, the lease shows what it is to become.
                asked_ = ::fcntl(fd_, F_GETLEASE) != F_WRLCK;
                ::fcntl(fd_, F_SETLEASE, F_UNLCK);
            });
        } else if (const int seconds = leaseBreakSeconds(); seconds <= 10) {
            whyNoTest_ = QStringLiteral("the kernel takes a lease away after %1 s, within a reader's wait").arg(seconds);
        }
    }
    ~HeldLease()
    {
        if (letGo_.joinable())
            letGo_.join();
        if (fd_ >= 0)
            ::close(fd_);   // lets go of a lease still held
        ::sigaction(SIGIO, &oldAction_, nullptr);
    }
    HeldLease(const HeldLease&) = delete;
    HeldLease& operator=(const HeldLease&) = delete;

    // Empty where the lease stands as asked; else why a test of it cannot be made here: no
    // lease could be taken (a file system without leases), or one never let go would be
    // taken away by the kernel within about the time a reader waits.
    const QString& whyNoTest() const { return whyNoTest_; }

    // Whether, when the lease was let go, the kernel had asked for it: somebody had
    // opened the file meanwhile.
    bool wasAsked() const { return asked_; }

private:
    int fd_ = -1;
    QString whyNoTest_;
    struct sigaction oldAction_ {};
    std::thread letGo_;
    std::atomic<bool> asked_{false};
};

} // namespace testsupport
