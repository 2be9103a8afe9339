/*
 * Test helpers for the updater: a locked view that records what an update job reports, file and
 * process helpers, signing keys and signed trees, mount and run-mark helpers, and the JobStand
 * fixture. A job test can build settings with settingsFor, write and sign a tree, serve it over
 * FTP, announce a version in MariaDB, run UpdateJob through runJob, then inspect the copied view
 * lists. JobStand shares one database across suites through static members, and its SetUp fails
 * each test when that database or its temporary dirs are missing. External tools (openssl, bash,
 * mount, umount) all go through runProgram, which waits up to 20 seconds.
 */
#include "testutil.h"

#include "core/system/processes.h"
#include "core/system/savefolders.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace updatertest {

void RecordingView::setStep(const QString& text)
{
    // Every RecordingView member takes m_, so calls from different threads never see a list
    // half-updated.
    std::lock_guard l(m_);
    steps_ << text;
}

void RecordingView::setCurrentFile(const QString& text)
{
    std::lock_guard l(m_);
    currentFiles_ << text;
}

// Keeps only current-file texts that start with '/', so ["/a/b", "checking"] gives ["/a/b"].
QStringList RecordingView::fetched() const
{
    std::lock_guard l(m_);
    QStringList out;
    for (const QString& f : currentFiles_)
        if (f.startsWith(u'/'))
            out << f;
    return out;
}

QMap<QString, qint64> RecordingView::fileSizes() const
{
    std::lock_guard l(m_);
    return sizes_;
}

void RecordingView::setTotalProgress(qint64 done, qint64 total)
{
    std::lock_guard l(m_);
    // Only the latest pair is kept, formatted as text: 3 and 10 give "3 / 10".
    total_ = QStringLiteral("%1 / %2").arg(done).arg(total);
}

void RecordingView::setFileProgress(qint64 done, qint64 size)
{
    std::lock_guard l(m_);
    file_ = QStringLiteral("%1 / %2").arg(done).arg(size);
    // The size is stored under the most recently set current file, and a later report for that
    // file overwrites it; with no current file yet, only the text changes.
    if (!currentFiles_.isEmpty())
        sizes_.insert(currentFiles_.last(), size);
}

void RecordingView::message(const QString& text)
{
    std::lock_guard l(m_);
    messages_ << text;
}

QStringList RecordingView::steps() const { std::lock_guard l(m_); return steps_; }
QStringList RecordingView::messages() const { std::lock_guard l(m_); return messages_; }
QStringList RecordingView::currentFiles() const { std::lock_guard l(m_); return currentFiles_; }
QString RecordingView::lastTotal() const { std::lock_guard l(m_); return total_; }
QString RecordingView::lastFile() const { std::lock_guard l(m_); return file_; }

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first so nested paths can be written. A failed ASSERT here returns
    // only from this helper, and the caller goes on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

updater::UpdaterSettings settingsFor(const QString& programDir, int ftpPort, const QString& ftpUser,
                                     const QString& ftpPassword, int dbPort, const QString& db,
                                     const QString& dbUser, const QString& dbPassword)
{
    updater::UpdaterSettings s;
    // Made absolute so paths later derived from programDir do not depend on the working directory.
    s.programDir = QDir(programDir).absolutePath();
    s.ftp.host = QStringLiteral("127.0.0.1");
    s.ftp.port = ftpPort;
    s.ftp.user = ftpUser;
    s.ftp.password = ftpPassword;
    s.ftp.connectTimeoutSec = 5;
    s.ftp.readTimeoutSec = 10;
    s.db.server = QStringLiteral("127.0.0.1");
    s.db.port = dbPort;
    s.db.database = db;
    s.db.user = dbUser;
    s.db.password = dbPassword;
    s.db.connectTimeoutSeconds = 5;
    return s;
}

void writeIni(const updater::UpdaterSettings& s)
{
    // The file goes where updater::iniPath puts it for this program dir, and the connect timeout
    // is written under both the Database and Updater keys.
    QSettings ini(updater::iniPath(s.programDir), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Database/Driver"), s.db.driver);
    ini.setValue(QStringLiteral("Database/Server"), s.db.server);
    ini.setValue(QStringLiteral("Database/Port"), s.db.port);
    ini.setValue(QStringLiteral("Database/Database"), s.db.database);
    ini.setValue(QStringLiteral("Database/User"), s.db.user);
    ini.setValue(QStringLiteral("Database/Password"), s.db.password);
    ini.setValue(QStringLiteral("Database/ConnectTimeout"), s.db.connectTimeoutSeconds);
    ini.setValue(QStringLiteral("Updater/DbConnectTimeout"), s.db.connectTimeoutSeconds);
    ini.setValue(QStringLiteral("Ftp/Host"), s.ftp.host);
    ini.setValue(QStringLiteral("Ftp/Port"), s.ftp.port);
    ini.setValue(QStringLiteral("Ftp/User"), s.ftp.user);
    ini.setValue(QStringLiteral("Ftp/Password"), s.ftp.password);
    ini.setValue(QStringLiteral("Ftp/Passive"), s.ftp.passive);
    ini.setValue(QStringLiteral("Ftp/ConnectTimeout"), s.ftp.connectTimeoutSec);
    ini.setValue(QStringLiteral("Ftp/ReadTimeout"), s.ftp.readTimeoutSec);
    ini.setValue(QStringLiteral("Updater/Target"), s.target);
    ini.setValue(QStringLiteral("Updater/RequireSignature"), s.requireSignature);
    // Flushes to disk now rather than when the QSettings object is destroyed.
    ini.sync();
}

bool runProgram(const QString& program, const QStringList& args, QByteArray* out, QString* error)
{
    QProcess p;
    p.start(program, args);
    // Fails on a run longer than 20 seconds, a crash or a nonzero exit code.
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // Only a still-running process is killed, then given up to 5 seconds to end.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        // The error holds the command line and whatever the program wrote to stderr; out is filled
        // only on success.
        if (error)
            *error = program + u' ' + args.join(u' ') + QStringLiteral(": ") +
                     QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

QString scriptPath(const QString& name) { return QStringLiteral(SOURCE_TREE "/scripts/") + name; }

namespace {

// Makes an ed25519 private key, then reads its public PEM with pkey -pubout; the second command is
// skipped if the first fails, and any failure is recorded without stopping the test.
TestKey makeKey(const QString& file)
{
    TestKey k;
    k.privateKeyFile = file;
    QString err;
    if (!runProgram(QStringLiteral("openssl"),
                 {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                  QStringLiteral("-out"), k.privateKeyFile},
                 nullptr, &err) ||
        !runProgram(QStringLiteral("openssl"),
                 {QStringLiteral("pkey"), QStringLiteral("-in"), k.privateKeyFile, QStringLiteral("-pubout")},
                 &k.publicKeyPem, &err))
        ADD_FAILURE() << "test key: " << err.toStdString();
    return k;
}

QTemporaryDir& keyDir()
{
    // A function-local static, so the folder and other-key.pem last until the process exits and
    // are made on first use.
    static QTemporaryDir dir;
    return dir;
}

} // namespace

const TestKey& testKey()
{
    // Read once from build-configured paths; an unreadable public key file leaves publicKeyPem
    // empty.
    static const TestKey key{QStringLiteral(TEST_RELEASE_PRIVATE_KEY), readFile(QStringLiteral(TEST_RELEASE_PUBLIC_KEY))};
    return key;
}

const TestKey& otherKey()
{
    // Generated once per process, on the first call.
    static const TestKey key = makeKey(keyDir().filePath(QStringLiteral("other-key.pem")));
    return key;
}

QByteArray signBytes(const QByteArray& data, const QString& privateKeyFile)
{
    // pkeyutl -rawin signs the raw file contents, so the data goes through a temporary file that
    // is removed on return; a failed signing yields an empty signature.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("data")), out = dir.filePath(QStringLiteral("sig"));
    writeFile(in, data);
    QString err;
    if (!runProgram(QStringLiteral("openssl"),
                 {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"), privateKeyFile,
                  QStringLiteral("-rawin"), QStringLiteral("-in"), in, QStringLiteral("-out"), out},
                 nullptr, &err))
        ADD_FAILURE() << err.toStdString();
    return readFile(out);
}

bool signTree(const QString& treeDir, const QString& privateKeyFile, const QString& version, QString* error,
              const QString& target)
{
    // The script gets the tree, key, version and target as its four arguments, in that order.
    return runProgram(QStringLiteral("bash"),
                      {scriptPath(QStringLiteral("sign-update-tree.sh")), treeDir, privateKeyFile, version, target},
                      nullptr, error);
}

// ("a", 3) gives "a/a/a/", with a trailing slash; 0 levels gives an empty string.
QString nestedFolders(const QString& name, int levels) { return QString(name + u'/').repeated(levels); }

QString fakeMainProgram() { return QStringLiteral(FAKE_COPYPROBE); }

QString fakeVersionWithoutDots() { return QStringLiteral(COPYPROBE_VERSION_TEXT).remove(u'.'); }

QByteArray programWithVersion(const QString& dotted, const QByteArray& tail)
{
    QByteArray bytes = readFile(fakeMainProgram());
    // The note: name size 10, description size 32, its type, "copyprobe", the text.
    const char header[] = {10, 0, 0, 0, 32, 0, 0, 0, 0x31, 0x56, 0x50, 0x43, 'c', 'o', 'p', 'y', 'p', 'r', 'o', 'b', 'e', 0};
    const qsizetype at = bytes.indexOf(QByteArray(header, sizeof header));
    // EXPECT is not fatal, so the at > 0 check below keeps replace from running at -1.
    EXPECT_GT(at, 0) << "the stand-in carries no version note";
    const QByteArray text = dotted.toLatin1();
    EXPECT_LE(text.size(), 31);
    if (at > 0)
        bytes.replace(at + 24, 32, text + QByteArray(32 - text.size(), '\0'));
    return bytes + tail;
}

void writeProgram(const QString& path, const QString& dotted, const QByteArray& tail)
{
    writeFile(path, programWithVersion(dotted, tail));
    // Made executable so the job can run it.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
}

void resign(const QString& treeDir, const QByteArray& text)
{
    // Both the manifest and its signature are replaced, the signature made with testKey.
    writeFile(treeDir + QStringLiteral("/update.manifest"), text);
    writeFile(treeDir + QStringLiteral("/update.manifest.sig"), signBytes(text, testKey().privateKeyFile));
}

bool returnsBesideAPipe(const QString& fifo, const std::function<void()>& work)
{
    std::atomic<bool> returned{false};
    // The lambda captures locals by reference, which is why the thread is always joined before
    // return.
    std::thread worker([&] {
        work();
        returned = true;
    });
    QDeadlineTimer deadline(5000);
    // Polls every 5 ms for up to 5 seconds; the result only says whether work returned within that
    // time.
    while (!returned && !deadline.hasExpired())
        QThread::msleep(5);
    const bool inTime = returned;
    // A reader waiting in open() is let go: a writer comes and goes.
    while (!returned) {
        // Opening write-only without blocking fails when no reader is waiting, so the loop just
        // retries until work returns.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        QThread::msleep(5);
    }
    worker.join();
    return inTime;
}

BoundFolder::BoundFolder(const QString& source, const QString& over) : over_(over)
{
    // Binding needs an effective user id of 0; otherwise whyNot_ holds the reason and nothing is
    // mounted.
    if (::geteuid() != 0) {
        whyNot_ = QStringLiteral("mounting takes the administrator");
        return;
    }
    QByteArray out;
    bound_ = runProgram(QStringLiteral("mount"), {QStringLiteral("--bind"), source, over}, &out, &whyNot_);
}

BoundFolder::~BoundFolder()
{
    // Only a mount this object made is undone.
    if (!bound_)
        return;
    QByteArray out;
    QString why;
    // A FUSE daemon below may still be finishing a request: a few tries, then a lazy unmount.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (runProgram(QStringLiteral("umount"), {over_}, &out, &why))
            return;
        QThread::msleep(100);
    }
    runProgram(QStringLiteral("umount"), {QStringLiteral("-l"), over_}, &out, &why);
}

QString thisRunsMark() { return QStringLiteral("run-") + QString::fromStdString(platform::runMark()); }

QString markChangedAt(const QString& markName, int at)
{
    QString name = markName;
    // Flips the character at index 4 + at: '0' becomes '1', anything else becomes '0', so
    // "run-abc" with at 0 gives "run-0bc"; names without "run-" or too short come back unchanged.
    const qsizetype digit = 4 + at;   // after "run-"
    if (name.startsWith(QStringLiteral("run-")) && digit < name.size())
        name[digit] = name[digit] == u'0' ? u'1' : u'0';
    return name;
}

QString otherComputersMark(int at) { return markChangedAt(thisRunsMark(), at); }

QString endedRunsMark()
{
    // The child only waits in pause(); it lives just long enough for its start time to be read,
    // then is killed.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const unsigned long long started = platform::processStartTime(child);
    ::kill(child, SIGKILL);
    // waitpid is retried on EINTR so the child is reaped and its id belongs to an ended process.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The computer and namespace of this process's mark, the ended process's id and start.
    const QStringList parts = QString::fromStdString(platform::runMark()).split(u'-');
    // An empty string is returned when this process's mark does not split into four dash-separated
    // parts or the start time came back 0.
    if (parts.size() != 4 || started == 0)
        return {};
    return QStringLiteral("run-%1-%2-%3-%4").arg(parts[0], parts[1]).arg(child).arg(started);
}

QString markIn(const QString& staging)
{
    // Hidden files count too; zero or several marks give an empty string.
    const QStringList marks = QDir(staging).entryList({QStringLiteral("run-*")}, QDir::Files | QDir::Hidden);
    return marks.size() == 1 ? marks.first() : QString();
}

bool isTakenOverText(const QString& text)
{
    // Checks the opening, a phrase in the middle, the ending, and that the word in that phrase
    // appears exactly once in the whole text.
    return text.startsWith(QStringLiteral("이 업데이트 프로그램이 멈춰 있던 사이에 다른 업데이트 프로그램이")) &&
           text.contains(QStringLiteral("의 설치를 넘겨받았습니다. 이 프로그램은 아무것도 되돌리지 않고 여기서 멈춥니다.")) &&
           text.endsWith(QStringLiteral("프로그램을 다시 시작하세요.")) && text.count(QStringLiteral("넘겨받았습니다")) == 1;
}

void changedAgo(const QString& dir, std::time_t ago)
{
    // Access and modification times are both set to ago seconds before now, and
    // AT_SYMLINK_NOFOLLOW changes links themselves rather than their targets.
    const timespec times[2] = {{std::time(nullptr) - ago, 0}, {std::time(nullptr) - ago, 0}};
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // Deepest first: setting an entry's time changes nothing of its folder's.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // The top folder itself is appended last, after all its entries.
    for (const QString& path : paths + QStringList{dir})
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
            << path.toStdString();
}

JobRun runJob(const updater::UpdaterSettings& settings, RecordingView* view)
{
    RecordingView own;
    // A caller-supplied view lets the test look at sizes and progress afterward; otherwise a local
    // one is used.
    RecordingView& v = view ? *view : own;
    JobRun r;
    {
        // The job lives in its own scope, so it is destroyed before the view's lists are copied.
        updater::UpdateJob job(settings, v);
        job.run();
        r.fatalError = job.fatalError();
    }
    r.steps = v.steps();
    r.messages = v.messages();
    r.fetched = v.fetched();
    return r;
}

testsupport::MariaDbServer* JobStand::db = nullptr;
QString JobStand::dbError;

void JobStand::SetUpTestSuite()
{
    // The database pointer survives between suites; after a failure it stays null, so the next
    // suite tries again.
    if (db)
        return;
    QString err;
    db = testsupport::MariaDbServer::shared(&err);
    // A database that cannot be created drops the server, keeping the error text in dbError for
    // SetUp.
    if (db && !db->createDatabase(QStringLiteral("upd_job"), QStringLiteral("upd_job"), QStringLiteral("jobpass"), &err))
        db = nullptr;
    if (!db)
        dbError = err;
}

void JobStand::SetUp()
{
    // Every test in the fixture fails with the stored reason when no database is available.
    ASSERT_NE(db, nullptr) << "MariaDB: " << dbError.toStdString();
    ASSERT_TRUE(tree.isValid() && program.isValid());
}

void JobStand::announce(const QString& version)
{
    QString err;
    // Recreates the version table with one row for target 'cprobe'; the version is inserted into
    // the SQL text as given.
    ASSERT_TRUE(db->exec(QStringLiteral("upd_job"),
                         QStringLiteral("drop table if exists version; "
                                        "create table version (TARGET varchar(20), version varchar(40)); "
                                        "insert into version values ('cprobe', '%1');")
                             .arg(version),
                         &err))
        << err.toStdString();
}

void JobStand::sign(const QString& version, const QString& target, const QString& key)
{
    QString err;
    ASSERT_TRUE(signTree(tree.path(), key, version, &err, target)) << err.toStdString();
}

void JobStand::serve(const testsupport::FtpServer::Faults& faults)
{
    QString err;
    ASSERT_TRUE(ftp.start(tree.path(), kFtpUser, kFtpPassword, &err, faults)) << err.toStdString();
    ftpPort = ftp.port();
}

void JobStand::stopServing() { ftp.stop(); }

updater::UpdaterSettings JobStand::settings(const QString& ftpPassword) const
{
    // A nonzero dbPort overrides the shared server's port.
    auto s = settingsFor(program.path(), ftpPort, kFtpUser, ftpPassword, dbPort ? dbPort : db->port(),
                         QStringLiteral("upd_job"), QStringLiteral("upd_job"), QStringLiteral("jobpass"));
    s.requireSignature = requireSignature;
    return s;
}

QMap<QString, QByteArray> JobStand::programFolder() const
{
    // The ini and runs.log are dropped so comparisons cover only the program's other files.
    auto s = snapshot(program.path());
    s.remove(QStringLiteral("copyprobe.ini"));
    s.remove(QStringLiteral("runs.log"));
    return s;
}

} // namespace updatertest
