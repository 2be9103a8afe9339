#include "core/text/codepage.h"

#include <gtest/gtest.h>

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
