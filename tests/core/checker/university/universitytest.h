// Shared set-up of the university checker tests: loopback catalogues (HTTP and
// HTTPS) that answer by ISBN, a host table for every recipe, and runs of the
// real checker thread over a fake search window.
#pragma once

#include "httpfixture.h"

#include "tests/support/fakecheckerhost.h"
#include "checkertestutil.h"
#include "core/checker/hosttable.h"
#include "core/checker/university/universitychecker.h"
#include "core/net/httpclient.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace unitest {

using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

class UniversityRun : public ::testing::Test {
protected:
    // Page of a catalogue request, by the ISBN it carries.
    using Pages = std::function<FixtureResponse(const QString& isbn, const RecordedRequest& req)>;
    // Page of a browser fetch, by the ISBN its address carries; nullopt: never came.
    using BrowserPages = std::function<std::optional<QString>(const QString& isbn, const QString& url)>;

    void SetUp() override
    {
        platform::setTestRedirect({http_.baseUrl(), https_.baseUrl(), https_.caCertPath()});
        std::set<std::string> paths;
        for (const auto& r : engine::universityRecipes().recipes)
            paths.insert(enginetest::requestPath(r));
        for (const auto& p : paths)
            for (HttpFixture* f : {&http_, &https_})
                f->onCall("GET", p, [this](const RecordedRequest& req) { return answer(req); });
        auto table = std::make_shared<engine::HostTable>();
        int i = 0;
        for (const auto& r : engine::universityRecipes().recipes)
            if (!table->find(r.hostKey))
                table->set(r.hostKey, engine::HostEntry{QStringLiteral("lib%1.catalogue.invalid").arg(++i), {}, false});
        // Tokens of rows that share a host key are merged into the one entry.
        for (const auto& r : engine::universityRecipes().recipes) {
            engine::HostEntry e = *table->find(r.hostKey);
            e.tokens.merge(enginetest::testTokens(r));
            table->set(r.hostKey, e);
        }
        hosts_ = table;
    }
    void TearDown() override { platform::setTestRedirect({}); }

    void setPages(Pages p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pages_ = std::move(p);
    }

    FixtureResponse answer(const RecordedRequest& req)
    {
        Pages p;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            p = pages_;
        }
        return p ? p(isbnIn(QString::fromStdString(req.target)), req) : FixtureResponse::page("", "text/html", 404);
    }

    // The ISBN of the request: the value after the last "q=" (or "query%5B%5D=") that holds one.
    static QString isbnIn(const QString& target)
    {
        for (const QString& key : {QStringLiteral("q="), QStringLiteral("query%5B%5D=")}) {
            qsizetype at = target.indexOf(key);
            while (at >= 0) {
                QString v = target.mid(at + key.size());
                const qsizetype end = v.indexOf(QLatin1Char('&'));
                if (end >= 0)
                    v.truncate(end);
                v.remove(QLatin1Char('+'));
                if (!v.isEmpty())
                    return v;
                at = target.indexOf(key, at + 1);
            }
        }
        return {};
    }

    std::shared_ptr<engine::FakeCheckerHost> grid(const QStringList& isbnCells, const QStringList& libraries)
    {
        auto host = std::make_shared<engine::FakeCheckerHost>(int(isbnCells.size()) + 1);
        for (int r = 0; r < isbnCells.size(); ++r)
            host->setCell(r + 1, 2, isbnCells[r]);
        for (const auto& l : libraries)
            host->addLibrary(l);
        return host;
    }

    void setBrowser(const std::shared_ptr<engine::FakeCheckerHost>& host, BrowserPages pages)
    {
        host->setBrowserPages([pages](const engine::FakeCheckerHost::BrowserCall& call) -> std::optional<QString> {
            return pages(isbnIn(call.url), call.url);
        });
    }

    void runToEnd(const std::shared_ptr<engine::FakeCheckerHost>& host, const engine::RecipeBook* book = nullptr,
                  const engine::RunSettings& settings = {})
    {
        university::UniversityChecker thread(host, hosts_, book, settings);
        thread.start();
        ASSERT_TRUE(thread.wait(60000)) << "the checker did not end";
    }

    HttpFixture http_;
    HttpFixture https_{HttpFixture::Scheme::Https};
    std::shared_ptr<const engine::HostTable> hosts_;
    std::mutex mutex_;
    Pages pages_;
};

} // namespace unitest
