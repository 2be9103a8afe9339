// The public-library checker: for every pass, every book row of the range
// and every ticked library of the chosen list, the row's search fields are
// prepared once and each recipe that carries the library's name runs.
#pragma once

#include "core/checker/checkerthread.h"
#include "core/checker/hosttable.h"
#include "core/checker/public/publicrecipe.h"

#include <memory>

namespace publiccheck {

// What a row-level failure writes before the failure's message.
inline const QString kRowFailurePrefix = QStringLiteral("오류: ");

class PublicLibraryChecker : public engine::CheckerThread {
    Q_OBJECT
public:
    // hosts null: hosts.json beside the program. recipes null: the built-in ones.
    explicit PublicLibraryChecker(std::shared_ptr<engine::CheckerHost> host,
                                     std::shared_ptr<const engine::HostTable> hosts = nullptr,
                                     const PublicRecipeBook* recipes = nullptr, QObject* parent = nullptr);

protected:
    void Execute() override;

private:
    void runRow(int pass, int row);

    const PublicRecipeBook* recipes_;
    std::shared_ptr<const engine::HostTable> hosts_;
    QString hostTableError_;
};

} // namespace publiccheck
