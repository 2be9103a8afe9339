/*
 * These tests cover the holders gateway: building its search address, reading holder names from a
 * detail page, and wording elapsed time. The search address is built from a bare host, an ISBN, a
 * publication date and a database choice. Names are read from the library_view links on a detail
 * page and joined into one string. Elapsed time is given in milliseconds.
 */
#include "core/holders/holdersgateway.h"

#include "holderpages.h"

#include <QUrlQuery>
#include <QVector>

#include <gtest/gtest.h>

TEST(HoldersGateway, IsbnAndYearAreSentPercentEncodedWithTheDatabaseTerms)
{
    struct Case {
        QString isbn, pubDate;
        holders::GatewayDatabase database;
        QString term2, year, kSel, gSel;
    };
    // The year is the first four characters of the date ("2015-03-01" gives "2015"); a shorter
    // date such as "19", or an empty one, stays as it is. The database sets k_sel and g_sel. An
    // ISBN carrying "&db_no=9" stays one value and adds no second db_no item.
    const QVector<Case> cases = {
        {"89-7914-123-4", "2015-03-01", holders::GatewayDatabase::National, "89-7914-123-4", "2015", "0!", ""},
        {"9788965700036", "", holders::GatewayDatabase::Universities, "9788965700036", "", "1!", "1!"},
        {"978 89&db_no=9", "19", holders::GatewayDatabase::National, "978 89&db_no=9", "19", "0!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.isbn.toStdString());
        // The authority is given without a scheme, and "http" is added.
        const QUrl url = holders::gatewayQuery("gw.example:8080", c.isbn, c.pubDate, c.database);
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), "http");
        EXPECT_EQ(url.authority(), "gw.example:8080");
        EXPECT_EQ(url.path(), holders::kGatewayPath);
        const QUrlQuery q(url);
        EXPECT_EQ(q.queryItemValue("term_2", QUrl::FullyDecoded), c.term2);
        EXPECT_EQ(q.queryItemValue("type2_term1[]", QUrl::FullyDecoded), c.year);
        EXPECT_EQ(q.queryItemValue("type2_term2[]", QUrl::FullyDecoded), c.year);
        EXPECT_EQ(q.allQueryItemValues("db_no", QUrl::FullyDecoded), QStringList{"0"});
        EXPECT_EQ(q.queryItemValue("k_sel", QUrl::FullyDecoded), c.kSel);
        EXPECT_EQ(q.queryItemValue("g_sel", QUrl::FullyDecoded), c.gSel);
        EXPECT_EQ(q.allQueryItemValues("use[]", QUrl::FullyDecoded),
                  (QStringList{"@attr 1=4", "@attr 1=7", "@attr 1=8"}));
        EXPECT_EQ(q.queryItemValue("type2_use1[]", QUrl::FullyDecoded), "@attr 2=4 @attr 1=31");
        EXPECT_EQ(q.queryItemValue("type2_use2[]", QUrl::FullyDecoded), "@attr 2=2 @attr 1=31");
    }
    // The whole address as sent, byte for byte: the values percent-encoded with only the
    // unreserved marks kept, the blank as "%20".
    EXPECT_EQ(holders::gatewayQuery("gw.example", "978 89~*'!+&=가%", "20(1", holders::GatewayDatabase::National)
                  .toEncoded()
                  .toStdString(),
              "http://gw.example/kolisnet/z-client/do_search.php?use[]=@attr%201=4&term_1=&operator[]=@and"
              "&use[]=@attr%201=7&term_2=978%2089~%2A%27%21%2B%26%3D%EA%B0%80%25&operator[]=@and"
              "&use[]=@attr%201=8&term_3=&type2_term1[]=20%281&type2_term2[]=20%281"
              "&type2_use1[]=@attr%202=4%20@attr%201=31&type2_use2[]=@attr%202=2%20@attr%201=31"
              "&db_no=0&flag=0&k_sel=0!&g_sel=");
    // A hyphenated ISBN keeps its hyphens in the address as sent.
    EXPECT_TRUE(holders::gatewayQuery("h", "89-7914-123-4", "2015", holders::GatewayDatabase::National).toEncoded().contains("term_2=89-7914-123-4&"));
}

TEST(HoldersGateway, HoldingLinesBecomeCommaSeparatedNames)
{
    struct Case {
        const char* name;
        QString html;
        QString expected;
    };
    // Each line with a library_view link gives its anchor text, and the names are joined with ",".
    // The blank between the li and a tags stays with the name, so "A 도서관" and " B" give "A 도서관,
    // B". The line "x" has no link and adds nothing. A stray ">" turns into a blank next to the
    // existing blank, which gives "  C".
    const QVector<Case> cases = {
        {"three holders, one quoted, nested tags", testsupport::kHeldDetail, testsupport::kHeldResult},
        {"no holding lines", "<html><body>\n<p>없음</p>\n</body></html>", ""},
        {"empty page", "", ""},
        {"CRLF lines and blanks kept",
         "<li><a href=\"javascript:library_view(1)\">A 도서관</a></li>\r\n"
         "x\r\n<li> <a href=\"javascript:library_view(2)\">B</a></li>\r\n",
         "A 도서관, B"},
        {"stray '>' before the first tag becomes a blank",
         "> <a href=\"javascript:library_view(3)\">C</a>", "  C"},
        {"a link without a name gives an empty name between commas",
         "<a href=\"javascript:library_view(1)\">A</a>\n<a href=\"javascript:library_view(2)\"></a>\n"
         "<a href=\"javascript:library_view(3)\">C</a>",
         "A,,C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holders::holdersFromDetailPage(c.html), c.expected);
    }
}

// The format is days, then HH:MM:SS, then the leftover milliseconds, unpadded. So 65005 ms gives 1
// min 5 s and ".5", and one day plus 2 h plus 123 ms gives "1 days, 02:00:00.123".
TEST(HoldersGateway, ElapsedTimeText)
{
    EXPECT_EQ(holders::elapsedText(0), "0 days, 00:00:00.0");
    EXPECT_EQ(holders::elapsedText(65005), "0 days, 00:01:05.5");
    EXPECT_EQ(holders::elapsedText(86400000LL + 2 * 3600000 + 123), "1 days, 02:00:00.123");
}
