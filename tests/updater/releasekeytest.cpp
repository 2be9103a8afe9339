// The release key's three steps: make the pair once (scripts/make-release-key.sh), build
// the public half into the program (updater/embed-release-key.cmake), sign each tree with
// the private half (scripts/sign-update-tree.sh).
#include "testutil.h"
#include "updater/manifest.h"
#include "updater/releasekey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace updatertest;

namespace {

// The build's script that writes the public key into a C++ source; its path comes from the
// SOURCE_TREE macro.
const QString kEmbedScript = QStringLiteral(SOURCE_TREE "/updater/embed-release-key.cmake");

// Runs the build's step that writes the key source.
bool embed(const QString& key, const QString& out, QString* error)
{
    // Runs cmake in script mode; the -D definitions come before -P because cmake only passes
    // definitions given ahead of the script.
    return runProgram(QStringLiteral(CMAKE_PROGRAM),
                      {QStringLiteral("-DKEY=") + key, QStringLiteral("-DOUT=") + out, QStringLiteral("-P"), kEmbedScript},
                      nullptr, error);
}

// The key text a written source defines.
QByteArray keyIn(const QString& source)
{
    // Captures the text between the quotes of the key's definition; a quote inside the key would
    // end the match early.
    static const QRegularExpression re(QStringLiteral("kReleasePublicKeyPem\\[\\] = \"([^\"]*)\";"));
    const auto m = re.match(QString::fromUtf8(readFile(source)));
    // A marker that no PEM key equals, so a missing definition fails the comparisons instead of
    // reading as an empty key.
    if (!m.hasMatch())
        return "(no key definition)";
    // Only the "\n" escapes are turned back into line feeds; any other escape would stay as
    // written.
    return m.captured(1).replace(QStringLiteral("\\n"), QStringLiteral("\n")).toUtf8();
}

} // namespace

// Runs the whole chain with the real scripts: make a pair, write the public half into a source,
// sign a tree with the private half, and verify it with the key read back from that source.
TEST(ReleaseKey, MadeOnceBuiltInAndTreesSignedWithItAreAccepted)
{
    QTemporaryDir keys, build, tree;
    const QString dir = keys.filePath(QStringLiteral("release"));
    const QString script = scriptPath(QStringLiteral("make-release-key.sh"));
    QString err;
    ASSERT_TRUE(runProgram(QStringLiteral("bash"), {script, dir}, nullptr, &err)) << err.toStdString();
    const QString privateKey = dir + QStringLiteral("/release-private.pem");
    const QString publicKey = dir + QStringLiteral("/release-public.pem");
    // The private key must be readable and writable by its owner only.
    EXPECT_EQ(fileMode(privateKey), 0600);
    const QByteArray made = readFile(privateKey);
    // A second run into the same folder must fail and leave the first private key byte for byte as
    // it was.
    EXPECT_FALSE(runProgram(QStringLiteral("bash"), {script, dir}, nullptr, &err)) << "a key is made once";
    EXPECT_EQ(readFile(privateKey), made);

    const QString source = build.filePath(QStringLiteral("releasekey.cpp"));
    ASSERT_TRUE(embed(publicKey, source, &err)) << err.toStdString();
    const QByteArray builtIn = keyIn(source);
    // The written source must hold the public key file's exact bytes, line feeds included.
    EXPECT_EQ(builtIn, readFile(publicKey));

    writeProgram(tree.filePath(QStringLiteral("copyprobe")), QStringLiteral("1.0.0.2"));
    writeFile(tree.filePath(QStringLiteral("data/x.dat")), "x");
    ASSERT_TRUE(signTree(tree.path(), privateKey, QStringLiteral("1002"), &err)) << err.toStdString();
    QString reason;
    const auto m = updater::readSignedManifest(readFile(tree.filePath(QStringLiteral("update.manifest"))),
                                               readFile(tree.filePath(QStringLiteral("update.manifest.sig"))),
                                               builtIn, &reason);
    ASSERT_TRUE(m) << reason.toStdString();
    EXPECT_EQ(m->target, QStringLiteral("cprobe"));
    EXPECT_EQ(m->version, QStringLiteral("1002")) << "the table's digits";
    // Two entries, the program and data/x.dat, so neither the manifest nor its signature is listed
    // in itself.
    EXPECT_EQ(m->files.size(), 2);
    // /data is never written as a folder line; it comes from the path of data/x.dat.
    EXPECT_TRUE(m->hasFolder(QStringLiteral("/data")));

    // The tests' own program was built the same way from the build's throw-away key.
    EXPECT_EQ(QByteArray(updater::kReleasePublicKeyPem), testKey().publicKeyPem);
}

TEST(ReleaseKey, OnlyAnEd25519PublicKeyIsBuiltIn)
{
    QTemporaryDir dir;
    QString err;
    const QString ecKey = dir.filePath(QStringLiteral("ec.pem"));
    // Makes an EC P-256 key with openssl, a real public key of the wrong kind for the embed step.
    ASSERT_TRUE(runProgram(QStringLiteral("openssl"),
                           {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"),
                            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                            QStringLiteral("-out"), ecKey},
                           nullptr, &err))
        << err.toStdString();
    QByteArray ecPublic;
    // openssl writes the public half to standard output, which is collected into ecPublic.
    ASSERT_TRUE(runProgram(QStringLiteral("openssl"),
                           {QStringLiteral("pkey"), QStringLiteral("-in"), ecKey, QStringLiteral("-pubout")},
                           &ecPublic, &err));
    // The test public key with CR LF line ends must still be taken, and is written back with plain
    // line feeds.
    QByteArray crlf = testKey().publicKeyPem;
    crlf.replace("\n", "\r\n");

    struct Case {
        const char* name;
        QByteArray content;   // written as the key file; "-" for no file at all
        bool taken;
        const char* why;      // a piece of the build's message when refused
    } cases[] = {
        {"the private key", readFile(testKey().privateKeyFile), false, "private key"},
        {"private and public key in one file", readFile(testKey().privateKeyFile) + testKey().publicKeyPem, false,
         "private key"},
        {"another kind of key", ecPublic, false, "Ed25519"},
        {"no key at all", "release key goes here\n", false, "Ed25519"},
        {"no such file", "-", false, "no such file"},
        {"written with CR LF", crlf, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        // The previous case's key file is removed first, so the "-" case really runs with no file.
        QFile::remove(key);
        if (c.content != "-")
            writeFile(key, c.content);
        const QString source = dir.filePath(QStringLiteral("releasekey.cpp"));
        // Removing the source first means the check below sees only what this run wrote.
        QFile::remove(source);
        err.clear();
        EXPECT_EQ(embed(key, source, &err), c.taken) << err.toStdString();
        if (c.taken) {
            EXPECT_EQ(keyIn(source), testKey().publicKeyPem) << "written in its plain form";
        } else {
            EXPECT_TRUE(err.contains(QLatin1String(c.why))) << err.toStdString();
            // A refused key must leave no source behind.
            EXPECT_FALSE(QFileInfo::exists(source));
        }
    }

    // A build without a key holds none, and the updater refuses every signed tree.
    const QString source = dir.filePath(QStringLiteral("nokey.cpp"));
    // An empty KEY is taken and writes an empty key.
    ASSERT_TRUE(embed(QString(), source, &err)) << err.toStdString();
    EXPECT_EQ(keyIn(source), QByteArray());
}

TEST(ReleaseKey, TreesWithNamesTheUpdaterWouldRefuseAreNotSigned)
{
    // Names written as raw bytes: the signing script refuses them, and no manifest is
    // left behind that every updater would then turn down.
    const struct {
        const char* why;
        QByteArray name;
    } cases[] = {
        {"not UTF-8", QByteArray("data/a\xff.dat")},
        {"a line break", QByteArray("data/two\nlines.dat")},
        {"the main program's swap slot", QByteArray("copyprobe.temp")},
        {"the record of the updater's waiting copy", QByteArray(".probeupdate.temp.sha256")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir tree;
        ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("data")));
        writeProgram(tree.filePath(QStringLiteral("copyprobe")), QStringLiteral("1.0.0.2"));
        // The name is joined as raw bytes so bytes that are not UTF-8 and line feeds reach the
        // file system unchanged.
        const QByteArray path = QFile::encodeName(tree.path()) + '/' + c.name;
        // The folder's own removal goes by decoded names and misses one that is not
        // UTF-8: the file is removed by its bytes.
        const auto removeFile = qScopeGuard([&path] { std::remove(path.constData()); });
        // C stdio opens the raw byte path; going through QString would decode, and so alter, a
        // name that is not UTF-8.
        FILE* f = std::fopen(path.constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("x", f);
        std::fclose(f);
        QString err;
        // Signing must fail, and neither file may be left in the tree.
        EXPECT_FALSE(signTree(tree.path(), testKey().privateKeyFile, QStringLiteral("1002"), &err));
        EXPECT_FALSE(QFileInfo::exists(tree.filePath(QStringLiteral("update.manifest"))));
        EXPECT_FALSE(QFileInfo::exists(tree.filePath(QStringLiteral("update.manifest.sig"))));
    }
}

TEST(ReleaseKey, OnlyATreeWhoseMainProgramCarriesTheVersionIsSigned)
{
    // Each case shapes a fresh tree, gives the version passed to the script, and names a piece of
    // the message expected when signing is refused.
    struct Case {
        const char* name;
        std::function<void(const QString& tree)> arrange;
        const char* version;
        const char* why;   // a piece of the script's message; empty: signed
    } cases[] = {
        {"the version given", [](const QString& t) { writeProgram(t + "/copyprobe", "1.0.0.2"); }, "1002", ""},
        {"two-digit last part", [](const QString& t) { writeProgram(t + "/copyprobe", "1.0.0.10"); }, "10010", ""},
        {"an older program", [](const QString& t) { writeProgram(t + "/copyprobe", "1.0.0.1"); }, "1002",
         "carries version 1.0.0.1 (1001), not 1002"},
        {"the dotted version given", [](const QString& t) { writeProgram(t + "/copyprobe", "1.0.0.2"); }, "1.0.0.2",
         "digits only"},
        {"a program without version", [](const QString& t) { writeFile(t + "/copyprobe", "#!/bin/sh\n"); }, "1002",
         "carries no version"},
        {"no main program", [](const QString& t) { writeProgram(t + "/sub/copyprobe", "1.0.0.2"); }, "1002",
         "no such program"},
        {"a link for the main program",
         [](const QString& t) {
             // The real program lies under another name, and copyprobe only points to it.
             writeProgram(t + "/real", "1.0.0.2");
             // The script refuses a link as the main program, as the case's "no such program"
             // shows.
             ASSERT_TRUE(QFile::link(t + "/real", t + "/copyprobe"));
         },
         "1002", "no such program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tree;
        // Each case runs in its own temporary tree, so nothing one case arranges reaches the next.
        c.arrange(tree.path());
        writeFile(tree.filePath(QStringLiteral("data/x.dat")), "x");
        QString err;
        const bool signedTree = signTree(tree.path(), testKey().privateKeyFile, QString::fromLatin1(c.version), &err);
        // An empty why marks a case that must be signed.
        EXPECT_EQ(signedTree, *c.why == 0) << err.toStdString();
        // The manifest exists exactly when signing succeeds, so a refused tree keeps none.
        EXPECT_EQ(QFileInfo::exists(tree.filePath(QStringLiteral("update.manifest"))), signedTree);
        if (!signedTree) {
            EXPECT_TRUE(err.contains(QString::fromUtf8(c.why))) << err.toStdString();
        }
    }
}

// A settings file in the tree does not stop signing, but the script warns that the update replaces
// every user's copy.
TEST(ReleaseKey, SigningATreeWithTheSettingsFilesSaysTheyReplaceEveryUsersCopy)
{
    for (const QString& own : {QStringLiteral("copyprobe.ini"), QStringLiteral("hosts.json")}) {
        QTemporaryDir tree;
        writeProgram(tree.filePath(QStringLiteral("copyprobe")), QStringLiteral("1.0.0.2"));
        writeFile(tree.filePath(own), "x");
        // The script is run directly here, not through signTree, so that its standard error can be
        // read.
        QProcess p;
        p.start(QStringLiteral("bash"), {scriptPath(QStringLiteral("sign-update-tree.sh")), tree.path(),
                                         testKey().privateKeyFile, QStringLiteral("1002")});
        ASSERT_TRUE(p.waitForFinished(20000));
        // Exit status 0: the warning does not refuse the tree.
        EXPECT_EQ(p.exitCode(), 0);
        const QString said = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(said.contains(own + QStringLiteral("; the update replaces every user's copy"))) << said.toStdString();
        const QString other = own == QLatin1String("hosts.json") ? QStringLiteral("copyprobe.ini") : QStringLiteral("hosts.json");
        // Only the settings file actually present is named; the other one must not appear.
        EXPECT_FALSE(said.contains(QStringLiteral("carries ") + other)) << said.toStdString();
    }
}

// The key script refuses any key folder that lies inside the tree holding the script.
TEST(ReleaseKey, NeverMadeInsideTheSourceTree)
{
    // A copy of the script in a tree of its own stands for the source tree.
    QTemporaryDir root;
    const QString scripts = root.filePath(QStringLiteral("src/scripts"));
    ASSERT_TRUE(QDir().mkpath(scripts));
    ASSERT_TRUE(QFile::copy(scriptPath(QStringLiteral("make-release-key.sh")), scripts + "/make-release-key.sh"));
    QString err;
    // Each path, once ".." is resolved, lands under src, one of them by way of a folder that does
    // not exist.
    for (const char* inside : {"src/keys", "src/scripts/../keys", "elsewhere/../src/build/keys"}) {
        EXPECT_FALSE(runProgram(QStringLiteral("bash"), {scripts + "/make-release-key.sh", root.filePath(inside)},
                                nullptr, &err))
            << inside;
        // A refusal creates no folder, not even an empty one.
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("src/keys")))) << inside;
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("src/build")))) << inside;
    }
    // The same script making its key beside src, not inside it, succeeds.
    EXPECT_TRUE(runProgram(QStringLiteral("bash"), {scripts + "/make-release-key.sh", root.filePath("keys")}, nullptr,
                           &err))
        << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("keys/release-private.pem"))));
}
