// The university recipe table: it loads, its rows are the library table's
// domestic names, and the options the family rows carry add up.
#include "core/checker/pagetext.h"
#include "core/checker/sitequery.h"
#include "core/checker/recipe.h"
#include "core/catalogue/librarytable.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryFile>

using namespace engine;

namespace {

// The search-result families; the options below add up over them.
bool searchResultFamily(const Recipe& r)
{
    return r.family == QLatin1String("countbefore") || r.family == QLatin1String("totalcount")
        || r.family == QLatin1String("noresult");
}

int count(const std::function<bool(const Recipe&)>& pred)
{
    int n = 0;
    for (const auto& r : engine::universityRecipes().recipes)
        n += searchResultFamily(r) && pred(r);
    return n;
}

} // namespace

TEST(UniversityRecipes, TableLoadsWithDomesticNames)
{
    const RecipeBook& book = engine::universityRecipes();
    EXPECT_EQ(book.group, QStringLiteral("국내대학도서관"));
    EXPECT_EQ(count([](const Recipe&) { return true; }), 69);
    const QStringList domestic = catalogue::LibraryTable::builtIn().names(catalogue::LibraryGroup::DomesticUniversity);
    QSet<QString> seen;
    for (const auto& r : book.recipes) {
        EXPECT_TRUE(domestic.contains(r.name)) << r.name.toStdString();
        EXPECT_FALSE(seen.contains(r.name)) << "twice: " << r.name.toStdString();
        seen.insert(r.name);
        EXPECT_TRUE(r.path.contains(QStringLiteral("{ISBN}"))) << r.name.toStdString();
    }
}

TEST(UniversityRecipes, TransportsAndOptionsAddUp)
{
    using F = TransportSpec::Fetch;
    EXPECT_EQ(count([](const Recipe& r) { return r.transport.fetch == F::Lenient; }), 8);
    EXPECT_EQ(count([](const Recipe& r) { return r.transport.fetch == F::Browser; }), 4);
    EXPECT_EQ(count([](const Recipe& r) { return r.transport.fetch == F::Http; }), 57);
    // Every https plain GET follows redirects but one; no http one does.
    for (const auto& r : engine::universityRecipes().recipes) {
        if (r.transport.fetch == F::Http) {
            const bool follows = r.transport.scheme == QLatin1String("https") && r.name != QStringLiteral("충북대학교중앙도서관");
            EXPECT_EQ(r.transport.followRedirects, follows) << r.name.toStdString();
        }
    }
    EXPECT_EQ(count([](const Recipe& r) { return r.transport.readTimeoutMs == 5000 && r.transport.connectTimeoutMs == 5000; }),
              10 + 1 + 11);
    EXPECT_EQ(count([](const Recipe& r) { return r.codePage == CodePageRule::Detected; }), 11);
    EXPECT_EQ(count([](const Recipe& r) { return r.research == Research::Narrow; }), 9 + 2 + 7);

    QStringList resets, diagnostics;
    // Failure texts other than the re-search text, with the message after them or not.
    const std::map<QString, std::pair<QString, bool>> special = {
        {QStringLiteral("한림대학교도서관"), {QStringLiteral("재검색2"), false}},
        {QStringLiteral("백석대학교"), {QStringLiteral("오류:"), true}},
        {QStringLiteral("성공회대학교중앙도서관"), {QStringLiteral("오류 "), true}}};
    for (const auto& r : engine::universityRecipes().recipes) {
        if (r.resetBrowser && searchResultFamily(r))
            resets << r.name;
        if (r.diagnostic)
            diagnostics << r.name;
        const auto s = special.find(r.name);
        EXPECT_EQ(r.failure.text, s != special.end() ? s->second.first : QStringLiteral("재검색")) << r.name.toStdString();
        EXPECT_EQ(r.failure.withMessage, s != special.end() && s->second.second) << r.name.toStdString();
        EXPECT_TRUE(r.failure.append);  // earlier ISBNs' results are kept, whatever the text
    }
    EXPECT_EQ(resets, (QStringList{QStringLiteral("한림대학교도서관"), QStringLiteral("KC대학교도서관"),
                                   QStringLiteral("순천향대학교중앙도서관")}));
    EXPECT_EQ(diagnostics, QStringList{QStringLiteral("가톨릭대학교성심교정중앙도서관")});
}

TEST(UniversityRecipes, StepFieldsMustBeFlagsAndBookFieldsAreRefused)
{
    const QByteArray bad = R"({"group": "g", "rows": "isbn", "transports": {"t": {"scheme": "http"}},
        "decisions": {"d": {"shape": "oneMarker"}},
        "members": [{"name": "x", "transport": "t", "path": "/?q={ISBN}", "codePage": "utf-8",
                     "normalise": [], "decision": "d", "notHeld": ["n"], "resetBrowser": "yes"}]})";
    EXPECT_THROW(loadRecipeBook(bad, QStringLiteral("bad.json")), RecipeError);
    EXPECT_THROW(loadRecipeBook(QByteArray(bad).replace("resetBrowser", "resetBrowsr"), QStringLiteral("bad.json")),
                 RecipeError);
    // Book-row fields belong to the public catalogues.
    EXPECT_THROW(loadRecipeBook(QByteArray(bad).replace("\"resetBrowser\": \"yes\"", "\"isbnStep\": \"full\""),
                                QStringLiteral("bad.json")),
                 RecipeError);
    const RecipeBook book = loadRecipeBook(QByteArray(bad).replace("\"yes\"", "true"), QStringLiteral("good.json"));
    EXPECT_TRUE(book.recipes.at(0).resetBrowser);
}

// Addresses as the catalogues expect them; the host table gives host and port.
TEST(UniversityRecipes, RequestAddresses)
{
    const RecipeBook& book = engine::universityRecipes();
    const QString isbn = QStringLiteral("9788965700036");
    auto address = [&](const char* name, const char* host) {
        const Recipe* r = book.find(QString::fromUtf8(name));
        EXPECT_NE(r, nullptr) << name;
        return r ? buildAddress(*r, HostEntry{QString::fromUtf8(host), {}, false}, isbn) : QString();
    };
    EXPECT_EQ(address("육군사관학교도서관", "lib.example:1443"),
              "https://lib.example:1443/search/tot/result?st=FRNT&si=6&q=9788965700036");
    EXPECT_EQ(address("경기대학교금화도서관", "k.example"),
              "http://k.example/search/tot/result?st=FRNT&si=6&q=+9788965700036&b0=and&weight0=&si=2&q=&b1=and&weight1=&si=3&q=&weight2=&_lmt0=on&lmtsn=000000000001&lmtst=OR&lmt0=m&_lmt0=on&_lmt0=on&_lmt0=on&_lmt0=on&_lmt0=on&_lmt0=on&inc=TOTAL&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&_inc=on&lmt1=TOTAL&lmtsn=000000000003&lmtst=OR&lmt2=BCCK0000&lmtsn=000000000006&lmtst=OR&rf=&rt=&range=000000000021&cpp=10&msc=500");
    EXPECT_EQ(address("가톨릭대학교성신교정도서관", "c.example"),
              "http://c.example/search/tot/result?st=FRNT&si=6&q=9788965700036#");
    EXPECT_EQ(address("동신대학교중앙도서관", "d.example"),
              "https://d.example/search/caz/result?st=FRNT&si=TOTAL&q=9788965700036");
}

// Canonical tag spelling: the legacy browser's text and today's DOM text agree.
TEST(CanonicalTags, BothSpellingsMeet)
{
    const struct {
        const char* legacy;
        const char* modern;
    } pairs[] = {
        {"<STRONG>3</STRONG>건 출력", "<strong>3</strong>건 출력"},
        {"<FONT color=#cc9900>소장</FONT>", "<font color=\"#cc9900\">소장</font>"},
        {"<FONTcolor=#cc9900>", "<fontcolor=\"#cc9900\">"},  // after a squeeze of blanks
        {"<DIV class=r id='x'><SPAN>a B</SPAN></DIV>", "<div class=\"r\" id=\"x\"><span>a B</span></div>"},
        {"color=#cc9900>소장", "color=\"#cc9900\">소장"},  // a marker that starts inside a tag
        {"<INPUT type=hidden value=ABC>", "<input type=\"hidden\" value=\"ABC\">"},
    };
    for (const auto& p : pairs) {
        const QString a = canonicalTags(QString::fromUtf8(p.legacy));
        EXPECT_EQ(a, canonicalTags(QString::fromUtf8(p.modern))) << p.legacy;
        EXPECT_EQ(canonicalTags(a), a) << "canonical twice: " << p.legacy;
    }
    // Text outside tags and attribute values keep their case.
    EXPECT_EQ(canonicalTags(QStringLiteral("ABC <B class=\"Hit\">X</B> Total")),
              QStringLiteral("ABC <b class=Hit>X</b> Total"));
}
