// The public-library checker: the recipe loop over the public recipes, whose
// blocks run once per book row with the row's search fields. A failure
// outside a block writes its message into the library's column.
#pragma once

#include "core/checker/runloop.h"

namespace publiccheck {

// What a row-level failure writes before the failure's message.
inline const QString kRowFailurePrefix = QStringLiteral("오류: ");

class PublicLibraryChecker : public engine::RecipeChecker {
    Q_OBJECT
public:
    // hosts null: hosts.json beside the program. recipes null: the built-in ones.
    // settings: the rows and passes of the run.
    explicit PublicLibraryChecker(std::shared_ptr<engine::CheckerHost> host,
                                  std::shared_ptr<const engine::HostTable> hosts = nullptr,
                                  const engine::RecipeBook* recipes = nullptr,
                                  engine::RunSettings settings = {}, QObject* parent = nullptr);

    static engine::LoopOptions loopOptions();
};

} // namespace publiccheck
