#include "core/biblio/searchrun.h"

#include "core/biblio/bookrecords.h"

namespace biblio {

SearchRun::SearchRun(OpenInterfaceEndpoint endpoint, Mode mode, QueryType type, QStringList lines, QObject* parent)
    : QThread(parent), endpoint_(std::move(endpoint)), mode_(mode), type_(type), lines_(std::move(lines))
{
}

namespace {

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

SearchRun::~SearchRun()
{
    requestStop();
    wait();
}

void SearchRun::run()
{
    OpenInterfaceClient client(endpoint_, [this] { return stop_.load(); });
    client.reportTransferFailures([this](const QString& reason) {
        if (!stop_)
            emit requestFailed(reason);
    });
    const auto emitRow = [this](const QStringList& row) {
        if (!stop_)
            emit rowReady(row);
    };
    for (int i = 1; i <= lines_.size(); ++i) {
        if (stop_)
            return;
        emit lineStarted(i);
        const QString line = mode_ == Mode::Isbns ? trimBlanks(lines_.at(i - 1)) : lines_.at(i - 1);
        if (!trimBlanks(line).isEmpty()) {
            if (mode_ == Mode::Words) {
                client.searchWord(line, type_, emitRow);
            } else {
                const bool found = client.lookupIsbn(line, emitRow, [this](const QString& a) { emit lookupSent(a); });
                if (!found && !stop_)
                    emit lookupFailed(line, lookupKey(line));
            }
        }
        if (stop_)
            return;
        emit lineDone(i);
    }
    emit completed(int(lines_.size()));
}

} // namespace biblio
