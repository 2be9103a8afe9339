/*
 * Wraps libcurl into one blocking call, httpSend, plus the helpers it needs: percent and form
 * encoding, charset parsing, a cookie jar shared across handles, and a mapping from libcurl codes
 * to HttpError kinds. httpSend creates a fresh easy handle per request, installs size, abort and
 * timeout guards through the callbacks on Transfer, and follows redirects in its own loop so every
 * hop is scheme-checked and passed through the test redirect. The test redirect is process-wide
 * state behind a mutex: it is read from the environment on first use unless setTestRedirect stored
 * a setting first, and it can only point at loopback http(s) bases.
 */
#include "core/net/httpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

void globalInit()
{
    static std::once_flag once;
    // call_once keeps curl_global_init to a single run even when several threads make their first
    // request together; every path that creates curl objects calls this first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// --- test redirect state --------------------------------------------------------

std::mutex redirectMutex;
// Stays false until the environment is read or setTestRedirect stores a setting; after either, the
// environment is never read again.
bool redirectLoaded = false;
TestRedirect redirectSetting;

// Whether base is an http(s) address on this machine, read by the same URL parser
// the transfers use: user info ("http://localhost:1@elsewhere/"), brackets and
// ports are taken apart as a request would take them, and only the host counts.
bool isLoopbackBase(const std::string& base)
{
    globalInit();
    CURLU* url = curl_url();
    if (!url)
        return false;
    bool loopback = false;
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    // If any of the three parts cannot be parsed, loopback stays false and the base is refused.
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK
        && curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        // The IPv6 loopback is compared with its brackets, the form in which curl returns the host
        // part.
        const std::string s = lower(scheme), h = lower(host);
        // A base with user info is refused outright: nothing of ours writes one.
        const bool hasUser = curl_url_get(url, CURLUPART_USER, &user, 0) == CURLUE_OK;
        loopback = (s == "http" || s == "https") && !hasUser
            && (h == "127.0.0.1" || h == "localhost" || h == "[::1]");
    }
    // curl_free ignores a null pointer, so every part is released whether or not it was fetched.
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_url_cleanup(url);
    return loopback;
}

void validateBase(const std::string& base)
{
    // An empty base means no redirect and is accepted.
    if (!base.empty() && !isLoopbackBase(base))
        throw std::invalid_argument("test redirect base is not a loopback http(s) address: " + base);
}

std::string envOr(const char* name)
{
    // An unset variable and an empty one both give an empty string.
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Returns the setting by value under the lock, so callers keep a consistent snapshot even if
// setTestRedirect runs later.
TestRedirect currentRedirect()
{
    std::lock_guard<std::mutex> lock(redirectMutex);
    if (!redirectLoaded) {
        redirectLoaded = true;
        redirectSetting = testRedirectFromEnvironment();
    }
    return redirectSetting;
}

std::string stripTrailingSlash(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// --- transfer -------------------------------------------------------------------

struct Transfer {
    // Cleared at the start of every hop, so only the final answer's body is returned.
    QByteArray body;
    std::size_t maxBody = kDefaultMaxBodyBytes;
    bool tooLarge = false;
    std::string statusLine;
    // Points at the request's abort function; it may be empty, which onProgress checks before
    // calling it.
    const std::function<bool()>* abort = nullptr;
    bool aborted = false;
};

size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The cap is checked before appending, so the body never exceeds maxBody: with a cap of 10 and
    // 8 bytes held, a 3-byte chunk is refused whole.
    if (std::size_t(t->body.size()) + n > t->maxBody) {
        t->tooLarge = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->body.append(data, qsizetype(n));
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    // rfind at position 0 is a prefix test.
    if (line.rfind("HTTP/", 0) == 0) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        t->statusLine = line;  // the last answer's status line wins (1xx, proxies)
    } else if (n > 15 && lower(line.substr(0, 15)) == "content-length:") {
        // The body is sized once from its announced length; the size cap bounds what
        // a peer can make us reserve, and a wrong length only costs a later growth.
        const unsigned long long announced = std::strtoull(line.c_str() + 15, nullptr, 10);
        // With a cap of 1000000, "Content-Length: 5000" reserves 5000 bytes, while an announced
        // 2000000 or 0 reserves nothing.
        if (announced > 0 && announced <= t->maxBody && qsizetype(announced) > t->body.capacity())
            t->body.reserve(qsizetype(announced));
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    // Returning nonzero makes curl stop with CURLE_ABORTED_BY_CALLBACK; the flag lets httpSend
    // tell this apart from other errors.
    if (t->abort && *t->abort && (*t->abort)()) {
        t->aborted = true;
        return 1;
    }
    return 0;
}

} // namespace

HttpError::Kind failureKindOf(int curlCode)
{
    // FTP refusals map to Status even though no HTTP status exists; any code not listed becomes
    // Other.
    switch (CURLcode(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError::Kind::Resolve;
    case CURLE_COULDNT_CONNECT:
        return HttpError::Kind::Refused;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return HttpError::Kind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return HttpError::Kind::Tls;
    // An FTP server that answered but turned the request down.
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_QUOTE_ERROR:
        return HttpError::Kind::Status;
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpError::Kind::Aborted;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpError::Kind::TooLarge;
    default:
        return HttpError::Kind::Other;
    }
}

namespace {

// Frees the header list and the handle when httpSend leaves, including when it throws.
struct EasyHandle {
    CURL* h = nullptr;
    curl_slist* headers = nullptr;
    ~EasyHandle()
    {
        if (headers)
            curl_slist_free_all(headers);
        if (h)
            curl_easy_cleanup(h);
    }
};

bool schemeAllowed(const std::string& url)
{
    const std::string l = lower(url);
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

} // namespace

// --- cookie jar -------------------------------------------------------------------

CookieJar::CookieJar()
{
    globalInit();
    CURLSH* sh = curl_share_init();
    // Cookies set through one handle attached to this share become visible to every other handle
    // attached to it.
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    share_ = sh;
}

CookieJar::~CookieJar()
{
    curl_share_cleanup(static_cast<CURLSH*>(share_));
}

void* CookieJar::share() const { return share_; }

// --- encodings --------------------------------------------------------------------

namespace {

// Which bytes a rule keeps as they are.
struct PercentTable {
    // Indexed by byte value; true means the byte is copied unencoded.
    bool keep[256] = {};
    bool blankAsPlus = false;
    // When set, an existing "%XX" escape is copied as is instead of having its "%" encoded again.
    bool keepEscapes = false;
};

constexpr PercentTable percentTable(std::string_view extra, bool blankAsPlus)
{
    PercentTable t;
    // Letters and digits are always kept; the extra characters are added, and every other byte is
    // escaped.
    for (int b = 0; b < 256; ++b)
        t.keep[b] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    for (char c : extra)
        t.keep[static_cast<unsigned char>(c)] = true;
    t.blankAsPlus = blankAsPlus;
    return t;
}

// Printable ASCII and DEL, less the listed bytes; "%XX" escapes kept.
constexpr PercentTable addressTable(std::string_view encoded)
{
    PercentTable t;
    // Keeps '!' through 127, so blanks, control bytes and every byte of 128 and above are escaped.
    for (int b = '!'; b <= 127; ++b)
        t.keep[b] = true;
    for (char c : encoded)
        t.keep[static_cast<unsigned char>(c)] = false;
    // '%' itself is escaped unless it starts a valid escape, which keepEscapes then preserves.
    t.keep[static_cast<unsigned char>('%')] = false;
    t.keepEscapes = true;
    return t;
}

// percentEncode indexes this array by the rule's integer value, so the rows must stay in the order
// of PercentRule's enumerators named in the trailing comments.
constexpr PercentTable kPercentTables[] = {
    percentTable("*-._", true),                 // Form
    percentTable("-._~", false),                // QueryValue
    percentTable("!$'()*-.@_", true),           // PlusValue
    addressTable("\"*<>#{}|\\^[]`+"),          // AddressPath
    addressTable("\"*<>#{}|\\^[]`"),           // AddressQuery
};

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

std::string percentEncode(std::string_view utf8, PercentRule rule)
{
    static const char hex[] = "0123456789ABCDEF";
    const PercentTable& t = kPercentTables[static_cast<int>(rule)];
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // Form encodes "a b%41" as "a+b%2541", while AddressQuery gives "a%20b%41". A '%' without
        // two hex digits after it is always escaped as "%25".
        if (t.keep[b] || (b == '%' && t.keepEscapes && i + 2 < utf8.size() && isHexDigit(utf8[i + 1])
                          && isHexDigit(utf8[i + 2]))) {
            out += char(b);
        } else if (b == ' ' && t.blankAsPlus) {
            out += '+';
        } else {
            out += '%';
            // High nibble first, so byte 0xEA becomes "%EA".
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    // Fields keep their given order and duplicates are kept; an empty list gives an empty string.
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += percentEncode(name, PercentRule::Form) + "=" + percentEncode(value, PercentRule::Form);
    }
    return out;
}

std::string charsetOf(const std::string& contentType)
{
    const std::string l = lower(contentType);
    // The search runs on a lower-case copy of the same length, so its positions slice the original
    // and the value keeps its case.
    auto pos = l.find("charset=");
    if (pos == std::string::npos)
        return {};
    std::string v = contentType.substr(pos + 8);
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.pop_back();
    // "text/html; Charset=\"EUC-KR\"; x" yields EUC-KR; blanks right after "=" are not trimmed.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// --- test redirect ----------------------------------------------------------------

TestRedirect testRedirectFromEnvironment()
{
    TestRedirect r;
    r.baseUrl = envOr("COPYPROBE_FIXTURE_BASE_URL");
    r.httpsBaseUrl = envOr("COPYPROBE_FIXTURE_HTTPS_BASE_URL");
    r.caFile = envOr("COPYPROBE_FIXTURE_CA_FILE");
    // A base that is not loopback is ignored rather than trusted.
    if (!r.baseUrl.empty() && !isLoopbackBase(r.baseUrl))
        r.baseUrl.clear();
    if (!r.httpsBaseUrl.empty() && !isLoopbackBase(r.httpsBaseUrl))
        r.httpsBaseUrl.clear();
    // The CA file takes the place of the system's certificates: only when every https
    // request goes to loopback.
    if (r.baseUrl.empty() && r.httpsBaseUrl.empty())
        r.caFile.clear();
    return r;
}

void setTestRedirect(const TestRedirect& redirect)
{
    // Validation throws before the lock is taken, so an invalid setting leaves the current one
    // unchanged.
    validateBase(redirect.baseUrl);
    validateBase(redirect.httpsBaseUrl);
    if (!redirect.caFile.empty() && redirect.baseUrl.empty() && redirect.httpsBaseUrl.empty())
        throw std::invalid_argument("test CA file without a loopback base address");
    std::lock_guard<std::mutex> lock(redirectMutex);
    // Marking the setting loaded keeps a later first use from overwriting it with the environment.
    redirectLoaded = true;
    redirectSetting = redirect;
}

TestRedirect testRedirect() { return currentRedirect(); }

std::string applyTestRedirect(const std::string& url)
{
    const TestRedirect r = currentRedirect();
    const std::string l = lower(url);
    const bool https = l.rfind("https://", 0) == 0;
    const bool http = l.rfind("http://", 0) == 0;
    if (!https && !http)
        return url;
    // https uses the https base when one is set, else the plain base; plain http always uses the
    // plain base.
    std::string base = https && !r.httpsBaseUrl.empty() ? r.httpsBaseUrl : r.baseUrl;
    if (base.empty())
        return url;
    const std::size_t hostStart = https ? 8 : 7;
    const std::size_t pathStart = url.find_first_of("/?#", hostStart);
    const std::string rest = pathStart == std::string::npos ? std::string("/") : url.substr(pathStart);
    return stripTrailingSlash(base) + (rest.empty() || rest[0] != '/' ? "/" + rest : rest);
}

// --- the request ------------------------------------------------------------------

HttpResponse httpSend(const HttpRequest& request, bool errorStatusFails)
{
    globalInit();
    const TestRedirect redirect = currentRedirect();

    EasyHandle easy;
    easy.h = curl_easy_init();
    if (!easy.h)
        throw HttpError(HttpError::Kind::Other, "Unable to create an HTTP client");
    CURL* h = easy.h;

    Transfer t;
    t.maxBody = request.maxBodyBytes;
    t.abort = &request.abort;
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Zero or negative timeouts fall back to the defaults.
    const int connectMs = request.connectTimeoutMs > 0 ? request.connectTimeoutMs : kDefaultConnectTimeoutMs;
    const int readMs = request.readTimeoutMs > 0 ? request.readTimeoutMs : kDefaultReadTimeoutMs;
    const int totalMs = request.totalDeadlineMs > 0 ? request.totalDeadlineMs : kDefaultTotalDeadlineMs;
    // One deadline covers all redirect hops together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps curl from using signals for its timeouts, which matters when requests run on several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects are followed by the loop below, not by curl.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kMinBytesPerSecond);
    // The read timeout becomes a low-speed rule in whole seconds, rounded up: 2500 ms gives 3 s,
    // and 1 ms gives 1 s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (readMs + 999) / 1000)));
    // Rejects bodies whose announced size is over the cap before any data arrives; onWrite catches
    // bodies that arrive without an announced size.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on: answers' cookies go back on redirects
    if (request.cookieJar)
        curl_easy_setopt(h, CURLOPT_SHARE, request.cookieJar->share());
    if (!request.cookies.empty())
        curl_easy_setopt(h, CURLOPT_COOKIE, request.cookies.c_str());
    if (!request.userAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    // The request's own CA file wins over the test redirect's.
    const std::string caFile = !request.caFile.empty() ? request.caFile : redirect.caFile;
    if (!caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    if (request.allowInsecureTls) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    // An empty Expect header stops curl from waiting for "100 Continue" before sending a POST
    // body.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    for (const auto& line : request.headers)
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    bool post = request.method == HttpRequest::Method::Post;
    std::string postBody;
    if (post) {
        // A raw body takes precedence over the form fields.
        postBody = request.hasRawBody ? request.rawBody : formEncode(request.formFields);
        const std::string ct = "Content-Type: " + (!request.contentType.empty()
                                                      ? request.contentType
                                                      : std::string(kFormContentType));
        easy.headers = curl_slist_append(easy.headers, ct.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    // Checked on the address as given, before the test redirect rewrites it.
    if (!schemeAllowed(request.url))
        throw HttpError(HttpError::Kind::Other, "Unsupported address: " + request.url);
    std::string url = applyTestRedirect(request.url);
    HttpResponse response;
    for (int hops = 0;; ++hops) {
        if (request.abort && request.abort())
            throw HttpError(HttpError::Kind::Aborted, "Operation aborted");
        // Per-hop state is reset so a redirect's body or status line never leaks into the final
        // answer.
        t.body.clear();
        t.tooLarge = false;
        t.statusLine.clear();
        errbuf[0] = 0;
        // What is left of the total deadline bounds every hop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        // A redirect chain that used up the whole deadline fails here before the next hop starts.
        if (left.count() <= 0)
            throw HttpError(HttpError::Kind::Timeout,
                            "Operation timed out: no answer within " + std::to_string(totalMs) + " milliseconds");
        // Each hop gets what is left: with a 30000 ms deadline and 12000 ms spent on the first
        // hop, the second may take about 18000 ms.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left.count()));
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        if (post) {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // curl does not copy POSTFIELDS; postBody lives until httpSend returns, which covers
            // every perform.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody.size()));
        } else {
            // Also switches back to GET once a redirect has turned a POST into a GET.
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        const CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            // Size and abort are tested first because they surface as generic write and callback
            // errors.
            if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
                throw HttpError(HttpError::Kind::TooLarge, "Response body exceeds the size limit");
            if (t.aborted || rc == CURLE_ABORTED_BY_CALLBACK)
                throw HttpError(HttpError::Kind::Aborted, "Operation aborted");
            // The error buffer is more specific than the code's generic text, so it is preferred
            // when filled.
            std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
            throw HttpError(failureKindOf(rc), msg);
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* redirectUrl = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirectUrl);
        // A 3xx without a Location header is not followed; it is returned as the answer and is
        // subject to the status check below.
        if (status >= 300 && status < 400 && redirectUrl) {
            if (!request.followRedirects)
                throw HttpError(HttpError::Kind::Redirect, t.statusLine, status);
            // hops counts redirects already followed: with maxRedirects 0 the first redirect
            // fails, and with 2 the third one does.
            if (hops >= request.maxRedirects)
                throw HttpError(HttpError::Kind::TooManyRedirects, "Too many redirects", status);
            const std::string target(redirectUrl);
            if (!schemeAllowed(target))
                throw HttpError(HttpError::Kind::BadRedirect, "Redirect to an unsupported address", status);
            // 303, and 301/302 after a POST, continue as GET (what browsers do).
            if (post && (status == 301 || status == 302 || status == 303))
                post = false;
            // 307 and 308 keep the POST and its body.
            url = applyTestRedirect(target);
            continue;
        }

        response.status = status;
        response.statusLine = t.statusLine;
        char* ct = nullptr;
        curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct);
        response.contentType = ct ? std::string(ct) : std::string();
        response.charset = charsetOf(response.contentType);
        char* eff = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
        // Falls back to the address last requested, which is the test-redirected one.
        response.effectiveUrl = eff ? std::string(eff) : url;
        response.body = std::move(t.body);
        break;
    }

    // Without a status line, a 404 is reported as "HTTP 404"; a 1xx that ended the transfer also
    // counts as a failure.
    if (errorStatusFails && (response.status < 200 || response.status > 299))
        throw HttpError(HttpError::Kind::Status,
                        response.statusLine.empty() ? "HTTP " + std::to_string(response.status)
                                                    : response.statusLine,
                        response.status);
    return response;
}

} // namespace platform
