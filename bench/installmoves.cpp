// The moves of an install, from the first to the last, for a large release (20 files of
// 20 MiB) against a small one (20 files of 1 KiB), the comparator, in the same run and the
// same folder: each file replaces one of the old release, as an update does. Between the
// first move and the last, other users' running copies see a program folder half old and
// half new. Every staged file is checked before the first move, so the moves read nothing
// and the large release's take about as long as the small one's: at most 0.25 s longer.
// The clock runs from right before the first move to right after the last, so every move
// is in it. Prints the median of the rounds for each release and the difference and ratio
// against the small one; exits 2 where the difference is over the bound (1 where a round
// could not be run), so that a script running it sees a slower install as a failure.
//
//   build/bench/installmoves [folder] [rounds]   (default: a temporary folder, 3 rounds)
//
// The folder may be on a stick or a share; each round uses a new folder inside it and
// removes it again.
#include "updater/stagedfilewriter.h"
#include "updater/stagedinstall.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 20;
constexpr double kBoundSeconds = 0.25;

struct Release {
    const char* name;
    qint64 bytesEach;
};

bool writeOld(const QString& path)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write("old") == 3;
}

// One install of the release into a new program folder below `parent`: the seconds from
// right before the first move to right after the last, or a negative number (with the
// reason printed).
double installOnce(const QString& parent, const Release& release)
{
    QTemporaryDir program(parent + QStringLiteral("/installmoves-XXXXXX"));
    if (!program.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(parent));
        return -1;
    }
    for (int i = 0; i < kFiles; ++i)
        if (!writeOld(program.filePath(QStringLiteral("data/%1.dat").arg(i))))
            return -1;

    updater::StagedInstall install(program.path());
    QString error;
    if (!install.prepare(&error)) {
        std::fprintf(stderr, "prepare: %s\n", qPrintable(error));
        return -1;
    }
    QList<updater::StagedInstall::Move> moves;
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < kFiles; ++i) {
        const int fd = install.createStagedFile(i);
        updater::StagedFileWriter out(fd, fd < 0 ? errno : 0);
        std::fill(block.begin(), block.end(), char('a' + i));
        for (qint64 left = release.bytesEach; left > 0 && out.ok();) {
            const qint64 n = std::min<qint64>(left, block.size());
            out.write(block.constData(), n);
            left -= n;
        }
        if (!out.finish(0644)) {
            std::fprintf(stderr, "staging: %s\n", qPrintable(out.failure()));
            return -1;
        }
        moves << updater::StagedInstall::Move{i, QStringLiteral("/data/%1.dat").arg(i), out.written(), out.digest()};
    }
    Clock::time_point first, last;
    int movesTimed = 0;
    install.setBeforeMove([&](int move, const QString&) {
        if (move == 0)
            first = Clock::now();
    });
    install.setAfterMove([&](int, const QString&) {
        last = Clock::now();
        ++movesTimed;
        return true;
    });
    if (!install.install({}, moves, &error)) {
        std::fprintf(stderr, "install: %s\n", qPrintable(error));
        return -1;
    }
    if (movesTimed != kFiles) {
        std::fprintf(stderr, "install: %d of %d moves seen\n", movesTimed, kFiles);
        return -1;
    }
    return std::chrono::duration<double>(last - first).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QTemporaryDir scratch;
    const QString parent = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    const Release small{"small (comparator)", 1024};
    const Release large{"large", 20 * 1024 * 1024};
    std::vector<double> smallTimes, largeTimes;
    for (int r = 0; r < rounds; ++r) {
        // Taken in turns, so that what the disk does meanwhile falls on both.
        for (const auto& [release, times] : {std::pair{&small, &smallTimes}, std::pair{&large, &largeTimes}}) {
            const double s = installOnce(parent, *release);
            if (s < 0)
                return 1;
            times->push_back(s);
        }
    }
    const double s = median(smallTimes), l = median(largeTimes);
    std::printf("before the first move to after the last, %d moves each, median of %d rounds, in %s\n", kFiles,
                rounds, qPrintable(parent));
    std::printf("  %-20s %8.1f KiB each  %8.4f s\n", small.name, small.bytesEach / 1024.0, s);
    std::printf("  %-20s %8.1f KiB each  %8.4f s  (%+.4f s, %.2fx the comparator)\n", large.name,
                large.bytesEach / 1024.0, l, l - s, s > 0 ? l / s : 0.0);
    const bool within = l - s <= kBoundSeconds;
    std::printf("large - small: %+.4f s, bound %.2f s: %s\n", l - s, kBoundSeconds, within ? "within" : "OVER");
    return within ? 0 : 2;
}
