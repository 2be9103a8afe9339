// probeupdate: brings the program folder up to date and starts the main program again.
#include "gui/widgets/programicon.h"
#include "gui/widgets/translation.h"
#include "updater/updatewindow.h"
#include "updater/updatersettings.h"

#include <QApplication>
#include <QDir>
#include <QStringList>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("probeupdate"));
    QApplication::setApplicationDisplayName(QStringLiteral("Marrowby_AutoUpdate"));
    platform::installQtKoreanTranslation(app);
    app.setWindowIcon(platform::programIcon());

    // The program folder is the folder of this executable. "--program-dir DIR" points
    // the updater at another folder (used by the tests).
    QString programDir = QCoreApplication::applicationDirPath();
    const QStringList args = QCoreApplication::arguments();
    const qsizetype i = args.indexOf(QStringLiteral("--program-dir"));
    if (i > 0 && i + 1 < args.size())
        programDir = QDir(args.at(i + 1)).absolutePath();

    updater::UpdateWindow window(updater::loadSettings(programDir));
    QObject::connect(&window, &updater::UpdateWindow::applicationEnd, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    app.setQuitOnLastWindowClosed(false);
    window.show();
    return app.exec();
}
