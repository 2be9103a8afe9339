#include "core/text/codepage.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>

#include <random>

namespace {

TEST(Cp949, KoreanRoundTrip)
{
    const QString text = QStringLiteral("복본검색: 소장 / 미소장 / 재검색 / ISBN오류 똠방각하 (1,234건)\r\n");
    const QByteArray bytes = encodeCp949(text);
    EXPECT_EQ(decodeCp949(bytes), text);
    EXPECT_EQ(encodeCp949(QStringLiteral("가한똠")), QByteArray("\xB0\xA1\xC7\xD1\x8C\x63"));
    EXPECT_EQ(decodeCp949(QByteArray("\xB0\xA1\xC7\xD1", 4)), QStringLiteral("가한"));
}

TEST(Cp949, InvalidBytesBecomeReplacementCharacter)
{
    const QChar fffd(0xFFFD);
    // A byte that starts no sequence.
    EXPECT_EQ(decodeCp949(QByteArray("A\xFF" "B")), QString("A") + fffd + "B");
    // A lead byte followed by a byte that cannot trail: the ASCII byte survives.
    EXPECT_EQ(decodeCp949(QByteArray("\xB0<b>")), QString(fffd) + "<b>");
    // A sequence cut off at the end.
    EXPECT_EQ(decodeCp949(QByteArray("\xB0\xA1\xB0")), QStringLiteral("가") + fffd);
    EXPECT_EQ(decodeCp949(QByteArray()), QString());
}

// The system converter run over the whole input, an invalid byte replaced and
// skipped: what the decoder must agree with.
QString iconvDecode(const QByteArray& bytes)
{
    iconv_t cd = iconv_open("UTF-16LE", "CP949");
    QString out;
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    while (inLeft > 0) {
        char16_t buffer[256];
        char* dst = reinterpret_cast<char*>(buffer);
        size_t dstLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        const int error = errno;
        out += QStringView(buffer, qsizetype((sizeof buffer - dstLeft) / 2));
        if (r == size_t(-1) && error != E2BIG) {
            out += QChar(0xFFFD);
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

TEST(Cp949, DecodingAgreesWithTheSystemConverter)
{
    // Random pages dense in lead and trail bytes, ASCII runs between them.
    std::mt19937 random(949);
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 3), run(1, 20);
    for (int n = 0; n < 3000; ++n) {
        QByteArray page;
        while (page.size() < 200) {
            if (kind(random) == 0)
                page.append(run(random), char('a' + run(random)));
            else
                page.append(char(byte(random)));
        }
        page.replace("\xA2\xE8", "\xA2\xE9");  // the system converter's one odd pair, below
        ASSERT_EQ(decodeCp949(page), iconvDecode(page)) << page.toHex().constData();
    }
    // Every two-byte sequence on its own and between ASCII.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0; trail <= 0xFF; ++trail) {
            const QByteArray page = QByteArray("<") + char(lead) + char(trail) + '>';
            if (page != QByteArray("<\xA2\xE8>")) {
                ASSERT_EQ(decodeCp949(page), iconvDecode(page)) << page.toHex().constData();
            }
        }
    }
    // The system converter consumes A2 E8 without writing anything and reports it as
    // invalid; it is no character, so it is replaced like any other unassigned pair
    // and the text after it is kept.
    EXPECT_EQ(decodeCp949(QByteArray("\xA2\xE8" "Ab")), QString(2, QChar(0xFFFD)) + "Ab");
}

TEST(Cp949, UnencodableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(encodeCp949(QStringLiteral("a😀b")), QByteArray("a?b"));
    EXPECT_EQ(encodeCp949(QStringLiteral("€")), QByteArray("\xA2\xE6"));
    EXPECT_EQ(encodeCp949(QString()), QByteArray());
    // A lone surrogate is one unencodable character; the text after it is kept.
    const QChar lone[] = {QChar(u'a'), QChar(char16_t(0xD83D)), QChar(u'b'), QChar(u'한')};
    EXPECT_EQ(encodeCp949(QString(lone, 4)), QByteArray("a?b\xC7\xD1"));
    const QChar lowFirst[] = {QChar(char16_t(0xDE00)), QChar(char16_t(0xD83D))};
    EXPECT_EQ(encodeCp949(QString(lowFirst, 2)), QByteArray("??"));
}

TEST(Cp949, LargeTextCrossesBufferBoundaries)
{
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += QStringLiteral("한글ab");
    EXPECT_EQ(decodeCp949(encodeCp949(text)), text);
}

} // namespace
