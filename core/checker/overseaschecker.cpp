/*
 * Builds the overseas checker as a RecipeChecker over the given recipes, or overseasRecipes() when
 * none are given, with loop options that show the queried library in the status field.
 */
#include "core/checker/overseaschecker.h"

namespace engine {

LoopOptions OverseasChecker::loopOptions()
{
    LoopOptions o;
    o.statusShowsLibrary = true;
    return o;
}

OverseasChecker::OverseasChecker(std::shared_ptr<CheckerHost> host, std::shared_ptr<const HostTable> hosts,
                                 const RecipeBook* recipes, RunSettings settings, QObject* parent)
    : RecipeChecker(std::move(host), recipes ? *recipes : overseasRecipes(), std::move(hosts), loopOptions(), settings,
                    parent)
{
}

} // namespace engine
