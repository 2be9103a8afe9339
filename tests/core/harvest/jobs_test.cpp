// The harvest jobs end to end against loopback store fixtures, through a host
// without a window.
#include "fakeharvesthost.h"
#include "gate.h"
#include "harvestpages.h"
#include "httpfixture.h"
#include "redirectscope.h"
#include "waituntil.h"
#include "warningcapture.h"

#include "core/checker/hosttable.h"
#include "core/harvest/harvestjobs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace harvest;
using testsupport::FakeHarvestHost;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

// The sections the fixture pages carry. The expected files show the tags stripped and each <br>
// turned into a line end.
const QString kContents = QStringLiteral("<div>1장<br>2장</div>");
const QString kIntro = QStringLiteral("<dd class=\"content\">좋은 책</dd>");
const QString kReview = QStringLiteral("<b>서평</b>");

// A file that cannot be opened reads as "<missing>". An absent file then fails a byte comparison
// visibly and never matches an empty expectation.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Short connect, read and total limits keep a stalled fixture from holding a test for long. The
// time-out case cuts totalMs further.
RunSettings quickSettings(const SiteHosts& hosts)
{
    RunSettings s;
    s.hosts = hosts;
    s.limits.connectMs = 2000;
    s.limits.readMs = 2000;
    s.limits.totalMs = 3000;
    return s;
}

// Runs the job to its end (bounded) and returns what the host saw.
template <class Job>
FakeHarvestHost::Record run(const std::shared_ptr<FakeHarvestHost>& host, const RunSettings& settings)
{
    // The wait is bounded at 20 s. The record is returned even if the wait fails, so a hang shows
    // up as a failed expectation together with what the host had seen so far.
    Job job(host, settings);
    job.start();
    EXPECT_TRUE(job.wait(20000));
    return host->record();
}

// Request targets (path plus raw query) in the order the fixture recorded them. The tests compare
// prefixes and counts against this list.
std::vector<std::string> paths(const HttpFixture& fixture)
{
    std::vector<std::string> out;
    for (const RecordedRequest& r : fixture.requests())
        out.push_back(r.target);
    return out;
}

// One folder per item under a temporary root. Each path ends in a slash, because the jobs append
// file names to it directly. The root and everything in it is removed when Folders is destroyed.
struct Folders {
    QTemporaryDir root;
    QString cover, contents, intro, review;
    Folders()
    {
        for (auto [name, out] : {std::pair{"cover", &cover}, std::pair{"contents", &contents},
                                 std::pair{"intro", &intro}, std::pair{"review", &review}}) {
            QDir(root.path()).mkdir(QString::fromLatin1(name));
            *out = root.filePath(QString::fromLatin1(name)) + QLatin1Char('/');
        }
    }
    // Gives the host each item's folder for the given page. The job tests then expect files for
    // all four items.
    void chooseAll(FakeHarvestHost& host, Page page) const
    {
        host.choose(page, Item::Cover, cover);
        host.choose(page, Item::Contents, contents);
        host.choose(page, Item::Introduction, intro);
        host.choose(page, Item::Review, review);
    }
};

} // namespace

TEST(ListBookstoreJob, SavesTheChosenItemsOfEveryLine)
{
    HttpFixture store;
    testsupport::onQueryHolding(store, "/product/detailViewKor.laf", "barcode=9788965700036&",
                                FixtureResponse::page(testsupport::bookstoreProductPage(kContents, kIntro, kReview)));
    testsupport::onQueryHolding(store, "/product/detailViewKor.laf", "barcode=9791162540640&",
                                FixtureResponse::page(testsupport::bookstoreProductPage(kContents, {}, {})));
    // Only the first book's cover is served; the second book's cover answers 404.
    store.on("GET", "/images/book/xlarge/036/x9788965700036.jpg", testsupport::imageBytes("JPEG\x01\x02"));
    store.on("GET", "/images/book/xlarge/640/x9791162540640.jpg", FixtureResponse::page("gone", "text/plain", 404));

    Folders f;
    auto host = std::make_shared<FakeHarvestHost>();
    f.chooseAll(*host, Page::List);
    // With encoding 2 the saved texts are expected as UTF-8 with a byte order mark and CRLF line
    // ends.
    host->setEncoding(2);
    // An earlier cover that a failed download must leave alone.
    QFile old(f.cover + QStringLiteral("9791162540640.jpg"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    RunSettings s = quickSettings(testsupport::allSitesAt(store));
    // The files take this extension. Without it, the failure test below expects ".txt".
    s.extension = QStringLiteral("cnt");
    // The lines are a padded hyphenated 13-digit ISBN, a blank line, a 10-character ISBN, a plain
    // 13-digit ISBN, and a line with a path prefix that gets no request. The gauge check shows
    // that all five lines advance it, the blank and the unusable one included.
    s.lines = {QStringLiteral(" 978-89-6570-003-6 "), QString(), QStringLiteral("89-6570-003-5"),
               QStringLiteral("9791162540640"), QStringLiteral("../9788965700036")};
    const auto r = run<ListBookstoreJob>(host, s);

    EXPECT_TRUE(r.begun);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.failure, QString());
    EXPECT_EQ(r.gauge, (QList<int>{1, 2, 3, 4, 5}));
    // Every saved line, the last included, ends with CRLF after the byte order mark.
    EXPECT_EQ(readFile(f.contents + QStringLiteral("9788965700036_목차.cnt")), QByteArray("\xEF\xBB\xBF" "1장\r\n2장\r\n"));
    EXPECT_EQ(readFile(f.intro + QStringLiteral("9788965700036_책소개.cnt")), QByteArray("\xEF\xBB\xBF" "좋은 책\r\n"));
    EXPECT_EQ(readFile(f.review + QStringLiteral("9788965700036_서평.cnt")), QByteArray("\xEF\xBB\xBF" "서평\r\n"));
    EXPECT_EQ(readFile(f.cover + QStringLiteral("9788965700036.jpg")), QByteArray("JPEG\x01\x02"));
    // The 10-character line is requested by its 13-digit form and names its files itself.
    EXPECT_TRUE(QFile::exists(f.contents + QStringLiteral("8965700035_목차.cnt")));
    EXPECT_TRUE(QFile::exists(f.cover + QStringLiteral("8965700035.jpg")));
    // Sections missing from the page give no file; a failed cover leaves the old one.
    EXPECT_TRUE(QFile::exists(f.contents + QStringLiteral("9791162540640_목차.cnt")));
    EXPECT_FALSE(QFile::exists(f.intro + QStringLiteral("9791162540640_책소개.cnt")));
    EXPECT_EQ(readFile(f.cover + QStringLiteral("9791162540640.jpg")), QByteArray("old"));
    // Three files are expected: the first book's cover, the 10-character line's cover and the
    // untouched old one. Hidden entries are counted too, so a leftover partial download would show
    // here.
    EXPECT_EQ(QDir(f.cover).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Four pages and four covers: no request for the blank line or the unusable ISBN.
    EXPECT_EQ(store.requestCount(), 6u);
    // The unusable line appears in the log as typed, although no request was made for it.
    EXPECT_TRUE(r.requestLog.join(QLatin1Char('\n')).contains(QStringLiteral("../9788965700036")));
    // The exact product page URL the log is expected to hold, query parameters and their order
    // included.
    EXPECT_TRUE(r.requestLog.contains(
        QStringLiteral("http://%1/product/detailViewKor.laf?mallGb=KOR&ejkGb=KOR&barcode=9791162540640&orderClick=LAH&Kc=")
            .arg(testsupport::allSitesAt(store).bookstore)));
}

TEST(ListBookstoreJob, AFailureEndsTheRunWithItsLineIsbnAndReason)
{
    struct Case {
        const char* name;
        std::function<void(HttpFixture&, testsupport::Gate&)> second;  // the second line's page
        QString reason;
    } cases[] = {
        {"error status",
         [](HttpFixture& s, testsupport::Gate&) {
             testsupport::onQueryHolding(s, "/product/detailViewKor.laf", "barcode=9791162540640&",
                                         FixtureResponse::page("down", "text/plain", 503));
         },
         QStringLiteral("상품 페이지 요청 실패 - 서버 오류 503 (HTTP/1.1 503")},
        {"redirect",
         [](HttpFixture& s, testsupport::Gate&) {
             testsupport::onQueryHolding(s, "/product/detailViewKor.laf", "barcode=9791162540640&",
                                         FixtureResponse::redirect("/elsewhere"));
         },
         QStringLiteral("상품 페이지 요청 실패 - 잘못된 이동 응답 (")},
        {"time-out",
         [](HttpFixture& s, testsupport::Gate& gate) {
             testsupport::serveBookstoreHeldAt(s, gate, "barcode=9791162540640&", kContents);
         },
         QStringLiteral("상품 페이지 요청 실패 - 응답 시간 초과 (")},
    };
    // Each case builds a fresh fixture, gate and folders. A held handler from one case therefore
    // cannot answer a request from the next.
    for (const Case& c : cases) {
        HttpFixture store;
        testsupport::Gate gate;
        c.second(store, gate);
        testsupport::onQueryHolding(store, "/product/detailViewKor.laf", "barcode=9788965700036&",
                                    FixtureResponse::page(testsupport::bookstoreProductPage(kContents, {}, {})));
        Folders f;
        auto host = std::make_shared<FakeHarvestHost>();
        host->choose(Page::List, Item::Contents, f.contents);
        RunSettings s = quickSettings(testsupport::allSitesAt(store));
        // With 800 ms total, the held page of the time-out case fails long before the gate's 5 s
        // limit runs out.
        s.limits.totalMs = 800;
        s.lines = {QStringLiteral("9788965700036"), QStringLiteral("979-11-6254-064-0"), QStringLiteral("9788965700036")};
        const auto r = run<ListBookstoreJob>(host, s);
        // Opening the gate after the run lets the time-out case's held fixture handler return, so
        // the fixture can shut down.
        gate.open();

        EXPECT_TRUE(r.ended) << c.name;
        EXPECT_TRUE(r.failure.startsWith(QStringLiteral("처리 실패!!!\n2번째 줄, ISBN 9791162540640: 상품 페이지 요청 실패")))
            << c.name << ": " << r.failure.toStdString();
        EXPECT_TRUE(r.failure.contains(c.reason)) << c.name << ": " << r.failure.toStdString();
        // The site whose server failed, by its hosts.json entry.
        EXPECT_TRUE(r.failure.endsWith(QStringLiteral("\n확인할 곳: hosts.json의 \"harvest.bookstore\" 항목 (서버 %1)\n파일: %2")
                                           .arg(s.hosts.bookstore, engine::HostTable::pathBesideProgram())))
            << c.name << ": " << r.failure.toStdString();
        // Only the first line advanced the gauge, and its file was written before the failure. The
        // third line is never reached.
        EXPECT_EQ(r.gauge, QList<int>{1}) << c.name;
        EXPECT_TRUE(QFile::exists(f.contents + QStringLiteral("9788965700036_목차.txt"))) << c.name;
    }
}

// A site that cannot be reached ends the run with the Korean reason, that the server may
// be down or the network off, and the site's hosts.json entry, whichever job and source
// read it.
TEST(HarvestJob, AFailedSiteIsNamedByItsHostsEntry)
{
    QString closed;
    {
        HttpFixture gone;
        closed = QString::fromStdString(gone.baseUrl().substr(7));
    }
    const struct {
        const char* name;
        Source source;
        // A pointer to member that picks which SiteHosts field gets the closed port. Every other
        // site stays on the live fixture.
        QString SiteHosts::*site;  // the one site at the closed port
        const char* key;
        std::function<FakeHarvestHost::Record(const std::shared_ptr<FakeHarvestHost>&, const RunSettings&)> run;
    } cases[] = {
        {"bookstore list", Source::Bookstore, &SiteHosts::bookstore, "harvest.bookstore", run<ListBookstoreJob>},
        {"bookshop list", Source::Bookshop, &SiteHosts::bookshop, "harvest.bookshop", run<ListForeignJob>},
        {"union catalogue list", Source::WorldCat, &SiteHosts::worldcat, "harvest.worldcat", run<ListForeignJob>},
        {"web cover lookup", Source::Storefront, &SiteHosts::storefront, "harvest.storefront", run<CoverLookupJob>},
    };
    for (const auto& c : cases) {
        Folders f;
        auto host = std::make_shared<FakeHarvestHost>();
        f.chooseAll(*host, Page::List);
        HttpFixture others;  // every other site
        SiteHosts hosts = testsupport::allSitesAt(others);
        hosts.*c.site = closed;
        RunSettings s = quickSettings(hosts);
        s.source = c.source;
        s.lines = {QStringLiteral("9788965700036")};
        const auto r = c.run(host, s);
        const QStringList lines = r.failure.split(QLatin1Char('\n'));
        // The failure is expected as five lines: the heading, the line with the reason, the hint,
        // the hosts.json entry with the server, and the file path.
        ASSERT_EQ(lines.size(), 5) << c.name << ": " << r.failure.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("처리 실패!!!")) << c.name;
        EXPECT_TRUE(lines[1].contains(QStringLiteral("연결 거부 ("))) << c.name << ": " << lines[1].toStdString();
        EXPECT_EQ(lines[2], QStringLiteral("서버가 꺼져 있거나 네트워크 연결이 끊겼을 수 있습니다.")) << c.name;
        EXPECT_EQ(lines[3], QStringLiteral("확인할 곳: hosts.json의 \"%1\" 항목 (서버 %2)").arg(c.key, closed))
            << c.name;
        EXPECT_EQ(lines[4], QStringLiteral("파일: ") + engine::HostTable::pathBesideProgram()) << c.name;
    }
}

TEST(ListBookstoreJob, AFolderThatCannotBeWrittenEndsTheRun)
{
    HttpFixture store;
    store.on("GET", "/product/detailViewKor.laf",
             FixtureResponse::page(testsupport::bookstoreProductPage(kContents, {}, {})));
    auto host = std::make_shared<FakeHarvestHost>();
    QTemporaryDir dir;
    // A subfolder of the temporary directory that is never created.
    host->choose(Page::List, Item::Contents, dir.filePath(QStringLiteral("missing")) + QLatin1Char('/'));
    RunSettings s = quickSettings(testsupport::allSitesAt(store));
    s.lines = {QStringLiteral("9788965700036"), QStringLiteral("9791162540640")};
    // The first page is fetched (one request), and saving fails. The run ends before the gauge
    // moves or the second line is requested.
    const auto r = run<ListBookstoreJob>(host, s);
    EXPECT_TRUE(r.failure.startsWith(QStringLiteral("처리 실패!!!\n1번째 줄, ISBN 9788965700036: 파일을 저장하지 못했습니다: 폴더가 없습니다.")))
        << r.failure.toStdString();
    EXPECT_TRUE(r.gauge.isEmpty());
    EXPECT_EQ(store.requestCount(), 1u);
}

TEST(GridBookstoreJob, FillsTheGridAndOneFilePerItemFolder)
{
    HttpFixture store;
    testsupport::onQueryHolding(store, "/product/detailViewKor.laf", "barcode=9788965700036&",
                                FixtureResponse::page(testsupport::bookstoreProductPage(kContents, kIntro, kReview)));
    testsupport::onQueryHolding(store, "/product/detailViewKor.laf", "barcode=9791162540640&",
                                FixtureResponse::page(testsupport::bookstoreProductPage(kContents, {}, {})));
    store.on("GET", "/images/book/xlarge/036/x9788965700036.jpg", testsupport::imageBytes("IMG"));

    Folders f;
    auto host = std::make_shared<FakeHarvestHost>();
    f.chooseAll(*host, Page::Grid);
    host->setEncoding(1);
    // Rows 1 to 4 hold a 10-character ISBN, an empty cell, a blank cell and a 13-digit ISBN. The
    // gauge and the current-row checks list only rows 1 and 4, so empty and blank rows are passed
    // over.
    host->setGridIsbns({QStringLiteral("89-6570-003-5"), QString(), QStringLiteral("  "), QStringLiteral("9791162540640")});
    RunSettings s = quickSettings(testsupport::allSitesAt(store));
    s.firstRow = 1;
    s.lastRow = 4;
    const auto r = run<GridBookstoreJob>(host, s);

    EXPECT_EQ(r.failure, QString());
    EXPECT_EQ(r.gauge, (QList<int>{1, 4}));
    EXPECT_EQ(r.currentRows, (QList<int>{1, 4}));
    // A saved cover marks its cell "o". Text cells join lines with CRLF but carry no trailing line
    // end, unlike the list files. Row 4 has no served cover, so it gets only its contents cell.
    const std::map<std::pair<int, int>, QString> expected = {
        {{1, kCoverColumn}, QStringLiteral("o")},
        {{1, kContentsColumn}, QStringLiteral("1장\r\n2장")},
        {{1, kIntroductionColumn}, QStringLiteral("좋은 책")},
        {{1, kReviewColumn}, QStringLiteral("서평")},
        {{4, kContentsColumn}, QStringLiteral("1장\r\n2장")},
    };
    EXPECT_EQ(r.cells, expected);
    // With encoding 1, a grid file is expected as UTF-16 little-endian with byte order mark and
    // CRLF, ten bytes in all. It is named by the ISBN alone, one file per item folder.
    EXPECT_EQ(readFile(f.review + QStringLiteral("8965700035.txt")), QByteArray("\xFF\xFE\x1C\xC1\xC9\xD3\r\0\n\0", 10));
    EXPECT_EQ(readFile(f.cover + QStringLiteral("8965700035.jpg")), QByteArray("IMG"));
    EXPECT_TRUE(QFile::exists(f.contents + QStringLiteral("9791162540640.txt")));
    EXPECT_FALSE(QFile::exists(f.cover + QStringLiteral("9791162540640.jpg")));
}

TEST(GridBookstoreJob, PauseHoldsBeforeTheNextRowRestartGoesOnStopEnds)
{
    HttpFixture store;
    testsupport::Gate gate;
    // Only row 2's page is held; every other row answers at once.
    testsupport::serveBookstoreHeldAt(store, gate, "barcode=9780000000002", kContents);
    Folders f;
    auto host = std::make_shared<FakeHarvestHost>();
    host->choose(Page::Grid, Item::Contents, f.contents);
    host->setGridIsbns({QStringLiteral("9780000000001"), QStringLiteral("9780000000002"), QStringLiteral("9780000000003"),
                        QStringLiteral("9780000000004"), QStringLiteral("9780000000005")});
    RunSettings s = quickSettings(testsupport::allSitesAt(store));
    s.limits.totalMs = 10000;
    s.firstRow = 1;
    s.lastRow = 5;

    GridBookstoreJob job(host, s);
    // Row 4 done: stop; row 5 is never asked for.
    host->onGauge = [&job](int row) {
        if (row == 4)
            job.stop();
    };
    job.start();
    // Two requests mean row 2's fetch is in flight and held at the gate.
    ASSERT_TRUE(store.waitForRequests(2, std::chrono::seconds(5)));
    job.pause();  // while row 2 is being fetched: it is finished, then the job holds
    gate.open();
    // Row 2 finishing gives the second gauge step. The 300 ms wait after it shows that the paused
    // job asks for no third page while it stays running.
    ASSERT_TRUE(testsupport::waitUntil([&] { return host->record().gauge.size() == 2; }, 5000));
    QThread::msleep(300);
    EXPECT_EQ(store.requestCount(), 2u);
    EXPECT_TRUE(job.isRunning());
    // The job goes on from row 3 until the stop at row 4, which gives four gauge steps and four
    // requests.
    job.restart();
    ASSERT_TRUE(job.wait(10000));

    const auto r = host->record();
    EXPECT_EQ(r.gauge, (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(store.requestCount(), 4u);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.failure, QString());
}

TEST(GridBookstoreJob, StopWhilePausedEndsWithoutAnotherRow)
{
    HttpFixture store;
    store.on("GET", "/product/detailViewKor.laf",
             FixtureResponse::page(testsupport::bookstoreProductPage(kContents, {}, {})));
    auto host = std::make_shared<FakeHarvestHost>();
    host->setGridIsbns({QStringLiteral("9780000000001"), QStringLiteral("9780000000002")});
    RunSettings s = quickSettings(testsupport::allSitesAt(store));
    s.firstRow = 1;
    s.lastRow = 2;
    GridBookstoreJob job(host, s);
    // Pausing on every gauge step holds the job after row 1. The stop then has to end it while it
    // is paused.
    host->onGauge = [&job](int) { job.pause(); };
    job.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return host->record().gauge.size() == 1; }, 5000));
    job.stop();
    ASSERT_TRUE(job.wait(5000));
    EXPECT_EQ(store.requestCount(), 1u);
    EXPECT_TRUE(host->record().ended);
}

TEST(ListForeignJob, BookshopSectionsAndBothCoverRoutes)
{
    HttpFixture store;
    const SiteHosts hosts = testsupport::allSitesAt(store);
    // The first book has all three sections. Its expected review file shows the non-breaking space
    // and the "Be the first to write a customer review" phrase both dropped, leaving "Goodone".
    testsupport::onQueryHolding(store, "/jsp/search_results.jsp", "searchData=9781682505267&",
                                FixtureResponse::page(testsupport::bookshopPage(
                                    QStringLiteral("<p>A synopsis.</p>"),
                                    QStringLiteral("<table><tr><td>Part 1</td></tr><tr><td>Part 2</td></tr></table>"),
                                    QStringLiteral("Good&nbsp;one<br />Be the first to write a customer review"))));
    testsupport::onQueryHolding(store, "/jsp/search_results.jsp", "searchData=9780306406157&",
                                FixtureResponse::page(testsupport::bookshopPage({}, {}, {})));
    testsupport::onQueryHolding(store, "/jsp/search_results.jsp", "searchData=9780000000002&",
                                FixtureResponse::page(testsupport::bookshopPage({}, {}, {})));
    // Cover routes: the first book's cover comes from the bookshop's jacket path. The second
    // book's cover comes from the store's mobile page, requested by its 10-digit form, whose image
    // sits on the storefront image host.
    store.on("GET", "/images/jackets/l/81/9781682505267.jpg", testsupport::imageBytes("JACKET"));
    store.on("GET", "/gp/aw/d/0306406152/ref=mw_dp_img_z",
             FixtureResponse::page(testsupport::mobileProductPage(hosts.storefrontImages, QStringLiteral("51abc"))));
    store.on("GET", "/images/I/51abc.jpg", testsupport::imageBytes("STORE"));
    // The store does not know the third book. The 404 must leave it without a cover and the run
    // must go on.
    store.on("GET", "/gp/aw/d/0000000000/ref=mw_dp_img_z", FixtureResponse::page("unknown", "text/plain", 404));

    Folders f;
    auto host = std::make_shared<FakeHarvestHost>();
    f.chooseAll(*host, Page::List);
    RunSettings s = quickSettings(hosts);
    s.source = Source::Bookshop;
    s.lines = {QStringLiteral("978-1-68250-526-7"), QStringLiteral("9780306406157"), QStringLiteral("9780000000002")};
    const auto r = run<ListForeignJob>(host, s);

    EXPECT_EQ(r.failure, QString());
    EXPECT_EQ(r.gauge, (QList<int>{1, 2, 3}));
    EXPECT_EQ(readFile(f.intro + QStringLiteral("9781682505267_책소개.txt")), QByteArray("A synopsis.\r\n"));
    EXPECT_EQ(readFile(f.contents + QStringLiteral("9781682505267_목차.txt")), QByteArray("Part 1\r\nPart 2\r\n"));
    EXPECT_EQ(readFile(f.review + QStringLiteral("9781682505267_서평.txt")), QByteArray("Goodone\r\n"));
    EXPECT_EQ(readFile(f.cover + QStringLiteral("9781682505267.jpg")), QByteArray("JACKET"));
    EXPECT_EQ(readFile(f.cover + QStringLiteral("9780306406157.jpg")), QByteArray("STORE"));
    // The store not knowing the third book means no cover, and the run went on.
    EXPECT_FALSE(QFile::exists(f.cover + QStringLiteral("9780000000002.jpg")));
    // The host is expected to have been cleared three times, once per line.
    EXPECT_EQ(r.clears, 3);
}

TEST(ListForeignJob, UnionCatalogueRecordFetchedOnceAndOnlyOnTheSite)
{
    HttpFixture store;
    // "bn%3A" is the URL-encoded "bn:" prefix of the search query.
    testsupport::onQueryHolding(store, "/search", "q=bn%3A9781682505267&",
                                FixtureResponse::page(testsupport::worldcatSearchPage(
                                    QStringLiteral("/title/77?referer=br&amp;ht=edition"))));
    // The second book's result points at another site, so no record is fetched for it and it gets
    // no files.
    testsupport::onQueryHolding(store, "/search", "q=bn%3A9780306406157&",
                                FixtureResponse::page(testsupport::worldcatSearchPage(
                                    QStringLiteral("http://elsewhere.example/title/1"))));
    store.on("GET", "/title/77",
             FixtureResponse::page(testsupport::worldcatRecordPage(QStringLiteral("A summary."),
                                                                   QStringLiteral("One<br/>Two"),
                                                                   QStringLiteral("Loved it<br />&nbsp;"))));
    Folders f;
    auto host = std::make_shared<FakeHarvestHost>();
    host->choose(Page::List, Item::Introduction, f.intro);
    host->choose(Page::List, Item::Review, f.review);
    RunSettings s = quickSettings(testsupport::allSitesAt(store));
    s.source = Source::WorldCat;
    s.lines = {QStringLiteral("9781682505267"), QStringLiteral("9780306406157")};
    const auto r = run<ListForeignJob>(host, s);

    EXPECT_EQ(r.failure, QString());
    EXPECT_EQ(readFile(f.intro + QStringLiteral("9781682505267_책소개.txt")), QByteArray("A summary.\r\n"));
    EXPECT_EQ(readFile(f.review + QStringLiteral("9781682505267_서평.txt")), QByteArray("Loved it\r\n"));
    EXPECT_FALSE(QFile::exists(f.intro + QStringLiteral("9780306406157_책소개.txt")));
    const auto targets = paths(store);
    ASSERT_GE(targets.size(), 2u);
    // The record request comes right after the first book's search.
    EXPECT_EQ(targets[1], "/title/77?referer=br&ht=edition");
    // One search and one record for the first book; the second book's searches
    // (one per text step, its record being empty) make no record request.
    EXPECT_EQ(std::count_if(targets.begin(), targets.end(), [](const std::string& t) { return t.rfind("/title", 0) == 0; }),
              1);
    EXPECT_EQ(targets.size(), 4u);
}

TEST(ListForeignJob, StoreSearchOverTlsWithTheTestAuthority)
{
    HttpFixture secure(HttpFixture::Scheme::Https);
    // The redirect sends the store's requests to the HTTPS fixture and trusts the fixture's CA
    // certificate, so the TLS handshake succeeds.
    testsupport::RedirectScope redirect(platform::TestRedirect{"", secure.baseUrl(), secure.caCertPath()});
    secure.on("GET", "/9781682505267/s",
              FixtureResponse::page(testsupport::storeSearchPage(QStringLiteral("media.example"), QStringLiteral("71x"))));
    secure.on("GET", "/images/I/71x.jpg", testsupport::imageBytes("MEDIA"));

    Folders f;
    auto host = std::make_shared<FakeHarvestHost>();
    host->choose(Page::List, Item::Cover, f.cover);
    // The store source is expected to leave the contents folder empty even with the item chosen.
    host->choose(Page::List, Item::Contents, f.contents);  // ignored by the store
    SiteHosts hosts;
    hosts.storefront = QStringLiteral("store.example");
    hosts.storefrontMedia = QStringLiteral("media.example");
    RunSettings s = quickSettings(hosts);
    s.source = Source::Storefront;
    s.lines = {QStringLiteral("978-1-68250-526-7")};
    const auto r = run<ListForeignJob>(host, s);

    EXPECT_EQ(r.failure, QString());
    // The host gets one message, the status "200" of the store search.
    EXPECT_EQ(r.messages, QStringList{QStringLiteral("200")});
    ASSERT_EQ(r.storeLog.size(), 3);
    // The log's first entry is the search URL built from the digits-only ISBN on the storefront
    // host.
    EXPECT_EQ(r.storeLog[0], QStringLiteral("https://store.example/9781682505267/s?k=9781682505267&rh=n%3A283155"));
    EXPECT_EQ(r.storeLog[2], QStringLiteral("furl=https://media.example/images/I/71x.jpg"));
    EXPECT_EQ(readFile(f.cover + QStringLiteral("9781682505267.jpg")), QByteArray("MEDIA"));
    EXPECT_EQ(QDir(f.contents).entryList(QDir::Files).size(), 0);
}

TEST(GridForeignJob, FallsBackToTheUnionCatalogueOncePerRow)
{
    HttpFixture store;
    const SiteHosts hosts = testsupport::allSitesAt(store);
    // The bookshop gives only a synopsis, so the contents and the Review item have to come from
    // the union catalogue routes.
    store.on("GET", "/jsp/search_results.jsp",
             FixtureResponse::page(testsupport::bookshopPage(QStringLiteral("Synopsis text"), {}, {})));
    store.on("GET", "/search", FixtureResponse::page(testsupport::worldcatSearchPage(QStringLiteral("/title/9"))));
    store.on("GET", "/title/9",
             FixtureResponse::page(testsupport::worldcatRecordPage(QStringLiteral("S"), QStringLiteral("C1<br/>C2"),
                                                                   QStringLiteral("Publisher words"))));
    store.on("GET", "/images/jackets/l/81/9781682505267.jpg", testsupport::imageBytes("JACKET"));
    store.on("GET", "/gp/aw/d/0306406152/ref=mw_dp_img_z",
             FixtureResponse::page(testsupport::mobileProductPage(hosts.storefrontImages, QStringLiteral("51abc"))));
    store.on("GET", "/images/I/51abc.jpg", testsupport::imageBytes("STORE"));

    auto host = std::make_shared<FakeHarvestHost>();
    Folders f;
    f.chooseAll(*host, Page::Grid);
    host->setGridIsbns({QStringLiteral("9781682505267"), QStringLiteral("9780306406157")});
    // After the first row the introduction is unticked: the second row's cover
    // must not come from the bookshop on the first row's synopsis.
    host->onGauge = [&](int row) {
        if (row == 1)
            host->untick(Page::Grid, Item::Introduction);
    };
    // Rows 1 and 2 are both book rows. Their covers come by the two routes set above: the jacket
    // route for the first and the store's mobile page for the second.
    RunSettings s = quickSettings(hosts);
    s.source = Source::Bookshop;
    s.firstRow = 1;
    s.lastRow = 2;
    const auto r = run<GridForeignJob>(host, s);

    EXPECT_EQ(r.failure, QString());
    EXPECT_EQ(r.cells.at({1, kIntroductionColumn}), QStringLiteral("Synopsis text"));
    EXPECT_EQ(r.cells.at({1, kContentsColumn}), QStringLiteral("C1\r\nC2"));
    EXPECT_EQ(r.cells.at({1, kReviewColumn}), QStringLiteral("Publisher words"));
    EXPECT_EQ(r.cells.at({1, kCoverColumn}), QStringLiteral("o"));
    EXPECT_EQ(readFile(f.cover + QStringLiteral("9781682505267.jpg")), QByteArray("JACKET"));
    EXPECT_EQ(readFile(f.cover + QStringLiteral("9780306406157.jpg")), QByteArray("STORE"));
    const auto targets = paths(store);
    const auto count = [&](const char* prefix) {
        return std::count_if(targets.begin(), targets.end(),
                             [prefix](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("/search"), 2);  // one per row, shared by contents and review
    // Each row's union catalogue record is requested once.
    EXPECT_EQ(count("/title/9"), 2);
}

TEST(CoverLookupJob, PassesOverErrorAnswersAndEndsAfterTheFirstAnswer)
{
    HttpFixture secure(HttpFixture::Scheme::Https);
    testsupport::RedirectScope redirect(platform::TestRedirect{"", secure.baseUrl(), secure.caCertPath()});
    secure.on("GET", "/9780000000002/s", FixtureResponse::page("busy", "text/plain", 503));
    secure.on("GET", "/9781682505267/s",
              FixtureResponse::page(testsupport::storeSearchPage(QStringLiteral("media.example"), QStringLiteral("71x"))));
    auto host = std::make_shared<FakeHarvestHost>();
    SiteHosts hosts;
    hosts.storefront = QStringLiteral("store.example");
    hosts.storefrontMedia = QStringLiteral("media.example");
    RunSettings s = quickSettings(hosts);
    // The lines are a blank, a padded hyphenated ISBN that gets a 503, a found ISBN and a fourth
    // ISBN. The messages name the two ISBNs tried and then "200", and only two requests reach the
    // fixture, so the fourth line is never tried.
    s.lines = {QString(), QStringLiteral(" 978-0-00-000000-2 "), QStringLiteral("9781682505267"),
               QStringLiteral("9780306406157")};
    const auto r = run<CoverLookupJob>(host, s);

    EXPECT_EQ(r.failure, QString());
    EXPECT_EQ(r.messages, (QStringList{QStringLiteral("9780000000002"), QStringLiteral("9781682505267"),
                                       QStringLiteral("200")}));
    ASSERT_EQ(r.storeLog.size(), 6);
    // The log holds the 503 status and its body "busy", and at index 5 the image URL found on the
    // search page.
    EXPECT_EQ(r.storeLog[1], QStringLiteral("503"));
    EXPECT_EQ(r.storeLog[2], QStringLiteral("busy"));
    EXPECT_EQ(r.storeLog[5], QStringLiteral("https://media.example/images/I/71x.jpg"));
    EXPECT_EQ(secure.requestCount(), 2u);
}

TEST(CoverLookupJob, AnUntrustedCertificateEndsTheLookupWithItsReason)
{
    HttpFixture secure(HttpFixture::Scheme::Https);
    // An empty CA path means the fixture's certificate is not trusted, so the first request fails
    // its secure connection.
    testsupport::RedirectScope redirect(platform::TestRedirect{"", secure.baseUrl(), ""});
    secure.on("GET", "/9781682505267/s", FixtureResponse::page("page"));
    auto host = std::make_shared<FakeHarvestHost>();
    SiteHosts hosts;
    hosts.storefront = QStringLiteral("store.example");
    hosts.storefrontMedia = QStringLiteral("media.example");
    RunSettings s = quickSettings(hosts);
    s.lines = {QStringLiteral("9781682505267"), QStringLiteral("9780306406157")};
    const auto r = run<CoverLookupJob>(host, s);
    EXPECT_TRUE(r.failure.startsWith(QStringLiteral("처리 실패!!!\n1번째 줄, ISBN 9781682505267: 보안 연결 실패")))
        << r.failure.toStdString();
    EXPECT_TRUE(r.failure.endsWith(QStringLiteral("\n확인할 곳: hosts.json의 \"harvest.storefront\" 항목 (서버 store.example)\n파일: ")
                                   + engine::HostTable::pathBesideProgram()))
        << r.failure.toStdString();
    // The store log ends after its first entry.
    EXPECT_EQ(r.storeLog.size(), 1);
}

namespace {

// A host whose grid read fails as a fault in the program would.
class FaultyGridHost : public FakeHarvestHost {
public:
    // The fault runs on every grid read. The empty return is reached only if the fault does not
    // throw.
    explicit FaultyGridHost(std::function<void()> fault) : fault_(std::move(fault)) {}
    QString gridIsbn(int) override
    {
        fault_();
        return QString();
    }

private:
    std::function<void()> fault_;
};

} // namespace

TEST(HarvestJob, AFaultEndsTheRunQuietlyAndIsLogged)
{
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* logged;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::logic_error("index out of range"); }, "index out of range"},
        {"exception of another type", [] { throw 42; }, "unknown type"},
    };
    for (const Case& c : cases) {
        testsupport::WarningCapture warnings;
        auto host = std::make_shared<FaultyGridHost>(c.fault);
        host->choose(Page::Grid, Item::Contents, QStringLiteral("/tmp/"));
        // Empty site hosts are enough here, because the fault is thrown at the first grid read
        // before any request.
        RunSettings s = quickSettings({});
        // Rows 3 and 4 hold no ISBNs, since none were set. The first row's read is where the fault
        // comes.
        s.firstRow = 3;
        s.lastRow = 4;
        GridBookstoreJob job(host, s);
        job.start();
        ASSERT_TRUE(job.wait(20000)) << c.name;
        const auto r = host->record();
        // The buttons come back as after a stop: an end step, no message.
        EXPECT_TRUE(r.ended) << c.name;
        EXPECT_EQ(r.failure, QString()) << c.name;
        EXPECT_TRUE(r.gauge.isEmpty()) << c.name;
        const QStringList lines = warnings.lines();
        // Exactly one warning line is expected, under the "copyprobe.core" prefix. It carries the
        // exception's message, or "unknown type" for a thrown value that is not a standard
        // exception.
        ASSERT_EQ(lines.size(), 1) << c.name;
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("copyprobe.core: "))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.logged))) << lines[0].toStdString();
    }
}
