/*
 * Tests the reader of the version note kept in a program's ELF file. The built program yields its
 * version text and a "v major.minor.release build" string; a missing file, a non-ELF file and an
 * ELF file without the note each fail with their own errno code. Damaged copies of a small program
 * are refused with ENOEXEC, ENODATA or EBADMSG, and four-part version strings parse and compare as
 * numbers. The damage test first locates the note and its section header in the intact bytes, then
 * alters a fresh copy for each case and writes it through writeTemp before reading it back.
 */
#include "core/system/versionnote.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <functional>
#include <gtest/gtest.h>

namespace {
const QString kProgram = QStringLiteral(COPYPROBE_TEST_BIN_DIR "/copyprobe");
// A small program with the same note, for the rounds of damaged copies.
const QString kSmallProgram = QStringLiteral(COPYPROBE_TEST_BIN_DIR "/fakecopyprobe");

QByteArray programBytes()
{
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; a failed open gives empty bytes, which the caller's size check then stops.
    QFile f(kSmallProgram);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

QString writeTemp(const QTemporaryDir& dir, const QByteArray& bytes)
{
    // Every call writes the same file name with Truncate, so each copy replaces the last, and a
    // caller must read it before the next call.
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
    // code receives the errno-style reason on failure and is streamed out when the assertion
    // fails.
    auto v = platform::readFileVersion(kProgram, &code);
    ASSERT_TRUE(v.has_value()) << code;
    EXPECT_EQ(v->text, QStringLiteral(COPYPROBE_VERSION_TEXT));
    // The formatted text is built from the same four numbers the parsed result holds, so both
    // readers must agree.
    EXPECT_EQ(platform::fileVersionText(kProgram),
              QStringLiteral("v%1.%2.%3 build %4").arg(v->major).arg(v->minor).arg(v->release).arg(v->build));
}

TEST(VersionNote, MissingOrForeignFilesGiveTheFailureText)
{
    QTemporaryDir dir;
    // The failure text carries the errno number and its system message.
    EXPECT_EQ(platform::fileVersionText(dir.filePath("nothing")),
              QStringLiteral("GetFileVersionInfo failed: (%1) No such file or directory").arg(ENOENT));
    int code = 0;
    EXPECT_FALSE(platform::readFileVersion(writeTemp(dir, "just text"), &code));
    EXPECT_EQ(code, ENOEXEC);
    // An ELF file without our note (this test program has none).
    EXPECT_FALSE(platform::readFileVersion(QStringLiteral("/proc/self/exe"), &code));
    EXPECT_EQ(code, ENODATA);
}

TEST(VersionNote, EveryDamagedCopyIsRefused)
{
    const QByteArray bytes = programBytes();
    // The cut list and the random rounds reach offset 4096, so the program must be larger than
    // that.
    ASSERT_GT(bytes.size(), 4096);
    const auto intact = platform::readFileVersion(kSmallProgram);
    ASSERT_TRUE(intact.has_value()) << "the intact copy carries the note";

    // Where the parts that matter lie: the note (its 12-byte header, the name, the text)
    // and the section table that leads to it.
    const char header[] = {10, 0, 0, 0, 32, 0, 0, 0, 0x31, 0x56, 0x50, 0x43, 'c', 'o', 'p', 'y', 'p', 'r', 'o', 'b', 'e', 0};
    // indexOf takes the first match; offset 0 cannot hold the note because the ELF header starts
    // there.
    const qsizetype note = bytes.indexOf(QByteArray(header, sizeof header));
    ASSERT_GT(note, 0);
    // The text starts 24 bytes past the note: the 12-byte header, then the padded name; the next
    // check proves the intact version text sits there before any offset is trusted.
    const qsizetype text = note + 24;
    ASSERT_EQ(bytes.mid(text, intact->text.size()), intact->text.toLatin1());
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.constData(), sizeof eh);
    // Only the 64-bit layout is handled here, so the header and section structs below are read as
    // Elf64.
    ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
    qsizetype noteSection = -1;   // the section header of the note
    // Looks for a SHT_NOTE section whose file range holds the note, and keeps the file offset of
    // that section's header so cases can patch its type, offset and size. If several match, the
    // last one is kept.
    for (int i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, bytes.constData() + eh.e_shoff + qsizetype(i) * eh.e_shentsize, sizeof sh);
        if (sh.sh_type == SHT_NOTE && qsizetype(sh.sh_offset) <= note && note < qsizetype(sh.sh_offset + sh.sh_size))
            noteSection = qsizetype(eh.e_shoff) + qsizetype(i) * eh.e_shentsize;
    }
    ASSERT_GE(noteSection, 0);

    const auto put32 = [](QByteArray& b, qsizetype at, uint32_t v) { std::memcpy(b.data() + at, &v, sizeof v); };
    const auto put64 = [](QByteArray& b, qsizetype at, uint64_t v) { std::memcpy(b.data() + at, &v, sizeof v); };
    // Overwrites a fixed 32-byte span at text, padding the new text with zeros so the note's
    // recorded sizes stay as they were; t must not exceed 32 bytes.
    const auto putText = [text](QByteArray& b, const QByteArray& t) { b.replace(text, 32, t + QByteArray(32 - t.size(), '\0')); };
    // The codes fall into three groups. Damage to the ELF header or section table gives ENOEXEC, a
    // missing or unusable note gives ENODATA, and a note whose text is not four numbers gives
    // EBADMSG.
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
        int code;   // the errno value it is refused with
    } cases[] = {
        {"not ELF", [](QByteArray& b) { b[1] = 'X'; }, ENOEXEC},
        {"big-endian", [](QByteArray& b) { b[EI_DATA] = ELFDATA2MSB; }, ENOEXEC},
        {"unknown class", [](QByteArray& b) { b[EI_CLASS] = 7; }, ENOEXEC},
        {"section table beyond the end", [&](QByteArray& b) { put64(b, offsetof(Elf64_Ehdr, e_shoff), uint64_t(b.size()) + 8); }, ENOEXEC},
        {"section table running over the end",
         [&](QByteArray& b) { put64(b, offsetof(Elf64_Ehdr, e_shoff), uint64_t(b.size()) - 16); }, ENOEXEC},
        {"no sections", [](QByteArray& b) { b[offsetof(Elf64_Ehdr, e_shnum)] = 0; b[offsetof(Elf64_Ehdr, e_shnum) + 1] = 0; }, ENOEXEC},
        {"section entries too small", [](QByteArray& b) { b[offsetof(Elf64_Ehdr, e_shentsize)] = 8; b[offsetof(Elf64_Ehdr, e_shentsize) + 1] = 0; }, ENOEXEC},
        {"note section no note", [&](QByteArray& b) { put32(b, noteSection + offsetof(Elf64_Shdr, sh_type), SHT_PROGBITS); }, ENODATA},
        {"note section beyond the end",
         [&](QByteArray& b) { put64(b, noteSection + offsetof(Elf64_Shdr, sh_offset), uint64_t(b.size()) + 1); }, ENODATA},
        {"note section larger than the file",
         [&](QByteArray& b) { put64(b, noteSection + offsetof(Elf64_Shdr, sh_size), uint64_t(b.size()) * 2); }, ENODATA},
        {"name size past the section", [&](QByteArray& b) { put32(b, note, 0x7fffffff); }, ENODATA},
        {"text size past the section", [&](QByteArray& b) { put32(b, note + 4, 0xfffffff0); }, ENODATA},
        {"another note type", [&](QByteArray& b) { put32(b, note + 8, 0x43505632); }, ENODATA},
        {"another name", [&](QByteArray& b) { b[note + 12 + 8] = 'X'; }, ENODATA},
        {"three parts", [&](QByteArray& b) { putText(b, "1.0.0"); }, EBADMSG},
        {"five parts", [&](QByteArray& b) { putText(b, "1.0.0.1.2"); }, EBADMSG},
        {"empty part", [&](QByteArray& b) { putText(b, "1..0.1"); }, EBADMSG},
        {"part over 65535", [&](QByteArray& b) { putText(b, "1.0.0.65536"); }, EBADMSG},
        {"letter in a part", [&](QByteArray& b) { putText(b, "1.0.0.1a"); }, EBADMSG},
        {"sign in a part", [&](QByteArray& b) { putText(b, "1.0.+0.1"); }, EBADMSG},
        {"blank in a part", [&](QByteArray& b) { putText(b, "1.0. 0.1"); }, EBADMSG},
        {"no text", [&](QByteArray& b) { putText(b, ""); }, EBADMSG},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // Each case damages its own fresh copy, so no damage carries over into the next case.
        QByteArray b = bytes;
        c.damage(b);
        int code = 0;
        EXPECT_FALSE(platform::readFileVersion(writeTemp(dir, b), &code)) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
    // Cut anywhere, up to the last byte of the section table at its end.
    for (qsizetype cut : {qsizetype(0), qsizetype(4), qsizetype(16), qsizetype(63), qsizetype(64), note + 12,
                          text + 3, qsizetype(4096), bytes.size() / 2, bytes.size() - 1}) {
        int code = 0;
        // Only a nonzero code is required, because which code comes back depends on where the cut
        // falls. 63 and 64 straddle the 64-byte ELF64 header, note + 12 ends just after the note
        // header, and text + 3 ends inside the text.
        EXPECT_FALSE(platform::readFileVersion(writeTemp(dir, bytes.left(cut)), &code)) << cut;
        EXPECT_NE(code, 0) << cut;
    }
    // Bytes changed at random in the header and the section table: refused, or read as the
    // intact copy when the change did not touch what leads to the note; never another version.
    QRandomGenerator rng(1234);
    for (int round = 0; round < 200; ++round) {
        QByteArray b = bytes;
        for (int i = 0; i < 8; ++i) {
            const bool inHeader = rng.bounded(2) == 0;
            // Eight bytes per round land either in the 64-byte header or within the intact copy's
            // section table, which spans e_shnum times e_shentsize bytes from e_shoff.
            const qsizetype pos = inHeader ? rng.bounded(64) : qsizetype(eh.e_shoff) + rng.bounded(int(eh.e_shnum * eh.e_shentsize));
            b[pos] = char(rng.bounded(256));
        }
        const auto v = platform::readFileVersion(writeTemp(dir, b));
        if (v) {
            // A read may succeed when the changes missed the path to the note, but it must never
            // report a different version.
            EXPECT_EQ(v->text, intact->text) << round;
        }
    }
}

TEST(VersionNote, VersionsReadAndCompareAsFourNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        // Only the sign of the result is compared, at the EXPECT below.
        int order;   // sign of compareFileVersions(a, b)
    } cases[] = {
        {"1.0.0.10", "1.0.0.9", 1},  {"1.0.0.9", "1.0.0.10", -1}, {"1.0.1.0", "1.0.0.65535", 1},
        {"2.0.0.0", "1.9.9.9", 1},   {"1.0.0.8", "1.0.0.9", -1},  {"1.0.0.09", "1.0.0.9", 0},
        {"0.0.0.0", "0.0.0.0", 0},   {"65535.0.0.0", "9.9.9.9", 1},
    };
    for (const Case& c : cases) {
        const auto a = platform::parseFileVersion(QString::fromLatin1(c.a));
        const auto b = platform::parseFileVersion(QString::fromLatin1(c.b));
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(a->text, QString::fromLatin1(c.a));
        const int order = platform::compareFileVersions(*a, *b);
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
    // Refused: wrong part counts, empty parts, parts over 65535, signs, letters, surrounding
    // blanks, commas and a non-ASCII digit.
    for (const char* bad : {"", "1", "1.0.0", "1.0.0.1.1", "1.0.0.", ".1.0.0", "1.0.0.65536", "1.0.0.123456",
                            "1.0.0.x", "1.0.0.-1", "1.0.0.+1", " 1.0.0.1", "1.0.0.1 ", "1,0,0,1", "١.0.0.1"})
        EXPECT_FALSE(platform::parseFileVersion(QString::fromUtf8(bad))) << bad;
}
