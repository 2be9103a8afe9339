/*
 * Makes the university checker: the shared recipe loop with quotes honoured and the offline check
 * on, over a given book or the built-in table.
 */
#include "core/checker/university/universitychecker.h"

namespace university {

engine::LoopOptions UniversityChecker::loopOptions()
{
    engine::LoopOptions o;
    o.honourQuotes = true;
    o.offlineCheck = true;
    return o;
}

UniversityChecker::UniversityChecker(std::shared_ptr<engine::CheckerHost> host,
                                     std::shared_ptr<const engine::HostTable> hosts,
                                     const engine::RecipeBook* recipes, engine::RunSettings settings,
                                     QObject* parent)
    : RecipeChecker(std::move(host), recipes ? *recipes : engine::universityRecipes(), std::move(hosts), loopOptions(),
                    settings, parent)
{
}

} // namespace university
