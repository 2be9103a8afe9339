// Dates in the RFC 822 form the bookstore interfaces send
// ("Ddd, D Mon YYYY hh:mm:ss zone"). Stateless and thread-safe.
#pragma once

#include <QByteArray>

#include <stdexcept>

// Year, month, day, hours, minutes and seconds do not form a valid date-time.
class DateEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 1..12 for "Jan".."Dec" (whole text, case ignored), 0 otherwise.
int MonthFromAbbrev(const QByteArray& text);

// Reads "Ddd, D Mon YYYY hh:mm:ss[ zone]" from the first 31 bytes and returns
// days since 1899-12-30 with the time of day as fraction; 0 means no date
// (no comma, text ending before the seconds, unknown month, year 0 or a time
// part that is not a number). Throws DateEncodeError for impossible dates.
double ParseRfc822Date(const QByteArray& text);
