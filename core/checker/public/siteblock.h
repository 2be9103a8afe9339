// One run of one public-library site recipe for one book row: ISBN step,
// request, page, decision and the write into the library's result cell.
#pragma once

#include "core/checker/checkerhost.h"
#include "core/checker/decision.h"
#include "core/checker/hosttable.h"
#include "core/checker/public/publicrecipe.h"

#include <functional>
#include <utility>
#include <vector>

namespace publiccheck {

// What a recipe sends for one row.
struct SiteRequest {
    QString url;  // scheme://host + path and query
    bool post = false;
    std::vector<std::pair<QString, QString>> form;  // POST fields, not yet form-encoded
    bool isbnOnly = false;        // the ISBN is the template's only search value
    bool everyValueEmpty = false; // the template has search values and all are empty
};

// The recipe's own copy of the row's fields after its field steps.
SearchFields recipeFields(const PublicRecipe& recipe, const SearchFields& row, const QString& titleCell);

// Builds the request. Throws engine::RecipeError for a {TOKEN:name} the host
// entry does not carry.
SiteRequest buildRequest(const PublicRecipe& recipe, const engine::HostEntry& host, const SearchFields& fields,
                         const QString& isbn, bool useTitle);

// A decided page: the cell text and its colour.
struct CellText {
    QString text;
    std::uint32_t colour = engine::kColourOther;
};
// Decides a normalised page. Throws engine::DecisionError when the page
// cannot be read (a count that is no number, an empty page, JSON without a
// whole "totalbookCount").
CellText decidePage(const PublicRecipe& recipe, const QString& page);

// "소장" + the whole count before the held marker + "건" (blanks and TABs,
// and for noBrackets also "<" and ">", skipped); "소장" when no digits stand there.
QString copyCountText(const QString& page, const QString& heldMarker, bool noBrackets);

// The row a block works on.
struct RowContext {
    int pass = 1;
    int row = 1;
    QString isbnCell;   // grid column 2 as it is
    QString titleCell;  // grid column 4 as it is
    SearchFields fields;
};

// Ends the run: a stop arrived while a block waited for its page.
struct BlockStopped {};

// Runs one block. Writes at most the library's own result cell (and Memo3 for
// logging browser recipes); column receives the library's result column once
// it is known. Throws BlockStopped on a stop during a transfer, HostGone when
// the window goes away; failures of the request, page and decision become
// the recipe's failure text; other failures (a missing session token) escape
// for the row-level handler.
void runSiteBlock(const PublicRecipe& recipe, const RowContext& row, engine::CheckerHost& host,
                  const engine::HostTable& hosts, const std::function<bool()>& abort, int& column);

// The failure message of a browser page that did not arrive in time.
inline const QString kBrowserTimeoutMessage = QStringLiteral("the page did not load in time");

} // namespace publiccheck
