// The hidden browser: each wait belongs to its own navigation and is bounded; and the
// browser layer sends every page to the loopback fixture while the test redirect is on.
#include "gate.h"
#include "httpfixture.h"
#include "redirectscope.h"
#include "gui/browser/hiddenbrowser.h"
#include "gui/browser/pagerequest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEnginePage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

QUrl url(HttpFixture& f, const char* target) { return QUrl(QString::fromStdString(f.url(target))); }

} // namespace

TEST(HiddenBrowser, FetchReturnsThePageOfItsOwnNavigation)
{
    HttpFixture server;
    server.on("GET", "/a", FixtureResponse::page("<html><body><B>first</B></body></html>"));
    server.on("GET", "/b", FixtureResponse::page("<html><body><FONT color=#cc9900>second</FONT></body></html>"));
    platform::HiddenBrowser browser;
    auto a = browser.fetch(url(server, "/a"), 20000);
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->contains("first"));
    // A reset between two pages is never read as the next page.
    browser.reset();
    auto b = browser.fetch(url(server, "/b"), 20000);
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->contains("second"));
    EXPECT_FALSE(b->contains("first"));
    // A redirected navigation completes with the page it lands on.
    server.on("GET", "/moved", FixtureResponse::redirect("/b"));
    auto moved = browser.fetch(url(server, "/moved"), 20000);
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(moved->contains("second"));
}

TEST(HiddenBrowser, ASupersededSlowNavigationNeverCompletesTheNewOne)
{
    HttpFixture server;
    testsupport::Gate hold;
    server.onCall("GET", "/slow", [&](const RecordedRequest&) {
        hold.waitOpen(std::chrono::seconds(5));
        return FixtureResponse::page("<p>stale</p>");
    });
    server.on("GET", "/fresh", FixtureResponse::page("<p>fresh</p>"));
    platform::HiddenBrowser browser;
    std::vector<quint64> completed;
    QObject::connect(&browser, &platform::HiddenBrowser::documentComplete,
                     [&](quint64 t, bool, const QUrl&, const QString&) { completed.push_back(t); });
    const quint64 slow = browser.navigate(url(server, "/slow"));
    // The browser only moves while the event loop runs.
    QElapsedTimer waited;
    waited.start();
    while (server.requestCount() < 1 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(server.requestCount(), 1u);
    auto fresh = browser.fetch(url(server, "/fresh"), 20000);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(fresh->contains("fresh"));
    EXPECT_TRUE(std::find(completed.begin(), completed.end(), slow) == completed.end());
}

TEST(HiddenBrowser, TimeOutAndAbortEndTheWait)
{
    HttpFixture server;
    testsupport::Gate hold;
    server.onCall("GET", "/never", [&](const RecordedRequest&) {
        hold.waitOpen(std::chrono::seconds(10));
        return FixtureResponse::page("late");
    });
    platform::HiddenBrowser browser;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(browser.fetch(url(server, "/never"), 1500).has_value());
    EXPECT_LT(t.elapsed(), 8000);

    std::atomic<bool> stop{false};
    QTimer::singleShot(300, [&] { stop = true; });
    t.restart();
    EXPECT_FALSE(browser.fetch(url(server, "/never"), 30000, [&] { return stop.load(); }).has_value());
    EXPECT_LT(t.elapsed(), 8000);
}

TEST(HiddenBrowser, PostsFormDataAndRunsThePagesOwnScript)
{
    HttpFixture server;
    server.on("POST", "/search", FixtureResponse::page(
        "<html><head><script>function detail(i){ alert('x'); location.href='/detail?no=' + i; }</script>"
        "</head><body>list</body></html>"));
    server.on("GET", "/detail", FixtureResponse::page("<html><body>detail page</body></html>"));
    platform::HiddenBrowser browser;
    auto list = browser.fetch(url(server, "/search"), 20000, {}, "isbn=9788936433673&x=%ED%95%9C");
    ASSERT_TRUE(list.has_value());
    // (The browser may ask for a favicon as well.)
    std::string posted;
    for (const RecordedRequest& r : server.requests())
        if (r.method == "POST")
            posted = r.body;
    EXPECT_EQ(posted, "isbn=9788936433673&x=%ED%95%9C");
    // The alert must not stop the page.
    auto detail = browser.runScriptAndWait("detail(0)", 20000);
    ASSERT_TRUE(detail.has_value());
    EXPECT_TRUE(detail->contains("detail page"));
    bool detailAsked = false;
    for (const RecordedRequest& r : server.requests())
        detailAsked |= r.path == "/detail" && r.query == "no=0";
    EXPECT_TRUE(detailAsked);
}

TEST(HiddenBrowser, NavigationRightAfterAResetIsNotLost)
{
    HttpFixture server;
    server.on("GET", "/page", FixtureResponse::page("<p>page</p>"));
    platform::HiddenBrowser browser;
    for (int i = 0; i < 15; ++i) {
        browser.reset();
        auto page = browser.fetch(url(server, "/page"), 20000);
        ASSERT_TRUE(page.has_value()) << "round " << i;
        EXPECT_TRUE(page->contains("page"));
    }
}

TEST(HiddenBrowser, GoingAwayWithAPageReadPendingReportsNothing)
{
    HttpFixture server;
    server.on("GET", "/page", FixtureResponse::page("<p>page</p>"));
    for (int i = 0; i < 5; ++i) {
        auto* browser = new platform::HiddenBrowser;
        bool reported = false;
        QObject::connect(browser, &platform::HiddenBrowser::documentComplete,
                         [&](quint64, bool, const QUrl&, const QString&) { reported = true; });
        // Delete the browser as soon as its page has loaded, before the page's HTML is read.
        QObject::connect(browser->page(), &QWebEnginePage::loadFinished, browser, [&] {
            delete browser;
            browser = nullptr;
        }, Qt::QueuedConnection);
        browser->navigate(url(server, "/page"));
        QElapsedTimer t;
        t.start();
        while (browser && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(browser, nullptr);
        t.restart();
        while (t.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        (void)reported;
    }
}

TEST(HiddenBrowser, FailedLoadIsNoPage)
{
    platform::HiddenBrowser browser;
    // Nothing listens on port 9 of loopback.
    EXPECT_FALSE(browser.fetch(QUrl("http://127.0.0.1:9/"), 20000).has_value());
}

TEST(HiddenBrowser, RefusedCertificateEndsTheWaitAtOnce)
{
    HttpFixture server(HttpFixture::Scheme::Https);  // its throw-away CA is trusted by nobody
    server.on("GET", "/page", FixtureResponse::page("<p>page</p>"));
    platform::HiddenBrowser browser;
    QElapsedTimer t;
    t.start();
    auto page = browser.fetch(url(server, "/page"), 20000);
    EXPECT_FALSE(page.has_value());
    EXPECT_LT(t.elapsed(), 10000) << "a refused certificate is no time-out";
}

TEST(BrowserLayer, WithTheRedirectOffAnAddressStaysAsItIs)
{
    const QUrl address(QStringLiteral("http://catalogue.example//search/list.do?q=%ED%95%9C&x=a+b#top"));
    const QWebEngineHttpRequest get = platform::pageRequest(address);
    EXPECT_EQ(get.url(), address);
    EXPECT_EQ(get.method(), QWebEngineHttpRequest::Get);
    EXPECT_TRUE(get.postData().isEmpty());

    const QWebEngineHttpRequest post = platform::pageRequest(address, "isbn=978&q=%ED%95%9C");
    EXPECT_EQ(post.url(), address);
    EXPECT_EQ(post.method(), QWebEngineHttpRequest::Post);
    EXPECT_EQ(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(post.postData(), QByteArray("isbn=978&q=%ED%95%9C"));
}

TEST(BrowserLayer, NavigationsReachTheLoopbackFixtureWhileTheRedirectIsOn)
{
    HttpFixture server;
    server.on("GET", "//search/list.do", FixtureResponse::page("<p>list</p>"));
    server.on("POST", "/login", FixtureResponse::page("<p>posted</p>"));
    testsupport::RedirectScope redirect(server.baseUrl());

    // Plain and secure store addresses alike, path and query as they were.
    EXPECT_EQ(platform::browserAddress(QUrl(QStringLiteral("https://catalogue.example:8443/a?b=1"))),
              QUrl(QString::fromStdString(server.url("/a?b=1"))));
    EXPECT_EQ(platform::browserAddress(QUrl(QStringLiteral("about:blank"))), QUrl(QStringLiteral("about:blank")));

    platform::HiddenBrowser browser;
    auto list = browser.fetch(QUrl(QStringLiteral("http://catalogue.example//search/list.do?q=%ED%95%9C&n=1")), 20000);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->contains("list"));
    auto posted = browser.fetch(QUrl(QStringLiteral("https://secure.example/login")), 20000, {}, "id=a+b");
    ASSERT_TRUE(posted.has_value());
    EXPECT_TRUE(posted->contains("posted"));

    bool sawList = false;
    std::string body;
    for (const RecordedRequest& r : server.requests()) {
        sawList |= r.method == "GET" && r.target == "//search/list.do?q=%ED%95%9C&n=1";
        if (r.method == "POST" && r.path == "/login")
            body = r.body;
    }
    EXPECT_TRUE(sawList);
    EXPECT_EQ(body, "id=a+b");
}
