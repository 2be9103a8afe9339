/*
 * Tests the updater's FTP client in three layers: the listing parser and URL builder on their own,
 * a live client against a local test server, and failure paths against a refusing, slow or
 * unreachable server. Each live test first builds a temporary tree, starts the harness server on
 * it with fixed credentials, and copies the server's host and port into the settings. It then
 * makes its own FtpClient and calls connect before any list or download. Handlers set on the
 * client count greetings, progress and transfer ends, so the tests can check how often the server
 * was contacted.
 */
#include "ftpharness.h"
#include "testutil.h"
#include "updater/ftpclient.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using updater::FtpClient;
using updater::FtpEntry;
using updater::FtpError;
using Type = updater::FtpEntry::Type;

// Each line is parsed alone with CR LF appended, and must give exactly one entry and no skipped
// line. The cases cover Unix long lines, a line with no group column, a symlink kept as Other with
// its arrow in the name, and DOS lines with two- and four-digit years, where <DIR> gives size 0.
TEST(FtpListing, ParsesUnixAndDosLines)
{
    struct Case {
        const char* line;
        Type type;
        const char* name;
        qint64 size;
    } cases[] = {
        {"-rw-r--r--   1 owner    group       100000 Dec 12 18:28 abort.bin", Type::File, "abort.bin", 100000},
        {"drwxr-xr-x   2 owner    group         4096 Jan 01  2023 data", Type::Directory, "data", 4096},
        {"-rw-r--r--   1 owner    group           12 Mar  3 09:05 name with  blanks.txt", Type::File,
         "name with  blanks.txt", 12},
        {"-rw-r--r-- 1 owner 5368709120 Mar 3 09:05 no-group.iso", Type::File, "no-group.iso", 5368709120LL},
        {"lrwxrwxrwx   1 owner    group            9 Mar  3 09:05 link -> data/x", Type::Other, "link -> data/x", 9},
        {"-rw-r--r--   1 owner    group            0 Mar  3 09:05 \xed\x95\x9c\xea\xb8\x80.txt", Type::File,
         "\xed\x95\x9c\xea\xb8\x80.txt", 0},
        {"01-31-24  10:15AM       <DIR>          Program Files", Type::Directory, "Program Files", 0},
        {"01-31-2024  10:15PM              1234 setup.dat", Type::File, "setup.dat", 1234},
    };
    // The case line is streamed with every failure so a broken case can be named from the output.
    for (const Case& c : cases) {
        QStringList skipped;
        const auto entries = updater::parseListing(QByteArray(c.line) + "\r\n", &skipped);
        ASSERT_EQ(entries.size(), 1) << c.line;
        EXPECT_EQ(entries[0].type, c.type) << c.line;
        EXPECT_EQ(entries[0].name, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(entries[0].size, c.size) << c.line;
        EXPECT_TRUE(skipped.isEmpty()) << c.line;
    }
}

TEST(FtpListing, SkipsLinesThatAreNoEntries)
{
    QStringList skipped;
    // The blank line gives neither an entry nor a skipped line, while "total 12" and the garbage
    // line come back in order; the last line ends in a bare LF, so both line endings must be
    // accepted.
    const auto entries = updater::parseListing(
        "total 12\r\n\r\n-rw-r--r-- 1 o g 5 Mar 3 09:05 a\r\ngarbage line\n", &skipped);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("a"));
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("total 12"), QStringLiteral("garbage line")}));
}

TEST(FtpClientUrl, EncodesEachSegment)
{
    updater::FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = 2121;
    FtpClient c(s);
    EXPECT_EQ(c.urlFor(QStringLiteral("/")), QByteArray("ftp://127.0.0.1:2121/"));
    // Each path segment is percent-encoded on its own: space, '#', '?' and '%' become escapes
    // while the slashes between segments stay, and a trailing slash survives, as the third case
    // shows.
    EXPECT_EQ(c.urlFor(QStringLiteral("/a b/#x?%.dat")), QByteArray("ftp://127.0.0.1:2121/a%20b/%23x%3F%25.dat"));
    EXPECT_EQ(c.urlFor(QStringLiteral("/sub/")), QByteArray("ftp://127.0.0.1:2121/sub/"));
}

class FtpClientLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary folder cannot be made, the failed assertion ends SetUp and the test
        // body does not run.
        ASSERT_TRUE(tree.isValid());
        // Binary content with every byte value, bare LF and CR LF included.
        for (int i = 0; i < 4096; ++i)
            bytes.append(char(i % 256));
        bytes.append("line\nline\r\n");
        updatertest::writeFile(tree.filePath(QStringLiteral("bin.dat")), bytes);
        updatertest::writeFile(tree.filePath(QStringLiteral("sub dir/x.txt")), "x");
        QString err;
        // The server serves the tree written above, so the root holds exactly bin.dat and "sub
        // dir", and the subfolder holds only x.txt.
        ASSERT_TRUE(server.start(tree.path(), QStringLiteral("upd"), QStringLiteral("secret"), &err))
            << err.toStdString();
        settings.host = server.host();
        settings.port = server.port();
        settings.user = QStringLiteral("upd");
        settings.password = QStringLiteral("secret");
        settings.connectTimeoutSec = 5;
        settings.readTimeoutSec = 10;
    }

    QTemporaryDir tree;
    QByteArray bytes;
    testsupport::FtpServer server;
    updater::FtpSettings settings;
};

TEST_F(FtpClientLive, ConnectsListsAndDownloadsByteForByte)
{
    FtpClient c(settings);
    int greetings = 0;
    c.setConnectedHandler([&] { ++greetings; });
    // The connected handler runs once the server has greeted, so one connect gives one greeting.
    c.connect();
    EXPECT_EQ(greetings, 1);

    const auto root = c.list(QStringLiteral("/"));
    QStringList names;
    for (const auto& e : root)
        names << e.name;
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("bin.dat"), QStringLiteral("sub dir")}));
    const auto sub = c.list(QStringLiteral("/sub dir/"));
    ASSERT_EQ(sub.size(), 1);
    EXPECT_EQ(sub[0].name, QStringLiteral("x.txt"));

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    qint64 lastProgress = -1;
    int ends = 0;
    c.setProgressHandler([&](qint64 n) { lastProgress = n; });
    c.setTransferEndHandler([&] { ++ends; });
    // The third argument is the size the listing gave; download returns the bytes written,
    // progress ends at the full total, and the end handler runs once.
    EXPECT_EQ(c.download(QStringLiteral("/bin.dat"), out, bytes.size()), bytes.size());
    EXPECT_EQ(out.data(), bytes);
    EXPECT_EQ(lastProgress, bytes.size());
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(greetings, 1) << "one control connection serves the whole job";
}

TEST_F(FtpClientLive, FailuresAreReported)
{
    {
        // The server greets before it refuses the login, so the greeting count still reaches 1
        // even though connect throws.
        settings.password = QStringLiteral("wrong");
        FtpClient c(settings);
        int greetings = 0;
        c.setConnectedHandler([&] { ++greetings; });
        try {
            c.connect();
            ADD_FAILURE() << "logged in with a wrong password";
        } catch (const FtpError& e) {
            // The reason in Korean first, the library's words after it.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("서버 오류 ("))) << e.message().toStdString();
        }
        EXPECT_EQ(greetings, 1) << "the greeting came before the refused login";
        settings.password = QStringLiteral("secret");
    }
    // The password is restored above, so this client logs in and the later failures come from the
    // transfers themselves.
    FtpClient c(settings);
    c.connect();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // More bytes than listed.
    EXPECT_THROW(c.download(QStringLiteral("/bin.dat"), out, 10), FtpError);
    // A missing file.
    try {
        c.download(QStringLiteral("/missing.dat"), out);
        ADD_FAILURE() << "downloaded a missing file";
    } catch (const FtpError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("서버 오류 ("))) << e.message().toStdString();
    }
    // A cancelled client refuses further transfers.
    c.cancel();
    try {
        c.list(QStringLiteral("/"));
        ADD_FAILURE() << "listing after cancel";
    } catch (const FtpError& e) {
        EXPECT_TRUE(e.cancelled());
    }
}

// The read time-out bounds each answer of the server, not a listing or the job: a server
// that takes a while over every command still serves a deep folder, whose listing takes
// a command for each folder on the way, however long they take together.
TEST(FtpClientSlowServer, TheReadTimeOutBoundsEachAnswerNotAWalk)
{
    QTemporaryDir tree;
    // Twelve nested folders, listed here at 250 ms per answer, need far more time than the 2 s
    // read time-out allows for a single answer.
    const QString deep = updatertest::nestedFolders(QStringLiteral("d"), 12);
    updatertest::writeFile(tree.filePath(deep + QStringLiteral("leaf")), "y");
    testsupport::FtpServer server;
    QString err;
    ASSERT_TRUE(server.start(tree.path(), QStringLiteral("upd"), QStringLiteral("secret"), &err,
                             testsupport::FtpFaults::answeringAfter(250)))
        << err.toStdString();
    updater::FtpSettings settings;
    settings.host = server.host();
    settings.port = server.port();
    settings.user = QStringLiteral("upd");
    settings.password = QStringLiteral("secret");
    settings.connectTimeoutSec = 5;
    settings.readTimeoutSec = 2;   // eight answers' time; the deep listing alone takes some sixteen
    FtpClient c(settings);
    c.connect();
    const QString folder = u'/' + deep;
    QList<FtpEntry> leaf;
    try {
        leaf = c.list(folder);
    } catch (const FtpError& e) {
        FAIL() << e.message().toStdString();
    }
    ASSERT_EQ(leaf.size(), 1);
    EXPECT_EQ(leaf[0].name, QStringLiteral("leaf"));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // After the long listing, the same connection still fetches the one-byte leaf, so the slow
    // answers left it usable.
    EXPECT_EQ(c.download(folder + QStringLiteral("leaf"), out), 1);
}

TEST(FtpClientOffline, UnreachableServerFails)
{
    updater::FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = 1;   // nothing listens there
    s.connectTimeoutSec = 5;
    FtpClient c(s);
    bool greeted = false;
    c.setConnectedHandler([&] { greeted = true; });
    try {
        c.connect();
        ADD_FAILURE() << "connected";
    } catch (const FtpError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("연결 거부 ("))) << e.message().toStdString();
    }
    // A refused connection never reaches the greeting, so the connected handler stays unset.
    EXPECT_FALSE(greeted);
}
