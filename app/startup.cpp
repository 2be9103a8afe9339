#include "app/startup.h"

#include "core/system/waitingcopy.h"
#include "gui/widgets/messagebox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace shell {

bool isNormalStart(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return false;
    const QString& first = arguments.at(1);
    return first == QLatin1String("0593") || first == QLatin1String("9062br");
}

QString updaterPath(const QString& programDir)
{
    return QDir(programDir).absoluteFilePath(QStringLiteral("probeupdate"));
}

bool handOverToUpdater(const QString& programDir)
{
    const QString path = updaterPath(programDir);
    if (!QFileInfo(path).isFile()) {
        platform::showMessage(QDir::toNativeSeparators(path) + QStringLiteral("자동업데이트 프로그램을 찾을수가 없습니다."));
        return false;
    }
    // A failed start is not reported: the program ends as after a successful one.
    QProcess::startDetached(path, {}, programDir);
    return true;
}

void swapInNewUpdater(const QString& programDir)
{
    // The same check as the updater's for the main program's copy: only the copy an install
    // left waiting, while it holds what its record says; anything else stays, logged.
    platform::swapInWaitingCopy(programDir, QByteArrayLiteral("probeupdate"));
}

} // namespace shell
