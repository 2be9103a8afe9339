// The one way a harvest job reaches its window. A job never touches a widget:
// it calls these methods from its own thread, and the window carries each call
// out on the user-interface thread and waits for it. Once the window is closed
// every call throws engine::HostGone and the job ends without touching more.
//
// Grid rows are counted with the header row (row 0); book rows start at 1.
#pragma once

#include "core/checker/checkerhost.h"

#include <QString>

namespace harvest {

// The two pages of the window: the typed ISBN list and the workbook grid.
enum class Page { List, Grid };

// The items a harvest saves.
enum class Item { Cover, Contents, Introduction, Review };

// A save option as the window shows it now: ticked or not, and its folder text.
struct ItemChoice {
    bool ticked = false;
    QString folder;
};

// Result columns of the grid.
inline constexpr int kIsbnColumn = 1;
inline constexpr int kCoverColumn = 5;
inline constexpr int kContentsColumn = 6;
inline constexpr int kIntroductionColumn = 7;
inline constexpr int kReviewColumn = 8;

class HarvestHost {
public:
    virtual ~HarvestHost() = default;

    // Run buttons of the page to their running state, and back to idle. endRun
    // is called on every way out of a run while the window exists; a failure
    // text, when not empty, is shown to the user once the buttons are back.
    virtual void beginRun(Page page) = 0;
    virtual void endRun(Page page, const QString& failure) = 0;

    // The page's save option for an item and its text-file encoding, read when needed.
    virtual ItemChoice itemChoice(Page page, Item item) = 0;
    virtual int encodingIndex(Page page) = 0;

    // The grid: its row count (header row included) and a row's ISBN cell
    // (empty for a row that no longer exists).
    virtual int gridRowCount() = 0;
    virtual QString gridIsbn(int row) = 0;
    // Writes a result cell and repaints it; a row that no longer exists is left alone.
    virtual void setGridCell(int row, int column, const QString& text) = 0;
    virtual void setCurrentRow(int row) = 0;

    virtual void setGauge(int progress) = 0;
    // Resets the gauge to 0 .. maximum at 0.
    virtual void resetGauge(int maximum) = 0;

    // The hidden request log (Memo6) and the work memos (Memo2 and Memo6).
    virtual void logRequest(const QString& entry) = 0;
    virtual void clearWorkLogs() = 0;
    // The store log (Memo9).
    virtual void logStore(const QString& entry) = 0;

    // A message box; returns once the user has closed it.
    virtual void showMessage(const QString& text) = 0;
};

} // namespace harvest
