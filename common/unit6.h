// Shared ISBN and text helpers used by the catalogue checkers and the
// bibliographic windows. All routines are stateless and thread-safe.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

class QAbstractScrollArea;

// Integer conversion failed (an ISBN too short for the digit positions read).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Year, month, day, hours, minutes and seconds do not form a valid date-time.
class DateEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A caller broke a routine's precondition. unit() names the unit that asserted.
class AssertionError : public std::logic_error {
public:
    AssertionError(const std::string& message, const std::string& unit)
        : std::logic_error(message), unit_(unit) {}
    const std::string& unit() const { return unit_; }

private:
    std::string unit_;
};

struct ReplaceFlags {
    bool replaceAll = false;  // every occurrence, else only the first
    bool ignoreCase = false;
};

// For each index i in order, replaces patterns[i] by replacements[i] in the
// result of the previous step. Replaced text is not examined again by the same
// step. Throws AssertionError("Pattern array lengths differ") when the list
// lengths differ.
QString MultiStringReplace(const QString& text, const QStringList& patterns,
                           const QStringList& replacements, ReplaceFlags flags);

// The ASCII digits 0-9 of text, in order.
QString DigitsOnly(const QString& text);

// Removes every run from "<" through the next ">". A stray ">" standing before
// the first "<" becomes a blank; a "<" without a ">" after it stays with the
// rest of the text. Same result as StripTagsLenient.
QString StripTags(const QString& text);

// Lenient tag stripper used on fetched pages: while the text holds a "<" and a
// ">", a ">" before the first "<" is turned into one blank, otherwise the run
// from the first "<" through the first ">" is deleted. Always ends.
QString StripTagsLenient(const QString& text);

// 1..12 for "Jan".."Dec" (whole text, case ignored), 0 otherwise.
int MonthFromAbbrev(const QByteArray& text);

// Reads "Ddd, D Mon YYYY hh:mm:ss[ zone]" from the first 31 bytes and returns
// days since 1899-12-30 with the time of day as fraction; 0 means no date
// (no comma, text ending before the seconds, unknown month, year 0 or a time
// part that is not a number). Throws DateEncodeError for impossible dates.
double ParseRfc822Date(const QByteArray& text);

// ISBN-10 -> ISBN-13 ("979" prefix when the text starts with "11", else
// "978"). "0" when a character before the last is not a digit or the text is
// shorter than two characters; ConversionError when it is too short to hold
// nine digits.
QString Isbn10To13(const QString& isbn10);

// ISBN-13 -> ISBN-10 (characters 4 to 12 plus the mod-11 check character).
// "0" when the text is empty or holds a non-digit; ConversionError when a
// digit-only text is shorter than 12 characters.
QString Isbn13To10(const QString& isbn13);

// Number of (possibly overlapping) occurrences of subText in text, searching
// from the 1-based position start. 0 for an empty subText or start < 1.
int CountOccurrences(const QString& text, const QString& subText, int start);

// Scrolls a memo by chars characters sideways and lines lines down (negative
// values scroll back). Defined in the common_widgets library.
void ScrollMemo(QAbstractScrollArea* memo, int chars, int lines);
