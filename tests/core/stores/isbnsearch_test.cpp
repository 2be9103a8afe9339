// The ISBN search over a tab's panes against a loopback store: pages in search order
// with the lookups on a worker, a failed lookup ending the search, a search without
// lookups ending at once, and a stop that drops a lookup nobody answers.
#include "core/stores/isbnsearch.h"
#include "core/checker/hosttable.h"

#include "httpfixture.h"
#include "redirectscope.h"
#include "silentserver.h"
#include "waituntil.h"
#include "warningcapture.h"

#include <gtest/gtest.h>

using namespace stores;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;

namespace {

const QString kIsbn = QStringLiteral("9788936433673");

// Every store of a tab under "<pane>.test".
std::map<int, engine::HostEntry> hostsOf(Tab tab)
{
    std::map<int, engine::HostEntry> hosts;
    for (int pane : panesOf(tab))
        hosts[pane].host = QStringLiteral("store%1.test").arg(pane);
    return hosts;
}

// What a search reported, in order: "pane: address" per page, "ended: failure" at the end.
struct Reports {
    explicit Reports(IsbnSearch& search)
    {
        QObject::connect(&search, &IsbnSearch::pageReady, [this](int pane, const QString& address) {
            lines << QStringLiteral("%1: %2").arg(pane).arg(address);
        });
        QObject::connect(&search, &IsbnSearch::ended, [this](const QString& failure) {
            lines << QStringLiteral("ended: ") + failure;
        });
    }
    bool ended() const { return !lines.isEmpty() && lines.last().startsWith(QLatin1String("ended: ")); }
    QStringList lines;
};

QString page(int pane, const QString& address) { return QStringLiteral("%1: %2").arg(pane).arg(address); }

QString host(int pane) { return QStringLiteral("store%1.test").arg(pane); }

struct Store {
    HttpFixture http;
    testsupport::RedirectScope redirect{http.baseUrl()};
};

} // namespace

TEST(IsbnSearch, PagesInSearchOrderWithTheLookupsOnAWorker)
{
    Store store;
    store.http.on("GET", "/search.yp",
                  FixtureResponse::page("<a href=\"javascript:fFormAction('/book.yp','101234')\">토지</a>"));
    store.http.on("GET", "/searchcorner/Search",
                  FixtureResponse::page("<p class=\"goods_name goods_icon\"><a href=\"Product/Goods/555\"><strong>"));
    IsbnSearch search(Tab::Domestic, hostsOf(Tab::Domestic), kIsbn);
    Reports reports(search);
    search.start();
    // The first pane needs no lookup; the second waits for its own.
    EXPECT_EQ(reports.lines, QStringList({page(1, isbnAddress(storePane(1), host(1), kIsbn))}));
    EXPECT_TRUE(search.lookupRunning());
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.ended(); }));
    EXPECT_EQ(reports.lines, QStringList({
                                 page(1, isbnAddress(storePane(1), host(1), kIsbn)),
                                 page(2, QStringLiteral("http://store2.test/book.yp?bookcd=101234")),
                                 page(3, isbnAddress(storePane(3), host(3), kIsbn)),
                                 page(4, QStringLiteral("http://store4.test/Product/Goods/555")),
                                 page(5, isbnAddress(storePane(5), host(5), kIsbn)),
                                 page(6, isbnAddress(storePane(6), host(6), kIsbn)),
                                 QStringLiteral("ended: "),
                             }));
    EXPECT_FALSE(search.running());
    EXPECT_FALSE(search.lookupRunning());
}

TEST(IsbnSearch, AFailedLookupEndsTheSearchWithItsMessage)
{
    // The second pane's store fails its lookup: the message gives the reason first and
    // ends with the store's hosts.json entry, after a sentence that the server may be
    // down or the network off (no answer, or a 5xx one, says nothing of the entry).
    HttpFixture broken;
    broken.on("GET", "/search.yp", FixtureResponse::page("down", "text/html", 500));
    const testsupport::SilentServer silent;
    QString refused;
    {
        HttpFixture gone;
        refused = QString::fromStdString(gone.baseUrl().substr(7));
    }
    const struct {
        const char* name;
        QString host;  // of pane 2
        const char* reason;
    } cases[] = {
        {"answers 500", QString::fromStdString(broken.baseUrl().substr(7)), "서버 오류 500 ("},
        {"refused", refused, "연결 거부 ("},
        {"never answers", QString::fromStdString(silent.hostPort()), "응답 시간 초과 ("},
    };
    for (const auto& c : cases) {
        std::map<int, engine::HostEntry> hosts = hostsOf(Tab::Domestic);
        hosts[2].host = c.host;
        LookupLimits limits;
        limits.totalTimeoutMs = 500;
        IsbnSearch search(Tab::Domestic, hosts, kIsbn, limits);
        Reports reports(search);
        search.start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return reports.ended(); })) << c.name;
        ASSERT_EQ(reports.lines.size(), 2) << c.name << ": " << reports.lines.join('|').toStdString();
        EXPECT_EQ(reports.lines[0], page(1, isbnAddress(storePane(1), host(1), kIsbn))) << c.name;
        const QStringList message = reports.lines[1].mid(7).split(QLatin1Char('\n'));
        ASSERT_EQ(message.size(), 6) << c.name << ": " << reports.lines[1].toStdString();
        EXPECT_TRUE(message[0].startsWith(QString::fromUtf8(c.reason))) << c.name << ": " << message[0].toStdString();
        EXPECT_EQ(message[1], QString()) << c.name;
        EXPECT_EQ(message[2], QStringLiteral("Youngpoong 검색 페이지를 받지 못해 검색을 멈췄습니다.")) << c.name;
        EXPECT_EQ(message[3], QStringLiteral("서버가 꺼져 있거나 네트워크 연결이 끊겼을 수 있습니다.")) << c.name;
        EXPECT_EQ(message[4], QStringLiteral("확인할 곳: hosts.json의 \"store-youngpoong\" 항목 (서버 %1)").arg(c.host))
            << c.name;
        EXPECT_EQ(message[5], QStringLiteral("파일: ") + engine::HostTable::pathBesideProgram()) << c.name;
    }

    // A tab without the hosts of its panes ends before any page.
    IsbnSearch hostless(Tab::Domestic, {}, kIsbn);
    Reports none(hostless);
    hostless.start();
    ASSERT_EQ(none.lines.size(), 1);
    EXPECT_TRUE(none.lines[0].startsWith(QStringLiteral("ended: "))) << none.lines[0].toStdString();
    EXPECT_GT(none.lines[0].size(), 7) << "with a reason";
}

TEST(IsbnSearch, WithoutLookupsTheSearchEndsAtOnce)
{
    IsbnSearch search(Tab::Overseas, hostsOf(Tab::Overseas), kIsbn);
    Reports reports(search);
    search.start();
    ASSERT_TRUE(reports.ended()) << "within start()";
    EXPECT_EQ(reports.lines.size(), panesOf(Tab::Overseas).size() + 1);
    EXPECT_EQ(reports.lines.last(), "ended: ");
    EXPECT_FALSE(search.running());
}

TEST(IsbnSearch, AStopDropsALookupNobodyAnswers)
{
    const testsupport::SilentServer silent;
    const testsupport::RedirectScope redirect("http://" + silent.hostPort());
    auto search = std::make_unique<IsbnSearch>(Tab::Domestic, hostsOf(Tab::Domestic), kIsbn);
    Reports reports(*search);
    search->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return silent.requestCount() > 0; }));
    const testsupport::WarningCapture warnings;
    search->stop();
    EXPECT_FALSE(search->lookupRunning());
    // The stop waited for the lookup to end: nothing of it is left to send or report.
    EXPECT_EQ(warnings.of("copyprobe.core"), QStringList()) << "the lookup ended with the stop";
    EXPECT_TRUE(silent.waitForDropped(1, std::chrono::seconds(5))) << "the connection is dropped";
    search.reset();
    QCoreApplication::processEvents();  // anything the lookup had queued before its stop
    EXPECT_EQ(reports.lines.size(), 1) << reports.lines.join('|').toStdString();
    EXPECT_EQ(silent.requestCount(), 1u);
}
