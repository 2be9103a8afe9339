// Helpers shared by the updater tests.
#pragma once

#include "foldersnapshot.h"
#include "ftpharness.h"
#include "mariadbharness.h"
#include "updater/updatejob.h"
#include "updater/updatersettings.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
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
    // The files the download fetched, in its order (current files that are remote paths).
    QStringList fetched() const;
    // The size each current file's bar was given.
    QMap<QString, qint64> fileSizes() const;
    QString lastTotal() const;   // "done / total"
    QString lastFile() const;    // "done / size"

private:
    mutable std::mutex m_;
    QStringList steps_, messages_, currentFiles_;
    QMap<QString, qint64> sizes_;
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

using testsupport::snapshot;

// "name/" repeated `levels` times: a chain of folders.
QString nestedFolders(const QString& name, int levels);

using testsupport::fileMode;

// The test stand-in for the main program, and its version text without dots.
QString fakeMainProgram();
QString fakeVersionWithoutDots();
// The stand-in carrying the version `dotted` ("1.0.0.9") in its version note, with
// `tail` after its last byte (other bytes, the same program).
QByteArray programWithVersion(const QString& dotted, const QByteArray& tail = {});
// Writes it as an executable file.
void writeProgram(const QString& path, const QString& dotted, const QByteArray& tail = {});

// Replaces the manifest of a signed tree by `text`, signed with the release key; for
// trees the signing script would refuse.
void resign(const QString& treeDir, const QByteArray& text);

// Runs work, which opens the pipe at `fifo` for reading. True when it returned by itself
// within a few seconds; otherwise the pipe is opened for writing and closed again, so that
// an open waiting there returns and the test goes on, and false.
bool returnsBesideAPipe(const QString& fifo, const std::function<void()>& work);

// A folder of a drive mounted (bind) over the folder `over`, so that every path below
// `over` reaches the drive; unmounted with the object. Takes the administrator.
class BoundFolder {
public:
    BoundFolder(const QString& source, const QString& over);
    ~BoundFolder();
    BoundFolder(const BoundFolder&) = delete;
    BoundFolder& operator=(const BoundFolder&) = delete;

    bool bound() const { return bound_; }
    const QString& whyNot() const { return whyNot_; }

private:
    QString over_;
    bool bound_ = false;
    QString whyNot_;
};

// Marks of runs in a staging folder (see StagingFolder), by their names there. Where a
// digit of a mark is changed: kMachineDigit, one of the machine's id (another computer);
// kBootDigit, one of the boot's id (another boot of this machine's id: this computer before
// it last started, or a computer installed from the same disk image).
inline constexpr int kMachineDigit = 0;
inline constexpr int kBootDigit = 12;
// The mark a run of this process puts in the staging folder it makes.
QString thisRunsMark();
// The name of a mark with the digit `at` of the mark changed.
QString markChangedAt(const QString& markName, int at);
// This process's mark with the digit `at` changed.
QString otherComputersMark(int at);
// The mark of a run of this computer whose process has ended, as a kill leaves it.
QString endedRunsMark();
// The only mark in the staging folder `staging`; empty where there is none or several.
QString markIn(const QString& staging);
// Whether `text` is, whole, what a run says whose install another run took over while it
// was stopped (StagingFolder::stillMarked): nothing the step it was in met, before or after.
bool isTakenOverText(const QString& text);

// Sets the time of every entry below dir, and of dir, `ago` seconds back, links not followed.
void changedAgo(const QString& dir, std::time_t ago);

// What a job showed.
struct JobRun {
    QStringList steps, messages, fetched;
    QString fatalError;
};
// Runs the whole job in this thread.
JobRun runJob(const updater::UpdaterSettings& settings, RecordingView* view = nullptr);

// The stand that the whole job runs against: a tree that a loopback FTP server serves, the
// version table of a loopback MariaDB that announces a release, and a program folder.
class JobStand : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    QString remote(const QString& rel) const { return tree.filePath(rel); }
    QString local(const QString& rel) const { return program.filePath(rel); }

    // The version the database announces for the main program.
    void announce(const QString& version);
    // Signs the tree as the release `version` (the table's digits) of `target` with the
    // build's release key (or another), as a maker does before the upload.
    void sign(const QString& version, const QString& target = QStringLiteral("cprobe"),
              const QString& key = testKey().privateKeyFile);
    void serve(const testsupport::FtpServer::Faults& faults = {});
    // Ends the FTP server; later settings still name its port, where nothing answers.
    void stopServing();
    // Settings for the program folder, the FTP server (with this password) and the database.
    updater::UpdaterSettings settings(const QString& ftpPassword = kFtpPassword) const;

    // The program folder but for the settings the tests write and the log of the main
    // program's starts.
    QMap<QString, QByteArray> programFolder() const;

    static inline const QString kFtpUser = QStringLiteral("copyprobe");
    static inline const QString kFtpPassword = QStringLiteral("ftp-secret");

    static testsupport::MariaDbServer* db;
    static QString dbError;
    QTemporaryDir tree, program;
    testsupport::FtpServer ftp;
    int ftpPort = 1;   // where nothing listens until serve()
    bool requireSignature = true;
    int dbPort = 0;    // 0: the test server
};

} // namespace updatertest
