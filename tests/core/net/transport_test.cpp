// The HTTP client and the lenient fetch against loopback fixture servers.
#include "httpfixture.h"
#include "checkertestutil.h"

#include "core/net/httpclient.h"
#include "core/net/lenientfetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::HttpError;
using platform::HttpRequest;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;

namespace {

// Builds a request that sets only the address and leaves every other field at its default; the
// tests change the fields they need on the returned copy.
HttpRequest get(const std::string& url)
{
    HttpRequest r;
    r.url = url;
    return r;
}

// Sends the request and returns the kind of HttpError it throws. If the send returns normally, a
// non-fatal failure is recorded and Other is returned, so the caller's own kind check normally
// fails as well. Exceptions other than HttpError are not caught here and end the test.
HttpError::Kind failureKind(const HttpRequest& r)
{
    try {
        platform::httpSend(r);
    } catch (const HttpError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpError::Kind::Other;
}

} // namespace

// The target already carries percent escapes, brackets and a plus sign, and the check on the
// request line expects them byte for byte. So the client sends an address as written and does not
// encode it again.
TEST(HttpClient, GetSendsTheAddressAsWrittenWithHttp11AndDefaultAgent)
{
    HttpFixture server;
    server.on("GET", "/catalog", FixtureResponse::page("<p>hit</p>", "text/html; charset=EUC-KR"));
    const std::string target = "/catalog?utf8=%E2%9C%93&all_fields=8934972467&f%5B%5D=At+the+library";
    const auto response = platform::httpSend(get(server.url(target)));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    // The charset comes from the parameter of the Content-Type header, in the case the server
    // wrote it ("text/html; charset=EUC-KR" gives "EUC-KR").
    EXPECT_EQ(response.charset, "EUC-KR");
    EXPECT_EQ(response.body, QByteArray("<p>hit</p>"));
    const auto req = server.lastRequest();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->requestLine, "GET " + target + " HTTP/1.1");
    // With userAgent unset, the client sends its own default agent string.
    EXPECT_EQ(req->header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_FALSE(req->hasHeader("Accept-Encoding"));
}

TEST(HttpClient, PostSendsFormFieldsEncodedInOrderWithHeadersAndCookies)
{
    HttpFixture server;
    server.on("POST", "/search", FixtureResponse::page("ok"));
    HttpRequest r = get(server.url("/search"));
    r.method = HttpRequest::Method::Post;
    // A repeated key stays twice and in order. The Korean value goes out as its UTF-8 bytes, each
    // as %XX, and '&' and '=' inside a value are escaped so they cannot split pairs. Under the
    // form rule "*-._" stay and "~" becomes %7E.
    r.formFields = {{"sort", "RK DESC"}, {"q", "한글"}, {"q", "a&b=c"}, {"x", "*-._~"}};
    r.headers = {"Connection: keep-alive"};
    r.userAgent = "Mozilla/5.0";
    r.cookies = "JSESSIONID=abc";
    platform::httpSend(r);
    const auto req = server.lastRequest();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, "sort=RK+DESC&q=%ED%95%9C%EA%B8%80&q=a%26b%3Dc&x=*-._%7E");
    EXPECT_EQ(req->header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req->header("User-Agent"), "Mozilla/5.0");
    EXPECT_EQ(req->header("Cookie"), "JSESSIONID=abc");
    EXPECT_EQ(req->header("Connection"), "keep-alive");
}

TEST(PercentEncode, EachRuleKeepsItsOwnBytesAndEncodesTheRest)
{
    using platform::PercentRule;
    // One row per rule: the input text and the exact encoded output expected for it.
    struct Case {
        PercentRule rule;
        std::string text, encoded;
    };
    // Mixes a space, the marks that the rules treat differently, a plus, a ready-made escape "%41"
    // and three non-ASCII bytes.
    const std::string mixed = "a b*-._~!+%41\xEA\xB0\x80";  // ends in "가"
    // Traced on the first row (Form): " " becomes "+", "*-._" stay, "~" becomes %7E, "!" %21, "+"
    // %2B, and the "%" of "%41" becomes %25 because value rules never keep an escape. QueryValue
    // instead uses %20 for the space and %2A for "*" and keeps "~". PlusValue keeps "!$'()@*" but
    // escapes "&" and "=".
    const Case cases[] = {
        {PercentRule::Form, mixed, "a+b*-._%7E%21%2B%2541%EA%B0%80"},
        {PercentRule::QueryValue, mixed, "a%20b%2A-._~%21%2B%2541%EA%B0%80"},
        {PercentRule::PlusValue, mixed + "$'()@&=", "a+b*-._%7E!%2B%2541%EA%B0%80$'()@%26%3D"},
        // Letters are ASCII letters only: a Latin-1 letter byte is encoded.
        {PercentRule::Form, "\xE9\xC9", "%E9%C9"},
        // Address text: printable ASCII and DEL stay, escapes stay once, a stray percent
        // sign (also one too near the end for an escape) becomes "%25".
        {PercentRule::AddressPath, "/p a/x+y%41%4G\x7F\"<>#{}|\\^[]`", "/p%20a/x%2By%41%254G\x7F%22%3C%3E%23%7B%7D%7C%5C%5E%5B%5D%60"},
        {PercentRule::AddressQuery, "?q=a+b&k=%5B%5D&s=RK DESC", "?q=a+b&k=%5B%5D&s=RK%20DESC"},
        {PercentRule::AddressQuery, "x%4", "x%254"},
        {PercentRule::AddressQuery, "x%", "x%25"},
        {PercentRule::AddressPath, std::string("\0\t", 2), "%00%09"},
    };
    // The rule is streamed as a number so that a failing row names its rule.
    for (const Case& c : cases)
        EXPECT_EQ(platform::percentEncode(c.text, c.rule), c.encoded) << int(c.rule) << " " << c.text;
    // The form body joins the encoded pairs.
    EXPECT_EQ(platform::formEncode({{"a b", "c&d"}, {"q", ""}}), "a+b=c%26d&q=");
}

TEST(HttpClient, RedirectsAreFollowedUpToTheLimitWithCookies)
{
    HttpFixture server;
    // /r/0 -> /r/1 -> ... -> /r/14 -> /end : 15 redirect answers in all.
    for (int i = 0; i < 15; ++i) {
        // Route i redirects to i+1, and the last route, /r/14, redirects to /end.
        auto resp = FixtureResponse::redirect(i == 14 ? "/end" : "/r/" + std::to_string(i + 1));
        if (i == 0)
            resp.headers.emplace_back("Set-Cookie", "sid=42; Path=/");
        server.on("GET", "/r/" + std::to_string(i), resp);
    }
    server.on("GET", "/end", FixtureResponse::page("end"));

    // Starting at /r/1, /r/1 to /r/14 answer with 14 redirects before /end, which is within the
    // limit.
    HttpRequest r = get(server.url("/r/1"));  // 14 redirects: allowed
    r.followRedirects = true;
    EXPECT_EQ(platform::httpSend(r).body, QByteArray("end"));

    // Starting at /r/0 adds a fifteenth redirect. /r/14 is still requested, but its redirect to
    // /end is not followed.
    r.url = server.url("/r/0");  // 15 redirects: one too many
    EXPECT_EQ(failureKind(r), HttpError::Kind::TooManyRedirects);
    const auto reqs = server.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs.back().path, "/r/14");
    EXPECT_EQ(reqs.back().header("Cookie"), "sid=42");  // set by the first answer

    r.url = server.url("/r/14");
    // With following switched off, a redirect answer is itself a failure of kind Redirect.
    r.followRedirects = false;
    EXPECT_EQ(failureKind(r), HttpError::Kind::Redirect);
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused)
{
    HttpFixture server;
    // Only the scheme differs from the fixture; host and loopback address stay the same.
    server.on("GET", "/a", FixtureResponse::redirect("ftp://127.0.0.1/x"));
    HttpRequest r = get(server.url("/a"));
    r.followRedirects = true;
    EXPECT_EQ(failureKind(r), HttpError::Kind::BadRedirect);
}

TEST(HttpClient, ErrorStatusFailsWithTheStatusLine)
{
    HttpFixture server;
    // A 404 with a body: the default send throws the status line, and the call with false hands
    // the body back instead.
    server.on("GET", "/gone", FixtureResponse::page("missing page", "text/html", 404));
    try {
        platform::httpSend(get(server.url("/gone")));
        FAIL() << "no failure";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Status);
        EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    }
    // Asked to, the client hands the error answer back.
    EXPECT_EQ(platform::httpSend(get(server.url("/gone")), false).body, QByteArray("missing page"));
}

TEST(HttpClient, ReadTimeOutEndsAStalledAnswer)
{
    HttpFixture server;
    // The handler holds its answer until the gate opens or ten seconds pass, so any end sooner
    // than that comes from the client.
    enginetest::Gate gate;
    server.onCall("GET", "/slow", [&](const testsupport::RecordedRequest&) {
        gate.waitOpen(std::chrono::seconds(10));
        return FixtureResponse::page("late");
    });
    HttpRequest r = get(server.url("/slow"));
    // A one-second read time-out fires long before the ten-second hold.
    r.readTimeoutMs = 1000;
    EXPECT_EQ(failureKind(r), HttpError::Kind::Timeout);
    EXPECT_FALSE(gate.isOpen());  // gave up before the server answered
    // Opening the gate lets the fixture's handler return now instead of holding the server for the
    // rest of the ten seconds.
    gate.open();
}

TEST(HttpClient, StopAbortsATransferInFlight)
{
    HttpFixture server;
    enginetest::Gate gate;
    server.onCall("GET", "/slow", [&](const testsupport::RecordedRequest&) {
        gate.waitOpen(std::chrono::seconds(10));
        return FixtureResponse::page("late");
    });
    std::atomic<bool> stop{false};
    HttpRequest r = get(server.url("/slow"));
    // The client polls this callback during the transfer and ends with Aborted once it returns
    // true.
    r.abort = [&] { return stop.load(); };
    // The flag is raised only after the server has recorded the request, so the abort hits a
    // transfer in flight rather than one never sent.
    std::thread stopper([&] {
        server.waitForRequests(1, std::chrono::seconds(5));
        stop = true;
    });
    EXPECT_EQ(failureKind(r), HttpError::Kind::Aborted);
    EXPECT_FALSE(gate.isOpen());  // ended while the server still held the answer
    gate.open();
    // Joined after the gate opens, so the thread ends before the captured flag and fixture go out
    // of scope.
    stopper.join();
}

TEST(HttpClient, BodyOverTheLimitFails)
{
    HttpFixture server;
    // One byte over the default limit fails without any limit set on the request.
    server.on("GET", "/big", FixtureResponse::page(std::string(platform::kDefaultMaxBodyBytes + 1, 'a')));
    server.on("GET", "/fits", FixtureResponse::page(std::string(1000, 'a')));
    EXPECT_EQ(failureKind(get(server.url("/big"))), HttpError::Kind::TooLarge);
    HttpRequest small = get(server.url("/fits"));
    // The limit is inclusive: a 1000-byte body fails at 999 and passes at 1000.
    small.maxBodyBytes = 999;
    EXPECT_EQ(failureKind(small), HttpError::Kind::TooLarge);
    small.maxBodyBytes = 1000;
    EXPECT_EQ(platform::httpSend(small).body.size(), 1000);
}

TEST(HttpClient, TlsVerifiesThePeerAgainstTheGivenCa)
{
    HttpFixture server(HttpFixture::Scheme::Https);
    server.on("GET", "/s", FixtureResponse::page("secure"));
    HttpRequest r = get(server.url("/s"));
    // The fixture's certificate is signed by its own test CA, so verifying against the default
    // store fails with Tls.
    EXPECT_EQ(failureKind(r), HttpError::Kind::Tls);  // the test CA is not in the system store
    r.caFile = server.caCertPath();
    EXPECT_EQ(platform::httpSend(r).body, QByteArray("secure"));
    HttpRequest insecure = get(server.url("/s"));
    insecure.allowInsecureTls = true;  // a host table may allow it
    EXPECT_EQ(platform::httpSend(insecure).body, QByteArray("secure"));
}

TEST(HttpClient, TestRedirectSendsEveryRequestToTheLoopbackServer)
{
    HttpFixture plain;
    HttpFixture secure(HttpFixture::Scheme::Https);
    plain.on("GET", "/search", FixtureResponse::page("plain"));
    secure.on("GET", "/search", FixtureResponse::page("secure"));
    // While the scope lives, http addresses go to the plain fixture and https ones to the secure
    // fixture. Path and query are kept, the host and port 8443 of the written address are not, and
    // the secure transfer trusts the given CA file.
    enginetest::RedirectScope scope({plain.baseUrl(), secure.baseUrl(), secure.caCertPath()});
    EXPECT_EQ(platform::httpSend(get("http://catalogue.example.invalid/search?q=1")).body, QByteArray("plain"));
    EXPECT_EQ(platform::httpSend(get("https://catalogue.example.invalid:8443/search?q=2")).body,
              QByteArray("secure"));
    EXPECT_EQ(plain.lastRequest()->target, "/search?q=1");
    EXPECT_EQ(secure.lastRequest()->target, "/search?q=2");
    // A base address that is not loopback is refused with invalid_argument.
    EXPECT_THROW(platform::setTestRedirect({"http://example.org", "", ""}), std::invalid_argument);
}

TEST(HttpClient, DripFeedingServerIsCutOffByTheDeadlineAndTheSpeedFloor)
{
    HttpFixture server;
    FixtureResponse drip = FixtureResponse::page(std::string(20, 'x'));
    // 20 bytes at one byte every 500 ms would take about ten seconds to arrive in full.
    drip.dripInterval = std::chrono::milliseconds(500); // 2 bytes a second
    server.on("GET", "/drip", drip);

    // Every byte keeps a generous read time-out alive; the total deadline still ends it.
    HttpRequest r = get(server.url("/drip"));
    // Each byte arrives well within 60 s, so the read time-out never fires; only the 1200 ms total
    // deadline can end the transfer.
    r.readTimeoutMs = 60000;
    r.totalDeadlineMs = 1200;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureKind(r), HttpError::Kind::Timeout);
    // Five seconds is far below the ten-second drip, so ending early proves the deadline cut the
    // transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Without a deadline of its own, 2 bytes a second is below the speed floor.
    HttpRequest slow = get(server.url("/drip"));
    // A byte every 500 ms always beats the one-second read time-out, yet the transfer still ends
    // in Timeout within five seconds, so a minimum transfer speed ends it.
    slow.readTimeoutMs = 1000;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureKind(slow), HttpError::Kind::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpClient, TestCaFileCountsOnlyWithALoopbackBase)
{
    const QByteArray names[] = {"COPYPROBE_FIXTURE_BASE_URL", "COPYPROBE_FIXTURE_HTTPS_BASE_URL",
                                "COPYPROBE_FIXTURE_CA_FILE"};
    struct Case {
        const char* base;
        const char* httpsBase;
        bool caKept;
    };
    // The CA file is kept only when a base's real host is loopback. Host text hidden before an '@'
    // or in front of a longer domain name does not count, and an ftp base never does.
    const Case cases[] = {
        {"", "", false},
        {"http://catalogue.example.org", "", false}, // not loopback: ignored, and the CA with it
        {"", "https://127.0.0.1:8443", true},
        {"http://localhost:8080", "", true},
        {"http://[::1]:8080/base", "", true},
        // The host is what a transfer would reach, not the text before the first ":".
        {"http://localhost:1@127.0.0.2:8080", "", false},
        {"http://localhost@catalogue.example.org/", "", false},
        {"", "https://127.0.0.1.catalogue.example.org:8443", false},
        {"", "https://[::1].example.org", false},
        {"ftp://127.0.0.1:2121", "", false},
    };
    // Every row sets all three variables, with the same CA path, so only the bases differ between
    // rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " | " + c.httpsBase);
        qputenv(names[0], c.base);
        qputenv(names[1], c.httpsBase);
        qputenv(names[2], "/tmp/test-ca.pem");
        const platform::TestRedirect r = platform::testRedirectFromEnvironment();
        EXPECT_EQ(r.caFile, c.caKept ? "/tmp/test-ca.pem" : "");
    }
    // The variables are cleared so that later tests in the process do not pick up a redirect.
    for (const QByteArray& name : names)
        qunsetenv(name);
    // A CA file without any base is refused, as is a base whose real host is not loopback.
    EXPECT_THROW(platform::setTestRedirect({"", "", "/tmp/test-ca.pem"}), std::invalid_argument);
    EXPECT_THROW(platform::setTestRedirect({"http://localhost:1@127.0.0.2:8080", "", ""}), std::invalid_argument);
}

TEST(LenientFetch, FollowsRedirectsAndFailsOnErrorAnswersNamingTheAddress)
{
    HttpFixture server;
    server.on("GET", "/page", FixtureResponse::page("<h1>목록</h1>", "text/html; charset=euc-kr"));
    server.on("GET", "/moved", FixtureResponse::redirect("/page", 301));
    server.on("GET", "/err", FixtureResponse::page("<h1>서버 오류</h1>", "text/html", 500));
    server.on("GET", "/to-err", FixtureResponse::redirect("/err", 302));
    // The 301 is followed to the page, and the euc-kr declaration is honoured when the page is
    // turned into text.
    EXPECT_EQ(platform::FetchUrlWinInet(QString::fromStdString(server.url("/moved"))), QStringLiteral("<h1>목록</h1>"));
    EXPECT_EQ(server.lastRequest()->header("User-Agent"), platform::kLenientAgent);

    // Covered here are an error status, an error reached through a redirect, a 404 from an unknown
    // route, and a port with no listener. Each fails with the address as passed in, not the
    // redirect target.
    const QString addresses[] = {QString::fromStdString(server.url("/err")),
                                 QString::fromStdString(server.url("/to-err")),
                                 QString::fromStdString(server.url("/missing")), // 404
                                 QStringLiteral("http://127.0.0.1:1/x?isbn=1")};
    for (const QString& address : addresses) {
        try {
            platform::FetchUrlWinInet(address);
            ADD_FAILURE() << "no failure for " << address.toStdString();
        } catch (const platform::FetchError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Cannot open URL ") + address);
        }
    }
}

#include "core/checker/sitequery.h"

namespace {

// One lenient and one plain recipe for the same page, judged by a held and a not-held marker.
engine::RecipeBook lenientAndPlainBook(const char* codePage = "detected")
{
    // Members A and B share the path, decision and marker set; A goes through the lenient fetch
    // with utf-8, and B through the plain client with the given code page.
    const QByteArray file = QByteArray(R"({"group":"g","rows":"isbn",
        "transports":{"lenient":{"fetch":"lenient","scheme":"http"},"plain":{"scheme":"http"}},
        "decisions":{"two":{"shape":"twoMarker"}},
        "markerSets":{"m":{"held":["<b>소장</b>"],"notHeld":["자료가 없습니다"]}},
        "members":[
          {"name":"A","transport":"lenient","path":"/opac?isbn={ISBN}","codePage":"utf-8","normalise":[],"decision":"two","markers":"m"},
          {"name":"B","transport":"plain","path":"/opac?isbn={ISBN}","codePage":")")
        + codePage + R"(","normalise":[],"decision":"two","markers":"m"}]})";
    return engine::loadRecipeBook(file, "t.json");
}

engine::HostEntry hostOf(const HttpFixture& server)
{
    engine::HostEntry host;
    // The host is "host:port", so an http recipe path reaches the fixture directly.
    host.host = QString::fromStdString(server.host() + ":" + std::to_string(server.port()));
    return host;
}

} // namespace

TEST(SiteQuery, ErrorPagesHoldingTheHeldMarkerAreFailuresOnEveryTransport)
{
    HttpFixture server;
    const engine::RecipeBook book = lenientAndPlainBook();
    const engine::HostEntry host = hostOf(server);
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        // The error page carries the held marker, so a status that was ignored would give a Held
        // verdict instead of a failure.
        server.on("GET", "/opac", FixtureResponse::page("<b>소장</b>", "text/html; charset=utf-8", status));
        // recipes[0] is member A, the lenient one; its message comes from the lenient fetch and
        // names the full address.
        const auto lenient = engine::queryRecipe(book.recipes[0], host, "8934972467", {}, {});
        EXPECT_EQ(lenient.kind, engine::QueryOutcome::Kind::Failure);
        EXPECT_EQ(lenient.message, QString::fromStdString("Cannot open URL " + server.url("/opac?isbn=8934972467")));
        const auto plain = engine::queryRecipe(book.recipes[1], host, "8934972467", {}, {});
        EXPECT_EQ(plain.kind, engine::QueryOutcome::Kind::Failure);
        // The plain client's message starts with the status line, e.g. "HTTP/1.1 404".
        EXPECT_TRUE(plain.message.startsWith(QStringLiteral("HTTP/1.1 %1").arg(status))) << plain.message.toStdString();
    }
    // The same page with a success status is judged.
    server.on("GET", "/opac", FixtureResponse::page("<b>소장</b>"));
    for (const engine::Recipe& recipe : book.recipes) {
        const auto outcome = engine::queryRecipe(recipe, host, "8934972467", {}, {});
        EXPECT_EQ(outcome.kind, engine::QueryOutcome::Kind::Verdict);
        EXPECT_EQ(outcome.verdict, engine::Verdict::Held);
    }
}

TEST(SiteQuery, PageWithANulByteIsCutThereOnEveryTransport)
{
    HttpFixture server;
    const engine::RecipeBook book = lenientAndPlainBook("utf-8");
    const engine::HostEntry host = hostOf(server);
    // The explicit length 56 keeps the bytes after the NUL; without it the string would stop at
    // the NUL. The not-held marker sits only after the NUL.
    server.on("GET", "/opac", FixtureResponse::page(std::string("<p>목록</p><b>소장</b>\0<p>자료가 없습니다</p>", 56)));
    const QString lenient = engine::fetchPage(book.recipes[0], host, "8934972467", {}, {});
    const QString plain = engine::fetchPage(book.recipes[1], host, "8934972467", {}, {});
    // Both transports cut the text at the NUL, so the not-held marker is gone and the verdict
    // below is Held.
    EXPECT_EQ(lenient, QStringLiteral("<p>목록</p><b>소장</b>"));
    EXPECT_EQ(plain, lenient);
    for (const engine::Recipe& recipe : book.recipes)
        EXPECT_EQ(engine::queryRecipe(recipe, host, "8934972467", {}, {}).verdict, engine::Verdict::Held);
}
