// The site recipes of the domestic university catalogues. Each family of
// catalogues is one data file (recipes/*.json); together they form one recipe
// table in dispatch order. Besides the common recipe fields a row may carry:
//   browserReset  true: hidden browser 1 leaves its page for about:blank when
//                 the row's block ends, however it ends
//   logRequest    true: the request address goes to the notepad before the
//                 block looks at its cell (also for a bad ISBN or a cell it leaves)
//   diagnostic    true: Label5 shows the ISBN, its length and 0 (valid) or 1
#pragma once

#include "core/checker/recipe.h"

#include <QStringList>

namespace university {

// The recipe files, in dispatch order.
QStringList recipeFiles();
// The extra fields above, for the loader.
engine::SchemaExtension recipeSchema();
// Loads one file of this checker (validated).
engine::RecipeBook loadUniversityFile(const QString& resourcePath);
// All files as one table (loaded once, shared). Throws RecipeError when a file is faulty.
const engine::RecipeBook& universityRecipes();

// The extra fields of one row.
struct BlockSteps {
    bool browserReset = false;
    bool logRequest = false;
    bool diagnostic = false;
};
BlockSteps blockSteps(const engine::Recipe& recipe);

// "<isbn>  <length>  <0 valid | 1 not>"
QString diagnosticCaption(const QString& isbn);

} // namespace university
