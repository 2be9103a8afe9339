// The education-office, city-network and search-key families: every member's
// own markers give its verdicts, session tokens come from the host table
// (a member without its token is named at the start and sends nothing), and
// the ISBN-or-title forms follow the search option.
#include "publictestutil.h"

#include "core/checker/sitequery.h"

#include <gtest/gtest.h>

using namespace publictest;
using engine::Recipe;
using testsupport::FixtureResponse;

namespace {

// Families whose members are checked one by one. The test below expects 175 recipes across them in
// the built-in table.
const QStringList kFamilies = {QStringLiteral("gyeongnamedu"), QStringLiteral("wonju"),
                               QStringLiteral("chungnamedu"), QStringLiteral("ansan"),
                               QStringLiteral("seouledu"),     QStringLiteral("uiwang"), QStringLiteral("guri"),
                               QStringLiteral("booknormal"),   QStringLiteral("kolassingle"),
                               QStringLiteral("yongin"),       QStringLiteral("searchkey"), QStringLiteral("searchkeyb"),
                               QStringLiteral("searchkeyc")};

// A page that holds the recipe's held marker with a count of 1 where the rule reads one.
QString heldPage(const Recipe& r)
{
    // Builds the smallest held page. A OneMarker rule gets <p>1</p>. Other rules get the first
    // held marker, and the count shapes add a 1 on the side the rule reads; for example,
    // Side::Before gives "1" followed by the marker.
    const engine::Decision& d = r.decision;
    if (d.shape == engine::Shape::OneMarker)
        return QStringLiteral("<p>1</p>");
    const QString marker = d.held.front();
    const bool counts = d.shape == engine::Shape::CountDigit || d.shape == engine::Shape::PresenceCount;
    if (!counts)
        return marker;
    return d.side == engine::Side::Before ? QStringLiteral("1") + marker : marker + QStringLiteral("1");
}

QString notHeldPage(const Recipe& r)
{
    // Presence rules hold on their marker alone, so a page without it, <p>x</p>, is their not-held
    // page. Other shapes take the first not-held marker.
    const engine::Decision& d = r.decision;
    if (d.shape == engine::Shape::Presence || d.shape == engine::Shape::PresenceCount)
        return QStringLiteral("<p>x</p>");
    return d.notHeld.front();
}

const QString kKwangjin = QStringLiteral("광진구립광진정보도서관(서울)");
const QString kCheongju = QStringLiteral("청주서원도서관(청주시)");
const QString kCheongjuCentral = QStringLiteral("청주시립도서관(청주시)");

} // namespace

TEST(OfficeCityFamilies, EveryMembersOwnMarkersGiveItsVerdicts)
{
    int members = 0;
    for (const Recipe& r : engine::publicRecipes().recipes) {
        if (!kFamilies.contains(r.family))
            continue;
        ++members;
        SCOPED_TRACE(r.name.toStdString());
        // Each page is normalised with the recipe's own normalisation before decidePage reads it.
        const engine::CellText held = engine::decidePage(r, engine::normalise(heldPage(r), r.normalisation));
        // The held text only has to start with the held wording, so extra text after it is
        // allowed; the not-held text must match exactly.
        EXPECT_TRUE(held.text.startsWith(engine::kTextHeld)) << held.text.toStdString();
        EXPECT_EQ(held.colour, engine::kColourHeld);
        const engine::CellText notHeld = engine::decidePage(r, engine::normalise(notHeldPage(r), r.normalisation));
        EXPECT_EQ(notHeld.text, engine::kTextNotHeld);
    }
    // Adding or dropping a member of these families changes this count.
    EXPECT_EQ(members, 175);
}

class OfficeCityFamilyRuns : public Catalogues {};

TEST_F(OfficeCityFamilyRuns, MembersWithoutTheirTokenAreNamedAndSendNothing)
{
    http_.on("GET", "/KJL/SearchNew/SearchListC.csp", FixtureResponse::page("<span>3</span>건이검색되었습니다."));
    http_.on("GET", "/CJCIL/Search/SearchListC.csp", FixtureResponse::page("<span>3</span>건이 검색되었습니다."));
    auto hosts = allHosts();
    // The ten branch members share a token; the central library's is empty.
    hosts->set(QStringLiteral("청주시도서관"),
               engine::HostEntry{QStringLiteral("catalogue.invalid"), {{QStringLiteral("count"), QStringLiteral("K7Q2M9X4P1")}}, false});
    hosts->set(kCheongjuCentral,
               engine::HostEntry{QStringLiteral("catalogue.invalid"), {{QStringLiteral("count"), QString()}}, false});
    auto host = window({{QStringLiteral("89-7914-123-4"), QStringLiteral("한국사"), {}, {}, {}}},
                       {kKwangjin, kCheongju, kCheongjuCentral});
    run(host, hosts);

    // A single warning names every member missing its token. The check requires that 청주서원 does not
    // appear in it followed by a comma.
    ASSERT_EQ(host->warnings().size(), 1);
    EXPECT_TRUE(host->warnings().front().contains(kKwangjin));
    EXPECT_TRUE(host->warnings().front().contains(kCheongjuCentral));
    EXPECT_FALSE(host->warnings().front().contains(kCheongju + QLatin1Char(',')));
    // Failure text (the error mark), no request with an empty token.
    EXPECT_EQ(host->cell(1, host->columnOf(kKwangjin)), QStringLiteral("오류"));
    EXPECT_EQ(host->cell(1, host->columnOf(kCheongjuCentral)), QStringLiteral("오류"));
    EXPECT_EQ(host->cell(1, host->columnOf(kCheongju)), QStringLiteral("소장"));
    // Only 청주서원 sends a request, with the token as the COUNT query parameter.
    const auto sent = http_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/CJCIL/Search/SearchListC.csp");
    EXPECT_NE(sent[0].query.find("COUNT=K7Q2M9X4P1&"), std::string::npos) << sent[0].query;
}

TEST_F(OfficeCityFamilyRuns, TitleFormsFollowTheSearchOption)
{
    https_.on("POST", "/api/srch/bookSearch.do", FixtureResponse::page("<p>총게시물 2</p>"));
    const QString member = QStringLiteral("충청남도교육청학생교육문화원");
    // Option 0 and option 3 each run in a fresh window. clear drops the earlier option's recorded
    // request, so each run sees exactly one.
    for (int option : {0, 3}) {
        https_.clear();
        https_.on("POST", "/api/srch/bookSearch.do", FixtureResponse::page("<p>총게시물 2</p>"));
        // No ISBN, so the member searches with its title form.
        auto host = window({{QString(), QStringLiteral("한국사"), QStringLiteral("홍길동"), QStringLiteral("문학동네"),
                             QStringLiteral("2019-01-01")}},
                           {member});
        host->setSearchOption(option);
        run(host);
        EXPECT_EQ(host->cell(1, host->columnOf(member)), QStringLiteral("소장"));
        const auto sent = https_.requests();
        ASSERT_EQ(sent.size(), 1u);
        const std::string& body = sent[0].body;
        // "4.서명": author, publisher and year go out empty; the author keeps its blank.
        const bool all = option == 0;
        // In both options the author value starts with an encoded blank (+). The name follows it
        // only with option 0.
        EXPECT_EQ(body.find("searchAuthor=+%ED%99%8D") != std::string::npos, all) << body;
        EXPECT_EQ(body.find("searchAuthor=+&") != std::string::npos, !all) << body;
        EXPECT_EQ(body.find("searchYearStart=2019&searchYearEnd=2019") != std::string::npos, all) << body;
        // The title is sent in full under every option.
        EXPECT_NE(body.find("searchTitle=%ED%95%9C%EA%B5%AD%EC%82%AC&"), std::string::npos) << body;
    }
}
