// Cutting the harvested items out of pages, by the sites' marker tables.
#include "core/harvest/harvestsites.h"
#include "core/harvest/sections.h"

#include <gtest/gtest.h>

using namespace harvest;

namespace {

// bookstorePage builds a page with three marked regions (contents, introduction, publisher
// review), each between its "s:" start comment and its "//e:" end comment. Arguments fill them in
// order, so a case passes {} for the regions it does not use. The multi-argument arg() fills all
// three placeholders in one pass.
QString bookstorePage(const QString& contents, const QString& intro, const QString& review)
{
    return QStringLiteral("<html><body>\n<!-- *** s:목차 *** -->%1<!-- *** //e:목차 *** -->\n"
                          "<!-- *** s:책소개 *** -->%2<!-- *** //e:책소개 *** -->\n"
                          "<!-- *** s:출판사 서평 *** -->%3<!-- *** //e:출판사 서평 *** -->\n</body></html>")
        .arg(contents, intro, review);
}

} // namespace

// The expectations show what a cut does. Tags are stripped, and each <br> or newline ends a line,
// joined with CRLF. Blanks around a line are trimmed. The heading line, the link line and a lone
// "<" line are dropped. Text saying there are no contents, or only drop words, gives an empty
// result. A missing start marker, a missing end marker, or an end marker before the start marker
// also gives an empty result.
TEST(BookstoreSections, CutCleanedAndFiltered)
{
    struct Case {
        const char* name;
        // Held by reference to the object the site function returns, so each case uses the same
        // marker table the production code uses.
        const BookstoreSection& section;
        // A whole page, built by bookstorePage or written out by hand for the marker-order cases.
        QString page;
        // CRLF-joined lines, or an empty QString when nothing should be cut.
        QString expected;
    } cases[] = {
        {"contents", bookstoreContents(),
         bookstorePage(QStringLiteral("\n<div class=\"box\"><h2>목차</h2>\n<div>1장 <b>시작</b><br>2장 중간<br>  3장 끝 "
                                      "</div>\n<a href=\"#top\">위로</a>\n<\n"),
                       {}, {}),
         QStringLiteral("1장 시작\r\n2장 중간\r\n3장 끝")},
        {"contents saying there are none", bookstoreContents(),
         bookstorePage(QStringLiteral("<h2>목차</h2>\n<p>목차가 없습니다.</p>"), {}, {}), QString()},
        {"contents of blanks and drop words only", bookstoreContents(),
         bookstorePage(QStringLiteral("\n 목차 \n\n위로\n"), {}, {}), QString()},
        {"introduction with a movie caption", bookstoreIntroduction(),
         bookstorePage({},
                       QStringLiteral("\n<dl><dt class=\"title\">책소개</dt>\n<dd class=\"content\">좋은 책.<br>둘째 "
                                      "줄</dd></dl>\n<p class=\"content_add\">\n동영상 캡션\n뒷줄\n"
                                      "* 출판사의 사정에 따라 서비스가 변경 또는 중지될 수 있습니다.\n"),
                       {}),
         QStringLiteral("좋은 책.\r\n둘째 줄\r\n뒷줄")},
        {"movie marker as the last line", bookstoreIntroduction(),
         bookstorePage({}, QStringLiteral("본문\n<p class=\"content_add\">\n"), {}), QStringLiteral("본문")},
        {"movie marker sharing its line stays", bookstoreIntroduction(),
         bookstorePage({}, QStringLiteral("본문\n<p class=\"content_add\"> 캡션\n다음"), {}),
         QStringLiteral("본문\r\n#Movie_intro# 캡션\r\n다음")},
        {"review from the more link on", bookstoreReview(),
         bookstorePage({}, {},
                       QStringLiteral("<h2>출판사 서평</h2>앞부분\n<a href=\"#\" class=\"btn_small btn_more\">더보기</a>\n"
                                      "<b>서평 본문</b><br>둘째 줄\n<a>닫기</a>\n")),
         QStringLiteral("서평 본문\r\n둘째 줄")},
        {"review without the link", bookstoreReview(),
         bookstorePage({}, {}, QStringLiteral("<h2>출판사 서평</h2>\n본문<br>끝")), QStringLiteral("본문\r\n끝")},
        {"missing start marker", bookstoreReview(), QStringLiteral("<!-- *** //e:출판사 서평 *** -->본문"), QString()},
        {"start marker without end marker", bookstoreContents(),
         QStringLiteral("<!-- *** s:목차 *** -->1장\n2장"), QString()},
        {"end marker before the start marker", bookstoreContents(),
         QStringLiteral("<!-- *** //e:목차 *** --><!-- *** s:목차 *** -->1장<!-- *** //e:목차 *** -->"), QString()},
    };
    // In the introduction cases, a content_add paragraph that is alone on its line drops itself
    // and the caption line after it, but later lines stay. The asterisk notice line is dropped
    // too. When text shares the marker's line, the marker becomes "#Movie_intro#" and the line
    // stays. A review keeps only the text after the more link, when that link is present.
    for (const Case& c : cases)
        EXPECT_EQ(cutBookstoreSection(c.page, c.section), c.expected) << c.name;
}

// The bookshop page puts each section in a div whose id follows an h2 heading. The record page
// marks its sections by an id, a table heading and a source paragraph.
TEST(ForeignSections, BookshopAndUnionCatalogue)
{
    const QString bookshop = QStringLiteral(
        "<h2 style=\"font-size:12px\">Synopsis</h2><div id=\"biblio2_0\"><p>A <i>fine</i> book.</p></div>"
        "<h2 style=\"font-size:12px\">Contents</h2><div id=\"biblio2_2\"><table><tr><td>One</td></tr><tr><td>Two"
        "</td></tr></table></div>"
        "<h2 style=\"font-size:12px\">Reviews</h2><div id=\"biblio2_3\"><p>Great&nbsp;read<br />Be the first to "
        "write a customer review</p></div>");
    EXPECT_EQ(cutForeignSection(bookshop, bookshop::introduction()), QStringLiteral("A fine book."));
    // Each table row becomes one line.
    EXPECT_EQ(cutForeignSection(bookshop, bookshop::contents()), QStringLiteral("One\r\nTwo"));
    // "&nbsp;" vanishes with no blank left in its place. The cut ends before the invitation to
    // write a review, so the <br /> before that invitation leaves no empty line.
    EXPECT_EQ(cutForeignSection(bookshop, bookshop::review(true)), QStringLiteral("Greatread"));

    // Without the Contents heading the review starts at the biblio2_2 attribute; its
    // tag's ">" stays when no "<" follows it.
    EXPECT_EQ(cutForeignSection(QStringLiteral("<div id=\"biblio2_2\">Nice</div>"), bookshop::review(false)),
              QStringLiteral(">Nice"));
    // When a tag follows, the stray ">" is removed together with it.
    EXPECT_EQ(cutForeignSection(QStringLiteral("<div id=\"biblio2_2\"><p>Nice</p></div>"), bookshop::review(false)),
              QStringLiteral("Nice"));

    const QString record = QStringLiteral(
        "<div id=\"summary\">A summary. Read more...</div>"
        "<tr><th>Contents:</th><td>Part 1<br/>Part 2</td></tr>"
        "<p class=\"source\">Publisher Synopsis </p>Loved it<br />&nbsp;Read more...</div>");
    // The summary stops before "Read more...", and the blank in front of it is trimmed.
    EXPECT_EQ(cutForeignSection(record, worldcat::summary()), QStringLiteral("A summary."));
    EXPECT_EQ(cutForeignSection(record, worldcat::contents()), QStringLiteral("Part 1\r\nPart 2"));
    // The cut starts after the source paragraph. The trailing "&nbsp;Read more..." is removed.
    EXPECT_EQ(cutForeignSection(record, worldcat::publisherSynopsis()), QStringLiteral("Loved it"));
    EXPECT_EQ(cutForeignSection(QStringLiteral("<p>no markers</p>"), worldcat::summary()), QString());
}

// recordPath reads the href of the result-1 anchor and turns "&amp;" into "&". It accepts only a
// path that starts with "/" and contains no blank or quote. An absolute address, a relative path,
// an empty link, or a page with no such anchor each give an empty result.
TEST(ForeignSections, RecordLinkFollowedOnlyOnTheSite)
{
    const auto page = [](const QString& link) {
        return QStringLiteral("<a id=\"result-1\" href=\"%1\"><strong>Title</strong></a>").arg(link);
    };
    EXPECT_EQ(worldcat::recordPath(page(QStringLiteral("/title/123?referer=br&amp;ht=edition"))),
              QStringLiteral("/title/123?referer=br&ht=edition"));
    for (const QString& link : {QStringLiteral("http://elsewhere.example/x"), QStringLiteral("title/1"), QString(),
                                QStringLiteral("/a b"), QStringLiteral("/a\"onclick=")})
        EXPECT_TRUE(worldcat::recordPath(page(link)).isEmpty()) << link.toStdString();
    EXPECT_TRUE(worldcat::recordPath(QStringLiteral("<p>no results</p>")).isEmpty());
}

// imageAddress returns the first address that starts with the given prefix and ends in ".jpg". An
// address on another host is skipped, and the second match is ignored. A ".png", or a blank or
// quote before ".jpg", gives an empty result.
TEST(ImageAddresses, OnlyTheConfiguredImageServer)
{
    const QString prefix = mobileImagePrefix(QStringLiteral("img.example"));
    const QString mobile = QStringLiteral("<img src=\"http://other.example/images/I/x.jpg\">"
                                          "<img src=\"http://img.example/images/I/51abc.jpg\">"
                                          "<img src=\"http://img.example/images/I/second.jpg\">");
    EXPECT_EQ(imageAddress(mobile, prefix), QStringLiteral("http://img.example/images/I/51abc.jpg"));
    EXPECT_TRUE(imageAddress(QStringLiteral("http://img.example/images/I/nojpg.png"), prefix).isEmpty());
    EXPECT_TRUE(imageAddress(QStringLiteral("http://img.example/images/I/a b\">.jpg"), prefix).isEmpty());

    const QString marker = mediaImageMarker(QStringLiteral("m.example"));
    const QString search = QStringLiteral("<img srcset=\"https://m.example/images/I/71x.jpg 1x, "
                                          "https://m.example/images/I/71y.jpg 2x\">");
    // With kMediaMarkerLead it reads a srcset and takes only the first candidate, up to the blank
    // before "1x".
    EXPECT_EQ(imageAddress(search, marker, kMediaMarkerLead), QStringLiteral("https://m.example/images/I/71x.jpg"));

    // The 978 prefix and the old check digit go. The ISBN-10 check digit is computed over
    // 896570003 with weights 10 down to 2: the sum is 292, 292 mod 11 is 6, and 11 − 6 gives 5.
    EXPECT_EQ(storefrontIsbn10(QStringLiteral("9788965700036")), QStringLiteral("8965700035"));
    // Input that is too short, a lone "0", or input with a non-digit gives an empty result.
    EXPECT_TRUE(storefrontIsbn10(QStringLiteral("12345")).isEmpty());
    EXPECT_TRUE(storefrontIsbn10(QStringLiteral("0")).isEmpty());
    EXPECT_TRUE(storefrontIsbn10(QStringLiteral("97889A5700036")).isEmpty());
}

TEST(SiteAddresses, PathsAndQueries)
{
    EXPECT_EQ(bookstoreProductUrl(QStringLiteral("h"), QStringLiteral("9788965700036")),
              QStringLiteral("http://h/product/detailViewKor.laf?mallGb=KOR&ejkGb=KOR&barcode=9788965700036"
                             "&orderClick=LAH&Kc="));
    // The cover directory is the last three digits of the ISBN, here "036".
    EXPECT_EQ(bookstoreCoverUrl(QStringLiteral("i"), QStringLiteral("9788965700036")),
              QStringLiteral("http://i/images/book/xlarge/036/x9788965700036.jpg"));
    // A value shorter than three characters is used whole as the directory.
    EXPECT_EQ(bookstoreCoverUrl(QStringLiteral("i"), QStringLiteral("0")), QStringLiteral("http://i/images/book/xlarge/0/x0.jpg"));
    EXPECT_EQ(bookshopJacketUrl(QStringLiteral("b"), QStringLiteral("9781682505267")),
              QStringLiteral("http://b/images/jackets/l/81/9781682505267.jpg"));
    // The colons of "bn:" and "x0:" are sent as "%3A".
    EXPECT_EQ(worldcatSearchUrl(QStringLiteral("w"), QStringLiteral("9781682505267")),
              QStringLiteral("http://w/search?q=bn%3A9781682505267&fq=x0%3Abook&qt=advanced&dblist=638"));
    EXPECT_EQ(storefrontMobileUrl(QStringLiteral("a"), QStringLiteral("1682505267")),
              QStringLiteral("http://a/gp/aw/d/1682505267/ref=mw_dp_img_z?is=l"));
    // A blank, slash or question mark is percent-encoded in both the path segment and the k value.
    EXPECT_EQ(storefrontSearchUrl(QStringLiteral("a"), QStringLiteral("97 8/?")),
              QStringLiteral("https://a/97%208%2F%3F/s?k=97%208%2F%3F&rh=n%3A283155"));
}
