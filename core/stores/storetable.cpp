/*
 * Holds the store panes as a fixed table ordered by pane number and builds every address a pane
 * opens from it. Each builder takes a pane's target template and fills its slot with a value
 * escaped by escapeValue in that pane's charset. It then prefixes scheme and host through address.
 * tabHosts resolves a tab's hosts from the host table first; keywordPages and isbnSteps then walk
 * the tab's panes in table order and look each host up, so they need a map covering every pane of
 * the tab. Lookup panes get their final address later through foundAddress.
 */
#include "core/stores/storetable.h"

#include "core/checker/decision.h"
#include "core/net/httpclient.h"
#include "core/text/codepage.h"
#include "core/text/isbn.h"

#include <stdexcept>

namespace stores {

namespace {

// The slot names written in the templates below; fill and foundAddress replace them as plain text,
// so a template must spell them exactly so.
constexpr const char* kIsbn = "{isbn}";
constexpr const char* kKeyword = "{keyword}";
constexpr const char* kCode = "{code}";
constexpr const char* kPath = "{path}";

// clang-format off
const std::array<StorePane, kPaneCount> kPanes = {{
    {1, Tab::Domestic, "store-kyobo", "Kyobo", "http", Charset::Utf8, ValueEscape::Form, IsbnRoute::Direct,
     "/product/detailViewKor.laf?mallGb=KOR&ejkGb=KOR&linkClass=010327&barcode={isbn}",
     nullptr,
     "/search/SearchCommonMain.jsp",
     "eventurl=&eventurlDelFlag=1&eventurlFlag=0&orderClick=&searchCategory=TOT&searchKeyword={keyword}&"
     "vPcateGb=&vPcateSearch=&vPdetailUrl=&vPEventImg=&vPEventUrl=&vPmallGb=&vPorderClick=&vPplace=top&"
     "vPreKeyWord=&vPreSearch=&vPsch=&vPsearchOpt=&vPstrCategory=TOT&vPstrKeyWord={keyword}&"
     "vPstrRead=&vPstrStatus="},
    {2, Tab::Domestic, "store-youngpoong", "Youngpoong", "http", Charset::Utf8, ValueEscape::Form,
     IsbnRoute::BookCodeLookup,
     "/book.yp?bookcd={code}",
     "/search.yp?query={isbn}&sortField=RANK&order=1&order=1&idx=0&rowNum=20&notSoldOut=Y&pageIdx=total"
     "&collection=ALL&searchfield=&startCnt=0&detailchk=N&notSoldOut=Y&catesearch=false&s_rate=&viewStyle=list"
     "&slidevalue1=0&slidevalue2=0&slidevalue3=0&d_isbn={isbn}&gubun=ALL&category00=&soldout=N&select3=RANK",
     "/search.yp?c1=&c2=&c3=&d_author=&d_body=&d_cusnme=&d_isbn=&d_title=&detailchk=&detailchk=&e_price="
     "&e_pubdt=&idx=&max_price=&notSoldOut=Y&order=&pageIdx=total&pubdt=&query={keyword}&research_chk=&rowNum=20"
     "&s_price=&s_pubdt=&searchField=&sortField=&tempColQuery=",
     nullptr},
    {3, Tab::Domestic, "store-bandinlunis", "Bandi&Luni's", "http", Charset::Utf8, ValueEscape::Query,
     IsbnRoute::Direct,
     "/search/search.do?q={isbn}&v=&s=&l=20&o=0&ps=&pt=&ct=&pq=",
     nullptr,
     "//search/search.do?akcOn=true&q={keyword}&tabCode=TOTAL",
     nullptr},
    // The store's own search takes code page 949 (its fixed "all" value is written so).
    {4, Tab::Domestic, "store-yes24", "YES24", "http", Charset::Cp949, ValueEscape::Query,
     IsbnRoute::ProductPathLookup,
     "/{path}",
     "/searchcorner/Search?keywordAd=&keyword=&domain=ALL&qdomain=%C0%FC%C3%BC&Wcode=001_005&query={isbn}",
     "/searchcorner/Search?keywordAd=&keyword=&domain=ALL&qdomain=%C0%FC%C3%BC&Wcode=001_005&query={keyword}",
     nullptr},
    {5, Tab::Domestic, "store-aladin", "Aladin", "http", Charset::Utf8, ValueEscape::Query, IsbnRoute::Direct,
     "/search/wsearchresult.aspx?SearchTarget=All&SearchWord={isbn}&x=31&y=24",
     nullptr,
     "/search/wsearchresult.aspx?SearchTarget=All&SearchWord={keyword}&x=31&y=24",
     nullptr},
    {6, Tab::Domestic, "store-interpark-books", "Interpark", "http", Charset::Utf8, ValueEscape::Query,
     IsbnRoute::Direct,
     "/dsearch/book.jsp?sch=all&sc.shopNo=&bookblockname=s_main&booklinkname=s_main&bid1=w_bgnb&bid2=bwel"
     "&bid3=Search&bid4=Input&query={isbn}",
     nullptr,
     "/dsearch/book.jsp?sch=all&sc.shopNo=&bookblockname=s_main&booklinkname=s_main&bid1=w_bgnb&bid2=bwel"
     "&bid3=Search&bid4=Input&query={keyword}",
     nullptr},
    {7, Tab::Overseas, "store-amazon-us", "Amazon US", "http", Charset::Utf8, ValueEscape::Query, IsbnRoute::Direct,
     "/gp/search/ref=sr_adv_b/?search-alias=stripbooks&unfiltered=1&field-keywords=&field-author=&field-title="
     "&field-isbn={isbn}&field-publisher=&node=&field-p_n_condition-type=&p_n_feature_browse-bin=&field-subject="
     "&field-language=&field-dateop=During&field-datemod=&field-dateyear=&sort=relevanceexprank"
     "&Adv-Srch-Books-Submit.x=30&Adv-Srch-Books-Submit.y=13",
     nullptr,
     "/gp/search/ref=sr_adv_b/?search-alias=stripbooks&unfiltered=1&field-keywords={keyword}&field-author="
     "&field-title=&field-isbn=&field-publisher=&node=&field-p_n_condition-type=&p_n_feature_browse-bin="
     "&field-subject=&field-language=&field-dateop=During&field-datemod=&field-dateyear=&sort=relevanceexprank"
     "&Adv-Srch-Books-Submit.x=30&Adv-Srch-Books-Submit.y=13",
     nullptr},
    {8, Tab::Overseas, "store-amazon-cn", "Amazon China", "http", Charset::Utf8, ValueEscape::Query,
     IsbnRoute::Direct,
     "/gp/search/ref=sr_adv_b/?search-alias=stripbooks&unfiltered=1&field-title=&field-author=&field-keywords="
     "&field-isbn={isbn}&field-publisher=&node=&field-price=&field-pct-off=&field-condition-type="
     "&field-binding_browse-bin=&field-dateyear=&field-datemod=&field-dateop=&sort=relevancerank&imageField.x=31"
     "&imageField.y=17&__mk_zh_CN=%E4%BA%9A%E9%A9%AC%E9%80%8A%E7%BD%91%E7%AB%99",
     nullptr,
     "/gp/search/ref=sr_adv_b/?search-alias=stripbooks&unfiltered=1&field-title=&field-author="
     "&field-keywords={keyword}&field-isbn=&field-publisher=&node=&field-price=&field-pct-off="
     "&field-condition-type=&field-binding_browse-bin=&field-dateyear=&field-datemod=&field-dateop="
     "&sort=relevancerank&imageField.x=31&imageField.y=17&__mk_zh_CN=%E4%BA%9A%E9%A9%AC%E9%80%8A%E7%BD%91%E7%AB%99",
     nullptr},
    {9, Tab::Overseas, "store-amazon-jp", "Amazon Japan", "http", Charset::Utf8, ValueEscape::Query,
     IsbnRoute::Direct,
     "/gp/search/ref=sr_adv_b/?page_nav_name=%E6%9C%AC%E3%83%BB%E3%82%B3%E3%83%9F%E3%83%83%E3%82%AF%E3%83%BB"
     "%E9%9B%91%E8%AA%8C&__mk_ja_JP=%E3%82%AB%E3%82%BF%E3%82%AB%E3%83%8A&unfiltered=1&search-alias=stripbooks"
     "&node=&field-title=&field-author=&field-keywords=&field-isbn={isbn}&field-publisher=&field-is_prime=1"
     "&Adv-Srch-Books-Submit=",
     nullptr,
     "/gp/search/ref=sr_adv_b/?page_nav_name=%E6%9C%AC%E3%83%BB%E3%82%B3%E3%83%9F%E3%83%83%E3%82%AF%E3%83%BB"
     "%E9%9B%91%E8%AA%8C&__mk_ja_JP=%E3%82%AB%E3%82%BF%E3%82%AB%E3%83%8A&unfiltered=1&search-alias=stripbooks"
     "&node=&field-title=&field-author=&field-keywords={keyword}&field-isbn=&field-publisher=&field-is_prime=1"
     "&Adv-Srch-Books-Submit=",
     nullptr},
    {10, Tab::Overseas, "store-amazon-de", "Amazon Germany", "http", Charset::Utf8, ValueEscape::Query,
     IsbnRoute::Direct,
     "/gp/search/ref=sr_adv_b/?__mk_de_DE=%C3%85M%C3%85Z%C3%95%C3%91&search-alias=stripbooks&unfiltered=1"
     "&field-keywords=&field-author=&field-title=&field-isbn={isbn}&field-publisher=&node=&field-binding_browse-bin="
     "&field-dateop=&field-datemod=&field-dateyear=&emi=&sort=relevancerank&Adv-Srch-Books-Submit.x=48"
     "&Adv-Srch-Books-Submit.y=15",
     nullptr,
     "/gp/search/ref=sr_adv_b/?__mk_de_DE=%C3%85M%C3%85Z%C3%95%C3%91&search-alias=stripbooks&unfiltered=1"
     "&field-keywords={keyword}&field-datemod=&field-author=&field-title=&field-isbn=&field-publisher=&node="
     "&field-binding_browse-bin=&field-dateop=&field-dateyear=&emi=&sort=relevancerank&Adv-Srch-Books-Submit.x=48"
     "&Adv-Srch-Books-Submit.y=15",
     nullptr},
    {11, Tab::Overseas, "store-amazon-uk", "Amazon UK", "http", Charset::Utf8, ValueEscape::Query, IsbnRoute::Direct,
     "/s/ref=sr_adv_b?search-alias=stripbooks&unfiltered=1&__mk_en_GB=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords="
     "&field-author=&field-title=&field-isbn={isbn}&field-publisher=&node=&field-binding_browse-bin=&field-subject="
     "&emi=&field-dateop=&field-datemod=&field-dateyear=&sort=&Adv-Srch-Books-Submit.x=55&Adv-Srch-Books-Submit.y=7",
     nullptr,
     "/s/ref=sr_adv_b?search-alias=stripbooks&unfiltered=1&__mk_en_GB=%C3%85M%C3%85Z%C3%95%C3%91"
     "&field-keywords={keyword}&field-author=&field-title=&field-isbn=&field-publisher=&node="
     "&field-binding_browse-bin=&field-subject=&emi=&field-dateop=&field-datemod=&field-dateyear=&sort="
     "&Adv-Srch-Books-Submit.x=55&Adv-Srch-Books-Submit.y=7",
     nullptr},
    {12, Tab::Overseas, "store-amazon-fr", "Amazon France", "http", Charset::Utf8, ValueEscape::Query,
     IsbnRoute::Direct,
     "/gp/search/ref=sr_adv_b/?search-alias=stripbooks&__mk_fr_FR=%C3%85M%C3%85Z%C3%95%C3%91&unfiltered=1"
     "&field-keywords=&field-author=&field-title=&field-isbn={isbn}&field-publisher=&field-collection=&node="
     "&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort=relevancerank"
     "&Adv-Srch-Books-Submit.x=30&Adv-Srch-Books-Submit.y=11",
     nullptr,
     "/gp/search/ref=sr_adv_b/?search-alias=stripbooks&__mk_fr_FR=%C3%85M%C3%85Z%C3%95%C3%91&unfiltered=1"
     "&field-keywords={keyword}&field-dateop=&field-author=&field-title=&field-isbn=&field-publisher="
     "&field-collection=&node=&field-binding_browse-bin=&field-datemod=&field-dateyear=&sort=relevancerank"
     "&Adv-Srch-Books-Submit.x=30&Adv-Srch-Books-Submit.y=11",
     nullptr},
    {13, Tab::Overseas, "store-amazon-it", "Amazon Italy", "http", Charset::Utf8, ValueEscape::Query,
     IsbnRoute::Direct,
     "/s/ref=sr_adv_b?page_nav_name=Libri+in+italiano&search-alias=stripbooks&unfiltered=1"
     "&__mk_it_IT=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords=&field-author=&field-title=&field-isbn={isbn}"
     "&field-publisher=&node=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort="
     "&Adv-Srch-Books-Submit.x=46&Adv-Srch-Books-Submit.y=11",
     nullptr,
     "/s/ref=sr_adv_b?page_nav_name=Libri+in+italiano&search-alias=stripbooks&unfiltered=1"
     "&__mk_it_IT=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords={keyword}&field-author=&field-title=&field-isbn="
     "&field-publisher=&node=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort="
     "&Adv-Srch-Books-Submit.x=46&Adv-Srch-Books-Submit.y=11",
     nullptr},
    {14, Tab::Overseas, "store-amazon-es", "Amazon Spain", "http", Charset::Utf8, ValueEscape::Query,
     IsbnRoute::Direct,
     "/s/ref=sr_adv_b?search-alias=stripbooks&unfiltered=1&__mk_es_ES=%C3%85M%C3%85Z%C3%95%C3%91&field-keywords="
     "&field-author=&field-title=&field-isbn={isbn}&field-publisher=&node=&field-feature_browse-bin="
     "&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort=&Adv-Srch-Books-Submit.x=33"
     "&Adv-Srch-Books-Submit.y=4",
     nullptr,
     "/s/ref=sr_adv_b?search-alias=stripbooks&unfiltered=1&__mk_es_ES=%C3%85M%C3%85Z%C3%95%C3%91"
     "&field-keywords={keyword}&field-author=&field-title=&field-isbn=&field-publisher=&node="
     "&field-feature_browse-bin=&field-binding_browse-bin=&field-dateop=&field-datemod=&field-dateyear=&sort="
     "&Adv-Srch-Books-Submit.x=33&Adv-Srch-Books-Submit.y=4",
     nullptr},
}};
// clang-format on

QString fill(const char* target, const char* slot, const QString& value)
{
    // QString::replace fills every occurrence of the slot. Pane 2's lookup template, which names
    // {isbn} twice, gets the ISBN in both places, and pane 1's form body gets the keyword in both
    // of its fields.
    return QString::fromLatin1(target).replace(QLatin1String(slot), value);
}

} // namespace

// The table is a namespace-scope constant with static storage, so the returned reference stays
// valid for the whole run.
const std::array<StorePane, kPaneCount>& storePanes() { return kPanes; }

const StorePane& storePane(int pane)
{
    // The table lists panes 1 to 14 in order, so a pane number maps to index pane-1: pane 4 is
    // kPanes[3]. Any other number would index outside the array, hence the throw.
    if (pane < 1 || pane > kPaneCount)
        throw std::out_of_range("no store pane " + std::to_string(pane));
    return kPanes[std::size_t(pane - 1)];
}

QList<int> panesOf(Tab tab)
{
    QList<int> out;
    // Walks the table in its own order, so the Domestic tab yields panes 1 to 6 and the Overseas
    // tab panes 7 to 14; this is the order every search opens them in.
    for (const StorePane& p : kPanes)
        if (p.tab == tab)
            out << p.pane;
    return out;
}

QString escapeValue(const StorePane& pane, const QString& value)
{
    // In the table only pane 4 takes code page 949; its value is encoded to those bytes before
    // percent-encoding, so the escapes written are of its 949 bytes rather than its UTF-8 bytes.
    const QByteArray bytes = pane.charset == Charset::Cp949 ? encodeCp949(value) : value.toUtf8();
    // Query values keep the unreserved marks only; form values turn the blank into "+"
    // and keep the marks of the plus rule, "~" escaped.
    const platform::PercentRule rule =
        pane.escape == ValueEscape::Query ? platform::PercentRule::QueryValue : platform::PercentRule::PlusValue;
    return QString::fromStdString(
        platform::percentEncode(std::string_view(bytes.constData(), std::size_t(bytes.size())), rule));
}

QString address(const StorePane& pane, const QString& host, const QString& target)
{
    // The scheme comes from the table (http for every pane in it) and the host is used as given,
    // unescaped; the target supplies its own leading slash.
    return QString::fromLatin1(pane.scheme) + QStringLiteral("://") + host + target;
}

QString isbnAddress(const StorePane& pane, const QString& host, const QString& isbn)
{
    return address(pane, host, fill(pane.isbnTarget, kIsbn, escapeValue(pane, isbn)));
}

QString lookupAddress(const StorePane& pane, const QString& host, const QString& isbn)
{
    // Direct panes have no lookupTarget, so for them the search page is the ISBN address itself;
    // lookUp refuses Direct panes before it gets here.
    if (!pane.lookupTarget)
        return isbnAddress(pane, host, isbn);
    return address(pane, host, fill(pane.lookupTarget, kIsbn, escapeValue(pane, isbn)));
}

QString foundAddress(const StorePane& pane, const QString& host, const QString& found)
{
    QString target = QString::fromLatin1(pane.isbnTarget);
    if (target.contains(QLatin1String(kCode)))
        target.replace(QLatin1String(kCode), escapeValue(pane, found));
    else
        target.replace(QLatin1String(kPath), found);
    return address(pane, host, target);
}

QString keywordAddress(const StorePane& pane, const QString& host, const QString& keyword)
{
    return address(pane, host, fill(pane.keywordTarget, kKeyword, escapeValue(pane, keyword)));
}

QByteArray keywordPostBody(const StorePane& pane, const QString& keyword)
{
    // In the table only pane 1 has a form body; every other pane gets an empty array, which
    // PaneOpen treats as a plain GET.
    if (!pane.keywordBody)
        return {};
    // fill read the template as Latin-1, so toLatin1 gives its bytes back unchanged around the
    // escaped keyword.
    return fill(pane.keywordBody, kKeyword, escapeValue(pane, keyword)).toLatin1();
}

QString searchIsbn(const QString& entry, bool* empty)
{
    // Blankness is judged on the trimmed entry, while cleanIsbnCell receives the entry as typed.
    // empty may be null when the caller has no use for the flag; a blank entry returns an empty
    // string either way.
    const bool blank = engine::trimControl(entry).isEmpty();
    if (empty)
        *empty = blank;
    if (blank)
        return {};
    const QString isbn = engine::cleanIsbnCell(entry);
    // Only a 10-character result is converted to ISBN-13; a result of 13 characters, or of any
    // other length, is returned as cleanIsbnCell left it.
    return isbn.size() == 10 ? Isbn10To13(isbn) : isbn;
}

QString searchKeyword(const QString& entry) { return engine::trimControl(entry); }

std::map<int, engine::HostEntry> tabHosts(const engine::HostTable& hosts, Tab tab, QStringList* missing)
{
    std::map<int, engine::HostEntry> out;
    for (int pane : panesOf(tab)) {
        const StorePane& p = storePane(pane);
        // An entry with an empty host counts as missing, so the map only holds non-empty hosts. A
        // missing pane is simply absent from out, and its key is appended to missing when the
        // caller asked for that list.
        const std::optional<engine::HostEntry> entry = hosts.find(QString::fromLatin1(p.hostKey));
        if (entry && !entry->host.isEmpty())
            out[pane] = *entry;
        else if (missing)
            *missing << QString::fromLatin1(p.hostKey);
    }
    return out;
}

QList<PaneOpen> keywordPages(Tab tab, const std::map<int, engine::HostEntry>& hosts, const QString& keyword)
{
    QList<PaneOpen> out;
    for (int pane : panesOf(tab)) {
        const StorePane& p = storePane(pane);
        // std::map::at throws std::out_of_range for a pane absent from hosts, which is the case
        // for every pane tabHosts reported missing; callers have to check missing before calling
        // this.
        const QString& host = hosts.at(pane).host;
        out << PaneOpen{pane, keywordAddress(p, host, keyword), keywordPostBody(p, keyword)};
    }
    return out;
}

QList<IsbnStep> isbnSteps(Tab tab, const std::map<int, engine::HostEntry>& hosts, const QString& isbn)
{
    QList<IsbnStep> out;
    for (int pane : panesOf(tab)) {
        const StorePane& p = storePane(pane);
        // The host entry is copied into the step so a lookup pane can later hand it to lookUp,
        // which reads its host and allowInsecureTls. address stays empty for lookup panes and is
        // filled only for Direct ones.
        IsbnStep step{pane, p.isbnRoute, hosts.at(pane), {}};
        if (p.isbnRoute == IsbnRoute::Direct)
            step.address = isbnAddress(p, step.host.host, isbn);
        out << step;
    }
    return out;
}

} // namespace stores
