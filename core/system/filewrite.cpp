#include "core/system/filewrite.h"

#include <cerrno>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

sigset_t fileSizeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

// Takes away a SIGXFSZ held back for this thread; whether one was there. The kernel sends
// the signal to the thread that wrote.
bool takeFileSizeSignal()
{
    const sigset_t set = fileSizeSignal();
    const timespec now{0, 0};
    bool taken = false;
    while (sigtimedwait(&set, nullptr, &now) == SIGXFSZ)
        taken = true;
    return taken;
}

bool fileSizeSignalWaiting()
{
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// The loop of writeFully and writeFullyAt: put(done) writes what is left after the first
// done bytes and returns what write(2) returns.
template<typename Put>
WriteOutcome writeUntilDone(std::size_t size, Put put)
{
    const sigset_t signal = fileSizeSignal();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signal, &previous);
    // Where the caller already holds the signal back (a FileSizeLimitScope), one that comes
    // is its to find; otherwise it is taken away here before the mask is given back.
    const bool heldHere = sigismember(&previous, SIGXFSZ) != 1;

    WriteOutcome outcome;
    while (outcome.written < size) {
        const ssize_t n = put(outcome.written);
        if (n > 0) {
            outcome.written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        outcome.error = n < 0 ? errno : fileSizeSignalWaiting() ? EFBIG : EIO;
        break;
    }

    if (heldHere) {
        takeFileSizeSignal();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return outcome;
}

} // namespace

WriteOutcome writeFully(int fd, const char* data, std::size_t size)
{
    return writeUntilDone(size, [&](std::size_t done) { return ::write(fd, data + done, size - done); });
}

WriteOutcome writeFullyAt(int fd, const char* data, std::size_t size, std::uint64_t offset)
{
    return writeUntilDone(size, [&](std::size_t done) { return ::pwrite(fd, data + done, size - done, off_t(offset + done)); });
}

FileSizeLimitScope::FileSizeLimitScope()
{
    const sigset_t set = fileSizeSignal();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

bool FileSizeLimitScope::hit()
{
    if (takeFileSizeSignal())
        hit_ = true;
    return hit_;
}

FileSizeLimitScope::~FileSizeLimitScope()
{
    hit();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

} // namespace platform
