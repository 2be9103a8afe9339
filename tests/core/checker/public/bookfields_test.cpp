// Book-row recipe fields: form lists with repeated and conditional fields,
// the field code and word list slots, the ISBN-or-title choice of the full
// ISBN step, the field checks of the decision and the field steps.
#include "core/checker/public/rowprep.h"
#include "core/checker/recipe.h"
#include "core/checker/request.h"
#include "core/checker/sitequery.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

// Group prefix shared by every test here: one POST transport, a twoMarker decision, held marker
// "h", not-held marker "n" and a default form. The members array is left open for one() to close.
const QByteArray kHead = R"({"group":"g","rows":"book","transports":{"p":{"scheme":"http","method":"POST"}},
    "decisions":{"two":{"shape":"twoMarker"}},
    "fields":{"transport":"p","codePage":"utf-8","normalise":[],"decision":"two","held":["h"],"notHeld":["n"],"path":"/s",
              "form":[["q","{TITLE}"]]},
    "members":[)";

// Each test supplies a single member, so the first recipe is the only one; a member the loader
// rejects makes this throw RecipeError.
Recipe one(const QByteArray& member)
{
    return loadRecipeBook(kHead + member + "]}", "t.json").recipes.at(0);
}

// Flattening pairs to "name=value" in order lets one comparison check order, duplicates and values
// together.
QStringList names(const FormFields& form)
{
    QStringList out;
    for (const auto& [n, v] : form)
        out << n + QLatin1Char('=') + v;
    return out;
}

const HostEntry kHost{QStringLiteral("opac.test"), {}, false};

} // namespace

TEST(BookFields, RepeatedFieldsTakeTheMemberFieldAtItsPlace)
{
    const Recipe r = one(R"({"name":"L","params":{"code":"lib_MF","place":"2"},
        "form":[["a","1"],{"repeat":3,"field":["_c","on"],"insert":["c","{MEMBER:code}"],"after":"{MEMBER:place}"},
                {"repeat":2,"field":["_d","on"]},["e","{TITLE}"]]})");
    // The member's form replaces the default q field. The three _c fields repeat, and the inserted
    // c field lands after the second one because place is "2". The _d block has no insert, and the
    // template stays unexpanded in the recipe.
    EXPECT_EQ(names(r.form), (QStringList{"a=1", "_c=on", "_c=on", "c={MEMBER:code}", "_c=on", "_d=on", "_d=on", "e={TITLE}"}));
    SlotValues v;
    v.title = QStringLiteral("책");
    // Index 3 is the inserted c field; buildRequest fills {MEMBER:code} from the member's params.
    EXPECT_EQ(buildRequest(r, kHost, v).form.at(3).second, QStringLiteral("lib_MF"));

    // Each member below must be rejected. The cases include a place beyond the repeat count, a
    // non-numeric place, a place parameter that is missing, an insert with no "after", a repeat of
    // zero, an unknown "every" key and a third element on a plain field.
    for (const QByteArray& bad : {QByteArray(R"({"name":"L","params":{"place":"4"},"form":[{"repeat":3,"field":["_c","on"],"insert":["c","x"],"after":"{MEMBER:place}"}]})"),
                                 QByteArray(R"({"name":"L","params":{"place":"x"},"form":[{"repeat":3,"field":["_c","on"],"insert":["c","x"],"after":"{MEMBER:place}"}]})"),
                                 QByteArray(R"({"name":"L","form":[{"repeat":3,"field":["_c","on"],"insert":["c","x"],"after":"{MEMBER:place}"}]})"),
                                 QByteArray(R"({"name":"L","form":[{"repeat":3,"field":["_c","on"],"insert":["c","x"]}]})"),
                                 QByteArray(R"({"name":"L","form":[{"repeat":0,"field":["_c","on"]}]})"),
                                 QByteArray(R"({"name":"L","form":[{"repeat":2,"field":["_c","on"],"every":1}]})"),
                                 QByteArray(R"({"name":"L","form":[["a","{ISBN}","whenever"]]})"),
                                 QByteArray(R"({"name":"L","fieldPresence":[]})"),
                                 QByteArray(R"({"name":"L","confirm":["isbn"]})"),
                                 QByteArray(R"({"name":"L","fieldSteps":["authorNoBlanks"]})")})
        EXPECT_THROW(one(bad), RecipeError) << bad.toStdString();
}

TEST(BookFields, FieldCodeAndWordListNameTheFieldsThatAreNotEmpty)
{
    const Recipe r = one(R"({"name":"L","form":[["fid","{FIELD_CODE}"],["word","{WORD_LIST}"],["w1","{TITLE}"]]})");
    SlotValues v;
    v.title = QStringLiteral("책");
    v.publisher = QStringLiteral("출판");
    const SiteRequest s = buildRequest(r, kHost, v);
    // With title and publisher filled, the code lists their digits, 1 and 3, and the word list
    // holds each non-empty value followed by \x13.
    EXPECT_EQ(s.form.at(0).second, QStringLiteral("13"));
    EXPECT_EQ(s.form.at(1).second, QStringLiteral("책\x13출판\x13"));
    v.author = QStringLiteral("저자");
    // Filling author adds its digit 2 in position, giving "123".
    EXPECT_EQ(buildRequest(r, kHost, v).form.at(0).second, QStringLiteral("123"));
    // With no slot filled, the request is flagged so the caller can tell that nothing would be
    // searched.
    EXPECT_TRUE(buildRequest(r, kHost, SlotValues{}).everyValueEmpty);
}

TEST(BookFields, FullIsbnStepWithAnEmptyCellTakesTheTitleTemplate)
{
    // A cell holding only blanks falls back to the title template; a hyphenated ISBN does not.
    EXPECT_TRUE(publiccheck::runIsbnStep(IsbnStep::Full, QStringLiteral("  ")).useTitle);
    EXPECT_FALSE(publiccheck::runIsbnStep(IsbnStep::Full, QStringLiteral("89-7914-123-4")).useTitle);
    // A comma-joined value is marked bad and still does not fall back to the title.
    const publiccheck::IsbnOutcome bad = publiccheck::runIsbnStep(IsbnStep::Full, QStringLiteral("123,456"));
    EXPECT_TRUE(bad.bad);
    EXPECT_FALSE(bad.useTitle);
}

TEST(BookFields, PageFieldChecksCountAnEmptyFieldAsFound)
{
    // This recipe keeps the head's twoMarker decision and also requires author and publisher on
    // the page.
    const Recipe confirmed = one(R"({"name":"L","confirm":["author","publisher"]})");
    const Recipe presence = loadRecipeBook(R"({"group":"g","rows":"book","transports":{"t":{"scheme":"http"}},
        "members":[{"name":"L","transport":"t","codePage":"utf-8","normalise":[],"path":"/s?t={TITLE}",
                    "fieldPresence":["title","author","publisher","year"]}]})", "p.json").recipes.at(0);
    // The rule takes the place of a decision.
    EXPECT_THROW(one(R"({"name":"L","fieldPresence":["title"]})"), RecipeError);
    SlotValues v;
    v.title = QStringLiteral("한국사");
    v.author = QStringLiteral("홍길동");
    v.publisher = QStringLiteral("문학동네");
    v.year = QStringLiteral("2019");
    const QString all = QStringLiteral("h 한국사 홍길동 문학동네 2019");
    // The held marker is present along with both confirmed fields, so the verdict is Held.
    EXPECT_EQ(decidePage(confirmed, all, {}, &v).verdict, Verdict::Held);
    // The marker alone is not enough: the publisher is missing, so the verdict is NotHeld.
    EXPECT_EQ(decidePage(confirmed, QStringLiteral("h 홍길동"), {}, &v).verdict, Verdict::NotHeld);
    // Both confirmed fields appear, but the not-held marker "n" decides the verdict.
    EXPECT_EQ(decidePage(confirmed, QStringLiteral("n 홍길동 문학동네"), {}, &v).verdict, Verdict::NotHeld);
    EXPECT_EQ(decidePage(presence, all, {}, &v).verdict, Verdict::Held);
    // All four fields must appear; the page's 2020 does not match the year 2019.
    EXPECT_EQ(decidePage(presence, QStringLiteral("한국사 홍길동 문학동네 2020"), {}, &v).verdict, Verdict::NotHeld);
    // A page of only blanks yields no verdict and throws instead.
    EXPECT_THROW(decidePage(presence, QStringLiteral(" \n"), {}, &v), DecisionError);
    // From here on the author and publisher are empty and the year is only a blank, so each of
    // them counts as found.
    v.author.clear();
    v.publisher.clear();
    v.year = QStringLiteral(" ");
    // Only the held marker still has to appear on the page.
    EXPECT_EQ(decidePage(confirmed, QStringLiteral("h"), {}, &v).verdict, Verdict::Held);
    EXPECT_EQ(decidePage(presence, QStringLiteral("한국사"), {}, &v).verdict, Verdict::Held);
}

TEST(BookFields, FieldStepsChangeOnlyTheRecipesOwnCopy)
{
    // Each step names a field and what it removes from that field: all blanks from the title, and
    // only tabs from author and publisher.
    const Recipe r = one(R"({"name":"L","fieldSteps":["titleNoBlanks","authorNoTabs","publisherNoTabs"]})");
    const publiccheck::SearchFields row{QStringLiteral("한국 사"), QStringLiteral("홍\t길동 외"), QStringLiteral("문학\t동네"),
                                        QStringLiteral("2019")};
    // recipeFields returns a new SearchFields; the row passed in stays as it was, which the final
    // check confirms.
    const publiccheck::SearchFields own = publiccheck::recipeFields(r, row, QStringLiteral("한국 사"));
    EXPECT_EQ(own.title, QStringLiteral("한국사"));
    // Only the tab is dropped, so the blank before 외 remains.
    EXPECT_EQ(own.author, QStringLiteral("홍길동 외"));
    EXPECT_EQ(own.publisher, QStringLiteral("문학동네"));
    EXPECT_EQ(row.author, QStringLiteral("홍\t길동 외"));
}
