// A harvest host without a window: records what a job reports and answers
// from fields the test fills. Safe to call from the job's thread.
#pragma once

#include "core/harvest/harvesthost.h"

#include <QStringList>

#include <functional>
#include <map>
#include <mutex>

namespace testsupport {

// Each member locks m_, so calls from the test thread and the job's thread never touch the fields
// at the same time.
class FakeHarvestHost : public harvest::HarvestHost {
public:
    // --- what the job reads ------------------------------------------------------
    void choose(harvest::Page page, harvest::Item item, const QString& folder)
    {
        std::lock_guard lock(m_);
        // This marks the item as chosen with its folder; choosing the same page and item again
        // overwrites it.
        choices_[{page, item}] = {true, folder};
    }
    void untick(harvest::Page page, harvest::Item item)
    {
        std::lock_guard lock(m_);
        // After this, itemChoice returns a default-constructed ItemChoice for the pair.
        choices_.erase({page, item});
    }
    void setEncoding(int index)
    {
        std::lock_guard lock(m_);
        encoding_ = index;
    }
    void setGridIsbns(const QStringList& isbns)
    {
        std::lock_guard lock(m_);
        isbns_ = isbns;
    }
    // Runs on the job's thread after each gauge step (a test's hook).
    std::function<void(int progress)> onGauge;

    // --- what the job reported ----------------------------------------------------
    struct Record {
        bool begun = false;
        bool ended = false;
        QString failure;
        // Every setGauge value, in the order the job reported it.
        QList<int> gauge;
        QList<int> currentRows;
        // Only the last text set for each (row, column) is kept.
        std::map<std::pair<int, int>, QString> cells;
        QStringList requestLog;
        QStringList storeLog;
        QStringList messages;
        // The number of clearWorkLogs calls, since the cleared request log alone cannot show them.
        int clears = 0;
    };
    // This returns a copy taken under the lock, so a test can check a consistent snapshot while
    // the job is still running.
    Record record() const
    {
        std::lock_guard lock(m_);
        return r_;
    }

    // --- harvest::HarvestHost --------------------------------------------------------
    void beginRun(harvest::Page) override { locked([&] { r_.begun = true; }); }
    void endRun(harvest::Page, const QString& failure) override
    {
        locked([&] {
            r_.ended = true;
            r_.failure = failure;
        });
    }
    harvest::ItemChoice itemChoice(harvest::Page page, harvest::Item item) override
    {
        std::lock_guard lock(m_);
        const auto it = choices_.find({page, item});
        return it == choices_.end() ? harvest::ItemChoice{} : it->second;
    }
    int encodingIndex(harvest::Page) override
    {
        std::lock_guard lock(m_);
        return encoding_;
    }
    // Row 0 is counted but holds no ISBN. For example, with {"a","b"} the count is 3, gridIsbn(2)
    // is "b", and gridIsbn(0) or gridIsbn(3) is empty.
    int gridRowCount() override
    {
        std::lock_guard lock(m_);
        return int(isbns_.size()) + 1;
    }
    QString gridIsbn(int row) override
    {
        std::lock_guard lock(m_);
        return row >= 1 && row <= isbns_.size() ? isbns_[row - 1] : QString();
    }
    void setGridCell(int row, int column, const QString& text) override
    {
        locked([&] { r_.cells[{row, column}] = text; });
    }
    void setCurrentRow(int row) override { locked([&] { r_.currentRows << row; }); }
    void setGauge(int progress) override
    {
        locked([&] { r_.gauge << progress; });
        // The hook runs after the lock is released, so it can call record() or other members
        // without blocking on m_, which is not recursive.
        if (onGauge)
            onGauge(progress);
    }
    // Gauge resets are neither recorded nor passed to onGauge.
    void resetGauge(int) override {}
    void logRequest(const QString& entry) override { locked([&] { r_.requestLog << entry; }); }
    void clearWorkLogs() override
    {
        locked([&] {
            // Only the request log is emptied; storeLog keeps its entries across clears.
            r_.requestLog.clear();
            ++r_.clears;
        });
    }
    void logStore(const QString& entry) override { locked([&] { r_.storeLog << entry; }); }
    void showMessage(const QString& text) override { locked([&] { r_.messages << text; }); }

private:
    template <class F>
    void locked(F f)
    {
        std::lock_guard lock(m_);
        f();
    }

    // This is mutable so that the const record() can still lock it.
    mutable std::mutex m_;
    std::map<std::pair<harvest::Page, harvest::Item>, harvest::ItemChoice> choices_;
    int encoding_ = 0;
    QStringList isbns_;
    Record r_;
};

} // namespace testsupport
