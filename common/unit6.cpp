/*
 * Text, date and ISBN routines over Qt strings and byte arrays, none of which keeps state between
 * calls. Two local helpers do the digit work: digitAt reads one ASCII digit or throws
 * ConversionError, and decimalOrMinusOne reads a signed decimal field and returns -1 instead of
 * throwing. ParseRfc822Date cuts its fields with a lambda that advances a shared position, then
 * converts them with decimalOrMinusOne and MonthFromAbbrev. The ISBN converters read their fixed
 * digit positions through digitAt, and StripTags passes straight through to StripTagsLenient.
 */
#include "common/unit6.h"

#include <QDate>

#include <cstdint>
#include <limits>

namespace {

bool isAsciiDigit(QChar c)
{
    // Compares code units, so only '0' to '9' count; other Unicode digits are rejected.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

int digitAt(const QString& text, qsizetype index)
{
    // A position past the end shows an empty character in the message, e.g. reading index 8 of
    // "12345" throws "'' is not a valid integer value".
    if (index >= text.size() || !isAsciiDigit(text.at(index))) {
        const QString shown = index < text.size() ? QString(text.at(index)) : QString();
        throw ConversionError("'" + shown.toStdString() + "' is not a valid integer value");
    }
    return text.at(index).unicode() - u'0';
}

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
    // A lone "+" or "-" is not a number.
    if (i >= field.size())
        return -1;
    // The 64-bit accumulator lets the check after each digit see a value beyond int range before
    // it can overflow.
    std::int64_t value = 0;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        // Up to INT_MAX + 1 is allowed so that "-2147483648" still fits; "2147483648" also gets
        // this far but is rejected below because it is positive.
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

QString MultiStringReplace(const QString& text, const QStringList& patterns,
                           const QStringList& replacements, ReplaceFlags flags)
{
    // Lengths are checked before any replacement, so a mismatch leaves nothing half-done.
    if (patterns.size() != replacements.size())
        throw AssertionError("Pattern array lengths differ", "Unit6");

    const Qt::CaseSensitivity cs = flags.ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QString result = text;
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        const QString& pattern = patterns.at(i);
        // An empty pattern is skipped; once the result is empty, every later step is skipped too.
        if (pattern.isEmpty() || result.isEmpty())
            continue;
        if (flags.replaceAll) {
            result.replace(pattern, replacements.at(i), cs);
        } else {
            // Only the first match is found, with case handled as the flags say, and only that
            // span is replaced.
            const qsizetype at = result.indexOf(pattern, 0, cs);
            if (at >= 0)
                result.replace(at, pattern.size(), replacements.at(i));
        }
    }
    return result;
}

QString DigitsOnly(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (isAsciiDigit(c))
            result.append(c);
    }
    return result;
}

QString StripTagsLenient(const QString& text)
{
    // Single pass equivalent of: while the text holds "<" and ">", blank a ">"
    // standing before the first "<", else delete the first "<" through the
    // first ">". Everything already emitted holds neither bracket, so searching
    // from `pos` finds what a search from the start of the current text would.
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (;;) {
        // A "<" is needed first; with none left, the rest is copied unchanged.
        const qsizetype a = text.indexOf(u'<', pos);
        if (a < 0)
            break;
        // Used only to test that some ">" remains from pos; without one, the rest is copied as is,
        // "<" included.
        const qsizetype firstClose = text.indexOf(u'>', pos);
        if (firstClose < 0)
            break;
        // Every ">" before the "<" turns into a blank.
        for (qsizetype i = pos; i < a; ++i)
            out.append(text.at(i) == u'>' ? QChar(u' ') : text.at(i));
        pos = a;
        // Example "a>b<c>d": "a b" is emitted, pos moves past the ">" at index 5, no "<" follows,
        // and the result is "a bd".
        const qsizetype b = text.indexOf(u'>', a);
        // Here a "<" has no ">" after it although an earlier ">" existed: that ">" is already a
        // blank, and the copy from pos = a keeps the "<" and everything after it, e.g. "x>y<z"
        // gives "x y<z".
        if (b < 0)
            break;
        pos = b + 1;
    }
    out.append(QStringView(text).mid(pos));
    return out;
}

QString StripTags(const QString& text)
{
    // A ">" that does not follow the first "<" cannot close a tag; treat it
    // the lenient way so that the routine ends on every input.
    return StripTagsLenient(text);
}

int MonthFromAbbrev(const QByteArray& text)
{
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Single-byte text ends at its first NUL.
    const qsizetype nul = text.indexOf('\0');
    // "Mar\0xx" compares as "Mar" and yields 3.
    const QByteArray word = nul >= 0 ? text.left(nul) : text;
    for (int i = 0; i < 12; ++i) {
        // The whole word must match, so "March" yields 0.
        if (word.compare(QByteArray(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

double ParseRfc822Date(const QByteArray& text)
{
    // Bytes after the 31st are never read, so a longer zone or trailing text cannot affect the
    // result.
    QByteArray s = text.left(31);
    const qsizetype nul = s.indexOf('\0');
    if (nul >= 0)
        s.truncate(nul);

    // Skips the weekday: past the comma and the blank after it, so for "Tue, 10 Jun 2003 04:02:12
    // GMT" p lands on "10".
    qsizetype p = s.indexOf(',');
    if (p < 0)
        return 0;
    p = s.indexOf(' ', p + 1);
    if (p < 0)
        return 0;
    ++p;

    // Takes the text from p up to the next separator and moves p past it; false when the separator
    // is missing, which ends parsing with 0.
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
    // The seconds run to the next blank, or to the end when no zone follows.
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
    // These cases return 0 instead of throwing. The day is not tested here: a non-numeric day
    // becomes 65535, fails QDate::isValid and throws; a year such as "-5" becomes 65531 and also
    // throws.
    if (month == 0 || year == 0 || hour == notANumber || minute == notANumber
        || second == notANumber)
        return 0;

    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day) || hour > 23
        || minute > 59 || second > 59)
        throw DateEncodeError("Invalid argument to date encode");

    // Whole days from 1899-12-30, so 1900-01-01 gives 2.
    const double days = double(QDate(year, month, day).toJulianDay()
                               - QDate(1899, 12, 30).toJulianDay());
    // Time of day as a fraction of 86400 seconds, e.g. 12:00:00 gives 0.5.
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before the epoch the fraction still counts forward within the day.
    return days < 0 ? days - time : days + time;
}

QString Isbn10To13(const QString& isbn10)
{
    if (isbn10.size() < 2)
        return QStringLiteral("0");
    // The last character is not checked, so a check character such as "X" is accepted; it is never
    // read.
    for (qsizetype i = 0; i + 1 < isbn10.size(); ++i) {
        if (!isAsciiDigit(isbn10.at(i)))
            return QStringLiteral("0");
    }
    const QString prefix = isbn10.startsWith(QLatin1String("11")) ? QStringLiteral("979")
                                                                  : QStringLiteral("978");
    int digits[12];
    for (int i = 0; i < 3; ++i)
        digits[i] = prefix.at(i).unicode() - u'0';
    // A digit-only text of 2 to 9 characters throws ConversionError at its first missing position.
    for (int i = 0; i < 9; ++i)
        digits[3 + i] = digitAt(isbn10, i);

    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += digits[i] * (i % 2 == 0 ? 1 : 3);
    // The outer % 10 maps a sum that is a multiple of 10 to check digit 0 instead of 10.
    const int check = (10 - sum % 10) % 10;
    // Only the first nine input characters are kept; anything after the tenth is dropped.
    return prefix + isbn10.left(9) + QChar(u'0' + check);
}

QString Isbn13To10(const QString& isbn13)
{
    if (isbn13.isEmpty())
        return QStringLiteral("0");
    for (QChar c : isbn13) {
        if (!isAsciiDigit(c))
            return QStringLiteral("0");
    }
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += digitAt(isbn13, 3 + i) * (10 - i);
    const int r = sum % 11;
    // Example "9780306406157": the sum is 130 and 130 % 11 = 9, so the check character is 11 - 9 =
    // 2, giving "0306406152". A remainder of 1 gives "X".
    const QChar check = r == 0 ? QChar(u'0') : r == 1 ? QChar(u'X') : QChar(u'0' + (11 - r));
    return isbn13.mid(3, 9) + check;
}

int CountOccurrences(const QString& text, const QString& subText, int start)
{
    const qsizetype length = text.size();
    // start may equal the length, so the last character is still searched.
    if (start > length || start < 1 || subText.isEmpty())
        return 0;
    int count = 0;
    qsizetype p = start;  // 1-based
    for (;;) {
        const qsizetype found = text.indexOf(subText, p - 1, Qt::CaseSensitive);
        if (found < 0)
            return count;
        ++count;
        // The next search starts one character after the start of this match, so matches may
        // overlap: "aa" in "aaa" from 1 counts 2.
        p = found + 2;  // one past the start of this occurrence, 1-based
        if (p > length)
            return count;
    }
}
