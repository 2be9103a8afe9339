// ISBN-10 and ISBN-13 conversion. Stateless and thread-safe.
#pragma once

#include <QString>

#include <stdexcept>

// Integer conversion failed (an ISBN too short for the digit positions read).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ISBN-10 -> ISBN-13 ("979" prefix when the text starts with "11", else
// "978"). "0" when a character before the last is not a digit or the text is
// shorter than two characters; ConversionError when it is too short to hold
// nine digits.
QString Isbn10To13(const QString& isbn10);

// ISBN-13 -> ISBN-10 (characters 4 to 12 plus the mod-11 check character).
// "0" when the text is empty or holds a non-digit; ConversionError when a
// digit-only text is shorter than 12 characters.
QString Isbn13To10(const QString& isbn13);
