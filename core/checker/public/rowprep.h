// The book-row step's values: the search fields prepared from a
// book row under the search option, and the ISBN steps of the site recipes.
#pragma once

#include "core/checker/recipe.h"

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

using engine::IsbnStep;

struct IsbnOutcome {
    QString isbn;        // what {ISBN} inserts
    bool bad = false;    // the recipe writes its ISBN-error text
    bool useTitle = false;  // IsbnOrTitle without a valid ISBN, Full with an empty cell
};

IsbnOutcome runIsbnStep(IsbnStep step, const QString& isbnCell);

// The one row-level test of recipes without an ISBN step: a non-empty ISBN
// cell, trimmed and without "-", split at "," and line breaks, holds a piece
// that is neither 10 nor 13 characters long (or no piece at all).
bool rowIsbnBad(const QString& isbnCell);

// The recipe's own copy of the row's fields after its field steps.
SearchFields recipeFields(const engine::Recipe& recipe, const SearchFields& row, const QString& titleCell);

} // namespace publiccheck
