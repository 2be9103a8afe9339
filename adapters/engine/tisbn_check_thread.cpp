/*
 * A recipe-checker thread over overseasRecipes(); its whole run is the base class's recipe loop.
 */
#include "adapters/engine/tisbn_check_thread.h"

namespace engine {

TISBN_check_Thread::TISBN_check_Thread(std::shared_ptr<CheckerHost> host, std::shared_ptr<const HostTable> hosts,
                                       QObject* parent)
    : RecipeCheckerThread(std::move(host), overseasRecipes(), std::move(hosts), LoopOptions{true, false}, parent)
{
}

void TISBN_check_Thread::Execute() { runRecipes(); }

} // namespace engine
