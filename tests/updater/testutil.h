// Helpers shared by the updater tests.
#pragma once

#include "updater/updatejob.h"
#include "updater/updatersettings.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <mutex>

namespace updatertest {

// Records what the job shows.
class RecordingView : public updater::JobView {
public:
    void setStep(const QString& text) override;
    void setCurrentFile(const QString& text) override;
    void setTotalProgress(qint64 done, qint64 total) override;
    void setFileProgress(qint64 done, qint64 size) override;
    void message(const QString& text) override;

    QStringList steps() const;
    QStringList messages() const;
    QStringList currentFiles() const;
    QString lastTotal() const;   // "done / total"
    QString lastFile() const;    // "done / size"

private:
    mutable std::mutex m_;
    QStringList steps_, messages_, currentFiles_;
    QString total_, file_;
};

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Settings for a program folder, with the FTP server and database given.
updater::UpdaterSettings settingsFor(const QString& programDir, int ftpPort, const QString& ftpUser,
                                     const QString& ftpPassword, int dbPort = 1,
                                     const QString& db = QString(), const QString& dbUser = QString(),
                                     const QString& dbPassword = QString());
// The same settings written as programDir/copyprobe.ini.
void writeIni(const updater::UpdaterSettings& s);

// Signing keys. testKey() is the throw-away release key the build made and built into the
// tests' update job (the job's default key); otherKey() is made once per test process.
struct TestKey {
    QString privateKeyFile;
    QByteArray publicKeyPem;
};
const TestKey& testKey();
const TestKey& otherKey();
// A detached Ed25519 signature of `data` (openssl).
QByteArray signBytes(const QByteArray& data, const QString& privateKeyFile);
// Signs a tree as the release version `version` of `target` with the release script and
// the key file; true on success.
bool signTree(const QString& treeDir, const QString& privateKeyFile, const QString& version, QString* error,
              const QString& target = QStringLiteral("cprobe"));
// Runs a program to its end (20 s at most); true when it exits with 0. Its standard
// output goes to `out`, and on failure the command and its error output to `error`.
bool runProgram(const QString& program, const QStringList& args, QByteArray* out, QString* error);
// A script of the source tree's scripts folder.
QString scriptPath(const QString& name);

// Everything below dir, hidden entries included: relative path -> mode and, for files,
// a digest of the contents, for links, their target. Equal snapshots: nothing changed.
QMap<QString, QByteArray> snapshot(const QString& dir);

// "name/" repeated `levels` times: a chain of folders.
QString nestedFolders(const QString& name, int levels);

// The mode bits of a file (07777), -1 when it is missing.
int fileMode(const QString& path);

// The test stand-in for the main program, and its version text without dots.
QString fakeMainProgram();
QString fakeVersionWithoutDots();

} // namespace updatertest
