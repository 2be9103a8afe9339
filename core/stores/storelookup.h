// The two store lookups of the ISBN search: for the book-code store and the
// product-path store the pane's page is not known from the ISBN alone, so their
// search page is fetched first and the first hit is cut out of it.
//
// A lookup is one blocking request, meant for a worker thread. It is bounded:
// besides the client's connect and read time-outs the whole lookup ends after
// totalTimeoutMs, and it ends early when cancelled() returns true (checked several
// times a second). Every failure is thrown as platform::HttpError.
#pragma once

#include "core/stores/storetable.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

namespace stores {

struct LookupLimits {
    int connectTimeoutMs = 15000;
    int readTimeoutMs = 20000;
    int totalTimeoutMs = 30000;
};

// The book code named by the first "javascript:fFormAction(/book.yp," of a search
// page, apostrophes removed first: the text up to the next ")", trimmed. Empty when
// either mark is missing.
QString bookCodeFromPage(const QString& page);

// The product path of the first hit of a search page, line feeds removed first: the
// text between <p class="goods_name goods_icon"> and the next "><strong>, without
// "[도서]" and <a href=", trimmed. Empty when either mark is missing.
QString productPathFromPage(const QString& page);

// A reply body as text by the charset it declares: UTF-8, the Korean code page 949
// family, Latin-1; a body that declares none (or one not known here) is read as
// UTF-8 when it says so itself, else as code page 949.
QString decodeDeclared(const QByteArray& body, const std::string& charset);

// Fetches the search page of a lookup pane for the ISBN and returns the address the
// pane opens. The book-code store's redirects count as failures; the product-path
// store's are followed (at most 15). Throws platform::HttpError: Kind::Timeout when
// the lookup ran out of time, Kind::Aborted when it was cancelled.
QString lookUp(const StorePane& pane, const engine::HostEntry& host, const QString& isbn,
               const LookupLimits& limits = {}, const std::function<bool()>& cancelled = {});

} // namespace stores
