// Store pages for the harvest tests, served by one loopback fixture that
// stands in for every site of the harvest (the paths differ by site).
#pragma once

#include "core/harvest/harvestsites.h"
#include "httpfixture.h"

#include <QString>

namespace testsupport {

// The bookstore's product page with the three sections (an empty text leaves
// the section out).
inline std::string bookstoreProductPage(const QString& contents, const QString& intro, const QString& review)
{
    QString page = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body>\n");
    if (!contents.isEmpty())
        page += QStringLiteral("<!-- *** s:목차 *** --><h2>목차</h2>\n%1<!-- *** //e:목차 *** -->\n").arg(contents);
    if (!intro.isEmpty())
        page += QStringLiteral("<!-- *** s:책소개 *** --><h2>책소개</h2>\n%1<!-- *** //e:책소개 *** -->\n").arg(intro);
    if (!review.isEmpty())
        page += QStringLiteral("<!-- *** s:출판사 서평 *** --><h2>출판사 서평</h2>\n%1<!-- *** //e:출판사 서평 *** -->\n")
                    .arg(review);
    return (page + QStringLiteral("</body></html>")).toStdString();
}

// The bookshop's search result page; empty texts leave their headings out.
inline std::string bookshopPage(const QString& synopsis, const QString& contents, const QString& reviews)
{
    QString page = QStringLiteral("<html><body>");
    if (!synopsis.isEmpty())
        page += QStringLiteral("<h2 style=\"font-size:12px\">Synopsis</h2><div id=\"biblio2_0\">%1</div>").arg(synopsis);
    if (!contents.isEmpty())
        page += QStringLiteral("<h2 style=\"font-size:12px\">Contents</h2><div id=\"biblio2_2\">%1</div>").arg(contents);
    if (!reviews.isEmpty())
        page += QStringLiteral("<h2 style=\"font-size:12px\">Reviews</h2><div id=\"%1\"><p>%2</p></div>")
                    .arg(contents.isEmpty() ? QStringLiteral("biblio2_2") : QStringLiteral("biblio2_3"), reviews);
    return (page + QStringLiteral("</body></html>")).toStdString();
}

inline std::string worldcatSearchPage(const QString& link)
{
    return QStringLiteral("<ol><li><a id=\"result-1\" href=\"%1\"><strong>A book</strong></a></li></ol>")
        .arg(link)
        .toStdString();
}

inline std::string worldcatRecordPage(const QString& summary, const QString& contents, const QString& synopsis)
{
    return QStringLiteral("<html><div id=\"summary\">%1 Read more...</div><table><tr><th>Contents:</th><td>%2</td></tr>"
                          "</table><div><p class=\"source\">Publisher Synopsis </p>%3</div></html>")
        .arg(summary, contents, synopsis)
        .toStdString();
}

// The store's mobile product page naming an image on the given image server.
inline std::string mobileProductPage(const QString& imagesHost, const QString& image)
{
    return QStringLiteral("<html><img src=\"http://%1/images/I/%2.jpg\"></html>").arg(imagesHost, image).toStdString();
}

inline std::string storeSearchPage(const QString& mediaHost, const QString& image)
{
    return QStringLiteral("<html><img srcset=\"https://%1/images/I/%2.jpg 1x, https://%1/images/I/%2_2x.jpg 2x\">"
                          "</html>")
        .arg(mediaHost, image)
        .toStdString();
}

inline FixtureResponse imageBytes(const std::string& bytes) { return FixtureResponse::page(bytes, "image/jpeg"); }

// Every site of the harvest at one fixture.
inline harvest::SiteHosts allSitesAt(const HttpFixture& fixture)
{
    const QString host = QStringLiteral("127.0.0.1:%1").arg(fixture.port());
    harvest::SiteHosts h;
    h.bookstore = h.bookstoreCovers = h.bookshop = h.worldcat = h.storefront = h.storefrontImages =
        h.storefrontMedia = host;
    return h;
}

// Routes a GET of path whose raw query contains text.
inline void onQueryHolding(HttpFixture& fixture, const std::string& path, const std::string& text,
                           FixtureResponse response)
{
    fixture.onMatch("GET", path, [text](const RecordedRequest& r) { return r.query.find(text) != std::string::npos; },
                    std::move(response));
}

// The bookstore's product pages, all with a table of contents; the page whose
// query holds heldQuery (every page when it is empty) waits until gate opens (at
// most five seconds).
template <class Gate>
void serveBookstoreHeldAt(HttpFixture& fixture, Gate& gate, const std::string& heldQuery, const QString& contents)
{
    fixture.onCall("GET", "/product/detailViewKor.laf", [&gate, heldQuery, contents](const RecordedRequest& r) {
        if (r.query.find(heldQuery) != std::string::npos)
            gate.waitOpen(std::chrono::seconds(5));
        return FixtureResponse::page(bookstoreProductPage(contents, {}, {}));
    });
}

} // namespace testsupport
