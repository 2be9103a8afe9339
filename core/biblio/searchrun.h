// One search run of the bookstore search window on the lookup loop (lookuprun.h):
// search words are searched with their query type, ISBN lines looked up.
#pragma once

#include "core/biblio/lookuprun.h"

namespace biblio {

// The search types of the bookstore search window, in the order of its choices.
enum class SearchType { Title = 0, Isbn, Publisher, Author };

class SearchRun final : public LookupRun {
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

signals:
    // The lookup of a trimmed ISBN line failed; key is the form it was looked up by.
    void lookupFailed(const QString& isbn, const QString& key);
    // The masked address of an ISBN lookup, before it is sent.
    void lookupSent(const QString& address);

private:
    void lookUpLine(const OpenInterfaceClient& client, const QString& line) override;

    Mode mode_;
    QueryType type_;
};

} // namespace biblio
