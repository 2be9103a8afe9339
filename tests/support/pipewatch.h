// Readers that must never wait on a pipe put where a file should be, watched so that one
// which does wait fails its test instead of hanging it: a writer opened after a while lets
// the reader go on, and the watch tells that it had to.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

// A pipe made at path; false where it could not be made.
inline bool makePipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
}

// From graceMs after its start until it ends, opens every 20 ms each of names that is a
// pipe for writing, without waiting. Such an open succeeds only while somebody has the
// pipe open for reading: a reader held in open() goes on (and reads an empty pipe), one
// held in read() reads the end. freed(): whether an open succeeded. A reader that opens a
// pipe only to refuse it at once never has it open by then.
class PipeWatch {
public:
    explicit PipeWatch(const QStringList& names, int graceMs = 2000)
    {
        for (const QString& name : names)
            names_.push_back(QFile::encodeName(name));
        thread_ = std::thread([this, graceMs] { run(graceMs); });
    }
    explicit PipeWatch(const QString& name, int graceMs = 2000) : PipeWatch(QStringList{name}, graceMs) {}
    ~PipeWatch()
    {
        stop_ = true;
        thread_.join();
    }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    bool freed() const { return freed_; }

private:
    void run(int graceMs)
    {
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        while (!stop_) {
            if (std::chrono::steady_clock::now() >= due) {
                for (const QByteArray& name : names_) {
                    const int w = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    struct stat st {};
                    if (w >= 0 && ::fstat(w, &st) == 0 && S_ISFIFO(st.st_mode))
                        freed_ = true;
                    if (w >= 0)
                        ::close(w);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<QByteArray> names_;
    std::atomic<bool> stop_{false}, freed_{false};
    std::thread thread_;
};

// Swaps what two names in one folder hold (renameat2 RENAME_EXCHANGE: both names stay
// there all along) as fast as it can, for durationMs, an even number of times, so each
// name ends holding what it held. A reader that looks at a name and then opens it meets
// the other file now and then. works(): false where the file system cannot swap.
class NameSwap {
public:
    NameSwap(const QString& a, const QString& b, int durationMs)
        : a_(QFile::encodeName(a)), b_(QFile::encodeName(b))
    {
        works_ = swap() && swap();
        if (works_)
            thread_ = std::thread([this, durationMs] { run(durationMs); });
        else
            done_ = true;
    }
    ~NameSwap()
    {
        if (thread_.joinable())
            thread_.join();
    }
    NameSwap(const NameSwap&) = delete;
    NameSwap& operator=(const NameSwap&) = delete;

    bool works() const { return works_; }
    bool done() const { return done_; }
    long swaps() const { return swaps_; }

private:
    bool swap() { return ::renameat2(AT_FDCWD, a_.constData(), AT_FDCWD, b_.constData(), RENAME_EXCHANGE) == 0; }

    void run(int durationMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
        while (std::chrono::steady_clock::now() < end && swap() && swap())
            swaps_ += 2;
        done_ = true;
    }

    QByteArray a_, b_;
    bool works_ = false;
    std::atomic<bool> done_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

// Calls read over and over while what file and pipe hold is swapped (NameSwap) for
// durationMs, under a PipeWatch on both names whose grace outlasts the swaps: whether read
// waited on the pipe until the watch's writer came; nullopt where the file system cannot
// swap two names. calls (when given): how often read ran.
inline std::optional<bool> waitedOnASwappedPipe(const QString& file, const QString& pipe,
                                                const std::function<void()>& read, long* calls = nullptr,
                                                int durationMs = 1000)
{
    const PipeWatch watch({file, pipe}, durationMs + 1500);
    NameSwap swap(file, pipe, durationMs);
    if (!swap.works())
        return std::nullopt;
    long n = 0;
    for (; !swap.done(); ++n)
        read();
    if (calls)
        *calls = n;
    return watch.freed();
}

} // namespace testsupport
