// Search and removal of marker texts in long pages: the same answers as Qt's own
// case-sensitive search and removal.
#include "core/text/textsearch.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(TextSearch, AgreesWithQtOnRandomPages)
{
    // Small alphabets make many near misses, overlaps and runs; pages long enough
    // for several vectors, with every vector width the processor has, and none;
    // characters and bytes alike.
    const QString alphabet = QStringLiteral("<>/a b&;0건출력");
    for (const VectorWidth width : {VectorWidth::None, VectorWidth::Bits128}) {
        setWidestVectors(width);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> letter(0, int(alphabet.size()) - 1), length(0, 6), pageLength(0, 120);
        for (int n = 0; n < 20000; ++n) {
            QString page, needle;
            for (int i = pageLength(random); i > 0; --i)
                page += alphabet.at(letter(random));
            for (int i = length(random); i > 0; --i)
                needle += alphabet.at(letter(random));
            const qsizetype from = page.isEmpty() ? 0 : random() % (page.size() + 2);
            ASSERT_EQ(findText(page, needle, from), page.indexOf(needle, from, Qt::CaseSensitive))
                << int(width) << " " << qPrintable(page) << " | " << qPrintable(needle) << " from " << from;
            QString removed = page;
            removeText(removed, needle);
            ASSERT_EQ(removed, QString(page).remove(needle, Qt::CaseSensitive))
                << int(width) << " " << qPrintable(page) << " | " << qPrintable(needle);
            // The same pages as bytes.
            const QByteArray bytes = page.toUtf8(), needleBytes = needle.toUtf8();
            const qsizetype byteFrom = bytes.isEmpty() ? 0 : random() % (bytes.size() + 2);
            ASSERT_EQ(findBytes(bytes, needleBytes, byteFrom), bytes.indexOf(needleBytes, byteFrom))
                << int(width) << " " << qPrintable(page) << " | " << qPrintable(needle) << " from " << byteFrom;
        }
    }
    setWidestVectors(VectorWidth::Bits128);
}

TEST(TextSearch, RemovalJoinsNoNewOccurrence)
{
    const struct {
        const char16_t* text;
        const char16_t* needle;
        const char16_t* expected;
    } cases[] = {
        {u"aabb", u"ab", u"ab"},
        {u"aaa", u"aa", u"a"},
        {u"&nb&nbsp;sp;x", u"&nbsp;", u"&nbsp;x"},
        {u"건건출력건출력", u"건출력", u"건"},
        {u"", u"ab", u""},
        {u"abc", u"", u"abc"},
    };
    for (const auto& c : cases) {
        QString text = QString::fromUtf16(c.text);
        removeText(text, QString::fromUtf16(c.needle));
        EXPECT_EQ(text, QString::fromUtf16(c.expected)) << qPrintable(QString::fromUtf16(c.text));
    }
    // A shared string is not changed behind its other owner's back.
    const QString page = QStringLiteral("a&nbsp;b");
    QString copy = page;
    removeText(copy, u"&nbsp;");
    EXPECT_EQ(copy, QStringLiteral("ab"));
    EXPECT_EQ(page, QStringLiteral("a&nbsp;b"));
}

TEST(TextSearch, CharacterRemovalAgreesWithRemovingOneAfterAnother)
{
    // Sets of one to ten characters (both sides of the eight compared per vector),
    // ASCII and beyond, over lengths that end inside and at vector boundaries; then
    // a needle taken out of what is left, in the same pass. Every vector width the
    // processor has, and none.
    const QString alphabet = QStringLiteral(" \t\nab<>&;·건한\u00a0");
    for (const VectorWidth width : {VectorWidth::None, VectorWidth::Bits128}) {
        setWidestVectors(width);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> letter(0, int(alphabet.size()) - 1), setSize(1, 10), pageLength(0, 100),
            needleLength(0, 4);
        for (int n = 0; n < 30000; ++n) {
            QString page, characters, needle;
            for (int i = pageLength(random); i > 0; --i)
                page += alphabet.at(letter(random));
            for (int i = setSize(random); i > 0; --i)
                characters += alphabet.at(letter(random));
            for (int i = needleLength(random); i > 0; --i)
                needle += alphabet.at(letter(random));
            QString expected = page;
            for (const QChar c : characters)
                expected.remove(c);
            QString removed = page;
            removeCharacters(removed, characters);
            ASSERT_EQ(removed, expected) << int(width) << " " << qPrintable(page) << " | " << qPrintable(characters);
            expected.remove(needle, Qt::CaseSensitive);
            removed = page;
            removeCharactersThenText(removed, characters, needle);
            ASSERT_EQ(removed, expected) << int(width) << " " << qPrintable(page) << " | " << qPrintable(characters)
                                         << " | " << qPrintable(needle);
        }
    }
    setWidestVectors(VectorWidth::Bits128);
    // The needle is taken from the text without the characters: "&nb sp;" becomes
    // "&nbsp;" and goes; "a&nb&nbsp;sp;" keeps the "&nbsp;" its removal joins.
    QString joined = QStringLiteral("&nb sp;x a&nb&nbsp;sp;");
    removeCharactersThenText(joined, u" ", u"&nbsp;");
    EXPECT_EQ(joined, QStringLiteral("xa&nbsp;"));
    // A shared string keeps its other owner's text.
    const QString page = QStringLiteral("a b\tc d e f g h i j");
    QString copy = page;
    removeCharacters(copy, u" \t");
    EXPECT_EQ(copy, QStringLiteral("abcdefghij"));
    EXPECT_EQ(page, QStringLiteral("a b\tc d e f g h i j"));
}

} // namespace
