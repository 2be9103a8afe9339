// The checker of the domestic university catalogues: the recipe loop over the
// university recipes, with quoted ISBN pieces kept whole and the offline
// notice before each list item.
#pragma once

#include "core/checker/runloop.h"

namespace university {

class UniversityChecker : public engine::RecipeChecker {
    Q_OBJECT
public:
    // hosts null: hosts.json beside the program. recipes null: the built-in ones.
    // settings: the rows and passes of the run.
    explicit UniversityChecker(std::shared_ptr<engine::CheckerHost> host,
                               std::shared_ptr<const engine::HostTable> hosts = nullptr,
                               const engine::RecipeBook* recipes = nullptr,
                               engine::RunSettings settings = {}, QObject* parent = nullptr);

    static engine::LoopOptions loopOptions();
};

} // namespace university
