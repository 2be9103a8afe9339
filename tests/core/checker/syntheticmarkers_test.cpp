// Every loaded recipe against pages made of its own markers: a page built
// from its held marker gives "소장", one built from its not-held marker(s)
// "미소장", each decided after the row's own normalisation as a fetched page
// is. Catches markers that cannot meet (a count on the wrong side, a branch
// marker the held page lacks, a held marker hidden inside a not-held one, a
// marker holding text the normalisation removes) in any row of any group.
#include "core/checker/pagetext.h"
#include "core/checker/recipe.h"
#include "core/checker/sitequery.h"

#include <gtest/gtest.h>

#include <optional>

using namespace engine;

namespace {

const QString kIsbn = QStringLiteral("9788979141234");

struct Pages {
    QString held;
    std::optional<QString> notHeld;  // none: the decision has no not-held page
};

Pages pagesOf(const Decision& d)
{
    const QString neutral = QStringLiteral("<p>목록</p>");
    auto counted = [&](const QString& marker) {
        return d.side == Side::Before ? QStringLiteral("5") + marker : marker + QStringLiteral("5");
    };
    const QString held = d.held.isEmpty() ? QString() : d.held.front();
    const std::optional<QString> notHeld =
        d.notHeld.isEmpty() ? std::nullopt : std::optional<QString>(d.notHeld.front());
    switch (d.shape) {
    case Shape::OneMarker:
        return {neutral, notHeld};
    case Shape::TwoMarker:
        return {held, notHeld};
    case Shape::Presence:
        return {held, neutral};
    case Shape::PresenceCount:
        return {counted(held), neutral};
    case Shape::CountDigit:
        if (!notHeld && d.zeroVerdict == Verdict::NotHeld)
            return {counted(held), d.side == Side::Before ? QStringLiteral("0") + held : held + QStringLiteral("0")};
        return {counted(held), notHeld};
    case Shape::BranchCount:
    case Shape::HoldingBranch:
        return {counted(held) + d.branch, notHeld};
    case Shape::AllNotHeld:
        return {neutral, d.notHeld.join(QStringLiteral(" "))};
    case Shape::CountWindow:
        return {held + QStringLiteral(" 5"), notHeld};
    }
    return {};
}

struct Named {
    QString group;
    const Recipe* recipe;
};

std::vector<Named> allRecipes()
{
    std::vector<Named> out;
    for (const auto& [group, book] : {std::pair<const char*, const RecipeBook*>{"overseas", &overseasRecipes()},
                                      {"university", &universityRecipes()},
                                      {"public", &publicRecipes()}})
        for (const Recipe& r : book->recipes)
            // JSON counts are read by key and field-presence pages by the book's own
            // fields, not by markers: their family cases cover them.
            if (r.countKey.isEmpty() && r.fieldPresence.empty())
                out.push_back({QString::fromLatin1(group), &r});
    return out;
}

} // namespace

TEST(SyntheticMarkers, EveryRowReadsItsOwnMarkers)
{
    const std::vector<Named> recipes = allRecipes();
    ASSERT_FALSE(recipes.empty());
    for (const Named& n : recipes) {
        const Recipe& r = *n.recipe;
        SCOPED_TRACE((n.group + QStringLiteral(": ") + r.name).toStdString());
        const bool canonical = r.transport.fetch == TransportSpec::Fetch::Browser && r.transport.canonicalTags;
        // As a fetched page: the row's own normalisation, then the canonical tag spelling.
        auto page = [&](QString p) {
            p.replace(QStringLiteral("{ISBN}"), kIsbn);
            p = normalise(p, r.normalisation);
            return canonical ? canonicalTags(p) : p;
        };
        const Pages pages = pagesOf(r.decision);
        try {
            EXPECT_EQ(decidePage(r, page(pages.held), kIsbn).verdict, Verdict::Held) << pages.held.toStdString();
            if (pages.notHeld) {
                EXPECT_EQ(decidePage(r, page(*pages.notHeld), kIsbn).verdict, Verdict::NotHeld)
                    << pages.notHeld->toStdString();
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no verdict: " << e.what();
        }
    }
}
