/*
 * Runs a list of lines through one open-interface client on the worker thread, handing each
 * non-blank line to the subclass's lookUpLine between the lineStarted and lineDone signals. The
 * atomic stop flag is read before and after each line and by the client's abort callback, and once
 * set it silences failure reports and result rows. After each line, the client's count of
 * unreachable requests in a row decides whether the run gives up.
 */
#include "core/biblio/lookuprun.h"

#include "core/biblio/bookrecords.h"
#include "core/system/logging.h"

#include <algorithm>

namespace biblio {

LookupRun::LookupRun(OpenInterfaceEndpoint endpoint, QStringList lines, QObject* parent)
    : QThread(parent), endpoint_(std::move(endpoint)), lines_(std::move(lines))
{
    // A time-out of zero or below means the endpoint sets none, so the lookup default takes its
    // place; a positive value is kept.
    if (endpoint_.connectTimeoutMs <= 0)
        endpoint_.connectTimeoutMs = kLookupConnectTimeoutMs;
    if (endpoint_.readTimeoutMs <= 0)
        endpoint_.readTimeoutMs = kLookupReadTimeoutMs;
    if (endpoint_.totalTimeoutMs <= 0)
        endpoint_.totalTimeoutMs = kLookupTotalTimeoutMs;
}

void LookupRun::stopAndWait()
{
    // The stop comes first so the loop and the request under way end soon; a bare wait could last
    // the whole list.
    requestStop();
    wait();
}

void LookupRun::handOver(const QStringList& row)
{
    if (!stop_)
        emit rowReady(row);
}

void LookupRun::run()
{
    OpenInterfaceClient client(endpoint_, [this] { return stop_.load(); });
    client.reportTransferFailures([this](const QString& reason, FailureKind kind) {
        if (!stop_)
            emit requestFailed(reason, kind);
    });
    const int lines = int(lines_.size());
    // i is 1-based for the signals, so the line itself is lines_.at(i - 1).
    for (int i = 1; i <= lines; ++i) {
        if (stop_)
            return;
        emit lineStarted(i);
        const QString& line = lines_.at(i - 1);
        if (!trimBlanks(line).isEmpty())
            lookUpLine(client, line);
        // A stop during the line skips its lineDone and completed.
        if (stop_)
            return;
        emit lineDone(i);
        if (client.unreachableInARow() >= kUnreachableAfter) {
            const int untried = int(std::count_if(lines_.cbegin() + i, lines_.cend(),
                                                  [](const QString& l) { return !trimBlanks(l).isEmpty(); }));
            if (untried > 0) {
                qCWarning(lcNet).noquote() << "bookstore host" << endpoint_.host << "unreachable" << kUnreachableAfter
                                           << "times in a row; the run ends with" << untried << "lines untried";
                emit gaveUp(untried);
                return;
            }
        }
    }
    if (!stop_)
        emit completed(lines);
}

} // namespace biblio
