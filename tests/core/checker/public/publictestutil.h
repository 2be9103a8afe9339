// Helpers of the public checker tests: a fake window with book rows, loopback
// catalogues behind the test redirect, and a bounded run of the checker.
#pragma once

#include "httpfixture.h"
#include "checkertestutil.h"
#include "qstringprint.h"

#include "tests/support/fakecheckerhost.h"
#include "core/checker/public/publiclibrarychecker.h"

#include <gtest/gtest.h>

#include <memory>

namespace publictest {

struct Book {
    QString isbn;
    QString title;
    QString author;
    QString publisher;
    QString date;
};

// A window with these books (rows 1..n) and these ticked libraries.
inline std::shared_ptr<engine::FakeCheckerHost> window(const std::vector<Book>& books, const QStringList& libraries)
{
    auto host = std::make_shared<engine::FakeCheckerHost>(int(books.size()) + 1, 13);
    for (std::size_t i = 0; i < books.size(); ++i) {
        const int row = int(i) + 1;
        host->setCell(row, 2, books[i].isbn);
        host->setCell(row, 4, books[i].title);
        host->setCell(row, 5, books[i].author);
        host->setCell(row, 6, books[i].publisher);
        host->setCell(row, 7, books[i].date);
    }
    for (const QString& l : libraries)
        host->addLibrary(l);
    return host;
}

// Every host key of the built-in recipes on a made-up host.
inline std::shared_ptr<engine::HostTable> allHosts()
{
    auto table = std::make_shared<engine::HostTable>();
    for (const auto& r : engine::publicRecipes().recipes)
        table->set(r.hostKey, engine::HostEntry{QStringLiteral("catalogue.invalid"), {}, false});
    return table;
}

// Runs the checker to its end (bounded).
inline void run(const std::shared_ptr<engine::FakeCheckerHost>& host,
                std::shared_ptr<const engine::HostTable> hosts = allHosts(), const engine::RunSettings& settings = {})
{
    publiccheck::PublicLibraryChecker thread(host, std::move(hosts), nullptr, settings);
    thread.start();
    ASSERT_TRUE(thread.wait(20000)) << "the checker did not end";
}

// Loopback catalogues: every address goes to the http or https fixture.
class Catalogues : public ::testing::Test {
protected:
    void SetUp() override
    {
        redirect_ = std::make_unique<enginetest::RedirectScope>(
            platform::TestRedirect{http_.baseUrl(), https_.baseUrl(), https_.caCertPath()});
    }
    void TearDown() override { redirect_.reset(); }

    testsupport::HttpFixture http_{testsupport::HttpFixture::Scheme::Http};
    testsupport::HttpFixture https_{testsupport::HttpFixture::Scheme::Https};
    std::unique_ptr<enginetest::RedirectScope> redirect_;
};

inline std::string u8(const QString& s) { return s.toStdString(); }

} // namespace publictest
