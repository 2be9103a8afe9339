// The signed manifest: signature check and the reading of its lines.
#include "testutil.h"
#include "updater/manifest.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace updater;

namespace {

QByteArray line(const QByteArray& content, const QByteArray& path)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + ' ' +
           QByteArray::number(content.size()) + ' ' + path + '\n';
}

} // namespace

TEST(Manifest, ReadsLinesAndRefusesAnyMalformedOne)
{
    const QByteArray good = line("abc", "/a") + line("", "/data/with blank.dat") + line("x", "/한글.txt");
    QString reason;
    const auto m = parseManifest(good, &reason);
    ASSERT_TRUE(m) << reason.toStdString();
    EXPECT_EQ(m->files.size(), 3);
    ASSERT_TRUE(m->find("/data/with blank.dat"));
    EXPECT_EQ(m->find("/data/with blank.dat")->size, 0);
    EXPECT_EQ(m->find("/a")->sha256, QCryptographicHash::hash("abc", QCryptographicHash::Sha256));
    EXPECT_TRUE(m->find(QStringLiteral("/한글.txt")));
    EXPECT_FALSE(m->find("/A"));
    EXPECT_TRUE(parseManifest(QByteArray(), &reason)) << "an empty tree";
    EXPECT_TRUE(parseManifest(line("abc", "/a").chopped(1), &reason)) << "no final line feed";

    const QByteArray hash(64, 'a');
    struct Case {
        const char* name;
        QByteArray text;
    } bad[] = {
        {"short hash", QByteArray(63, 'a') + " 3 /a\n"},
        {"hash not hex", QByteArray(63, 'a') + "g 3 /a\n"},
        {"size not a number", hash + " 3x /a\n"},
        {"negative size", hash + " -3 /a\n"},
        {"path without root", hash + " 3 a\n"},
        {"root alone", hash + " 3 /\n"},
        {"two blanks", hash + "  3 /a\n"},
        {"carriage return", hash + " 3 /a\r\n"},
        {"blank line", line("abc", "/a") + "\n" + line("d", "/b")},
        {"listed twice", line("abc", "/a") + line("abd", "/a")},
        {"not UTF-8", hash + " 3 /\xff\xfe\n"},
    };
    for (const Case& c : bad) {
        reason.clear();
        EXPECT_FALSE(parseManifest(c.text, &reason)) << c.name;
        EXPECT_FALSE(reason.isEmpty()) << c.name;
    }
}

TEST(Manifest, OnlyAValidSignatureOfTheWholeTextUnderTheKeyPasses)
{
    const auto& key = updatertest::testKey();
    const QByteArray text = line("abc", "/a");
    const QByteArray sig = updatertest::signBytes(text, key.privateKeyFile);
    ASSERT_EQ(sig.size(), kSignatureBytes);

    QString reason;
    EXPECT_TRUE(readSignedManifest(text, sig, key.publicKeyPem, &reason)) << reason.toStdString();

    QByteArray flipped = sig;
    flipped[10] = char(flipped[10] ^ 1);
    struct Case {
        const char* name;
        QByteArray text, sig, key;
    } cases[] = {
        {"text changed", text + line("x", "/b"), sig, key.publicKeyPem},
        {"signature changed", text, flipped, key.publicKeyPem},
        {"signature cut", text, sig.chopped(1), key.publicKeyPem},
        {"no signature", text, QByteArray(), key.publicKeyPem},
        {"another key", text, sig, updatertest::otherKey().publicKeyPem},
        {"no key", text, sig, QByteArray()},
        {"not a key", text, sig, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
    };
    for (const Case& c : cases) {
        reason.clear();
        EXPECT_FALSE(readSignedManifest(c.text, c.sig, c.key, &reason)) << c.name;
        EXPECT_FALSE(reason.isEmpty()) << c.name;
    }
}
