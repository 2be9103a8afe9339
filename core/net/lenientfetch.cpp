/*
 * Fetches one page by GET with the fixed lenient agent, no-cache headers and followed redirects,
 * and maps every HTTP client failure onto one of two fixed FetchError messages.
 */
#include "core/net/lenientfetch.h"

#include "core/net/httpclient.h"

namespace platform {

QByteArray WinInetGetPage(const QString& url, const std::function<bool()>& abort)
{
    HttpRequest request;
    request.url = url.toStdString();
    request.userAgent = kLenientAgent;
    request.followRedirects = true;
    request.maxRedirects = kDefaultMaxRedirects;
    request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    request.abort = abort;
    try {
        const QByteArray body = httpSend(request, /*errorStatusFails=*/true).body;
        // The body is cut before its first NUL byte, so "ab\0cd" comes back as "ab"; a body
        // without one is returned whole.
        const qsizetype nul = body.indexOf('\0');
        return nul < 0 ? body : body.left(nul);
    } catch (const HttpError& e) {
        // Only the setup failure with exactly this message text becomes the initialize message;
        // every other HttpError, an abort or error status included, becomes "Cannot open URL".
        if (e.kind() == HttpError::Kind::Other && std::string(e.what()) == "Unable to create an HTTP client")
            throw FetchError("Unable to initialize Wininet");
        throw FetchError(QStringLiteral("Cannot open URL %1").arg(url).toStdString());
    }
}

QString FetchUrlWinInet(const QString& url, const std::function<bool()>& abort)
{
    return QString::fromUtf8(WinInetGetPage(url, abort));
}

} // namespace platform
