// From a recipe and a book to the request a catalogue gets: the one slot
// filler and the one request builder of every checker.
#pragma once

#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"

#include <QString>

namespace engine {

// What the slots of a template take for one block.
struct SlotValues {
    QString isbn;       // {ISBN}
    QString otherIsbn;  // {ISBN_OTHER}
    QString title;      // {TITLE}
    QString author;     // {AUTHOR}
    QString publisher;  // {PUBLISHER}
    QString year;       // {YEAR} (the recipe's year suffix follows a year that is not empty)
};

// The ISBN in its other length (10 <-> 13); "0" when there is none.
QString otherIsbnForm(const QString& isbn);

// What a recipe sends for one block.
struct SiteRequest {
    QString url;  // scheme://host + path and query
    bool post = false;
    FormFields form;               // POST fields, not yet form-encoded
    bool isbnOnly = false;         // the ISBN is the template's only search value
    bool everyValueEmpty = false;  // the template has search values and all are empty
    SlotValues values;             // what the slots took (a page may be checked for them)
};

// Fills the recipe's templates (the title templates when useTitle and the
// recipe has them). In the address, slot values are encoded as the recipe
// says ({ISBN} and the others as query components unless the value encoding
// or the slot's own ":value" says blank-as-"+"; tokens always as query
// components); member parameters and the template's own text go out as
// written, or address-encoded when the recipe asks for whole-address
// encoding. Form values go in as they are (the client form-encodes them).
// Throws RecipeError for a {TOKEN:name} the host entry does not carry (or
// carries empty). A title request of a recipe whose key choice ends in
// "nothing" with an empty title counts as every value empty.
SiteRequest buildRequest(const Recipe& recipe, const HostEntry& host, const SlotValues& values, bool useTitle = false);

// The {TOKEN:name} tokens the recipe's templates use that the host entry
// does not carry or carries empty.
QStringList missingTokens(const Recipe& recipe, const HostEntry& host);

// The request address for an ISBN alone.
QString buildAddress(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn = {});

// Query-value encoding: A-Z a-z 0-9 and ! $ ' ( ) * - . @ _ stay, a blank
// becomes "+", every other character "%XX" per byte of its UTF-8 form.
QString urlEncodeValue(const QString& value);

// Whole-address encoding of fixed template text: in the path every character
// up to the blank, above 127, the double quotation mark and * < > # { } | \ ^
// [ ] ` + become "%XX" per UTF-8 byte; in the query the same without "+". A
// percent sign that starts a "%XX" escape stays, so stored escapes go out
// once; any other percent sign becomes "%25".
QString encodeAddressText(const QString& text, bool inQuery);

} // namespace engine
