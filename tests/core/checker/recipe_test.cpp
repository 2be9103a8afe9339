// Recipe files: the compiled-in overseas recipes, validation of bad files,
// the host table and address building.
#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"
#include "core/checker/request.h"
#include "core/checker/sitequery.h"

#include <gtest/gtest.h>

#include <map>

using namespace engine;

namespace {

// Compared after sorting with the loaded names, so both the set of names and their count of twenty
// must match exactly.
const QStringList kOverseas = {
    "아리조나대학교", "브라운대학교", "캘리포니아공과대학(Caltech)", "시카고대학교", "듀크대학교",
    "하버드대학교", "미시간대학교", "인디아나대학교", "존스홉킨스의과대학", "퍼듀대학교",
    "예일대학교", "캠브리지", "스탠포드대학교", "옥스포드대학교", "싱가포르국립대학교",
    "MIT", "UCLA", "프린스톤대학교", "맥길대학교(캐나다)", "동경대학교"};

// Tab, space, "&nbsp;" and newline removals in that order, plus a carriage return when asked; the
// expected lists are compared step by step, so the order must match the recipe.
Normalisation squeezeSteps(bool withCr)
{
    Normalisation n = {NormaliseStep::remove("\t"), NormaliseStep::remove(" "), NormaliseStep::remove("&nbsp;"),
                       NormaliseStep::remove("\n")};
    if (withCr)
        n.push_back(NormaliseStep::remove("\r"));
    return n;
}

} // namespace

TEST(OverseasRecipes, LoadWithTheTwentyLibrariesAndTheirTotals)
{
    const RecipeBook& book = overseasRecipes();
    EXPECT_EQ(book.group, QStringLiteral("해외대학도서관"));
    QStringList names;
    std::map<QString, int> transports, codePages, shapes;
    for (const auto& r : book.recipes) {
        names << r.name;
        ++transports[r.transportName];
        ++codePages[r.codePage == CodePageRule::Utf8 ? "utf-8" : "detected"];
        const QString side = r.decision.side == Side::Before ? "before" : "after";
        // A zero verdict of Held is bucketed as "any" and every other verdict as "nonzero".
        const QString zero = r.decision.zeroVerdict == Verdict::Held ? "any" : "nonzero";
        switch (r.decision.shape) {
        case Shape::CountDigit:
            ++shapes["digit " + side + " " + zero];
            break;
        case Shape::TwoMarker:
            ++shapes["two"];
            break;
        case Shape::OneMarker:
            ++shapes["one"];
            break;
        // An unexpected shape lands in "other" and fails the map comparison below.
        default:
            ++shapes["other"];
        }
        EXPECT_EQ(r.path.count("{ISBN}"), 1) << r.name.toStdString();
        // Only the "tls" transport may use https; every other transport must be plain http.
        EXPECT_EQ(r.transport.scheme, r.transportName == "tls" ? "https" : "http") << r.name.toStdString();
        EXPECT_EQ(r.failure.text, QStringLiteral("재검색"));
        EXPECT_TRUE(r.failure.append);
        EXPECT_EQ(r.research, Research::Narrow);
    }
    // Dispatch goes by name; the order of the files does not matter.
    names.sort();
    QStringList expected = kOverseas;
    expected.sort();
    EXPECT_EQ(names, expected);
    // Each tally adds up to twenty: 13+4+1+2, 15+5 and 12+2+4+2.
    EXPECT_EQ(transports, (std::map<QString, int>{{"tls", 13}, {"timed", 4}, {"agent", 1}, {"bare", 2}}));
    EXPECT_EQ(codePages, (std::map<QString, int>{{"utf-8", 15}, {"detected", 5}}));
    // A count of 0 is never read as held.
    EXPECT_EQ(shapes, (std::map<QString, int>{{"digit before nonzero", 12}, {"digit after nonzero", 2}, {"two", 4}, {"one", 2}}));
}

TEST(OverseasRecipes, VariantsCarryTheirOwnFields)
{
    const RecipeBook& book = overseasRecipes();
    const Recipe* purdue = book.find("퍼듀대학교");
    ASSERT_TRUE(purdue);
    EXPECT_EQ(purdue->transport.connectTimeoutMs, 5000);
    EXPECT_EQ(purdue->transport.readTimeoutMs, 5000);
    EXPECT_FALSE(purdue->transport.followRedirects);
    // Purdue strips tags, then removes the squeeze characters without the carriage return.
    Normalisation expected = {NormaliseStep::stripTags()};
    for (const auto& s : squeezeSteps(false))
        expected.push_back(s);
    EXPECT_EQ(purdue->normalisation, expected);

    const Recipe* chicago = book.find("시카고대학교");
    ASSERT_TRUE(chicago);
    // Chicago strips tags and apostrophes only, and follows redirects where Purdue does not.
    EXPECT_EQ(chicago->normalisation, (Normalisation{NormaliseStep::stripTags(), NormaliseStep::remove("'")}));
    EXPECT_TRUE(chicago->transport.followRedirects);

    const Recipe* cambridge = book.find("캠브리지");
    ASSERT_TRUE(cambridge);
    EXPECT_EQ(cambridge->transport.userAgent, "Mozilla/5.0");
    EXPECT_EQ(cambridge->decision.notHeld.size(), 2);

    const Recipe* harvard = book.find("하버드대학교");
    const Recipe* arizona = book.find("아리조나대학교");
    ASSERT_TRUE(harvard && arizona);
    // Harvard and Arizona share held markers and both leave a zero count undecided.
    EXPECT_EQ(harvard->decision.held, arizona->decision.held);
    EXPECT_EQ(harvard->decision.zeroVerdict, Verdict::Undecided);
    EXPECT_EQ(arizona->decision.zeroVerdict, Verdict::Undecided);
    // Arizona squeezes with the carriage return and does not strip tags.
    EXPECT_EQ(arizona->normalisation, squeezeSteps(true));

    // find() needs the exact name; a shorter form is not matched as a prefix.
    EXPECT_EQ(book.find("맥길대학교"), nullptr);  // one character short of the table name
}

TEST(RecipeFiles, ValidationNamesTheFault)
{
    // The head ends in a comma so that the members array can be appended directly.
    const QByteArray head = R"({"group":"g","rows":"isbn","transports":{"t":{"scheme":"http"}},
        "decisions":{"two":{"shape":"twoMarker"},"cnt":{"shape":"countDigit","side":"before","zero":"undecided"}},
        "markerSets":{"m":{"held":["h"],"notHeld":["n"]}},)";
    // The sound row shows the head itself loads, so every failure below comes from its member row.
    const QByteArray okRow = R"({"name":"L","transport":"t","path":"/s?q={ISBN}","codePage":"utf-8","normalise":[],"decision":"two","markers":"m"})";
    EXPECT_NO_THROW(loadRecipeBook(head + "\"members\":[" + okRow + "]}", "ok.json"));

    struct Case {
        const char* what;
        QByteArray libraries;
        const char* expected;
    };
    const Case cases[] = {
        {"unknown key", R"([{"name":"L","transport":"t","path":"/s","codePage":"utf-8","normalise":[],"decision":"two","markers":"m","colour":1}])",
         "unknown key \"colour\""},
        {"missing path", R"([{"name":"L","transport":"t","codePage":"utf-8","normalise":[],"decision":"two","markers":"m"}])",
         "missing \"path\""},
        {"unknown marker set", R"([{"name":"L","transport":"t","path":"/s","codePage":"utf-8","normalise":[],"decision":"two","markers":"x"}])",
         "unknown marker set \"x\""},
        {"unknown slot", R"([{"name":"L","transport":"t","path":"/s?t={TITLE}","codePage":"utf-8","normalise":[],"decision":"two","markers":"m"}])",
         "unknown slot {TITLE}"},
        {"unknown normalisation", R"([{"name":"L","transport":"t","path":"/s","codePage":"utf-8","normalise":["squash"],"decision":"two","markers":"m"}])",
         "unknown step \"squash\""},
        {"bad code page", R"([{"name":"L","transport":"t","path":"/s","codePage":"latin1","normalise":[],"decision":"two","markers":"m"}])",
         "codePage"},
        {"count shape without not-held marker", R"([{"name":"L","transport":"t","path":"/s","codePage":"utf-8","normalise":[],"decision":"cnt","held":["h"]}])",
         "needs a not-held marker"},
        {"unknown transport", R"([{"name":"L","transport":"u","path":"/s","codePage":"utf-8","normalise":[],"decision":"two","markers":"m"}])",
         "unknown transport \"u\""},
        {"book-row field in an ISBN-row file", R"([{"name":"L","transport":"t","path":"/s","codePage":"utf-8","normalise":[],"decision":"two","markers":"m","isbnStep":"full"}])",
         "unknown key \"isbnStep\""},
        {"member parameter without a value", R"([{"name":"L","transport":"t","path":"/s?k={MEMBER:k}","codePage":"utf-8","normalise":[],"decision":"two","markers":"m"}])",
         "no value for {MEMBER:k}"},
        {"path without a leading slash", R"([{"name":"L","transport":"t","path":"s","codePage":"utf-8","normalise":[],"decision":"two","markers":"m"}])",
         "must start with"},
    };
    // A row that loads is a failure; a refusal must quote the expected text and the file name
    // passed to the loader.
    for (const auto& c : cases) {
        try {
            loadRecipeBook(head + "\"members\":" + c.libraries + "}", "bad.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const RecipeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos);
        }
    }
    // Malformed JSON, an unknown scheme, a side on a twoMarker decision, and a countDigit decision
    // that reads zero as held are each refused.
    EXPECT_THROW(loadRecipeBook("{not json", "x"), RecipeError);
    EXPECT_THROW(loadRecipeBook(R"({"group":"g","rows":"isbn","transports":{"t":{"scheme":"gopher"}},"decisions":{},"members":[]})", "x"),
                 RecipeError);
    EXPECT_THROW(loadRecipeBook(R"({"group":"g","rows":"isbn","transports":{},"decisions":{"d":{"shape":"twoMarker","side":"before"}},"members":[]})", "x"),
                 RecipeError);
    // A count of 0 is never read as held.
    EXPECT_THROW(loadRecipeBook(R"({"group":"g","rows":"isbn","transports":{},"decisions":{"d":{"shape":"countDigit","side":"before","zero":"held"}},"members":[]})", "x"),
                 RecipeError);
}

TEST(RecipeFiles, MembersGiveOnlyTheParametersOfTheFamilyTemplates)
{
    const QByteArray family = R"({"group":"g","rows":"isbn","transports":{"p":{"scheme":"http","method":"POST"}},
        "decisions":{"two":{"shape":"twoMarker"}},
        "fields":{"transport":"p","path":"/s/{MEMBER:site}","codePage":"utf-8","normalise":[],"decision":"two",
                  "held":["h"],"notHeld":["n"],"form":[["a","1"],["local","{MEMBER:local}"],["q","{ISBN}"]]},
        "members":[{"name":"A","params":{"site":"x","local":"000"}},
                   {"name":"B","params":{"site":"y","local":"002"},"held":["own"]}]})";
    const RecipeBook book = loadRecipeBook(family, "forms.json");
    ASSERT_EQ(book.recipes.size(), 2u);
    // Host name, no tokens, no insecure TLS.
    HostEntry host{"h.example", {}, false};
    SlotValues v;
    v.isbn = "8934972467";
    const SiteRequest a = buildRequest(book.recipes[0], host, v);
    const SiteRequest b = buildRequest(book.recipes[1], host, v);
    // {MEMBER:site} fills the path, and the POST form keeps its field order with the member's
    // value and the ISBN inserted.
    EXPECT_EQ(a.url, "http://h.example/s/x");
    EXPECT_EQ(b.url, "http://h.example/s/y");
    EXPECT_EQ(a.form, (FormFields{{"a", "1"}, {"local", "000"}, {"q", "8934972467"}}));
    EXPECT_EQ(b.form, (FormFields{{"a", "1"}, {"local", "002"}, {"q", "8934972467"}}));
    EXPECT_EQ(book.recipes[0].decision.held, QStringList{"h"});
    // Member B's own held list replaces the family's; member A inherits it.
    EXPECT_EQ(book.recipes[1].decision.held, QStringList{"own"});
    // A missing parameter, an extra unknown one ("lokal") and a number instead of a string are
    // each refused.
    for (const char* bad : {R"("params":{"site":"x"})", R"("params":{"site":"x","local":"1","lokal":"1"})",
                            R"("params":{"site":"x","local":1})"}) {
        QByteArray one = family;
        one.replace(R"("params":{"site":"x","local":"000"})", bad);
        EXPECT_THROW(loadRecipeBook(one, "forms.json"), RecipeError) << bad;
    }
}

TEST(HostTables, ParseAndReject)
{
    const HostTable t = HostTable::fromJson(R"({"hosts":{
        "A":{"host":"catalogue.example.org"},
        "B":{"host":"10.0.0.1:8080","tokens":{"key":"s e/cret"},"allowInsecureTls":true}}})");
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.find("A")->host, "catalogue.example.org");
    EXPECT_FALSE(t.find("A")->allowInsecureTls);
    EXPECT_TRUE(t.find("B")->allowInsecureTls);
    EXPECT_FALSE(t.find("C"));
    // Refused: a scheme or a path in the host, an unknown "port" key, a top-level "host" instead
    // of "hosts", and an array root. An empty object gives zero hosts.
    for (const char* bad : {R"({"hosts":{"A":{"host":"http://x.org"}}})", R"({"hosts":{"A":{"host":"x.org/path"}}})",
                            R"({"hosts":{"A":{"host":"x.org","port":1}}})", R"({"host":{}})", "[]"})
        EXPECT_THROW(HostTable::fromJson(bad), HostTableError) << bad;
    EXPECT_EQ(HostTable::fromJson("{}").size(), 0u);
}

TEST(Addresses, SlotValuesAreEncodedTemplatesAreNot)
{
    const QByteArray file = R"({"group":"g","rows":"isbn","transports":{"t":{"scheme":"https"}},
        "decisions":{"two":{"shape":"twoMarker"}},
        "members":[{"name":"L","transport":"t","path":"/s?a=%5B%5D&q={ISBN}&o={ISBN_OTHER}&k={TOKEN:key}",
                      "codePage":"utf-8","normalise":[],"decision":"two","held":["h"],"notHeld":["n"]}]})";
    const RecipeBook book = loadRecipeBook(file, "t.json");
    HostEntry host;
    host.host = "opac.example.org:8443";
    host.tokens["key"] = "a b&c";
    // The template's own "%5B%5D" is kept; slot and token values are escaped, so "a b&c" becomes
    // "a%20b%26c" and "12 3&x=1" becomes "12%203%26x%3D1". An empty other ISBN gives "o=".
    EXPECT_EQ(buildAddress(book.recipes[0], host, "123456789X", "9781234567897"),
              "https://opac.example.org:8443/s?a=%5B%5D&q=123456789X&o=9781234567897&k=a%20b%26c");
    EXPECT_EQ(buildAddress(book.recipes[0], host, "12 3&x=1", ""),
              "https://opac.example.org:8443/s?a=%5B%5D&q=12%203%26x%3D1&o=&k=a%20b%26c");
    host.tokens.clear();
    // A token named in the path but missing from the host is refused when the address is built.
    EXPECT_THROW(buildAddress(book.recipes[0], host, "1", ""), RecipeError);
}

// {ISBN_OTHER}: the ISBN in its other length, "0" where there is none.
TEST(Addresses, TheOtherIsbnFormOrZero)
{
    // Ten digits map to thirteen and back, and an X check digit is accepted; other letters, twelve
    // digits or an empty cell give "0".
    const struct {
        const char* isbn;
        const char* other;
    } cases[] = {
        {"8979140630", "9788979140637"}, {"1162540643", "9791162540640"}, {"9788979140637", "8979140630"},
        {"897914063X", "9788979140637"}, {"89791406a0", "0"},            {"97889791406X7", "0"},
        {"978897914063", "0"},           {"", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(otherIsbnForm(QString::fromLatin1(c.isbn)), QString::fromLatin1(c.other)) << c.isbn;
}

// Book rows: field slots take their own encoding, tokens and member parameters
// keep theirs whatever the token's name looks like.
TEST(Addresses, BookRowSlotsTokensAndMemberParameters)
{
    const QByteArray file = R"({"group":"g","rows":"book","transports":{"t":{"scheme":"http"}},
        "decisions":{"two":{"shape":"twoMarker"}},
        "fields":{"transport":"t","codePage":"utf-8","normalise":[],"decision":"two","held":["h"],"notHeld":["n"],
                  "isbnStep":"full","valueEncoding":"value",
                  "path":"/s/{MEMBER:site}?t={TITLE}&a={AUTHOR:query}&i={ISBN}&s={TOKEN:session}&y={YEAR}"},
        "members":[{"name":"L","params":{"site":"a b"},"yearSuffix":"년"}]})";
    const RecipeBook book = loadRecipeBook(file, "b.json");
    // The session token "x y" checks that tokens keep %20 even though the title slot here encodes
    // a space as '+'.
    HostEntry host{"opac.example.org", {{"session", "x y"}}, false};
    SlotValues v;
    v.isbn = "9788979141234";
    v.title = "한 국";
    v.author = "홍 길동";
    v.year = "2019";
    const SiteRequest r = buildRequest(book.recipes[0], host, v);
    // The member parameter "a b" goes in unescaped, {TITLE} uses '+' for spaces under the "value"
    // encoding, {AUTHOR:query} uses %20, and {YEAR} gets the member's suffix appended before
    // escaping.
    EXPECT_EQ(r.url, "http://opac.example.org/s/a b?t=%ED%95%9C+%EA%B5%AD&a=%ED%99%8D%20%EA%B8%B8%EB%8F%99"
                     "&i=9788979141234&s=x%20y&y=2019%EB%85%84");
    EXPECT_FALSE(r.isbnOnly);
    EXPECT_FALSE(r.everyValueEmpty);
    v = SlotValues{};
    EXPECT_TRUE(buildRequest(book.recipes[0], host, v).everyValueEmpty);  // tokens are no search values
}

// The decision shapes of the later catalogue families: each field belongs to
// its shape and is refused elsewhere.
TEST(RecipeLoad, BranchWindowAndAllNotHeldFieldsAreChecked)
{
    // DECISION and MARKERS are swapped in per row; each load copies base first because replace()
    // changes the array in place.
    const QByteArray base = R"({"group": "g", "rows": "isbn",
        "transports": {"t": {"scheme": "http"}, "l": {"scheme": "http", "fetch": "lenient"}},
        "decisions": {"d": DECISION},
        "members": [{"name": "x", "transport": "t", "path": "/?q={ISBN}", "codePage": "utf-8", "normalise": [],
                     "decision": "d", MARKERS}]})";
    auto load = [&](const char* decision, const char* markers) {
        return loadRecipeBook(QByteArray(base).replace("DECISION", decision).replace("MARKERS", markers),
                              QStringLiteral("t.json"));
    };
    // branchCount needs a branch and refuses a zero setting, and branch is refused under
    // countDigit. countDigit reading zero as notHeld may omit notHeld markers, but undecided needs
    // one. allNotHeld wants at least two notHeld markers and no held; countWindow needs a positive
    // window that twoMarker refuses; fallThrough passes with countDigit, not twoMarker.
    const struct {
        const char* decision;
        const char* markers;
        bool good;
    } rows[] = {
        {R"({"shape": "branchCount", "side": "after"})", R"("held": ["h"], "notHeld": ["n"], "branch": "b")", true},
        {R"({"shape": "branchCount", "side": "after"})", R"("held": ["h"], "notHeld": ["n"])", false},
        {R"({"shape": "branchCount", "side": "after", "zero": "notHeld"})", R"("held": ["h"], "notHeld": ["n"], "branch": "b")", false},
        {R"({"shape": "countDigit", "side": "after", "zero": "undecided"})", R"("held": ["h"], "notHeld": ["n"], "branch": "b")", false},
        {R"({"shape": "holdingBranch", "side": "after"})", R"("held": ["h"], "notHeld": ["n"], "branch": "b")", true},
        {R"({"shape": "countDigit", "side": "before", "zero": "notHeld"})", R"("held": ["h"])", true},
        {R"({"shape": "countDigit", "side": "before", "zero": "undecided"})", R"("held": ["h"])", false},
        {R"({"shape": "allNotHeld"})", R"("notHeld": ["a", "b"])", true},
        {R"({"shape": "allNotHeld"})", R"("notHeld": ["a"])", false},
        {R"({"shape": "allNotHeld"})", R"("held": ["h"], "notHeld": ["a", "b"])", false},
        {R"({"shape": "countWindow", "window": 17})", R"("held": ["h"], "notHeld": ["n"])", true},
        {R"({"shape": "countWindow"})", R"("held": ["h"], "notHeld": ["n"])", false},
        {R"({"shape": "countWindow", "window": 0})", R"("held": ["h"], "notHeld": ["n"])", false},
        {R"({"shape": "twoMarker", "window": 17})", R"("held": ["h"], "notHeld": ["n"])", false},
        {R"({"shape": "countDigit", "side": "before", "zero": "undecided", "fallThrough": true})", R"("held": ["h", "H"], "notHeld": ["n"])", true},
        {R"({"shape": "twoMarker", "fallThrough": true})", R"("held": ["h"], "notHeld": ["n"])", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.decision) + " " + row.markers);
        if (row.good)
            EXPECT_NO_THROW(load(row.decision, row.markers));
        else
            EXPECT_THROW(load(row.decision, row.markers), RecipeError);
    }
    // The window value reaches the loaded decision unchanged.
    const RecipeBook book = load(R"({"shape": "countWindow", "window": 17})", R"("held": ["h"], "notHeld": ["n"])");
    EXPECT_EQ(book.recipes.at(0).decision.window, 17);

    // The window's cookie store belongs to the plain HTTP fetch.
    const QByteArray cookies = QByteArray(base)
                                   .replace("DECISION", R"({"shape": "oneMarker"})")
                                   .replace("MARKERS", R"("notHeld": ["n"])");
    // windowCookies loads on the plain fetch alone and is refused together with cookieJar or the
    // lenient fetch.
    for (const char* transport : {R"("t": {"scheme": "http", "windowCookies": true})",
                                  R"("t": {"scheme": "http", "windowCookies": true, "cookieJar": true})",
                                  R"("t": {"scheme": "http", "fetch": "lenient", "windowCookies": true})"}) {
        // Only the plain "t" transport is swapped; the lenient "l" transport in the base stays as
        // it was.
        const QByteArray doc = QByteArray(cookies).replace(R"("t": {"scheme": "http"})", transport);
        if (QByteArray(transport).contains("cookieJar") || QByteArray(transport).contains("lenient"))
            EXPECT_THROW(loadRecipeBook(doc, QStringLiteral("t.json")), RecipeError) << transport;
        else
            EXPECT_TRUE(loadRecipeBook(doc, QStringLiteral("t.json")).recipes.at(0).transport.windowCookies);
    }
}
