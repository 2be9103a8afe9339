// Reading the open interface's replies: character sets, totals, items and their cleaning.
#include "biblio_fixtures.h"
#include "core/biblio/replyreader.h"
#include "core/biblio/resultgrid.h"
#include "core/text/codepage.h"
#include "core/text/rfc822date.h"

#include <gtest/gtest.h>

using namespace biblio;

TEST(ReplyReader, OneItemWithBookinfo)
{
    // The second argument is the charset named by the reply's header. Without it, the body's
    // declaration decides.
    const OpenInterfaceReply reply = OpenInterfaceReply::parse(biblioFixture("lookup_one.xml"), "utf-8");
    EXPECT_EQ(reply.totalResults(), 1);
    ASSERT_EQ(reply.itemCount(), 1);
    const BookstoreItem it = reply.item(0, SubtitleSource::BookinfoOnly);
    EXPECT_EQ(it.title, "채식주의자 한강 연작소설");  // bold marks in either case
    EXPECT_EQ(it.author, "한강 지음");
    EXPECT_EQ(it.publisher, "창비");
    EXPECT_EQ(it.subTitle, "연작 소설");  // the bookinfo value wins
    EXPECT_EQ(it.originalTitle, "The Vegetarian");
    EXPECT_EQ(it.pubDate, "20071030");
    EXPECT_EQ(it.itemPage, "247");
    EXPECT_EQ(it.description, "<p>한강의 첫 연작소설</p>");  // other markup stays
    EXPECT_EQ(it.toc, "<p>채식주의자</p><br><p>몽고반점</p>");
    EXPECT_EQ(it.categoryName, "국내도서>소설/시/희곡>한국소설>2000년대 한국소설");
    EXPECT_EQ(reply.item(0, SubtitleSource::ItemThenBookinfo).subTitle, "연작 소설");

    // The number column stays empty. The ISBN column takes the first argument, and the other
    // columns come from the item.
    const QStringList row = resultRow("8936433679", it);
    ASSERT_EQ(row.size(), kResultColumns);
    EXPECT_EQ(row[colNo], "");
    EXPECT_EQ(row[colIsbn], "8936433679");
    EXPECT_EQ(row[colIsbn13], "9788936433673");
    EXPECT_EQ(row[colPriceSales], "10800");
    EXPECT_EQ(row[colPriceStandard], "12000");
    EXPECT_EQ(row[colCover], "http://image.example/product/cover.jpg");
    EXPECT_EQ(row[colCategoryId], "50993");
    EXPECT_EQ(resultHeaders().size(), kResultColumns);
}

TEST(ReplyReader, SeveralItemsEachWithItsOwnBookinfo)
{
    const OpenInterfaceReply reply = OpenInterfaceReply::parse(biblioFixture("lookup_several.xml"));
    EXPECT_EQ(reply.totalResults(), 2);
    // Only item elements are hits; the element between them is not.
    ASSERT_EQ(reply.itemCount(), 2);
    // Lists the ISBN of each item in document order.
    EXPECT_EQ(reply.itemIsbns(), QStringList({"0321125215", "8936433680"}));

    const BookstoreItem first = reply.item(0, SubtitleSource::ItemThenBookinfo);
    EXPECT_EQ(first.itemPage, "560");
    EXPECT_EQ(first.toc, "   목차 없는 상품입니다.\n      ") << "the no-contents note as sent";
    EXPECT_EQ(first.subTitle, "") << "bookinfo without subTitle";

    const BookstoreItem second = reply.item(1, SubtitleSource::ItemThenBookinfo);
    // Each item reads only its own bookinfo, so the first item's page count and contents do not
    // carry over.
    EXPECT_EQ(second.itemPage, "") << "the first item's bookinfo is not the second's";
    EXPECT_EQ(second.toc, "");
    // ItemThenBookinfo takes the item's own subtitle with its bold marks kept. BookinfoOnly
    // ignores it and gives the empty text.
    EXPECT_EQ(second.subTitle, "둘째 <b>부제</b>") << "the item's own subtitle, as sent";
    EXPECT_EQ(reply.item(1, SubtitleSource::BookinfoOnly).subTitle, "");
    // An index past the last item throws ReplyError rather than returning an empty item.
    EXPECT_THROW(reply.item(2, SubtitleSource::BookinfoOnly), ReplyError);
}

TEST(ReplyReader, NoHitsAndErrorReplies)
{
    const OpenInterfaceReply none = OpenInterfaceReply::parse(biblioFixture("search_none.xml"));
    EXPECT_EQ(none.totalResults(), 0);
    EXPECT_EQ(none.itemCount(), 0);
    EXPECT_THROW(none.item(0, SubtitleSource::BookinfoOnly), ReplyError);

    // An error reply parses without throwing. Its code and message can be read, but asking it for
    // a total throws.
    const OpenInterfaceReply error = OpenInterfaceReply::parse(biblioFixture("error.xml"));
    EXPECT_EQ(error.rootName(), "error");
    EXPECT_EQ(error.errorCode(), "1");
    EXPECT_EQ(error.errorMessage(), "잘못된 TTBKey 입니다.");
    EXPECT_THROW(error.totalResults(), ReplyError);

    // A body that is not XML, or is empty, throws when parsed. A non-numeric or empty total throws
    // only when it is read.
    EXPECT_THROW(OpenInterfaceReply::parse("<html><body>Server Error"), ReplyError);
    EXPECT_THROW(OpenInterfaceReply::parse(""), ReplyError);
    EXPECT_THROW(OpenInterfaceReply::parse("<object><totalResults>many</totalResults></object>").totalResults(),
                 ReplyError);
    EXPECT_THROW(OpenInterfaceReply::parse("<object><totalResults></totalResults></object>").totalResults(),
                 ReplyError);
}

TEST(ReplyReader, CharsetFromHeaderThenDeclarationThenUtf8)
{
    const QByteArray cp949 = biblioFixture("lookup_cp949.xml");
    const QByteArray utf8 = biblioFixture("lookup_utf8.xml");
    const QString korean = QStringLiteral("똠방각하 한국어 제목");
    // A header naming a known charset is returned as given, letter case kept. An unknown name
    // counts as no header, and the declaration decides.
    const struct {
        const QByteArray* body;
        const char* header;
        const char* expectedCharset;
    } cases[] = {
        {&cp949, "", "euc-kr"},              // the declaration
        {&cp949, "EUC-KR", "EUC-KR"},        // the header
        {&cp949, "ks_c_5601-1987", "ks_c_5601-1987"},
        {&cp949, "no-such-set", "euc-kr"},   // an unknown header name counts as none
        {&utf8, "", "utf-8"},
        {&utf8, "utf-8", "utf-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replyCharset(*c.body, c.header).toStdString(), c.expectedCharset) << c.header;

    EXPECT_EQ(OpenInterfaceReply::parse(cp949).item(0, SubtitleSource::BookinfoOnly).title, korean);
    EXPECT_EQ(OpenInterfaceReply::parse(cp949, "euc-kr").item(0, SubtitleSource::BookinfoOnly).title, korean);
    EXPECT_EQ(OpenInterfaceReply::parse(utf8).item(0, SubtitleSource::BookinfoOnly).title, "한국어 제목 ①");
    // The header wins over the declaration: a UTF-8 reply that declares euc-kr.
    QByteArray mislabelled = utf8;
    // The body now declares euc-kr, but the utf-8 header still decodes it correctly.
    mislabelled.replace("utf-8", "euc-kr");
    EXPECT_EQ(OpenInterfaceReply::parse(mislabelled, "utf-8").item(0, SubtitleSource::BookinfoOnly).title,
              "한국어 제목 ①");
    // Without header and declaration: UTF-8 (a byte-order mark included).
    EXPECT_EQ(decodeReply("\xEF\xBB\xBF<a>\xED\x95\x9C</a>", ""), "<a>한</a>");
    EXPECT_EQ(decodeReply("<a>\xED\x95\x9C</a>", ""), "<a>한</a>");
}

TEST(ReplyReader, PublicationDatesAndBoldMarks)
{
    // The date part is written as yyyyMMdd exactly as sent, ignoring the offset, so 23:59:59 +0900
    // stays on the same day. An unreadable or empty date gives the same fallback digits.
    const struct {
        const char* in;
        const char* out;
    } dates[] = {
        {"Mon, 10 Sep 2007 00:00:00 GMT", "20070910"},
        {"Mon, 07 Oct 2019 23:59:59 +0900", "20191007"},
        {"Mon, 07 Okt 2019 00:00:00 GMT", "18991230"},  // no English month: no date
        {"", "18991230"},
    };
    for (const auto& d : dates)
        EXPECT_EQ(pubDateDigits(d.in).toStdString(), d.out) << d.in;
    // A well-formed date that cannot exist throws instead of giving the fallback digits.
    EXPECT_THROW(pubDateDigits("Mon, 31 Feb 2019 00:00:00 GMT"), DateEncodeError);
    // A date that cannot exist makes the whole item fail.
    EXPECT_THROW(OpenInterfaceReply::parse("<o><item><pubDate>Mon, 31 Feb 2019 00:00:00 GMT</pubDate></item></o>")
                     .item(0, SubtitleSource::BookinfoOnly),
                 DateEncodeError);

    // The contents reach the bookstore grid without the note that there are none; any
    // other text, one that merely holds the note included, stays as sent.
    const auto contents = [](const char* text) {
        const BookstoreItem it =
            OpenInterfaceReply::parse(QByteArray("<o><item><bookinfo><toc>") + text + "</toc></bookinfo></item></o>")
                .item(0, SubtitleSource::BookinfoOnly);
        // The XML parser turns the "\r\n" in the text into "\n", so the expected toc is normalised
        // the same way.
        EXPECT_EQ(it.toc, QString::fromUtf8(text).replace("\r\n", "\n")) << "the item keeps the toc as sent";
        return resultRow(QString(), it)[colToc];
    };
    // The note is removed only when the trimmed text is the note alone, in either spelling. Text
    // around it keeps it.
    EXPECT_EQ(contents(" 목차가 없는 상품입니다.\r\n"), "");
    EXPECT_EQ(contents("\t목차 없는 상품입니다. "), "");
    EXPECT_EQ(contents("1장 목차 없는 상품입니다."), "1장 목차 없는 상품입니다.");
    EXPECT_EQ(contents(" 1장\n"), " 1장\n") << "kept as received";

    // Only b tags are removed, in either case. Every other tag stays.
    EXPECT_EQ(removeBoldMarks("<B>C</B>++ <b>입문</b> <i>x</i> <br>"), "C++ 입문 <i>x</i> <br>");
}
