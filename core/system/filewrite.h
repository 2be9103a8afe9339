// Writing to a file descriptor: the whole buffer, again after an interrupted write, and a
// write past the process's file-size limit told as a failure instead of ending the program.
#pragma once

#include <cstddef>
#include <signal.h>

namespace platform {

// Writes size bytes of data to the file fd, again after an interrupted write; returns how
// many went. Fewer than size: error holds the errno of the write that failed, or 0 when a
// write took nothing.
std::size_t writeAll(int fd, const char* data, std::size_t size, int* error);

// While a file is written on this thread, a write past the process's file-size limit fails
// (EFBIG) instead of ending the program by SIGXFSZ: the signal is held back for this thread
// and, when the scope ends, taken away unseen. hit() tells whether it came.
class FileSizeLimitScope {
public:
    FileSizeLimitScope();
    ~FileSizeLimitScope();
    FileSizeLimitScope(const FileSizeLimitScope&) = delete;
    FileSizeLimitScope& operator=(const FileSizeLimitScope&) = delete;
    // Whether a write has passed the limit since the scope began.
    bool hit();

private:
    sigset_t previous_;
    bool hit_ = false;
};

} // namespace platform
