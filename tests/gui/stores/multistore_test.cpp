// The multi-store window offscreen: tiles, "+" and "-", tabs and activation, and
// searches whose panes navigate to a loopback store (every store host is sent there
// by the test redirect, as in use they would reach the stores).
#include "app/toolwindows.h"
#include "core/checker/hosttable.h"
#include "core/stores/storetable.h"
#include "gui/stores/multistorewindow.h"
#include "gui/stores/storepane.h"

#include "gate.h"
#include "httpfixture.h"
#include "messagecapture.h"
#include "redirectscope.h"
#include "waituntil.h"

#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using stores::Tab;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;
using testsupport::waitUntil;

namespace {

// Every store under "<key without store->.test", as the host table would name it.
std::shared_ptr<engine::HostTable> allHosts()
{
    auto table = std::make_shared<engine::HostTable>();
    for (const stores::StorePane& p : stores::storePanes()) {
        engine::HostEntry e;
        e.host = QString::fromLatin1(p.hostKey).mid(6) + QStringLiteral(".test");
        table->set(QString::fromLatin1(p.hostKey), e);
    }
    return table;
}

QString hostOf(int pane)
{
    return QString::fromLatin1(stores::storePane(pane).hostKey).mid(6) + QStringLiteral(".test");
}

// The part of an address the store sees: path and query.
std::string targetOf(const QString& address)
{
    return address.mid(address.indexOf(QLatin1Char('/'), 7)).toStdString();
}

const char* kCodePage = "<li><a href=\"javascript:fFormAction('/book.yp','101234')\">토지</a></li>";
const char* kPathPage = "<p class=\"goods_name goods_icon\"><a href=\"Product/Goods/555\"><strong>토지</strong>";

struct LoopbackStores {
    HttpFixture http;
    testsupport::RedirectScope redirect{http.baseUrl()};

    LoopbackStores()
    {
        http.on("GET", "/search.yp", FixtureResponse::page(kCodePage));
        http.on("GET", "/searchcorner/Search", FixtureResponse::page(kPathPage));
    }
    // The book-code search page answers only once the gate opens (or after wait).
    void holdCodeSearch(testsupport::Gate& gate, std::chrono::seconds wait)
    {
        http.onCall("GET", "/search.yp", [&gate, wait](const RecordedRequest&) {
            gate.waitOpen(wait);
            return FixtureResponse::page(kCodePage);
        });
    }
    bool saw(const std::string& target) const
    {
        for (const RecordedRequest& r : http.requests())
            if (r.target == target)
                return true;
        return false;
    }
    std::optional<RecordedRequest> find(const std::string& method, const std::string& path) const
    {
        for (const RecordedRequest& r : http.requests())
            if (r.method == method && r.path == path)
                return r;
        return std::nullopt;
    }
};

std::unique_ptr<MultiStoreWindow> shownWindow(std::shared_ptr<const engine::HostTable> hosts = allHosts())
{
    auto w = std::make_unique<MultiStoreWindow>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setStoreHosts(std::move(hosts));
    w->resize(1400, 900);
    w->show();
    return w;
}

bool waitForTargets(const LoopbackStores& stores, const std::vector<std::string>& targets)
{
    return waitUntil([&] {
        for (const std::string& t : targets)
            if (!stores.saw(t))
                return false;
        return true;
    });
}

} // namespace

TEST(MultiStoreWindow, TilesPlusAndMinusPerTab)
{
    auto w = shownWindow();
    // Showing the window turns to the domestic tab and its bar; the other tab's views
    // are made only when that tab is first shown.
    EXPECT_EQ(w->PageControl1->currentIndex(), 0);
    EXPECT_TRUE(w->Panel5->isVisible());
    EXPECT_FALSE(w->Panel6->isVisible());
    ASSERT_TRUE(waitUntil([&] { return w->pane(1)->view() != nullptr; }));
    EXPECT_EQ(w->pane(7)->view(), nullptr);
    for (int pane = 1; pane <= stores::kPaneCount; ++pane)
        EXPECT_EQ(w->pane(pane)->geometry(), w->tile(pane)) << pane;
    EXPECT_EQ(MultiStoreWindow::designTile(1), QRect(-1, 2, 507, 350));
    EXPECT_EQ(MultiStoreWindow::designTile(10), QRect(1517, 2, 504, 350));

    // "+" on one domestic pane, then on another: the first goes back to its tile.
    QTest::mouseClick(w->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    EXPECT_EQ(w->pane(1)->geometry(), w->Panel1->rect());
    QTest::mouseClick(w->findChild<QPushButton*>("Button11"), Qt::LeftButton);
    EXPECT_EQ(w->pane(5)->geometry(), w->Panel1->rect());
    EXPECT_EQ(w->pane(1)->geometry(), w->tile(1));
    EXPECT_EQ(w->maximisedPane(Tab::Domestic), 5);

    // The other tab: its own bar, its own "+", and the domestic pane stays maximised.
    w->PageControl1->setCurrentIndex(1);
    EXPECT_FALSE(w->Panel5->isVisible());
    EXPECT_TRUE(w->Panel6->isVisible());
    EXPECT_EQ(w->Panel6->y(), w->Panel4->height());
    EXPECT_NE(w->pane(7)->view(), nullptr);
    QTest::mouseClick(w->findChild<QPushButton*>("Button17"), Qt::LeftButton);
    EXPECT_EQ(w->pane(8)->geometry(), w->Panel3->rect());
    EXPECT_EQ(w->maximisedPane(Tab::Domestic), 5);

    // A maximised pane follows the window's size; tiled panes keep their tiles.
    w->resize(1200, 700);
    ASSERT_TRUE(waitUntil([&] { return w->pane(8)->geometry() == w->Panel3->rect(); }, 3000));
    EXPECT_EQ(w->pane(7)->geometry(), w->tile(7));

    // Any "-" of a bar restores its whole tab, and only that tab.
    QTest::mouseClick(w->findChild<QPushButton*>("Button29"), Qt::LeftButton);
    for (int pane : stores::panesOf(Tab::Overseas))
        EXPECT_EQ(w->pane(pane)->geometry(), w->tile(pane)) << pane;
    EXPECT_EQ(w->maximisedPane(Tab::Domestic), 5);
    // "-" on a tiled tab changes nothing.
    QTest::mouseClick(w->findChild<QPushButton*>("Button16"), Qt::LeftButton);
    EXPECT_EQ(w->pane(10)->geometry(), w->tile(10));
}

TEST(MultiStoreWindow, ComingBackFromAnotherToolWindowShowsTheDomesticTab)
{
    QMdiArea area;
    area.resize(1400, 900);
    area.show();
    auto* w = new MultiStoreWindow;
    w->setStoreHosts(allHosts());
    QMdiSubWindow* frame = area.addSubWindow(w);
    frame->showMaximized();
    auto* other = new QWidget;
    QMdiSubWindow* otherFrame = area.addSubWindow(other);
    otherFrame->show();

    area.setActiveSubWindow(frame);
    w->PageControl1->setCurrentIndex(1);
    QTest::mouseClick(w->findChild<QPushButton*>("Button19"), Qt::LeftButton);
    area.setActiveSubWindow(otherFrame);
    area.setActiveSubWindow(frame);
    EXPECT_EQ(w->PageControl1->currentIndex(), 0);
    EXPECT_TRUE(w->Panel5->isVisibleTo(w));
    EXPECT_FALSE(w->Panel6->isVisibleTo(w));
    EXPECT_EQ(w->maximisedPane(Tab::Overseas), 9);
    area.closeAllSubWindows();
}

TEST(MultiStoreWindow, EmptyEntriesAndMissingHostsOpenNothing)
{
    testsupport::MessageCapture messages;
    auto w = shownWindow(std::make_shared<engine::HostTable>());
    w->Edit1->setText(QStringLiteral("  \t "));
    QTest::keyClick(w->Edit1, Qt::Key_Return);
    w->Edit2->setText(QStringLiteral(" "));
    QTest::keyClick(w->Edit2, Qt::Key_Enter);
    EXPECT_EQ(messages.texts(), (QStringList{MultiStoreWindow::kNoIsbnMessage, MultiStoreWindow::kNoKeywordMessage}));

    messages.clear();
    w->Edit2->setText(QStringLiteral("토지"));
    w->Button14Click();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.last().startsWith(MultiStoreWindow::kNoHostsMessage));
    EXPECT_TRUE(messages.last().contains(QStringLiteral("store-kyobo")));
    EXPECT_TRUE(messages.last().contains(QStringLiteral("store-interpark-books")));
    for (int pane = 1; pane <= stores::kPaneCount; ++pane)
        EXPECT_TRUE(w->pane(pane)->lastOpened().isEmpty()) << pane;
}

TEST(MultiStoreWindow, IsbnSearchOpensEveryDomesticStoreWithTheLookupsOnAWorker)
{
    testsupport::MessageCapture messages;
    LoopbackStores stores;
    testsupport::Gate hold;
    stores.holdCodeSearch(hold, std::chrono::seconds(10));
    auto w = shownWindow();
    w->Edit1->setText(QStringLiteral(" 89-7914-123-4 "));
    QTest::keyClick(w->Edit1, Qt::Key_Return);

    // While the lookup waits, pane 1 is open, both buttons are off and Enter does nothing.
    ASSERT_TRUE(waitUntil([&] { return stores.http.requestCount() > 0; }));
    EXPECT_TRUE(w->lookupRunning());
    EXPECT_FALSE(w->Button1->isEnabled());
    EXPECT_FALSE(w->Button14->isEnabled());
    EXPECT_FALSE(w->pane(1)->lastOpened().isEmpty());
    EXPECT_TRUE(w->pane(2)->lastOpened().isEmpty());
    QTest::keyClick(w->Edit1, Qt::Key_Return);
    w->Edit2->setText(QStringLiteral("토지"));
    QTest::keyClick(w->Edit2, Qt::Key_Return);
    hold.open();
    ASSERT_TRUE(waitUntil([&] { return w->Button1->isEnabled(); }));
    EXPECT_TRUE(w->Button14->isEnabled());

    const QString isbn = QStringLiteral("9788979141238");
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
    for (int pane : stores::panesOf(Tab::Overseas))
        EXPECT_TRUE(w->pane(pane)->lastOpened().isEmpty()) << pane;
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(MultiStoreWindow, AFailedOrSilentLookupEndsTheSearchWithItsMessage)
{
    testsupport::MessageCapture messages;
    LoopbackStores stores;
    testsupport::Gate hold;
    stores.http.on("GET", "/search.yp", FixtureResponse::page("down", "text/html", 500));
    stores.http.onCall("GET", "/searchcorner/Search", [&](const RecordedRequest&) {
        hold.waitOpen(std::chrono::seconds(10));
        return FixtureResponse::page(kPathPage);
    });
    auto w = shownWindow();
    w->Edit1->setText(QStringLiteral("9788936433673"));
    w->Button1Click();
    ASSERT_TRUE(waitUntil([&] { return !messages.texts().isEmpty(); }));
    EXPECT_TRUE(messages.last().contains(QStringLiteral("500"))) << messages.last().toStdString();
    EXPECT_TRUE(w->Button1->isEnabled());
    EXPECT_FALSE(w->pane(1)->lastOpened().isEmpty());
    for (int pane = 2; pane <= 6; ++pane)
        EXPECT_TRUE(w->pane(pane)->lastOpened().isEmpty()) << pane;

    // A lookup that gets no answer in time fails the same way, after pane 3.
    stores.http.on("GET", "/search.yp", FixtureResponse::page(kCodePage));
    stores::LookupLimits limits;
    limits.totalTimeoutMs = 500;
    w->setLookupLimits(limits);
    messages.clear();
    w->Button1Click();
    ASSERT_TRUE(waitUntil([&] { return !messages.texts().isEmpty(); }));
    EXPECT_TRUE(messages.last().contains(QStringLiteral("timed out"))) << messages.last().toStdString();
    EXPECT_FALSE(w->pane(3)->lastOpened().isEmpty());
    for (int pane = 4; pane <= 6; ++pane)
        EXPECT_TRUE(w->pane(pane)->lastOpened().isEmpty()) << pane;
    EXPECT_TRUE(w->Button14->isEnabled());
}

TEST(MultiStoreWindow, ClosingTheWindowStopsItsLookup)
{
    testsupport::MessageCapture messages;
    LoopbackStores stores;
    testsupport::Gate hold;
    stores.holdCodeSearch(hold, std::chrono::seconds(60));
    QPointer<MultiStoreWindow> w = shownWindow().release();
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->Edit1->setText(QStringLiteral("9788936433673"));
    w->Button1Click();
    ASSERT_TRUE(waitUntil([&] { return stores.http.requestCount() > 0; }));
    ASSERT_TRUE(w->lookupRunning());
    // The store would hold the answer for a minute; the window goes long before.
    w->close();
    ASSERT_TRUE(waitUntil([&] { return w.isNull(); }, 20000));
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(MultiStoreWindow, KeywordSearchPostsToTheFirstStoreAndOpensTheOthers)
{
    testsupport::MessageCapture messages;
    LoopbackStores stores;
    auto w = shownWindow();
    const QString keyword = QStringLiteral("a b&c#d+e%f 토지");
    w->Edit2->setText(QStringLiteral("  ") + keyword + QStringLiteral(" \t"));
    QTest::keyClick(w->Edit2, Qt::Key_Return);

    std::vector<std::string> expected;
    for (int pane = 2; pane <= 6; ++pane)
        expected.push_back(targetOf(stores::keywordAddress(stores::storePane(pane), hostOf(pane), keyword)));
    EXPECT_TRUE(waitForTargets(stores, expected));
    ASSERT_TRUE(waitUntil([&] { return stores.find("POST", "/search/SearchCommonMain.jsp").has_value(); }));
    const RecordedRequest post = *stores.find("POST", "/search/SearchCommonMain.jsp");
    EXPECT_EQ(post.body, stores::keywordPostBody(stores::storePane(1), keyword).toStdString());
    EXPECT_NE(post.body.find("&searchKeyword=a+b%26c%23d%2Be%25f+%ED%86%A0%EC%A7%80&"), std::string::npos);
    EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.query, "");

    // On the other tab only its panes change.
    stores.http.clear();
    const QUrl firstDomestic = w->pane(1)->lastOpened();
    w->PageControl1->setCurrentIndex(1);
    w->Button14Click();
    expected.clear();
    for (int pane : stores::panesOf(Tab::Overseas))
        expected.push_back(targetOf(stores::keywordAddress(stores::storePane(pane), hostOf(pane), keyword)));
    EXPECT_TRUE(waitForTargets(stores, expected));
    EXPECT_EQ(w->pane(1)->lastOpened(), firstDomestic);
    EXPECT_FALSE(stores.find("POST", "/search/SearchCommonMain.jsp"));
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST(MultiStoreWindow, TheMainMenuCreatesTheWindow)
{
    const std::function<QWidget*()> create = shell::toolFactory(shell::Tool::MultiSite, {});
    ASSERT_TRUE(static_cast<bool>(create));
    std::unique_ptr<QWidget> w(create());
    ASSERT_NE(qobject_cast<MultiStoreWindow*>(w.get()), nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("멀티사이트 검색"));
    EXPECT_EQ(w->objectName(), QStringLiteral("frmMultiSite"));
}
