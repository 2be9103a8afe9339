/*
 * Sets up the generic recipe checker for public libraries: the loop options carry the row-failure
 * prefix, and the constructor passes host, recipe book, host table and settings to the base class.
 */
#include "core/checker/public/publiclibrarychecker.h"

namespace publiccheck {

engine::LoopOptions PublicLibraryChecker::loopOptions()
{
    engine::LoopOptions o;
    o.rowFailurePrefix = kRowFailurePrefix;
    return o;
}

PublicLibraryChecker::PublicLibraryChecker(std::shared_ptr<engine::CheckerHost> host,
                                           std::shared_ptr<const engine::HostTable> hosts,
                                           const engine::RecipeBook* recipes, engine::RunSettings settings,
                                           QObject* parent)
    : RecipeChecker(std::move(host), recipes ? *recipes : engine::publicRecipes(), std::move(hosts), loopOptions(),
                    settings, parent)
{
}

} // namespace publiccheck
