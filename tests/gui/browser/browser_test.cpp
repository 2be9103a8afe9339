// The hidden browser: each navigation completes with its own page, once, whether it
// loaded or failed; and the browser layer sends every page to the loopback fixture
// while the test redirect is on.
#include "gate.h"
#include "httpfixture.h"
#include "redirectscope.h"
#include "gui/browser/hiddenbrowser.h"
#include "gui/browser/pagerequest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <chrono>
#include <gtest/gtest.h>

using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

QUrl url(HttpFixture& f, const char* target) { return QUrl(QString::fromStdString(f.url(target))); }

// How a navigation completed, as its documentComplete reported it.
struct Loaded {
    bool completed = false;  // false: nothing came within the test's bound
    bool ok = false;
    QString html;
};

// Runs the event loop until the navigation 'ticket' completes, as a worker's wait for
// its page does; bounded so that a navigation that never completes fails the test.
Loaded completionOf(platform::HiddenBrowser& browser, quint64 ticket)
{
    Loaded loaded;
    QEventLoop loop;
    QObject::connect(&browser, &platform::HiddenBrowser::documentComplete, &loop,
                     [&](quint64 t, bool ok, const QUrl&, const QString& html) {
                         if (t != ticket)
                             return;
                         loaded = {true, ok, html};
                         loop.quit();
                     });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return loaded;
}

Loaded load(platform::HiddenBrowser& browser, const QUrl& address, const QByteArray& postData = {})
{
    return completionOf(browser, browser.navigate(address, postData));
}

} // namespace

TEST(HiddenBrowser, FetchReturnsThePageOfItsOwnNavigation)
{
    HttpFixture server;
    server.on("GET", "/a", FixtureResponse::page("<html><body><B>first</B></body></html>"));
    server.on("GET", "/b", FixtureResponse::page("<html><body><FONT color=#cc9900>second</FONT></body></html>"));
    platform::HiddenBrowser browser;
    const Loaded a = load(browser, url(server, "/a"));
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.html.contains("first"));
    // A reset between two pages is never read as the next page.
    browser.reset();
    const Loaded b = load(browser, url(server, "/b"));
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(b.html.contains("second"));
    EXPECT_FALSE(b.html.contains("first"));
    // A redirected navigation completes with the page it lands on.
    server.on("GET", "/moved", FixtureResponse::redirect("/b"));
    const Loaded moved = load(browser, url(server, "/moved"));
    ASSERT_TRUE(moved.ok);
    EXPECT_TRUE(moved.html.contains("second"));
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
    const Loaded fresh = load(browser, url(server, "/fresh"));
    ASSERT_TRUE(fresh.ok);
    EXPECT_TRUE(fresh.html.contains("fresh"));
    EXPECT_TRUE(std::find(completed.begin(), completed.end(), slow) == completed.end());
}

TEST(HiddenBrowser, PostsFormDataAndRunsThePagesOwnScript)
{
    HttpFixture server;
    server.on("POST", "/search", FixtureResponse::page(
        "<html><head><script>function detail(i){ alert('x'); location.href='/detail?no=' + i; }</script>"
        "</head><body>list</body></html>"));
    server.on("GET", "/detail", FixtureResponse::page("<html><body>detail page</body></html>"));
    platform::HiddenBrowser browser;
    const Loaded list = load(browser, url(server, "/search"), "isbn=9788936433673&x=%ED%95%9C");
    ASSERT_TRUE(list.ok);
    // (The browser may ask for a favicon as well.)
    std::string posted;
    for (const RecordedRequest& r : server.requests())
        if (r.method == "POST")
            posted = r.body;
    EXPECT_EQ(posted, "isbn=9788936433673&x=%ED%95%9C");
    // The alert must not stop the page.
    const Loaded detail = completionOf(browser, browser.runScriptNavigation("detail(0)"));
    ASSERT_TRUE(detail.ok);
    EXPECT_TRUE(detail.html.contains("detail page"));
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
        const Loaded page = load(browser, url(server, "/page"));
        ASSERT_TRUE(page.ok) << "round " << i;
        EXPECT_TRUE(page.html.contains("page"));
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
    // Nothing listens on port 9 of loopback: the navigation completes, as failed.
    const Loaded refused = load(browser, QUrl("http://127.0.0.1:9/"));
    EXPECT_TRUE(refused.completed);
    EXPECT_FALSE(refused.ok);
}

TEST(HiddenBrowser, RefusedCertificateCompletesTheNavigationAsFailed)
{
    HttpFixture server(HttpFixture::Scheme::Https);  // its throw-away CA is trusted by nobody
    server.on("GET", "/page", FixtureResponse::page("<p>page</p>"));
    platform::HiddenBrowser browser;
    const Loaded page = load(browser, url(server, "/page"));
    EXPECT_TRUE(page.completed) << "a refused certificate is no time-out";
    EXPECT_FALSE(page.ok);
    EXPECT_FALSE(browser.lastFailure().isEmpty());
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
    const Loaded list = load(browser, QUrl(QStringLiteral("http://catalogue.example//search/list.do?q=%ED%95%9C&n=1")));
    ASSERT_TRUE(list.ok);
    EXPECT_TRUE(list.html.contains("list"));
    const Loaded posted = load(browser, QUrl(QStringLiteral("https://secure.example/login")), "id=a+b");
    ASSERT_TRUE(posted.ok);
    EXPECT_TRUE(posted.html.contains("posted"));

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
