// Every loaded recipe against pages made from its own markers: a page built
// from the held marker (with a count where the decision reads one) gives a
// held verdict, one built from the not-held marker gives not held. Catches
// markers that cannot meet their own decision (a count on the wrong side, a
// held marker inside the not-held one the wrong way round, a typo between a
// pair of markers).
#include "core/checker/recipe.h"
#include "core/checker/sitequery.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

struct Group {
    const char* name;
    const RecipeBook& (*book)();
};

const Group kGroups[] = {{"overseas", &overseasRecipes}, {"university", &universityRecipes}, {"public", &publicRecipes}};

const QString kIsbn = QStringLiteral("9788979141234");

SlotValues sampleValues()
{
    SlotValues v;
    v.isbn = kIsbn;
    v.title = QStringLiteral("한국사 개정판");
    v.author = QStringLiteral("홍길동");
    v.publisher = QStringLiteral("문학동네");
    v.year = QStringLiteral("2019");
    return v;
}

QString withIsbn(QString marker) { return marker.replace(QStringLiteral("{ISBN}"), kIsbn); }

// A page the recipe must read as held.
QString heldPage(const Recipe& r, const SlotValues& v)
{
    QString page;
    if (!r.countKey.isEmpty())
        return QStringLiteral("{\"%1\": 3}").arg(r.countKey);
    if (!r.fieldPresence.empty())
        return QStringLiteral("<li>%1 / %2 / %3 / %4</li>").arg(v.title, v.author, v.publisher, v.year);
    const Decision& d = r.decision;
    switch (d.shape) {
    case Shape::OneMarker:
        page = QStringLiteral("<ul><li>목록</li></ul>");
        break;
    case Shape::Presence:
    case Shape::TwoMarker:
        page = withIsbn(d.held.front());
        break;
    case Shape::CountDigit:
    case Shape::PresenceCount:
        page = d.side == Side::Before ? QStringLiteral("3") + withIsbn(d.held.front())
                                      : withIsbn(d.held.front()) + QStringLiteral("3");
        break;
    }
    if (!r.confirm.empty())
        page += QStringLiteral(" %1 %2 %3 %4").arg(v.title, v.author, v.publisher, v.year);
    return page;
}

// A page the recipe must read as not held.
QString notHeldPage(const Recipe& r, const SlotValues& v)
{
    Q_UNUSED(v);
    if (!r.countKey.isEmpty())
        return QStringLiteral("{\"%1\": 0}").arg(r.countKey);
    if (!r.fieldPresence.empty() || r.decision.shape == Shape::Presence || r.decision.shape == Shape::PresenceCount)
        return QStringLiteral("<p>검색 결과</p>");
    return withIsbn(r.decision.notHeld.front());
}

} // namespace

TEST(SyntheticMarkers, EveryRecipeReadsItsOwnMarkers)
{
    const SlotValues v = sampleValues();
    for (const Group& g : kGroups) {
        for (const Recipe& r : g.book().recipes) {
            SCOPED_TRACE(std::string(g.name) + ": " + r.name.toStdString());
            const bool canonical = r.transport.fetch == TransportSpec::Fetch::Browser && r.transport.canonicalTags;
            auto decideOn = [&](const QString& page) {
                return decidePage(r, canonical ? canonicalTags(page) : page, kIsbn, &v).verdict;
            };
            EXPECT_EQ(decideOn(heldPage(r, v)), Verdict::Held) << heldPage(r, v).toStdString();
            EXPECT_EQ(decideOn(notHeldPage(r, v)), Verdict::NotHeld) << notHeldPage(r, v).toStdString();
        }
    }
}
