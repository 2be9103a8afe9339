// The store address table: every pane's address for an ISBN and for a keyword that
// holds the characters addresses treat specially, the form post body, and how the
// typed entries become the search ISBN and keyword.
#include "core/stores/storetable.h"

#include <gtest/gtest.h>

using namespace stores;

namespace {

// Hosts as the host table would give them: "<key without store->.test".
engine::HostTable testHosts()
{
    engine::HostTable table;
    for (const StorePane& p : storePanes()) {
        engine::HostEntry e;
        // The host key loses its first six characters, the "store-" prefix, so "store-kyobo"
        // becomes "kyobo.test", the host every expected address for pane 1 begins with.
        e.host = QString::fromLatin1(p.hostKey).mid(6) + QStringLiteral(".test");
        // The entry is filed under the full, unshortened key, which is what hostOf and tabHosts
        // look it up by.
        table.set(QString::fromLatin1(p.hostKey), e);
    }
    return table;
}

// Gives the test host of a pane by its number.
QString hostOf(int pane)
{
    // Rebuilds the whole table on every call and dereferences the lookup at once, which works
    // because testHosts makes an entry for every pane that storePanes() lists.
    return testHosts().find(QString::fromLatin1(storePane(pane).hostKey))->host;
}

// One row of the address table: what each pane must produce for the fixed ISBN and for the keyword
// made from kKeywordEntry.
struct PaneCase {
    // The pane number, which must also equal the pane field of storePane(pane).
    int pane;
    const char* isbn;     // the address for 9788936433673 (null: a lookup pane)
    const char* keyword;  // the address for the keyword below
};

// Blanks and control characters around it go; inside, the blank, "&", "#", "+", "%",
// Korean text and "~" must all arrive as typed.
const QString kKeywordEntry = QStringLiteral(" \t a b&c#d+e%f 토지~ \x01");

// One case per pane, 1 to 14 in order, and their count must match kPaneCount. The keyword column
// shows three escaping rules applied to the same keyword. Pane 2 form-encodes it (blank as "+",
// "~" as %7E). Pane 4 gives 토지 its code page 949 bytes %C5%E4%C1%F6. The others use UTF-8 with %20
// for the blank and leave "~" bare. Pane 1's keyword address carries no query because its keyword
// is sent in the post body.
const PaneCase kCases[] = {
    {1, "http://kyobo.test/product/detailViewKor.laf?mallGb=KOR&ejkGb=KOR&linkClass=010327&barcode=9788936433673",
     "http://kyobo.test/search/SearchCommonMain.jsp"},
    {2, nullptr,
     "http://youngpoong.test/search.yp?c1=&c2=&c3=&d_author=&d_body=&d_cusnme=&d_isbn=&d_title=&detailchk=&detailchk=&e_price=&e_pubdt=&idx=&max_price=&notSoldOut=Y&order=&pageIdx=total&pubdt=&query=a+b%26c%23d%2Be%25f+%ED%86%A0%EC%A7%80%7E&research_chk=&rowNum=20&s_price=&s_pubdt=&searchField=&sortField=&tempColQuery="},
    {3, "http://bandinlunis.test/search/search.do?q=9788936433673&v=&s=&l=20&o=0&ps=&pt=&ct=&pq=",
     "http://bandinlunis.test//search/search.do?akcOn=true&q=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&tabCode=TOTAL"},
    {4, nullptr,
     "http://yes24.test/searchcorner/Search?keywordAd=&keyword=&domain=ALL&qdomain=%C0%FC%C3%BC&Wcode=001_005&query=a%20b%26c%23d%2Be%25f%20%C5%E4%C1%F6~"},
    {5, "http://aladin.test/search/wsearchresult.aspx?SearchTarget=All&SearchWord=9788936433673&x=31&y=24",
     "http://aladin.test/search/wsearchresult.aspx?SearchTarget=All&SearchWord=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&x=31&y=24"},
    {6, "http://interpark-books.test/dsearch/book.jsp?sch=all&sc.shopNo=&bookblockname=s_main&booklinkname=s_main&bid1=w_bgnb&bid2=bwel&bid3=Search&bid4=Input&query=9788936433673",
     "http://interpark-books.test/dsearch/book.jsp?sch=all&sc.shopNo=&bookblockname=s_main&booklinkname=s_main&bid1=w_bgnb&bid2=bwel&bid3=Search&bid4=Input&query=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~"},
    {7, "http://amazon-us.test/gp/search/ref=sr_adv_b/?search-alias=stripbooks&unfiltered=1&field-keywords=&field-author=&field-title=&field-isbn=9788936433673&field-publisher=&node=&field-p_n_condition-type=&p_n_feature_browse-bin=&field-subject=&field-language=&field-dateop=During&field-datemod=&field-dateyear=&sort=relevanceexprank&Adv-Srch-Books-Submit.x=30&Adv-Srch-Books-Submit.y=13",
     "http://amazon-us.test/gp/search/ref=sr_adv_b/?search-alias=stripbooks&unfiltered=1&field-keywords=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&field-author=&field-title=&field-isbn=&field-publisher=&node=&field-p_n_condition-type=&p_n_feature_browse-bin=&field-subject=&field-language=&field-dateop=During&field-datemod=&field-dateyear=&sort=relevanceexprank&Adv-Srch-Books-Submit.x=30&Adv-Srch-Books-Submit.y=13"},
    {8, "http://amazon-cn.test/gp/search/ref=sr_adv_b/?search-alias=stripbooks&unfiltered=1&field-title=&field-author=&field-keywords=&field-isbn=9788936433673&field-publisher=&node=&field-price=&field-pct-off=&field-condition-type=&field-binding_browse-bin=&field-dateyear=&field-datemod=&field-dateop=&sort=relevancerank&imageField.x=31&imageField.y=17&__mk_zh_CN=%E4%BA%9A%E9%A9%AC%E9%80%8A%E7%BD%91%E7%AB%99",
     "http://amazon-cn.test/gp/search/ref=sr_adv_b/?search-alias=stripbooks&unfiltered=1&field-title=&field-author=&field-keywords=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&field-isbn=&field-publisher=&node=&field-price=&field-pct-off=&field-condition-type=&field-binding_browse-bin=&field-dateyear=&field-datemod=&field-dateop=&sort=relevancerank&imageField.x=31&imageField.y=17&__mk_zh_CN=%E4%BA%9A%E9%A9%AC%E9%80%8A%E7%BD%91%E7%AB%99"},
    {9, "http://amazon-jp.test/gp/search/ref=sr_adv_b/?page_nav_name=%E6%9C%AC%E3%83%BB%E3%82%B3%E3%83%9F%E3%83%83%E3%82%AF%E3%83%BB%E9%9B%91%E8%AA%8C&__mk_ja_JP=%E3%82%AB%E3%82%BF%E3%82%AB%E3%83%8A&unfiltered=1&search-alias=stripbooks&node=&field-title=&field-author=&field-keywords=&field-isbn=9788936433673&field-publisher=&field-is_prime=1&Adv-Srch-Books-Submit=",
     "http://amazon-jp.test/gp/search/ref=sr_adv_b/?page_nav_name=%E6%9C%AC%E3%83%BB%E3%82%B3%E3%83%9F%E3%83%83%E3%82%AF%E3%83%BB%E9%9B%91%E8%AA%8C&__mk_ja_JP=%E3%82%AB%E3%82%BF%E3%82%AB%E3%83%8A&unfiltered=1&search-alias=stripbooks&node=&field-title=&field-author=&field-keywords=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&field-isbn=&field-publisher=&field-is_prime=1&Adv-Srch-Books-Submit="},
    {10, "http://amazon-de.test/gp/search/ref=sr_adv_b/?__mk_de_DE=%C3%85M%C3%85Z%C3%95%C3%91&search-alias=stripbooks&unfiltered=1&field-keywords=&field-author=&field-title=&field-isbn=9788936433673&field-publisher=&node=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&emi=&sort=relevancerank&Adv-Srch-Books-Submit.x=48&Adv-Srch-Books-Submit.y=15",
     "http://amazon-de.test/gp/search/ref=sr_adv_b/?__mk_de_DE=%C3%85M%C3%85Z%C3%95%C3%91&search-alias=stripbooks&unfiltered=1&field-keywords=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&field-datemod=&field-author=&field-title=&field-isbn=&field-publisher=&node=&field-binding_browse-bin=&field-dateop=&field-dateyear=&emi=&sort=relevancerank&Adv-Srch-Books-Submit.x=48&Adv-Srch-Books-Submit.y=15"},
    {11, "http://amazon-uk.test/s/ref=sr_adv_b?search-alias=stripbooks&unfiltered=1&__mk_en_GB=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords=&field-author=&field-title=&field-isbn=9788936433673&field-publisher=&node=&field-binding_browse-bin=&field-subject=&emi=&field-dateop=&field-datemod=&field-dateyear=&sort=&Adv-Srch-Books-Submit.x=55&Adv-Srch-Books-Submit.y=7",
     "http://amazon-uk.test/s/ref=sr_adv_b?search-alias=stripbooks&unfiltered=1&__mk_en_GB=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&field-author=&field-title=&field-isbn=&field-publisher=&node=&field-binding_browse-bin=&field-subject=&emi=&field-dateop=&field-datemod=&field-dateyear=&sort=&Adv-Srch-Books-Submit.x=55&Adv-Srch-Books-Submit.y=7"},
    {12, "http://amazon-fr.test/gp/search/ref=sr_adv_b/?search-alias=stripbooks&__mk_fr_FR=%C3%85M%C3%85Z%C3%95%C3%91&unfiltered=1&field-keywords=&field-author=&field-title=&field-isbn=9788936433673&field-publisher=&field-collection=&node=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort=relevancerank&Adv-Srch-Books-Submit.x=30&Adv-Srch-Books-Submit.y=11",
     "http://amazon-fr.test/gp/search/ref=sr_adv_b/?search-alias=stripbooks&__mk_fr_FR=%C3%85M%C3%85Z%C3%95%C3%91&unfiltered=1&field-keywords=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&field-dateop=&field-author=&field-title=&field-isbn=&field-publisher=&field-collection=&node=&field-binding_browse-bin=&field-datemod=&field-dateyear=&sort=relevancerank&Adv-Srch-Books-Submit.x=30&Adv-Srch-Books-Submit.y=11"},
    {13, "http://amazon-it.test/s/ref=sr_adv_b?page_nav_name=Libri+in+italiano&search-alias=stripbooks&unfiltered=1&__mk_it_IT=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords=&field-author=&field-title=&field-isbn=9788936433673&field-publisher=&node=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort=&Adv-Srch-Books-Submit.x=46&Adv-Srch-Books-Submit.y=11",
     "http://amazon-it.test/s/ref=sr_adv_b?page_nav_name=Libri+in+italiano&search-alias=stripbooks&unfiltered=1&__mk_it_IT=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&field-author=&field-title=&field-isbn=&field-publisher=&node=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort=&Adv-Srch-Books-Submit.x=46&Adv-Srch-Books-Submit.y=11"},
    {14, "http://amazon-es.test/s/ref=sr_adv_b?search-alias=stripbooks&unfiltered=1&__mk_es_ES=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords=&field-author=&field-title=&field-isbn=9788936433673&field-publisher=&node=&field-feature_browse-bin=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort=&Adv-Srch-Books-Submit.x=33&Adv-Srch-Books-Submit.y=4",
     "http://amazon-es.test/s/ref=sr_adv_b?search-alias=stripbooks&unfiltered=1&__mk_es_ES=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords=a%20b%26c%23d%2Be%25f%20%ED%86%A0%EC%A7%80~&field-author=&field-title=&field-isbn=&field-publisher=&node=&field-feature_browse-bin=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort=&Adv-Srch-Books-Submit.x=33&Adv-Srch-Books-Submit.y=4"},
};

} // namespace

TEST(StoreTable, EveryPaneAddressForAnIsbnAndAKeyword)
{
    const QString keyword = searchKeyword(kKeywordEntry);
    ASSERT_EQ(keyword, QStringLiteral("a b&c#d+e%f 토지~"));
    // Rows and panes must match one for one, so adding a pane without adding its row fails here.
    ASSERT_EQ(std::size(kCases), std::size_t(kPaneCount));
    for (const PaneCase& c : kCases) {
        const StorePane& p = storePane(c.pane);
        // Puts the store's name into every failure message inside this loop.
        SCOPED_TRACE(p.store);
        EXPECT_EQ(p.pane, c.pane);
        // A null ISBN address marks a lookup pane, which must not take the direct route: its
        // address comes only after a lookup.
        if (c.isbn)
            EXPECT_EQ(isbnAddress(p, hostOf(c.pane), QStringLiteral("9788936433673")), QString::fromUtf8(c.isbn));
        else
            EXPECT_NE(p.isbnRoute, IsbnRoute::Direct);
        EXPECT_EQ(keywordAddress(p, hostOf(c.pane), keyword), QString::fromUtf8(c.keyword));
        // Only pane 1 sends a form post; every other pane must produce an empty body.
        EXPECT_EQ(keywordPostBody(p, keyword).isEmpty(), c.pane != 1);
    }
}

TEST(StoreTable, LookupPanesFetchASearchPageAndOpenWhatItNames)
{
    const StorePane& codeStore = storePane(2);
    // The ISBN appears twice, as query and as d_isbn, and the whole string, with its repeated
    // order and notSoldOut fields, is compared exactly, so any change of field order fails.
    EXPECT_EQ(lookupAddress(codeStore, hostOf(2), QStringLiteral("9788936433673")),
              QStringLiteral("http://youngpoong.test/search.yp?query=9788936433673&sortField=RANK&order=1&order=1"
                             "&idx=0&rowNum=20&notSoldOut=Y&pageIdx=total&collection=ALL&searchfield=&startCnt=0"
                             "&detailchk=N&notSoldOut=Y&catesearch=false&s_rate=&viewStyle=list&slidevalue1=0"
                             "&slidevalue2=0&slidevalue3=0&d_isbn=9788936433673&gubun=ALL&category00=&soldout=N"
                             "&select3=RANK"));
    // The code from the page goes in escaped; a missing one leaves the value empty.
    EXPECT_EQ(foundAddress(codeStore, hostOf(2), QStringLiteral("B 12&3")),
              QStringLiteral("http://youngpoong.test/book.yp?bookcd=B+12%263"));
    // An empty book code still yields the bookcd field, with nothing after "=".
    EXPECT_EQ(foundAddress(codeStore, hostOf(2), QString()), QStringLiteral("http://youngpoong.test/book.yp?bookcd="));

    const StorePane& pathStore = storePane(4);
    // Pane 4's lookup is its keyword search with the ISBN as the query; the digits are the same in
    // code page 949, so none of them is escaped.
    EXPECT_EQ(lookupAddress(pathStore, hostOf(4), QStringLiteral("9788936433673")),
              QStringLiteral("http://yes24.test/searchcorner/Search?keywordAd=&keyword=&domain=ALL"
                             "&qdomain=%C0%FC%C3%BC&Wcode=001_005&query=9788936433673"));
    // The product path is part of the address; without one the store's root opens.
    EXPECT_EQ(foundAddress(pathStore, hostOf(4), QStringLiteral("Product/Goods/123")),
              QStringLiteral("http://yes24.test/Product/Goods/123"));
    // With no path the address is the host followed by a single slash.
    EXPECT_EQ(foundAddress(pathStore, hostOf(4), QString()), QStringLiteral("http://yes24.test/"));
}

TEST(StoreTable, TheFormPostBodyCarriesTheFormEncodedKeywordTwice)
{
    const QByteArray body = keywordPostBody(storePane(1), searchKeyword(kKeywordEntry));
    // Each character is form-encoded: " " becomes "+", "&" %26, "#" %23, "+" %2B, "%" %25, "~"
    // %7E, and 토지 its UTF-8 bytes %ED%86%A0%EC%A7%80. The same encoded keyword fills both
    // searchKeyword and vPstrKeyWord, and every other field keeps its fixed value.
    EXPECT_EQ(body, QByteArray("eventurl=&eventurlDelFlag=1&eventurlFlag=0&orderClick=&searchCategory=TOT&searchKeyword=a+b%26c%23d%2Be%25f+%ED%86%A0%EC%A7%80%7E&vPcateGb=&vPcateSearch=&vPdetailUrl=&vPEventImg=&vPEventUrl=&vPmallGb=&vPorderClick=&vPplace=top&vPreKeyWord=&vPreSearch=&vPsch=&vPsearchOpt=&vPstrCategory=TOT&vPstrKeyWord=a+b%26c%23d%2Be%25f+%ED%86%A0%EC%A7%80%7E&vPstrRead=&vPstrStatus="));
    // Every character is below 128, one byte each.
    for (char c : body)
        EXPECT_GT(static_cast<signed char>(c), 0);
    // A keyword with no blank and no marks shows the UTF-8 escaping alone: 토 becomes %ED%86%A0 and
    // 지 becomes %EC%A7%80, in both slots.
    EXPECT_EQ(keywordPostBody(storePane(1), QStringLiteral("토지")),
              QByteArray("eventurl=&eventurlDelFlag=1&eventurlFlag=0&orderClick=&searchCategory=TOT"
                         "&searchKeyword=%ED%86%A0%EC%A7%80&vPcateGb=&vPcateSearch=&vPdetailUrl=&vPEventImg="
                         "&vPEventUrl=&vPmallGb=&vPorderClick=&vPplace=top&vPreKeyWord=&vPreSearch=&vPsch="
                         "&vPsearchOpt=&vPstrCategory=TOT&vPstrKeyWord=%ED%86%A0%EC%A7%80&vPstrRead=&vPstrStatus="));
}

TEST(StoreTable, ValuesAreEscapedByTheStoresRuleAndCharset)
{
    struct Case {
        int pane;
        QString value;
        QString escaped;
    } const cases[] = {
        // Form values keep the marks that form encoding leaves alone and escape the rest.
        {1, QStringLiteral("a b&c"), QStringLiteral("a+b%26c")},
        {1, QStringLiteral("!$'()*-.@_:~/\"\x7f"), QStringLiteral("!$'()*-.@_%3A%7E%2F%22%7F")},
        {1, QStringLiteral("a+b %\t"), QStringLiteral("a%2Bb+%25%09")},
        {2, QStringLiteral("한"), QStringLiteral("%ED%95%9C")},
        // Query values escape everything but the unreserved characters.
        {5, QStringLiteral("a b&c=d?e/f'!@"), QStringLiteral("a%20b%26c%3Dd%3Fe%2Ff%27%21%40")},
        {5, QStringLiteral("~*-._+%$()"), QStringLiteral("~%2A-._%2B%25%24%28%29")},
        {7, QStringLiteral("Ünïcode 𝄞"), QStringLiteral("%C3%9Cn%C3%AFcode%20%F0%9D%84%9E")},
        // The code page 949 store gets its own bytes.
        {4, QStringLiteral("전체"), QStringLiteral("%C0%FC%C3%BC")},
        {4, QStringLiteral("9788936433673"), QStringLiteral("9788936433673")},
    };
    // Each value goes through the rule of its pane. For example, "a+b %\t" on pane 1 becomes a,
    // %2B, b, "+", %25, %09, while "~*-._+%$()" on pane 5 keeps only "~", "-", ".", "_" and
    // escapes the rest. On pane 7, 𝄞 becomes its four UTF-8 bytes %F0%9D%84%9E.
    for (const Case& c : cases)
        EXPECT_EQ(escapeValue(storePane(c.pane), c.value), c.escaped) << c.pane << " " << c.value.toStdString();
    // A typed ISBN slot is escaped like a keyword.
    EXPECT_EQ(isbnAddress(storePane(5), QStringLiteral("h"), QStringLiteral("토지 #1")),
              QStringLiteral("http://h/search/wsearchresult.aspx?SearchTarget=All&SearchWord=%ED%86%A0%EC%A7%80%20%231"
                             "&x=31&y=24"));
}

TEST(StoreTable, SearchIsbnFromTheEntry)
{
    struct Case {
        QString entry;
        QString isbn;
        bool empty;
    } const cases[] = {
        {QStringLiteral("89-7914-123-4"), QStringLiteral("9788979141238"), false},
        {QStringLiteral(" \t978-89-364-3367-3\r\n"), QStringLiteral("9788936433673"), false},
        {QStringLiteral("112345678X"), QStringLiteral("9791123456782"), false},
        {QStringLiteral("897914123X"), QStringLiteral("9788979141238"), false},
        {QStringLiteral("89791A1234"), QStringLiteral("0"), false},
        {QStringLiteral("12345678901"), QStringLiteral("12345678901"), false},
        {QStringLiteral("토지 - 1"), QStringLiteral("토지  1"), false},
        {QStringLiteral("---"), QString(), false},
        {QStringLiteral(" \t\x01 "), QString(), true},
        {QString(), QString(), true},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so the test passes only if
        // searchIsbn writes it in every case.
        bool empty = !c.empty;
        EXPECT_EQ(searchIsbn(c.entry, &empty), c.isbn) << c.entry.toStdString();
        EXPECT_EQ(empty, c.empty) << c.entry.toStdString();
    }
}

TEST(StoreTable, TabsHoldTheirPanesInSearchOrderAndHostsComeFromTheHostTable)
{
    // The order of each list is the order the tab's panes are searched in, which keywordPages and
    // isbnSteps follow.
    EXPECT_EQ(panesOf(Tab::Domestic), (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(panesOf(Tab::Overseas), (QList<int>{7, 8, 9, 10, 11, 12, 13, 14}));

    engine::HostTable hosts = testHosts();
    QStringList missing;
    // With every host present, each of the eight overseas panes gets an entry and no key is
    // reported missing.
    EXPECT_EQ(tabHosts(hosts, Tab::Overseas, &missing).size(), 8u);
    EXPECT_TRUE(missing.isEmpty());

    engine::HostTable partial;
    engine::HostEntry e;
    // The host string is stored as given, including the port.
    e.host = QStringLiteral("127.0.0.1:8080");
    partial.set(QStringLiteral("store-kyobo"), e);
    partial.set(QStringLiteral("store-aladin"), e);
    // The same missing list is reused, so this checks that tabHosts replaces its contents rather
    // than adding to them.
    const auto found = tabHosts(partial, Tab::Domestic, &missing);
    EXPECT_EQ(found.size(), 2u);
    // Entries are keyed by pane number: aladin is pane 5.
    EXPECT_EQ(found.at(5).host, QStringLiteral("127.0.0.1:8080"));
    // The host keys with no entry are reported in pane order: panes 2, 3, 4 and 6.
    EXPECT_EQ(missing, (QStringList{QStringLiteral("store-youngpoong"), QStringLiteral("store-bandinlunis"),
                                    QStringLiteral("store-yes24"), QStringLiteral("store-interpark-books")}));
}

TEST(StoreTable, ASearchOpensThePanesOfItsTabOnlyInOrder)
{
    const engine::HostTable table = testHosts();
    const auto domestic = tabHosts(table, Tab::Domestic, nullptr);
    const auto overseas = tabHosts(table, Tab::Overseas, nullptr);
    const QString keyword = QStringLiteral("a b&c 토지");

    // Keyword: one page per pane; only the first store is sent a form post.
    const QList<PaneOpen> domesticPages = keywordPages(Tab::Domestic, domestic, keyword);
    // One page for each of the six domestic panes, in tab order.
    ASSERT_EQ(domesticPages.size(), 6);
    for (qsizetype i = 0; i < domesticPages.size(); ++i) {
        const PaneOpen& page = domesticPages.at(i);
        EXPECT_EQ(page.pane, i + 1);
        EXPECT_EQ(page.address, keywordAddress(storePane(page.pane), hostOf(page.pane), keyword));
        // Only pane 1's page carries a post body, and it must be the same bytes keywordPostBody
        // builds.
        EXPECT_EQ(page.postBody, page.pane == 1 ? keywordPostBody(storePane(1), keyword) : QByteArray());
    }
    const QList<PaneOpen> overseasPages = keywordPages(Tab::Overseas, overseas, keyword);
    ASSERT_EQ(overseasPages.size(), 8);
    EXPECT_EQ(overseasPages.front().pane, 7);
    EXPECT_EQ(overseasPages.back().pane, 14);
    // The last overseas pane, 14, opens on its own host, showing that pages use each pane's own
    // host entry.
    EXPECT_TRUE(overseasPages.back().address.startsWith(QStringLiteral("http://amazon-es.test/")));

    // ISBN: the two lookup stores wait for their lookup; the others open at once.
    const QString isbn = QStringLiteral("9788936433673");
    const QList<IsbnStep> steps = isbnSteps(Tab::Domestic, domestic, isbn);
    // Panes 2 and 4 look the book up first (by book code and by product path); the rest open a
    // direct ISBN address.
    const IsbnRoute routes[] = {IsbnRoute::Direct, IsbnRoute::BookCodeLookup, IsbnRoute::Direct,
                                IsbnRoute::ProductPathLookup, IsbnRoute::Direct, IsbnRoute::Direct};
    ASSERT_EQ(steps.size(), 6);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const IsbnStep& step = steps.at(i);
        EXPECT_EQ(step.pane, i + 1);
        EXPECT_EQ(step.route, routes[i]) << step.pane;
        EXPECT_EQ(step.host.host, hostOf(step.pane));
        // A lookup step has no address yet, because its page is known only after the lookup.
        EXPECT_EQ(step.address,
                  step.route == IsbnRoute::Direct ? isbnAddress(storePane(step.pane), hostOf(step.pane), isbn) : QString());
    }
    // No overseas pane needs a lookup.
    for (const IsbnStep& step : isbnSteps(Tab::Overseas, overseas, isbn))
        EXPECT_EQ(step.route, IsbnRoute::Direct) << step.pane;

    // A pane whose host is missing is an error, never a page without a host.
    auto partial = domestic;
    // Removes pane 4's host, in the middle of the tab, so that a step is missing between panes
    // that are present.
    partial.erase(4);
    // Both builders throw std::out_of_range instead of skipping the pane or building an address
    // without a host.
    EXPECT_THROW(keywordPages(Tab::Domestic, partial, keyword), std::out_of_range);
    EXPECT_THROW(isbnSteps(Tab::Domestic, partial, isbn), std::out_of_range);
}
