// The update job in a process of its own, for the tests that end the updater at a chosen
// moment: reads the settings of PROGRAM_DIR as probeupdate does and runs the job. With
// STOP_AFTER_MOVE it kills itself (SIGKILL: no clean-up of any kind) right after that
// move of the install, as a kill -9 or a power cut would end the updater there. What the
// job shows goes to standard output, one message a line.
//
//   updaterchild PROGRAM_DIR [STOP_AFTER_MOVE]
#include "updater/updatejob.h"
#include "updater/updatersettings.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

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
    const int stopAfter = argc > 2 ? std::atoi(argv[2]) : -1;
    PrintingView view;
    updater::UpdateJob job(updater::loadSettings(QString::fromLocal8Bit(argv[1])), view);
    if (stopAfter >= 0) {
        job.setAfterMove([stopAfter](int move, const QString&) {
            if (move == stopAfter)
                std::raise(SIGKILL);
            return true;
        });
    }
    job.run();
    if (!job.fatalError().isEmpty())
        view.message(job.fatalError());
    return 0;
}
