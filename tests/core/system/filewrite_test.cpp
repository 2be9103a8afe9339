// Writing a whole buffer to a descriptor: every byte goes in order through writes that are
// interrupted or take part of what is left, a short write tells how many bytes went and
// why, and a write past the file-size limit fails with EFBIG in a process that goes on.
#include "core/system/filewrite.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// This program stands in for write so that a test can make the writes to one descriptor
// take at most a given number of bytes, then nothing (a write returning 0).
std::atomic<int> starvedFd{-1};
std::atomic<long> bytesBeforeStarving{0};

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    if (fd >= 0 && fd == starvedFd.load()) {
        const long left = bytesBeforeStarving.load();
        if (left <= 0)
            return 0;
        const ssize_t n = real(fd, data, std::min(size, size_t(left)));
        if (n > 0)
            bytesBeforeStarving -= n;
        return n;
    }
    return real(fd, data, size);
}

namespace {

using platform::WriteOutcome;
using platform::writeFully;

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

void noteSignal(int) {}

// A pipe larger than its room, read in small pieces while the writing thread is signalled
// after each piece: its writes are interrupted before or after taking part of the buffer,
// and all of it still arrives, in order.
TEST(WriteFully, AllBytesGoThroughInterruptedAndPartialWrites)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const QByteArray bytes = pattern(1024 * 1024 + 17);

    // A handler without SA_RESTART: a blocked write comes back early (EINTR or a part).
    struct sigaction note {}, previous {};
    note.sa_handler = noteSignal;
    sigemptyset(&note.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &note, &previous), 0);

    WriteOutcome outcome{~std::size_t(0), -1};
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
        outcome = writeFully(ends[1], bytes.constData(), std::size_t(bytes.size()));
        writing = false;
        ::close(ends[1]);
    });
    QByteArray arrived;
    char piece[4096];
    for (ssize_t n; (n = ::read(ends[0], piece, sizeof piece)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ADD_FAILURE() << "cannot read the pipe: " << std::strerror(errno);
            break;
        }
        arrived.append(piece, n);
        if (writing)
            pthread_kill(writer.native_handle(), SIGUSR1);
    }
    ::close(ends[0]);
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(outcome.written, std::size_t(bytes.size()));
    EXPECT_EQ(outcome.error, 0) << std::strerror(outcome.error);
    EXPECT_TRUE(arrived == bytes) << arrived.size() << " of " << bytes.size() << " bytes, or not in order";
}

// A write that stops short: the bytes that went are counted, and the reason is the failed
// write's errno, or EIO where a write took nothing and said nothing.
TEST(WriteFully, AShortWriteTellsHowManyBytesWentAndWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray bytes = pattern(300 * 1024);

    {
        SCOPED_TRACE("a pipe nobody reads, that does not wait for room");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
        const int room = ::fcntl(ends[1], F_GETPIPE_SZ);
        ASSERT_GT(room, 0);
        ASSERT_LT(room, bytes.size());
        const WriteOutcome outcome = writeFully(ends[1], bytes.constData(), std::size_t(bytes.size()));
        EXPECT_EQ(outcome.written, std::size_t(room));
        EXPECT_EQ(outcome.error, EAGAIN) << std::strerror(outcome.error);
        QByteArray arrived(room + 1, '\0');
        EXPECT_EQ(::read(ends[0], arrived.data(), arrived.size()), room);
        arrived.truncate(room);
        EXPECT_TRUE(arrived == bytes.left(room));
        ::close(ends[0]);
        ::close(ends[1]);
    }
    {
        SCOPED_TRACE("a file whose writes take 1000 bytes in all, then nothing");
        const QString path = dir.filePath(QStringLiteral("starved"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        bytesBeforeStarving = 1000;
        starvedFd = fd;
        const WriteOutcome outcome = writeFully(fd, bytes.constData(), std::size_t(bytes.size()));
        starvedFd = -1;
        ::close(fd);
        EXPECT_EQ(outcome.written, 1000u);
        EXPECT_EQ(outcome.error, EIO) << std::strerror(outcome.error);
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll() == bytes.left(1000));
    }
}

// What a child that wrote past its file-size limit tells its parent.
struct LimitReport {
    std::size_t written = 0;
    int error = 0;
    bool heldBackAfter = false;  // SIGXFSZ still held back on the thread after the call
    bool waitingAfter = false;   // SIGXFSZ still waiting to be taken after the call
    bool scopeHit = false;       // the enclosing FileSizeLimitScope found the signal
};

// The file-size limit lowered in a child alone, which writes from `start` in a file of its
// own: the bytes up to the limit go, the rest fails with EFBIG, and the child lives on with
// its signal mask as it was and no signal left waiting. Inside a FileSizeLimitScope the
// signal is left for the scope to find.
TEST(WriteFully, APassedFileSizeLimitFailsWithEfbigAndTheProcessLivesOn)
{
    constexpr rlim_t limit = 3 * 4096 + 100;
    struct Case {
        const char* name;
        off_t start;
        std::size_t size;
        bool inScope;
        std::size_t written;
        int error;
    };
    const Case cases[] = {
        {"a buffer that passes the limit", 0, 64 * 1024, false, limit, EFBIG},
        {"a file already at the limit", off_t(limit), 10, false, 0, EFBIG},
        {"a buffer that ends at the limit", 0, limit, false, limit, 0},
        {"a write inside a FileSizeLimitScope", 4096, 64 * 1024, true, limit - 4096, EFBIG},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = QFile::encodeName(dir.filePath(QStringLiteral("limited%1").arg(++n))).toStdString();
        const QByteArray bytes = pattern(int(c.size));
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            rlimit lowered{};
            ::getrlimit(RLIMIT_FSIZE, &lowered);
            lowered.rlim_cur = limit;
            if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0)
                ::_exit(2);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 || ::ftruncate(fd, c.start) != 0 || ::lseek(fd, c.start, SEEK_SET) != c.start)
                ::_exit(3);
            LimitReport r;
            auto writeAndLook = [&] {
                const WriteOutcome outcome = writeFully(fd, bytes.constData(), c.size);
                r.written = outcome.written;
                r.error = outcome.error;
                sigset_t mask, waiting;
                pthread_sigmask(SIG_SETMASK, nullptr, &mask);
                sigpending(&waiting);
                r.heldBackAfter = sigismember(&mask, SIGXFSZ) == 1;
                r.waitingAfter = sigismember(&waiting, SIGXFSZ) == 1;
            };
            if (c.inScope) {
                platform::FileSizeLimitScope scope;
                writeAndLook();
                r.scopeHit = scope.hit();
            } else {
                writeAndLook();
            }
            // Past here a signal left waiting with the mask given back would have ended the child.
            const bool told = ::write(report[1], &r, sizeof r) == ssize_t(sizeof r);
            ::_exit(told ? 0 : 4);
        }
        ::close(report[1]);
        LimitReport r;
        const ssize_t got = ::read(report[0], &r, sizeof r);
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_EQ(got, ssize_t(sizeof r));

        EXPECT_EQ(r.written, c.written);
        EXPECT_EQ(r.error, c.error) << std::strerror(r.error);
        EXPECT_EQ(r.heldBackAfter, c.inScope) << "the signal mask is as it was before the call";
        EXPECT_EQ(r.waitingAfter, c.inScope && c.error == EFBIG) << "a signal is left only for a scope";
        EXPECT_EQ(r.scopeHit, c.inScope && c.error == EFBIG);
        QFile written(QFile::decodeName(QByteArray::fromStdString(path)));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray content = written.readAll();
        EXPECT_EQ(content.size(), qsizetype(c.start + off_t(c.written)));
        EXPECT_TRUE(content.mid(c.start) == bytes.left(qsizetype(c.written)));
    }
}

} // namespace
