#include "core/text/isbn.h"

#include <gtest/gtest.h>

namespace {

struct IsbnPair {
    const char* isbn10;
    const char* isbn13;
};

// Published ISBNs in both forms; 080442957X and 8937460440 carry the check
// characters "X" (remainder 1) and "0" (remainder 0).
const IsbnPair kKnownPairs[] = {
    {"8936433679", "9788936433673"},
    {"0306406152", "9780306406157"},
    {"080442957X", "9780804429573"},
    {"8937460440", "9788937460449"},
    {"1155811542", "9791155811542"},
};

TEST(Isbn, KnownPairsConvertBothWays)
{
    for (const auto& pair : kKnownPairs) {
        SCOPED_TRACE(pair.isbn10);
        EXPECT_EQ(Isbn10To13(QString::fromLatin1(pair.isbn10)), QString::fromLatin1(pair.isbn13));
        EXPECT_EQ(Isbn13To10(QString::fromLatin1(pair.isbn13)), QString::fromLatin1(pair.isbn10));
    }
}

TEST(Isbn, TenToThirteenIgnoresTheOldCheckCharacter)
{
    // The tenth character is neither tested nor used.
    EXPECT_EQ(Isbn10To13("893643367X"), "9788936433673");
    EXPECT_EQ(Isbn10To13("893643367?"), "9788936433673");
    // Characters after the ninth are not used when the digit test passes.
    EXPECT_EQ(Isbn10To13("89364336799"), "9788936433673");
    // A 13-digit text is taken as its own first nine digits.
    EXPECT_EQ(Isbn10To13("9788936433673"), "9789788936435");
}

TEST(Isbn, TenToThirteenPrefix979OnlyFor11)
{
    EXPECT_TRUE(Isbn10To13("1155811540").startsWith("97911"));
    EXPECT_TRUE(Isbn10To13("1055811540").startsWith("978"));
    EXPECT_TRUE(Isbn10To13("8911111111").startsWith("978"));
}

TEST(Isbn, TenToThirteenNotAnIsbnGivesZero)
{
    const char* const bad[] = {
        "",             // too short for the digit test
        "8",            // too short for the digit test
        "89364A3679",   // letter among the first nine
        "89-364-33679", // hyphens are not removed here
        " 8936433679",  // nor blanks trimmed
        "８９３６４３３６７９", // full-width digits are no digits
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Isbn10To13(QString::fromUtf8(text)), "0");
    }
}

TEST(Isbn, TenToThirteenTooShortThrowsConversionError)
{
    EXPECT_THROW(Isbn10To13("12"), ConversionError);
    EXPECT_THROW(Isbn10To13("89364336"), ConversionError);
    // Nine characters whose last (untested) one is no digit.
    EXPECT_THROW(Isbn10To13("89364336X"), ConversionError);
    // Nine digits are enough.
    EXPECT_EQ(Isbn10To13("893643367"), "9788936433673");
}

TEST(Isbn, ThirteenToTenDropsAnyPrefix)
{
    // A 979 number other than 979-11 still gives a 10-character form, which
    // comes back with 978.
    EXPECT_EQ(Isbn13To10("9798936433673"), "8936433679");
    EXPECT_EQ(Isbn10To13(Isbn13To10("9798936433673")), "9788936433673");
    // 979-11 survives the round trip.
    EXPECT_EQ(Isbn10To13(Isbn13To10("9791155811542")), "9791155811542");
    // The thirteenth character and anything after the twelfth are not used.
    EXPECT_EQ(Isbn13To10("9788936433670"), "8936433679");
    EXPECT_EQ(Isbn13To10("97889364336731234"), "8936433679");
    EXPECT_EQ(Isbn13To10("978893643367"), "8936433679");
}

TEST(Isbn, ThirteenToTenNotAnIsbnGivesZero)
{
    const char* const bad[] = {"", "978-8936433673", "978893643367X", "9788936433673 ", "abc"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Isbn13To10(QString::fromLatin1(text)), "0");
    }
}

TEST(Isbn, ThirteenToTenTooShortThrowsConversionError)
{
    EXPECT_THROW(Isbn13To10("0"), ConversionError);  // what Isbn10To13 gives for bad input
    EXPECT_THROW(Isbn13To10("8936433679"), ConversionError);
    EXPECT_THROW(Isbn13To10("97889364336"), ConversionError);
}

} // namespace
