// Site recipes as data: how to ask one library's catalogue about one ISBN and
// how to read the verdict. Recipes live in JSON files compiled in as
// resources (recipes/*.json) and are validated when loaded.
//
// File layout (every object rejects keys it does not know):
//   group         caption of the library group the file serves
//   defaults      recipe fields every row starts from
//   transports    name -> request options (see TransportSpec)
//   squeezeLists  name -> ordered list of texts removed from the page
//   markerSets    name -> {"held": [...], "notHeld": [...]}
//   decisions     name -> {"shape", "side", "zero"}
//   families      name -> recipe fields shared by member rows
//   libraries     member rows: recipe fields plus "name" (and "family")
// Recipe fields: hostKey, transport, path, form, codePage ("utf-8" |
// "detected"), normalise (list of "stripTags", "lowerCase" or squeeze-list
// names, in order), markers (a marker set), held / notHeld (override the
// set's lists), decision, failure {text, withMessage, append}, research
// ("narrow" | "wide"), append (bool). A row takes defaults, then its family,
// then its own fields. Address templates and markers may hold {ISBN}; address
// templates also {ISBN_OTHER} and {TOKEN:name} (a token of the host table).
#pragma once

#include "core/checker/decision.h"
#include "core/checker/pagetext.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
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
    int readTimeoutMs = 0;
    QString userAgent;         // empty: the client's default
    QStringList headers;       // "Name: value"
    QString cookies;           // initial cookies
    bool cookieJar = false;    // keep cookies across this site's requests
    int browser = 1;           // Browser fetch: the window's hidden browser 1..3
};

struct Recipe {
    QString name;     // library name: dispatch key and result column header
    QString hostKey;  // host table key (the name unless shared)
    QString transportName;
    TransportSpec transport;
    QString path;     // path and query template
    std::vector<std::pair<QString, QString>> form;  // POST fields (templates)
    CodePageRule codePage = CodePageRule::Utf8;
    Normalisation normalisation;
    Decision decision;
    FailureText failure;
    Research research = Research::Narrow;
    bool append = true;
    // The fields of a SchemaExtension, as a JSON object text ("{}" when none).
    QByteArray extra = QByteArrayLiteral("{}");
};

// Further recipe fields and template slots a checker's own files carry. The
// loader accepts them in defaults, families and rows, merges them like the
// common fields and keeps them in Recipe::extra for that checker to read.
struct SchemaExtension {
    std::set<std::string> keys;  // further recipe fields
    QStringList slotNames;       // further slot names allowed in templates and markers
    bool decisionOptional = false;  // a row may go without "decision" (its own rule decides)
};

class RecipeBook {
public:
    QString group;
    std::vector<Recipe> recipes;  // file order

    // First recipe with this exact name, or nullptr.
    const Recipe* find(const QString& name) const;
    // Every recipe with this exact name, in order.
    std::vector<const Recipe*> findAll(const QString& name) const;
};

// Parses and validates; throws RecipeError naming source and the faulty place.
RecipeBook loadRecipeBook(const QByteArray& json, const QString& source);
RecipeBook loadRecipeBook(const QByteArray& json, const QString& source, const SchemaExtension& extension);
// Loads a compiled-in file, e.g. ":/catalogues/overseas/overseas.json".
RecipeBook loadRecipeResource(const QString& resourcePath);
// The overseas catalogues (loaded once, shared).
const RecipeBook& overseasRecipes();

} // namespace engine
