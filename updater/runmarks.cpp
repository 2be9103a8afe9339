/*
 * Keeps this run's mark fresh and judges the marks of other runs. MarkRenewer renews the mark's
 * times on its own thread, through its own folder handle, each interval until stop(). Once the
 * mark is gone or replaced it sets lost_ and stops renewing. RunWatch takes a mark of this process
 * space as over once its process no longer runs. It judges any other mark by how long its signs
 * stayed unchanged while watched and by their age on the wall clock.
 */
#include "updater/runmarks.h"

#include "core/system/logging.h"
#include "core/system/processes.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace updater {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

nanoseconds sinceEpoch(const timespec& t) { return std::chrono::seconds(t.tv_sec) + nanoseconds(t.tv_nsec); }

timespec wallClock()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace

int MarkRenewer::renew(int folder, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // A folder, link or other entry at the name is not this run's mark: it returns EEXIST, which
    // loop takes as lost.
    if (!S_ISREG(st.st_mode))
        return EEXIST;
    // By its name, the file left closed: a link put there meanwhile gets the time itself.
    return ::utimensat(folder, name.constData(), nullptr, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void MarkRenewer::start(int folder, const QByteArray& name, milliseconds every)
{
    // Stopping first keeps a second start from leaving an earlier thread on the same fields; where
    // the dup fails, no thread starts.
    stop();
    folder_.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!folder_) {
        qCWarning(lcUpdater).noquote() << "cannot renew this run's mark" << QString::fromUtf8(name)
                                       << "; other computers may take the run for over:"
                                       << QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    name_ = name;
    every_ = every;
    lost_ = false;
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
}

void MarkRenewer::stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    folder_.reset();
}

void MarkRenewer::loop()
{
    int logged = 0;
    std::unique_lock lock(mutex_);
    // The wait returns false only when an interval passes with no stop, and a stop wakes it at
    // once. The lock is let go during the renewal so stop() can set stopping_ meanwhile.
    while (!wake_.wait_for(lock, every_, [this] { return stopping_; })) {
        lock.unlock();
        const int err = renew(folder_.get(), name_);
        lock.lock();
        if (err == ENOENT || err == EEXIST) {
            qCWarning(lcUpdater).noquote() << "this run's mark" << QString::fromUtf8(name_)
                                           << "is gone from the staging folder: another run has taken it over";
            lost_ = true;
            return;
        }
        // Logged once for each kind of failure; the next renewal may get through.
        if (err != 0 && err != logged) {
            logged = err;
            qCWarning(lcUpdater).noquote() << "could not renew this run's mark" << QString::fromUtf8(name_) << ":"
                                           << QString::fromLocal8Bit(std::strerror(err));
        }
    }
}

RunWatch::Verdict RunWatch::judge(const std::string& mark, const Signs& signs)
{
    return judge(mark, signs, std::chrono::steady_clock::now(), wallClock());
}

RunWatch::Verdict RunWatch::judge(const std::string& mark, const Signs& signs,
                                  std::chrono::steady_clock::time_point now, const timespec& wallNow)
{
    Verdict v;
    const platform::SaveFolderMark read = platform::readRunMark(mark);
    v.origin = platform::originOf(read);
    if (v.origin == platform::MarkOrigin::ThisProcessSpace) {
        v.showsLife = platform::processRunsSince(read.pid, read.started);
        v.over = !v.showsLife;
        return v;
    }
    // seen_ keeps each mark's signs, and since when they stood, across calls; the first sight of a
    // mark starts its count at now.
    const auto [at, first] = seen_.try_emplace(mark, Seen{signs, now, false});
    Seen& seen = at->second;
    // Each sign on its own: a renewal is a change even where it shows a time earlier than
    // the files the run wrote, or than the renewal before.
    if (!first && (sinceEpoch(seen.signs.mark) != sinceEpoch(signs.mark) ||
                   sinceEpoch(seen.signs.written) != sinceEpoch(signs.written))) {
        seen.signs = signs;
        seen.since = now;
        seen.changedWhileWatched = true;
    }
    const nanoseconds unchanged = now - seen.since;
    // The clock is moved back by as much as the drive's times run behind, so those times do not
    // look older than they are; a drive ahead changes nothing.
    const nanoseconds clock = sinceEpoch(wallNow) + std::min(nanoseconds(0), driveAhead_.value_or(nanoseconds(0)));
    const nanoseconds age = clock - std::max(sinceEpoch(signs.mark), sinceEpoch(signs.written));
    // For example, with confirm 10 s and bound 60 s, signs unchanged for 15 s and 70 s old are
    // over; signs unchanged for 5 s are not, whatever their age.
    v.over = unchanged >= timings_.confirm && (age >= timings_.bound || unchanged >= timings_.bound);
    v.showsLife = !v.over && (seen.changedWhileWatched || age < timings_.confirm);
    if (!v.over)
        v.overIn = duration_cast<milliseconds>(
            std::max<nanoseconds>(timings_.confirm - unchanged, std::min(timings_.bound - age, timings_.bound - unchanged)));
    return v;
}

void RunWatch::learnDriveClock(const timespec& shown, const timespec& wallNow)
{
    driveAhead_ = sinceEpoch(shown) - sinceEpoch(wallNow);
}

} // namespace updater
