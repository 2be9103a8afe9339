/*
 * Builds the web-engine request a browser loads: the address first passes through the HTTP
 * client's test redirect, and a non-empty body turns the request into a POST.
 */
#include "gui/browser/pagerequest.h"

#include "core/net/httpclient.h"

namespace platform {

QUrl browserAddress(const QUrl& url)
{
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    const std::string target = applyTestRedirect(address);
    // Returning the given QUrl untouched keeps its own encoding when no redirect applied.
    if (target == address)
        return url;
    return QUrl(QString::fromStdString(target), QUrl::TolerantMode);
}

QWebEngineHttpRequest pageRequest(const QUrl& url, const QByteArray& postData, const QByteArray& contentType)
{
    QWebEngineHttpRequest request(browserAddress(url));
    if (!postData.isEmpty()) {
        request.setMethod(QWebEngineHttpRequest::Post);
        request.setHeader("Content-Type", contentType);
        request.setPostData(postData);
    }
    return request;
}

} // namespace platform
