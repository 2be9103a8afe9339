#include "core/system/filewrite.h"

#include <cerrno>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace platform {

std::size_t writeAll(int fd, const char* data, std::size_t size, int* error)
{
    *error = 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : 0;
            break;
        }
        done += std::size_t(n);
    }
    return done;
}

namespace {

sigset_t fileSizeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

} // namespace

FileSizeLimitScope::FileSizeLimitScope()
{
    const sigset_t set = fileSizeSignal();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

bool FileSizeLimitScope::hit()
{
    // The kernel sends the signal to the thread that wrote.
    const sigset_t set = fileSizeSignal();
    const timespec now{0, 0};
    while (sigtimedwait(&set, nullptr, &now) == SIGXFSZ)
        hit_ = true;
    return hit_;
}

FileSizeLimitScope::~FileSizeLimitScope()
{
    hit();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

} // namespace platform
