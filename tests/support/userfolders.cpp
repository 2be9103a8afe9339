#include "userfolders.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace testsupport {

PrivateUserFolders::PrivateUserFolders()
    : dir_(QDir::tempPath() + QStringLiteral("/copyprobe-home-XXXXXX"))
{
    if (!dir_.isValid()) {
        // The tests still run, with the folders of the user who runs them.
        std::fprintf(stderr, "no private home for the tests: %s\n", qPrintable(dir_.errorString()));
        return;
    }
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& f : folders) {
        const QString path = dir_.filePath(QLatin1String(f.folder));
        QDir().mkpath(path);
        qputenv(f.variable, QFile::encodeName(path));
    }
    // Qt and the browser engine take a runtime folder only when no one else may enter it.
    QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(dir_.path()));
}

} // namespace testsupport
