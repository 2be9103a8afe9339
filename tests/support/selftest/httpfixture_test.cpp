/*
 * Checks the loopback HTTP fixture with real libcurl requests: each test registers routes on an
 * HttpFixture, sends requests through fetch, and compares the reply with what the fixture
 * recorded. fetch builds a fresh easy handle from a CurlOptions value on every call, so calls
 * share no state and can run from several threads at once. The tests cover byte-exact bodies and
 * headers, raw POST bodies, which route wins, the catch-all handler, redirects, HTTPS verification
 * against the fixture's own CA, recording under concurrent load, and stopping and destroying the
 * fixture.
 */
#include "httpfixture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

// What one fetch saw; status stays 0 when no HTTP response arrived, and contentType and
// effectiveUrl stay empty when libcurl reports none.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string contentType;
    std::string effectiveUrl;
};

// Setters return *this so a test can chain them, as in CurlOptions().trust(ca).resolveTo(entry);
// an empty string or false means fetch does not set that option at all.
struct CurlOptions {
    std::string postFields;  // POST when not empty
    std::string caInfo;
    bool followRedirects = false;
    std::string resolve;     // CURLOPT_RESOLVE entry

    CurlOptions& post(std::string fields) { postFields = std::move(fields); return *this; }
    CurlOptions& trust(std::string caFile) { caInfo = std::move(caFile); return *this; }
    CurlOptions& follow() { followRedirects = true; return *this; }
    CurlOptions& resolveTo(std::string entry) { resolve = std::move(entry); return *this; }
};

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA; returning
// anything other than size * count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Peer and host verification are always on, so an HTTPS request without trust() fails; the 10 s
// total and 5 s connect limits stop a fixture that hangs from blocking the test.
Reply fetch(const std::string& url, const CurlOptions& options = {})
{
    Reply reply;
    CURL* curl = curl_easy_init();
    // Freed only after the handle is cleaned up; it stays null when no resolve entry is given, and
    // freeing a null list does nothing.
    curl_slist* resolve = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    // GetReturnsRegisteredBytesAndRecordsTheRequest checks that this exact value arrives as the
    // request's user agent.
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "fixture-test/1.0");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caInfo.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caInfo.c_str());
    // Setting POSTFIELDS turns the request into a POST with a form content type, which
    // PostFormBodyIsRecordedRaw checks.
    if (!options.postFields.empty())
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.postFields.c_str());
    if (options.followRedirects)
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    if (!options.resolve.empty()) {
        resolve = curl_slist_append(nullptr, options.resolve.c_str());
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    }
    reply.code = curl_easy_perform(curl);
    // With follow() this is the status of the last hop, not of the redirect.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        reply.contentType = type;
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        reply.effectiveUrl = effective;
    // The handle is cleaned up first because it still points at the resolve list.
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve);
    return reply;
}

// The query goes out percent-encoded and must be recorded byte for byte, never decoded; header()
// is looked up case-insensitively, and Host carries the ephemeral port; the fixture adds no header
// named REMOTE_ADDR.
TEST(HttpFixture, GetReturnsRegisteredBytesAndRecordsTheRequest)
{
    HttpFixture server;
    // "소장" in code page 949, served as such.
    const std::string page = "<p>\xBC\xD2\xC0\xE5</p>";
    server.on("GET", "/search/list.do", FixtureResponse::page(page, "text/html; charset=euc-kr"));

    const Reply reply = fetch(server.url("/search/list.do?isbn=9788936433673&q=%BC%D2%C0%E5"));
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, page);
    EXPECT_EQ(reply.contentType, "text/html; charset=euc-kr");

    const auto recorded = server.lastRequest();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->method, "GET");
    EXPECT_EQ(recorded->path, "/search/list.do");
    EXPECT_EQ(recorded->query, "isbn=9788936433673&q=%BC%D2%C0%E5");
    EXPECT_EQ(recorded->target, "/search/list.do?isbn=9788936433673&q=%BC%D2%C0%E5");
    EXPECT_EQ(recorded->requestLine, "GET /search/list.do?isbn=9788936433673&q=%BC%D2%C0%E5 HTTP/1.1");
    EXPECT_EQ(recorded->header("user-agent"), "fixture-test/1.0");
    EXPECT_EQ(recorded->header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(recorded->hasHeader("REMOTE_ADDR"));
    EXPECT_TRUE(recorded->body.empty());
}

// The form body is recorded exactly as sent; routes are keyed by method, so the same path by GET
// gets 404.
TEST(HttpFixture, PostFormBodyIsRecordedRaw)
{
    HttpFixture server;
    server.on("POST", "/api/srch/bookSearch.do", FixtureResponse::page("{\"total\":1}", "application/json"));

    const std::string form = "searchKeyword=%ED%95%9C%EA%B8%80+%EC%B1%85&manageCode=MA&x=1";
    const Reply reply = fetch(server.url("/api/srch/bookSearch.do"), CurlOptions().post(form));
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"total\":1}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, form);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].query, "");

    // The same path by GET is not registered.
    EXPECT_EQ(fetch(server.url("/api/srch/bookSearch.do")).status, 404);
}

// An onQuery route answers only on an exact query match and falls back to the plain route
// otherwise; an exception thrown by an onCall handler becomes a 500 whose body contains the
// message.
TEST(HttpFixture, RouteSelection)
{
    HttpFixture server;
    server.on("GET", "/s", FixtureResponse::page("plain"));
    server.onQuery("GET", "/s", "isbn=1", FixtureResponse::page("query one"));
    server.onCall("GET", "/echo", [](const RecordedRequest& r) {
        return FixtureResponse::page("echo " + r.query, "text/plain");
    });
    server.onCall("GET", "/throws", [](const RecordedRequest&) -> FixtureResponse {
        throw std::runtime_error("boom");
    });

    EXPECT_EQ(fetch(server.url("/s")).body, "plain");
    EXPECT_EQ(fetch(server.url("/s?isbn=1")).body, "query one");
    EXPECT_EQ(fetch(server.url("/s?isbn=2")).body, "plain");  // the query must match exactly
    EXPECT_EQ(fetch(server.url("/echo?a=%20b")).body, "echo a=%20b");
    const Reply failed = fetch(server.url("/throws"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("boom"), std::string::npos);

    // The path is compared as sent, not decoded.
    EXPECT_EQ(fetch(server.url("/%73")).status, 404);
    const Reply missing = fetch(server.url("/nothing"));
    EXPECT_EQ(missing.status, 404);

    // A later registration replaces an earlier one.
    server.on("GET", "/s", FixtureResponse::page("plain 2"));
    // This is the eighth request so far, the 404s and the 500 among them, which is the count
    // checked next.
    EXPECT_EQ(fetch(server.url("/s")).body, "plain 2");

    // Unmatched requests are recorded too; clear() forgets them, routes stay.
    EXPECT_EQ(server.requestCount(), 8u);
    server.clear();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(server.lastRequest());
    EXPECT_EQ(fetch(server.url("/s")).body, "plain 2");
    // Unlike clear(), this removes the registrations, so the path falls through to 404.
    server.clearRoutes();
    EXPECT_EQ(fetch(server.url("/s")).status, 404);
}

// The predicate route, registered first here, answers when its predicate holds on the request;
// otherwise the plain route on the same method and path answers.
TEST(HttpFixture, PredicateRouteComesBeforePlainRoute)
{
    HttpFixture server;
    server.onMatch("POST", "/form", [](const RecordedRequest& r) { return r.body.find("isbn=") != std::string::npos; },
                   FixtureResponse::page("isbn form"));
    server.on("POST", "/form", FixtureResponse::page("other form"));
    EXPECT_EQ(fetch(server.url("/form"), CurlOptions().post("isbn=1")).body, "isbn form");
    EXPECT_EQ(fetch(server.url("/form"), CurlOptions().post("title=a")).body, "other form");
}

// The catch-all answers anything no route matches, any method included, and clearRoutes() leaves
// it in place, so a path that was routed earlier reaches it afterwards.
TEST(HttpFixture, UnmatchedRequestsGoToTheCatchAll)
{
    HttpFixture server;
    server.on("GET", "/s", FixtureResponse::page("route"));
    server.onUnmatched([](const RecordedRequest& r) { return FixtureResponse::page(r.method + " " + r.target); });
    EXPECT_EQ(fetch(server.url("/s")).body, "route");
    EXPECT_EQ(fetch(server.url("/any/path?q=1")).body, "GET /any/path?q=1");
    EXPECT_EQ(fetch(server.url("/form"), CurlOptions().post("a=1")).body, "POST /form");
    server.clearRoutes();
    EXPECT_EQ(fetch(server.url("/s")).body, "GET /s");
}

// The first fetch does not follow and sees the 302; the second follows, adding two requests, for 3
// in all; the relative Location resolves to the fixture's own absolute URL.
TEST(HttpFixture, RedirectIsFollowed)
{
    HttpFixture server;
    server.on("GET", "/old", FixtureResponse::redirect("/new?x=1"));
    server.on("GET", "/new", FixtureResponse::page("arrived"));

    const Reply noFollow = fetch(server.url("/old"));
    EXPECT_EQ(noFollow.status, 302);

    const Reply reply = fetch(server.url("/old"), CurlOptions().follow());
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "arrived");
    EXPECT_EQ(reply.effectiveUrl, server.url("/new?x=1"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/new?x=1");
}

TEST(HttpFixture, HttpsVerifiesAgainstTheTestCa)
{
    HttpFixture server(HttpFixture::Scheme::Https);
    ASSERT_FALSE(server.caCertPath().empty());
    EXPECT_NE(server.caCertPem().find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    server.on("GET", "/secure", FixtureResponse::page("secret page"));

    const Reply reply = fetch(server.url("/secure"), CurlOptions().trust(server.caCertPath()));
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "secret page");

    // The certificate also names localhost.
    const std::string port = std::to_string(server.port());
    // resolveTo makes localhost reach the fixture, so the host name is checked against the
    // certificate.
    const Reply byName = fetch("https://localhost:" + port + "/secure",
                               CurlOptions().trust(server.caCertPath()).resolveTo("localhost:" + port + ":127.0.0.1"));
    ASSERT_EQ(byName.code, CURLE_OK) << curl_easy_strerror(byName.code);
    EXPECT_EQ(byName.body, "secret page");

    // Without the test CA the peer is not trusted: verification is really on.
    const Reply untrusted = fetch(server.url("/secure"));
    EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);

    // A host name the certificate does not carry fails too.
    const Reply wrongName = fetch("https://other.test:" + port + "/secure",
                                  CurlOptions().trust(server.caCertPath()).resolveTo("other.test:" + port + ":127.0.0.1"));
    EXPECT_EQ(wrongName.code, CURLE_PEER_FAILED_VERIFICATION);

    // Only the two requests that passed verification count; a failed handshake sends no HTTP
    // request, so nothing is recorded for it.
    EXPECT_EQ(server.requestCount(), 2u);
}

// 4 threads times 10 fetches gives 40; asking for 41 with a short timeout shows that no extra
// request is counted.
TEST(HttpFixture, ConcurrentRequestsAreAllRecorded)
{
    HttpFixture server;
    server.on("GET", "/p", FixtureResponse::page("ok"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&server, t] {
            for (int i = 0; i < 10; ++i)
                fetch(server.url("/p?t=" + std::to_string(t) + "&i=" + std::to_string(i)));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(server.waitForRequests(40, std::chrono::seconds(5)));
    EXPECT_EQ(server.requestCount(), 40u);
    EXPECT_FALSE(server.waitForRequests(41, std::chrono::milliseconds(50)));
}

// url and ca are copied beforehand because they are still needed after the fixture is destroyed; a
// second stop() must do no harm, and a fetch after stop must fail.
TEST(HttpFixture, StopEndsServing)
{
    auto server = std::make_unique<HttpFixture>(HttpFixture::Scheme::Https);
    server->on("GET", "/", FixtureResponse::page("up"));
    const std::string url = server->url("/");
    const std::string ca = server->caCertPath();
    EXPECT_EQ(fetch(url, CurlOptions().trust(ca)).body, "up");
    server->stop();
    server->stop();  // idempotent
    EXPECT_NE(fetch(url, CurlOptions().trust(ca)).code, CURLE_OK);
    server.reset();
    // The temporary CA file goes with the fixture.
    EXPECT_FALSE(std::filesystem::exists(ca));
}

} // namespace
