#include "core/checker/overseaschecker.h"

namespace engine {

OverseasChecker::OverseasChecker(std::shared_ptr<CheckerHost> host, std::shared_ptr<const HostTable> hosts,
                                       QObject* parent)
    : RecipeChecker(std::move(host), overseasRecipes(), std::move(hosts), LoopOptions{true, false}, parent)
{
}

void OverseasChecker::Execute() { runRecipes(); }

} // namespace engine
