// References moved down when rows are inserted above row 1 of a sheet.
#include "core/workbook/rowshift.h"

#include <gtest/gtest.h>

using platform::detail::RowShift;
using platform::detail::RowShiftOverflow;

namespace {

// One shifting case: the formula, whether it stands on the moved sheet, and its expected rewrite.
struct FormulaCase {
    const char* formula;
    bool onTheSheet; // the formula stands on the moved sheet (references without a sheet are its own)
    const char* expected; // nullptr: unchanged
};

} // namespace

// Three rows inserted above ResultSheet: row references gain 3, absolute or not, while whole
// columns, quoted strings, structured references, names, R1C1 text, other sheets, external books
// and sheet ranges stay; XFE lies past the last column and is no reference, XFD is one.
TEST(RowShift, FormulasMoveOnlyReferencesToTheSheet)
{
    const FormulaCase cases[] = {
        // the sheet's own formulas
        {"A1+B2", true, "A4+B5"},
        {"$A$1*2+A$2+$B3", true, "$A$4*2+A$5+$B6"},
        {"SUM(A1:B10)", true, "SUM(A4:B13)"},
        {"SUM(1:2)+SUM($2:$2)", true, "SUM(4:5)+SUM($5:$5)"},
        {"SUM(A:A)+SUM($B:$C)", true, nullptr},
        {"LOG10(A1)+ATAN2(B1,C1)", true, "LOG10(A4)+ATAN2(B4,C4)"},
        {"_xlfn.STDEV.S(A1:A3)", true, "_xlfn.STDEV.S(A4:A6)"},
        {"\"A1\"&A1&\"say \"\"B2\"\"\"", true, "\"A1\"&A4&\"say \"\"B2\"\"\""},
        {"Table1[Col1]+Table1[[#This Row],[A1]]+A1", true, "Table1[Col1]+Table1[[#This Row],[A1]]+A4"},
        {"{1,2;3,4}*A1+1.5E+3", true, "{1,2;3,4}*A4+1.5E+3"},
        {"TRUE+MyName+R1C1+XFE1+XFD1", true, "TRUE+MyName+R1C1+XFE1+XFD4"},
        {"SUM(A1#)", true, "SUM(A4#)"},
        {"Other!A1+A1", true, "Other!A1+A4"},
        {"#REF!A1+A1", true, "#REF!A1+A4"},
        // areas that reach the last row keep that end; the whole height stays
        {"SUM(A2:A1048576)", true, "SUM(A5:A1048576)"},
        {"SUM(A1:A1048576)+SUM(1:1048576)", true, nullptr},
        // formulas elsewhere: only references that name the sheet move
        {"Other!A1+A1", false, nullptr},
        {"ResultSheet!A1+resultsheet!$B$2:$C$3", false, "ResultSheet!A4+resultsheet!$B$5:$C$6"},
        {"'ResultSheet'!A1+'Bob''s'!A1", false, "'ResultSheet'!A4+'Bob''s'!A1"},
        {"ResultSheet!MyName+ResultSheet!A:A", false, nullptr},
        {"INDIRECT(\"ResultSheet!A1\")", false, nullptr},
        {"[1]ResultSheet!A1+'[1]ResultSheet'!A1", false, nullptr},
        {"SUM(Sheet1:ResultSheet!A1)+SUM('Sheet1:ResultSheet'!A1)", false, nullptr},
        {"결과!A1+ResultSheet!A1", false, "결과!A1+ResultSheet!A4"},
    };
    for (const FormulaCase& c : cases) {
        // A fresh shift of 3 rows for each case; onTheSheet decides whether references without a
        // sheet name move.
        const RowShift shift(QStringLiteral("ResultSheet"), 3, c.onTheSheet);
        std::string out;
        const bool changed = shift.formula(c.formula, out);
        if (c.expected) {
            EXPECT_TRUE(changed) << c.formula;
            EXPECT_EQ(out, c.expected) << c.formula;
        } else {
            // out is printed only to show what was written when nothing should have changed.
            EXPECT_FALSE(changed) << c.formula << " -> " << out;
        }
    }
}

// Names compare without regard to case, quoted or not, in Korean too: with 2 rows, B1 becomes B3
// and C2 becomes C4.
TEST(RowShift, SheetNamesMatchWithoutRegardToCaseInAnyScript)
{
    const RowShift korean(QStringLiteral("결과"), 2, false);
    std::string out;
    ASSERT_TRUE(korean.formula("결과!B1*'결과'!C2", out));
    EXPECT_EQ(out, "결과!B3*'결과'!C4");
    EXPECT_TRUE(RowShift(QStringLiteral("ResultSheet"), 1, false).isSheet("RESULTSHEET"));
}

// 1048573 + 3 is 1048576, the last row; 1048574 + 3 would pass it and throws. An area whose end is
// already the last row still throws when its start would pass it.
TEST(RowShift, ReferencesPushedPastTheLastRowAreRefused)
{
    const RowShift shift(QStringLiteral("ResultSheet"), 3, true);
    EXPECT_EQ(shift.row(1048573), 1048576);
    EXPECT_THROW(shift.row(1048574), RowShiftOverflow);
    std::string out;
    EXPECT_THROW(shift.formula("A1048574", out), RowShiftOverflow);
    EXPECT_THROW(shift.formula("SUM(A1048575:A1048576)", out), RowShiftOverflow);
}

// Space-separated items move one by one with their spacing kept; false when no item changes, as
// for the whole grid and for text that is no range.
TEST(RowShift, RangeListsMoveItemByItem)
{
    const RowShift shift(QStringLiteral("ResultSheet"), 3, true);
    std::string out;
    ASSERT_TRUE(shift.rangeList("A1 B2:C3 D:D  E5", out));
    EXPECT_EQ(out, "A4 B5:C6 D:D  E8");
    EXPECT_FALSE(shift.rangeList("A1:XFD1048576", out));
    EXPECT_FALSE(shift.rangeList("not-a-range", out));
}
