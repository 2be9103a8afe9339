// The loopback open interface of the new-books lookups: its answer by item identifier.
#pragma once

#include "biblio_fixtures.h"
#include "httpfixture.h"

#include <QUrlQuery>

#include <chrono>

// 8936433679: one item; 0321125215: two items; 1162540648: error code 8; 1000000000:
// status 500; 2000000000: an error document of a wrong access key; 3000000000: status
// 403; 4000000000: a reply that is no XML; 5000000000: an error document of a server
// error; 6000000000: status 404; 8901234564: a total without items, dripping too slowly
// to be read in time; any other: no result.
inline testsupport::FixtureResponse newBookLookupAnswer(const testsupport::RecordedRequest& r)
{
    using testsupport::FixtureResponse;
    const QString id = QUrlQuery(QString::fromStdString(r.query)).queryItemValue(QStringLiteral("ItemId"));
    const auto xml = [](const QByteArray& body) {
        return FixtureResponse::page(body.toStdString(), "text/xml; charset=utf-8");
    };
    if (id == "8936433679")
        return xml(biblioFixture("lookup_one.xml"));
    if (id == "0321125215")
        return xml(biblioFixture("lookup_several.xml"));
    if (id == "1162540648")
        return xml("<error><errorCode>8</errorCode><errorMessage>없는 상품</errorMessage></error>");
    if (id == "1000000000")
        return FixtureResponse::page("busy", "text/plain", 500);
    if (id == "2000000000")
        return xml(biblioFixture("error.xml"));
    if (id == "3000000000")
        return FixtureResponse::page("forbidden", "text/plain", 403);
    if (id == "4000000000")
        return xml("not a reply");
    if (id == "5000000000")
        return xml("<error><errorCode>100</errorCode><errorMessage>서버 오류</errorMessage></error>");
    if (id == "6000000000")
        return FixtureResponse::page("no such page", "text/plain", 404);
    if (id == "8901234564") {
        FixtureResponse slow = xml("<object><totalResults>1</totalResults></object>");
        slow.dripInterval = std::chrono::milliseconds(400);
        return slow;
    }
    return xml(biblioFixture("search_none.xml"));
}
