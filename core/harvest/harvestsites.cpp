/*
 * Resolves each site's host from the host table through one key-to-member table, tells a run which
 * keys it lacks, builds page and image addresses with percent-encoded ISBN text, cuts image
 * addresses out of fetched pages, decodes bodies by their declared character set and runs bounded
 * GET requests. kKeyedHosts serves both fromTable and host, so a new site needs a key constant, a
 * SiteHosts member and an entry there. Fetcher::get hands platform::httpSend an abort callback
 * that checks the run's abandon function and a whole-transfer deadline.
 */
#include "core/harvest/harvestsites.h"

#include "core/checker/hosttable.h"
#include "core/checker/pagetext.h"
#include "core/text/codepage.h"
#include "core/text/isbn.h"

#include <QDeadlineTimer>
#include <QStringDecoder>

namespace harvest {

const QString SiteHosts::kBookstoreKey = QStringLiteral("harvest.bookstore");
const QString SiteHosts::kBookstoreCoversKey = QStringLiteral("harvest.bookstore-covers");
const QString SiteHosts::kBookshopKey = QStringLiteral("harvest.bookshop");
const QString SiteHosts::kWorldCatKey = QStringLiteral("harvest.worldcat");
const QString SiteHosts::kStorefrontKey = QStringLiteral("harvest.storefront");
const QString SiteHosts::kStorefrontImagesKey = QStringLiteral("harvest.storefront-images");
const QString SiteHosts::kStorefrontMediaKey = QStringLiteral("harvest.storefront-media");

namespace {

// A key without a table entry gives an empty host, which missingFor then reports as missing.
QString hostOf(const engine::HostTable& table, const QString& key)
{
    const auto entry = table.find(key);
    return entry ? entry->host : QString();
}

// Each host with its key.
struct KeyedHost {
    // Points at one of the static key constants rather than copying it.
    const QString* key;
    // Pointer to the SiteHosts member that holds this key's host.
    QString SiteHosts::*host;
};
// A key left out of this table is neither read by fromTable nor answered by host().
const KeyedHost kKeyedHosts[] = {
    {&SiteHosts::kBookstoreKey, &SiteHosts::bookstore},
    {&SiteHosts::kBookstoreCoversKey, &SiteHosts::bookstoreCovers},
    {&SiteHosts::kBookshopKey, &SiteHosts::bookshop},
    {&SiteHosts::kWorldCatKey, &SiteHosts::worldcat},
    {&SiteHosts::kStorefrontKey, &SiteHosts::storefront},
    {&SiteHosts::kStorefrontImagesKey, &SiteHosts::storefrontImages},
    {&SiteHosts::kStorefrontMediaKey, &SiteHosts::storefrontMedia},
};

// The text goes through std::string, so toStdString's UTF-8 bytes are what gets encoded.
QString enc(const QString& text)
{
    return QString::fromStdString(platform::percentEncodeQueryValue(text.toStdString()));
}

// Refuses blanks and control characters (code 32 and below), DEL, both quotes, angle brackets and
// backslash; "a b.jpg" fails on its space. worldcat::recordPath applies the same rule.
bool addressCharactersOk(const QString& address)
{
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        if (u <= 32 || u == 127 || u == '"' || u == '\'' || u == '<' || u == '>' || u == '\\')
            return false;
    }
    return true;
}

} // namespace

SiteHosts SiteHosts::fromTable(const engine::HostTable& table)
{
    SiteHosts h;
    for (const KeyedHost& k : kKeyedHosts)
        h.*k.host = hostOf(table, *k.key);
    return h;
}

// Linear search by key text; a key not in kKeyedHosts gives an empty string.
QString SiteHosts::host(const QString& key) const
{
    for (const KeyedHost& k : kKeyedHosts)
        if (*k.key == key)
            return this->*k.host;
    return QString();
}

// Bookstore runs need the bookstore host and, for covers, its cover host. A Storefront list run
// needs nothing without a cover. Every other case, including a Storefront grid run, takes the last
// branch: a grid run needs both bookshop and union catalogue. Example: a WorldCat list run with
// cover needs harvest.worldcat, harvest.storefront and harvest.storefront-images.
QStringList SiteHosts::missingFor(Source source, bool gridRun, bool cover) const
{
    QList<QPair<QString, QString>> needed;
    if (source == Source::Bookstore) {
        needed << qMakePair(kBookstoreKey, bookstore);
        if (cover)
            needed << qMakePair(kBookstoreCoversKey, bookstoreCovers);
    } else if (source == Source::Storefront && !gridRun) {
        if (cover)
            needed << qMakePair(kStorefrontKey, storefront) << qMakePair(kStorefrontMediaKey, storefrontMedia);
    } else {
        if (gridRun || source == Source::Bookshop)
            needed << qMakePair(kBookshopKey, bookshop);
        if (gridRun || source == Source::WorldCat)
            needed << qMakePair(kWorldCatKey, worldcat);
        if (cover)
            needed << qMakePair(kStorefrontKey, storefront) << qMakePair(kStorefrontImagesKey, storefrontImages);
    }
    // Missing keys come out in the order they were added above.
    QStringList missing;
    for (const auto& [key, host] : needed)
        if (host.isEmpty())
            missing << key;
    return missing;
}

QStringList SiteHosts::missingForLookup() const
{
    QStringList missing;
    if (storefront.isEmpty())
        missing << kStorefrontKey;
    if (storefrontMedia.isEmpty())
        missing << kStorefrontMediaKey;
    return missing;
}

QString bookstoreProductUrl(const QString& host, const QString& requestIsbn)
{
    // Only the ISBN is encoded; the host is inserted as it stands.
    return QStringLiteral("http://%1/product/detailViewKor.laf?mallGb=KOR&ejkGb=KOR&barcode=%2&orderClick=LAH&Kc=")
        .arg(host, enc(requestIsbn));
}

QString bookstoreCoverUrl(const QString& host, const QString& requestIsbn)
{
    // The folder is the ISBN's last three characters: "9781234567897" gives
    // /xlarge/897/x9781234567897.jpg.
    return QStringLiteral("http://%1/images/book/xlarge/%2/x%3.jpg")
        .arg(host, enc(requestIsbn.right(3)), enc(requestIsbn));
}

QString bookshopSearchUrl(const QString& host, const QString& requestIsbn)
{
    return QStringLiteral(
               "http://%1/jsp/search_results.jsp?wcp=1&quicksearch=1&cntType=&searchType=keywords&searchData=%2&g=")
        .arg(host, enc(requestIsbn));
}

QString bookshopJacketUrl(const QString& host, const QString& requestIsbn)
{
    // The folder is the two characters at index 2 and 3: "9781234567897" gives
    // /l/81/9781234567897.jpg.
    return QStringLiteral("http://%1/images/jackets/l/%2/%3.jpg")
        .arg(host, enc(requestIsbn.mid(2, 2)), enc(requestIsbn));
}

QString worldcatSearchUrl(const QString& host, const QString& requestIsbn)
{
    return QStringLiteral("http://%1/search?q=bn%3A%2&fq=x0%3Abook&qt=advanced&dblist=638")
        .arg(host, enc(requestIsbn));
}

QString worldcatRecordUrl(const QString& host, const QString& recordPath)
{
    // recordPath is appended unencoded; worldcat::recordPath yields only paths that start with '/'
    // and pass the character check.
    return QStringLiteral("http://") + host + recordPath;
}

QString storefrontMobileUrl(const QString& host, const QString& isbn10)
{
    return QStringLiteral("http://%1/gp/aw/d/%2/ref=mw_dp_img_z?is=l").arg(host, enc(isbn10));
}

QString storefrontSearchUrl(const QString& host, const QString& isbn)
{
    // Both %2 placeholders take the encoded ISBN, as a path segment and as the k value.
    return QStringLiteral("https://%1/%2/s?k=%2&rh=n%3A283155").arg(host, enc(isbn));
}

QString mobileImagePrefix(const QString& imagesHost)
{
    return QStringLiteral("http://") + imagesHost + QStringLiteral("/images/I/");
}

QString mediaImageMarker(const QString& mediaHost)
{
    return QStringLiteral("srcset=\"https://") + mediaHost + QStringLiteral("/images/I/");
}

QString imageAddress(const QString& page, const QString& marker, int lead)
{
    const qsizetype p = page.indexOf(marker);
    if (p < 0)
        return QString();
    const qsizetype q = page.indexOf(QStringLiteral(".jpg"), p);
    if (q < 0)
        return QString();
    const QString address = page.mid(p + lead, q + 4 - (p + lead));
    return addressCharactersOk(address) ? address : QString();
}

QString storefrontIsbn10(const QString& requestIsbn)
{
    try {
        // Surrounding blanks are trimmed first; a "0" result is treated like a failed conversion.
        const QString isbn10 = Isbn13To10(requestIsbn.trimmed());
        return isbn10 == QLatin1String("0") ? QString() : isbn10;
    } catch (const ConversionError&) {
        return QString();
    }
}

// The name is trimmed and lower-cased, so " UTF-8" counts as utf-8. No name or a UTF-8 name goes
// to decodeBody with detection, the listed Korean aliases to decodeCp949, any other name to a Qt
// decoder when Qt knows it, and an unknown name to decodeBody as if undeclared.
QString decodeDeclared(const QByteArray& body, const std::string& charset)
{
    const QString cs = QString::fromStdString(charset).trimmed().toLower();
    if (cs.isEmpty() || cs == QLatin1String("utf-8") || cs == QLatin1String("utf8"))
        return engine::decodeBody(body, cs.isEmpty() ? std::string() : std::string("utf-8"),
                                  engine::CodePageRule::Detected);
    if (cs == QLatin1String("euc-kr") || cs == QLatin1String("cp949") || cs == QLatin1String("ks_c_5601-1987") ||
        cs == QLatin1String("x-windows-949") || cs == QLatin1String("uhc") || cs == QLatin1String("windows-949"))
        return decodeCp949(body);
    QStringDecoder decoder(cs.toLatin1().constData());
    if (decoder.isValid())
        return decoder.decode(body);
    return engine::decodeBody(body, std::string(), engine::CodePageRule::Detected);
}

QString Fetched::text() const { return decodeDeclared(body, charset); }

// abandon may be empty; the abort callback tests it before calling.
Fetcher::Fetcher(NetLimits limits, std::function<bool()> abandon) : limits_(limits), abandon_(std::move(abandon)) {}

Fetched Fetcher::get(const QString& url, bool followRedirects, bool errorStatusFails, int maxRedirects) const
{
    platform::HttpRequest request;
    request.url = url.toStdString();
    request.followRedirects = followRedirects;
    request.maxRedirects = maxRedirects;
    request.connectTimeoutMs = limits_.connectMs;
    request.readTimeoutMs = limits_.readMs;
    // The deadline starts when get is called and covers connection, redirects and reading.
    const QDeadlineTimer deadline(limits_.totalMs);
    bool timedOut = false;
    request.abort = [this, deadline, &timedOut] {
        // Abandonment is checked before the deadline, so it never sets timedOut.
        if (abandon_ && abandon_())
            return true;
        if (deadline.hasExpired()) {
            timedOut = true;
            return true;
        }
        return false;
    };
    try {
        const platform::HttpResponse response = platform::httpSend(request, errorStatusFails);
        return Fetched{response.status, response.body, response.charset};
    } catch (const platform::HttpError& e) {
        // Only an abort by the deadline becomes a Timeout error with "Transfer time-out"; every
        // other failure, abandonment included, is rethrown unchanged.
        if (timedOut)
            throw platform::HttpError(platform::HttpError::Kind::Timeout, "Transfer time-out");
        throw;
    }
}

} // namespace harvest
