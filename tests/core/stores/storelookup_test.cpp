// The two store lookups: the cut rules on search pages, and whole lookups against a
// loopback store (found, not found, failures, time-out, cancel).
#include "core/net/httpclient.h"
#include "core/stores/storelookup.h"
#include "core/text/codepage.h"

#include "gate.h"
#include "httpfixture.h"
#include "redirectscope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace stores;
using platform::HttpError;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

const std::string kCodeSearch = "/search.yp";
const std::string kPathSearch = "/searchcorner/Search";

engine::HostEntry host(const char* name)
{
    engine::HostEntry e;
    e.host = QString::fromLatin1(name);
    return e;
}

// A loopback store reached through the test redirect, as the real hosts would be.
struct Store {
    HttpFixture http;
    testsupport::RedirectScope redirect{http.baseUrl()};
};

const QString kIsbn = QStringLiteral("9788936433673");

} // namespace

TEST(StoreLookupCut, BookCodeFromTheSearchPage)
{
    struct Case {
        const char* page;
        const char* code;
    } const cases[] = {
        // Apostrophes go before the marks are looked for.
        {"<a href=\"javascript:fFormAction('/book.yp','123')\">", "123"},
        {"x javascript:fFormAction(/book.yp, 77 ) y javascript:fFormAction(/book.yp,88)", "77"},
        {"<a href=\"javascript:fFormAction('/other.yp','123')\">", ""},
        {"javascript:fFormAction('/book.yp','123'", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bookCodeFromPage(QString::fromUtf8(c.page)), QString::fromUtf8(c.code)) << c.page;
}

TEST(StoreLookupCut, ProductPathFromTheSearchPage)
{
    struct Case {
        const char* page;
        const char* path;
    } const cases[] = {
        {"<p class=\"goods_name goods_icon\"><a href=\"/Product/Goods/123\"><strong>제목</strong>", "/Product/Goods/123"},
        {"<p class=\"goods_name goods_icon\">[도서] <a href=\"Product/Goods/9\"><strong>", "Product/Goods/9"},
        // Line feeds are removed first, so they break neither the mark nor the path.
        {"<p class=\"goods_name\n goods_icon\"><a href=\"Product/\nGoods/5\"><strong>", "Product/Goods/5"},
        // A carriage return stays (and is trimmed at the end).
        {"<p class=\"goods_name goods_icon\"><a href=\"Product/Goods/6\r\"><strong>", "Product/Goods/6"},
        // The mark is matched with both its blanks.
        {"<p class=\"goods_name  goods_icon\"><a href=\"Product/Goods/7\"><strong>", ""},
        {"<p class=\"goods_name goods_icon\"><a href=\"Product/Goods/8\">", ""},
        // The end mark overlapping the start mark yields nothing.
        {"<p class=\"goods_name goods_icon\"><strong>x</strong>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(productPathFromPage(QString::fromUtf8(c.page)), QString::fromUtf8(c.path)) << c.page;
}

TEST(StoreLookupCut, RepliesAreReadByTheirDeclaredCharset)
{
    const QString text = QStringLiteral("[도서] 토지");
    EXPECT_EQ(decodeDeclared(text.toUtf8(), "UTF-8"), text);
    EXPECT_EQ(decodeDeclared(encodeCp949(text), "euc-kr"), text);
    EXPECT_EQ(decodeDeclared(encodeCp949(text), "ks_c_5601-1987"), text);
    EXPECT_EQ(decodeDeclared(QByteArray("caf\xe9"), "iso-8859-1"), QStringLiteral("café"));
    // Nothing declared: the page's own word, else code page 949.
    EXPECT_EQ(decodeDeclared("<meta charset=utf-8>" + text.toUtf8(), ""), QStringLiteral("<meta charset=utf-8>") + text);
    EXPECT_EQ(decodeDeclared(encodeCp949(text), ""), text);
}

TEST(StoreLookup, FoundAndNotFoundAgainstALoopbackStore)
{
    Store store;
    store.http.on("GET", kCodeSearch, FixtureResponse::page(
        "<li><a href=\"javascript:fFormAction('/book.yp','101234')\">토지</a></li>"
        "<li><a href=\"javascript:fFormAction('/book.yp','999')\">2권</a></li>"));
    // Declared code page 949, with the Korean mark in the path.
    store.http.on("GET", kPathSearch, FixtureResponse::page(
        encodeCp949(QStringLiteral("<p class=\"goods_name goods_icon\">[도서] <a href=\"Product/Goods/555\">"
                                   "<strong>토지</strong>")).toStdString(),
        "text/html; charset=euc-kr"));

    // Each asks for the store's search page for the ISBN, as a browser-like client would.
    EXPECT_EQ(lookUp(storePane(2), host("youngpoong.test"), kIsbn),
              QStringLiteral("http://youngpoong.test/book.yp?bookcd=101234"));
    const RecordedRequest code = *store.http.lastRequest();
    EXPECT_EQ(code.target, lookupAddress(storePane(2), "h", kIsbn).mid(8).toStdString());
    EXPECT_EQ(code.header("User-Agent"), platform::kDefaultUserAgent);
    EXPECT_EQ(code.header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(lookUp(storePane(4), host("yes24.test"), kIsbn), QStringLiteral("http://yes24.test/Product/Goods/555"));
    EXPECT_EQ(store.http.lastRequest()->target, lookupAddress(storePane(4), "h", kIsbn).mid(8).toStdString());
    EXPECT_EQ(store.http.requestCount(), 2u);

    // Pages without a hit open the empty code and the store's root.
    store.http.clearRoutes();
    store.http.on("GET", kCodeSearch, FixtureResponse::page("<p>검색 결과가 없습니다</p>"));
    store.http.on("GET", kPathSearch, FixtureResponse::page("<p>검색 결과가 없습니다</p>"));
    EXPECT_EQ(lookUp(storePane(2), host("youngpoong.test"), kIsbn),
              QStringLiteral("http://youngpoong.test/book.yp?bookcd="));
    EXPECT_EQ(lookUp(storePane(4), host("yes24.test"), kIsbn), QStringLiteral("http://yes24.test/"));
}

TEST(StoreLookup, RedirectsEndTheCodeLookupButAreFollowedByThePathLookup)
{
    Store store;
    store.http.on("GET", kCodeSearch, FixtureResponse::redirect("/elsewhere"));
    store.http.on("GET", kPathSearch, FixtureResponse::redirect("/searchcorner/moved"));
    store.http.on("GET", "/searchcorner/moved", FixtureResponse::page(
        "<p class=\"goods_name goods_icon\"><a href=\"Product/Goods/1\"><strong>"));
    try {
        lookUp(storePane(2), host("youngpoong.test"), kIsbn);
        ADD_FAILURE() << "a redirect answer must fail the code lookup";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Redirect);
    }
    EXPECT_EQ(lookUp(storePane(4), host("yes24.test"), kIsbn), QStringLiteral("http://yes24.test/Product/Goods/1"));
}

TEST(StoreLookup, FailuresAreThrownWithTheirOwnMessage)
{
    Store store;
    store.http.on("GET", kCodeSearch, FixtureResponse::page("busy", "text/html", 503));
    try {
        lookUp(storePane(2), host("youngpoong.test"), kIsbn);
        ADD_FAILURE() << "an error status must fail the lookup";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Status);
        EXPECT_NE(std::string(e.what()).find("503"), std::string::npos) << e.what();
    }
    // No store listening at all.
    const int port = store.http.port();
    store.http.stop();
    testsupport::RedirectScope closed("http://127.0.0.1:" + std::to_string(port));
    EXPECT_THROW(lookUp(storePane(4), host("yes24.test"), kIsbn), HttpError);
}

TEST(StoreLookup, ASilentStoreTimesOutAndACancelEndsTheWait)
{
    Store store;
    testsupport::Gate hold;
    store.http.onCall("GET", kCodeSearch, [&](const RecordedRequest&) {
        hold.waitOpen(std::chrono::seconds(10));
        return FixtureResponse::page("late");
    });
    // The store would answer after ten seconds: both ends must come first.
    LookupLimits limits;
    limits.totalTimeoutMs = 600;
    try {
        lookUp(storePane(2), host("youngpoong.test"), kIsbn, limits);
        ADD_FAILURE() << "the lookup must time out";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Timeout);
    }

    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    try {
        lookUp(storePane(2), host("youngpoong.test"), kIsbn, {}, [&] { return cancel.load(); });
        ADD_FAILURE() << "the lookup must end when cancelled";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Aborted);
    }
    canceller.join();
    hold.open();
}
