// A checker that runs recipes by ISBN: for each pass, each row of the range,
// each chosen library and each ISBN of the row, the recipes whose library
// name equals the (ticked) item. The overseas checker is this loop over the
// overseas recipes; other recipe-driven checkers reuse it with their books.
#pragma once

#include "core/checker/checkerthread.h"
#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"

#include <memory>

namespace engine {

// "총 검색횟수 N 회 중, P 회째 복본검색 중입니다......"
QString passCaption(int lastPass, int pass);
// "<row>   /   <rows>"
QString rowCaption(int row, int lastRow);

// What differs between the recipe-driven checkers' loops.
struct LoopOptions {
    bool statusShowsLibrary = false;  // Edit1 shows the library before each query
    bool honourQuotes = false;        // quoted ISBN pieces keep their commas
    bool offlineCheck = false;        // before each list item: offline notice when offline
};

// Warning shown once at the start of a run, followed by the library names.
inline const QString kMissingHostsWarning = QStringLiteral("검색 주소가 설정되지 않은 도서관: ");
// The failure message of a cell whose library has no configured host.
inline const QString kNoHostMessage = QStringLiteral("no catalogue host configured");

class RecipeChecker : public CheckerThread {
    Q_OBJECT
public:
    // hosts null: the host table beside the program (hosts.json).
    RecipeChecker(std::shared_ptr<CheckerHost> host, const RecipeBook& recipes,
                        std::shared_ptr<const HostTable> hosts, LoopOptions options, QObject* parent = nullptr);

protected:
    // The run: start step, range and passes, rows, end step.
    void runRecipes();

    // Steps of a checker's own around each site block (a recipe run for one list
    // item and ISBN). blockBegins runs before the result column is looked up, with
    // the request address (empty when the library has no configured host);
    // blockEnds runs once the block has ended, however it ended, and must not throw.
    virtual void blockBegins(const Recipe& recipe, const QString& isbn, const QString& address)
    {
        (void)recipe;
        (void)isbn;
        (void)address;
    }
    virtual void blockEnds(const Recipe& recipe) noexcept { (void)recipe; }

private:
    void runRow(int pass, int row, struct RunState& state);
    void queryCell(int pass, int row, const QString& isbnCell, const QString& item, const QString& isbn,
                   const Recipe& recipe, struct RunState& state);

    const RecipeBook& recipes_;
    std::shared_ptr<const HostTable> hosts_;
    QString hostTableError_;
    LoopOptions options_;
};

} // namespace engine
