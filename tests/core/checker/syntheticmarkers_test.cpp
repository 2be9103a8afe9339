// Every built-in recipe against pages made from its own markers: a page that
// shows a held marker (with a count where the recipe reads one) is held, and a
// page that shows a not-held marker is not held. The pages pass through the
// recipe's own normalisation first, so a marker that its normalisation would
// destroy (a blank kept in a marker of a blank-squeezing recipe) is caught too.
#include "core/checker/pagetext.h"
#include "core/checker/recipe.h"
#include "core/checker/sitequery.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

const QString kIsbn = QStringLiteral("9788979141234");

QString pageOf(const Recipe& r, QString text)
{
    text.replace(QStringLiteral("{ISBN}"), kIsbn);
    text = normalise(text, r.normalisation);
    if (r.transport.fetch == TransportSpec::Fetch::Browser && r.transport.canonicalTags)
        text = canonicalTags(text);
    return text;
}

// A page holding the held marker as the recipe's shape expects it.
QString heldPage(const Recipe& r, const QString& marker)
{
    const Decision& d = r.decision;
    const bool counted = d.shape == Shape::CountDigit || d.shape == Shape::PresenceCount;
    if (!counted)
        return pageOf(r, QStringLiteral("<p>") + marker + QStringLiteral("</p>"));
    return pageOf(r, d.side == Side::Before ? QStringLiteral("<p>3") + marker : marker + QStringLiteral("3</p>"));
}

void checkBook(const RecipeBook& book)
{
    for (const Recipe& r : book.recipes) {
        if (!r.countKey.isEmpty())
            continue;  // JSON counts carry no markers
        SCOPED_TRACE((book.group + QStringLiteral(" / ") + r.name).toStdString());
        const Decision& d = r.decision;
        QStringList held = d.held;
        if (d.shape == Shape::OneMarker && held.isEmpty())
            held << QStringLiteral("<p>1</p>");  // any page without the not-held marker
        for (const QString& m : held) {
            SCOPED_TRACE("held marker " + m.toStdString());
            EXPECT_EQ(decidePage(r, heldPage(r, m), kIsbn).verdict, Verdict::Held);
        }
        QStringList notHeld = d.notHeld;
        if (d.shape == Shape::Presence || d.shape == Shape::PresenceCount)
            notHeld << QStringLiteral("<p>-</p>");  // any page without the held marker
        for (const QString& m : notHeld) {
            SCOPED_TRACE("not-held marker " + m.toStdString());
            EXPECT_EQ(decidePage(r, pageOf(r, QStringLiteral("<p>") + m + QStringLiteral("</p>")), kIsbn).verdict,
                      Verdict::NotHeld);
        }
    }
}

TEST(SyntheticMarkers, PublicRecipes) { checkBook(publicRecipes()); }
TEST(SyntheticMarkers, UniversityRecipes) { checkBook(universityRecipes()); }
TEST(SyntheticMarkers, OverseasRecipes) { checkBook(overseasRecipes()); }

} // namespace
