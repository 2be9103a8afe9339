/*
 * Implements every HarvestHost call by wrapping it in a lambda that onWindow hands to
 * platform::WindowCalls, which runs the lambda against the HarvestWindow and gives its value back
 * to the job. The lambdas capture their arguments by value, so each queued call carries its own
 * copies instead of referring back into the calling job's stack.
 */
#include "gui/harvest/windowharvesthost.h"

#include "core/harvest/harvestgrid.h"
#include "gui/harvest/harvestwindow.h"
#include "gui/widgets/messagebox.h"

namespace harvest {

void WindowHarvestHost::beginRun(Page page)
{
    onWindow([page](HarvestWindow& w) { w.runBegins(page); });
}

void WindowHarvestHost::endRun(Page page, const QString& failure)
{
    onWindow([page, failure](HarvestWindow& w) { w.runEnds(page, failure); });
}

ItemChoice WindowHarvestHost::itemChoice(Page page, Item item)
{
    // Value-returning calls like this one pass the window's answer back through onWindow's return
    // value.
    return onWindow([page, item](HarvestWindow& w) { return w.itemChoice(page, item); });
}

int WindowHarvestHost::encodingIndex(Page page)
{
    return onWindow([page](HarvestWindow& w) { return w.encodingIndex(page); });
}

int WindowHarvestHost::gridRowCount()
{
    return onWindow([](HarvestWindow& w) { return w.grid().gridRowCount(); });
}

QString WindowHarvestHost::gridIsbn(int row)
{
    // The ISBN is read from the grid's kIsbnColumn in the given row.
    return onWindow([row](HarvestWindow& w) { return w.grid().cellText(row, kIsbnColumn); });
}

void WindowHarvestHost::setGridCell(int row, int column, const QString& text)
{
    onWindow([row, column, text](HarvestWindow& w) { w.grid().setCellText(row, column, text); });
}

void WindowHarvestHost::setCurrentRow(int row)
{
    onWindow([row](HarvestWindow& w) { w.setCurrentGridRow(row); });
}

void WindowHarvestHost::setGauge(int progress)
{
    onWindow([progress](HarvestWindow& w) { w.setProgress(progress); });
}

void WindowHarvestHost::resetGauge(int maximum)
{
    onWindow([maximum](HarvestWindow& w) { w.resetProgress(maximum); });
}

void WindowHarvestHost::logRequest(const QString& entry)
{
    onWindow([entry](HarvestWindow& w) { w.appendRequestLog(entry); });
}

void WindowHarvestHost::clearWorkLogs()
{
    onWindow([](HarvestWindow& w) { w.clearWorkLogs(); });
}

void WindowHarvestHost::logStore(const QString& entry)
{
    onWindow([entry](HarvestWindow& w) { w.appendStoreLog(entry); });
}

void WindowHarvestHost::showMessage(const QString& text)
{
    // The window is passed as the message's parent.
    onWindow([text](HarvestWindow& w) { platform::showMessage(text, &w); });
}

} // namespace harvest
