/*
 * Fetches a lookup pane's search page for an ISBN and cuts the first hit out of it. lookUp builds
 * the request from lookupAddress and sends it through platform::httpSend under a total deadline
 * and a cancel check. It decodes the body with decodeDeclared, passes the page to bookCodeFromPage
 * or productPathFromPage by the pane's route, and turns the result into the pane's address with
 * foundAddress. Both cutters rely on between for the first start-to-end match.
 */
#include "core/stores/storelookup.h"

#include "core/checker/decision.h"
#include "core/checker/pagetext.h"
#include "core/net/httpclient.h"
#include "core/text/codepage.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace stores {

namespace {

const QString kBookCodeMark = QStringLiteral("javascript:fFormAction(/book.yp,");
const QString kProductStart = QStringLiteral("<p class=\"goods_name goods_icon\">");
const QString kProductEnd = QStringLiteral("\"><strong>");
constexpr int kProductRedirects = 15;
constexpr const char* kAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// The text between the end of start and the first end at or after start's position;
// empty when either is missing or end lies inside start.
QString between(const QString& text, const QString& start, const QString& end)
{
    const qsizetype from = text.indexOf(start);
    if (from < 0)
        return {};
    // The end is searched from the start mark's own position, so an end mark found inside the
    // start mark gives a negative length and an empty result. Example: in "f(x,12)" with start
    // "(x," and end ")", from is 1 and to is 6, so length is 6-1-3 = 2 and the result is "12".
    const qsizetype to = text.indexOf(end, from);
    const qsizetype length = to - from - start.size();
    if (to < 0 || length < 0)
        return {};
    return text.mid(from + start.size(), length);
}

std::string lower(std::string s)
{
    // The byte goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF, which plain char bytes above 127 would give.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

QString bookCodeFromPage(const QString& page)
{
    QString text = page;
    // Apostrophes are dropped so that a quoted argument, as in ,'123'), reads ,123) and the code
    // is cut without its quotes.
    text.remove(QLatin1Char('\''));
    return engine::trimControl(between(text, kBookCodeMark, QStringLiteral(")")));
}

QString productPathFromPage(const QString& page)
{
    QString text = page;
    text.remove(QLatin1Char('\n'));
    QString path = between(text, kProductStart, kProductEnd);
    path.remove(QStringLiteral("[도서]"));
    // What remains after the anchor opener is the href value, because kProductEnd begins with the
    // quote that closes it.
    path.remove(QStringLiteral("<a href=\""));
    return engine::trimControl(path);
}

QString decodeDeclared(const QByteArray& body, const std::string& charset)
{
    const std::string c = lower(charset);
    if (c == "utf-8" || c == "utf8")
        return QString::fromUtf8(body);
    if (c == "euc-kr" || c == "cp949" || c == "ks_c_5601-1987" || c == "ks_c_5601" || c == "x-windows-949"
        || c == "windows-949" || c == "uhc" || c == "ms949")
        return decodeCp949(body);
    if (c == "iso-8859-1" || c == "latin1" || c == "us-ascii" || c == "ascii")
        return QString::fromLatin1(body);
    return engine::decodeBody(body, charset, engine::CodePageRule::Detected);
}

QString lookUp(const StorePane& pane, const engine::HostEntry& host, const QString& isbn,
               const LookupLimits& limits, const std::function<bool()>& cancelled)
{
    // Direct panes open their address with no fetch, so they are refused here rather than passed
    // to lookupAddress.
    if (pane.isbnRoute == IsbnRoute::Direct)
        throw std::invalid_argument("pane " + std::to_string(pane.pane) + " has no lookup");

    platform::HttpRequest request;
    request.url = lookupAddress(pane, host.host, isbn).toStdString();
    request.headers.push_back(kAccept);
    request.connectTimeoutMs = limits.connectTimeoutMs;
    request.readTimeoutMs = limits.readTimeoutMs;
    request.allowInsecureTls = host.allowInsecureTls;
    request.followRedirects = pane.isbnRoute == IsbnRoute::ProductPathLookup;
    request.maxRedirects = kProductRedirects;
    // Cookies set by a redirect answer go back on the next hop, and live no longer
    // than this lookup.
    platform::CookieJar cookies;
    request.cookieJar = &cookies;
    const QDeadlineTimer deadline(limits.totalTimeoutMs);
    request.abort = [&] { return deadline.hasExpired() || (cancelled && cancelled()); };

    platform::HttpResponse response;
    try {
        response = platform::httpSend(request);
    } catch (const platform::HttpError& e) {
        // An abort becomes a timeout only when the deadline passed and the caller did not cancel,
        // so a cancel that coincides with expiry stays Aborted. With totalTimeoutMs 30000 the
        // message reads "Operation timed out after 30000 milliseconds".
        if (e.kind() == platform::HttpError::Kind::Aborted && deadline.hasExpired() && !(cancelled && cancelled()))
            throw platform::HttpError(platform::HttpError::Kind::Timeout,
                                      "Operation timed out after " + std::to_string(limits.totalTimeoutMs)
                                          + " milliseconds");
        throw;
    }
    const QString page = decodeDeclared(response.body, response.charset);
    const QString found =
        pane.isbnRoute == IsbnRoute::BookCodeLookup ? bookCodeFromPage(page) : productPathFromPage(page);
    return foundAddress(pane, host.host, found);
}

} // namespace stores
