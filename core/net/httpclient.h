// HTTP client for the catalogue checkers, on libcurl: one GET or form POST per
// call, with the per-request options a catalogue needs (redirects, time-outs,
// user agent, headers, cookies, HTTP/1.1) and hard bounds on every wait.
//
// Every call is independent: a new transfer handle is made and released per
// request. Redirects are followed here (not by libcurl) so that each hop is
// counted, restricted to http/https and passed through the test redirect.
//
// Test redirect: when a loopback base URL is set, every request's
// scheme://host[:port] is replaced by it (path and query kept), so tests can
// route real catalogue addresses to a local fixture server without touching
// the host table. It is set by setTestRedirect(), or at first use from the
// environment variables
//   COPYPROBE_FIXTURE_BASE_URL        base for every request, e.g. http://127.0.0.1:8080
//   COPYPROBE_FIXTURE_HTTPS_BASE_URL  base for https requests (falls back to the above)
//   COPYPROBE_FIXTURE_CA_FILE         CA file (PEM) that replaces the trusted certificates
//                                     of every request
// Only loopback bases (127.0.0.1, localhost, [::1]) are accepted, and the CA file only
// together with a base for https requests: then every request it could vouch for goes
// to loopback anyway.
#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class HttpError : public std::runtime_error {
public:
    enum class Kind {
        Resolve,          // the host name could not be resolved
        Refused,          // the host refused the connection (or could not be reached)
        Connect,          // the connection broke (nothing received, send or receive failed)
        Timeout,          // connect time-out, too slow for the read time-out, or past the total deadline
        Tls,              // handshake or certificate failure
        Status,           // an answer outside 200..299; message is the status line
        Redirect,         // a redirect answer while redirects are not followed
        TooManyRedirects, // more redirect answers than allowed
        BadRedirect,      // a redirect to a scheme other than http/https
        TooLarge,         // body over the size limit
        Aborted,          // the abort callback asked to stop
        Other
    };
    HttpError(Kind kind, const std::string& message, long status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}
    Kind kind() const { return kind_; }
    long status() const { return status_; }

private:
    Kind kind_;
    long status_;
};

// The kind of failure a libcurl result code stands for (HTTP and FTP transfers).
HttpError::Kind failureKindOf(int curlCode);

// Cookies shared by several requests (one site's run). Not thread-safe: use
// one jar per thread.
class CookieJar {
public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;
    void* share() const;  // the libcurl share handle

private:
    void* share_;
};

inline constexpr int kDefaultConnectTimeoutMs = 15000;
inline constexpr int kDefaultReadTimeoutMs = 30000;
inline constexpr int kDefaultTotalDeadlineMs = 120000;
// An answer slower than this for a whole read time-out counts as stalled.
inline constexpr long kMinBytesPerSecond = 100;
inline constexpr std::size_t kDefaultMaxBodyBytes = 16u * 1024u * 1024u;
inline constexpr int kDefaultMaxRedirects = 14;
inline constexpr const char* kDefaultUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
// The content type of a form post (name=value&...).
inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

struct HttpRequest {
    enum class Method { Get, Post };
    Method method = Method::Get;
    std::string url;  // absolute http(s) address, sent as written

    // POST body: form fields, form-encoded in order (see formEncode), sent as
    // application/x-www-form-urlencoded. When rawBody is set it is sent instead,
    // with contentType.
    std::vector<std::pair<std::string, std::string>> formFields;
    bool hasRawBody = false;
    std::string rawBody;
    std::string contentType;  // overrides the POST content type when not empty

    std::vector<std::string> headers;  // extra "Name: value" lines
    std::string userAgent = kDefaultUserAgent;
    std::string cookies;               // initial "a=b; c=d", empty for none
    CookieJar* cookieJar = nullptr;    // cookies kept across requests

    bool followRedirects = false;
    int maxRedirects = kDefaultMaxRedirects;  // redirect answers followed per request
    int connectTimeoutMs = 0;  // 0: kDefaultConnectTimeoutMs
    int readTimeoutMs = 0;     // 0: kDefaultReadTimeoutMs (longest stretch below kMinBytesPerSecond)
    int totalDeadlineMs = 0;   // 0: kDefaultTotalDeadlineMs (the whole request, redirects included)
    std::size_t maxBodyBytes = kDefaultMaxBodyBytes;

    // TLS: peer and host are verified against the system store, or against
    // caFile (else the test CA) in its place when set; TLS 1.2 or newer.
    // allowInsecureTls skips the certificate checks (a host table choice, off
    // by default).
    std::string caFile;
    bool allowInsecureTls = false;

    // Checked while the transfer runs (several times a second); returning true
    // ends it with HttpError::Kind::Aborted.
    std::function<bool()> abort;
};

struct HttpResponse {
    long status = 0;
    std::string statusLine;   // e.g. "HTTP/1.1 200 OK"
    std::string contentType;  // Content-Type of the final answer
    std::string charset;      // its charset parameter, as written
    std::string effectiveUrl; // address of the final answer
    QByteArray body;
};

// Sends the request. When errorStatusFails is true an answer outside 200..299
// (after followed redirects) throws HttpError(Status) with the status line;
// otherwise it is returned with its body. Throws HttpError for every failure.
HttpResponse httpSend(const HttpRequest& request, bool errorStatusFails = true);

// The rules of the one percent-encoder. A-Z a-z 0-9 always stay; each rule adds
// the bytes that also stay, and every other byte of the UTF-8 text becomes "%XX"
// (upper-case hex) unless the rule says otherwise for a blank or a percent sign.
enum class PercentRule {
    // Form fields (application/x-www-form-urlencoded): * - . _ stay, a blank becomes "+".
    Form,
    // Values put into an address: the unreserved - . _ ~ stay, a blank becomes "%20".
    QueryValue,
    // Catalogue values that want the blank as "+": ! $ ' ( ) * - . @ _ stay.
    PlusValue,
    // Fixed address text before the "?": the printable ASCII bytes and DEL stay but the
    // double quotation mark and * < > # { } | \ ^ [ ] ` +; a percent sign that starts a
    // "%XX" escape stays, any other becomes "%25".
    AddressPath,
    // The same after the "?", where "+" stays too.
    AddressQuery,
};
std::string percentEncode(std::string_view utf8, PercentRule rule);

// The form-encoded body of the fields, name=value pairs joined by "&".
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// A value put into an address (PercentRule::QueryValue).
inline std::string percentEncodeQueryValue(std::string_view utf8)
{
    return percentEncode(utf8, PercentRule::QueryValue);
}

// Charset parameter of a Content-Type value ("" when none), quotes removed.
std::string charsetOf(const std::string& contentType);

// --- test redirect -------------------------------------------------------------
struct TestRedirect {
    std::string baseUrl;       // every request (empty: off)
    std::string httpsBaseUrl;  // https requests (empty: baseUrl)
    std::string caFile;        // trusted CA (PEM file) in place of the system store
};
// Replaces the setting (and stops the environment from being read). Throws
// std::invalid_argument for a base that is not a loopback http(s) URL, and for
// a CA file without a base for https requests.
void setTestRedirect(const TestRedirect& redirect);
TestRedirect testRedirect();
// The setting as the environment variables give it: bases that are not loopback
// and a CA file without a base for https requests are left out.
TestRedirect testRedirectFromEnvironment();
// The address after the test redirect (unchanged when it is off).
std::string applyTestRedirect(const std::string& url);

} // namespace platform
