// One block: one recipe run for one book row (and, for ISBN rows, one ISBN of
// its cell): the request, the page, the decision and the write into the
// library's result cell, with the steps around it.
#pragma once

#include "core/checker/checkerhost.h"
#include "core/checker/checkerthread.h"
#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"
#include "core/checker/request.h"

#include <functional>
#include <map>
#include <memory>

namespace platform {
class CookieJar;
}

namespace engine {

// The failure message of a cell whose library has no configured host.
inline const QString kNoHostMessage = QStringLiteral("no catalogue host configured");

// What the row step hands a block.
struct BlockInput {
    int pass = 1;
    int row = 1;
    QString isbnCell;    // grid column 2 as it is (the append rule reads it)
    SlotValues values;
    bool badIsbn = false;   // the recipe writes its ISBN-gate text
    bool useTitle = false;  // the recipe's title template, when it has one
    // A later row of the same library: in a cell that is not appended to, the
    // verdict an earlier row decided stays unless this row finds the book held.
    bool keepDecided = false;
};

// What lives as long as a run.
struct BlockState {
    std::map<QString, std::unique_ptr<platform::CookieJar>> jars;  // by host key
    int lastColumn = -1;  // the result column the last block looked up
    QString library;      // the chosen library the row is at (named when a failure ends the row)
    BlockState();
    ~BlockState();
};

// Runs one block. Writes at most the library's own result cell (and the
// notepad and diagnostic caption when the recipe asks). Every failure of the
// request, page and decision becomes the recipe's failure text; a stop during
// a transfer throws RunStopped, a window that went away HostGone. When the
// recipe resets its browser, it does so however the block ends.
void runSiteBlock(const Recipe& recipe, const BlockInput& in, CheckerHost& host, const HostTable& hosts,
                  const std::function<bool()>& abort, BlockState& state);

// "<isbn>  <length>  <0 valid | 1 not>"
QString diagnosticCaption(const QString& isbn);

} // namespace engine
