// The fourteen store panes of the multi-store window as data: which tab a pane
// sits on, the host-table key of its store, how its addresses are made for an
// ISBN and for a keyword, and how a typed value is escaped for that store.
//
// Hosts are not part of the table: they come from the host table (hosts.json
// beside the program) under each pane's hostKey. Every address is
// scheme "://" host + target, where the target is the pane's template with its
// slot filled by the escaped value. Typed values always go in escaped as query
// values, in the store's charset: the stores that take form-encoded values
// (ValueEscape::Form) get "+" for a blank and keep ! $ ' ( ) * - . @ _ as they
// are; the others get every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/checker/hosttable.h"

#include <array>
#include <map>

namespace stores {

enum class Tab { Domestic = 0, Overseas = 1 };
enum class Charset { Utf8, Cp949 };
enum class ValueEscape { Query, Form };

// How the ISBN search fills a pane: straight from the ISBN, or through one of the
// two store lookups that first fetch a search page and cut the product out of it.
enum class IsbnRoute { Direct, BookCodeLookup, ProductPathLookup };

struct StorePane {
    int pane;              // 1 to 14
    Tab tab;
    const char* hostKey;   // key of the store's host in the host table
    const char* store;     // the store's name, for messages
    const char* scheme;
    Charset charset;
    ValueEscape escape;
    IsbnRoute isbnRoute;
    // ISBN search. Direct: the page opened, slot {isbn}. Lookups: lookupTarget is the
    // search page fetched (slot {isbn}), isbnTarget the page opened with what was
    // found ({code}: escaped like a typed value; {path}: the product path as cut).
    const char* isbnTarget;
    const char* lookupTarget;
    // Keyword search: the page opened (slot {keyword}); with keywordBody set the page
    // is opened by a form post of that body (slot {keyword}) to keywordTarget.
    const char* keywordTarget;
    const char* keywordBody;
};

inline constexpr int kPaneCount = 14;
const std::array<StorePane, kPaneCount>& storePanes();
// The pane with that number (1 to 14); throws std::out_of_range for others.
const StorePane& storePane(int pane);
// The panes of a tab, in the order a search opens them.
QList<int> panesOf(Tab tab);

// A typed value escaped for the store.
QString escapeValue(const StorePane& pane, const QString& value);

// "scheme://host" + target.
QString address(const StorePane& pane, const QString& host, const QString& target);

// The address a Direct pane opens for an ISBN.
QString isbnAddress(const StorePane& pane, const QString& host, const QString& isbn);
// The search page a lookup pane fetches for an ISBN.
QString lookupAddress(const StorePane& pane, const QString& host, const QString& isbn);
// The page a lookup pane opens for what its lookup found (book code or product path).
QString foundAddress(const StorePane& pane, const QString& host, const QString& found);
// The address a pane opens (or posts to) for a keyword.
QString keywordAddress(const StorePane& pane, const QString& host, const QString& keyword);
// The form post body for a keyword (empty for the panes opened by a plain address).
QByteArray keywordPostBody(const StorePane& pane, const QString& keyword);

// The search ISBN made from the entry: trimmed of blanks and control characters at
// both ends, every "-" removed, and a 10-character rest turned into its ISBN-13 form
// ("0" when its first nine characters are not all digits). Any other rest goes on as
// it is. empty is set when nothing but blanks and control characters was typed.
QString searchIsbn(const QString& entry, bool* empty);
// The keyword trimmed of blanks and control characters at both ends.
QString searchKeyword(const QString& entry);

// The host entries of the panes of a tab by pane number, from the host table.
// missing gets the keys without an entry (the map then lacks those panes).
std::map<int, engine::HostEntry> tabHosts(const engine::HostTable& hosts, Tab tab, QStringList* missing);

// A page a search opens in a pane: a GET of address, or a form post of postBody
// (platform::kFormContentType) to it.
struct PaneOpen {
    int pane = 0;
    QString address;
    QByteArray postBody;  // empty: a plain GET
};
// What a keyword search opens: one page per pane of the tab, in search order. hosts
// holds the tab's host entries (tabHosts()); a pane without one throws
// std::out_of_range.
QList<PaneOpen> keywordPages(Tab tab, const std::map<int, engine::HostEntry>& hosts, const QString& keyword);

// One pane of an ISBN search. A Direct pane opens address at once; a lookup pane has
// its search page fetched from host first (lookUp() in storelookup.h) and opens the
// address the lookup returns.
struct IsbnStep {
    int pane = 0;
    IsbnRoute route = IsbnRoute::Direct;
    engine::HostEntry host;
    QString address;  // Direct panes only
};
// The steps of an ISBN search over the panes of a tab, in search order; hosts as for
// keywordPages().
QList<IsbnStep> isbnSteps(Tab tab, const std::map<int, engine::HostEntry>& hosts, const QString& isbn);

} // namespace stores
