// One search run of the bookstore search window on a worker thread: the list lines are
// handed over at the start, results come back as queued signals in list order, and a
// stop request ends the request under way within a fraction of a second.
#pragma once

#include "core/biblio/openinterface.h"

#include <QStringList>
#include <QThread>

#include <atomic>

namespace biblio {

// The search types of the bookstore search window, in the order of its choices.
enum class SearchType { Title = 0, Isbn, Publisher, Author };

class SearchRun : public QThread {
    Q_OBJECT
public:
    enum class Mode { Words, Isbns };

    // Words: each non-blank line is searched as typed with the given query type.
    // Isbns: each non-blank line, trimmed, is looked up.
    SearchRun(OpenInterfaceEndpoint endpoint, Mode mode, QueryType type, QStringList lines,
              QObject* parent = nullptr);
    // The run a search type asks for: ISBN lines are looked up, the others searched
    // as words of their kind.
    SearchRun(OpenInterfaceEndpoint endpoint, SearchType type, QStringList lines, QObject* parent = nullptr);
    ~SearchRun() override;

    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }

signals:
    // Line i (1-based) is being worked on.
    void lineStarted(int line);
    // A result row (column 0 empty).
    void rowReady(const QStringList& row);
    // The lookup of a trimmed ISBN line failed; key is the form it was looked up by.
    void lookupFailed(const QString& isbn, const QString& key);
    // The masked address of an ISBN lookup, before it is sent.
    void lookupSent(const QString& address);
    // A request's transfer failed; the reason is worded for the user.
    void requestFailed(const QString& reason);
    void lineDone(int line);
    // The last line is done (not sent after a stop).
    void completed(int lines);

protected:
    void run() override;

private:
    OpenInterfaceEndpoint endpoint_;
    Mode mode_;
    QueryType type_;
    QStringList lines_;
    std::atomic<bool> stop_{false};
};

} // namespace biblio
