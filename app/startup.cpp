#include "app/startup.h"

#include "gui/widgets/messagebox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>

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
    const QDir dir(programDir);
    const QString fresh = dir.absoluteFilePath(QStringLiteral("probeupdate.temp"));
    const QString target = dir.absoluteFilePath(QStringLiteral("probeupdate"));
    if (!QFileInfo::exists(fresh))
        return;
    // rename(2) replaces the target in one step; if it fails the old updater stays.
    std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData());
}

} // namespace shell
