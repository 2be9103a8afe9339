// copyprobe: the duplicate-holdings search and its bibliographic tools.
#include "app/appconfig.h"
#include "app/mainwindow.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/style.h"
#include "core/db/database.h"
#include "gui/widgets/programicon.h"
#include "gui/widgets/translation.h"

#include <QApplication>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // The hidden browsers' engine refuses to start its sandbox under root and would end
    // the program; there it runs without one.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    platform::installQtKoreanTranslation(app);
    const QStringList arguments = app.arguments();
    shell::Session& session = shell::session();
    session.programDir = shell::programDir();

    if (!shell::isNormalStart(arguments)) {
        // Only the updater starts us with the agreed argument; anything else goes through it.
        session.updaterPath = shell::updaterPath(session.programDir);
        shell::handOverToUpdater(session.programDir);
        return 0;
    }

    shell::applyCyanDusk(app);
    app.setWindowIcon(platform::programIcon());
    QApplication::setApplicationDisplayName(QStringLiteral("Marrowby 자동복본검색 프로그램"));

    const shell::AppConfig config = shell::AppConfig::load(shell::iniPath(session.programDir));
    session.userId = config.userID;
    session.userLevel = config.userLevel;
    session.officeCode = config.officeCode;

    // The database module comes first: tool windows are handed its connection.
    db::Database database(config.database);
    MainWindow mainWindow(session.programDir, &database);
    mainWindow.showMaximized();
    return app.exec();
}
