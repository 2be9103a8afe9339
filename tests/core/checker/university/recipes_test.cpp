// The university recipe table: it loads, its rows are the library table's
// domestic names, and the options the family rows carry add up.
#include "core/checker/pagetext.h"
#include "core/checker/sitequery.h"
#include "core/checker/recipe.h"
#include "core/catalogue/librarytable.h"

#include <gtest/gtest.h>

#include <map>

#include <QSet>

using namespace engine;

// The whole table: 260 rows for 259 names, every domestic name served.
TEST(UniversityRecipes, TableLoadsWithDomesticNames)
{
    const RecipeBook& book = engine::universityRecipes();
    EXPECT_EQ(book.group, QStringLiteral("국내대학도서관"));
    const QStringList domestic = catalogue::LibraryTable::builtIn().names(catalogue::LibraryGroup::DomesticUniversity);
    QSet<QString> names;
    for (const auto& r : book.recipes) {
        EXPECT_TRUE(domestic.contains(r.name)) << r.name.toStdString();
        EXPECT_TRUE(r.path.contains(QStringLiteral("{ISBN")) || !r.form.empty()) << r.name.toStdString();
        names.insert(r.name);
    }
    // One library has two rows, both in its family.
    const std::vector<const Recipe*> twice = book.findAll(QStringLiteral("대신대학교도서관"));
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0]->family, twice[1]->family);
    EXPECT_NE(twice[0]->path, twice[1]->path);
    EXPECT_EQ(book.recipes.size(), std::size_t(names.size()) + 1);
    EXPECT_EQ(book.recipes.size(), 260u);
    EXPECT_EQ(names.size(), 259);
    EXPECT_EQ(names.size(), domestic.size());
}

namespace {

// What the rows of a set of families add up to.
struct Totals {
    QStringList families;
    int rows, lenient, browser, post, timed, detected, narrow;
};

// Families in dispatch order with their totals, counted from the catalogues'
// own descriptions. Families of the table not listed here must stand between
// the search-result families and the CSP family.
const std::vector<Totals> kTotals = {
    {{"countbefore", "totalcount", "noresult"}, 69, 8, 4, 0, 22, 11, 18},
    {{"pyxis"}, 45, 3, 0, 0, 6, 1, 13},
    {{"cheetah"}, 6, 2, 0, 0, 0, 0, 0},
    {{"resource"}, 5, 1, 0, 0, 0, 0, 0},
    {{"searchpage"}, 34, 5, 1, 0, 6, 2, 2},
    {{"resultax"}, 15, 0, 2, 0, 6, 2, 2},
    {{"csp"}, 30, 5, 1, 0, 16, 4, 1},
    {{"mir"}, 8, 0, 0, 0, 0, 0, 1},
    {{"aspx"}, 10, 0, 3, 0, 5, 1, 0},
    {{"primo"}, 13, 3, 1, 0, 5, 1, 4},
    {{"dliweb"}, 5, 0, 0, 0, 4, 3, 3},
    {{"argoscms"}, 4, 0, 0, 0, 3, 0, 0},
    {{"formpost"}, 8, 0, 0, 8, 0, 0, 5},
    {{"single"}, 8, 2, 0, 0, 2, 2, 4},
};

} // namespace

TEST(UniversityRecipes, FamiliesStandInDispatchOrderAndAddUp)
{
    const RecipeBook& book = engine::universityRecipes();
    QStringList present;
    for (const QString& path : familyFiles(QStringLiteral(":/catalogues/university")))
        present << path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    QStringList known;
    for (const Totals& t : kTotals)
        known << t.families;
    // The known families keep their order; the others come after the first three.
    QStringList knownPresent, others;
    for (const QString& f : present)
        (known.contains(f) ? knownPresent : others) << f;
    QStringList expected;
    for (const QString& f : known)
        if (present.contains(f))
            expected << f;
    EXPECT_EQ(knownPresent, expected);
    for (const QString& f : others) {
        EXPECT_GT(present.indexOf(f), present.indexOf(QStringLiteral("noresult"))) << f.toStdString();
        if (present.contains(QStringLiteral("csp"))) {
            EXPECT_LT(present.indexOf(f), present.indexOf(QStringLiteral("csp"))) << f.toStdString();
        }
    }
    // Rows follow their family files in the listed order.
    for (std::size_t i = 1; i < book.recipes.size(); ++i)
        EXPECT_LE(present.indexOf(book.recipes[i - 1].family), present.indexOf(book.recipes[i].family)) << i;

    using F = TransportSpec::Fetch;
    for (const Totals& t : kTotals) {
        if (!present.contains(t.families.front()))
            continue;
        SCOPED_TRACE(t.families.join(QLatin1Char(',')).toStdString());
        auto count = [&](const std::function<bool(const Recipe&)>& pred) {
            int n = 0;
            for (const auto& r : book.recipes)
                n += t.families.contains(r.family) && pred(r);
            return n;
        };
        EXPECT_EQ(count([](const Recipe&) { return true; }), t.rows);
        EXPECT_EQ(count([](const Recipe& r) { return r.transport.fetch == F::Lenient; }), t.lenient);
        EXPECT_EQ(count([](const Recipe& r) { return r.transport.fetch == F::Browser; }), t.browser);
        EXPECT_EQ(count([](const Recipe& r) { return r.transport.method == TransportSpec::Method::Post; }), t.post);
        EXPECT_EQ(count([](const Recipe& r) {
                      return r.transport.readTimeoutMs == 5000 && r.transport.connectTimeoutMs == 5000;
                  }),
                  t.timed);
        EXPECT_EQ(count([](const Recipe& r) { return r.codePage == CodePageRule::Detected; }), t.detected);
        EXPECT_EQ(count([](const Recipe& r) { return r.research == Research::Narrow; }), t.narrow);
    }
    // Once the table is whole every family is counted.
    if (book.recipes.size() == 260u) {
        for (const QString& f : present)
            EXPECT_TRUE(known.contains(f)) << "no totals for family " << f.toStdString();
    }

    // Every https plain GET follows redirects; no http one does.
    for (const auto& r : book.recipes) {
        if (r.transport.fetch == F::Http) {
            const bool follows = r.transport.scheme == QLatin1String("https") && r.name != QStringLiteral("충북대학교중앙도서관");
            EXPECT_EQ(r.transport.followRedirects, follows) << r.name.toStdString();
        }
    }
}

TEST(UniversityRecipes, StepsAndFailureTexts)
{
    QStringList resets, diagnostics, logged;
    // Failure texts other than the re-search text, with the message after them or not.
    const std::map<QString, std::pair<QString, bool>> special = {
        {QStringLiteral("한림대학교도서관"), {QStringLiteral("재검색2"), false}},
        {QStringLiteral("제주국제대학교도서관"), {QStringLiteral("오류"), false}},
        {QStringLiteral("백석대학교"), {QStringLiteral("오류:"), true}},
        {QStringLiteral("성공회대학교중앙도서관"), {QStringLiteral("오류 "), true}}};
    for (const auto& r : engine::universityRecipes().recipes) {
        if (r.resetBrowser)
            resets << r.name;
        if (r.diagnostic)
            diagnostics << r.name;
        if (r.logRequest)
            logged << r.name;
        const auto sp = special.find(r.name);
        EXPECT_EQ(r.failure.text, sp != special.end() ? sp->second.first : QStringLiteral("재검색")) << r.name.toStdString();
        EXPECT_EQ(r.failure.withMessage, sp != special.end() && sp->second.second) << r.name.toStdString();
        EXPECT_TRUE(r.failure.append);  // earlier ISBNs' results are kept, whatever the text
    }
    for (const char* name : {"한림대학교도서관", "KC대학교도서관", "순천향대학교중앙도서관", "유한대학교도서관(부천)"})
        EXPECT_TRUE(resets.contains(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("가톨릭대학교성심교정중앙도서관")));
    EXPECT_TRUE(logged.contains(QStringLiteral("동양대학교도서관(영주)")));
    EXPECT_FALSE(logged.contains(QStringLiteral("동양대학교도서관(북서울)")));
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
