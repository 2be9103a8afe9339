// The sites a harvest reads: their hosts (from hosts.json), the addresses of
// their pages and images, and the bounded requests that fetch them.
//
// Host table keys (hosts.json beside the program):
//   harvest.bookstore          the domestic bookstore's product pages
//   harvest.bookstore-covers   its cover images
//   harvest.bookshop           the foreign bookshop (search pages and jackets)
//   harvest.worldcat           the union catalogue (search and record pages)
//   harvest.storefront         the online store (mobile product pages, search)
//   harvest.storefront-images  the store's image server named in mobile pages
//   harvest.storefront-media   the store's media image server named in search pages
// Image addresses are only taken from a page when they name the configured
// image server, so a cover request never leaves the configured hosts.
#pragma once

#include "core/net/httpclient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace engine {
class HostTable;
}

namespace harvest {

// The harvest sources in the order of the window's source choice.
enum class Source { Bookstore = 0, Bookshop = 1, WorldCat = 2, Storefront = 3 };

struct SiteHosts {
    QString bookstore;
    QString bookstoreCovers;
    QString bookshop;
    QString worldcat;
    QString storefront;
    QString storefrontImages;
    QString storefrontMedia;

    static const QString kBookstoreKey;
    static const QString kBookstoreCoversKey;
    static const QString kBookshopKey;
    static const QString kWorldCatKey;
    static const QString kStorefrontKey;
    static const QString kStorefrontImagesKey;
    static const QString kStorefrontMediaKey;

    // The hosts of the table; a key without an entry leaves its host empty.
    static SiteHosts fromTable(const engine::HostTable& table);
    // The host of a key above; empty for any other key.
    QString host(const QString& key) const;
    // The keys that a run from source needs and that have no host; the cover
    // hosts only when the cover is to be saved. Grid runs from a foreign source
    // read the bookshop with the union catalogue as fallback.
    QStringList missingFor(Source source, bool gridRun, bool cover) const;
    // The keys the web cover lookup needs that have no host.
    QStringList missingForLookup() const;
};

// Bounds of every request: connection, a stretch without data, the whole transfer.
struct NetLimits {
    int connectMs = platform::kDefaultConnectTimeoutMs;
    int readMs = platform::kDefaultReadTimeoutMs;
    int totalMs = 120000;
};

// --- addresses ----------------------------------------------------------------------
// The ISBN texts are percent-encoded where they enter an address (an ISBN of
// letters and digits stays as it is).
QString bookstoreProductUrl(const QString& host, const QString& requestIsbn);
QString bookstoreCoverUrl(const QString& host, const QString& requestIsbn);
QString bookshopSearchUrl(const QString& host, const QString& requestIsbn);
QString bookshopJacketUrl(const QString& host, const QString& requestIsbn);
QString worldcatSearchUrl(const QString& host, const QString& requestIsbn);
QString worldcatRecordUrl(const QString& host, const QString& recordPath);
QString storefrontMobileUrl(const QString& host, const QString& isbn10);
QString storefrontSearchUrl(const QString& host, const QString& isbn);

// The image server's address prefix in the store's mobile product page.
QString mobileImagePrefix(const QString& imagesHost);
// The media server's marker in the store's search page: srcset=" and the
// address prefix; the address itself starts after srcset=".
QString mediaImageMarker(const QString& mediaHost);
inline constexpr int kMediaMarkerLead = 8;  // srcset="

// The image address in page: from the first occurrence of marker (skipping its
// first lead characters) through the first ".jpg" at or after the marker.
// Empty when the marker or the ".jpg" is missing, or when the address holds a
// blank, control character, quote or angle bracket.
QString imageAddress(const QString& page, const QString& marker, int lead = 0);

// The ISBN-10 for the store's mobile page: empty when the request ISBN cannot
// be converted (not digits, too short).
QString storefrontIsbn10(const QString& requestIsbn);

// --- requests -----------------------------------------------------------------------

struct Fetched {
    long status = 0;
    QByteArray body;      // as received
    std::string charset;  // declared by the answer, "" when none
    QString text() const;  // body decoded by decodeDeclared
};

// Page decoding by the character set the response declares; without one, UTF-8
// when the page says charset=utf-8, else code page 949.
QString decodeDeclared(const QByteArray& body, const std::string& charset);

// Bounded GET requests for one run. abandon, when set, ends a transfer in
// flight (the window is going). Throws platform::HttpError.
class Fetcher {
public:
    Fetcher(NetLimits limits, std::function<bool()> abandon);

    // A page or image; an answer outside 200..299 fails (unless errorStatusFails
    // is false), a redirect answer fails unless followRedirects.
    Fetched get(const QString& url, bool followRedirects, bool errorStatusFails = true,
                int maxRedirects = platform::kDefaultMaxRedirects) const;

private:
    NetLimits limits_;
    std::function<bool()> abandon_;
};

} // namespace harvest
