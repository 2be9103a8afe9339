// What a browser of this program loads for an address. Every page a window opens in
// a browser (hidden or visible) goes through pageRequest(), so the test redirect of
// the HTTP client (core/net/httpclient.h) reaches browsers too: a test that sends
// every request to its loopback fixture needs nothing from the windows. In use, with
// the redirect off, the address stays exactly as given.
#pragma once

#include "core/net/httpclient.h"

#include <QByteArray>
#include <QUrl>
#include <QWebEngineHttpRequest>

namespace platform {

// The address after the test redirect; the very same address when the redirect is
// off or does not apply (no http or https address).
QUrl browserAddress(const QUrl& url);

// A GET of the address, or, when postData is not empty, a POST of it with that
// content type; the test redirect applied.
QWebEngineHttpRequest pageRequest(const QUrl& url, const QByteArray& postData = {},
                                  const QByteArray& contentType = kFormContentType);

} // namespace platform
