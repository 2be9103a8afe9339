// The one run loop of the recipe checkers: for each pass, each book row of
// the range and each ticked library of the chosen list, the blocks of the
// recipes that carry the library's name. How a row becomes blocks is the
// row step of the recipes' kind: ISBN rows run a block per ISBN of the ISBN
// cell (overseas and university catalogues), book rows a block per recipe
// with the book's search fields (public libraries).
#pragma once

#include "core/checker/checkerthread.h"
#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"
#include "core/checker/runrange.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace engine {

// "총 검색횟수 N 회 중, P 회째 복본검색 중입니다......"
QString passCaption(int lastPass, int pass);
// "<row>   /   <rows>"
QString rowCaption(int row, int lastRow);

// What differs between the checkers' loops.
struct LoopOptions {
    bool statusShowsLibrary = false;  // ISBN rows: Edit1 shows the library before each query
    bool honourQuotes = false;        // ISBN rows: quoted ISBN pieces keep their commas
    bool offlineCheck = false;        // ISBN rows: before each list item, the offline notice when offline
    // Not empty: a failure outside a block writes this and its message into the
    // result column the row's last block looked up.
    QString rowFailurePrefix;
};

// The warning shown once at the start of a run about the ticked libraries it
// cannot search, in two lists. The first names the libraries that have a
// recipe but no entry in hosts.json, or an entry without a token their address
// needs; each name is followed by the entry's key when that is not the name
// itself and by the missing tokens. The second names the libraries without a
// recipe. An empty list is left out; both empty, no warning. A list of more than a
// few libraries names the first few and counts the rest ("… 외 N곳"); the warning's
// details then hold every list whole.
inline const QString kNoHostEntryWarning = QStringLiteral("hosts.json에 주소나 토큰이 없는 도서관: ");
inline const QString kNoSearchMethodWarning = QStringLiteral("검색 방법이 없는 도서관: ");
// While hosts.json cannot be read no library has an address: the warning gives the
// reason the table gives (HostTable::readFailure) followed by this line, in place
// of the list of libraries without an entry.
inline const QString kHostFileUnreadableWarning =
    QStringLiteral("이 파일을 고칠 때까지 도서관 주소를 알 수 없어 선택한 도서관은 검색되지 않습니다.");

class RecipeChecker : public CheckerThread {
    Q_OBJECT
public:
    // hosts null: the host table beside the program (hosts.json). settings: the
    // rows and passes of the run, fixed for its whole length.
    RecipeChecker(std::shared_ptr<CheckerHost> host, const RecipeBook& recipes, std::shared_ptr<const HostTable> hosts,
                  LoopOptions options, RunSettings settings = {}, QObject* parent = nullptr);

protected:
    void Execute() override;

private:
    void runPasses(CheckerHost& h);
    void warnUnsearchable(CheckerHost& h);
    void runRow(int pass, int row, struct BlockState& state);
    void runIsbnRow(int pass, int row, CheckerHost& h, BlockState& state);
    void runBookRow(int pass, int row, CheckerHost& h, BlockState& state);

    const RecipeBook& recipes_;
    std::shared_ptr<const HostTable> hosts_;
    LoopOptions options_;
    const RunSettings settings_;
};

} // namespace engine
