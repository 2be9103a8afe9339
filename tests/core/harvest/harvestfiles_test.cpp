// ISBN forms, file paths with hostile ISBN cells, text-file bytes, file replacing
// and the capped log.
#include "core/harvest/harvestfiles.h"

#include "filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace harvest;

namespace {

// Turns a hex string into the bytes it spells, for expected file contents.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

} // namespace

// Blanks and hyphens are dropped. A ten-digit form keeps its digits in the file name but is sent
// as thirteen digits, so 8965700035 is requested as 9788965700036. A letter other than the final X
// makes the request form "0". Eleven digits pass through unchanged. In "- 8965700035" the blank
// after the hyphen stays in the file form. Text of line breaks alone gives two empty forms.
TEST(HarvestIsbn, FileAndRequestForms)
{
    struct Case {
        QString text;
        QString file;
        QString request;
    } cases[] = {
        {QStringLiteral("  978-89-6570-003-6 \t"), QStringLiteral("9788965700036"), QStringLiteral("9788965700036")},
        {QStringLiteral("89-6570-003-5"), QStringLiteral("8965700035"), QStringLiteral("9788965700036")},
        {QStringLiteral("896570003X"), QStringLiteral("896570003X"), QStringLiteral("9788965700036")},
        {QStringLiteral("89A570003X"), QStringLiteral("89A570003X"), QStringLiteral("0")},
        {QStringLiteral("12345678901"), QStringLiteral("12345678901"), QStringLiteral("12345678901")},
        {QStringLiteral("- 8965700035"), QStringLiteral(" 8965700035"), QStringLiteral("9788965700036")},
        {QStringLiteral("\r\n"), QString(), QString()},
    };
    for (const Case& c : cases) {
        const BookIsbn isbn = bookIsbn(c.text);
        EXPECT_EQ(isbn.file, c.file) << c.text.toStdString();
        EXPECT_EQ(isbn.request, c.request) << c.text.toStdString();
    }
}

TEST(HarvestPaths, HostileIsbnCellsNeverNameAFile)
{
    const QString hostile[] = {
        QStringLiteral("../../etc/passwd"), QStringLiteral("..\\..\\x"), QStringLiteral("/tmp/abs"),
        QStringLiteral("978 89"),           QStringLiteral("97889.."),     QStringLiteral("- 8965700035"),
        QStringLiteral("꼬9788965700036"),  QStringLiteral("a*b"),         QStringLiteral("   "),
        QStringLiteral("9788965700036\u0000x"),
    };
    // Each cell's file form carries a separator, a dot, a blank, a non-ASCII letter, a wildcard or
    // an embedded NUL, and each must fail the file-name check.
    for (const QString& cell : hostile)
        EXPECT_FALSE(isFileSafeIsbn(bookIsbn(cell).file)) << cell.toStdString();
    // A ten-digit ISBN whose last character is X is still a valid file name.
    EXPECT_TRUE(isFileSafeIsbn(QStringLiteral("896570003X")));
    EXPECT_TRUE(isFileSafeIsbn(bookIsbn(QStringLiteral(" 978-89-6570-003-6 \n")).file));
}

TEST(HarvestPaths, FolderAndNameJoinedInsideTheFolder)
{
    EXPECT_EQ(pathInside(QStringLiteral("/data/out"), QStringLiteral("9788965700036_목차.txt")),
              QStringLiteral("/data/out/9788965700036_목차.txt"));
    // Blanks around the folder and its trailing slash are trimmed, and the root folder does not
    // gain a second slash.
    EXPECT_EQ(pathInside(QStringLiteral(" /data/out/ "), QStringLiteral("1.jpg")), QStringLiteral("/data/out/1.jpg"));
    EXPECT_EQ(pathInside(QStringLiteral("/"), QStringLiteral("1.jpg")), QStringLiteral("/1.jpg"));

    const QPair<QString, QString> refused[] = {
        {QStringLiteral("out"), QStringLiteral("1.txt")},       // relative folder
        {QStringLiteral(" "), QStringLiteral("1.txt")},         // blank folder
        {QStringLiteral("/data"), QStringLiteral("../1.txt")},  // name with a separator
        {QStringLiteral("/data"), QStringLiteral("..")},
        {QStringLiteral("/data"), QStringLiteral("a\\b.txt")},
        {QStringLiteral("/data"), QString()},
    };
    // A refused folder or name throws FileWriteError instead of returning a path.
    for (const auto& [folder, name] : refused)
        EXPECT_THROW(pathInside(folder, name), FileWriteError) << folder.toStdString() << " " << name.toStdString();
}

TEST(HarvestText, EncodingsLineBreaksAndMarks)
{
    struct Case {
        QString text;
        TextEncoding encoding;
        QByteArray bytes;
    } cases[] = {
        // Code page 949: no mark, every break CR LF, one CR LF at the end.
        {QStringLiteral("가\nb\r\nc\rd"), TextEncoding::Cp949, hex("b0a10d0a620d0a630d0a640d0a")},
        // A character without a mapping becomes "?".
        {QStringLiteral("a\u00e9\U0001F600"), TextEncoding::Cp949, hex("613f3f0d0a")},
        {QStringLiteral("가\nb"), TextEncoding::Utf16, hex("fffe00ac0d000a0062000d000a00")},
        {QStringLiteral("가\nb"), TextEncoding::Utf8, hex("efbbbfeab0800d0a620d0a")},
        {QString(), TextEncoding::Utf8, hex("efbbbf0d0a")},
    };
    // Hex strings are compared so that a mismatch prints readable bytes.
    for (const Case& c : cases)
        EXPECT_EQ(encodeTextFile(c.text, c.encoding).toHex(), c.bytes.toHex()) << c.text.toStdString();
}

TEST(HarvestText, WritingReplacesAndAFailedWriteLosesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("1.jpg"));
    writeFileReplacing(path, "first");
    writeFileReplacing(path, "second");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second"));
    f.close();
    // Listing hidden files too shows that replacing leaves no second file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("1.jpg")});

    // A missing parent folder is a thrown error; it is not created.
    EXPECT_THROW(writeFileReplacing(dir.filePath(QStringLiteral("missing/1.jpg")), "x"), FileWriteError);

    // A file kept to its owner stays so; a write past the file-size limit is a failure with
    // its reason, not the end of the program, and leaves the earlier file.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    writeFileReplacing(path, "third");
    // The mask 0x7077 keeps the owner, group and others bits and leaves out Qt's user bits, so
    // only the stored mode is compared.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner) << "owner, group, others";
    try {
        const testsupport::FileSizeLimit limit(1024);
        // The 64 KiB write is far past the 1024-byte limit set just above.
        writeFileReplacing(path, QByteArray(64 * 1024, 'x'));
        // Reaching this line means the write returned normally, so the test fails.
        ADD_FAILURE() << "written past the limit";
    } catch (const FileWriteError& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.startsWith(QStringLiteral("파일을 저장하지 못했습니다: 파일 크기 제한을 넘었습니다.")))
            << e.what();
        // The message has to start with the fixed reason and end with the file's path.
        EXPECT_TRUE(text.endsWith(QStringLiteral("파일: ") + path)) << e.what();
    }
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The failed write left the previous content in place and no extra file in the folder.
    EXPECT_EQ(kept.readAll(), QByteArray("third"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("1.jpg")});
}

TEST(HarvestLog, KeepsTheLastPartFromALineStart)
{
    // The cap is 20 characters, and append returns true only when it had to trim. "first
    // line\nsecond" is 17 characters, so nothing is cut. Adding "third line" makes 28, so the text
    // is cut at a line start down to 17.
    CappedLog log(20);
    EXPECT_FALSE(log.append(QStringLiteral("first line")));
    EXPECT_FALSE(log.append(QStringLiteral("second")));
    EXPECT_TRUE(log.append(QStringLiteral("third line")));
    EXPECT_EQ(log.text(), QStringLiteral("second\nthird line"));
    EXPECT_TRUE(log.append(QString(30, QLatin1Char('x'))));
    // A single line longer than the cap cannot be cut at a line start, so only its last 20
    // characters are kept.
    EXPECT_EQ(log.text(), QString(20, QLatin1Char('x')));
    // After clear the text is empty, and later appends start from nothing.
    log.clear();
    EXPECT_TRUE(log.text().isEmpty());
}
