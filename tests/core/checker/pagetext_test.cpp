// Decoding by code-page rule and the ordered normalisation steps.
#include "core/checker/pagetext.h"

#include "core/text/codepage.h"

#include <gtest/gtest.h>

using namespace engine;

// Each case gives body bytes, a header charset and a rule, and the expected text shows which
// decoder was chosen. With Detected, UTF-8 is used only for "utf-8" or "UTF-8" in the header or a
// complete charset=utf-8 in the page, even one that follows another charset. Otherwise the bytes
// are read as 949. A header claiming UTF-8 is followed even when the bytes are 949.
TEST(PageText, DecodingTable)
{
    // The same four syllables exist in both encodings, so a case passes only if its bytes went
    // through the decoder its expected string implies.
    const QByteArray korean949 = encodeCp949(QStringLiteral("소장자료"));
    const QByteArray koreanUtf8 = QStringLiteral("소장자료").toUtf8();
    struct Case {
        const char* what;
        QByteArray body;
        std::string charset;
        CodePageRule rule;
        QString expected;
    };
    const Case cases[] = {
        {"949 bytes, no charset anywhere", korean949, "", CodePageRule::Detected, QStringLiteral("소장자료")},
        {"utf-8 in the header", koreanUtf8, "utf-8", CodePageRule::Detected, QStringLiteral("소장자료")},
        {"UTF-8 in the header", koreanUtf8, "UTF-8", CodePageRule::Detected, QStringLiteral("소장자료")},
        {"charset=UTF-8 in the page", "<meta charset=UTF-8>" + koreanUtf8, "", CodePageRule::Detected,
         QStringLiteral("<meta charset=UTF-8>소장자료")},
        {"a later charset=utf-8 after another charset", "charset=euc-kr charset=utf-8 " + koreanUtf8, "",
         CodePageRule::Detected, QStringLiteral("charset=euc-kr charset=utf-8 소장자료")},
        {"charset=utf- cut off at the page's end", korean949 + "charset=utf-", "", CodePageRule::Detected,
         QStringLiteral("소장자료charset=utf-")},
        {"Utf-8 written with other capitals is not recognised", korean949, "Utf-8", CodePageRule::Detected,
         QStringLiteral("소장자료")},
        {"header says UTF-8 but the bytes are 949", korean949, "UTF-8", CodePageRule::Detected,
         QString::fromUtf8(korean949)},
        {"fixed UTF-8 decodes 949 bytes as UTF-8", korean949, "", CodePageRule::Utf8, QString::fromUtf8(korean949)},
    };
    // The case's label is streamed into the failure message, so a failing row can be told apart
    // from the others in the table.
    for (const auto& c : cases)
        EXPECT_EQ(decodeBody(c.body, c.charset, c.rule), c.expected) << c.what;
}

TEST(PageText, BodyIsCutAtTheFirstNul)
{
    // The explicit length keeps the bytes after the embedded NUL; built from the literal alone,
    // the array would already stop at the NUL and the test would prove nothing.
    const QByteArray body("<b>1</b>건\0<b>소장</b>", 22);
    // Only the bytes before the first NUL survive; a body without a NUL comes back unchanged.
    EXPECT_EQ(cutAtNul(body), QByteArray("<b>1</b>건"));
    EXPECT_EQ(cutAtNul(QByteArray("no nul")), QByteArray("no nul"));
}

TEST(PageText, NormalisationRunsItsStepsInOrder)
{
    // Steps run in list order: tab, space, the &nbsp; entity, newline and carriage return.
    const Normalisation squeeze = {NormaliseStep::remove("\t"), NormaliseStep::remove(" "),
                                   NormaliseStep::remove("&nbsp;"), NormaliseStep::remove("\n"),
                                   NormaliseStep::remove("\r")};
    // The trailing "\r\n\t" and the blank between 건 and 출력 all go, but the tags themselves are
    // left, since squeeze has no tag step.
    EXPECT_EQ(normalise(QStringLiteral("<strong>0</strong>건 출력\r\n\t"), squeeze),
              QStringLiteral("<strong>0</strong>건출력"));
    // An earlier removal can join text that a later one removes.
    EXPECT_EQ(normalise(QStringLiteral("&nb sp;x"), squeeze), QStringLiteral("x"));
    // Tag strip first: a stray ">" becomes a blank, which the squeeze then removes.
    Normalisation strip = {NormaliseStep::stripTags()};
    // Appending squeeze after stripTags makes tag removal run first, so the blanks it leaves are
    // squeezed out afterwards.
    strip.insert(strip.end(), squeeze.begin(), squeeze.end());
    EXPECT_EQ(normalise(QStringLiteral("a>b <i>10</i> Results"), strip), QStringLiteral("ab10Results"));
    // Only A to Z are lowered: "ç" is unchanged, and the blank stays because no removal step is
    // given.
    EXPECT_EQ(normalise(QStringLiteral("ABC ça"), {NormaliseStep::lowerAscii()}), QStringLiteral("abc ça"));
    EXPECT_EQ(normalise(QStringLiteral("It's"), {NormaliseStep::remove("'")}), QStringLiteral("Its"));
    // Single characters beyond ASCII, and a removal between single-character ones
    // that must still run between them: "ab" goes before "건" does, so the "ab"
    // that removing "건" joins stays.
    const Normalisation mixed = {NormaliseStep::remove(QStringLiteral("·")), NormaliseStep::remove(" "),
                                 NormaliseStep::remove("ab"), NormaliseStep::remove(QStringLiteral("건"))};
    // Trace: removing "·" gives "ab 3 a건b건건", removing blanks gives "ab3a건b건건", removing "ab"
    // gives "3a건b건건", and removing "건" gives "3ab".
    EXPECT_EQ(normalise(QStringLiteral("a·b 3 a건b건건"), mixed), QStringLiteral("3ab"));
    // The blank between "a" and "b" keeps them apart, so no "ab" occurs and the text is returned
    // as it was.
    EXPECT_EQ(normalise(QStringLiteral("·a b·"), {NormaliseStep::remove("ab")}), QStringLiteral("·a b·"));
}
