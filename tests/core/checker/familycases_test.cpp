// Every family file's cases through the real pipeline: the group's checker
// over a one-row window, its catalogue on loopback servers that answer any
// address (or the fake window's hidden browser). Every request the checker
// sends is recorded and compared with the requests the case expects.
//
// What a case holds, and what every family's cases must show, is written in
// catalogues/README.md; the keys below are the ones it names.
#include "httpfixture.h"
#include "checkertestutil.h"

#include "tests/support/fakecheckerhost.h"
#include "core/checker/overseaschecker.h"
#include "core/checker/public/publiclibrarychecker.h"
#include "core/checker/public/rowprep.h"
#include "core/checker/request.h"
#include "core/checker/university/universitychecker.h"
#include "core/text/codepage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>

#include <memory>
#include <mutex>
#include <set>

using namespace engine;
using nlohmann::json;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

// One catalogue family file and the group whose checker runs it. Each file becomes one instance of
// the parameterised tests below.
struct FamilyFile {
    QString group;  // "overseas", "university", "public"
    QString path;   // resource path
};

// Lets gtest print a parameter as its resource path instead of raw bytes.
void PrintTo(const FamilyFile& f, std::ostream* os) { *os << f.path.toStdString(); }

// Gathers the family files under each group's resource directory, group by group. This list sets
// the test instances and their order.
std::vector<FamilyFile> allFamilies()
{
    std::vector<FamilyFile> out;
    for (const QString& group : {QStringLiteral("overseas"), QStringLiteral("university"), QStringLiteral("public")})
        for (const QString& path : familyFiles(QStringLiteral(":/catalogues/") + group))
            out.push_back({group, path});
    return out;
}

// The last path segment up to its first dot, so "a/b/name.v2.json" gives "name". Recipes name
// their family in this form.
QString familyName(const FamilyFile& f) { return f.path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0); }

// Throws when the resource cannot be opened. json::parse throws on invalid JSON, so a broken file
// fails its test instead of being skipped.
json readFamily(const FamilyFile& f)
{
    QFile file(f.path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + f.path.toStdString());
    const QByteArray bytes = file.readAll();
    return json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

// Any group other than "overseas" or "university" gets the public recipe book.
const RecipeBook& bookOf(const QString& group)
{
    if (group == QLatin1String("overseas"))
        return overseasRecipes();
    if (group == QLatin1String("university"))
        return universityRecipes();
    return publicRecipes();
}

// Picks the checker class the same way as bookOf, sharing one host and one host table.
std::unique_ptr<CheckerThread> checkerFor(const QString& group, std::shared_ptr<CheckerHost> host,
                                          std::shared_ptr<const HostTable> hosts)
{
    if (group == QLatin1String("overseas"))
        return std::make_unique<OverseasChecker>(host, hosts);
    if (group == QLatin1String("university"))
        return std::make_unique<university::UniversityChecker>(host, hosts);
    return std::make_unique<publiccheck::PublicLibraryChecker>(host, hosts);
}

// The row's ISBN cell when a case gives none.
constexpr const char* kDefaultIsbn = "978-89-7914-123-4";

// The keys a case, its book and its expected requests may use. Any other key fails the case, which
// catches misspelt keys that would otherwise be ignored.
const std::set<std::string> kCaseKeys = {"member", "what", "page",  "encoding", "contentType", "status",
                                         "book",   "cell", "option", "request", "requests"};
const std::set<std::string> kBookKeys = {"isbn", "title", "author", "publisher", "date"};
const std::set<std::string> kRequestKeys = {"method", "scheme", "target", "body", "headers", "page"};

// Row fields whose value changes what a member sends.
const std::set<std::string> kRequestShaping = {"transport",    "path",        "form",          "params",
                                               "titlePath",    "titleForm",   "isbnStep",      "keyChoice",
                                               "valueEncoding", "addressEncoding", "fieldSteps", "yearSuffix",
                                               "yearSuffixes"};

// get<std::string> throws on a non-string value, so a number where text is expected stops the
// test.
QString text(const json& v) { return QString::fromStdString(v.get<std::string>()); }

// The expected requests of a case; nullopt when the case names none.
std::optional<json> expectedRequests(const json& c)
{
    // A single "request" is wrapped in a one-element list, so callers always get an array.
    if (c.contains("requests"))
        return c["requests"];
    if (c.contains("request"))
        return json::array({c["request"]});
    return std::nullopt;
}

// What went out, in order: over HTTP(S) to the fixtures, or to a hidden browser.
struct SentRequest {
    std::string method;
    std::string scheme;
    std::string target;
    std::string body;
    testsupport::HeaderMap headers;

    // Shows a fixed word for the host, since the fixtures run on loopback addresses that vary.
    std::string describe() const { return method + " " + scheme + "://host" + target; }
};

SentRequest fromBrowser(const FakeCheckerHost::BrowserCall& call)
{
    const QString url = call.url;
    const qsizetype colon = url.indexOf(QStringLiteral("://"));
    const qsizetype slash = url.indexOf(QLatin1Char('/'), colon < 0 ? 0 : colon + 3);
    QString target = slash < 0 ? QStringLiteral("/") : url.mid(slash);
    target = target.section(QLatin1Char('#'), 0, 0);
    return {call.postData.isEmpty() ? "GET" : "POST", url.left(colon).toStdString(), target.toStdString(),
            call.postData.toStdString(), {}};
}

// The headers a transport sets, which a case must name.
std::set<std::string> headersSetBy(const TransportSpec& t)
{
    std::set<std::string, testsupport::HeaderNameLess> names;
    if (t.fetch == TransportSpec::Fetch::Browser)
        return {};
    if (!t.userAgent.isEmpty())
        names.insert("User-Agent");
    for (const QString& h : t.headers)
        names.insert(h.section(QLatin1Char(':'), 0, 0).trimmed().toStdString());
    if (!t.cookies.isEmpty())
        names.insert("Cookie");
    return {names.begin(), names.end()};
}

// A case gives every part of its requests.
void checkComplete(const json& expected, const std::vector<const Recipe*>& recipes)
{
    std::set<std::string, testsupport::HeaderNameLess> needed;
    for (const Recipe* r : recipes)
        for (const std::string& h : headersSetBy(r->transport))
            needed.insert(h);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const json& e = expected[i];
        SCOPED_TRACE("expected request " + std::to_string(i + 1));
        for (const char* key : {"method", "scheme", "target"})
            EXPECT_TRUE(e.contains(key)) << "a case gives the request's " << key;
        if (e.value("method", "") == "POST") {
            EXPECT_TRUE(e.contains("body")) << "a case gives the body of a POST";
        }
        const json headers = e.value("headers", json::object());
        for (const std::string& h : needed) {
            bool named = false;
            for (auto it = headers.begin(); it != headers.end(); ++it)
                named = named || (!testsupport::HeaderNameLess()(it.key(), h) && !testsupport::HeaderNameLess()(h, it.key()));
            EXPECT_TRUE(named) << "the transport sets " << h << ": a case gives its value";
        }
    }
}

// Every recorded request against the expected ones, in order; an expected
// request leaves out only the body of a request that has none.
void compareRequests(const json& expected, const std::vector<SentRequest>& sent)
{
    // The loop runs to the longer list, so a missing request and an extra one are each reported by
    // index.
    for (std::size_t i = 0; i < std::max(expected.size(), sent.size()); ++i) {
        if (i >= sent.size()) {
            const json& e = expected[i];
            ADD_FAILURE() << "request " << i + 1 << " never came: " << e.value("method", "?") << " "
                          << e.value("scheme", "?") << "://host" << e.value("target", "?");
            continue;
        }
        const SentRequest& s = sent[i];
        if (i >= expected.size()) {
            ADD_FAILURE() << "unexpected request " << i + 1 << ": " << s.describe() << (s.body.empty() ? "" : " with body ")
                          << s.body;
            continue;
        }
        const json& e = expected[i];
        SCOPED_TRACE("request " + std::to_string(i + 1) + ": " + s.describe());
        EXPECT_EQ(s.method, e.value("method", ""));
        EXPECT_EQ(s.scheme, e.value("scheme", ""));
        const std::string want = e.value("target", "");
        // Path and query are compared separately. A target without '?' gets the query "(no
        // query)", so "/s" and "/s?" count as different.
        const auto split = [](const std::string& t) {
            const auto q = t.find('?');
            return std::pair(t.substr(0, q), q == std::string::npos ? std::string("(no query)") : t.substr(q + 1));
        };
        EXPECT_EQ(split(s.target).first, split(want).first) << "path";
        EXPECT_EQ(split(s.target).second, split(want).second) << "query";
        // An expected request without a body compares against an empty body.
        EXPECT_EQ(s.body, e.value("body", "")) << "body";
        const json headers = e.value("headers", json::object());
        // Only headers the case names are checked. Extra headers that were sent are not compared.
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            const auto h = s.headers.find(it.key());
            EXPECT_EQ(h == s.headers.end() ? std::string("(not sent)") : h->second, it.value().get<std::string>())
                << it.key();
        }
    }
}

class FamilyCases : public ::testing::TestWithParam<FamilyFile> {};

} // namespace

// For each case, one table row is filled from the case's book, the member's checker runs against
// fixtures that answer every request with the case's page, and then the written cell, its colour
// and the recorded requests are compared.
TEST_P(FamilyCases, PagesGiveTheirCellsAndRequestsGoOutAsExpected)
{
    const FamilyFile& family = GetParam();
    const json doc = readFamily(family);
    const json cases = doc.value("cases", json::array());
    const RecipeBook& book = bookOf(family.group);

    // Every family shows what it makes of its pages.
    ASSERT_FALSE(cases.empty()) << "no cases in " << family.path.toStdString();

    // Every token a template names gets one value of the form the catalogues hand out.
    std::map<QString, HostEntry> entries;
    // Every recipe's host key maps to an unresolvable host and its test tokens. Since map::merge
    // keeps keys already present, the first recipe sharing a host key sets a token's value.
    for (const Recipe& r : book.recipes) {
        HostEntry& e = entries[r.hostKey];
        e.host = QStringLiteral("catalogue.invalid");
        e.tokens.merge(enginetest::testTokens(r));
    }
    auto hosts = std::make_shared<HostTable>();
    for (const auto& [key, entry] : entries)
        hosts->set(key, entry);

    for (const json& c : cases) {
        const std::string what = c.value("member", "") + ": " + c.value("what", "");
        SCOPED_TRACE(what);
        // Validates the case's keys before any work, so a malformed case fails with a clear
        // message instead of a confusing mismatch.
        for (auto it = c.begin(); it != c.end(); ++it)
            ASSERT_TRUE(kCaseKeys.count(it.key())) << "unknown key " << it.key();
        const json b = c.value("book", json::object());
        for (auto it = b.begin(); it != b.end(); ++it)
            ASSERT_TRUE(kBookKeys.count(it.key())) << "unknown book key " << it.key();
        for (const char* key : {"member", "what", "page", "cell"})
            ASSERT_TRUE(c.contains(key)) << "missing " << key;
        ASSERT_FALSE(c.contains("request") && c.contains("requests")) << "\"request\" or \"requests\", not both";
        const std::optional<json> found = expectedRequests(c);
        ASSERT_TRUE(found) << "the case lists its requests (\"request\" or \"requests\")";
        const json& expected = *found;
        ASSERT_TRUE(expected.is_array()) << "\"requests\" is a list";
        for (const json& e : expected) {
            ASSERT_TRUE(e.is_object()) << "an expected request is an object";
            for (auto it = e.begin(); it != e.end(); ++it)
                ASSERT_TRUE(kRequestKeys.count(it.key())) << "unknown request key " << it.key();
        }

        const QString member = text(c["member"]);
        // A member can have more than one recipe, and each must belong to this file's family.
        const std::vector<const Recipe*> recipes = book.findAll(member);
        ASSERT_FALSE(recipes.empty()) << "no recipe for the case's member";
        for (const Recipe* r : recipes)
            EXPECT_EQ(r->family, familyName(family)) << "the case belongs to another family";
        checkComplete(expected, recipes);

        auto cellOf = [&](const char* key, const char* fallback) {
            return b.contains(key) ? text(b[key]) : QString::fromUtf8(fallback);
        };
        // Row 1 takes the book's ISBN, title, author, publisher and date in columns 2, 4, 5, 6 and
        // 7, with defaults for any field the case leaves out.
        auto host = std::make_shared<FakeCheckerHost>(2);
        host->setCell(1, 2, cellOf("isbn", kDefaultIsbn));
        host->setCell(1, 4, cellOf("title", "한국사 - 개정판"));
        host->setCell(1, 5, cellOf("author", "홍길동;"));
        host->setCell(1, 6, cellOf("publisher", "(주)문학동네"));
        host->setCell(1, 7, cellOf("date", "2019-05-01"));
        host->addLibrary(member);
        host->setSearchOption(c.value("option", 0));

        // The page is sent as cp949 bytes only when the case says so, and as UTF-8 otherwise.
        const bool cp949 = c.value("encoding", "") == "cp949";
        const auto bytesOf = [cp949](const QString& page) {
            return cp949 ? encodeCp949(page).toStdString() : page.toStdString();
        };
        const std::string contentType = c.value("contentType", "text/html; charset=utf-8");
        const int status = c.value("status", 200);
        // The answer to the n-th request: its own page where the case gives one.
        const auto pageFor = [&c, &expected](std::size_t n) {
            if (n < expected.size() && expected[n].contains("page"))
                return text(expected[n]["page"]);
            return text(c["page"]);
        };

        // The mutex guards the list that both fixtures' handlers append to. Taking the index under
        // the same lock keeps page numbers in step with arrival order.
        std::mutex sentMutex;
        std::vector<SentRequest> sent;
        HttpFixture http;
        HttpFixture https{HttpFixture::Scheme::Https};
        // Every request either fixture receives is recorded and answered. The scheme is copied
        // into a std::string capture so each handler keeps its own scheme.
        for (auto [fixture, scheme] : {std::pair<HttpFixture*, const char*>{&http, "http"}, {&https, "https"}})
            fixture->onUnmatched([&, scheme = std::string(scheme)](const RecordedRequest& r) {
                std::size_t n = 0;
                {
                    std::lock_guard lock(sentMutex);
                    n = sent.size();
                    sent.push_back({r.method, scheme, r.target, r.body, r.headers});
                }
                return FixtureResponse::page(bytesOf(pageFor(n)), contentType, status);
            });
        // Hands the two fixtures' base addresses and the HTTPS fixture's certificate path to the
        // platform redirect for the rest of the case.
        enginetest::RedirectScope redirect(platform::TestRedirect{http.baseUrl(), https.baseUrl(), https.caCertPath()});
        // Browser loads are counted from 0 in a shared counter, separately from the HTTP requests,
        // because the lambda is copied into the host.
        auto browserCalls = std::make_shared<std::size_t>(0);
        host->setBrowserPages([pageFor, browserCalls](const FakeCheckerHost::BrowserCall&) {
            return std::optional<QString>(pageFor((*browserCalls)++));
        });

        {
            // The checker is destroyed in this inner scope before any cell is read. The run must
            // end within 20000 ms.
            const std::unique_ptr<CheckerThread> checker = checkerFor(family.group, host, hosts);
            checker->start();
            ASSERT_TRUE(checker->wait(20000)) << "the checker did not end";
        }
        const int column = host->columnOf(member);
        EXPECT_EQ(host->cell(1, column).toStdString(), c["cell"].get<std::string>())
            << "got \"" << host->cell(1, column).toStdString() << "\"";
        // An appended cell takes the colour of the text written last.
        const QString cell = host->cell(1, column).section(QLatin1Char(','), -1);
        const std::uint32_t colour =
            cell == kTextHeld ? kColourHeld : cell == kTextNotHeld ? kColourNotHeld : kColourOther;
        if (!cell.startsWith(kTextHeld) || cell == kTextHeld) {
            EXPECT_EQ(host->cellColour(1, column), colour);
        }

        // The fixtures are stopped before the copy, so no handler appends while it is made.
        // Browser calls go after the HTTP requests, so a case lists its requests in that order.
        http.stop();
        https.stop();
        std::vector<SentRequest> all = sent;
        for (const FakeCheckerHost::BrowserCall& call : host->browserCalls())
            all.push_back(fromBrowser(call));
        compareRequests(expected, all);
    }
}

// Every request shape has a case that pins it: each member whose row shapes
// its own request (address, form, parameters, transport,
// ISBN step, key choice, encodings, field steps, year suffixes), and one of
// the members that keep the family's template; where the recipe has a title
// template beside its ISBN template, each of the two.
TEST_P(FamilyCases, EveryRequestShapeHasACase)
{
    // A member whose row has any request-shaping key must have its own case for each template it
    // can send. The other members only need, taken together, a case for each template they share.
    const FamilyFile& family = GetParam();
    const json doc = readFamily(family);
    const RecipeBook& book = bookOf(family.group);
    // The templates a recipe can send: the ISBN one, and the title one when it has one.
    auto templatesOf = [](const Recipe& r) { return r.isbnOrTitle ? std::set<bool>{false, true} : std::set<bool>{false}; };

    // Which template each pinning case sends.
    std::map<std::string, std::set<bool>> pinnedTemplates;
    // Cases without a non-empty request list, or whose member has no recipe, pin nothing.
    for (const json& c : doc.value("cases", json::array())) {
        const std::optional<json> expected = expectedRequests(c);
        const std::vector<const Recipe*> recipes = book.findAll(QString::fromStdString(c.value("member", "")));
        if (!expected || !expected->is_array() || expected->empty() || recipes.empty())
            continue;
        const json b = c.value("book", json::object());
        const QString isbn = QString::fromStdString(b.value("isbn", std::string(kDefaultIsbn)));
        const Recipe& r = *recipes.front();
        // As the run loop chooses: a step that leaves no ISBN sends the title template.
        const publiccheck::IsbnOutcome step = publiccheck::runIsbnStep(r.isbnStep, isbn);
        pinnedTemplates[c.value("member", "")].insert(r.isbnOrTitle && (step.useTitle || step.isbn.isEmpty()));
    }
    auto label = [](bool title) { return title ? "title template" : "request"; };
    std::set<bool> templateNeeds, templatePinned;
    std::vector<std::string> templateMembers;
    for (const json& row : doc.value("members", json::array())) {
        const std::string name = row.value("name", "");
        const std::vector<const Recipe*> recipes = book.findAll(QString::fromStdString(name));
        ASSERT_FALSE(recipes.empty()) << name;
        bool own = false;
        for (const std::string& key : kRequestShaping)
            own = own || row.contains(key);
        // operator[] gives an empty set to a member that no case pins, so its expectations fail
        // instead of crashing.
        const std::set<bool>& pinnedHere = pinnedTemplates[name];
        if (own) {
            for (bool title : templatesOf(*recipes.front()))
                EXPECT_TRUE(pinnedHere.count(title)) << name << " shapes its own " << label(title)
                                                     << " but no case pins it";
        } else {
            templateMembers.push_back(name);
            templateNeeds.merge(templatesOf(*recipes.front()));
            templatePinned.insert(pinnedHere.begin(), pinnedHere.end());
        }
    }
    // templateMembers is non-empty whenever templateNeeds is, so front() in the message is always
    // valid.
    for (bool title : templateNeeds)
        EXPECT_TRUE(templatePinned.count(title)) << "no case pins the family's " << label(title) << " (members "
                                                 << templateMembers.front() << " and " << templateMembers.size() - 1
                                                 << " more)";
}

// Each instance is named "group_family", for example "public_name", so a failing instance shows
// which file it came from.
INSTANTIATE_TEST_SUITE_P(Catalogues, FamilyCases, ::testing::ValuesIn(allFamilies()),
                         [](const ::testing::TestParamInfo<FamilyFile>& info) {
                             return (info.param.group + QLatin1Char('_') + familyName(info.param)).toStdString();
                         });
