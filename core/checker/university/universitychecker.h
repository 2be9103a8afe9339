// The checker of the domestic university catalogues: the recipe loop over the
// university recipes, with quoted ISBN pieces kept whole, the offline notice
// before each list item, and the extra block steps of single rows (request
// logging, diagnostic caption, browser reset).
#pragma once

#include "core/checker/runloop.h"

namespace university {

class UniversityChecker : public engine::RecipeChecker {
    Q_OBJECT
public:
    // hosts null: hosts.json beside the program. recipes null: the built-in table.
    explicit UniversityChecker(std::shared_ptr<engine::CheckerHost> host,
                                    std::shared_ptr<const engine::HostTable> hosts = nullptr,
                                    const engine::RecipeBook* recipes = nullptr, QObject* parent = nullptr);

    static engine::LoopOptions loopOptions();

protected:
    void Execute() override;
    void blockBegins(const engine::Recipe& recipe, const QString& isbn, const QString& address) override;
    void blockEnds(const engine::Recipe& recipe) noexcept override;
};

} // namespace university
