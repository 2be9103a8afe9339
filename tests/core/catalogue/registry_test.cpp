// The catalogue registry: the library table, the recipes of every group and
// the host table joined by library name. Every recipe names a library of its
// group, no name has two recipes, and every table name has a recipe except
// the few no catalogue can be searched for and the ones whose families are
// still to come (catalogues/pending.json, a list that only shrinks).
#include "core/catalogue/registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QSet>

using catalogue::CatalogueRegistry;
using catalogue::LibraryGroup;

namespace {

// Table names for which no catalogue recipe exists at all.
const QStringList kNoRecipe = {QStringLiteral("경상북도교육청상주도서관"), QStringLiteral("경상북도교육청안동도서관"),
                               QStringLiteral("경상북도교육청안동도서관용상분관"),
                               QStringLiteral("경상북도교육청안동도서관풍산분관"), QStringLiteral("부곡도서관(경기군포)")};

constexpr LibraryGroup kGroups[] = {LibraryGroup::DomesticUniversity, LibraryGroup::Public,
                                    LibraryGroup::OverseasUniversity};

// Names whose families are not built yet, by group caption.
QJsonObject pending()
{
    QFile f(QStringLiteral(COPYPROBE_PENDING_FILE));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

TEST(CatalogueRegistry, RecipesJoinTheTable)
{
    const CatalogueRegistry& reg = CatalogueRegistry::builtIn();
    EXPECT_EQ(reg.faults(), QStringList());
    // One row per built name, and a second one for the one library that asks twice.
    const QJsonObject waiting = pending();
    int recipes = 0, built = 0;
    for (LibraryGroup g : kGroups) {
        recipes += int(reg.recipes(g).recipes.size());
        built += int(reg.table().names(g).size()) - int(waiting.value(reg.table().caption(g)).toArray().size());
    }
    for (const QString& name : kNoRecipe)
        built -= reg.table().groupOf(name).has_value();
    EXPECT_EQ(recipes, built + 1);
}

TEST(CatalogueRegistry, EveryTableNameHasARecipeOrIsKnownToLackOne)
{
    const CatalogueRegistry& reg = CatalogueRegistry::builtIn();
    const QJsonObject waiting = pending();
    QSet<QString> known(kNoRecipe.begin(), kNoRecipe.end());
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        ASSERT_TRUE(reg.table().groupByCaption(it.key()).has_value()) << it.key().toStdString();
        for (const QJsonValue& v : it.value().toArray()) {
            const QString name = v.toString();
            EXPECT_EQ(reg.table().groupOf(name), reg.table().groupByCaption(it.key())) << name.toStdString();
            EXPECT_FALSE(known.contains(name)) << "listed twice: " << name.toStdString();
            known.insert(name);
        }
    }
    for (const QString& name : kNoRecipe)
        EXPECT_TRUE(reg.table().groupOf(name).has_value()) << name.toStdString();

    for (LibraryGroup g : kGroups) {
        for (const catalogue::LibraryEntry& e : reg.entries(g)) {
            if (known.contains(e.name)) {
                // A pending name that got its recipe leaves the list.
                EXPECT_TRUE(e.recipes.empty()) << "has a recipe now: " << e.name.toStdString();
            } else {
                EXPECT_FALSE(e.recipes.empty()) << "no recipe: " << e.name.toStdString();
            }
            EXPECT_EQ(e.keywordKind, reg.table().keywordKind(g, e.name));
        }
    }
}

TEST(CatalogueRegistry, FaultsOfABrokenJoinAreNamed)
{
    const QByteArray file = R"({"group": "해외대학도서관", "rows": "isbn",
        "transports": {"t": {"scheme": "http"}}, "decisions": {"d": {"shape": "oneMarker"}},
        "fields": {"transport": "t", "path": "/s?q={ISBN}", "codePage": "utf-8", "normalise": [], "decision": "d",
                   "notHeld": ["none"]},
        "members": [{"name": "MIT"}, {"name": "MIT"}, {"name": "엠아이티"}]})";
    const engine::RecipeBook overseas = engine::loadRecipeBook(file, QStringLiteral("t.json"));
    const engine::RecipeBook university = engine::loadRecipeBook(
        QByteArray(file).replace("해외대학도서관", "공공도서관"), QStringLiteral("u.json"));
    const engine::RecipeBook none;
    const CatalogueRegistry reg(catalogue::LibraryTable::builtIn(), {&university, &none, &overseas});
    const QString faults = reg.faults().join(QLatin1Char('\n'));
    EXPECT_TRUE(faults.contains(QStringLiteral("two recipes for \"MIT\""))) << faults.toStdString();
    EXPECT_TRUE(faults.contains(QStringLiteral("\"엠아이티\""))) << faults.toStdString();
    EXPECT_TRUE(faults.contains(QStringLiteral("serve the group \"국내대학도서관\""))) << faults.toStdString();
    EXPECT_EQ(reg.withoutRecipe(LibraryGroup::OverseasUniversity).size(), 19);

    engine::HostTable hosts;
    hosts.set(QStringLiteral("MIT"), engine::HostEntry{QStringLiteral("mit.invalid"), {}, false});
    EXPECT_TRUE(reg.withoutHost(LibraryGroup::OverseasUniversity, hosts).isEmpty());
    EXPECT_EQ(reg.withoutHost(LibraryGroup::DomesticUniversity, hosts), QStringList());
}
