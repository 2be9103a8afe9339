// The update job in a process of its own, for the tests that end the updater at a chosen
// moment: reads the settings of PROGRAM_DIR as probeupdate does and runs the job. With
// STOP_AT it kills itself (SIGKILL: no clean-up of any kind) at that step, as a kill -9
// or a power cut would end the updater there: a number, right after that move of the
// install; "journal", once the journal is in place and before the first move; "undo:N",
// right after the undo has taken back its move N (from 0, the last move first); "swap", once
// the job has ended, before what the window runs after it. With "close" instead it runs to
// its end and then what the window runs after the job: the new main program put in place and
// the main program started (closeAfterJob). With "hold" it stops once the journal is in
// place, alive and renewing its mark, until a line comes on its standard input (or it
// closes), and then goes on with the moves. With "hold:N" it stops so right after move N of
// the install instead, its moves under way, and says "holding" on its standard error once it
// does. With "pause:N" it stops itself (SIGSTOP), as a laptop whose lid is closed, right
// before move N of its install, once it has looked at its mark, and goes on where it stopped
// when continued (SIGCONT); after the job it runs what the window runs after it, as with
// "close". With "resumed:N" it stops itself so right after move N of an install it finishes
// for an earlier run, until it is continued or killed. What the job shows goes to standard
// output, one message a line. --timings=R,C,B,W,L sets the timings of the runs' marks and of
// the wait for another run in milliseconds (RunTimings: renewEvery, confirm, bound,
// longestWait, lookEvery).
//
//   updaterchild PROGRAM_DIR [STOP_AT | swap | close | hold | hold:N | pause:N | resumed:N]
//                [--timings=R,C,B,W,L]
#include "updater/updatejob.h"
#include "updater/updatersettings.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

class PrintingView : public updater::JobView {
public:
    void setStep(const QString&) override {}
    void setCurrentFile(const QString&) override {}
    void setTotalProgress(qint64, qint64) override {}
    void setFileProgress(qint64, qint64) override {}
    void message(const QString& text) override
    {
        std::printf("%s\n", QString(text).replace(u'\r', u' ').replace(u'\n', u' ').toUtf8().constData());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QByteArray stopAt;
    std::optional<updater::RunTimings> timings;
    for (int i = 2; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (!arg.startsWith("--timings=")) {
            stopAt = arg;
            continue;
        }
        const QList<QByteArray> ms = arg.mid(10).split(',');
        if (ms.size() != 5)
            return 2;
        const auto at = [&](int n) { return std::chrono::milliseconds(ms.at(n).toLongLong()); };
        timings = updater::RunTimings{at(0), at(1), at(2), at(3), at(4)};
    }
    PrintingView view;
    const updater::UpdaterSettings settings = updater::loadSettings(QString::fromLocal8Bit(argv[1]));
    updater::UpdateJob job(settings, view);
    if (timings)
        job.setRunTimings(*timings);
    const auto killAt = [](int step) {
        return [step](int at, const QString&) {
            if (at == step)
                std::raise(SIGKILL);
            return true;
        };
    };
    // Stops this process at that move, as a closed lid does, until it is continued.
    const auto pauseAt = [](int step) {
        return [step](int at, const QString&) {
            if (at == step)
                std::raise(SIGSTOP);
        };
    };
    if (stopAt == "journal")
        job.setAfterJournal([] { return std::raise(SIGKILL) != 0; });
    else if (stopAt == "hold")
        job.setAfterJournal([] {
            char line[16];
            (void)std::fgets(line, sizeof line, stdin);
            return true;
        });
    else if (stopAt.startsWith("hold:"))
        job.setAfterMove([step = std::atoi(stopAt.constData() + 5)](int at, const QString&) {
            if (at == step) {
                std::fprintf(stderr, "holding\n");
                std::fflush(stderr);
                char line[16];
                (void)std::fgets(line, sizeof line, stdin);
            }
            return true;
        });
    else if (stopAt.startsWith("undo:"))
        job.setAfterUndo(killAt(std::atoi(stopAt.constData() + 5)));
    else if (stopAt.startsWith("pause:"))
        job.setBeforeMove(pauseAt(std::atoi(stopAt.constData() + 6)));
    else if (stopAt.startsWith("resumed:"))
        job.setAfterResumedMove(pauseAt(std::atoi(stopAt.constData() + 8)));
    else if (!stopAt.isEmpty() && stopAt != "close" && stopAt != "swap")
        job.setAfterMove(killAt(std::atoi(stopAt.constData())));
    job.run();
    if (stopAt == "swap")
        std::raise(SIGKILL);
    if (stopAt == "close" || stopAt.startsWith("pause:"))
        updater::closeAfterJob(job, settings.programDir, [&](const QString& text) { view.message(text); });
    job.releaseProgramFolder();
    if (!job.fatalError().isEmpty())
        view.message(job.fatalError());
    return 0;
}
