// The new-books work list (book codes, the item split, repeats and blank lines) and the
// cooperative list's filters, statement, price cap, grid rows and totals.
#include "core/biblio/coopbooks.h"
#include "core/biblio/newbooklist.h"
#include "core/biblio/newbooksrun.h"
#include "newbookfixtures.h"
#include "warningcapture.h"

#include <gtest/gtest.h>

#include <map>

using namespace biblio;
using testsupport::HttpFixture;

namespace {

// Turns UTF-8 literals into a QStringList for the call made without an announcer.
QStringList lines(std::initializer_list<const char*> texts)
{
    QStringList l;
    for (const char* t : texts)
        l << QString::fromUtf8(t);
    return l;
}

// Lists are compared as one text so failures print readably. An empty item shows as nothing
// between bars: {"a", "", "b"} gives "a||b".
std::string joined(const QStringList& l) { return l.join(QLatin1Char('|')).toStdString(); }

} // namespace

// Each code is followed by a comma, and repeats stay in page order. In the first case the second
// match sits on an element that is no input, so the match depends only on the attribute text and
// not on the tag.
TEST(NewBookList, BookCodesOfAListPage)
{
    const struct {
        const char* page;
        const char* codes;
    } cases[] = {
        {R"(<input type="hidden" name="barcode" value="9788937460777"><x name="barcode" value="9788936433673">)"
         R"(<input name="barcode" value="9788937460777"/>)",
         "9788937460777,9788936433673,9788937460777,"},
        // More than 13 digits: the first 13; fewer, or not starting with 9: none.
        {R"(name="barcode" value="97889374607771")", "9788937460777,"},
        {R"(name="barcode" value="978893746077")", ""},
        {R"(name="barcode" value="8788937460777")", ""},
        // The field is matched only as written.
        {R"(name='barcode' value='9788937460777')", ""},
        {R"(NAME="barcode" VALUE="9788937460777")", ""},
        {R"(name = "barcode" value = "9788937460777")", ""},
        {R"(name="barcode" id="b" value="9788937460777")", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(barcodeCodes(QString::fromUtf8(c.page)).toStdString(), c.codes) << c.page;
}

// The count is checked apart from the joined text because joining cannot tell {} from {""}; both
// give "".
TEST(NewBookList, ItemSplit)
{
    const struct {
        const char* text;
        const char* items;  // joined with "|"
        int count;
    } cases[] = {
        {"", "", 0},
        {"9788937460777,9788936433673,\n9791100000001,\n", "9788937460777|9788936433673|9791100000001", 3},
        {"a,b", "a|b", 2},
        // Empty items: a leading comma, a comma after a comma (blanks between) and a
        // comma that ends the text.
        {",a", "|a", 2},
        {"a,,b", "a||b", 3},
        {"a , ,b", "a||b", 3},
        {"a,\n,b", "a||b", 3},
        {"a,b,", "a|b|", 3},
        // Blanks and control characters separate; runs of them give no item.
        {"  a b\t\tc\r\n\n", "a|b|c", 3},
        // Quoted items keep their commas and blanks; doubled quotes stand for one.
        {"\"x, y\",z", "x, y|z", 2},
        {"\"say \"\"hi\"\"\" next", "say \"hi\"|next", 2},
        {"\"open, to the end", "open, to the end", 1},
    };
    // For example, "a , ,b": the blanks around the middle comma only separate, so the two commas
    // still enclose one empty item, giving a||b and 3.
    for (const auto& c : cases) {
        const QStringList items = splitListItems(QString::fromUtf8(c.text));
        EXPECT_EQ(items.size(), c.count) << c.text;
        EXPECT_EQ(joined(items), c.items) << c.text;
    }
}

// The first occurrence of a book stays and later ones go. The test treats a10 and a13 as the two
// forms of one book, so whichever of them comes first is kept.
TEST(NewBookList, RepeatedIsbnsAndBlankLines)
{
    const QString a13 = QStringLiteral("9788937460777");
    const QString a10 = QStringLiteral("8937460777");
    const struct {
        QStringList in;
        QStringList out;
    } cases[] = {
        {{}, {}},
        {{a13, "9788936433673", a13, a13}, {a13, "9788936433673"}},
        {{a13, a13, a13, a13, a13}, {a13}},
        // The two forms of one book: the upper one stays.
        {{a10, "x", a13}, {a10, "x"}},
        {{a13, a10}, {a13}},
        // Blanks around the text and the letter case of x do not count; the line that
        // stays keeps its own text.
        {{" 9788937460777 ", a13, "\t8937460777"}, {" 9788937460777 "}},
        {{"123456789x", "123456789X"}, {"123456789x"}},
        // Only the lower line's other form meets the upper line: the upper one goes.
        {{"0000000000", "9790000000001"}, {"9790000000001"}},
        // A key that is not numeric has the other form "0".
        {{"97A0000000000", "0", "x", " 0 "}, {"97A0000000000", "x"}},
        // Blank lines are compared like any other (their key is empty).
        {{"", a13, "  ", ""}, {"", a13}},
    };
    // Input and output are both joined so that a failure shows the whole list.
    for (const auto& c : cases)
        EXPECT_EQ(joined(withoutDuplicateIsbnLines(c.in)), joined(c.out)) << joined(c.in);

    // Lines of blanks and control characters only are dropped, while a line with text keeps its
    // surrounding blanks: " b " stays as it is.
    EXPECT_EQ(joined(withoutBlankLines({"a", " \t", "", " b ", "\r"})), joined({"a", " b "}));
    EXPECT_TRUE(withoutBlankLines({}).isEmpty());
}

// cleanedWorkList splits the lines into items, removes repeats and then removes blanks. The
// announcer receives the two steps in that order, even for an empty list.
TEST(NewBookList, WorkListAsAHarvestLeavesIt)
{
    const QString a13 = QStringLiteral("9788937460777");
    const QString a10 = QStringLiteral("8937460777");
    const QString b = QStringLiteral("9788936433673");
    const QString c = QStringLiteral("9791162540640");
    const struct {
        const char* name;
        QStringList in;
        QStringList out;
    } cases[] = {
        {"nothing", {}, {}},
        // An empty category gives an empty line; it and the trailing commas vanish.
        {"categories", {a13 + "," + b + "," + a13 + ",", "", c + ","}, {a13, b, c}},
        // A second harvest appends below the first one's lines: the later copies go,
        // the two forms of one book counting as one. The split drops the blanks.
        {"second harvest", {a10, b, " " + c + " ", b + "," + a13 + ",", "\t"}, {a10, b, c}},
        // Quoted items keep their commas; blank lines of any kind are dropped.
        {"quoted", {"\"x, y\"," + a13 + ",", "   "}, {"x, y", a13}},
    };
    for (const auto& t : cases) {
        QList<WorkListStep> steps;
        // The callback only collects the steps, so their order can be compared.
        const QStringList out = cleanedWorkList(t.in, [&](WorkListStep s) { steps << s; });
        EXPECT_EQ(joined(out), joined(t.out)) << t.name;
        EXPECT_EQ(steps, QList<WorkListStep>({WorkListStep::RemovingRepeats, WorkListStep::RemovingBlanks})) << t.name;
    }
    // The announcer is optional. "1,2," splits into 1, 2 and an empty item; the second 2 is a
    // repeat and the empty item is a blank, which leaves 1 and 2.
    EXPECT_EQ(cleanedWorkList(lines({"1,2,", "2"})), QStringList({"1", "2"})) << "no announcer";
}

TEST(NewBookLookup, OutcomesAndLoggedFailures)
{
    HttpFixture server;
    server.onCall("GET", "/ttb/api/ItemLookUp.aspx", newBookLookupAnswer);
    OpenInterfaceEndpoint ep;
    ep.host = QString::fromStdString(server.baseUrl().substr(7));
    ep.accessKey = QStringLiteral("secret0123456789");
    ep.readTimeoutMs = 1000;
    // Failed transfers and error documents are reported in the user's words with what
    // they point at (marked here): the server that may be down ("down: "), its entry
    // ("entry: "), the server's own error ("reply: ") or the access key the server
    // refused ("key: "); unreadable replies only logged.
    QStringList reported;
    // Each FailureKind gets its prefix, so a check on the start of the text shows the kind. A kind
    // missing from the map makes at() throw.
    const auto report = [&](const QString& reason, FailureKind kind) {
        static const std::map<FailureKind, QString> marks{{FailureKind::ServerDown, QStringLiteral("down: ")},
                                                          {FailureKind::Transfer, QStringLiteral("entry: ")},
                                                          {FailureKind::ErrorReply, QStringLiteral("reply: ")},
                                                          {FailureKind::KeyRefused, QStringLiteral("key: ")}};
        reported << marks.at(kind) + reason;
    };
    OpenInterfaceClient client(ep);
    client.reportTransferFailures(report);

    // The 13-digit lines reach the fixture under their 10-digit identifiers: 9788936433673 meets
    // the one-item answer, 9791162540640 the error code 8 answer, and 9788937460777 the no-result
    // answer. A reply that is no XML fails and is logged but reported to no one.
    const struct {
        const char* line;
        LookupOutcome outcome;
        int rows;
        bool logged;
        const char* reported;  // the report begins so; empty: none
    } cases[] = {
        {"9788936433673", LookupOutcome::Found, 1, false, ""},
        {"0321125215", LookupOutcome::Found, 2, false, ""},
        {"9791162540640", LookupOutcome::NotFound, 0, false, ""},  // error code 8
        {"9788937460777", LookupOutcome::NotFound, 0, false, ""},  // a total of 0
        {"1000000000", LookupOutcome::Failed, 0, true, "down: 서버 오류 500 (HTTP/1.1 500"},
        {"2000000000", LookupOutcome::Failed, 0, true, "key: 서버가 요청을 거절함 (오류 1: 잘못된 TTBKey 입니다.)"},
        {"3000000000", LookupOutcome::Failed, 0, true, "key: 서버 오류 403 (HTTP/1.1 403"},
        {"4000000000", LookupOutcome::Failed, 0, true, ""},  // a reply that is no XML
        {"5000000000", LookupOutcome::Failed, 0, true, "reply: 서버가 요청을 거절함 (오류 100: 서버 오류)"},
        {"6000000000", LookupOutcome::Failed, 0, true, "entry: 서버 오류 404 (HTTP/1.1 404"},
    };
    // A fresh capture and an emptied list for each case, so each case counts only its own log
    // lines and reports.
    for (const auto& c : cases) {
        const testsupport::WarningCapture log;
        reported.clear();
        int rows = 0;
        // The callback checks that every row has the full column count and counts the rows.
        EXPECT_EQ(lookupNewBook(client, ep, c.line, [&](const QStringList& row) {
                      EXPECT_EQ(row.size(), kNewBookColumns);
                      ++rows;
                  }),
                  c.outcome)
            << c.line;
        EXPECT_EQ(rows, c.rows) << c.line;
        // A failure writes exactly one log line that names the looked-up line; found and not-found
        // outcomes log nothing.
        EXPECT_EQ(log.lines().size(), c.logged ? 1 : 0) << c.line;
        if (c.logged) {
            EXPECT_TRUE(log.lines().value(0).contains(c.line)) << log.lines().value(0).toStdString();
        }
        // An empty expectation means no report at all.
        if (*c.reported) {
            ASSERT_EQ(reported.size(), 1) << c.line;
            EXPECT_TRUE(reported[0].startsWith(QString::fromUtf8(c.reported))) << reported[0].toStdString();
        } else {
            EXPECT_TRUE(reported.isEmpty()) << c.line << ": " << reported.join('|').toStdString();
        }
    }

    // A failure whose reason holds the request's address is logged without the key.
    {
        const testsupport::WarningCapture log;
        // A scheme the client cannot use makes the transfer fail with a reason that holds the
        // request address. Both the log line and the report must keep ItemId and leave out the
        // access key.
        OpenInterfaceEndpoint odd = ep;
        odd.scheme = QStringLiteral("gopher");
        OpenInterfaceClient oddClient(odd);
        reported.clear();
        oddClient.reportTransferFailures(report);
        EXPECT_EQ(lookupNewBook(oddClient, odd, "8936433679", [](const QStringList&) {}), LookupOutcome::Failed);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().at(0).contains("ItemId=8936433679")) << log.lines().at(0).toStdString();
        EXPECT_FALSE(log.lines().at(0).contains("secret0123456789"));
        ASSERT_EQ(reported.size(), 1);
        EXPECT_TRUE(reported[0].startsWith("entry: 통신 오류 (")) << reported[0].toStdString();
        EXPECT_TRUE(reported[0].contains("ItemId=8936433679"));
        EXPECT_FALSE(reported[0].contains("secret0123456789"));
    }
    // A stopped lookup is no failure worth a log line.
    {
        const testsupport::WarningCapture log;
        // The second argument answers true from the start, so the client counts as stopped. The
        // lookup returns Failed, yet neither the log nor the report hears of it.
        OpenInterfaceClient stopped(ep, [] { return true; });
        reported.clear();
        stopped.reportTransferFailures(report);
        EXPECT_EQ(lookupNewBook(stopped, ep, "8936433679", [](const QStringList&) {}), LookupOutcome::Failed);
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('|').toStdString();
        EXPECT_TRUE(reported.isEmpty()) << "a stop is no failure";
    }
}

// A 978 line of 13 digits maps to its 10-digit identifier. A 13-character text with a hyphen gives
// "0". A 10-digit line or a short one passes unchanged.
TEST(NewBookList, LookupIdentifierAndCategories)
{
    EXPECT_EQ(newBookLookupId("9788937460777"), "8937460777");
    EXPECT_EQ(newBookLookupId("978-893746077"), "0");
    EXPECT_EQ(newBookLookupId("8937460777"), "8937460777");
    EXPECT_EQ(newBookLookupId("12345"), "12345");

    QStringList codes;
    for (const NewBookCategory& c : newBookCategories())
        codes << c.code;
    // The codes come in panel order and not in sorted order; index 13 is the category with code
    // 53, whose box is CheckBox18.
    EXPECT_EQ(codes.join(','), "01,03,05,07,08,09,11,13,26,25,23,21,19,53,17,15,33,32,31,29,27,38,39,41,42,45,47,50,51");
    EXPECT_EQ(newBookCategories().at(13).boxName, "CheckBox18");
    EXPECT_EQ(newBookListQuery("53", 7), "linkClass=53&mallGb=KOR&targetPage=7&sortColumn=near_date&pageNumber=1");
    EXPECT_EQ(newBookHeaders().size(), kNewBookColumns);
}

// ---------------------------------------------------------------------------

TEST(CoopFilter, FirstFailedCheckInPanelOrder)
{
    // A default filter passes. The checks run in panel order and the first failing one is
    // reported: an ISBN that is on fails before the title does, and a title of blanks counts as
    // empty.
    CoopFilter f;
    EXPECT_TRUE(checkCoopFilter(f).passed());
    f.titleOn = true;
    f.title = " \t";
    f.capOn = true;
    EXPECT_EQ(checkCoopFilter(f).field, CoopField::Title);
    EXPECT_EQ(checkCoopFilter(f).message, "서명을 입력해주세요!");
    f.isbnOn = true;
    EXPECT_EQ(checkCoopFilter(f).message, "ISBN을 입력해주세요!");
    f.isbnOn = false;
    f.title = "책";
    EXPECT_EQ(checkCoopFilter(f).message, "설정금액을 입력해주세요!");
    f.cap = "0";
    f.categoryOn = true;
    // category1 starts as no item, so turning categories on fails at the first level.
    EXPECT_EQ(checkCoopFilter(f).field, CoopField::Category1);
    EXPECT_EQ(checkCoopFilter(f).message, "최소한 분류1은 선택하세요.");
    f.category1 = QString();  // an empty item is still an item
    EXPECT_TRUE(checkCoopFilter(f).passed());
    f.authorOn = true;
    EXPECT_EQ(checkCoopFilter(f).message, "저자명을 입력해주세요!");
    f.authorOn = false;
    f.publisherOn = true;
    EXPECT_EQ(checkCoopFilter(f).message, "출판사명을 입력해주세요!");
}

TEST(CoopFilter, Statement)
{
    // With today at 2020-10-07, the default window starts 15 days back on 20200922. Days30 starts
    // on 20200907 and Days90 on 20200709 (7 + 30 + 31 + 22 days back).
    const QDate today(2020, 10, 7);
    // Builds a default filter and applies one change, so each case lists only what differs from
    // the default.
    const auto filter = [](auto change) {
        CoopFilter f;
        change(f);
        return f;
    };
    // A custom window passes the picker dates as they are, even when from is after to. An ISBN is
    // bound with its other form, for example 8937460777 with 9788937460777; a hyphenated one gets
    // "0", and a 5-digit one is bound twice. A text is wrapped in % and keeps the user's own % and
    // _. A field that is off adds nothing, as does an empty or absent category level.
    const struct {
        const char* name;
        CoopFilter filter;
        QStringList clauses;  // expected in the statement, in order
        QStringList values;
    } cases[] = {
        {"plain", {}, {" where 1=1", " and (pubdate >= ?) and (pubdate <= ?)", " order by pubdate desc"},
         {"20200922", "20201007"}},
        {"month", filter([](CoopFilter& f) { f.window = DateWindow::Days30; }), {}, {"20200907", "20201007"}},
        {"quarter", filter([](CoopFilter& f) { f.window = DateWindow::Days90; }), {}, {"20200709", "20201007"}},
        {"custom, only the pickers' dates",
         filter([](CoopFilter& f) {
             f.window = DateWindow::Custom;
             f.from = QDate(2021, 1, 2);
             f.to = QDate(2020, 12, 31);
         }),
         {}, {"20210102", "20201231"}},
        {"isbn-10", filter([](CoopFilter& f) { f.isbnOn = true, f.isbn = " 8937460777 "; }), {" and isbn in (?, ?)"},
         {"8937460777", "9788937460777", "20200922", "20201007"}},
        {"isbn-13", filter([](CoopFilter& f) { f.isbnOn = true, f.isbn = "9788937460777"; }), {},
         {"9788937460777", "8937460777", "20200922", "20201007"}},
        {"979 prefix", filter([](CoopFilter& f) { f.isbnOn = true, f.isbn = "1186000000"; }), {},
         {"1186000000", "9791186000007", "20200922", "20201007"}},
        {"hyphens kept", filter([](CoopFilter& f) { f.isbnOn = true, f.isbn = "89-374-6077-7"; }), {},
         {"89-374-6077-7", "0", "20200922", "20201007"}},
        {"12 digits", filter([](CoopFilter& f) { f.isbnOn = true, f.isbn = "978893746077"; }), {},
         {"978893746077", "8937460777", "20200922", "20201007"}},
        {"5 digits: no other form", filter([](CoopFilter& f) { f.isbnOn = true, f.isbn = "12345"; }), {},
         {"12345", "12345", "20200922", "20201007"}},
        {"texts",
         filter([](CoopFilter& f) {
             f.titleOn = true, f.title = " Don't ";
             f.authorOn = true, f.author = "50%_";
             f.publisherOn = true, f.publisher = "민음";
         }),
         {" and title like ?", " and author like ?", " and pub like ?"},
         {"%Don't%", "%50%_%", "%민음%", "20200922", "20201007"}},
        {"texts off", filter([](CoopFilter& f) { f.title = "x", f.capOn = true, f.cap = "100"; }), {},
         {"20200922", "20201007"}},
        {"first level",
         filter([](CoopFilter& f) {
             f.categoryOn = true, f.category1 = "문학", f.category2 = "", f.category3 = std::nullopt;
         }),
         {" and category1 = ?"}, {"문학", "20200922", "20201007"}},
        {"three levels",
         filter([](CoopFilter& f) { f.categoryOn = true, f.category1 = "문학", f.category2 = "소설", f.category3 = "한국"; }),
         {" and category1 = ?", " and category2 = ?", " and category3 = ?"}, {"문학", "소설", "한국", "20200922", "20201007"}},
        {"third level alone",
         filter([](CoopFilter& f) { f.categoryOn = true, f.category1 = "문학", f.category3 = "한국"; }),
         {" and category1 = ?", " and category3 = ?"}, {"문학", "한국", "20200922", "20201007"}},
        {"levels off", filter([](CoopFilter& f) { f.category1 = "문학"; }), {}, {"20200922", "20201007"}},
    };
    // The values must match in order, and the count of ? must equal the count of values, so every
    // value is bound. at only moves forward, which makes the clauses be found in order; qMax keeps
    // a missing clause (found = -1) from moving it back.
    for (const auto& c : cases) {
        const CoopStatement st = coopStatement(c.filter, today);
        QStringList values;
        for (const QVariant& v : st.values)
            values << v.toString();
        EXPECT_EQ(joined(values), joined(c.values)) << c.name;
        EXPECT_EQ(st.sql.count('?'), st.values.size()) << c.name;
        qsizetype at = 0;
        for (const QString& clause : c.clauses) {
            const qsizetype found = st.sql.indexOf(clause, at);
            EXPECT_GE(found, 0) << c.name << ": " << clause.toStdString();
            at = qMax(at, found);
        }
        // Don't carries a quote, so a quote in the SQL would mean a value was written into the
        // text instead of bound.
        EXPECT_FALSE(st.sql.contains('\'')) << c.name << ": no value in the text";
    }
}

// Records are listed in order until one would push the sum past the cap, and the listing stops
// there. With cap 27000: 12000 + 15000 = 27000 fits, then 9000 would make 36000, so 2 are listed.
// With 26999, 15000 already overflows, so 9000 is never reached and only 1 is listed.
TEST(CoopFilter, PriceCap)
{
    const auto record = [](const char* price) {
        CoopRecord r;
        r.price = QString::fromUtf8(price);
        return r;
    };
    const QVector<CoopRecord> records = {record("12000"), record("15000"), record("9000")};
    const struct {
        bool capOn;
        const char* cap;
        int listed;
        bool error;
    } cases[] = {
        {false, "", 3, false}, {true, "27000", 2, false}, {true, "27,000", 2, false}, {true, "26999", 1, false},
        {true, "0", 0, false}, {true, "abc", 0, true},   {true, "99999999999", 3, false},
    };
    // The cap is read with grouping commas allowed and beyond the 32-bit range; a text that is no
    // number lists nothing and sets the error.
    for (const auto& c : cases) {
        const CoopListing l = listWithinCap(records, c.capOn, QString::fromUtf8(c.cap));
        EXPECT_EQ(l.records.size(), c.listed) << c.cap;
        EXPECT_EQ(!l.error.isEmpty(), c.error) << c.cap;
    }
    EXPECT_EQ(listWithinCap(records, true, "abc").error, "설정금액 'abc'은(는) 올바른 정수가 아닙니다.");
    // Nothing to list: the cap is never read.
    EXPECT_TRUE(listWithinCap({}, true, "abc").error.isEmpty());

    // A record without a price is listed and adds nothing, with or without the cap;
    // the listing goes on after it.
    const QVector<CoopRecord> gap = {record("12000"), record(""), record("15000"), record("가격미정"), record("1")};
    // The priced records add up to 12000 + 15000 + 1 = 27001, which fits a cap of 27001 exactly.
    for (const bool capOn : {false, true}) {
        const CoopListing l = listWithinCap(gap, capOn, "27001");
        EXPECT_EQ(l.records.size(), 5) << capOn;
        EXPECT_TRUE(l.error.isEmpty()) << capOn;
        EXPECT_EQ(l.total(), 27001) << capOn;
    }
    // With 27000 the unpriced records still list, but 1 would make 27001, so it is cut.
    EXPECT_EQ(listWithinCap(gap, true, "27000").records.size(), 4) << "the cap still counts the priced records";
}

// formatMoney groups thousands with commas, and digitsValue reads the digits back, ignoring the
// commas; 5,000,000,000 checks a value past 32 bits in both directions.
TEST(CoopFilter, Money)
{
    const struct {
        qint64 amount;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {36800, "36,800"}, {1234567, "1,234,567"},
                 {5000000000, "5,000,000,000"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatMoney(c.amount).toStdString(), c.text);
        EXPECT_EQ(digitsValue(QString::fromUtf8(c.text)), c.amount);
    }
    // A text without digits reads as 0, whereas moneyValue trims the blanks, reads the commas and
    // returns no value for an empty text.
    EXPECT_EQ(digitsValue("가격 미정"), 0);
    EXPECT_EQ(moneyValue(" 27,000 "), 27000);
    EXPECT_FALSE(moneyValue("").has_value());
}

TEST(CoopGrid, RowCellsAndHeaders)
{
    CoopRecord r;
    r.isbn = "8936433679";
    r.title = "Don't Panic";
    r.author = "Adams";
    r.publisher = "Pan";
    r.pubdate = "20201001";
    r.price = "15000";
    r.intro = "소개";
    r.contents = "목차";
    r.category1 = "문학";
    r.category2 = "소설";
    r.category3 = "외국소설";
    // The price is set a second time; this leading-blank value is the one the cells show, grouped
    // as 1,234,567.
    r.price = " 1234567";
    // The second argument becomes the serial cell, and the check cell starts empty.
    const QStringList cells = coopRowCells(r, 7);
    ASSERT_EQ(cells.size(), kCoopColumns);
    EXPECT_EQ(cells[coopCheck], "");
    EXPECT_EQ(cells[coopSerial], "7");
    EXPECT_EQ(cells[coopIsbn], "8936433679");
    EXPECT_EQ(cells[coopPubDate], "20201001");
    EXPECT_EQ(cells[coopPrice], "1,234,567");
    // No price: an empty cell, never "0"; a text that is no number as stored.
    r.price = "";
    EXPECT_EQ(coopRowCells(r, 7)[coopPrice], "");
    r.price = "가격미정";
    EXPECT_EQ(coopRowCells(r, 7)[coopPrice], "가격미정");
    // These checks read the cells of the first call, made before the price was changed.
    EXPECT_EQ(cells[coopContents], "목차");
    EXPECT_EQ(cells[coopCategory3], "외국소설");
    EXPECT_EQ(coopHeaders().size(), kCoopColumns);
    EXPECT_EQ(coopHeaders().at(coopPrice), "가격");
}

// "some ticked": 12,000 + 9,800 + 1,000 = 22800 ticked, and 37800 with 15,000 added for all
// listed. "edited cells": 20000 + 0 + 1000 = 21000; the unticked empty cell adds 0, so the listed
// total is the same.
TEST(CoopGrid, SelectionCountAndTotals)
{
    const struct {
        const char* name;
        QVector<CoopRowState> rows;
        qint64 ticked, tickedTotal, listedTotal;
    } cases[] = {
        {"empty grid", {}, 0, 0, 0},
        {"nothing ticked", {{"12,000", false}, {"15,000", false}}, 0, 0, 27000},
        {"some ticked",
         {{"12,000", true}, {"15,000", false}, {"9,800", true}, {"1,000", true}}, 3, 22800, 37800},
        // Edited cells count by their digits; a cell without digits counts 0.
        {"edited cells", {{"20,000원", true}, {"가격 미정", true}, {"", false}, {" 1 000 ", true}}, 3, 21000, 21000},
    };
    for (const auto& c : cases) {
        const CoopSelection s = coopSelection(c.rows);
        EXPECT_EQ(s.ticked, c.ticked) << c.name;
        EXPECT_EQ(s.tickedTotal, c.tickedTotal) << c.name;
        EXPECT_EQ(s.listedTotal, c.listedTotal) << c.name;
    }
    // Totals beyond the 32-bit range stay exact.
    const CoopSelection big = coopSelection({{"3,000,000,000", true}, {"3,000,000,000", true}});
    EXPECT_EQ(big.tickedTotal, 6000000000);
    EXPECT_EQ(formatMoney(big.tickedTotal), "6,000,000,000");

    // A default listing with no records totals 0.
    CoopListing listing;
    EXPECT_EQ(listing.total(), 0);
}
