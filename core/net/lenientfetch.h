// Lenient page fetch: a plain GET that follows redirects (http/https only, at
// most kDefaultMaxRedirects), keeps no cache and hands back the body of the
// answer, cut at its first NUL byte like the pages of the HTTP client. Used by
// the catalogue sites that the strict HTTP client does not serve well.
//
// Failures carry two fixed messages: "Unable to initialize Wininet" when no
// transfer can be set up, and "Cannot open URL %s" (the address in place of
// %s) when the address cannot be fetched: no connection, a name that cannot
// be resolved, a TLS failure, a time-out, an answer outside 200..299 (an error
// page is never handed on as a page), too many redirects, a body over the size
// limit, or an abort. The bounds of httpclient.h apply (connect 15 s, 30 s
// below the speed floor, 120 s in all, 16 MiB).
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

namespace platform {

class FetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fixed agent name of the lenient fetch.
inline constexpr const char* kLenientAgent = "copyprobe";

// The body bytes as received, up to the first NUL byte. abort, when set, is checked while the transfer
// runs; an abort fails like an address that cannot be opened.
QByteArray WinInetGetPage(const QString& url, const std::function<bool()>& abort = {});

// The body (up to the first NUL byte) decoded as UTF-8 (invalid bytes become U+FFFD).
QString FetchUrlWinInet(const QString& url, const std::function<bool()>& abort = {});

} // namespace platform
