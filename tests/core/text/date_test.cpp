#include "core/text/rfc822date.h"

#include <QDate>
#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>

namespace {

double dateValue(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    const double days = double(QDate(y, m, d).toJulianDay() - QDate(1899, 12, 30).toJulianDay());
    return days + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

TEST(MonthFromAbbrev, WholeWordCaseIgnored)
{
    const std::pair<const char*, int> cases[] = {
        {"Jan", 1}, {"JAN", 1}, {"jan", 1}, {"may", 5}, {"Dec", 12}, {"sEP", 9},
        {"Sept", 0}, {"Ju", 0}, {"", 0}, {" Jan", 0}, {"Jan ", 0}, {"Janu", 0},
    };
    for (const auto& [text, month] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MonthFromAbbrev(QByteArray(text)), month);
    }
    // Single-byte text ends at its NUL.
    EXPECT_EQ(MonthFromAbbrev(QByteArray("Feb\0xx", 6)), 2);
}

TEST(ParseRfc822Date, ReadsDateAndTime)
{
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"Tue, 10 Jun 2003 04:00:00 GMT", dateValue(2003, 6, 10, 4, 0, 0)},
        {"Tue, 10 Jun 2003 04:00:00", dateValue(2003, 6, 10, 4, 0, 0)},
        {"Mon, 02 jan 2023 23:59:58 +0900", dateValue(2023, 1, 2, 23, 59, 58)},
        {"Sat, 29 Feb 2020 12:30:15 KST", dateValue(2020, 2, 29, 12, 30, 15)},
        {"Sat, 30 Dec 1899 00:00:00 GMT", 0.0},
        // Only the first 31 bytes count; the seconds end there.
        {"Wednesday, 01 Mar 2023 10:11:1299", dateValue(2023, 3, 1, 10, 11, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(ParseRfc822Date(QByteArray(c.text)), c.expected, 1e-9);
    }
}

TEST(ParseRfc822Date, BeforeTheEpochTheTimeStillCountsForward)
{
    // 29 Dec 1899 06:00 is -1.25: the fraction is the time of day.
    EXPECT_NEAR(ParseRfc822Date("Fri, 29 Dec 1899 06:00:00"), -1.25, 1e-9);
}

TEST(ParseRfc822Date, NoDateGivesZero)
{
    const char* const cases[] = {
        "Tue, 10 Foo 2003 04:00:00 GMT",  // month not in the table
        "Tue, 10 June 2003 04:00:00 GMT",
        "Tue, 10 Jun 0 04:00:00 GMT",     // year 0
        "Tue, 10 Jun 2003 xx:00:00 GMT",  // time parts that are no number
        "Tue, 10 Jun 2003 04:00:",        // seconds empty
        "Tue, 10 Jun 2003 04:00",         // ends before the seconds
        "Tue, 10 Jun 2003",
        "Tue, 10 Jun",
        "Tue,",
        "Tue 10 Jun 2003 04:00:00 GMT",   // no comma
        "",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseRfc822Date(QByteArray(text)), 0.0);
    }
}

TEST(ParseRfc822Date, DoesNotReadPastTheText)
{
    // A buffer cut right before the seconds, with a valid date beyond its end.
    const QByteArray full("Tue, 10 Jun 2003 04:00:00 GMT");
    const QByteArray cut = full.left(22);  // "...04:00"
    EXPECT_EQ(ParseRfc822Date(cut), 0.0);
    // NUL ends the text.
    EXPECT_EQ(ParseRfc822Date(QByteArray("Tue, 10 Jun 2003 04:00\0:00", 25)), 0.0);
}

TEST(ParseRfc822Date, ImpossibleDatesThrow)
{
    const char* const cases[] = {
        "Tue, 32 Jun 2003 04:00:00 GMT",
        "Tue, 31 Jun 2003 04:00:00 GMT",
        "Tue, 29 Feb 2023 04:00:00 GMT",
        "Tue, 0 Jun 2003 04:00:00 GMT",
        "Tue, xx Jun 2003 04:00:00 GMT",  // day that is no number
        "Tue, 10 Jun yyyy 04:00:00 GMT",  // year that is no number
        "Tue, 10 Jun 2003 24:00:00 GMT",
        "Tue, 10 Jun 2003 04:60:00 GMT",
        "Tue, 10 Jun 2003 04:00:60 GMT",
        "Tue, 10 Jun 10000 04:00:00 GMT",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseRfc822Date(QByteArray(text)), DateEncodeError);
    }
}

} // namespace
