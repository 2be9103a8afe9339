// The catalogue as one joined whole: the library table (picker order, groups,
// keyword kinds), each group's site recipes and, for a run, the host table.
// A library name is the key that joins them; the registry says where the join
// breaks.
#pragma once

#include "core/catalogue/librarytable.h"
#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"

#include <QStringList>

#include <array>
#include <vector>

namespace catalogue {

struct LibraryEntry {
    QString name;
    LibraryGroup group = LibraryGroup::DomesticUniversity;
    QString keywordKind;                          // the picker's hint
    std::vector<const engine::Recipe*> recipes;   // dispatch order; empty: no way to search it
};

class CatalogueRegistry {
public:
    // The built-in table and recipes (built once, shared).
    static const CatalogueRegistry& builtIn();
    // recipes: one book per group, in LibraryGroup order; they must outlive the registry.
    CatalogueRegistry(const LibraryTable& table, std::array<const engine::RecipeBook*, 3> recipes);

    const LibraryTable& table() const { return table_; }
    const engine::RecipeBook& recipes(LibraryGroup group) const { return *recipes_[int(group)]; }
    // The compiled-in folder of a group's recipe files, e.g. ":/catalogues/public".
    static QString recipeFolder(LibraryGroup group);

    // Every table name of the group in picker order, with its recipes.
    std::vector<LibraryEntry> entries(LibraryGroup group) const;
    // Table names of the group that no recipe carries.
    QStringList withoutRecipe(LibraryGroup group) const;
    // Table names of the group whose recipes have no entry in hosts.
    QStringList withoutHost(LibraryGroup group, const engine::HostTable& hosts) const;
    // Where the join breaks: a recipe whose name its group's table does not
    // hold, a recipe book of another group, a name with two recipes (unless two
    // rows of one family that each send their own request). One line each.
    QStringList faults() const;

private:
    const LibraryTable& table_;
    std::array<const engine::RecipeBook*, 3> recipes_;
};

} // namespace catalogue
