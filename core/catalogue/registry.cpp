/*
 * Joins the library table to the three groups' recipe books, using the library name as the key.
 * entries pairs each table name, in picker order, with its keyword kind and the recipes findAll
 * returns for it, and withoutRecipe and withoutHost filter those entries. faults checks each
 * group's recipe book against the table and reports each mismatch as one text line. builtIn builds
 * a single shared registry on its first call, from the built-in table and recipe books.
 */
#include "core/catalogue/registry.h"

#include <QHash>
#include <QSet>

namespace catalogue {

namespace {
// Group order walked by faults; it matches the index order of recipes_, which recipes(group) reads
// by the enum's int value.
constexpr LibraryGroup kGroups[] = {LibraryGroup::DomesticUniversity, LibraryGroup::Public,
                                    LibraryGroup::OverseasUniversity};
}

const CatalogueRegistry& CatalogueRegistry::builtIn()
{
    // A function-local static, built on the first call only; C++ makes that initialisation
    // thread-safe.
    static const CatalogueRegistry registry(
        LibraryTable::builtIn(),
        {&engine::universityRecipes(), &engine::publicRecipes(), &engine::overseasRecipes()});
    return registry;
}

CatalogueRegistry::CatalogueRegistry(const LibraryTable& table, std::array<const engine::RecipeBook*, 3> recipes)
    : table_(table), recipes_(recipes)
{
}

QString CatalogueRegistry::recipeFolder(LibraryGroup group)
{
    // There is no default case, so OverseasUniversity and any value outside the enumerators both
    // reach the overseas folder below.
    switch (group) {
    case LibraryGroup::DomesticUniversity:
        return QStringLiteral(":/catalogues/university");
    case LibraryGroup::Public:
        return QStringLiteral(":/catalogues/public");
    case LibraryGroup::OverseasUniversity:
        break;
    }
    return QStringLiteral(":/catalogues/overseas");
}

std::vector<LibraryEntry> CatalogueRegistry::entries(LibraryGroup group) const
{
    std::vector<LibraryEntry> out;
    for (const QString& name : table_.names(group))
        out.push_back({name, group, table_.keywordKind(group, name), recipes(group).findAll(name)});
    return out;
}

QStringList CatalogueRegistry::withoutRecipe(LibraryGroup group) const
{
    QStringList out;
    for (const LibraryEntry& e : entries(group))
        if (e.recipes.empty())
            out << e.name;
    return out;
}

QStringList CatalogueRegistry::withoutHost(LibraryGroup group, const engine::HostTable& hosts) const
{
    QStringList out;
    for (const LibraryEntry& e : entries(group))
        for (const engine::Recipe* r : e.recipes)
            if (!hosts.find(r->hostKey)) {
                out << e.name;
                break;
            }
    return out;
}

QStringList CatalogueRegistry::faults() const
{
    QStringList out;
    for (LibraryGroup group : kGroups) {
        const engine::RecipeBook& book = recipes(group);
        // The book's own group caption must equal the table caption for the slot it sits in, which
        // catches a book passed at the wrong array position.
        if (book.group != table_.caption(group))
            out << QStringLiteral("recipes of \"%1\" serve the group \"%2\"").arg(book.group, table_.caption(group));
        const QStringList names = table_.names(group);
        QHash<QString, const engine::Recipe*> seen;
        for (const engine::Recipe& r : book.recipes) {
            if (!names.contains(r.name))
                out << QStringLiteral("%1: recipe \"%2\" (family %3) names no library of the group")
                           .arg(book.group, r.name, r.family);
            // A library may ask its catalogue in two rows of one family, each its own way.
            if (const engine::Recipe* first = seen.value(r.name)) {
                // A second recipe for a name is a fault if its family differs, or if it repeats
                // the first one's path and form; e.g. family A with path /x, then family A with
                // path /y, passes, while family B is flagged.
                if (first->family != r.family || (first->path == r.path && first->form == r.form))
                    out << QStringLiteral("%1: two recipes for \"%2\"").arg(book.group, r.name);
            } else {
                // Only the first recipe of each name is stored, so every later recipe of that name
                // is compared with the first one, not with its neighbour.
                seen.insert(r.name, &r);
            }
        }
    }
    return out;
}

} // namespace catalogue
