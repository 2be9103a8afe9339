// Site recipes as data: how to ask one library's catalogue about one book and
// how to read the verdict. Recipes live in JSON files compiled in as
// resources and are validated, once, when loaded; every field ends up typed
// in Recipe.
//
// A library group is one common file and its family files:
//   catalogues/<group>/common.json
//     group         caption of the library group
//     rows          "isbn": a block per ISBN of the ISBN cell (university and
//                   overseas checkers); "book": a block per row with the
//                   book's search fields (public libraries)
//     families      family file names in dispatch order
//     defaults      recipe fields every member starts from
//     transports    name -> request options (see TransportSpec)
//     squeezeLists  name -> ordered list of texts removed from the page
//     markerSets    name -> {"held": [...], "notHeld": [...]}
//     decisions     name -> {"shape", "side", "zero"}
//   catalogues/<group>/<family>.json
//     family        the family's name (the file's name)
//     fields        recipe fields every member of the family shares
//     members       rows: "name", "params" (values of {MEMBER:key} in the
//                   family's templates) and any recipe field that differs
//     cases         pages, what the family's members make of them and the
//                   requests they send (read by the tests only; see
//                   catalogues/README.md)
// A family file may also carry its own named tables and defaults; a file that
// carries "group" and "rows" as well stands alone.
//
// Recipe fields (every object rejects keys it does not know):
//   hostKey, transport, path, form ([name, value] pairs), codePage ("utf-8" |
//   "detected"), normalise (list of "stripTags", "lowerCase" or squeeze-list
//   names, in order), markers (a marker set), held / notHeld (override the
//   set's lists), decision, failure {text, withMessage, append}, research
//   ("narrow" | "wide"), append (bool), isbnGate {text, append} (what a bad
//   ISBN writes), logRequest (the request address goes to the notepad),
//   logPage (the page too), resetBrowser (the hidden browser leaves its page
//   when the block ends), diagnostic (Label5 shows the ISBN check).
// Book rows only: isbnStep, keyChoice, titlePath, titleForm, valueEncoding,
//   addressEncoding, heldText, countKey, onOrder, fieldSteps, yearSuffix,
//   yearSuffixes, confirm, fieldPresence (see the members of Recipe).
// Form lists (form, titleForm) hold [name, value] pairs; an entry
// {"repeat": n, "field": [name, value]} stands for n
// copies of the field; with "insert": [name, value] and "after": a whole
// number or "{MEMBER:key}" (a member parameter holding one), the inserted
// field follows that many of the copies.
// Template slots: {ISBN}, {ISBN_OTHER}, {TOKEN:name} (a host-table token),
// {MEMBER:key} (a member parameter, fixed text); book rows also {TITLE},
// {AUTHOR}, {PUBLISHER}, {YEAR}, each with an optional ":value" or ":query",
// and {FIELD_CODE} / {WORD_LIST}: for the title, author and publisher that are
// not empty, in this order, their digits "1", "2", "3" and their texts each
// followed by U+0013.
#pragma once

#include "core/checker/decision.h"
#include "core/checker/pagetext.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace engine {

class RecipeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TransportSpec {
    enum class Fetch { Http, Lenient, Browser };
    enum class Method { Get, Post };
    Fetch fetch = Fetch::Http;
    Method method = Method::Get;
    QString scheme = QStringLiteral("http");  // "http" or "https"
    bool followRedirects = false;
    int maxRedirects = 14;
    int connectTimeoutMs = 0;  // 0: the client's bounded default
    int readTimeoutMs = 0;     // browser fetch: how long the page is waited for (0: 30 s)
    QString userAgent;         // empty: the client's default
    QStringList headers;       // "Name: value"
    QString cookies;           // initial cookies
    bool cookieJar = false;    // keep cookies across this site's requests
    int browser = 1;           // Browser fetch: the window's hidden browser 1..3
    bool lineWait = false;     // Browser fetch: the page is complete once its lines stop growing
    bool canonicalTags = false;  // Browser fetch: page and markers compared in canonical tag spelling
    bool windowCookies = false;  // HTTP fetch: cookies kept in the search window's store for as long as it lives
};

// Which rows a recipe's checker runs: one block per ISBN of the ISBN cell, or
// one block per row with the book's search fields.
enum class RowKind { Isbn, Book };

// How a book-row recipe prepares the ISBN it sends and whether the row's ISBN is bad.
enum class IsbnStep {
    None,         // the row-level test decides; the recipe sends no ISBN
    Full,         // trimmed, "-" removed; empty is fine, otherwise 10 or 13 characters
    Strict,       // trimmed, "-" removed; 10 or 13 characters, empty is bad
    IsbnOrTitle,  // a valid ISBN (hyphens removed), else the title template; never bad
    Plain,        // trimmed cell, hyphens kept; never bad
    FlagReset,    // never bad; the recipe sends no ISBN
    DashFree      // trimmed, "-" removed, any length; never bad
};
enum class ValueEncoding { Query, Value };
enum class HeldText { Plain, CopyCount, CopyCountNoBrackets };
enum class FieldStep { TitleNoBlanks, TitleRaw, AuthorNoTabs, PublisherNoTabs };
// The search fields a page is checked for (see Recipe::confirm and Recipe::fieldPresence).
enum class SearchField { Title, Author, Publisher, Year };

// What a bad ISBN writes.
struct GateText {
    QString text = kTextIsbnError;
    bool append = false;
};

using FormFields = std::vector<std::pair<QString, QString>>;

struct Recipe {
    QString name;     // library name: dispatch key and result column header
    QString family;   // the family file it comes from
    QString hostKey;  // host table key (the name unless shared)
    QString transportName;
    TransportSpec transport;
    QString path;     // path and query template
    FormFields form;  // POST fields (templates)
    std::map<QString, QString> params;  // {MEMBER:key} values
    CodePageRule codePage = CodePageRule::Utf8;
    Normalisation normalisation;
    Decision decision;
    FailureText failure;
    Research research = Research::Narrow;
    bool append = true;
    GateText gate;

    // Steps around the block.
    bool logRequest = false;    // the request address goes to the notepad
    bool logPage = false;       // and the page after it
    bool resetBrowser = false;  // the transport's browser leaves its page when the block ends
    bool diagnostic = false;    // Label5: "<isbn>  <length>  <0 valid | 1 not>"

    // Book rows.
    IsbnStep isbnStep = IsbnStep::None;
    bool isbnOrTitle = false;   // the title template when the ISBN step leaves no ISBN
    QString titlePath;          // GET title template
    FormFields titleForm;       // POST title fields
    ValueEncoding valueEncoding = ValueEncoding::Query;  // "query": %XX as a query component; "value": blank as "+"
    bool wholeAddressEncoding = false;  // the fixed text of the address is address-encoded
    HeldText heldText = HeldText::Plain;
    QString countKey;           // not empty: the page is JSON and this key holds the count
    QString onOrder;            // a page with the not-held and this marker is held
    std::vector<FieldStep> fieldSteps;  // changes to this recipe's own copy of the search fields
    QString yearSuffix;         // put after {YEAR} when the year is not empty
    bool titleOrNothing = false;  // keyChoice isbnOrTitleOrNone: no ISBN and no title sends nothing
    QStringList yearSuffixes;   // one per {YEAR} slot of a template, in order (in place of yearSuffix)
    std::vector<SearchField> confirm;       // a held page must also hold each of these fields (an empty one counts as found)
    std::vector<SearchField> fieldPresence; // the verdict: held when the page holds each of these fields, else not held
};

class RecipeBook {
public:
    QString group;
    RowKind rows = RowKind::Isbn;
    std::vector<Recipe> recipes;  // dispatch order

    // First recipe with this exact name, or nullptr.
    const Recipe* find(const QString& name) const;
    // Every recipe with this exact name, in order.
    std::vector<const Recipe*> findAll(const QString& name) const;
};

// A stand-alone recipe file (group, rows, tables, fields and members in one
// document). Throws RecipeError naming source and the faulty place.
RecipeBook loadRecipeBook(const QByteArray& json, const QString& source);
// A group: its common file and its family files, in that order.
struct RecipeSource {
    QByteArray json;
    QString source;  // file name for messages
};
RecipeBook loadRecipeGroup(const RecipeSource& common, const std::vector<RecipeSource>& families);

// A compiled-in group, e.g. ":/catalogues/overseas": common.json and the files it lists.
RecipeBook loadRecipeResource(const QString& groupFolder);
// The family files of a compiled-in group, in dispatch order (resource paths).
QStringList familyFiles(const QString& groupFolder);
// The built-in groups (loaded once, shared).
const RecipeBook& overseasRecipes();
const RecipeBook& universityRecipes();
const RecipeBook& publicRecipes();

} // namespace engine
