// Every family file's cases through the real pipeline: the group's checker
// over a one-row window, its catalogue on the loopback fixture (or the fake
// window's hidden browser). A case gives a page and the cell text it must
// give, and may pin down the exact request, form body and headers.
#include "httpfixture.h"
#include "checkertestutil.h"

#include "tests/support/fakecheckerhost.h"
#include "core/checker/overseaschecker.h"
#include "core/checker/public/publiclibrarychecker.h"
#include "core/checker/request.h"
#include "core/checker/university/universitychecker.h"
#include "core/text/codepage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <set>

using namespace engine;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

struct FamilyFile {
    QString group;  // "overseas", "university", "public"
    QString path;   // resource path
};

void PrintTo(const FamilyFile& f, std::ostream* os) { *os << f.path.toStdString(); }

std::vector<FamilyFile> allFamilies()
{
    std::vector<FamilyFile> out;
    for (const QString& group : {QStringLiteral("overseas"), QStringLiteral("university"), QStringLiteral("public")})
        for (const QString& path : familyFiles(QStringLiteral(":/catalogues/") + group))
            out.push_back({group, path});
    return out;
}

const RecipeBook& bookOf(const QString& group)
{
    if (group == QLatin1String("overseas"))
        return overseasRecipes();
    if (group == QLatin1String("university"))
        return universityRecipes();
    return publicRecipes();
}

std::unique_ptr<CheckerThread> checkerFor(const QString& group, std::shared_ptr<CheckerHost> host,
                                          std::shared_ptr<const HostTable> hosts)
{
    if (group == QLatin1String("overseas"))
        return std::make_unique<OverseasChecker>(host, hosts);
    if (group == QLatin1String("university"))
        return std::make_unique<university::UniversityChecker>(host, hosts);
    return std::make_unique<publiccheck::PublicLibraryChecker>(host, hosts);
}

const std::set<QString> kCaseKeys = {"member", "what", "page", "encoding", "contentType", "status", "book",
                                     "cell", "request", "body", "headers", "option"};
const std::set<QString> kBookKeys = {"isbn", "title", "author", "publisher", "date"};

class FamilyCases : public ::testing::TestWithParam<FamilyFile> {};

} // namespace

TEST_P(FamilyCases, PagesGiveTheirCells)
{
    const FamilyFile& family = GetParam();
    QFile file(family.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << family.path.toStdString();
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("cases")).toArray();
    const RecipeBook& book = bookOf(family.group);
    const QString familyName = family.path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);

    // Every family shows what it makes of its pages.
    ASSERT_FALSE(cases.isEmpty()) << "no cases in " << family.path.toStdString();

    // Every token a template names gets one value of the form the catalogues hand out.
    std::map<QString, HostEntry> entries;
    for (const Recipe& r : book.recipes) {
        HostEntry& e = entries[r.hostKey];
        e.host = QStringLiteral("catalogue.invalid");
        e.tokens.merge(enginetest::testTokens(r));
    }
    auto hosts = std::make_shared<HostTable>();
    for (const auto& [key, entry] : entries)
        hosts->set(key, entry);

    for (const QJsonValue& value : cases) {
        const QJsonObject c = value.toObject();
        const std::string what = (c.value(QLatin1String("member")).toString() + QStringLiteral(": ")
                                  + c.value(QLatin1String("what")).toString()).toStdString();
        SCOPED_TRACE(what);
        for (auto it = c.begin(); it != c.end(); ++it)
            ASSERT_TRUE(kCaseKeys.count(it.key())) << "unknown key " << it.key().toStdString();
        const QJsonObject b = c.value(QLatin1String("book")).toObject();
        for (auto it = b.begin(); it != b.end(); ++it)
            ASSERT_TRUE(kBookKeys.count(it.key())) << "unknown book key " << it.key().toStdString();
        for (const char* key : {"member", "what", "page", "cell"})
            ASSERT_TRUE(c.contains(QLatin1String(key))) << "missing " << key;

        const QString member = c.value(QLatin1String("member")).toString();
        const std::vector<const Recipe*> recipes = book.findAll(member);
        ASSERT_EQ(recipes.size(), 1u) << "no single recipe for the case's member";
        const Recipe& recipe = *recipes.front();
        EXPECT_EQ(recipe.family, familyName) << "the case belongs to another family";

        auto text = [&](const char* key, const char* fallback) {
            return b.contains(QLatin1String(key)) ? b.value(QLatin1String(key)).toString() : QString::fromUtf8(fallback);
        };
        auto host = std::make_shared<FakeCheckerHost>(2);
        host->setCell(1, 2, text("isbn", "978-89-7914-123-4"));
        host->setCell(1, 4, text("title", "한국사 - 개정판"));
        host->setCell(1, 5, text("author", "홍길동;"));
        host->setCell(1, 6, text("publisher", "(주)문학동네"));
        host->setCell(1, 7, text("date", "2019-05-01"));
        host->addLibrary(member);
        host->setSearchOption(c.value(QLatin1String("option")).toInt(0));

        const QString page = c.value(QLatin1String("page")).toString();
        const std::string bytes = c.value(QLatin1String("encoding")).toString() == QLatin1String("cp949")
            ? encodeCp949(page).toStdString()
            : page.toStdString();
        const FixtureResponse response = FixtureResponse::page(
            bytes, c.value(QLatin1String("contentType")).toString(QStringLiteral("text/html; charset=utf-8")).toStdString(),
            c.value(QLatin1String("status")).toInt(200));

        HttpFixture http;
        HttpFixture https{HttpFixture::Scheme::Https};
        enginetest::RedirectScope redirect(platform::TestRedirect{http.baseUrl(), https.baseUrl(), https.caCertPath()});
        SlotValues any;
        any.isbn = QStringLiteral("9788979141234");
        for (bool title : {false, true})
            for (HttpFixture* f : {&http, &https})
                for (const char* method : {"GET", "POST"})
                    f->on(method, enginetest::requestPath(recipe, any, title), response);
        host->setBrowserPages([page](const FakeCheckerHost::BrowserCall&) { return std::optional<QString>(page); });

        {
            const std::unique_ptr<CheckerThread> checker = checkerFor(family.group, host, hosts);
            checker->start();
            ASSERT_TRUE(checker->wait(20000)) << "the checker did not end";
        }
        const int column = host->columnOf(member);
        EXPECT_EQ(host->cell(1, column).toStdString(), c.value(QLatin1String("cell")).toString().toStdString())
            << "got \"" << host->cell(1, column).toStdString() << "\"";
        // An appended cell takes the colour of the text written last.
        const QString cell = host->cell(1, column).section(QLatin1Char(','), -1);
        const std::uint32_t colour =
            cell == kTextHeld ? kColourHeld : cell == kTextNotHeld ? kColourNotHeld : kColourOther;
        if (!cell.startsWith(kTextHeld) || cell == kTextHeld) {
            EXPECT_EQ(host->cellColour(1, column), colour);
        }

        std::vector<RecordedRequest> sent = http.requests();
        for (const RecordedRequest& r : https.requests())
            sent.push_back(r);
        const auto calls = host->browserCalls();
        if (c.contains(QLatin1String("request"))) {
            const std::string expected = c.value(QLatin1String("request")).toString().toStdString();
            if (recipe.transport.fetch == TransportSpec::Fetch::Browser) {
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].url.section(QLatin1Char('/'), 3).prepend(QLatin1Char('/')).toStdString(), expected);
            } else {
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0].requestLine, expected);
                // Sent to the scheme the transport names.
                EXPECT_EQ(https.requestCount(), recipe.transport.scheme == QLatin1String("https") ? 1u : 0u);
            }
        }
        if (c.contains(QLatin1String("body"))) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].body, c.value(QLatin1String("body")).toString().toStdString());
        }
        const QJsonObject headers = c.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].header(it.key().toStdString()), it.value().toString().toStdString()) << it.key().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, FamilyCases, ::testing::ValuesIn(allFamilies()),
                         [](const ::testing::TestParamInfo<FamilyFile>& info) {
                             return (info.param.group + QLatin1Char('_')
                                     + info.param.path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0))
                                 .toStdString();
                         });
