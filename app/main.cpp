// copyprobe: the duplicate-holdings search and its bibliographic tools.
#include "app/appconfig.h"
#include "app/database.h"
#include "app/mainwindow.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/style.h"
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
    sProgramDir = shell::programDir();

    if (!shell::isNormalStart(arguments)) {
        // Only the updater starts us with the agreed argument; anything else goes through it.
        sUpdaterPath = shell::updaterPath(sProgramDir);
        shell::handOverToUpdater(sProgramDir);
        return 0;
    }

    shell::applyCyanDusk(app);
    QApplication::setApplicationDisplayName(QStringLiteral("Marrowby 자동복본검색 프로그램"));

    const shell::AppConfig config = shell::AppConfig::load(shell::iniPath(sProgramDir));
    sUserID = config.userID;
    sUserLevel = config.userLevel;
    sOfficeCode = config.officeCode;

    // The data module comes first: tool windows bind their queries to its connection.
    Database dataModule(config.database);
    DataModule2 = &dataModule;

    int rc;
    {
        MainWindow frmMain(sProgramDir);
        frmMain.showMaximized();
        rc = app.exec();
    }
    DataModule2 = nullptr;
    return rc;
}
