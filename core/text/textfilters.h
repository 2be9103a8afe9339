// Text helpers shared by the catalogue checkers and the bibliographic windows:
// ordered replacement, digit filtering, tag stripping, occurrence counts.
// All routines are stateless and thread-safe.
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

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

// Number of (possibly overlapping) occurrences of subText in text, searching
// from the 1-based position start. 0 for an empty subText or start < 1.
int CountOccurrences(const QString& text, const QString& subText, int start);
