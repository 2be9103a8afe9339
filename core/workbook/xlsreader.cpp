// Reader of legacy .xls workbooks: runs copyprobe-xlsread in a child process under limits
// and turns its answer (xlsframes.h) into the sheet.
#include "core/workbook/xlsreader.h"

#include "core/system/descriptors.h"
#include "core/workbook/xlsframes.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::detail {

namespace {

namespace frames = xlsframes;
using Clock = std::chrono::steady_clock;

// Guards programSetting and timeoutSetting, which setXlsReaderProgram writes while
// xlsReaderProgram and readXls read them, possibly from other reading threads.
std::mutex settingMutex;
// Empty means the reader program is looked for beside the running executable.
QString programSetting;
// Milliseconds; setXlsReaderProgram restores kXlsReadTimeoutMs for zero or negative values.
int timeoutSetting = kXlsReadTimeoutMs;

// The .xls library gives dates as "YYYY-MM-DD", date-times as "YYYY-MM-DD HH:MM:SS" and
// times as "HH:MM:SS"; a date-time at midnight reads as the date alone, like the .xlsx reader.
QString dateTimeText(const QString& text)
{
    const QString s = text.trimmed();
    // Only a text of at least 19 characters with a space at index 10 is split: the date is the
    // first 10 characters and the time is the 8 from index 11. An all-zero time keeps the date
    // alone; shorter texts, such as dates or times by themselves, pass through trimmed.
    if (s.size() >= 19 && s.at(10) == QLatin1Char(' ')) {
        const QString time = s.mid(11, 8);
        return time == QLatin1String("00:00:00") ? s.left(10) : s.left(10) + QLatin1Char(' ') + time;
    }
    return s;
}

// Every protocol violation throws with one shared prefix. Throwing out of feed leaves readXls,
// whose Child destructor then kills the reader.
[[noreturn]] void garbled(const std::string& what)
{
    throw WorkbookError("garbled answer from the .xls reader: " + what);
}

// The reader's answer, fed as it arrives; every frame is checked before it is used.
class AnswerParser {
public:
    // Only a reference is kept, and cells go into the batch as each frame completes, so the batch
    // must outlive the parser.
    explicit AnswerParser(CellBatch& cells) : m_cells(cells) {}

    // Bytes may arrive split anywhere, even inside a number. They are appended, every complete
    // frame is consumed, and only the consumed prefix is erased, once per call, so an unfinished
    // frame waits at the buffer's start for the next chunk.
    void feed(const char* data, std::size_t size)
    {
        m_buffer.append(data, size);
        while (parseOne()) {
        }
        if (m_pos > 0) {
            m_buffer.erase(0, m_pos);
            m_pos = 0;
        }
    }

    // readXls consults these only after the child has ended, together with its exit status.
    bool ended() const { return m_ended; }
    bool failed() const { return m_failed; }
    const std::string& failure() const { return m_failure; }

private:
    // Counts from m_pos, the start of the unconsumed data, not from the buffer's start.
    bool have(std::size_t n) const { return m_buffer.size() - m_pos >= n; }

    template<typename T>
    T take()
    {
        // memcpy reads a field at any offset of the byte buffer without alignment demands; callers
        // must already have checked have(sizeof T).
        T value;
        std::memcpy(&value, m_buffer.data() + m_pos, sizeof value);
        m_pos += sizeof value;
        return value;
    }

    // The length of a text field, checked before its bytes are awaited.
    std::uint32_t textLength(std::size_t at) const
    {
        // Reads the length without consuming it. Refusing an oversized length here stops the
        // buffer from growing while it waits for an announced huge text.
        std::uint32_t n;
        std::memcpy(&n, m_buffer.data() + at, sizeof n);
        if (n > kMaxTextBytes)
            garbled("text of " + std::to_string(n) + " bytes");
        return n;
    }

    // One complete frame from the buffer; false when more bytes are needed.
    bool parseOne()
    {
        // The 8-byte header is checked once, before the first frame.
        if (!m_magicSeen) {
            if (!have(sizeof frames::kMagic))
                return false;
            if (std::memcmp(m_buffer.data() + m_pos, frames::kMagic, sizeof frames::kMagic) != 0)
                garbled("no answer header");
            m_pos += sizeof frames::kMagic;
            m_magicSeen = true;
        }
        if (!have(1))
            return false;
        // The protocol puts nothing after an end or failure frame, so any further byte is refused.
        if (m_ended || m_failed)
            garbled("data after the last frame");
        const char tag = m_buffer[m_pos];
        if (tag == frames::kEnd) {
            // Tag plus two u32 counts: 9 bytes.
            if (!have(9))
                return false;
            ++m_pos;
            const auto rows = take<std::uint32_t>();
            const auto columns = take<std::uint32_t>();
            // The counts are limits, so they are compared with >; cell positions below are 0-based
            // and use >=.
            if (rows > static_cast<std::uint32_t>(kMaxRows) || columns > static_cast<std::uint32_t>(kMaxColumns))
                throw WorkbookError("sheet dimensions out of range");
            m_ended = true;
            return true;
        }
        if (tag == frames::kFailure) {
            // Five bytes are needed to see the length, then 5 plus the length. The short-circuit
            // keeps textLength from reading past the buffer.
            if (!have(5) || !have(5 + textLength(m_pos + 1)))
                return false;
            ++m_pos;
            const auto n = take<std::uint32_t>();
            m_failure.assign(m_buffer.data() + m_pos, n);
            m_pos += n;
            m_failed = true;
            return true;
        }
        if (tag != frames::kCell)
            garbled("unknown frame");
        // Tag, row, column and kind: 10 bytes, the kind byte last, at m_pos + 9.
        constexpr std::size_t head = 1 + 4 + 4 + 1;
        if (!have(head))
            return false;
        const auto kind = static_cast<std::uint8_t>(m_buffer[m_pos + head - 1]);
        // Example: a Double cell is 10 + 8 = 18 bytes; a Text cell of 5 bytes is 10 + 4 + 5 = 19.
        std::size_t size = head;
        switch (kind) {
        case frames::Int: size += 4; break;
        case frames::Double: size += 8; break;
        case frames::Text:
        case frames::Date:
        case frames::DateTime:
        case frames::Time:
            // Text kinds need their length field before the frame's full size is known.
            if (!have(head + 4))
                return false;
            size += 4 + textLength(m_pos + head);
            break;
        default:
            garbled("unknown cell kind " + std::to_string(kind));
        }
        // Nothing has been consumed yet, so returning false leaves m_pos on the tag for the next
        // feed.
        if (!have(size))
            return false;
        ++m_pos;
        const auto row = take<std::uint32_t>();
        const auto column = take<std::uint32_t>();
        ++m_pos; // kind
        if (row >= static_cast<std::uint32_t>(kMaxRows) || column >= static_cast<std::uint32_t>(kMaxColumns))
            garbled("cell outside the sheet");
        QString text;
        if (kind == frames::Int) {
            text = QString::number(take<std::int32_t>());
        } else if (kind == frames::Double) {
            text = generalNumberText(take<double>());
        } else {
            const auto n = take<std::uint32_t>();
            text = QString::fromUtf8(m_buffer.data() + m_pos, static_cast<qsizetype>(n));
            m_pos += n;
            // Date, date-time and time texts are normalized by dateTimeText; plain texts are kept
            // as read.
            if (kind != frames::Text)
                text = dateTimeText(text);
        }
        // The bounds check above keeps both casts within int.
        m_cells.add(static_cast<int>(row), static_cast<int>(column), std::move(text));
        return true;
    }

    std::string m_buffer;
    std::size_t m_pos = 0;
    bool m_magicSeen = false;
    bool m_ended = false;
    bool m_failed = false;
    std::string m_failure;
    CellBatch& m_cells;
};

// Owns one descriptor and closes it on destruction or reset; copying is disabled so no descriptor
// is closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The reader process; killed and reaped when it is left running.
class Child {
public:
    ~Child()
    {
        // A positive pid means waitUntil never reaped the child, as after an exception or a
        // timeout. It is killed and waited for, retrying on EINTR, so no zombie remains.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void start(const QByteArray& program, const QByteArray& file, int stdoutFd, int stdinFd, int timeoutMs)
    {
        // argv, the signal mask and the limits are all built before fork, so the child only calls
        // async-signal-safe functions. A zero file size limit stops the reader from writing any
        // file; a zero core limit stops core dumps.
        QByteArray prog = program;
        QByteArray arg = file;
        char* argv[] = {prog.data(), arg.data(), nullptr};
        sigset_t none;
        sigemptyset(&none);
        rlimit cpu{};
        // Example: 2500 ms gives a soft limit of 3 s and a hard limit of 4 s. Passing the soft
        // limit raises SIGXCPU, which readXls reports on its own.
        cpu.rlim_cur = static_cast<rlim_t>(timeoutMs / 1000 + 1);
        cpu.rlim_max = cpu.rlim_cur + 1;
        const rlimit memory{kXlsReadMemoryBytes, kXlsReadMemoryBytes};
        const rlimit zero{0, 0};

        const pid_t pid = ::fork();
        if (pid < 0)
            throw WorkbookError(std::string("cannot start the .xls reader: ") + std::strerror(errno));
        if (pid == 0) {
            // Only async-signal-safe calls from here to exec.
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(stdinFd, 0);
            ::dup2(stdoutFd, 1);
            // Only standard input and output should reach the reader. If close_range fails,
            // descriptors 3 to 1023 are closed one by one.
            if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
                for (int fd = 3; fd < 1024; ++fd)
                    ::close(fd);
            }
#if !defined(__SANITIZE_ADDRESS__)
            ::setrlimit(RLIMIT_AS, &memory); // sanitizer builds reserve far more address space
#endif
            ::setrlimit(RLIMIT_CPU, &cpu);
            ::setrlimit(RLIMIT_CORE, &zero);
            ::setrlimit(RLIMIT_FSIZE, &zero);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        (void)memory;
        // Set only in the parent after a successful fork; from here the destructor answers for the
        // process.
        m_pid = pid;
    }

    // Waits for the end until the deadline; false when it has not ended by then.
    bool waitUntil(Clock::time_point deadline, int& status)
    {
        // Tries with WNOHANG, sleeping 1, 2, 4 ms and so on, up to 20 ms, between tries. A quick
        // exit is seen fast without spinning.
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return true;
            }
            // Any other waitpid error counts as ended with status 0, which readXls reads as exit
            // code 0; the result then rests on the answer frames.
            if (r < 0 && errno != EINTR) {
                m_pid = -1;
                status = 0;
                return true;
            }
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }

private:
    pid_t m_pid = -1;
};

} // namespace

void setXlsReaderProgram(const QString& program, int timeoutMs)
{
    std::lock_guard lock(settingMutex);
    programSetting = program;
    timeoutSetting = timeoutMs > 0 ? timeoutMs : kXlsReadTimeoutMs;
}

// A set program wins; otherwise the lock is released before /proc/self/exe is resolved.
QString xlsReaderProgram()
{
    {
        std::lock_guard lock(settingMutex);
        if (!programSetting.isEmpty())
            return programSetting;
    }
    // Beside the running program, also without an application object.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self).absolutePath() + QStringLiteral("/copyprobe-xlsread");
}

// Starts the reader, feeds its output through AnswerParser into a CellBatch bound to sink and
// budget, then checks how it ended. Returns cells.rowsSeen() only when every check passed.
int readXls(const QString& path, int fd, const SheetCellSink& sink, MemoryBudget& budget)
{
    const QString program = xlsReaderProgram();
    int timeoutMs;
    {
        std::lock_guard lock(settingMutex);
        timeoutMs = timeoutSetting;
    }
    if (!QFileInfo(program).isExecutable())
        throw WorkbookError("the .xls reader program is missing: " + program.toStdString());

    int pipeFds[2];
    // Close-on-exec keeps these descriptors out of other children; dup2 in the child clears it on
    // descriptors 0 and 1.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw WorkbookError(std::string("cannot start the .xls reader: ") + std::strerror(errno));
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    // Becomes the reader's standard input when the file is passed by name.
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devNull.get() < 0)
        throw WorkbookError(std::string("cannot start the .xls reader: ") + std::strerror(errno));

    // The reader program opens files by name. It is given the caller's handle as its
    // standard input and reads it as /proc/self/fd/0: the very file the caller checked, not
    // a pipe or another file put under the name since. Without /proc it opens the name,
    // and the time limit ends a wait on a pipe there.
    const bool throughHandle = !pathThroughHandle(fd).empty();
    const QByteArray file =
        throughHandle ? QByteArrayLiteral("/proc/self/fd/0") : QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // One deadline covers both reading the answer and waiting for the exit.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Child child;
    child.start(QFile::encodeName(program), file, writeEnd.get(), throughHandle ? fd : devNull.get(), timeoutMs);
    // The parent must drop its write end, or read would never return 0 after the child exits and
    // the loop would run until the deadline.
    writeEnd.reset();

    CellBatch cells(sink, budget);
    AnswerParser answer(cells);
    bool timedOut = false;
    char chunk[64 * 1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{readEnd.get(), POLLIN, 0};
        // Waits at most one second per round and recomputes the time left each time round the
        // loop.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            throw WorkbookError(std::string("cannot read the .xls reader's answer: ") + std::strerror(errno));
        // A poll timeout or EINTR loops back to recheck the deadline.
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(readEnd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw WorkbookError(std::string("cannot read the .xls reader's answer: ") + std::strerror(errno));
        }
        // End of file: the child closed its standard output, normally by exiting.
        if (n == 0)
            break;
        answer.feed(chunk, static_cast<std::size_t>(n)); // throws on garbage; the child is then killed
    }
    int status = 0;
    // Example message: 2500 gives "2500 ms" and 30000 gives "30 s".
    if (timedOut || !child.waitUntil(deadline, status))
        throw WorkbookError("the .xls reader took longer than "
                            + (timeoutMs % 1000 ? std::to_string(timeoutMs) + " ms" : std::to_string(timeoutMs / 1000) + " s"));

    // A signal is examined before the frames, because a killed reader may have left a partial
    // answer.
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU)
            throw WorkbookError("the .xls reader passed its CPU time limit");
        throw WorkbookError("the .xls reader crashed (signal " + std::to_string(sig) + ", "
                            + (sigabbrev_np(sig) ? std::string("SIG") + sigabbrev_np(sig) : std::string("unknown"))
                            + ")");
    }
    // -1 marks a status that is not a normal exit.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The reader's own reason takes precedence over its exit code.
    if (answer.failed())
        throw WorkbookError(answer.failure());
    if (code != 0 || !answer.ended())
        throw WorkbookError("the .xls reader ended without an answer (exit status " + std::to_string(code) + ")");
    // Reached only after the end frame and a zero exit.
    cells.flush();
    return cells.rowsSeen();
}

} // namespace platform::detail
