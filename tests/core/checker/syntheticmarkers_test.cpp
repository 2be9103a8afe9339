// Every loaded recipe against pages made of its own markers: a page holding a
// held marker (with a count of 1 on the count's side) must read "소장", a page
// holding a not-held marker "미소장". The page goes through the recipe's own
// normalisation first, so a marker that the recipe's squeeze, tag strip or
// lower-casing can never leave standing, a marker set on the wrong member, or
// a count side that points away from the count shows up here.
#include "core/checker/pagetext.h"
#include "core/checker/recipe.h"
#include "core/checker/sitequery.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

const QString kIsbn = QStringLiteral("9788979141234");
// A page that carries no marker of any recipe.
const QString kNeutral = QStringLiteral("<html><body><p>~</p></body></html>");

QString withIsbn(QString marker) { return marker.replace(QStringLiteral("{ISBN}"), kIsbn); }

// The page as the checker would search it after fetching the given text.
QString asFetched(const Recipe& r, const QString& text)
{
    const QString page = normalise(text, r.normalisation);
    const bool canonical = r.transport.fetch == TransportSpec::Fetch::Browser && r.transport.canonicalTags;
    return canonical ? canonicalTags(page) : page;
}

bool countShape(Shape s) { return s == Shape::CountDigit || s == Shape::PresenceCount; }

QString heldPage(const Recipe& r, const QString& marker)
{
    if (!countShape(r.decision.shape))
        return marker;
    return r.decision.side == Side::Before ? QStringLiteral("1") + marker : marker + QStringLiteral("1");
}

std::string label(const Recipe& r, const QString& what, const QString& page)
{
    return (r.family + QStringLiteral(" / ") + r.name + QStringLiteral(": ") + what + QStringLiteral(" page \"") + page
            + QStringLiteral("\""))
        .toStdString();
}

Verdict verdictOf(const Recipe& r, const QString& page)
{
    try {
        return decidePage(r, page, kIsbn).verdict;
    } catch (const std::exception&) {
        return Verdict::Undecided;
    }
}

void checkRecipe(const Recipe& r)
{
    if (!r.countKey.isEmpty())
        return;  // a JSON count, no markers
    const Shape shape = r.decision.shape;

    QStringList heldPages;
    for (const QString& m : r.decision.held)
        heldPages << heldPage(r, withIsbn(m));
    if (shape == Shape::OneMarker)
        heldPages << kNeutral;
    for (const QString& text : heldPages) {
        const QString page = asFetched(r, text);
        EXPECT_EQ(verdictOf(r, page), Verdict::Held) << label(r, QStringLiteral("held"), page);
    }

    QStringList notHeldPages;
    if (shape == Shape::Presence || shape == Shape::PresenceCount)
        notHeldPages << kNeutral;  // the held marker's absence is the not-held case
    else
        for (const QString& m : r.decision.notHeld)
            notHeldPages << withIsbn(m);
    for (const QString& text : notHeldPages) {
        const QString page = asFetched(r, text);
        EXPECT_EQ(verdictOf(r, page), Verdict::NotHeld) << label(r, QStringLiteral("not-held"), page);
    }
    EXPECT_FALSE(heldPages.isEmpty() || notHeldPages.isEmpty()) << r.name.toStdString() << ": a verdict it never gives";
}

} // namespace

TEST(SyntheticMarkers, EveryRecipeReadsItsOwnMarkers)
{
    for (const RecipeBook* book : {&overseasRecipes(), &universityRecipes(), &publicRecipes()})
        for (const Recipe& r : book->recipes)
            checkRecipe(r);
}
