#include "core/system/versionnote.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace {
const QString kProgram = QStringLiteral(COPYPROBE_TEST_BIN_DIR "/copyprobe");
// A small program with the same note, for the rounds of damaged copies.
const QString kSmallProgram = QStringLiteral(COPYPROBE_TEST_BIN_DIR "/fakecopyprobe");

QByteArray programBytes()
{
    QFile f(kSmallProgram);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

QString writeTemp(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath("probe");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}
} // namespace

TEST(VersionNote, ReadsTheVersionOfTheBuiltProgram)
{
    int code = 0;
    auto v = platform::readFileVersion(kProgram, &code);
    ASSERT_TRUE(v.has_value()) << code;
    EXPECT_EQ(v->text, QStringLiteral(COPYPROBE_VERSION_TEXT));
    EXPECT_EQ(platform::fileVersionText(kProgram),
              QStringLiteral("v%1.%2.%3 build %4").arg(v->major).arg(v->minor).arg(v->release).arg(v->build));
}

TEST(VersionNote, MissingOrForeignFilesGiveTheFailureText)
{
    QTemporaryDir dir;
    EXPECT_EQ(platform::fileVersionText(dir.filePath("nothing")),
              QStringLiteral("GetFileVersionInfo failed: (%1) No such file or directory").arg(ENOENT));
    int code = 0;
    EXPECT_FALSE(platform::readFileVersion(writeTemp(dir, "just text"), &code));
    EXPECT_EQ(code, ENOEXEC);
    // An ELF file without our note (this test program has none).
    EXPECT_FALSE(platform::readFileVersion(QStringLiteral("/proc/self/exe"), &code));
    EXPECT_EQ(code, ENODATA);
}

TEST(VersionNote, TruncatedAndCorruptedFilesNeverCrash)
{
    const QByteArray bytes = programBytes();
    ASSERT_GT(bytes.size(), 4096);
    ASSERT_TRUE(platform::readFileVersion(kSmallProgram).has_value()) << "the intact copy carries the note";
    QTemporaryDir dir;
    for (int cut : {4, 16, 63, 64, 1000, 4096, int(bytes.size() / 2), int(bytes.size() - 1)})
        platform::readFileVersion(writeTemp(dir, bytes.left(cut)));
    QRandomGenerator rng(1234);
    for (int round = 0; round < 200; ++round) {
        QByteArray b = bytes;
        // Corrupt the header and the section table, where offsets and sizes live.
        for (int i = 0; i < 8; ++i) {
            const bool header = rng.bounded(2) == 0;
            const int pos = header ? rng.bounded(64) : int(b.size() - 1 - rng.bounded(std::min<int>(4096, b.size() - 1)));
            b[pos] = char(rng.bounded(256));
        }
        platform::readFileVersion(writeTemp(dir, b));
    }
    SUCCEED();
}
