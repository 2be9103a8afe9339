// The signed manifest: signature check and the reading of its lines.
#include "testutil.h"
#include "updater/manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace updater;

namespace {

// The two keys every manifest must carry, each once; the cases below append lines to it, and
// ReadsTheReleaseItsFoldersAndFiles expects "cprobe" and "1002" back from it.
const QByteArray kHeader = "target cprobe\nversion 1002\n";

// Builds one file line in the form the parser takes: "file", 64 hex digits of SHA-256, the byte
// count, then the path. For content "abc" the count is 3; for empty content it is 0, with the
// SHA-256 of empty input.
QByteArray fileLine(const QByteArray& content, const QByteArray& path)
{
    // toHex writes lowercase digits, so these lines never test uppercase hex, which the checker
    // below also allows.
    return "file " + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + ' ' +
           QByteArray::number(content.size()) + ' ' + path + '\n';
}

// Why the updaters already installed would refuse a manifest; empty when they take it.
// Their rules, written out here apart from parseManifest so that the format stays one
// that they read: these four keys and no other line, target and version once each, and
// a release installed only while its version line holds the table's text as it stands.
QStringList refusedByInstalledUpdaters(const QByteArray& text, const QString& target, const QString& tableVersion)
{
    // A slash and at least one more character, so "folder /" alone matches nothing here.
    static const QRegularExpression folderLine(QStringLiteral("^folder /.+$"));
    // Exactly 64 hex digits and a size of 1 to 18 decimal digits, so any accepted size fits a
    // signed 64-bit integer; the path must start with a slash.
    static const QRegularExpression fileLine(QStringLiteral("^file [0-9a-fA-F]{64} [0-9]{1,18} /.+$"));
    // Splitting "a\nb\n" gives "a", "b" and a trailing empty string.
    QStringList lines = QString::fromUtf8(text).split(u'\n');
    // Only that one trailing empty piece is dropped; any other empty line stays, matches no rule
    // and is refused.
    if (text.endsWith('\n'))
        lines.removeLast();
    QStringList refused;
    int targets = 0, versions = 0;
    for (const QString& line : std::as_const(lines)) {
        if (line == QStringLiteral("target ") + target)
            ++targets;
        else if (line == QStringLiteral("version ") + tableVersion)
            ++versions;
        else if (!folderLine.match(line).hasMatch() && !fileLine.match(line).hasMatch())
            refused << line;
    }
    // Zero or two of either key adds one summary entry, so a manifest with no version line is
    // refused even when every line it has is well formed.
    if (targets != 1 || versions != 1)
        refused << QStringLiteral("target %1 times, version %2 times").arg(targets).arg(versions);
    return refused;
}

} // namespace

TEST(Manifest, WhatTheSigningScriptWritesIsReadByTheUpdatersAlreadyInstalled)
{
    QTemporaryDir tree;
    updatertest::writeProgram(tree.filePath(QStringLiteral("copyprobe")), QStringLiteral("1.0.0.10"));
    updatertest::writeFile(tree.filePath(QStringLiteral("data/새 파일.dat")), "x");
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("empty/inner")));
    QString err;
    ASSERT_TRUE(updatertest::signTree(tree.path(), updatertest::testKey().privateKeyFile, QStringLiteral("10010"), &err))
        << err.toStdString();
    const QByteArray written = updatertest::readFile(tree.filePath(kManifestName));
    // An empty list means accepted; on failure the whole manifest is printed.
    EXPECT_EQ(refusedByInstalledUpdaters(written, QStringLiteral("cprobe"), QStringLiteral("10010")), QStringList())
        << written.toStdString();

    // Forms those updaters cannot install from, so the rules above do tell them.
    QByteArray dotted = written;
    // The dotted line no longer equals "version 10010": the version count drops to zero and the
    // line itself is refused.
    dotted.replace("version 10010\n", "version 1.0.0.10\n");
    QByteArray noVersion = written;
    noVersion.replace("version 10010\n", "");
    const struct {
        const char* name;
        QByteArray text;
    } unreadable[] = {
        {"the dotted version", dotted},
        {"a key of its own", written + "release 1.0.0.10\n"},
        {"no version", noVersion},
    };
    // Each form must be refused, showing that the checker can fail and its passing result above
    // means something.
    for (const auto& c : unreadable)
        EXPECT_FALSE(refusedByInstalledUpdaters(c.text, QStringLiteral("cprobe"), QStringLiteral("10010")).isEmpty())
            << c.name;
}

TEST(Manifest, ReadsTheReleaseItsFoldersAndFiles)
{
    // The empty content gives a zero size, the blank in a path shows that everything after the
    // size is the path, and the Korean name shows UTF-8 paths are taken.
    const QByteArray text = kHeader + "folder /empty/inner\n" + fileLine("abc", "/a") +
                            fileLine("", "/data/with blank.dat") + fileLine("x", "/한글/파일.txt");
    QString reason;
    const auto m = parseManifest(text, &reason);
    ASSERT_TRUE(m) << reason.toStdString();
    EXPECT_EQ(m->target, "cprobe");
    EXPECT_EQ(m->version, "1002") << "as the version table announces it";
    EXPECT_EQ(m->files.size(), 3);
    ASSERT_TRUE(m->find("/data/with blank.dat"));
    EXPECT_EQ(m->find("/data/with blank.dat")->size, 0);
    // The stored hash is the raw 32 bytes, compared with QCryptographicHash::hash, not the hex
    // text of the line.
    EXPECT_EQ(m->find("/a")->sha256, QCryptographicHash::hash("abc", QCryptographicHash::Sha256));
    // Lookup is by exact, case-sensitive path.
    EXPECT_FALSE(m->find("/A"));
    // The folders listed and every folder on the way to a listed path, never the root.
    EXPECT_EQ(m->folders, (QSet<QString>{"/empty", "/empty/inner", "/data", QStringLiteral("/한글")}));

    // The two keys alone make a valid release with no files and no folders.
    EXPECT_TRUE(parseManifest(kHeader, &reason)) << "a release without files";
    // chopped(1) drops the last line feed, so the final line still counts without one.
    const auto later = parseManifest("version 10010\ntarget x\n" + fileLine("abc", "/a").chopped(1), &reason);
    ASSERT_TRUE(later) << "any order, no final line feed";
    EXPECT_EQ(later->version, "10010");
    EXPECT_EQ(later->target, "x");

    // The version is taken as text, as the installed updaters take it; whether it is the
    // release announced is the job's to decide.
    for (const char* version : {"1.0.0.2", "0", "2b"}) {
        const auto v = parseManifest("target cprobe\nversion " + QByteArray(version) + '\n', &reason);
        ASSERT_TRUE(v) << version;
        EXPECT_EQ(v->version, QString::fromLatin1(version));
    }
}

TEST(Manifest, RefusesAnyLineItCannotTakeAsItStands)
{
    // 64 'a's are valid hex, so each case below is wrong in just the one way its name gives.
    const QByteArray hash(64, 'a');
    struct Case {
        const char* name;
        QByteArray text;
    } bad[] = {
        {"no version", "target cprobe\n" + fileLine("abc", "/a")},
        {"no target", "version 1002\n" + fileLine("abc", "/a")},
        {"version twice", kHeader + "version 1003\n"},
        {"target twice", kHeader + "target other\n"},
        {"version with a blank", "target cprobe\nversion 100 2\n"},
        {"empty version", "target cprobe\nversion \n"},
        {"version not ASCII", "target cprobe\nversion 100\xc2\xb2\n"},
        {"a key of its own", kHeader + "release 1.0.0.2\n"},
        {"line without keyword (older form)", kHeader + hash + " 3 /a\n"},
        {"unknown keyword", kHeader + "link /a /b\n"},
        {"short hash", kHeader + "file " + QByteArray(63, 'a') + " 3 /a\n"},
        {"hash not hex", kHeader + "file " + QByteArray(63, 'a') + "g 3 /a\n"},
        {"size not a number", kHeader + "file " + hash + " 3x /a\n"},
        {"negative size", kHeader + "file " + hash + " -3 /a\n"},
        {"path without root", kHeader + "file " + hash + " 3 a\n"},
        {"root alone", kHeader + "folder /\n"},
        {"parent folder", kHeader + "file " + hash + " 3 /data/../../etc/x\n"},
        {"current folder", kHeader + "folder /data/.\n"},
        {"empty part", kHeader + "file " + hash + " 3 /data//x\n"},
        {"trailing slash", kHeader + "folder /data/\n"},
        {"two blanks", kHeader + "file " + hash + "  3 /a\n"},
        {"carriage return", kHeader + "file " + hash + " 3 /a\r\n"},
        {"blank line", kHeader + "\n" + fileLine("d", "/b")},
        {"listed twice", kHeader + fileLine("abc", "/a") + fileLine("abd", "/a")},
        {"file and folder", kHeader + fileLine("abc", "/a") + "folder /a\n"},
        {"file on the way to another", kHeader + fileLine("abc", "/a") + fileLine("x", "/a/b")},
        {"not UTF-8", kHeader + "file " + hash + " 3 /\xff\xfe\n"},
    };
    for (const Case& c : bad) {
        QString reason;
        // Every case must fail and also give a reason, so a refusal never comes back silent.
        EXPECT_FALSE(parseManifest(c.text, &reason)) << c.name;
        EXPECT_FALSE(reason.isEmpty()) << c.name;
    }
}

TEST(Manifest, OnlyAValidSignatureOfTheWholeTextUnderTheKeyPasses)
{
    const auto& key = updatertest::testKey();
    const QByteArray text = kHeader + fileLine("abc", "/a");
    // The signature covers the exact manifest bytes; any change to the text below must break it.
    const QByteArray sig = updatertest::signBytes(text, key.privateKeyFile);
    ASSERT_EQ(sig.size(), kSignatureBytes);

    QString reason;
    EXPECT_TRUE(readSignedManifest(text, sig, key.publicKeyPem, &reason)) << reason.toStdString();

    QByteArray flipped = sig;
    // A single bit flipped in byte 10 is enough to refuse.
    flipped[10] = char(flipped[10] ^ 1);
    QByteArray otherVersion = text;
    otherVersion.replace("version 1002", "version 1001");
    struct Case {
        const char* name;
        QByteArray text, sig, key;
    } cases[] = {
        {"file added", text + fileLine("x", "/b"), sig, key.publicKeyPem},
        {"version changed", otherVersion, sig, key.publicKeyPem},
        {"signature changed", text, flipped, key.publicKeyPem},
        {"signature cut", text, sig.chopped(1), key.publicKeyPem},
        {"no signature", text, QByteArray(), key.publicKeyPem},
        {"another key", text, sig, updatertest::otherKey().publicKeyPem},
        {"no key", text, sig, QByteArray()},
        {"not a key", text, sig, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
    };
    // The reason is cleared before each call, so text left over from the call before cannot
    // satisfy the check that follows.
    for (const Case& c : cases) {
        reason.clear();
        EXPECT_FALSE(readSignedManifest(c.text, c.sig, c.key, &reason)) << c.name;
        EXPECT_FALSE(reason.isEmpty()) << c.name;
    }
}
