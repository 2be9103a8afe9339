// One ISBN search of the multi-store window over the panes of a tab, in search order:
// the page of a Direct pane is handed over at once; a lookup pane's search page is
// fetched on a worker thread first (lookUp() in storelookup.h), and the search goes on
// with the panes after it when the lookup is back. A failed lookup ends the search
// with its message: the panes after it keep their pages.
//
// The search lives on the user-interface thread and reports there. Stopping it, or
// destroying it, cancels a lookup under way (the lookup checks its cancel flag several
// times a second) and sends nothing more.
#pragma once

#include "core/stores/storelookup.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>

class QThread;

namespace stores {

class IsbnSearch : public QObject {
    Q_OBJECT
public:
    // hosts: the tab's host entries (tabHosts()); isbn: the search ISBN (searchIsbn()).
    IsbnSearch(Tab tab, std::map<int, engine::HostEntry> hosts, QString isbn, LookupLimits limits = {},
               QObject* parent = nullptr);
    ~IsbnSearch() override;

    // Hands over the pages up to the first lookup pane and starts its lookup; a search
    // without lookups ends within this call.
    void start();
    // Ends the search where it stands; no signal follows.
    void stop();

    bool running() const { return running_; }
    // A store lookup runs on its worker.
    bool lookupRunning() const { return lookup_ != nullptr; }

signals:
    // A pane's page is known: the pane opens it.
    void pageReady(int pane, const QString& address);
    // The search has ended; failure says why it ended early, worded for the user, and
    // is empty when every pane got its page.
    void ended(const QString& failure);

private:
    struct Lookup;
    void openNextPanes();
    void startLookup(const IsbnStep& step);
    void lookupDone();
    void finish(const QString& failure);
    void dropLookup();

    Tab tab_;
    std::map<int, engine::HostEntry> hosts_;
    QString isbn_;
    LookupLimits limits_;
    QList<IsbnStep> steps_;
    qsizetype next_ = 0;
    bool running_ = false;
    QThread* lookup_ = nullptr;
    std::shared_ptr<Lookup> job_;
};

} // namespace stores
