#include "core/checker/university/universitychecker.h"

#include "core/checker/university/universityrecipes.h"

namespace university {

engine::LoopOptions UniversityChecker::loopOptions()
{
    engine::LoopOptions o;
    o.statusShowsLibrary = false;
    o.honourQuotes = true;
    o.offlineCheck = true;
    return o;
}

UniversityChecker::UniversityChecker(std::shared_ptr<engine::CheckerHost> host,
                                               std::shared_ptr<const engine::HostTable> hosts,
                                               const engine::RecipeBook* recipes, QObject* parent)
    : RecipeChecker(std::move(host), recipes ? *recipes : universityRecipes(), std::move(hosts),
                          loopOptions(), parent)
{
}

void UniversityChecker::Execute() { runRecipes(); }

void UniversityChecker::blockBegins(const engine::Recipe& recipe, const QString& isbn, const QString& address)
{
    const BlockSteps steps = blockSteps(recipe);
    if (steps.logRequest && !address.isEmpty())
        host().log(address);
    if (steps.diagnostic)
        host().setDiagnostic(diagnosticCaption(isbn));
}

void UniversityChecker::blockEnds(const engine::Recipe& recipe) noexcept
{
    try {
        if (blockSteps(recipe).browserReset)
            host().browserReset(engine::CheckerHost::Browser::WB1);
    } catch (...) {
        // The window is gone, or the browser could not be reached: nothing to undo.
    }
}

} // namespace university
