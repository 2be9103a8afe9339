// Whether the run that marked a staging folder is still going, and the renewal of this
// run's own mark.
//
// A run marks the staging folder it makes or takes over with an empty file run-<mark> (see
// StagingFolder) and renews that mark as long as it holds the folder, every renewEvery,
// through every step, however long (MarkRenewer). A renewal sets the mark's time to now by
// its name, through the handle of the staging folder held, without opening the file: a FUSE
// drive keeps a removed file that is still open as a hidden file of its own, which the
// removal of the staging folder would then find in it.
//
// Another run's mark is judged by what it shows (RunWatch). A mark of this boot and process
// namespace names a process whose running tells. Any other mark (another boot of this
// machine's id, another machine, a container) shows its run's life by two signs, each taken
// on its own: the time of the mark itself, and the latest time of what its run writes in the
// staging folder. Each look keeps what it saw. A change of either while this process watches
// it, forward or back, is a sign of life, whatever the other shows: the renewals show the
// renewing computer's clock, and the files the drive's or their writer's (a share's server
// stamps what is written by its own clock; a file moved keeps the time it was written with),
// so a renewal may show a time earlier than the files, or one earlier than the renewal
// before, where a clock was set back. The run is over once neither changed while this
// process watched it for at least `confirm` (some renewals, so that a live run's renewal is
// surely seen) and either its age by the clock, from the later of the two, is at least
// `bound` or neither changed while watched for `bound`. The age by the clock is taken with
// the earlier of this computer's clock and the drive's (learnt from a file this run touched
// there): a clock that differs makes a mark look younger, never older; and a run whose clock
// is behind still shows its renewals during the watch. So a run cut off minutes ago is over
// after `confirm`, one that stopped just now (or whose files show a time ahead) after
// `bound`, and one that renews never.
#pragma once

#include "core/system/savefolders.h"
#include "updater/descriptor.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace updater {

// How a run shows that it is going and how long others wait for it. Constants; tests
// shorten them.
struct RunTimings {
    std::chrono::milliseconds renewEvery{10'000};    // a run renews its mark this often
    std::chrono::milliseconds confirm{30'000};       // a mark seen unchanged this long at least before it is over
    std::chrono::milliseconds bound{120'000};        // without a sign of life this long, a run is over
    std::chrono::milliseconds longestWait{300'000};  // a start waits this long at most for a run that moves its release
    std::chrono::milliseconds lookEvery{1'000};      // a waiting start looks again this often
};

// Renews this run's mark until stopped (see above).
class MarkRenewer {
public:
    MarkRenewer() = default;
    ~MarkRenewer() { stop(); }
    MarkRenewer(const MarkRenewer&) = delete;
    MarkRenewer& operator=(const MarkRenewer&) = delete;

    // Renews the mark `name` of the folder `folder` (a handle, which is duplicated) every
    // `every`, from a thread of its own, until stop(); a renewal running is stopped first.
    void start(int folder, const QByteArray& name, std::chrono::milliseconds every);
    // Ends the renewals and waits for the thread: afterwards nothing touches the mark.
    void stop();
    // Whether a renewal found the mark gone or something else under its name: another run
    // has declared this one over and taken the folder.
    bool lost() const { return lost_; }

    // One renewal: 0 or the errno (ENOENT: the mark is gone; EEXIST: something other than a
    // plain file stands under its name).
    static int renew(int folder, const QByteArray& name);

private:
    void loop();

    Descriptor folder_;
    QByteArray name_;
    std::chrono::milliseconds every_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> lost_{false};
};

// Judges other runs' marks by what this process saw of them (see above).
class RunWatch {
public:
    struct Verdict {
        bool over = false;
        // Not over, and its process runs, its mark is younger than `confirm` by the clock, or
        // it changed while watched.
        bool showsLife = false;
        // How long until it is over where nothing changes; zero when over or told by a process.
        std::chrono::milliseconds overIn{0};
        platform::MarkOrigin origin = platform::MarkOrigin::Unknown;
    };

    // What one look saw of a run's signs of life: the time its mark shows, and the latest
    // time of what it writes in the staging folder (zero where nothing of it shows one).
    struct Signs {
        timespec mark {};
        timespec written {};
    };

    void setTimings(const RunTimings& timings) { timings_ = timings; }
    // One look at the run the mark `mark` names (as platform::runMark() writes it) that
    // shows `signs`, taken at `now` with this computer's clock showing `wallNow`.
    Verdict judge(const std::string& mark, const Signs& signs, std::chrono::steady_clock::time_point now,
                  const timespec& wallNow);
    // The same, now.
    Verdict judge(const std::string& mark, const Signs& signs);
    // A file this run touched on the drive shows `shown` while this computer's clock showed
    // `wallNow`: the drive's clock, taken where it is behind.
    void learnDriveClock(const timespec& shown, const timespec& wallNow);

private:
    struct Seen {
        Signs signs;
        std::chrono::steady_clock::time_point since;   // both seen so since then
        bool changedWhileWatched = false;
    };
    RunTimings timings_;
    std::map<std::string, Seen> seen_;
    std::optional<std::chrono::nanoseconds> driveAhead_;   // the drive's clock less this computer's
};

} // namespace updater
