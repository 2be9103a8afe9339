// Reads by name of files others may replace (the program folder, a share): a pipe, a
// device or a link to one put in a file's place is refused at once, never waited on; a
// plain file, and a link to one, read as before; a file a file server holds under a lease
// is read once the server lets go, and refused within a few seconds where it does not.
#include "core/biblio/openinterface.h"
#include "core/checker/hosttable.h"
#include "core/settings/dbsettings.h"
#include "core/settings/inifile.h"
#include "core/system/descriptors.h"
#include "core/system/plainfile.h"
#include "core/system/versionnote.h"
#include "heldlease.h"
#include "pipewatch.h"
#include "warningcapture.h"
#include "writtenfile.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::HeldLease;
using testsupport::leaseBreakSeconds;
using testsupport::makePipe;
using testsupport::PipeWatch;
using namespace std::chrono_literals;

namespace {

// What stands under the name a reader is given.
enum class Stand { PlainFile, LinkToPlainFile, Pipe, LinkToPipe, Folder, Nothing };

const char* nameOf(Stand s)
{
    switch (s) {
    case Stand::PlainFile: return "a plain file";
    case Stand::LinkToPlainFile: return "a link to a plain file";
    case Stand::Pipe: return "a pipe";
    case Stand::LinkToPipe: return "a link to a pipe";
    case Stand::Folder: return "a folder";
    case Stand::Nothing: return "nothing";
    }
    return "?";
}

// Puts s at path, the plain file holding bytes (a link's target and the pipe lie beside
// it); the names of the pipes it made, for the watch.
QStringList place(Stand s, const QString& path, const QByteArray& bytes)
{
    const QString target = path + QStringLiteral(".target");
    const auto link = [&] { EXPECT_TRUE(QFile::link(target, path)); };
    switch (s) {
    case Stand::PlainFile:
        EXPECT_TRUE(testsupport::writeFileBytes(path, bytes));
        break;
    case Stand::LinkToPlainFile:
        EXPECT_TRUE(testsupport::writeFileBytes(target, bytes));
        link();
        break;
    case Stand::Pipe:
        EXPECT_TRUE(makePipe(path));
        return {path};
    case Stand::LinkToPipe:
        EXPECT_TRUE(makePipe(target));
        link();
        return {target};
    case Stand::Folder:
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0755), 0);
        break;
    case Stand::Nothing:
        break;
    }
    return {};
}

} // namespace

TEST(PlainFile, OnlyAPlainFileIsOpenedAndNothingIsWaitedOn)
{
    const struct {
        Stand stand;
        int error;           // following links
        int errorNoFollow;   // a link refused
    } cases[] = {
        {Stand::PlainFile, 0, 0},
        {Stand::LinkToPlainFile, 0, ELOOP},
        {Stand::Pipe, platform::kNotAPlainFile, platform::kNotAPlainFile},
        {Stand::LinkToPipe, platform::kNotAPlainFile, ELOOP},
        {Stand::Folder, platform::kNotAPlainFile, platform::kNotAPlainFile},
        {Stand::Nothing, ENOENT, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.stand));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        const PipeWatch watch(place(c.stand, path, "the text"));
        for (const bool follow : {true, false}) {
            SCOPED_TRACE(follow ? "following links" : "refusing links");
            int error = -1;
            const int fd = platform::openPlainFileForReading(QFile::encodeName(path).constData(), &error, follow);
            EXPECT_EQ(error, follow ? c.error : c.errorNoFollow);
            EXPECT_EQ(fd >= 0, error == 0);
            if (fd < 0)
                continue;
            // The handle reads as any file does: it waits no more, and no program started
            // meanwhile inherits it.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            QFile file;
            ASSERT_TRUE(file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
            EXPECT_EQ(file.readAll(), QByteArray("the text"));
        }
        // The same through a QFile, which holds the handle.
        QFile file;
        int error = -1;
        EXPECT_EQ(platform::openPlainFile(file, path, &error), c.error == 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(file.isOpen(), c.error == 0);
        EXPECT_FALSE(watch.freed()) << "a reader waited on the pipe until a writer came";
    }
    // A device is no plain file either.
    int error = 0;
    EXPECT_LT(platform::openPlainFileForReading("/dev/null", &error), 0);
    EXPECT_EQ(error, platform::kNotAPlainFile);
    EXPECT_EQ(platform::plainFileErrorText(platform::kNotAPlainFile).toStdString(), "not a plain file");
}

// Each reader of a file in the program folder, given a plain file, a link to one, a pipe
// and a link to a pipe: the pipe is refused at once with the reader's own failure (or
// leaves the defaults), as a folder would be.
TEST(PlainFile, ReadersOfTheProgramFolderRefuseAPipeAtOnce)
{
    QByteArray program;
    {
        QFile f(QStringLiteral(COPYPROBE_TEST_BIN_DIR "/fakecopyprobe"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        program = f.readAll();
    }
    const QByteArray hosts = R"({"hosts": {"bookstore-open-interface": {"host": "api.example"}}})";
    const QByteArray ini = "[Database]\nServer=db.example\n[BookstoreApi]\nAccessKey=the-key\n";
    QTemporaryDir dir;
    const QString readableHosts = dir.filePath(QStringLiteral("readable-hosts.json"));
    const QString readableIni = dir.filePath(QStringLiteral("readable.ini"));
    ASSERT_TRUE(testsupport::writeFileBytes(readableHosts, hosts));
    ASSERT_TRUE(testsupport::writeFileBytes(readableIni, ini));

    const auto thrown = [](const std::function<QString()>& read) {
        try {
            return read();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    };
    const QString notPlain = QStringLiteral("일반 파일이 아닙니다.");
    // What a reader gives, %1 standing for the name it was given.
    const struct Reader {
        const char* name;
        QByteArray bytes;   // of the plain file
        std::function<QString(const QString& path)> read;
        QString plain;      // what it gives for a plain file
        QString refused;    // a piece of what it gives for a pipe or a folder
    } readers[] = {
        {"the program's version note", program,
         [](const QString& path) {
             int code = 0;
             QString text;
             const auto v = platform::readFileVersion(path, &code, &text);
             return v ? v->text : QStringLiteral("%1 %2").arg(code).arg(text);
         },
         QStringLiteral(COPYPROBE_VERSION_TEXT), QStringLiteral("%1 not a plain file").arg(platform::kNotAPlainFile)},
        {"hosts.json", hosts,
         [&](const QString& path) {
             return thrown([&] { return engine::HostTable::loadFile(path).find(biblio::kHostKey)->host; });
         },
         QStringLiteral("api.example"), notPlain},
        // The defaults, and the file named as it was, never the copy the settings read.
        {"copyprobe.ini, the database account", ini,
         [](const QString& path) {
             const platform::IniFile file(path);
             const QString server = platform::readDatabaseParams(file.settings(), file.path()).server;
             return server + u'|' + platform::databaseSettingsFile();
         },
         QStringLiteral("db.example|%1"), QStringLiteral("|%1")},
        {"copyprobe.ini, the bookstore's access key", ini,
         [&](const QString& path) {
             return thrown([&] { return biblio::endpointFromFiles(readableHosts, path).accessKey; });
         },
         // The file could not be read: that is the cause, not a key missing from it.
         QStringLiteral("the-key"), QStringLiteral("접속키를 읽을 수 없습니다.\n설정 파일을 읽을 수 없습니다: 일반 파일이 아닙니다.\n파일: %1")},
        {"hosts.json, the bookstore's host", hosts,
         [&](const QString& path) {
             return thrown([&] { return biblio::endpointFromFiles(path, readableIni).host; });
         },
         QStringLiteral("api.example"), notPlain},
    };
    const auto at = [](const QString& text, const QString& path) {
        return text.contains(QLatin1String("%1")) ? text.arg(path) : text;
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        for (const Stand s : {Stand::PlainFile, Stand::LinkToPlainFile, Stand::Pipe, Stand::LinkToPipe, Stand::Folder}) {
            SCOPED_TRACE(nameOf(s));
            QTemporaryDir here;
            const QString path = here.filePath(QStringLiteral("file"));
            const PipeWatch watch(place(s, path, r.bytes));
            const QString got = r.read(path);
            EXPECT_FALSE(watch.freed()) << "the reader waited on the pipe until a writer came";
            if (s == Stand::PlainFile || s == Stand::LinkToPlainFile)
                EXPECT_EQ(got.toStdString(), at(r.plain, path).toStdString());
            else
                EXPECT_TRUE(got.contains(at(r.refused, path))) << got.toStdString();
        }
    }
    // The plain file under a lease that its holder lets go of a moment after the open
    // asked for it: each reader gets what the file holds.
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        QTemporaryDir here;
        const QString path = here.filePath(QStringLiteral("file"));
        place(Stand::PlainFile, path, r.bytes);
        const HeldLease lease(path, 300ms);
        if (!lease.whyNoTest().isEmpty())
            GTEST_SKIP() << lease.whyNoTest().toStdString();
        EXPECT_EQ(r.read(path).toStdString(), at(r.plain, path).toStdString());
        EXPECT_TRUE(lease.wasAsked()) << "the file was read before the lease was let go";
    }
}

// A file under a lease its holder never lets go: the read gives up after a few seconds,
// long before the kernel would take the lease away, and says why; the settings keep
// their defaults and name the file as one that could not be read.
TEST(IniFile, AFileUnderALeaseNeverLetGoIsGivenUpWithItsReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copyprobe.ini"));
    ASSERT_TRUE(testsupport::writeFileBytes(path, "[Database]\nServer=db.example\n"));
    const HeldLease lease(path);
    if (!lease.whyNoTest().isEmpty())
        GTEST_SKIP() << lease.whyNoTest().toStdString();
    testsupport::WarningCapture log;

    const auto start = std::chrono::steady_clock::now();
    const platform::IniFile file(path, lcUpdater);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_LT(waited, std::chrono::seconds(leaseBreakSeconds())) << "the reader waited for the kernel to take the lease";
    EXPECT_EQ(file.error(), EWOULDBLOCK);
    EXPECT_TRUE(file.settings().allKeys().isEmpty());
    EXPECT_EQ(platform::readDatabaseParams(file).server.toStdString(), "");
    const QStringList lines = log.of("copyprobe.updater");
    ASSERT_EQ(lines.size(), 1) << log.lines().join(" | ").toStdString();
    EXPECT_TRUE(lines[0].contains(path) && lines[0].contains(QStringLiteral("another program holds the file")))
        << lines[0].toStdString();
    const QString said = platform::databaseSettingsNotRead();
    EXPECT_TRUE(said.contains(path) && said.contains(QStringLiteral("설정 파일을 읽을 수 없습니다"))
                && said.contains(QStringLiteral("놓지 않습니다")))
        << said.toStdString();
}

// The settings of each file are its own: QSettings keeps what it read under the name it
// read it by, and the copies it reads are all named by a handle number that comes back,
// here with the same size and the same time of change each time.
TEST(IniFile, EachFileShowsItsOwnSettingsAndIsNamedByItsPath)
{
    QTemporaryDir dir;
    QStringList paths;
    const timespec sameTime[2] = {{1700000000, 0}, {1700000000, 0}};
    for (int i = 0; i < 20; ++i) {
        paths << dir.filePath(QStringLiteral("copyprobe%1.ini").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(testsupport::writeFileBytes(paths.last(), QStringLiteral("[User]\nUserID=u%1\n").arg(i, 2, 10, QLatin1Char('0')).toUtf8()));
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(paths.last()).constData(), sameTime, 0), 0);
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < paths.size(); ++i) {
            const platform::IniFile file(paths[i]);
            EXPECT_EQ(file.error(), 0);
            EXPECT_EQ(file.settings().value(QStringLiteral("User/UserID")).toString().toStdString(),
                      QStringLiteral("u%1").arg(i, 2, 10, QLatin1Char('0')).toStdString());
            EXPECT_EQ(file.path().toStdString(), paths[i].toStdString());
        }
    }
}

// Where the settings cannot be read the defaults apply; that is logged on the reader's
// category and told as the cause, unless there is simply no file.
TEST(IniFile, SettingsThatCannotBeReadLeaveTheDefaultsAndAreLogged)
{
    const struct {
        Stand stand;
        int error;
        bool logged;
    } cases[] = {
        {Stand::Nothing, ENOENT, false},
        {Stand::Pipe, platform::kNotAPlainFile, true},
        {Stand::Folder, platform::kNotAPlainFile, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.stand));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("copyprobe.ini"));
        const PipeWatch watch(place(c.stand, path, {}));
        testsupport::WarningCapture log;
        const platform::IniFile file(path, lcUpdater);
        EXPECT_EQ(file.error(), c.error);
        EXPECT_TRUE(file.settings().allKeys().isEmpty());
        EXPECT_EQ(platform::readDatabaseParams(file).port, 3306);
        // What the user reads: that the file could not be read and why, not that its
        // values are wrong; nothing where there is no file.
        const QString said = platform::databaseSettingsNotRead();
        EXPECT_EQ(said, file.notReadText());
        EXPECT_EQ(said.contains(path) && said.contains(QStringLiteral("일반 파일이 아닙니다")), c.logged) << said.toStdString();
        EXPECT_EQ(said.isEmpty(), !c.logged) << said.toStdString();
        const QStringList lines = log.of("copyprobe.updater");
        EXPECT_EQ(lines.size(), c.logged ? 1 : 0) << log.lines().join(" | ").toStdString();
        if (c.logged && !lines.isEmpty()) {
            EXPECT_TRUE(lines[0].contains(path) && lines[0].contains(QStringLiteral("not a plain file")))
                << lines[0].toStdString();
        }
        EXPECT_FALSE(watch.freed());
    }
}

// hosts.json is looked at before it is opened; a pipe that takes its place in between is
// refused as well, and the reader never waits on it.
TEST(PlainFile, AHostTableSwappedForAPipeWhileItIsReadIsNeverWaitedOn)
{
    QTemporaryDir dir;
    const QString hosts = dir.filePath(QStringLiteral("hosts.json"));
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_TRUE(testsupport::writeFileBytes(hosts, R"({"hosts": {"bookstore-open-interface": {"host": "api.example"}}})"));
    ASSERT_TRUE(makePipe(pipe));
    long reads = 0, refused = 0;
    const auto waited = testsupport::waitedOnASwappedPipe(hosts, pipe, [&] {
        try {
            engine::HostTable::loadFile(hosts);
        } catch (const engine::HostTableError&) {
            ++refused;
        }
    }, &reads);
    if (!waited)
        GTEST_SKIP() << "this file system cannot swap two names";
    EXPECT_FALSE(*waited) << "the reader waited on the pipe until a writer came (" << reads << " reads, " << refused
                          << " refused)";
}
