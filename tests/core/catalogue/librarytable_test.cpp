/*
 * Checks the built-in library table, which holds 888 unique names split into three groups at fixed
 * indexes. Lookups by name and by caption are exact. Each name gets a keyword kind, with six kinds
 * among public libraries and only "ISBN" elsewhere. LibraryTable::fromJson is also tested: a
 * helper reads the built-in resource bytes, each damaging test edits a parsed copy, and every
 * damaged document must yield no table and a non-empty error.
 */
#include "core/catalogue/librarytable.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using catalogue::LibraryGroup;
using catalogue::LibraryTable;

namespace {

// Returns the raw bytes of the built-in resource. A failed open is only recorded as a test
// failure, so the function still returns.
QByteArray builtInJson()
{
    LibraryTable::builtIn();  // registers the resource
    QFile file(":/catalogues/libraries.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

TEST(LibraryTable, HoldsTheThreeGroupsInTableOrder)
{
    const LibraryTable& t = LibraryTable::builtIn();
    // 259 + 609 + 20 = 888, and the set size below shows that no name occurs twice across the
    // groups.
    EXPECT_EQ(t.count(), 888);
    EXPECT_EQ(t.names(LibraryGroup::DomesticUniversity).size(), 259);
    EXPECT_EQ(t.names(LibraryGroup::Public).size(), 609);
    EXPECT_EQ(t.names(LibraryGroup::OverseasUniversity).size(), 20);
    EXPECT_EQ(QSet<QString>(t.names().begin(), t.names().end()).size(), 888);

    // Group boundaries: first and last name of each group, by table index.
    EXPECT_EQ(t.names().at(0), "가톨릭대학교성신교정도서관");
    EXPECT_EQ(t.names().at(258), "호서대학교산학융합도서관(당진)");
    EXPECT_EQ(t.names().at(259), "강남도서관(서울)");
    EXPECT_EQ(t.names().at(867), "계룡시암사도서관");
    EXPECT_EQ(t.names().at(868), "아리조나대학교");
    EXPECT_EQ(t.names().at(887), "동경대학교");

    EXPECT_EQ(t.groupOf("호서대학교산학융합도서관(당진)"), LibraryGroup::DomesticUniversity);
    EXPECT_EQ(t.groupOf("강남도서관(서울)"), LibraryGroup::Public);
    EXPECT_EQ(t.groupOf("캘리포니아공과대학(Caltech)"), LibraryGroup::OverseasUniversity);
    EXPECT_EQ(t.groupOf("KAIST(한국과학기술원_대전)"), LibraryGroup::DomesticUniversity);
    // Name lookup is exact: a change of letter case or an added space finds no group.
    EXPECT_FALSE(t.groupOf("kaist(한국과학기술원_대전)").has_value());
    EXPECT_FALSE(t.groupOf("강남도서관 (서울)").has_value());

    EXPECT_EQ(t.caption(LibraryGroup::DomesticUniversity), "국내대학도서관");
    EXPECT_EQ(t.caption(LibraryGroup::Public), "공공도서관");
    EXPECT_EQ(t.caption(LibraryGroup::OverseasUniversity), "해외대학도서관");
    EXPECT_EQ(t.groupByCaption("공공도서관"), LibraryGroup::Public);
    // An empty caption matches no group.
    EXPECT_FALSE(t.groupByCaption("").has_value());
}

TEST(LibraryTable, EveryNameHasBalancedBracketsAndNoBlanks)
{
    const LibraryTable& t = LibraryTable::builtIn();
    for (const QString& name : t.names()) {
        EXPECT_EQ(name.count('('), name.count(')')) << name.toStdString();
        EXPECT_FALSE(name.contains(' ')) << name.toStdString();
    }
    EXPECT_EQ(t.groupOf("옹달샘작은도서관(강서구)"), LibraryGroup::Public);
    // Dropping the closing bracket turns a listed name into an unknown one.
    EXPECT_FALSE(t.groupOf("옹달샘작은도서관(강서구").has_value());
}

// The six kind counts sum to 609, the public group's size, so every public name falls under
// exactly one of these kinds.
TEST(LibraryTable, KeywordKindCounts)
{
    const LibraryTable& t = LibraryTable::builtIn();
    QMap<QString, int> counts;
    for (const QString& name : t.names(LibraryGroup::Public))
        ++counts[t.keywordKind(LibraryGroup::Public, name)];
    const QMap<QString, int> expected = {
        {"ISBN", 51},          {"ISBN or 서명,저자,출판사,출판년", 92}, {"서명", 38},
        {"서명,출판년", 22},   {"ISBN or 서명", 38},                    {"서명,저자,출판사,출판년", 368},
    };
    EXPECT_EQ(counts, expected);

    for (LibraryGroup g : {LibraryGroup::DomesticUniversity, LibraryGroup::OverseasUniversity}) {
        for (const QString& name : t.names(g))
            EXPECT_EQ(t.keywordKind(g, name), "ISBN") << name.toStdString();
    }
}

// Each listed name must be in the public group, and its keyword kind must equal the one shown.
TEST(LibraryTable, KeywordKindFirstMatchingRuleWins)
{
    const LibraryTable& t = LibraryTable::builtIn();
    struct Case {
        const char* name;
        const char* kind;
    };
    const Case cases[] = {
        {"충청남도학생교육문화원", "ISBN or 서명,저자,출판사,출판년"},
        {"충청남도평생교육원", "ISBN or 서명,저자,출판사,출판년"},
        {"수원시립중앙도서관", "ISBN"},
        {"대전갈마도서관", "서명"},
        {"계룡시암사도서관", "ISBN"},
        {"강남도서관(서울)", "서명,저자,출판사,출판년"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(t.groupOf(c.name), LibraryGroup::Public) << c.name;
        EXPECT_EQ(t.keywordKind(LibraryGroup::Public, c.name), c.kind) << c.name;
    }
}

// Starting from the built-in document, each case damages the second group's name list and expects
// loading to fail with a message.
TEST(LibraryTable, RejectsDamagedTables)
{
    using nlohmann::json;
    const QByteArray bytes = builtInJson();
    const json good = json::parse(bytes.constData(), bytes.constData() + bytes.size());
    // The edited JSON is serialised again, so fromJson sees exactly the edited document.
    auto load = [](const json& doc, QString* error) {
        return LibraryTable::fromJson(QByteArray::fromStdString(doc.dump()), error);
    };
    QString error;
    // The unedited document must load, so any later failure comes from the edit alone.
    ASSERT_TRUE(load(good, &error).has_value()) << error.toStdString();

    using Edit = std::function<void(json& publicNames)>;
    struct Case {
        const char* what;
        Edit edit;
    };
    const Case cases[] = {
        {"a name missing", [](json& n) { n.erase(n.size() - 1); }},
        {"a duplicate", [](json& n) { n[1] = n[0]; }},
        {"an unclosed bracket", [](json& n) { n[0] = "강남도서관(서울"; }},
        {"an empty name", [](json& n) { n[0] = ""; }},
        {"a padded name", [](json& n) { n[0] = " 강남도서관(서울)"; }},
        {"a number", [](json& n) { n[0] = 5; }},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy, so edits never pile up.
        json root = good;
        c.edit(root["groups"][1]["names"]);
        error.clear();
        EXPECT_FALSE(load(root, &error).has_value()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    // Also rejected: text that is not JSON, a top-level array, a document without "keywordKinds",
    // and a group given as a string instead of an object.
    EXPECT_FALSE(LibraryTable::fromJson("{not json", &error).has_value());
    EXPECT_FALSE(LibraryTable::fromJson("[]", &error).has_value());
    json noRules = good;
    noRules.erase("keywordKinds");
    EXPECT_FALSE(load(noRules, &error).has_value());
    json groupNotAnObject = good;
    groupNotAnObject["groups"][2] = "overseas";
    EXPECT_FALSE(load(groupNotAnObject, &error).has_value());
}
