/*
 * ParseRfc822Date cuts the text at 31 bytes or its first NUL and skips past the comma and weekday.
 * It then splits day, month, year, hour and minute at spaces and colons, and takes the seconds up
 * to the next space. decimalOrMinusOne reads each numeric part and MonthFromAbbrev maps the month
 * to 1..12. A missing field, an unknown month, year 0 or a non-numeric time part yields 0, and any
 * other failure to form a valid date-time throws DateEncodeError.
 */
#include "core/text/rfc822date.h"

#include <QDate>

#include <cstdint>
#include <limits>

namespace {

// Decimal integer with an optional sign; -1 when the text is not one.
int decimalOrMinusOne(const QByteArray& field)
{
    if (field.isEmpty())
        return -1;
    qsizetype i = 0;
    bool negative = false;
    if (field[0] == '+' || field[0] == '-') {
        negative = field[0] == '-';
        i = 1;
    }
    // A sign with no digits after it is no number.
    if (i >= field.size())
        return -1;
    std::int64_t value = 0;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        // The limit is INT_MAX + 1 so that the magnitude of INT_MIN still fits once negated; the
        // 64-bit accumulator cannot overflow before this test.
        if (value > std::int64_t(std::numeric_limits<int>::max()) + 1)
            return -1;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return -1;
    return int(value);
}

} // namespace

int MonthFromAbbrev(const QByteArray& text)
{
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Single-byte text ends at its first NUL.
    const qsizetype nul = text.indexOf('\0');
    // Example: "mar" gives 3, while "March" gives 0, since the whole word must match.
    const QByteArray word = nul >= 0 ? text.left(nul) : text;
    for (int i = 0; i < 12; ++i) {
        if (word.compare(QByteArray(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

double ParseRfc822Date(const QByteArray& text)
{
    QByteArray s = text.left(31);
    const qsizetype nul = s.indexOf('\0');
    if (nul >= 0)
        s.truncate(nul);

    qsizetype p = s.indexOf(',');
    if (p < 0)
        return 0;
    // The day starts after the first space following the comma; two spaces in a row make an empty
    // field, which reads as -1.
    p = s.indexOf(' ', p + 1);
    if (p < 0)
        return 0;
    ++p;

    auto next = [&](char separator, QByteArray& field) {
        const qsizetype q = s.indexOf(separator, p);
        if (q < 0)
            return false;
        field = s.mid(p, q - p);
        p = q + 1;
        return true;
    };
    QByteArray dayText, monthText, yearText, hourText, minuteText;
    if (!next(' ', dayText) || !next(' ', monthText) || !next(' ', yearText)
        || !next(':', hourText) || !next(':', minuteText))
        return 0;
    const qsizetype end = s.indexOf(' ', p);
    // The seconds run to the next space, or to the end of the 31 bytes when no zone follows.
    const QByteArray secondText = end < 0 ? s.mid(p) : s.mid(p, end - p);

    // Parts that are no number read as -1, kept in 16 bits (65535).
    const auto word = [](const QByteArray& f) { return std::uint16_t(decimalOrMinusOne(f)); };
    const std::uint16_t day = word(dayText);
    const int month = MonthFromAbbrev(monthText);
    const std::uint16_t year = word(yearText);
    const std::uint16_t hour = word(hourText);
    const std::uint16_t minute = word(minuteText);
    const std::uint16_t second = word(secondText);

    constexpr std::uint16_t notANumber = 0xFFFF;
    // A day or year that is no number (65535) passes this test and is rejected below with
    // DateEncodeError instead.
    if (month == 0 || year == 0 || hour == notANumber || minute == notANumber
        || second == notANumber)
        return 0;

    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day) || hour > 23
        || minute > 59 || second > 59)
        throw DateEncodeError("Invalid argument to date encode");

    const double days = double(QDate(year, month, day).toJulianDay()
                               - QDate(1899, 12, 30).toJulianDay());
    // Example: 6:00:00 gives 21600 / 86400 = 0.25, so one day after the epoch reads 1.25 and one
    // day before reads -1.25.
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before the epoch the fraction still counts forward within the day.
    return days < 0 ? days - time : days + time;
}
