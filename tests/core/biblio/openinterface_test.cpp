// Request addresses, the endpoint settings and the client against a loopback interface.
#include "biblio_fixtures.h"
#include "core/biblio/openinterface.h"
#include "core/biblio/resultgrid.h"
#include "core/biblio/searchrun.h"
#include "core/checker/hosttable.h"
#include "core/db/database.h"
#include "core/settings/dbsettings.h"
#include "httpfixture.h"
#include "writtenfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace biblio;
using testsupport::FixtureResponse;
using testsupport::HttpFixture;
using testsupport::RecordedRequest;

namespace {

OpenInterfaceEndpoint endpointAt(const std::string& hostPort)
{
    OpenInterfaceEndpoint ep;
    ep.host = QString::fromStdString(hostPort);
    ep.accessKey = QStringLiteral("testkey0123456789");
    return ep;
}

// Parses the query string as the server received it and fully decodes the value, so "%2B" comes
// back as "+" and checks can compare against the text as typed.
QString queryValue(const RecordedRequest& r, const char* key)
{
    return QUrlQuery(QString::fromStdString(r.query)).queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// The charset parameter lets a test declare a different encoding for the body, as the euc-kr
// lookup does.
FixtureResponse xml(const QByteArray& body, const char* charset = "utf-8")
{
    return FixtureResponse::page(body.toStdString(), std::string("text/xml; charset=") + charset);
}

// The total is written independently of how many items follow. A test can claim 150 hits while
// sending two, and the client's page count follows the total, not the items.
QByteArray searchPage(int total, const QStringList& isbns)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><object><totalResults>" + QByteArray::number(total)
                      + "</totalResults>";
    for (const QString& isbn : isbns)
        body += "<item><title>hit</title><isbn>" + isbn.toUtf8() + "</isbn></item>";
    return body + "</object>";
}

// The isbn13 field is "978" plus the given id, so "3333333333" yields "9783333333333". The pubDate
// is expected back as "20070910".
QByteArray lookupReply(const QString& isbn, const QString& title)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><object><totalResults>1</totalResults><item><title>"
           + title.toUtf8() + "</title><isbn>" + isbn.toUtf8() + "</isbn><isbn13>978" + isbn.toUtf8()
           + "</isbn13><pubDate>Mon, 10 Sep 2007 00:00:00 GMT</pubDate></item></object>";
}

} // namespace

// The query is trimmed of spaces, tabs, CR and LF at both ends. "+", "&", "=" and spaces are
// percent-encoded and Hangul is sent as its UTF-8 bytes. The start value is (page - 1) * 100 + 1,
// so page 2 gives 101 and page 3 gives 201.
TEST(OpenInterfaceAddress, KeysInOrderAndValuesEncodedAsUtf8)
{
    OpenInterfaceEndpoint ep;
    ep.host = QStringLiteral("api.example:8080");
    ep.accessKey = QStringLiteral("k3y");
    EXPECT_EQ(itemSearchUrl(ep, QStringLiteral(" \tC++ & R&D 입문= \r\n"), QueryType::Title, 1),
              "http://api.example:8080/ttb/api/ItemSearch.aspx?ttbkey=k3y&Query=C%2B%2B%20%26%20R%26D%20%EC%9E%85%EB%AC%B8%3D"
              "&QueryType=Title&MaxResults=100&start=1&SearchTarget=Book&output=xml&Version=20070901");
    EXPECT_EQ(itemSearchUrl(ep, "x", QueryType::Publisher, 3),
              "http://api.example:8080/ttb/api/ItemSearch.aspx?ttbkey=k3y&Query=x&QueryType=Publisher&MaxResults=100"
              "&start=201&SearchTarget=Book&output=xml&Version=20070901");
    EXPECT_TRUE(itemSearchUrl(ep, "x", QueryType::Author, 2).contains("&QueryType=Author&MaxResults=100&start=101&"));
    // Switching the scheme changes only the address prefix; the lookup address carries itemIdType,
    // ItemId, output and Cover in that order.
    ep.scheme = QStringLiteral("https");
    EXPECT_EQ(itemLookupUrl(ep, QStringLiteral("89-364")),
              "https://api.example:8080/ttb/api/ItemLookUp.aspx?ttbkey=k3y&itemIdType=isbn&ItemId=89-364&output=xml"
              "&Cover=big");
    // Only the ttbkey value is replaced, by eight asterisks; every other part of the address is
    // unchanged.
    EXPECT_EQ(maskedAddress(itemLookupUrl(ep, "8936433679")),
              "https://api.example:8080/ttb/api/ItemLookUp.aspx?ttbkey=********&itemIdType=isbn&ItemId=8936433679"
              "&output=xml&Cover=big");

    // pageCount is the total divided by 100, rounded up, with zero and negative totals giving no
    // pages: 101 gives 2 and 250 gives 3.
    const std::pair<int, int> pages[] = {{-1, 0}, {0, 0}, {1, 1}, {100, 1}, {101, 2}, {250, 3}};
    for (const auto& [total, count] : pages)
        EXPECT_EQ(pageCount(total), count) << total;

    // A 10-character line is kept as is. A 13-digit line loses its "978" prefix and gets a new
    // last character: "9788936433673" becomes "8936433679", not "...3". A 13-character line that
    // is not all digits gives "0", and other lengths give an empty key.
    const std::pair<const char*, const char*> keys[] = {
        {"8936433679", "8936433679"},
        {"9788936433673", "8936433679"},
        {"978-89-364336", "0"},  // 13 characters, not all digits
        {"978893643367", ""},   // 12 characters
        {"", ""},
    };
    for (const auto& [line, key] : keys)
        EXPECT_EQ(lookupKey(line).toStdString(), key) << line;
}

TEST(OpenInterfaceEndpointSettings, HostFromTableKeyFromIni)
{
    // endpointFrom takes the host from the table and the access key from the ini. It throws
    // EndpointError when either is missing, checking the host first.
    QTemporaryDir dir;
    const QString iniPath = dir.filePath("copyprobe.ini");
    engine::HostTable hosts;
    {
        // Each QSettings lives in its own block so it is destroyed before the next one opens the
        // same file. The sync() below writes the key to disk before the block ends, so the later
        // instance reads it.
        QSettings ini(iniPath, QSettings::IniFormat);
        EXPECT_THROW(endpointFrom(hosts, ini), EndpointError) << "no host";
    }
    hosts.set(kHostKey, {QStringLiteral("api.example"), {}, false});
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        EXPECT_THROW(endpointFrom(hosts, ini), EndpointError) << "no key";
        ini.setValue("BookstoreApi/AccessKey", " abc123 ");
        ini.sync();
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    OpenInterfaceEndpoint ep = endpointFrom(hosts, ini);
    EXPECT_EQ(ep.scheme, "http");
    EXPECT_EQ(ep.host, "api.example");
    // Surrounding spaces around the stored key are dropped.
    EXPECT_EQ(ep.accessKey, "abc123");
    // The scheme option is matched without regard to case and stored in lower case.
    // allowInsecureTls stays false.
    hosts.set(kHostKey, {QStringLiteral("api.example:443"), {{QStringLiteral("scheme"), QStringLiteral("HTTPS")}}, false});
    ep = endpointFrom(hosts, ini);
    EXPECT_EQ(ep.scheme, "https");
    EXPECT_FALSE(ep.allowInsecureTls);
}

// What the program says about copyprobe.ini and hosts.json when a value it needs is
// missing: in Korean, naming the file with its full path and the section and value.
TEST(OpenInterfaceEndpointSettings, SettingsMessagesNameTheFileWithItsFullPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hostsPath = dir.filePath("hosts.json");
    const QString iniPath = dir.filePath("copyprobe.ini");
    // Each case gives the bytes of both files and the exact complaint expected, including the full
    // path of the file it names.
    struct Case {
        const char* what;
        QByteArray hosts, ini;
        QString message;
    };
    const QString readable = R"({"hosts": {"bookstore-open-interface": {"host": "api.example"}}})";
    // In the trailing-comma case, "{"hosts": {},}" has its comma at column 13 and the closing
    // brace at 14. The message reports both positions and ends with the parser's own text in
    // brackets.
    const Case cases[] = {
        {"no access key", readable.toUtf8(), "[BookstoreApi]\nAccessKey=  \n",
         "도서 검색 접속키가 설정되어 있지 않습니다.\ncopyprobe.ini 파일 [BookstoreApi] 항목의 AccessKey 값을 "
         "넣으세요.\n파일: " + iniPath},
        // The table names the file it was read from, not the one beside the program.
        {"no host entry", R"({"hosts": {}})", "[BookstoreApi]\nAccessKey=abc\n",
         "도서 검색 서버가 설정되어 있지 않습니다.\nhosts.json에 \"bookstore-open-interface\" 항목을 추가하세요.\n"
         "파일: " + hostsPath},
        {"host table with a trailing comma", R"({"hosts": {},})", "[BookstoreApi]\nAccessKey=abc\n",
         "hosts.json 파일을 읽을 수 없습니다.\n파일: " + hostsPath + "\n1번째 줄 14번째 글자에서 읽기를 멈췄습니다.\n"
         "1번째 줄 13번째 글자의 쉼표(,) 뒤에 항목이 더 없습니다. 마지막 항목 뒤의 쉼표를 지우세요.\n"
         "[syntax error while parsing object key - unexpected '}'; expected string literal]"},
    };
    // Both files are rewritten before every call, so no case sees another's contents.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testsupport::writeFileBytes(hostsPath, c.hosts));
        ASSERT_TRUE(testsupport::writeFileBytes(iniPath, c.ini));
        // A call that returns normally is itself a failure; only an EndpointError with the
        // expected text passes.
        try {
            endpointFromFiles(hostsPath, iniPath);
            ADD_FAILURE() << "no complaint";
        } catch (const EndpointError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
        }
    }
    // No table at all: the file to create is the one that was looked for.
    ASSERT_TRUE(QFile::remove(hostsPath));
    // With the table file removed, only the last line is checked: it must name the path that was
    // looked for.
    try {
        endpointFromFiles(hostsPath, iniPath);
        ADD_FAILURE() << "no complaint without a table";
    } catch (const EndpointError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(u'\n' + QStringLiteral("파일: ") + hostsPath)) << e.what();
    }

    // The database message names the copyprobe.ini its account was read from.
    ASSERT_TRUE(testsupport::writeFileBytes(iniPath, "[Database]\nServer=127.0.0.1\nPort=1\n"));
    // Reads Port=1 from the same ini, so the database message below is expected to name this file.
    QSettings ini(iniPath, QSettings::IniFormat);
    EXPECT_EQ(platform::readDatabaseParams(ini).port, 1);
    // The driver's text is trimmed and appended in parentheses after a blank line, following the
    // fixed sentence and the file line.
    EXPECT_EQ(db::unreachableMessage(QStringLiteral(" Can't connect ")),
              "데이터베이스에 연결할 수 없습니다.\ncopyprobe.ini 파일 [Database] 항목의 Server, Port, Database, User, "
              "Password 값과 네트워크 연결을 확인하세요.\n파일: " + iniPath + "\n\n(Can't connect)");
}

// The end-of-run notice of a run whose requests failed in several ways: each thing to
// check once, in the files the endpoint was read from; the server's entry after the
// sentence that it may be down only where a request got no answer or a 5xx one, the
// access key named as the cause only where the server refused it.
TEST(FailedRequestsNotice, EveryKindOfFailureAddsWhatItPointsAt)
{
    OpenInterfaceEndpoint ep;
    ep.host = QStringLiteral("api.example:8080");
    ep.hostsFile = QStringLiteral("/srv/copyprobe/hosts.json");
    ep.iniFile = QStringLiteral("/srv/copyprobe/copyprobe.ini");
    // The parts the notice can contain: the server-down sentence, the host entry with its file,
    // the access key line, and the ini file line.
    const QString down = QStringLiteral("서버가 꺼져 있거나 네트워크 연결이 끊겼을 수 있습니다.");
    const QString entry = QStringLiteral("확인할 곳: hosts.json의 \"bookstore-open-interface\" 항목 (서버 api.example:8080)\n"
                                         "파일: /srv/copyprobe/hosts.json");
    const QString key = QStringLiteral("확인할 곳: copyprobe.ini의 [BookstoreApi] AccessKey 값");
    const QString iniFile = QStringLiteral("\n파일: /srv/copyprobe/copyprobe.ini");
    using K = FailureKind;
    // Each case lists the failures in the order they are added and the number of requests never
    // tried. It ends with everything expected after the count line.
    const struct {
        const char* name;
        std::vector<K> kinds;  // the failures in order, the first with reason "첫 실패"
        int untried;
        QString rest;  // after the count line
    } cases[] = {
        {"no answer, then a server error", {K::ServerDown, K::ErrorReply, K::ServerDown}, 0,
         down + u'\n' + entry + u'\n' + key + iniFile},
        {"an error status, then the key refused", {K::Transfer, K::KeyRefused}, 4,
         QStringLiteral("서버에 연결할 수 없어 나머지 4건은 조회하지 않았습니다.\n") + entry + u'\n' + key
             + QStringLiteral(" (서버가 접속키를 받지 않음)") + iniFile},
        {"the key refused only", {K::KeyRefused, K::KeyRefused}, 0,
         key + QStringLiteral(" (서버가 접속키를 받지 않음)") + iniFile},
    };
    // A fresh FailedRequests per case keeps one case's failures out of the next.
    for (const auto& c : cases) {
        FailedRequests failed(ep);
        // Only the first reason is expected at the top of the notice. The later reasons add only
        // their kind, which decides the advice lines.
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            failed.add(i == 0 ? QStringLiteral("첫 실패") : QStringLiteral("다른 실패"), c.kinds[i]);
        // The count line uses the number of failures added, e.g. 3 in the first case, even though
        // ServerDown appears twice there. Each advice part still appears once.
        EXPECT_EQ(failed.notice(c.untried),
                  QStringLiteral("첫 실패\n\n알라딘 조회 요청 %1건이 실패했습니다.\n").arg(c.kinds.size()) + c.rest)
            << c.name;
    }
}

// A total of 150 makes two pages, starting at 1 and 101. Any other start gets a 500, so a third
// page request would make the search fail.
TEST(OpenInterfaceClient, WordSearchOverTwoPages)
{
    HttpFixture server;
    server.onCall("GET", "/ttb/api/ItemSearch.aspx", [](const RecordedRequest& r) {
        const QString start = queryValue(r, "start");
        if (start == "1")
            return xml(searchPage(150, {"1111111111", "2222222222"}));
        if (start == "101")
            return xml(searchPage(150, {"3333333333"}));
        return FixtureResponse::page("", "text/plain", 500);
    });
    server.onCall("GET", "/ttb/api/ItemLookUp.aspx", [](const RecordedRequest& r) {
        const QString id = queryValue(r, "ItemId");
        return xml(lookupReply(id, QStringLiteral("책 ") + id));
    });

    // Rows come from the lookup replies, not the search items, so each title is "책 " plus the
    // ISBN.
    const OpenInterfaceClient client(endpointAt(server.baseUrl().substr(7)));
    QList<QStringList> rows;
    // Surrounding spaces are trimmed, but the word's inner characters reach the server unchanged.
    EXPECT_TRUE(client.searchWord(QStringLiteral("  C++ & R&D 입문 "), QueryType::Title,
                                  [&](const QStringList& row) { rows << row; }));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0][colIsbn], "1111111111");
    EXPECT_EQ(rows[2][colIsbn], "3333333333");
    EXPECT_EQ(rows[2][colTitle], "책 3333333333");
    EXPECT_EQ(rows[2][colIsbn13], "9783333333333");
    EXPECT_EQ(rows[2][colPubDate], "20070910");

    QStringList searches;
    for (const RecordedRequest& r : server.requests()) {
        if (r.path != "/ttb/api/ItemSearch.aspx")
            continue;
        searches << queryValue(r, "start");
        EXPECT_EQ(queryValue(r, "Query"), "C++ & R&D 입문") << "the word reaches the server as typed";
        EXPECT_EQ(queryValue(r, "ttbkey"), "testkey0123456789");
    }
    EXPECT_EQ(searches, QStringList({"1", "101"}));
    // Two search pages plus one lookup for each of the three hits.
    EXPECT_EQ(server.requestCount(), 5u);
    const RecordedRequest first = server.requests().front();
    // Every request is expected to carry this fixed User-Agent header.
    EXPECT_EQ(first.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
}

TEST(OpenInterfaceClient, WordSearchEndsAtItsFirstFailure)
{
    HttpFixture server;
    server.onCall("GET", "/ttb/api/ItemSearch.aspx", [](const RecordedRequest& r) {
        if (queryValue(r, "Query") == "none")
            return xml(biblioFixture("search_none.xml"));
        // Three hits on one page; the second hit's lookup gets a 503.
        return xml(searchPage(3, {"1111111111", "2222222222", "3333333333"}));
    });
    server.onCall("GET", "/ttb/api/ItemLookUp.aspx", [](const RecordedRequest& r) {
        const QString id = queryValue(r, "ItemId");
        if (id == "2222222222")
            return FixtureResponse::page("busy", "text/plain", 503);
        return xml(lookupReply(id, "x"));
    });
    const OpenInterfaceClient client(endpointAt(server.baseUrl().substr(7)));
    QList<QStringList> rows;
    const auto sink = [&](const QStringList& row) { rows << row; };
    // The 503 ends the search with false. The first row has already reached the sink, and the
    // third hit is never looked up.
    EXPECT_FALSE(client.searchWord("some", QueryType::Author, sink));
    EXPECT_EQ(rows.size(), 1) << "the hit before the failure stays, none after it";
    // clear() resets the recorded requests; the handlers keep answering afterwards.
    server.clear();
    rows.clear();
    // A reply with a total of 0 counts as success with no rows, and no page or lookup request
    // follows it.
    EXPECT_TRUE(client.searchWord("none", QueryType::Title, sink));
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(server.requestCount(), 1u) << "no page request after a total of 0";
}

TEST(OpenInterfaceClient, IsbnLookupsAndTheirFailures)
{
    HttpFixture server;
    server.onCall("GET", "/ttb/api/ItemLookUp.aspx", [](const RecordedRequest& r) {
        const QString id = queryValue(r, "ItemId");
        if (id == "8936433679")
            return xml(biblioFixture("lookup_one.xml"));
        if (id == "0321125215")
            return xml(biblioFixture("lookup_several.xml"));
        if (id == "1000000000")
            return xml(biblioFixture("error.xml"));
        if (id == "2000000000")
            return FixtureResponse::redirect("/elsewhere");
        if (id == "3000000000") {
            // The 1500 ms delay is longer than the 300 ms read timeout set below, so the client
            // gives up before the reply arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return xml(biblioFixture("lookup_one.xml"));
        }
        if (id == "4000000000")
            return xml(biblioFixture("lookup_cp949.xml"), "euc-kr");
        return xml(biblioFixture("search_none.xml"));
    });
    OpenInterfaceEndpoint ep = endpointAt(server.baseUrl().substr(7));
    ep.readTimeoutMs = 300;
    const OpenInterfaceClient client(ep);

    QList<QStringList> rows;
    QStringList logged;
    const auto sink = [&](const QStringList& row) { rows << row; };
    const auto log = [&](const QString& a) { logged << a; };

    // A 13-digit line is looked up by its 10-character form and shown as typed.
    EXPECT_TRUE(client.lookupIsbn("9788936433673", sink, log));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][colIsbn], "9788936433673");
    EXPECT_EQ(rows[0][colSubTitle], "연작 소설");
    EXPECT_EQ(queryValue(server.requests().back(), "ItemId"), "8936433679");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("ttbkey=********&itemIdType=isbn&ItemId=8936433679"));
    EXPECT_FALSE(logged[0].contains("testkey0123456789"));

    rows.clear();
    // A reply with two items gives two rows. The subtitle's markup is passed through as received.
    EXPECT_TRUE(client.lookupIsbn("0321125215", sink));
    ASSERT_EQ(rows.size(), 2) << "every item of the reply is a row";
    EXPECT_EQ(rows[1][colIsbn], "0321125215");
    EXPECT_EQ(rows[1][colIsbn13], "9788936433680");
    EXPECT_EQ(rows[1][colSubTitle], "둘째 <b>부제</b>");

    rows.clear();
    // The body is declared as euc-kr and must come out as the Korean title.
    EXPECT_TRUE(client.lookupIsbn("4000000000", sink));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][colTitle], "똠방각하 한국어 제목");

    // No result, an error document, a redirect, a reply too slow, no server: failures.
    rows.clear();
    // Each of these lines returns false, and none of them adds a row.
    for (const char* line : {"5000000000", "1000000000", "2000000000", "3000000000", "97889364336"})
        EXPECT_FALSE(client.lookupIsbn(line, sink)) << line;
    EXPECT_TRUE(rows.isEmpty());

    // The whole request is bounded too, not only each stretch without data.
    OpenInterfaceEndpoint patient = ep;
    patient.readTimeoutMs = 10000;
    patient.totalTimeoutMs = 300;
    EXPECT_FALSE(OpenInterfaceClient(patient).lookupIsbn("3000000000", sink));

    bool stop = false;
    // The stop callback already returns true when the lookup starts, so the lookup returns false.
    const OpenInterfaceClient stopped(ep, [&] { return stop; });
    stop = true;
    EXPECT_FALSE(stopped.lookupIsbn("8936433679", sink));

    // The address is taken before the server stops; afterwards nothing listens there, so the
    // connection fails.
    const std::string gone = server.baseUrl().substr(7);
    server.stop();
    EXPECT_FALSE(OpenInterfaceClient(endpointAt(gone)).lookupIsbn("8936433679", sink));
}

TEST(SearchRun, EachSearchTypeSendsItsRequest)
{
    HttpFixture server;
    // Search replies report a total of 0, so a search run sends exactly one request and no
    // lookups.
    server.on("GET", "/ttb/api/ItemSearch.aspx", xml(searchPage(0, {})));
    server.on("GET", "/ttb/api/ItemLookUp.aspx", xml(lookupReply("8936433679", "채식주의자")));
    const struct {
        SearchType type;
        const char* path;
        const char* queryType;  // of the search request
    } cases[] = {
        {SearchType::Title, "/ttb/api/ItemSearch.aspx", "Title"},
        {SearchType::Isbn, "/ttb/api/ItemLookUp.aspx", nullptr},
        {SearchType::Publisher, "/ttb/api/ItemSearch.aspx", "Publisher"},
        {SearchType::Author, "/ttb/api/ItemSearch.aspx", "Author"},
    };
    for (const auto& c : cases) {
        // Each type starts from an empty request list, so the count and the front request belong
        // to that run alone.
        server.clear();
        // The one input line has surrounding spaces. Every type is expected to send it trimmed, as
        // the query or as the ItemId.
        SearchRun run(endpointAt(server.baseUrl().substr(7)), c.type, {QStringLiteral(" 8936433679 ")});
        run.start();
        // The run works on its own thread; wait gives it up to 10000 ms to finish before the
        // recorded requests are read.
        ASSERT_TRUE(run.wait(10000));
        ASSERT_EQ(server.requestCount(), 1u) << int(c.type);
        const RecordedRequest r = server.requests().front();
        EXPECT_EQ(r.path, c.path) << int(c.type);
        // Only the search types carry QueryType and Query. The ISBN type sends the line as ItemId
        // to the lookup address.
        if (c.queryType) {
            EXPECT_EQ(queryValue(r, "QueryType"), c.queryType);
            EXPECT_EQ(queryValue(r, "Query"), "8936433679");
        } else {
            EXPECT_EQ(queryValue(r, "ItemId"), "8936433679");
        }
    }
}
