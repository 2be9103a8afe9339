// The multi-store window offscreen, driven through its widgets as a user would: tiles,
// "+" and "-", tabs and activation, and searches whose panes navigate to a loopback
// store (every store host is sent there by the test redirect, which the browser layer
// applies, as in use they would reach the stores).
#include "namedchild.h"
#include "app/toolwindows.h"
#include "core/checker/hosttable.h"
#include "core/stores/storetable.h"
#include "gui/stores/multistorewindow.h"
#include "gui/stores/storepane.h"

#include "clippedtext.h"
#include "gate.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "programstyle.h"
#include "redirectscope.h"
#include "waituntil.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using stores::Tab;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;
using testsupport::waitUntil;

namespace {

// Every store under "<key without store->.test", as the host table would name it.
std::shared_ptr<engine::HostTable> allHosts()
{
    // Builds a host table with one entry per store pane. Each pane's host key loses its first six
    // characters, the "store-" prefix, and gains ".test", so "store-kyobo" is served as
    // "kyobo.test".
    auto table = std::make_shared<engine::HostTable>();
    for (const stores::StorePane& p : stores::storePanes()) {
        engine::HostEntry e;
        e.host = QString::fromLatin1(p.hostKey).mid(6) + QStringLiteral(".test");
        table->set(QString::fromLatin1(p.hostKey), e);
    }
    return table;
}

// The same host name that allHosts gives pane number pane, used to build the addresses the window
// is expected to ask for.
QString hostOf(int pane)
{
    return QString::fromLatin1(stores::storePane(pane).hostKey).mid(6) + QStringLiteral(".test");
}

// The part of an address the store sees: path and query.
std::string targetOf(const QString& address)
{
    return address.mid(address.indexOf(QLatin1Char('/'), 7)).toStdString();
}

// A book-code search page whose only link carries the code 101234; the window is expected to turn
// it into "/book.yp?bookcd=101234".
const char* kCodePage = "<li><a href=\"javascript:fFormAction('/book.yp','101234')\">토지</a></li>";
// A search page with a relative goods link; the window is expected to open it as
// "/Product/Goods/555".
const char* kPathPage = "<p class=\"goods_name goods_icon\"><a href=\"Product/Goods/555\"><strong>토지</strong>";

// Serves both lookup pages over loopback HTTP, with every store host redirected to it while the
// fixture lives.
struct LoopbackStores {
    HttpFixture http;
    // Declared after http so that baseUrl() exists when the redirect is made; it is also destroyed
    // first, so the redirect ends before the server stops.
    testsupport::RedirectScope redirect{http.baseUrl()};

    LoopbackStores()
    {
        http.on("GET", "/search.yp", FixtureResponse::page(kCodePage));
        http.on("GET", "/searchcorner/Search", FixtureResponse::page(kPathPage));
    }
    // The book-code search page answers only once the gate opens (or after wait).
    void holdCodeSearch(testsupport::Gate& gate, std::chrono::seconds wait)
    {
        // Replaces the plain handler. The gate is captured by reference, so it must stay alive as
        // long as a request can still reach this handler.
        http.onCall("GET", "/search.yp", [&gate, wait](const RecordedRequest&) {
            gate.waitOpen(wait);
            return FixtureResponse::page(kCodePage);
        });
    }
    // Matches on target, which is path plus query, so a store opened with a different query does
    // not count.
    bool saw(const std::string& target) const
    {
        for (const RecordedRequest& r : http.requests())
            if (r.target == target)
                return true;
        return false;
    }
    // Matches on path only and returns the first such request, or nullopt.
    std::optional<RecordedRequest> find(const std::string& method, const std::string& path) const
    {
        for (const RecordedRequest& r : http.requests())
            if (r.method == method && r.path == path)
                return r;
        return std::nullopt;
    }
};

// Every test gets the same 1400×900 size, so tile and panel geometry are the same from run to run.
std::unique_ptr<MultiStoreWindow> shownWindow(std::shared_ptr<const engine::HostTable> hosts = allHosts(),
                                              const stores::LookupLimits& limits = {})
{
    auto w = std::make_unique<MultiStoreWindow>(MultiStoreWindow::Services{std::move(hosts), limits});
    // The unique_ptr owns the window; deleting on close would free it a second time.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->resize(1400, 900);
    w->show();
    return w;
}

using testsupport::named;

// Store panes are found by object name "WebBrowser<n>", numbered from 1 to stores::kPaneCount.
StorePane* pane(const QWidget& w, int number) { return named<StorePane>(w, QStringLiteral("WebBrowser%1").arg(number)); }

void click(const QWidget& w, const QString& button) { QTest::mouseClick(named<QPushButton>(w, button), Qt::LeftButton); }

// Types (or pastes) text over what the entry held.
void enter(const QWidget& w, const QString& edit, const QString& text)
{
    auto* e = named<QLineEdit>(w, edit);
    e->setFocus();
    // Sets the whole text at once rather than typing keys, so leading and trailing whitespace
    // reach the window exactly as given.
    e->setText(text);
}

void pressEnter(const QWidget& w, const QString& edit, Qt::Key key = Qt::Key_Return)
{
    // Return by default; Key_Enter (the keypad key) can be passed to check that it also starts a
    // search.
    QTest::keyClick(named<QLineEdit>(w, edit), key);
}

QTabWidget* tabs(const QWidget& w) { return named<QTabWidget>(w, QStringLiteral("PageControl1")); }

// Clicks the tab's caption.
void pickTab(const QWidget& w, int index)
{
    QTabBar* bar = tabs(w)->tabBar();
    // Clicks the centre of the tab's caption rectangle. A failing ASSERT here returns only from
    // this helper, not from the calling test.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    ASSERT_EQ(tabs(w)->currentIndex(), index);
}

// Waits until the stores were asked for every target; on a time-out the result names the
// targets never asked for.
::testing::AssertionResult waitForTargets(const LoopbackStores& stores, const std::vector<std::string>& targets)
{
    // Recomputed on every poll, so it lists exactly the targets still not seen.
    const auto missing = [&] {
        std::string names;
        for (const std::string& t : targets)
            if (!stores.saw(t))
                names += "\n  " + t;
        return names;
    };
    if (waitUntil([&] { return missing().empty(); }))
        return ::testing::AssertionSuccess();
    std::string seen;
    for (const RecordedRequest& r : stores.http.requests())
        seen += "\n  " + r.method + " " + r.target;
    // On a time-out, the failure lists both the missing targets and every request received, in
    // arrival order.
    return ::testing::AssertionFailure() << "never asked for:" << missing() << "\nasked for:" << seen;
}

} // namespace

TEST(MultiStoreWindow, TilesPlusAndMinusPerTab)
{
    auto w = shownWindow();
    // Showing the window turns to the domestic tab and its bar; the other tab's views
    // are made only when that tab is first shown.
    EXPECT_EQ(tabs(*w)->currentIndex(), 0);
    EXPECT_TRUE(named(*w, "Panel5")->isVisible());
    EXPECT_FALSE(named(*w, "Panel6")->isVisible());
    // Pane 1's view appears asynchronously after show, so the test polls for it; pane 7 belongs to
    // the tab not yet shown.
    ASSERT_TRUE(waitUntil([&] { return pane(*w, 1)->view() != nullptr; }));
    EXPECT_EQ(pane(*w, 7)->view(), nullptr);
    for (int p = 1; p <= stores::kPaneCount; ++p)
        EXPECT_EQ(pane(*w, p)->geometry(), w->tile(p)) << p;
    // designTile is static and does not depend on the window's size: pane 1 starts at x −1, pane
    // 10 at x 1517, both 350 high.
    EXPECT_EQ(MultiStoreWindow::designTile(1), QRect(-1, 2, 507, 350));
    EXPECT_EQ(MultiStoreWindow::designTile(10), QRect(1517, 2, 504, 350));

    // "+" on one domestic pane, then on another: the first goes back to its tile.
    const QWidget* domesticPanel = named(*w, "Panel1");
    // Button2 maximises pane 1 over the whole domestic panel.
    click(*w, "Button2");
    EXPECT_EQ(pane(*w, 1)->geometry(), domesticPanel->rect());
    // Button11 maximises pane 5; at most one pane per tab is maximised, so pane 1 returns to its
    // tile.
    click(*w, "Button11");
    EXPECT_EQ(pane(*w, 5)->geometry(), domesticPanel->rect());
    EXPECT_EQ(pane(*w, 1)->geometry(), w->tile(1));
    EXPECT_EQ(w->maximisedPane(Tab::Domestic), 5);

    // The other tab: its own bar, its own "+", and the domestic pane stays maximised.
    pickTab(*w, 1);
    EXPECT_FALSE(named(*w, "Panel5")->isVisible());
    EXPECT_TRUE(named(*w, "Panel6")->isVisible());
    // The overseas bar sits directly below Panel4.
    EXPECT_EQ(named(*w, "Panel6")->y(), named(*w, "Panel4")->height());
    EXPECT_NE(pane(*w, 7)->view(), nullptr);
    const QWidget* overseasPanel = named(*w, "Panel3");
    // Button17 maximises pane 8 on the overseas tab, leaving the domestic choice of pane 5
    // untouched.
    click(*w, "Button17");
    EXPECT_EQ(pane(*w, 8)->geometry(), overseasPanel->rect());
    EXPECT_EQ(w->maximisedPane(Tab::Domestic), 5);

    // A maximised pane follows the window's size; tiled panes keep their tiles.
    w->resize(1200, 700);
    // The new size reaches the panes through layout events, hence the poll with a 3000 ms limit.
    ASSERT_TRUE(waitUntil([&] { return pane(*w, 8)->geometry() == overseasPanel->rect(); }, 3000));
    EXPECT_EQ(pane(*w, 7)->geometry(), w->tile(7));

    // Any "-" of a bar restores its whole tab, and only that tab.
    click(*w, "Button29");
    for (int p : stores::panesOf(Tab::Overseas))
        EXPECT_EQ(pane(*w, p)->geometry(), w->tile(p)) << p;
    EXPECT_EQ(w->maximisedPane(Tab::Domestic), 5);
    // "-" on a tiled tab changes nothing.
    click(*w, "Button16");
    // Pane 10 keeps its tile after Button16 is clicked.
    EXPECT_EQ(pane(*w, 10)->geometry(), w->tile(10));
}

TEST(MultiStoreWindow, EveryCaptionIsReadableInTheProgramsStyle)
{
    // The program's own style, at the size the main window gives its tools.
    const testsupport::ProgramStyle style;
    auto w = shownWindow();
    // At this size the captions of both tabs must fit without clipping.
    w->resize(1372, 765);
    for (int tab : {0, 1}) {
        pickTab(*w, tab);
        // Each tab is checked while it is showing, because hidden widgets are not laid out.
        const QStringList clipped = testsupport::clippedCaptions(*w);
        EXPECT_TRUE(clipped.isEmpty()) << "tab " << tab << ": " << clipped.join(QStringLiteral("; ")).toStdString();
    }
}

TEST(MultiStoreWindow, ComingBackFromAnotherToolWindowShowsTheDomesticTab)
{
    // Reproduces the main window's MDI setup; the area owns both frames, and closeAllSubWindows
    // disposes of them at the end.
    QMdiArea area;
    area.resize(1400, 900);
    area.show();
    auto* w = new MultiStoreWindow(MultiStoreWindow::Services{allHosts(), {}});
    QMdiSubWindow* frame = area.addSubWindow(w);
    frame->showMaximized();
    auto* other = new QWidget;
    QMdiSubWindow* otherFrame = area.addSubWindow(other);
    otherFrame->show();

    area.setActiveSubWindow(frame);
    pickTab(*w, 1);
    // Button19 maximises pane 9, which must survive the switch back below.
    click(*w, "Button19");
    area.setActiveSubWindow(otherFrame);
    // Reactivating the frame turns back to tab 0 but keeps the overseas pane maximised.
    // isVisibleTo(w) checks visibility relative to the window itself.
    area.setActiveSubWindow(frame);
    EXPECT_EQ(tabs(*w)->currentIndex(), 0);
    EXPECT_TRUE(named(*w, "Panel5")->isVisibleTo(w));
    EXPECT_FALSE(named(*w, "Panel6")->isVisibleTo(w));
    EXPECT_EQ(w->maximisedPane(Tab::Overseas), 9);
    area.closeAllSubWindows();
}

TEST(MultiStoreWindow, EmptyEntriesAndMissingHostsOpenNothing)
{
    testsupport::MessageCapture messages;
    // An empty host table, so no store can be reached.
    auto w = shownWindow(std::make_shared<engine::HostTable>());
    enter(*w, "Edit1", QStringLiteral("  \t "));
    pressEnter(*w, "Edit1");
    enter(*w, "Edit2", QStringLiteral(" "));
    pressEnter(*w, "Edit2", Qt::Key_Enter);
    // Whitespace-only entries are trimmed to nothing. Each search gives its own message, ISBN
    // first, then keyword, matching the order in which they were entered.
    EXPECT_EQ(messages.texts(), (QStringList{MultiStoreWindow::kNoIsbnMessage, MultiStoreWindow::kNoKeywordMessage}));

    messages.clear();
    enter(*w, "Edit2", QStringLiteral("토지"));
    // The keyword is real, but no host is known. This gives one warning that names the missing
    // keys and ends with the hosts.json path beside the program.
    click(*w, "Button14");
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.last().startsWith(MultiStoreWindow::kNoHostsMessage));
    EXPECT_TRUE(messages.last().contains(QStringLiteral("store-kyobo")));
    EXPECT_TRUE(messages.last().contains(QStringLiteral("store-interpark-books")));
    // Named with the file's full path, and shown as a warning: the clerk has a file to fix.
    EXPECT_TRUE(messages.last().endsWith("\n파일: " + QCoreApplication::applicationDirPath() + "/hosts.json"))
        << messages.last().toStdString();
    EXPECT_EQ(messages.kinds().last(), platform::MessageKind::Warning);
    for (int p = 1; p <= stores::kPaneCount; ++p)
        EXPECT_TRUE(pane(*w, p)->lastOpened().isEmpty()) << p;
}

TEST(MultiStoreWindow, IsbnSearchOpensEveryDomesticStoreWithTheLookupsOnAWorker)
{
    testsupport::MessageCapture messages;
    LoopbackStores stores;
    testsupport::Gate hold;
    stores.holdCodeSearch(hold, std::chrono::seconds(10));
    auto w = shownWindow();
    // Spaces and hyphens are removed and the ISBN-10 becomes an ISBN-13: prefix 978 + 897914123,
    // whose check digit works out to 8. This gives 9788979141238, used below.
    enter(*w, "Edit1", QStringLiteral(" 89-7914-123-4 "));
    pressEnter(*w, "Edit1");

    // While the lookup waits, pane 1 is open, both buttons are off and Enter does nothing.
    ASSERT_TRUE(waitUntil([&] { return stores.http.requestCount() > 0; }));
    EXPECT_TRUE(w->lookupRunning());
    const QPushButton* isbnButton = named<QPushButton>(*w, "Button1");
    const QPushButton* keywordButton = named<QPushButton>(*w, "Button14");
    EXPECT_FALSE(isbnButton->isEnabled());
    EXPECT_FALSE(keywordButton->isEnabled());
    EXPECT_FALSE(pane(*w, 1)->lastOpened().isEmpty());
    EXPECT_TRUE(pane(*w, 2)->lastOpened().isEmpty());
    // Both the repeated Enter and the keyword search happen during the running lookup and are
    // expected to be ignored.
    pressEnter(*w, "Edit1");
    enter(*w, "Edit2", QStringLiteral("토지"));
    pressEnter(*w, "Edit2");
    hold.open();
    ASSERT_TRUE(waitUntil([&] { return isbnButton->isEnabled(); }));
    EXPECT_TRUE(keywordButton->isEnabled());

    const QString isbn = QStringLiteral("9788979141238");
    // Panes are filled in order. Panes 2 and 4 first make a lookup request and then open the
    // address found on that page; the other domestic panes open an ISBN address directly.
    const std::vector<std::string> expected = {
        targetOf(stores::isbnAddress(stores::storePane(1), hostOf(1), isbn)),
        targetOf(stores::lookupAddress(stores::storePane(2), hostOf(2), isbn)),
        "/book.yp?bookcd=101234",
        targetOf(stores::isbnAddress(stores::storePane(3), hostOf(3), isbn)),
        targetOf(stores::lookupAddress(stores::storePane(4), hostOf(4), isbn)),
        "/Product/Goods/555",
        targetOf(stores::isbnAddress(stores::storePane(5), hostOf(5), isbn)),
        targetOf(stores::isbnAddress(stores::storePane(6), hostOf(6), isbn)),
    };
    EXPECT_TRUE(waitForTargets(stores, expected));
    // One lookup each, and the keyword search pressed meanwhile never ran.
    int lookups = 0;
    for (const RecordedRequest& r : stores.http.requests())
        lookups += r.path == "/search.yp" || r.path == "/searchcorner/Search";
    EXPECT_EQ(lookups, 2);
    EXPECT_FALSE(stores.find("POST", "/search/SearchCommonMain.jsp"));
    for (int p : stores::panesOf(Tab::Overseas))
        EXPECT_TRUE(pane(*w, p)->lastOpened().isEmpty()) << p;
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(MultiStoreWindow, AFailedOrSilentLookupEndsTheSearchWithItsMessage)
{
    testsupport::MessageCapture messages;
    LoopbackStores stores;
    testsupport::Gate hold;
    // Pane 2's lookup (store-youngpoong) fails with HTTP 500, so the search is expected to end
    // after pane 1.
    stores.http.on("GET", "/search.yp", FixtureResponse::page("down", "text/html", 500));
    stores.http.onCall("GET", "/searchcorner/Search", [&](const RecordedRequest&) {
        hold.waitOpen(std::chrono::seconds(10));
        return FixtureResponse::page(kPathPage);
    });
    auto w = shownWindow();
    enter(*w, "Edit1", QStringLiteral("9788936433673"));
    click(*w, "Button1");
    ASSERT_TRUE(waitUntil([&] { return !messages.texts().isEmpty(); }));
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("서버 오류 500 ("))) << messages.last().toStdString();
    // The store whose server failed, by its hosts.json entry, and the file's full path.
    EXPECT_TRUE(messages.last().contains(QStringLiteral("\n확인할 곳: hosts.json의 \"store-youngpoong\" 항목 (서버 ")))
        << messages.last().toStdString();
    EXPECT_TRUE(messages.last().endsWith(QStringLiteral("\n파일: ") + engine::HostTable::pathBesideProgram()))
        << messages.last().toStdString();
    EXPECT_TRUE(named<QPushButton>(*w, "Button1")->isEnabled());
    EXPECT_FALSE(pane(*w, 1)->lastOpened().isEmpty());
    for (int p = 2; p <= 6; ++p)
        EXPECT_TRUE(pane(*w, p)->lastOpened().isEmpty()) << p;
    // The window is destroyed before the second case, so only the new window shows messages.
    w.reset();

    // A lookup that gets no answer in time fails the same way, after pane 3.
    stores.http.on("GET", "/search.yp", FixtureResponse::page(kCodePage));
    stores::LookupLimits limits;
    // The code lookup now answers, so pane 3 opens. Pane 4's lookup (store-yes24) stays held by
    // the gate and runs out of the 500 ms total.
    limits.totalTimeoutMs = 500;
    auto quick = shownWindow(allHosts(), limits);
    messages.clear();
    enter(*quick, "Edit1", QStringLiteral("9788936433673"));
    click(*quick, "Button1");
    ASSERT_TRUE(waitUntil([&] { return !messages.texts().isEmpty(); }));
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("응답 시간 초과 ("))) << messages.last().toStdString();
    EXPECT_TRUE(messages.last().contains(QStringLiteral("timed out"))) << messages.last().toStdString();
    EXPECT_TRUE(messages.last().contains(QStringLiteral("\n확인할 곳: hosts.json의 \"store-yes24\" 항목 (서버 ")))
        << messages.last().toStdString();
    EXPECT_FALSE(pane(*quick, 3)->lastOpened().isEmpty());
    for (int p = 4; p <= 6; ++p)
        EXPECT_TRUE(pane(*quick, p)->lastOpened().isEmpty()) << p;
    EXPECT_TRUE(named<QPushButton>(*quick, "Button14")->isEnabled());
}

TEST(MultiStoreWindow, ClosingTheWindowStopsItsLookup)
{
    testsupport::MessageCapture messages;
    LoopbackStores stores;
    testsupport::Gate hold;
    stores.holdCodeSearch(hold, std::chrono::seconds(60));
    // A QPointer nulls itself when the window is deleted. Deleting on close is turned back on so
    // that close() frees it.
    QPointer<MultiStoreWindow> w = shownWindow().release();
    w->setAttribute(Qt::WA_DeleteOnClose);
    enter(*w, "Edit1", QStringLiteral("9788936433673"));
    click(*w, "Button1");
    ASSERT_TRUE(waitUntil([&] { return stores.http.requestCount() > 0; }));
    ASSERT_TRUE(w->lookupRunning());
    // The store would hold the answer for a minute; the window goes long before.
    w->close();
    // Twenty seconds is far below the store's sixty-second hold, so the window must go away
    // without waiting for the answer and without showing a message.
    ASSERT_TRUE(waitUntil([&] { return w.isNull(); }, 20000));
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(MultiStoreWindow, KeywordSearchPostsToTheFirstStoreAndOpensTheOthers)
{
    testsupport::MessageCapture messages;
    LoopbackStores stores;
    auto w = shownWindow();
    // Spaces, &, #, +, % and non-ASCII text test the encoding of both the GET addresses and the
    // POST body.
    const QString keyword = QStringLiteral("a b&c#d+e%f 토지");
    enter(*w, "Edit2", QStringLiteral("  ") + keyword + QStringLiteral(" \t"));
    pressEnter(*w, "Edit2");

    std::vector<std::string> expected;
    for (int pane = 2; pane <= 6; ++pane)
        expected.push_back(targetOf(stores::keywordAddress(stores::storePane(pane), hostOf(pane), keyword)));
    EXPECT_TRUE(waitForTargets(stores, expected));
    ASSERT_TRUE(waitUntil([&] { return stores.find("POST", "/search/SearchCommonMain.jsp").has_value(); }));
    const RecordedRequest post = *stores.find("POST", "/search/SearchCommonMain.jsp");
    EXPECT_EQ(post.body, stores::keywordPostBody(stores::storePane(1), keyword).toStdString());
    // In the form body, space becomes +, while &, #, + and % are percent-encoded (%26, %23, %2B,
    // %25). The Korean word is sent as percent-encoded UTF-8.
    EXPECT_NE(post.body.find("&searchKeyword=a+b%26c%23d%2Be%25f+%ED%86%A0%EC%A7%80&"), std::string::npos);
    EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    // Pane 1 sends the keyword only in the body, with an empty query string.
    EXPECT_EQ(post.query, "");

    // On the other tab only its panes change.
    stores.http.clear();
    const QUrl firstDomestic = pane(*w, 1)->lastOpened();
    pickTab(*w, 1);
    // Button14 searches with the keyword still in Edit2, but only in the overseas panes; the
    // domestic POST is not sent again.
    click(*w, "Button14");
    expected.clear();
    for (int p : stores::panesOf(Tab::Overseas))
        expected.push_back(targetOf(stores::keywordAddress(stores::storePane(p), hostOf(p), keyword)));
    EXPECT_TRUE(waitForTargets(stores, expected));
    EXPECT_EQ(pane(*w, 1)->lastOpened(), firstDomestic);
    EXPECT_FALSE(stores.find("POST", "/search/SearchCommonMain.jsp"));
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(MultiStoreWindow, TheMainMenuCreatesTheWindow)
{
    // The factory for the multi-site tool, given no services, must still build a working window.
    const std::function<QWidget*()> create = shell::toolFactory(shell::Tool::MultiSite, {});
    ASSERT_TRUE(static_cast<bool>(create));
    std::unique_ptr<QWidget> w(create());
    ASSERT_NE(qobject_cast<MultiStoreWindow*>(w.get()), nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("멀티사이트 검색"));
    EXPECT_EQ(w->objectName(), QStringLiteral("frmMultiSite"));
}
