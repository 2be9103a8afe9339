// The lookup loop of the bookstore search and of the new-books lookup: one worker
// thread takes a list line by line, one request at a time through the open interface,
// and reports through queued signals in list order.
//
// A stop request ends the request under way within a fraction of a second (its
// connection is dropped); nothing is sent after it. A host that cannot be reached
// kUnreachableAfter times in a row (refused, name not found, timed out, connection
// broken) ends the run: the lines after it are not tried. A single failed request only
// counts, and so does every answer the host gives, an error status included.
#pragma once

#include "core/biblio/openinterface.h"

#include <QStringList>
#include <QThread>

#include <atomic>

namespace biblio {

// Time-outs of a lookup request when the endpoint sets none.
inline constexpr int kLookupConnectTimeoutMs = 10000;
inline constexpr int kLookupReadTimeoutMs = 10000;
inline constexpr int kLookupTotalTimeoutMs = 60000;

class LookupRun : public QThread {
    Q_OBJECT
public:
    // Requests in a row that could not reach the host, after which the run gives up.
    static constexpr int kUnreachableAfter = 2;

    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }

signals:
    // Line i (1-based) is being worked on.
    void lineStarted(int line);
    // A result row.
    void rowReady(const QStringList& row);
    // A request failed: its transfer, or the server answered it with an error document.
    // The reason is worded for the user; kind tells what the failure points at.
    void requestFailed(const QString& reason, biblio::FailureKind kind);
    void lineDone(int line);
    // The last line is done (not sent after a stop).
    void completed(int lines);
    // The host could not be reached: the run ended after the last line done, with
    // untried lines (not blank) left.
    void gaveUp(int untried);

protected:
    // Endpoint time-outs of 0 take the lookup defaults above.
    LookupRun(OpenInterfaceEndpoint endpoint, QStringList lines, QObject* parent);
    // A subclass stops and waits in its own destructor (stopAndWait()): the loop calls
    // into it until it ends.
    void stopAndWait();

    // The work on one line that is not blank, as the list holds it.
    virtual void lookUpLine(const OpenInterfaceClient& client, const QString& line) = 0;
    // Hands a row over unless the run has been stopped.
    void handOver(const QStringList& row);
    const OpenInterfaceEndpoint& endpoint() const { return endpoint_; }

private:
    void run() final;

    OpenInterfaceEndpoint endpoint_;
    QStringList lines_;
    std::atomic<bool> stop_{false};
};

} // namespace biblio
