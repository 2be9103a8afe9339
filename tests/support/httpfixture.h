// A loopback HTTP or HTTPS server for tests: canned responses by method and
// path, a record of every request, and (for HTTPS) a throw-away CA that
// clients can be told to trust. Like a real server it compresses text bodies
// for clients that send Accept-Encoding: gzip or br.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Case-insensitive ordering for header names.
struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::multimap<std::string, std::string, HeaderNameLess>;

struct RecordedRequest {
    std::string method;       // "GET", "POST", ...
    std::string path;         // target up to "?", exactly as sent (not decoded)
    std::string decodedPath;  // path with %-escapes decoded
    std::string query;        // raw text after "?", empty when none
    std::string target;       // path and query as sent
    std::string requestLine;  // e.g. "GET /a?b=1 HTTP/1.1"
    HeaderMap headers;        // as sent by the client
    std::string body;         // raw body bytes (chunked bodies de-chunked)

    // First value of a header (name compared without case), empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct FixtureResponse {
    int status = 200;
    // Sent as Content-Type when not empty (include the charset if wanted).
    std::string contentType = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    std::string body;                                           // raw bytes
    // When set, the body goes out one byte at a time with this pause before each
    // byte (a server that drips its answer).
    std::chrono::milliseconds dripInterval{0};

    static FixtureResponse page(std::string body,
                                std::string contentType = "text/html; charset=utf-8",
                                int status = 200);
    // A redirect to location (absolute URL or path) with the given 3xx status.
    static FixtureResponse redirect(std::string location, int status = 302);
};

class HttpFixture {
public:
    enum class Scheme { Http, Https };
    using Responder = std::function<FixtureResponse(const RecordedRequest&)>;
    using Predicate = std::function<bool(const RecordedRequest&)>;

    // Starts listening on 127.0.0.1 at an ephemeral port. Throws
    // std::runtime_error when the server cannot start.
    explicit HttpFixture(Scheme scheme = Scheme::Http);
    ~HttpFixture();
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    Scheme scheme() const;
    int port() const;
    std::string host() const;                     // "127.0.0.1"
    std::string baseUrl() const;                  // "http(s)://127.0.0.1:<port>"
    std::string url(const std::string& target) const;  // baseUrl() + target

    // HTTPS only: PEM file of the CA that signed the server certificate
    // (valid for 127.0.0.1 and localhost), and the same PEM as text. Empty
    // for plain HTTP.
    std::string caCertPath() const;
    std::string caCertPem() const;

    // Responses. method is matched exactly ("GET", "POST", ...; HEAD requests
    // use the GET routes), path against the path as sent (not decoded).
    // Routes with a query or a predicate are tried before plain ones; among
    // equals the route registered last wins. Unmatched requests get 404.
    void on(const std::string& method, const std::string& path, FixtureResponse response);
    void onQuery(const std::string& method, const std::string& path, const std::string& query,
                 FixtureResponse response);
    // The predicate runs while the fixture is locked: it must not call the
    // fixture.
    void onMatch(const std::string& method, const std::string& path, Predicate predicate,
                 FixtureResponse response);
    // A responder computes the response per request; it runs on a server
    // thread and may call this fixture. Exceptions become a 500 response.
    void onCall(const std::string& method, const std::string& path, Responder responder);
    // Answers every request that no route takes, whatever its method and path
    // (in place of the 404); runs like an onCall responder. Kept by clearRoutes.
    void onUnmatched(Responder responder);
    void clearRoutes();

    // Requests received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    std::optional<RecordedRequest> lastRequest() const;
    // Waits until at least count requests have arrived or timeout passes.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    void clear();  // forgets the recorded requests (routes stay)

    // Stops the server and joins its threads; idempotent, also run by the
    // destructor. Open keep-alive connections end within about a second.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testsupport
