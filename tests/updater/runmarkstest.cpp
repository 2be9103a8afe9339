// Whether the run that marked a staging folder is still going, and the renewal of a run's
// own mark.
#include "testutil.h"
#include "waituntil.h"
#include "updater/runmarks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

using namespace updater;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using platform::MarkOrigin;

namespace {

timespec plus(const timespec& t, milliseconds by)
{
    const long long ns = (long long)t.tv_sec * 1'000'000'000LL + t.tv_nsec + by.count() * 1'000'000LL;
    return {std::time_t(ns / 1'000'000'000LL), long(ns % 1'000'000'000LL)};
}

std::string markOf(const QString& name) { return name.mid(4).toStdString(); }   // without "run-"

timespec mtimeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mtim;
}

void setMtime(const QString& path, std::time_t ago)
{
    const timespec times[2] = {{std::time(nullptr) - ago, 0}, {std::time(nullptr) - ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

} // namespace

// The default timings (a renewal every 10 s, over after 30 s watched unchanged and 2
// minutes without a sign of life) against looks at chosen moments: each case a run's mark
// and what a watcher saw of it, look by look.
TEST(RunWatchTest, ARunIsOverOnceItShowedNoLifeForTheBound)
{
    const RunTimings timings;
    ASSERT_EQ(timings.confirm, 30s);
    ASSERT_EQ(timings.bound, 120s);
    struct Look {
        milliseconds at;        // since the first look
        milliseconds changed;   // the time the mark shows, against this computer's clock at the first look
    };
    const std::string otherBoot = markOf(updatertest::otherComputersMark(updatertest::kBootDigit));
    const std::string otherMachine = markOf(updatertest::otherComputersMark(updatertest::kMachineDigit));
    const struct {
        const char* name;
        std::string mark;
        std::vector<Look> looks;
        std::optional<milliseconds> driveBehind;   // learnt from a file this run touched there
        bool over, showsLife;                      // at the last look
        MarkOrigin origin;
    } cases[] = {
        {"this run's own process", markOf(updatertest::thisRunsMark()), {{0ms, -3600s}}, {}, false, true,
         MarkOrigin::ThisProcessSpace},
        {"a process of this boot that has ended", markOf(updatertest::endedRunsMark()), {{0ms, 0ms}}, {}, true, false,
         MarkOrigin::ThisProcessSpace},
        {"cut off before a power cut 5 minutes ago, first look", otherBoot, {{0ms, -300s}}, {}, false, false,
         MarkOrigin::OtherBoot},
        {"cut off 5 minutes ago, watched unchanged a moment short of confirming", otherBoot,
         {{0ms, -300s}, {29'999ms, -300s}}, {}, false, false, MarkOrigin::OtherBoot},
        {"cut off 5 minutes ago, watched unchanged long enough", otherBoot, {{0ms, -300s}, {30s, -300s}}, {}, true,
         false, MarkOrigin::OtherBoot},
        {"another computer's run cut off 10 minutes ago", otherMachine, {{0ms, -600s}, {30s, -600s}}, {}, true, false,
         MarkOrigin::OtherMachine},
        {"renewed during the watch, its clock far behind", otherMachine,
         {{0ms, -600s}, {20s, -590s}, {45s, -590s}}, {}, false, true, MarkOrigin::OtherMachine},
        {"stopped just now, unchanged a moment short of the bound", otherMachine,
         {{0ms, 0ms}, {60s, 0ms}, {119'999ms, 0ms}}, {}, false, false, MarkOrigin::OtherMachine},
        {"stopped just now, unchanged for the bound", otherMachine, {{0ms, 0ms}, {60s, 0ms}, {120s, 0ms}}, {}, true,
         false, MarkOrigin::OtherMachine},
        {"stopped just now, first look", otherMachine, {{0ms, -1s}}, {}, false, true, MarkOrigin::OtherMachine},
        // A drive whose clock is ahead shows a mark from this computer's future: it is over
        // only once watched unchanged for the bound.
        {"the drive's clock ahead, watched unchanged short of the bound", otherMachine,
         {{0ms, 600s}, {119s, 600s}}, {}, false, true, MarkOrigin::OtherMachine},
        {"the drive's clock ahead, watched unchanged for the bound", otherMachine, {{0ms, 600s}, {120s, 600s}}, {},
         true, false, MarkOrigin::OtherMachine},
        // A drive whose clock is 10 minutes behind: a mark renewed 5 s before the first look
        // looks 10 minutes old by this computer's clock, and as young as it is by the drive's.
        {"the drive's clock behind and unknown", otherMachine, {{0ms, -605s}, {30s, -605s}}, {}, true, false,
         MarkOrigin::OtherMachine},
        {"the drive's clock behind and learnt", otherMachine, {{0ms, -605s}, {30s, -605s}}, 600s, false, false,
         MarkOrigin::OtherMachine},
    };
    timespec wall {};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const auto steady = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWatch watch;
        if (c.driveBehind)
            watch.learnDriveClock(plus(wall, -*c.driveBehind), wall);
        RunWatch::Verdict v;
        for (const Look& look : c.looks)
            v = watch.judge(c.mark, {plus(wall, look.changed), {}}, steady + look.at, plus(wall, look.at));
        EXPECT_EQ(v.over, c.over);
        EXPECT_EQ(v.showsLife, c.showsLife);
        EXPECT_EQ(v.origin, c.origin);
        if (!v.over && c.origin != MarkOrigin::ThisProcessSpace) {
            // Where nothing changes, the verdict comes when overIn says.
            const Look& last = c.looks.back();
            const milliseconds at = last.at + v.overIn;
            EXPECT_FALSE(
                watch.judge(c.mark, {plus(wall, last.changed), {}}, steady + at - 1ms, plus(wall, at - 1ms)).over);
            EXPECT_TRUE(watch.judge(c.mark, {plus(wall, last.changed), {}}, steady + at, plus(wall, at)).over);
        }
    }
}

// The mark's time and the latest time of what the run writes are two signs, each taken on its
// own: renewals tell that a run is going whatever times its files show (dated ahead by the
// clock of the computer that wrote them or by a share's server), and a run whose mark and
// files stay as they are is over within the bound. Each case is watched with the default
// timings, a look every second, for ten times the bound.
TEST(RunWatchTest, RenewalsShowLifeWhateverTimesTheRunsFilesShow)
{
    const RunTimings timings;
    // A time a sign shows at a moment of the watch, against this computer's clock at the
    // first look.
    using Shown = std::function<milliseconds(milliseconds)>;
    // Renewed every renewEvery by a clock `ahead` of this computer's, up to `until`.
    const auto renewed = [&](milliseconds ahead, milliseconds until = milliseconds::max()) -> Shown {
        return [=](milliseconds t) { return ahead + std::min(t, until) / timings.renewEvery * timings.renewEvery; };
    };
    const auto still = [](milliseconds shown) -> Shown { return [=](milliseconds) { return shown; }; };
    const std::string otherMachine = markOf(updatertest::otherComputersMark(updatertest::kMachineDigit));
    const milliseconds watched = 10 * timings.bound;
    const struct {
        const char* name;
        Shown mark, written;
        std::optional<milliseconds> overAt;   // the first look that finds it over; none: never
    } cases[] = {
        {"files dated an hour ahead, the mark renewed by this computer's clock", renewed(0ms), still(3600s), {}},
        {"files dated an hour ahead, the mark renewed by a clock two hours ahead", renewed(7200s), still(3600s), {}},
        {"files dated an hour ahead, the renewing clock set back an hour after a minute",
         [&](milliseconds t) { return renewed(t < 60s ? 0ms : -3600s)(t); }, still(3600s), {}},
        {"each renewal showing an earlier time than the one before", [&](milliseconds t) { return -renewed(0ms)(t); },
         still(-600s), {}},
        {"files a share's server stamped 5 minutes ahead, the mark renewed behind them", renewed(0ms), still(300s),
         {}},
        {"the mark not renewed, the files it writes changing", still(-600s), renewed(300s), {}},
        {"files dated an hour ahead, the renewals stopped after a minute", renewed(0ms, 60s), still(3600s),
         60s + timings.bound},
        {"files dated an hour ahead, nothing changes", still(-5s), still(3600s), timings.bound},
        {"files dated an hour ahead, the mark 10 minutes old, nothing changes", still(-600s), still(3600s),
         timings.bound},
        {"the mark renewed just now, files 10 minutes old, nothing changes", still(0ms), still(-600s),
         timings.bound},
        {"the mark and files 10 minutes old, nothing changes", still(-600s), still(-610s), timings.confirm},
    };
    timespec wall {};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const auto steady = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWatch watch;
        // The first look that found it over (-1: none), whether a later one did not, and the
        // first look after the first renewal that found no sign of life (-1: none).
        long long overAt = -1, lifelessAt = -1;
        bool overAgain = true;
        for (milliseconds t = 0ms; t <= watched; t += timings.lookEvery) {
            const RunWatch::Verdict v = watch.judge(otherMachine, {plus(wall, c.mark(t)), plus(wall, c.written(t))},
                                                    steady + t, plus(wall, t));
            if (v.over && overAt < 0)
                overAt = t.count();
            overAgain = overAgain && (v.over || overAt < 0);
            if (!v.showsLife && t >= timings.renewEvery && lifelessAt < 0)
                lifelessAt = t.count();
        }
        EXPECT_EQ(overAt, c.overAt ? c.overAt->count() : -1);
        EXPECT_TRUE(overAgain) << "over stays over";
        if (!c.overAt) {
            EXPECT_EQ(lifelessAt, -1) << "shows life at every look";
        }
    }
}

TEST(MarkRenewerTest, RenewsTheMarkUntilStoppedAndTellsWhenItIsGone)
{
    QTemporaryDir dir;
    const QString mark = dir.filePath(QStringLiteral("run-mark"));
    updatertest::writeFile(mark, {});
    ASSERT_NO_FATAL_FAILURE(setMtime(mark, 3600));
    const Descriptor folder(::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    MarkRenewer renewer;
    renewer.start(folder.get(), "run-mark", 20ms);
    EXPECT_TRUE(testsupport::waitUntil([&] { return mtimeOf(mark).tv_sec > std::time(nullptr) - 60; }, 5000));
    // Renewed again and again, not once.
    ASSERT_NO_FATAL_FAILURE(setMtime(mark, 3600));
    EXPECT_TRUE(testsupport::waitUntil([&] { return mtimeOf(mark).tv_sec > std::time(nullptr) - 60; }, 5000));
    renewer.stop();
    ASSERT_NO_FATAL_FAILURE(setMtime(mark, 3600));
    const timespec stopped = mtimeOf(mark);
    QThread::msleep(100);
    EXPECT_TRUE(mtimeOf(mark) == stopped) << "nothing renews it once stopped";
    EXPECT_FALSE(renewer.lost());

    // Taken away, or something else put under its name: another run took the folder over.
    // A link there is not followed.
    const QString target = dir.filePath(QStringLiteral("target"));
    updatertest::writeFile(target, "somebody's file");
    ASSERT_NO_FATAL_FAILURE(setMtime(target, 3600));
    const timespec targetTime = mtimeOf(target);
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link in its place" : "taken away");
        updatertest::writeFile(mark, {});
        renewer.start(folder.get(), "run-mark", 20ms);
        ASSERT_TRUE(QFile::remove(mark));
        if (link) {
            ASSERT_TRUE(QFile::link(target, mark));
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return renewer.lost(); }, 5000));
        renewer.stop();
        EXPECT_TRUE(mtimeOf(target) == targetTime);
        QFile::remove(mark);
    }
}
