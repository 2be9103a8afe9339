// The public-library checker's row values: the search fields prepared from a
// book row under the search option, and the ISBN steps of the site recipes.
#pragma once

#include <QString>

namespace publiccheck {

// The search fields of one row, as the recipes insert them.
struct SearchFields {
    QString title;      // SearchTitle
    QString author;     // SearchAuthor
    QString publisher;  // SearchPublisher
    QString year;       // SearchYear
};

// Cleans one cell each (the title, author, publisher and date cells of the grid).
QString prepareTitle(const QString& cell);
QString prepareAuthor(const QString& cell);
QString preparePublisher(const QString& cell);
QString prepareYear(const QString& cell);

// The four fields of a row with the search option applied: option 0 keeps
// all, 1 drops the year, 2 publisher and year, 3 author, publisher and year,
// 4 author and year; any other value (none chosen) keeps all. The title is
// never dropped.
SearchFields prepareRow(const QString& titleCell, const QString& authorCell, const QString& publisherCell,
                        const QString& dateCell, int searchOption);

// How a recipe prepares the ISBN it sends and whether the row's ISBN is bad.
enum class IsbnStep {
    None,         // the row-level test decides; the recipe sends no ISBN
    Full,         // trimmed, "-" removed; empty is fine, otherwise 10 or 13 characters
    Strict,       // trimmed, "-" removed; 10 or 13 characters, empty is bad
    IsbnOrTitle,  // a valid ISBN (hyphens removed), else the title template; never bad
    Plain,        // trimmed cell, hyphens kept; never bad
    FlagReset     // never bad; the recipe sends no ISBN
};

struct IsbnOutcome {
    QString isbn;        // what {ISBN} inserts
    bool bad = false;    // the recipe writes its ISBN-error text
    bool useTitle = false;  // IsbnOrTitle without a valid ISBN
};

IsbnOutcome runIsbnStep(IsbnStep step, const QString& isbnCell);

// The one row-level test of recipes without an ISBN step: a non-empty ISBN
// cell that is neither 10 nor 13 characters long once trimmed and without "-".
bool rowIsbnBad(const QString& isbnCell);

// Query-value encoding: A-Z a-z 0-9 and ! $ ' ( ) * - . @ _ stay, a blank
// becomes "+", every other character "%XX" per byte of its UTF-8 form.
QString urlEncodeValue(const QString& value);

// Whole-address encoding of fixed template text: in the path every character
// up to the blank, above 127, the double quotation mark and * < > # { } | \ ^
// [ ] ` + become "%XX" per UTF-8 byte; in the query the same without "+". A
// percent sign that starts a "%XX" escape stays, so stored escapes go out
// once; any other percent sign becomes "%25".
QString encodeAddressText(const QString& text, bool inQuery);

} // namespace publiccheck
