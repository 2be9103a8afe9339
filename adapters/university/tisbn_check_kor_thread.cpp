/*
 * A recipe-checker thread over the university recipe book, or over a book the caller passes.
 * Around each recipe block it can log the request address and set a diagnostic caption before the
 * block, and reset the first browser after it, as blockSteps for that recipe asks.
 */
#include "adapters/university/tisbn_check_kor_thread.h"

#include "adapters/university/universityrecipes.h"

namespace university {

engine::LoopOptions TISBN_check_kor_Thread::loopOptions()
{
    // The status does not show the library, quotes are honoured, and the offline check is on.
    engine::LoopOptions o;
    o.statusShowsLibrary = false;
    o.honourQuotes = true;
    o.offlineCheck = true;
    return o;
}

TISBN_check_kor_Thread::TISBN_check_kor_Thread(std::shared_ptr<engine::CheckerHost> host,
                                               std::shared_ptr<const engine::HostTable> hosts,
                                               const engine::RecipeBook* recipes, QObject* parent)
    : RecipeCheckerThread(std::move(host), recipes ? *recipes : universityRecipes(), std::move(hosts),
                          loopOptions(), parent)
{
}

void TISBN_check_kor_Thread::Execute() { runRecipes(); }

void TISBN_check_kor_Thread::blockBegins(const engine::Recipe& recipe, const QString& isbn, const QString& address)
{
    const BlockSteps steps = blockSteps(recipe);
    // An empty address is never logged.
    if (steps.logRequest && !address.isEmpty())
        host().log(address);
    if (steps.diagnostic)
        host().setDiagnostic(diagnosticCaption(isbn));
}

void TISBN_check_kor_Thread::blockEnds(const engine::Recipe& recipe) noexcept
{
    // noexcept: any exception from the reset is swallowed here.
    try {
        if (blockSteps(recipe).browserReset)
            host().browserReset(engine::CheckerHost::Browser::WB1);
    } catch (...) {
        // The window is gone, or the browser could not be reached: nothing to undo.
    }
}

} // namespace university
