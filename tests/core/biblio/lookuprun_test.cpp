// The lookup loop of the bookstore search and the new-books lookup, for each kind of
// run: a host that cannot be reached twice in a row ends the run, a failure that stands
// alone or comes with an answer only counts, and a stop ends a request that would never
// get an answer, its connection dropped.
#include "biblio_fixtures.h"
#include "core/biblio/newbooksrun.h"
#include "core/biblio/searchrun.h"
#include "failingservers.h"
#include "httpfixture.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

using namespace biblio;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

// Each test repeats its checks for all three kinds, because the search and the new-books lookup
// share the lookup loop through LookupRun and must behave alike; makeRun builds the concrete run
// for each kind.
enum class RunKind { IsbnSearch, WordSearch, NewBooks };

// Gives the label that failure messages carry, so a failed expectation names the kind it came
// from; the return after the switch covers a value outside the enum.
const char* nameOf(RunKind kind)
{
    switch (kind) {
    case RunKind::IsbnSearch:
        return "ISBN search";
    case RunKind::WordSearch:
        return "word search";
    case RunKind::NewBooks:
        return "new-books lookup";
    }
    return "";
}

// The order in which every test walks the kinds.
const RunKind kAllKinds[] = {RunKind::IsbnSearch, RunKind::WordSearch, RunKind::NewBooks};

// What a run reported, in order, as short texts ("gave up 3", "completed 4", ...),
// recorded on the run's own thread.
class Recorder {
public:
    // The lambdas are direct connections with the run as context object, so they run on the thread
    // that emits, which is the run's own worker, and not on the test thread; that is why note()
    // locks the mutex.
    void attach(LookupRun& run)
    {
        const auto direct = Qt::DirectConnection;
        QObject::connect(&run, &LookupRun::requestFailed, &run, [this] { note("failed"); }, direct);
        QObject::connect(&run, &LookupRun::completed, &run, [this](int n) { note("completed " + QString::number(n)); },
                         direct);
        QObject::connect(&run, &LookupRun::gaveUp, &run, [this](int n) { note("gave up " + QString::number(n)); },
                         direct);
    }
    // Returns a copy taken under the lock, so the test thread can read while the run may still be
    // writing.
    QStringList events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int failures() const { return int(events().count(QStringLiteral("failed"))); }
    // The last event: how the run ended ("" when it sent no end).
    QString end() const
    {
        // An end is a "completed" or "gave up" entry; if the last entry is "failed", the run
        // emitted no end after it. For example, {"failed", "gave up 2"} gives "gave up 2", while
        // {"failed"} and {} both give "".
        const QStringList all = events();
        return all.isEmpty() || all.last() == QLatin1String("failed") ? QString() : all.last();
    }

private:
    // Called from the run's thread through the direct connections; the lock pairs with the one in
    // events().
    void note(const QString& event)
    {
        std::lock_guard lock(mutex_);
        events_ << event;
    }
    // Mutable so the const events() can lock it.
    mutable std::mutex mutex_;
    QStringList events_;
};

OpenInterfaceEndpoint endpointAt(const QString& hostPort, int totalTimeoutMs = 0)
{
    OpenInterfaceEndpoint ep;
    ep.host = hostPort;
    ep.accessKey = QStringLiteral("testkey0123456789");
    ep.totalTimeoutMs = totalTimeoutMs;
    return ep;
}

// A word search is a title search here; the return after the switch yields null for a value
// outside the enum.
std::unique_ptr<LookupRun> makeRun(RunKind kind, const OpenInterfaceEndpoint& ep, const QStringList& lines)
{
    switch (kind) {
    case RunKind::IsbnSearch:
        return std::make_unique<SearchRun>(ep, SearchType::Isbn, lines);
    case RunKind::WordSearch:
        return std::make_unique<SearchRun>(ep, SearchType::Title, lines);
    case RunKind::NewBooks:
        return std::make_unique<NewBooksLookup>(ep, lines);
    }
    return {};
}

// Runs to its end (bounded); what it reported.
QStringList runToEnd(LookupRun& run, Recorder& recorder)
{
    // Attaching before start() means no signal the run emits early can be missed.
    recorder.attach(run);
    run.start();
    // EXPECT and not ASSERT: a run that does not end within 30 s is reported, and the events
    // recorded so far are still returned for the checks that follow.
    EXPECT_TRUE(run.wait(30000)) << "the run ends";
    return recorder.events();
}

// A blank line sends nothing: the first and the third line fail, two are left.
const QStringList kLines = {"8936433679", " ", "0321125215", "1111111111", "", "2222222222"};

} // namespace

// The blank line between the first and third lines sends no request, so their two failures count
// as in a row and end the run. A 400 ms total time-out ends each request to the host that never
// answers.
TEST(LookupRun, GivesUpOnAHostThatCannotBeReachedTwiceInARow)
{
    // No paths are given because only the refused and never-answering hosts are used here.
    const testsupport::FailingServers failing({});
    const struct {
        const char* name;
        QString host;
    } hosts[] = {
        {"refused", failing.refused},
        {"never answers", failing.neverAnswers},
    };
    for (const auto& host : hosts) {
        for (RunKind kind : kAllKinds) {
            // The silent server is shared by all six runs, so each run's requests are counted as a
            // difference from this value.
            const std::size_t before = failing.silentServer.requestCount();
            Recorder recorder;
            const std::unique_ptr<LookupRun> run = makeRun(kind, endpointAt(host.host, 400), kLines);
            runToEnd(*run, recorder);
            EXPECT_EQ(recorder.end(), "gave up 2") << host.name << ", " << nameOf(kind);
            EXPECT_EQ(recorder.failures(), 2) << host.name << ", " << nameOf(kind);
            // Only the silent server counts requests; exactly two means the run sent nothing after
            // it gave up.
            if (host.host == failing.neverAnswers) {
                EXPECT_EQ(failing.silentServer.requestCount() - before, 2u) << nameOf(kind);
            }
        }
    }
}

// A 503 answer is a failure that is counted but never ends the run. Time-outs end the run only
// when two come in a row; an answered line in between breaks the row. In the third case,
// 9000000002 and 9000000003 time out back to back, which leaves only 1000000002 untried, hence
// "gave up 1".
TEST(LookupRun, AnsweredFailuresAndSingleTimeOutsOnlyCount)
{
    // "slow" lines are answered after the run's time-out, the others at once.
    HttpFixture server;
    // Lookups carry the line in ItemId and word searches carry it in Query, so the key is read
    // from whichever is present. Every answer is the no-result document, so an answered line never
    // fails.
    const auto answer = [](const RecordedRequest& r) {
        const QUrlQuery query(QString::fromStdString(r.query));
        const QString key = query.hasQueryItem("ItemId") ? query.queryItemValue("ItemId") : query.queryItemValue("Query");
        // 1200 ms is three times the 400 ms time-out each run gets, so every line starting with 9
        // fails by time-out.
        if (key.startsWith("9"))
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return FixtureResponse::page(biblioFixture("search_none.xml").toStdString(), "text/xml; charset=utf-8");
    };
    server.onCall("GET", "/ttb/api/ItemLookUp.aspx", answer);
    server.onCall("GET", "/ttb/api/ItemSearch.aspx", answer);
    // Both paths are registered so the 503 server answers the lookup requests and the search
    // requests.
    const testsupport::FailingServers failing({"/ttb/api/ItemLookUp.aspx", "/ttb/api/ItemSearch.aspx"});
    const QString quick = testsupport::FailingServers::hostOf(server);

    const struct {
        const char* name;
        QString host;
        QStringList lines;
        const char* end;
        int failures;
    } cases[] = {
        {"every request answers 503", failing.answers503, {"1000000001", "1000000002", "1000000003", "1000000004"},
         "completed 4", 4},
        {"time-outs between answers", quick, {"9000000001", "1000000001", "9000000002", "1000000002", "9000000003"},
         "completed 5", 3},
        {"a time-out after an answer", quick, {"9000000001", "1000000001", "9000000002", "9000000003", "1000000002"},
         "gave up 1", 3},
    };
    for (const auto& c : cases) {
        for (RunKind kind : kAllKinds) {
            Recorder recorder;
            const std::unique_ptr<LookupRun> run = makeRun(kind, endpointAt(c.host, 400), c.lines);
            runToEnd(*run, recorder);
            EXPECT_EQ(recorder.end(), c.end) << c.name << ", " << nameOf(kind);
            EXPECT_EQ(recorder.failures(), c.failures) << c.name << ", " << nameOf(kind);
        }
    }
    // busyServer is shared by all three kinds: 4 lines × 3 kinds = 12 requests, so none of the 503
    // lines was skipped.
    EXPECT_EQ(failing.busyServer.requestCount(), 12u) << "every line of every 503 run was tried";
}

// The endpoint has no total time-out, so the request to the silent server can end only through the
// stop.
TEST(LookupRun, AStopEndsARequestThatNeverGetsAnAnswer)
{
    const testsupport::SilentServer silent;
    for (RunKind kind : kAllKinds) {
        const std::size_t before = silent.requestCount();
        const std::size_t droppedBefore = silent.droppedCount();
        Recorder recorder;
        // The lookup time-outs: only the stop can end the request in time.
        const std::unique_ptr<LookupRun> run =
            makeRun(kind, endpointAt(QString::fromStdString(silent.hostPort())), kLines);
        recorder.attach(*run);
        run->start();
        // Waiting for the request to arrive makes the stop hit a request that is in flight; before
        // + 1 is used because the server persists across kinds.
        ASSERT_TRUE(silent.waitForRequests(before + 1, std::chrono::seconds(10))) << nameOf(kind);
        run->requestStop();
        ASSERT_TRUE(run->wait(5000)) << nameOf(kind) << ": the run ends with its request";
        // The drop count rising by one shows the client closed the pending connection instead of
        // leaving it open.
        EXPECT_TRUE(silent.waitForDropped(droppedBefore + 1, std::chrono::seconds(5)))
            << nameOf(kind) << ": the connection is dropped";
        EXPECT_EQ(silent.requestCount(), before + 1) << nameOf(kind) << ": no request after the stop";
        // A stop emits neither requestFailed nor completed nor gaveUp, so the recorder must stay
        // empty.
        EXPECT_TRUE(recorder.events().isEmpty())
            << nameOf(kind) << ": a stop is no failure and no end: " << recorder.events().join('|').toStdString();
    }
}
