// Writing to a file descriptor: the whole buffer, again after an interrupted write, and a
// write past the process's file-size limit told as a failure instead of ending the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <signal.h>

namespace platform {

// What writeFully did.
struct WriteOutcome {
    // How many bytes went, from the start of the buffer.
    std::size_t written = 0;
    // 0 when the whole buffer went. Otherwise the errno that explains the short write: that
    // of the write that failed (EFBIG where it would have passed the file-size limit), or EIO
    // where a write took nothing and said nothing.
    int error = 0;
};

// Writes size bytes of data to fd, again after an interrupted write (EINTR) and after a
// write that took part of what was left, until all went or a write failed. For the time of
// the call SIGXFSZ is held back on this thread, so a write past the process's file-size
// limit fails with EFBIG instead of ending the program; a signal it raised is taken away
// unseen. Inside a FileSizeLimitScope the signal is left for the scope's hit() to find.
WriteOutcome writeFully(int fd, const char* data, std::size_t size);
// The same at offset of fd (pwrite), leaving fd's own position as it is.
WriteOutcome writeFullyAt(int fd, const char* data, std::size_t size, std::uint64_t offset);

// While a library writes files on this thread on its own, a write past the process's
// file-size limit fails (EFBIG) instead of ending the program by SIGXFSZ: the signal is held
// back for this thread and, when the scope ends, taken away unseen. hit() tells whether it
// came.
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
