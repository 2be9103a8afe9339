// The catalogue registry: the library table, the recipes of every group and
// the host table joined by library name. Every recipe names a library of its
// group, no name has two recipes, and every table name has a recipe except
// the few no catalogue can be searched for.
#include "core/catalogue/registry.h"

#include <gtest/gtest.h>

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

} // namespace

TEST(CatalogueRegistry, RecipesJoinTheTable)
{
    const CatalogueRegistry& reg = CatalogueRegistry::builtIn();
    EXPECT_EQ(reg.faults(), QStringList());
    // One row per served name, and a second one for the one library that asks twice.
    int recipes = 0, built = 0;
    for (LibraryGroup g : kGroups) {
        recipes += int(reg.recipes(g).recipes.size());
        built += int(reg.table().names(g).size());
    }
    for (const QString& name : kNoRecipe)
        built -= reg.table().groupOf(name).has_value();
    EXPECT_EQ(recipes, built + 1);
}

TEST(CatalogueRegistry, EveryTableNameHasARecipeOrIsKnownToLackOne)
{
    const CatalogueRegistry& reg = CatalogueRegistry::builtIn();
    const QSet<QString> known(kNoRecipe.begin(), kNoRecipe.end());
    for (const QString& name : kNoRecipe)
        EXPECT_TRUE(reg.table().groupOf(name).has_value()) << name.toStdString();

    for (LibraryGroup g : kGroups) {
        for (const catalogue::LibraryEntry& e : reg.entries(g)) {
            if (known.contains(e.name)) {
                EXPECT_TRUE(e.recipes.empty()) << "has a recipe: " << e.name.toStdString();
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
