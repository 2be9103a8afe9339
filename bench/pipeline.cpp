// Checks per second and CPU per check through the real recipe pipeline (run
// loop, slot filler, request, fetch, decoding, normalisation, decision and the
// result write) against a loopback catalogue page of about 200 KB, next to a
// bare libcurl fetch of the same page, for a UTF-8 page and a code page 949
// page. Prints the pipeline's figures as ratios of the bare fetch's.
//
// The checker writes into the in-memory test host (FakeCheckerHost), not the
// search window: the figures leave out the hand-off to the user-interface
// thread and the grid, which bench/searchwindow measures.
//
//   build/bench/pipeline [checks] [utf-8|cp949]      (default 100 checks a round, both pages)
#include "httpfixture.h"
#include "tests/support/fakecheckerhost.h"

#include "core/checker/runloop.h"
#include "core/text/codepage.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using testsupport::FixtureResponse;
using testsupport::HttpFixture;

namespace {

struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
};

double cpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

template <typename F>
Sample measure(F&& work)
{
    const double cpu0 = cpuNow();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    Sample s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.cpuSeconds = cpuNow() - cpu0;
    return s;
}

// A result page of about 200 KB: a long list of titles, then the count line.
QString resultPage()
{
    QString page = QStringLiteral("<html><head><title>검색결과</title></head><body><ul>\n");
    for (int i = 0; i % 100 != 0 || page.toUtf8().size() < 200 * 1024; ++i)
        page += QStringLiteral("<li class=\"item\">\t<a href=\"/detail?id=%1\">한국사 개정판 제%1권 &nbsp; 홍길동 지음</a></li>\n").arg(i);
    page += QStringLiteral("<div>검색결과 <strong>3</strong>건 출력</div></body></html>");
    return page;
}

constexpr int kRounds = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

size_t discard(char*, size_t size, size_t n, void* total)
{
    *static_cast<size_t*>(total) += size * n;
    return size * n;
}

// The bare comparator: one easy handle per fetch, as the client makes it.
Sample rawFetches(const std::string& url, int count, size_t* bytes)
{
    return measure([&] {
        for (int i = 0; i < count; ++i) {
            CURL* h = curl_easy_init();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, bytes);
            curl_easy_perform(h);
            curl_easy_cleanup(h);
        }
    });
}

// One run of the checker over count book rows with one library.
Sample pipelineChecks(const engine::RecipeBook& book, const engine::HostTable& hosts, int count, bool* allHeld)
{
    auto host = std::make_shared<engine::FakeCheckerHost>(count + 1);
    for (int r = 1; r <= count; ++r)
        host->setCell(r, 2, QStringLiteral("978-89-6570-003-6"));
    host->addLibrary(book.recipes.front().name);
    const Sample s = measure([&] {
        engine::RecipeChecker checker(host, book, std::make_shared<engine::HostTable>(hosts), engine::LoopOptions{});
        checker.start();
        checker.wait();
    });
    const int column = host->columnOf(book.recipes.front().name);
    *allHeld = true;
    for (int r = 1; r <= count; ++r)
        *allHeld = *allHeld && host->cell(r, column) == engine::kTextHeld;
    return s;
}

engine::RecipeBook benchRecipe(const char* codePage)
{
    const QByteArray json = QByteArray(R"({"group": "bench", "rows": "isbn",
        "transports": {"t": {"scheme": "http"}},
        "squeezeLists": {"blanks": ["\t", " ", "&nbsp;"]},
        "decisions": {"count": {"shape": "countDigit", "side": "before", "zero": "undecided"}},
        "fields": {"transport": "t", "path": "/search/tot/result?st=FRNT&si=6&q={ISBN}", "codePage": ")")
        + codePage + R"(", "normalise": ["blanks"], "decision": "count",
                   "held": ["</strong>건출력"], "notHeld": ["<strong>0</strong>건출력"]},
        "members": [{"name": "벤치도서관"}]})";
    return engine::loadRecipeBook(json, QStringLiteral("bench.json"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int checks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const QString page = resultPage();
    struct Variant {
        const char* name;
        std::string body;
        std::string contentType;
        const char* codePage;
    } variants[] = {
        {"utf-8", page.toStdString(), "text/html; charset=utf-8", "utf-8"},
        {"cp949", encodeCp949(page).toStdString(), "text/html", "detected"},
    };

    std::printf("pipeline: %d checks per page and round through the run loop, against a bare libcurl fetch of the same "
                "page\n",
                checks);
    std::printf("%-7s %9s %12s %13s %9s %14s %16s %9s\n", "page", "bytes", "fetches/s", "checks/s", "speed",
                "CPU/fetch ms", "CPU/check ms", "CPU");
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Variant& v : variants) {
        if (!only.empty() && only != v.name)
            continue;
        HttpFixture server;
        server.on("GET", "/search/tot/result", FixtureResponse::page(v.body, v.contentType));
        engine::HostTable hosts;
        hosts.set(QStringLiteral("벤치도서관"),
                  engine::HostEntry{QString::fromStdString(server.host() + ":" + std::to_string(server.port())), {}, false});
        const engine::RecipeBook book = benchRecipe(v.codePage);

        const std::string url = server.url("/search/tot/result?st=FRNT&si=6&q=9788965700036");
        size_t bytes = 0;
        rawFetches(url, 5, &bytes);  // warm-up
        // Rounds alternate the two so that whatever else the machine does falls on
        // both alike; each figure is the median over the rounds.
        std::vector<double> rawRates, pipeRates, rawCpus, pipeCpus, speeds, cpuRatios;
        for (int round = 0; round < kRounds; ++round) {
            bytes = 0;
            const Sample raw = rawFetches(url, checks, &bytes);
            bool held = false;
            const Sample pipe = pipelineChecks(book, hosts, checks, &held);
            if (!held) {
                std::fprintf(stderr, "%s: the pipeline did not read the page as held\n", v.name);
                return 1;
            }
            rawRates.push_back(checks / raw.seconds);
            pipeRates.push_back(checks / pipe.seconds);
            rawCpus.push_back(raw.cpuSeconds * 1000 / checks);
            pipeCpus.push_back(pipe.cpuSeconds * 1000 / checks);
            speeds.push_back(pipeRates.back() / rawRates.back());
            cpuRatios.push_back(pipeCpus.back() / rawCpus.back());
        }
        std::printf("%-7s %9zu %12.1f %13.1f %8.2fx %14.3f %16.3f %8.2fx\n", v.name, bytes / size_t(checks),
                    median(rawRates), median(pipeRates), median(speeds), median(rawCpus), median(pipeCpus),
                    median(cpuRatios));
    }
    std::printf("speed: pipeline checks per second / bare fetches per second; CPU: pipeline CPU per check / bare CPU "
                "per fetch (process CPU, the in-process loopback server included in both); medians of %d alternating "
                "rounds\n",
                kRounds);
    curl_global_cleanup();
    return 0;
}
