/*
 * A LookupRun whose lookUpLine handles one input line. In word mode the line goes, as typed, to
 * the client's word search with the stored query type. In ISBN mode the line is trimmed and looked
 * up; the masked address is signalled before sending and an unfound ISBN is signalled after. Found
 * rows go to handOver.
 */
#include "core/biblio/searchrun.h"

#include "core/biblio/bookrecords.h"

namespace biblio {

SearchRun::SearchRun(OpenInterfaceEndpoint endpoint, Mode mode, QueryType type, QStringList lines, QObject* parent)
    : LookupRun(std::move(endpoint), std::move(lines), parent), mode_(mode), type_(type)
{
}

namespace {

// Isbn falls into the Title default, but in ISBN mode lookUpLine never reads type_.
QueryType queryTypeOf(SearchType type)
{
    switch (type) {
    case SearchType::Publisher:
        return QueryType::Publisher;
    case SearchType::Author:
        return QueryType::Author;
    default:
        return QueryType::Title;
    }
}

} // namespace

SearchRun::SearchRun(OpenInterfaceEndpoint endpoint, SearchType type, QStringList lines, QObject* parent)
    : SearchRun(std::move(endpoint), type == SearchType::Isbn ? Mode::Isbns : Mode::Words, queryTypeOf(type),
                std::move(lines), parent)
{
}

SearchRun::~SearchRun() { stopAndWait(); }

void SearchRun::lookUpLine(const OpenInterfaceClient& client, const QString& line)
{
    const auto sink = [this](const QStringList& row) { handOver(row); };
    if (mode_ == Mode::Words) {
        client.searchWord(line, type_, sink);
        return;
    }
    const QString isbn = trimBlanks(line);
    const bool found = client.lookupIsbn(isbn, sink, [this](const QString& address) { emit lookupSent(address); });
    // When a stop has been asked for, an unfound lookup is not reported as failed.
    if (!found && !stopRequested())
        emit lookupFailed(isbn, lookupKey(isbn));
}

} // namespace biblio
