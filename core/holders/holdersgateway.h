// The union catalogue's web gateway as the holder search reads it: the search
// address for a book, the holding libraries of a detail page, and the elapsed-time
// text of a crawl. No window, no network: the holder search window drives the pages.
#pragma once

#include <QString>
#include <QUrl>

namespace holders {

// Host table key of the gateway.
inline const QString kGatewayHostKey = QStringLiteral("union-catalogue-gateway");
// The gateway's search page.
inline const QString kGatewayPath = QStringLiteral("/kolisnet/z-client/do_search.php");

// Which holdings the gateway searches (the window's database choice).
enum class GatewayDatabase { National = 0, Universities = 1 };

// The gateway's search address for an ISBN and a publication date (its first four
// characters are the year). ISBN and year are percent-encoded; the fixed parts of
// the query are left to the browser. host is host[:port].
QUrl gatewayQuery(const QString& host, const QString& isbn, const QString& pubDate, GatewayDatabase database);

// The holding libraries of a detail page: its lines that hold
// "javascript:library_view(", tags stripped, joined by ",", double quotes removed.
QString holdersFromDetailPage(const QString& html);

// The elapsed-time text for a span, "%d days, hh:nn:ss.z".
QString elapsedText(qint64 milliseconds);

} // namespace holders
