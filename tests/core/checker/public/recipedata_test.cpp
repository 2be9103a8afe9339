// The public recipe data: names, failure results and re-search forms against
// the library table and the failure-result assignment, and the loader's
// refusals.
#include "core/checker/recipe.h"
#include "core/catalogue/librarytable.h"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

using namespace engine;

namespace {

// Failure result of each library name by the assignment (see failure_results.json).
std::map<QString, QString> assignedKinds(QStringList* wide)
{
    QFile f(QStringLiteral(":/publictest/failure_results.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const nlohmann::json o = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    std::map<QString, QString> out;
    for (auto it = o.begin(); it != o.end(); ++it) {
        for (const nlohmann::json& n : it.value()) {
            const QString name = QString::fromStdString(n.get<std::string>());
            if (it.key() == "wide")
                *wide << name;
            else
                out[name] = QString::fromStdString(it.key());
        }
    }
    return out;
}

QString kindOf(const engine::FailureText& f)
{
    if (f.text == engine::kTextResearch && !f.withMessage)
        return f.append ? QStringLiteral("retryAppend") : QStringLiteral("retry");
    if (f.append)
        return QStringLiteral("appending %1").arg(f.text);
    if (f.withMessage)
        return QStringLiteral("errorText:") + f.text;
    if (f.text == QStringLiteral("오류"))
        return QStringLiteral("errorMark");
    return QStringLiteral("errorMark:") + f.text;
}

// The table's name for a name the assignment writes differently.
QString tableName(const QString& name)
{
    return name == QStringLiteral("동작약수작은도서관") ? QStringLiteral("약수작은도서관") : name;
}

// Public table names no catalogue recipe exists for.
const QStringList kNoCatalogue = {QStringLiteral("경상북도교육청상주도서관"), QStringLiteral("경상북도교육청안동도서관"),
                                  QStringLiteral("경상북도교육청안동도서관용상분관"),
                                  QStringLiteral("경상북도교육청안동도서관풍산분관"), QStringLiteral("부곡도서관(경기군포)")};

} // namespace

TEST(RecipeData, EveryRecipeIsAPublicLibraryOfTheTableWithItsAssignedFailureResult)
{
    const RecipeBook& book = publicRecipes();
    ASSERT_EQ(book.group, QStringLiteral("공공도서관"));
    const catalogue::LibraryTable& table = catalogue::LibraryTable::builtIn();
    const QStringList publicNames = table.names(catalogue::LibraryGroup::Public);
    QStringList wide;
    const std::map<QString, QString> kinds = assignedKinds(&wide);
    ASSERT_EQ(kinds.size(), 611u);

    std::map<QString, QString> byTableName;
    for (const auto& [name, kind] : kinds)
        byTableName[tableName(name)] = kind;

    std::set<QString> seen;
    for (const Recipe& r : book.recipes) {
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_TRUE(publicNames.contains(r.name));
        EXPECT_TRUE(seen.insert(r.name).second) << "one recipe per name";
        ASSERT_TRUE(byTableName.count(r.name));
        EXPECT_EQ(kindOf(r.failure), byTableName.at(r.name));
        const bool isWide = r.research == engine::Research::Wide;
        EXPECT_EQ(isWide, wide.contains(r.name));
        // Appending retry goes with appended verdicts and nothing else does.
        EXPECT_EQ(r.failure.append, r.append);
    }
    // Every table name that is not known to have no catalogue is served.
    EXPECT_EQ(book.recipes.size(), std::size_t(publicNames.size() - kNoCatalogue.size()));

    // Names of the assignment that the table does not hold are never built.
    QStringList absent;
    for (const auto& [name, kind] : byTableName)
        if (!publicNames.contains(name)) {
            absent << name;
            EXPECT_FALSE(seen.count(name)) << name.toStdString();
        }
    EXPECT_EQ(absent.size(), 7) << absent.join(QStringLiteral(", ")).toStdString();
}

// The table is complete: 604 served names with one recipe each, and only the
// five names without a catalogue left, which a run names in its start warning.
TEST(RecipeData, WholePublicTableGate)
{
    const RecipeBook& book = publicRecipes();
    const QStringList publicNames = catalogue::LibraryTable::builtIn().names(catalogue::LibraryGroup::Public);
    std::set<QString> served;
    for (const Recipe& r : book.recipes)
        EXPECT_TRUE(served.insert(r.name).second) << "two recipes: " << r.name.toStdString();
    QStringList unserved;
    for (const QString& name : publicNames)
        if (!served.count(name))
            unserved << name;
    QStringList expected = kNoCatalogue;
    expected.sort();
    unserved.sort();
    EXPECT_EQ(unserved, expected);
    EXPECT_EQ(served.size(), 604u);
    EXPECT_EQ(publicNames.size(), 609);
}

TEST(RecipeData, LoaderRefusesUnsoundRows)
{
    const QByteArray head = R"({"group": "g", "rows": "book", "defaults": {"codePage": "utf-8"},
        "transports": {"http": {"scheme": "http"}, "post": {"scheme": "http", "method": "POST"}},
        "decisions": {"d": {"shape": "countDigit", "side": "before", "zero": "undecided"}},
        "members": [)";
    auto load = [&](const char* row) {
        return loadRecipeBook(head + QByteArray(row) + "]}", QStringLiteral("test.json"));
    };
    const char* good = R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"],
        "notHeld": ["n"], "isbnStep": "full", "path": "/s?i={ISBN}&t={TITLE:value}&k={TOKEN:s}"})";
    EXPECT_NO_THROW(load(good));
    const char* bad[] = {
        // The ISBN only with an ISBN step of its own.
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "path": "/s?i={ISBN}"})",
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "isbnStep": "flagReset", "path": "/s?i={ISBN}"})",
        R"({"name": "a", "transport": "post", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "path": "/s", "form": [["i", "{ISBN}"]]})",
        // Unknown slots, steps and fields.
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "path": "/s?t={TITEL}"})",
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "isbnStep": "loose", "path": "/s"})",
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "repeats": 2, "path": "/s"})",
        // A decision or the JSON rule, not both, not neither.
        R"({"name": "a", "transport": "http", "normalise": [], "path": "/s"})",
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "countKey": "totalbookCount", "path": "/s"})",
        // A title template only with the ISBN-or-title choice, and the other way round.
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "titlePath": "/t", "path": "/s"})",
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "isbnStep": "isbnOrTitle", "keyChoice": "isbnOrTitle", "path": "/s?i={ISBN}"})",
        // Member parameters: each one used, each one given.
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "path": "/s?k={MEMBER:k}"})",
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "path": "/s", "params": {"k": "1"}})",
        // The title template only after a step that reads the ISBN.
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "isbnStep": "none", "keyChoice": "isbnOrTitleOrNone", "path": "/s", "titlePath": "/t"})",
        // One year suffix per {YEAR} slot, and not both forms.
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "path": "/s?a={YEAR}&b={YEAR}", "yearSuffixes": [".01.01"]})",
        R"({"name": "a", "transport": "http", "normalise": [], "decision": "d", "held": ["h"], "notHeld": ["n"], "path": "/s?a={YEAR}", "yearSuffixes": [".01.01"], "yearSuffix": "x"})",
    };
    for (const char* row : bad)
        EXPECT_THROW(load(row), engine::RecipeError) << row;
}
