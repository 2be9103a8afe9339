// The current user's level as the bibliographic windows read it.
#include "core/biblio/userlevel.h"

#include <gtest/gtest.h>

using namespace biblio;

// userLevelNumber accepts decimal integers with surrounding spaces, leading zeros or a minus sign.
// It rejects decimals, hex, trailing letters and empty text. Only the cases reading as 9 count as
// the maintainer level. The error text quotes the rejected input.
TEST(UserLevel, WholeNumbersAndTheMaintainerLevel)
{
    const struct {
        const char* text;
        std::optional<int> level;
        bool maintainer;
    } cases[] = {
        {"9", 9, true},    {"09", 9, true},          {" 9 ", 9, true},          {"8", 8, false},
        {"10", 10, false}, {"-9", -9, false},        {"abc", std::nullopt, false}, {"", std::nullopt, false},
        {"9.0", std::nullopt, false}, {"0x9", std::nullopt, false}, {"9a", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(userLevelNumber(QString::fromLatin1(c.text)), c.level) << c.text;
        EXPECT_EQ(isMaintainerLevel(QString::fromLatin1(c.text)), c.maintainer) << c.text;
    }
    EXPECT_EQ(userLevelError("abc"), "'abc'은(는) 올바른 사용자 등급이 아닙니다.");
}
