/*
 * Implements the loopback test server on cpp-httplib. One catch-all handler per method leads into
 * Impl::handle, which records the request and picks a canned response or a responder under
 * Impl::mutex, then builds the reply outside the lock. For HTTPS the constructor first makes a
 * throw-away CA and a server certificate signed by it with OpenSSL, and writes the CA's PEM into a
 * temporary folder that the destructor removes. The routes, the unmatched responder and the
 * records share that mutex. The arrived condition variable wakes waitForRequests on each new
 * record.
 */
#include "httpfixture.h"

#include <httplib.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const
{
    // Compares byte by byte after tolower, so "content-type" and "Content-Type" are the same key
    // and find() matches either spelling.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

std::string RecordedRequest::header(const std::string& name) const
{
    // An empty result means either the header is absent or its value is empty; hasHeader tells the
    // two apart.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    return headers.find(name) != headers.end();
}

FixtureResponse FixtureResponse::page(std::string body, std::string contentType, int status)
{
    FixtureResponse r;
    r.status = status;
    r.contentType = std::move(contentType);
    r.body = std::move(body);
    return r;
}

FixtureResponse FixtureResponse::redirect(std::string location, int status)
{
    FixtureResponse r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = "<html><body>Moved</body></html>";
    // Location joins the extra headers, which handle() copies onto the reply.
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

namespace {

// ---- throw-away certificate authority ------------------------------------

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Every certificate failure throws, so the HttpFixture constructor passes it on as
// std::runtime_error.
[[noreturn]] void sslFail(const char* what)
{
    throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

PkeyPtr newKey()
{
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        sslFail("key generation");
    return key;
}

// Builds an extension from its text form. Issuer and subject are set in the context so that values
// such as "hash" and "keyid:always" can be worked out from the keys. The temporary extension is
// freed after it has been added.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        sslFail("extension");
    const int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (!ok)
        sslFail("adding extension");
}

// With a null issuer the certificate is a self-signed CA signed by subjectKey; otherwise it is a
// leaf signed by issuerKey.
X509Ptr newCert(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey)
{
    X509Ptr cert(X509_new());
    // Version value 2 means X.509 v3, which the extensions need.
    if (!cert || !X509_set_version(cert.get(), 2))
        sslFail("certificate");

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        sslFail("serial");
    // Clearing the top bit keeps the 128-bit serial positive, because ASN.1 integers are signed.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())))
        sslFail("serial");
    BN_free(bn);

    // Valid from one hour before now until two days after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
    X509_set_pubkey(cert.get(), subjectKey);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("copyprobe tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }

    if (!X509_sign(cert.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256()))
        sslFail("signing");
    return cert;
}

std::string toPem(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || !PEM_write_bio_X509(bio, cert))
        sslFail("PEM output");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // Copies the bytes out before the free, because data points into the BIO.
    std::string pem(data, size_t(len));
    BIO_free(bio);
    return pem;
}

std::filesystem::path makeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "httpfixture-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place with a unique suffix and creates the folder with owner-only
    // access.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("httpfixture: cannot create a temporary folder");
    return pattern;
}

// ---- routes ---------------------------------------------------------------

struct Route {
    std::string method;
    std::string path;
    std::optional<std::string> query;
    HttpFixture::Predicate predicate;
    HttpFixture::Responder responder;  // set for onCall routes
    // The canned reply, used only when responder is empty.
    FixtureResponse response;

    // Routes with a query or a predicate are tried in a first pass, before the plain ones.
    bool specific() const { return query.has_value() || bool(predicate); }
};

// Headers that the server library adds to the request itself.
bool isServerAddedHeader(const std::string& name)
{
    // These are added by the library, not the client, so they are kept out of the record.
    static const char* const added[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
    return std::any_of(std::begin(added), std::end(added), [&](const char* n) { return name == n; });
}

} // namespace

struct HttpFixture::Impl {
    Scheme scheme = Scheme::Http;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    // Set once by stop(); the drip providers poll it so they can end early.
    std::atomic<bool> stopped{false};
    std::mutex stopMutex;

    std::filesystem::path tempDir;
    std::string caPath;
    std::string caPem;

    // Guards routes, unmatched and records. It is mutable so that const readers can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Route> routes;
    Responder unmatched;
    std::vector<RecordedRequest> records;

    void handle(const httplib::Request& req, httplib::Response& res);
    void addRoute(Route route)
    {
        std::lock_guard lock(mutex);
        routes.push_back(std::move(route));
    }
};

void HttpFixture::Impl::handle(const httplib::Request& req, httplib::Response& res)
{
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    // For a target "/a%20b?x=1" this gives path "/a%20b" and query "x=1", while decodedPath comes
    // from the library as "/a b".
    const auto q = req.target.find('?');
    rec.path = req.target.substr(0, q);
    rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    rec.decodedPath = req.path;
    rec.requestLine = req.method + " " + req.target + " " + req.version;
    for (const auto& [name, value] : req.headers) {
        if (!isServerAddedHeader(name))
            rec.headers.emplace(name, value);
    }
    rec.body = req.body;

    // HEAD is answered by the GET routes.
    const std::string method = req.method == "HEAD" ? std::string("GET") : req.method;

    std::optional<FixtureResponse> response;
    Responder responder;
    {
        std::unique_lock lock(mutex);
        // The request is recorded before routing, so unmatched and failing requests are counted
        // too, and waiters wake at once.
        records.push_back(rec);
        arrived.notify_all();

        const Route* chosen = nullptr;
        // Two passes over the routes, newest first. Pass 0 looks only at specific routes and pass
        // 1 only at plain ones. Example: after on("GET","/x") and onQuery("GET","/x","a=1"),
        // "/x?a=1" takes the query route and "/x?b=2" the plain one.
        for (int pass = 0; pass < 2 && !chosen; ++pass) {
            const bool wantSpecific = pass == 0;
            for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
                if (it->specific() != wantSpecific || it->method != method || it->path != rec.path)
                    continue;
                if (it->query && *it->query != rec.query)
                    continue;
                // The predicate runs under the lock, which is why it must not call the fixture.
                if (it->predicate && !it->predicate(rec))
                    continue;
                chosen = &*it;
                break;
            }
        }
        // Only copies leave the locked block, so routes may change while the reply is being built.
        if (chosen) {
            if (chosen->responder)
                responder = chosen->responder;
            else
                response = chosen->response;
        } else {
            responder = unmatched;
        }
    }
    // Responders run unlocked and may call the fixture. A std::exception becomes a 500 reply that
    // carries its message.
    if (responder) {
        try {
            response = responder(rec);
        } catch (const std::exception& e) {
            response = FixtureResponse::page(std::string("responder failed: ") + e.what(), "text/plain", 500);
        }
    }
    // With no matching route and no unmatched responder, the reply is 404.
    if (!response)
        response = FixtureResponse::page("Not Found", "text/plain; charset=utf-8", 404);

    res.status = response->status;
    for (const auto& [name, value] : response->headers)
        res.set_header(name.c_str(), value);
    // In drip mode the provider is called with the next offset. It sleeps the interval in 10 ms
    // steps while checking stopped, then writes exactly one byte, and returning false ends the
    // connection. A 3-byte body at 100 ms takes about 300 ms.
    if (response->dripInterval.count() > 0) {
        // One byte per call; ends early when the client has gone or the fixture stops.
        const auto interval = response->dripInterval;
        res.set_content_provider(response->body.size(), response->contentType,
                                 [this, body = response->body, interval](size_t offset, size_t, httplib::DataSink& sink) {
                                     for (auto slept = std::chrono::milliseconds(0); slept < interval;
                                          slept += std::chrono::milliseconds(10)) {
                                         if (stopped)
                                             return false;
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     }
                                     return sink.write(body.data() + offset, 1);
                                 });
        return;
    }
    res.body = response->body;
    // An empty contentType sends no Content-Type header at all.
    if (!response->contentType.empty())
        res.set_header("Content-Type", response->contentType);
}

HttpFixture::HttpFixture(Scheme scheme) : d(std::make_unique<Impl>())
{
    d->scheme = scheme;
    if (scheme == Scheme::Https) {
        d->tempDir = makeTempDir();
        PkeyPtr caKey = newKey();
        X509Ptr ca = newCert(caKey.get(), "copyprobe test CA", nullptr, nullptr);
        PkeyPtr serverKey = newKey();
        // The server certificate is signed by the CA key, so a client that trusts ca.pem accepts
        // it.
        X509Ptr serverCert = newCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get());

        d->caPem = toPem(ca.get());
        d->caPath = (d->tempDir / "ca.pem").string();
        std::ofstream(d->caPath, std::ios::binary) << d->caPem;

        // The server takes its own references to certificate and key.
        auto ssl = std::make_unique<httplib::SSLServer>(serverCert.get(), serverKey.get());
        if (!ssl->is_valid())
            throw std::runtime_error("httpfixture: TLS server setup failed");
        d->server = std::move(ssl);
    } else {
        d->server = std::make_unique<httplib::Server>();
    }

    httplib::Server& srv = *d->server;
    // Short keep-alive so that stop() does not wait long for idle connections.
    srv.set_keep_alive_timeout(1);
    srv.set_read_timeout(5, 0);
    srv.set_write_timeout(5, 0);
    // Captures the raw Impl pointer, which stays valid because the destructor stops the server and
    // joins its thread first.
    const auto handler = [impl = d.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    // The patterns are regular expressions that match every path, so all routing happens in
    // handle().
    srv.Get(".*", handler);
    srv.Post(".*", handler);
    srv.Put(".*", handler);
    srv.Patch(".*", handler);
    srv.Delete(".*", handler);
    srv.Options(".*", handler);

    // Binding before listening gives the port at once; a value of 0 or less means binding failed.
    d->port = srv.bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        throw std::runtime_error("httpfixture: cannot bind to 127.0.0.1");
    d->thread = std::thread([&srv] { srv.listen_after_bind(); });

    // stop() only works once the accept loop runs; wait for it (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond for up to 10 s.
    while (!srv.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The accept loop may still start later and would then use the
            // server; leave server and thread alive rather than free them
            // under it.
            d->thread.detach();
            (void)d.release();
            throw std::runtime_error("httpfixture: server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpFixture::~HttpFixture()
{
    stop();
    if (!d->tempDir.empty()) {
        std::error_code ec;
        // The error_code overload ignores any failure to remove the folder.
        std::filesystem::remove_all(d->tempDir, ec);
    }
}

void HttpFixture::stop()
{
    std::lock_guard lock(d->stopMutex);
    // exchange makes later calls return at once, and the mutex keeps a concurrent caller from
    // returning before the first call has joined the thread.
    if (d->stopped.exchange(true))
        return;
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
}

HttpFixture::Scheme HttpFixture::scheme() const { return d->scheme; }
int HttpFixture::port() const { return d->port; }
std::string HttpFixture::host() const { return "127.0.0.1"; }

std::string HttpFixture::baseUrl() const
{
    return std::string(d->scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(d->port);
}

std::string HttpFixture::url(const std::string& target) const { return baseUrl() + target; }
std::string HttpFixture::caCertPath() const { return d->caPath; }
std::string HttpFixture::caCertPem() const { return d->caPem; }

void HttpFixture::on(const std::string& method, const std::string& path, FixtureResponse response)
{
    // Fields in Route order: method, path, query, predicate, responder, response.
    d->addRoute(Route{method, path, std::nullopt, {}, {}, std::move(response)});
}

void HttpFixture::onQuery(const std::string& method, const std::string& path, const std::string& query,
                          FixtureResponse response)
{
    d->addRoute(Route{method, path, query, {}, {}, std::move(response)});
}

void HttpFixture::onMatch(const std::string& method, const std::string& path, Predicate predicate,
                          FixtureResponse response)
{
    d->addRoute(Route{method, path, std::nullopt, std::move(predicate), {}, std::move(response)});
}

void HttpFixture::onCall(const std::string& method, const std::string& path, Responder responder)
{
    d->addRoute(Route{method, path, std::nullopt, {}, std::move(responder), {}});
}

void HttpFixture::onUnmatched(Responder responder)
{
    std::lock_guard lock(d->mutex);
    d->unmatched = std::move(responder);
}

// Keeps the unmatched responder and the recorded requests.
void HttpFixture::clearRoutes()
{
    std::lock_guard lock(d->mutex);
    d->routes.clear();
}

std::vector<RecordedRequest> HttpFixture::requests() const
{
    std::lock_guard lock(d->mutex);
    // Returns a copy, so the caller can read it while requests keep arriving.
    return d->records;
}

std::size_t HttpFixture::requestCount() const
{
    std::lock_guard lock(d->mutex);
    return d->records.size();
}

std::optional<RecordedRequest> HttpFixture::lastRequest() const
{
    std::lock_guard lock(d->mutex);
    if (d->records.empty())
        return std::nullopt;
    return d->records.back();
}

bool HttpFixture::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->mutex);
    // Returns false on timeout. The predicate is checked again on each wake, and a count already
    // reached returns true at once.
    return d->arrived.wait_for(lock, timeout, [&] { return d->records.size() >= count; });
}

void HttpFixture::clear()
{
    std::lock_guard lock(d->mutex);
    // After this, waitForRequests counts from zero again.
    d->records.clear();
}

} // namespace testsupport
