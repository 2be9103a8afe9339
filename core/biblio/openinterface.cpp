/*
 * Builds request addresses for the bookstore's open interface, sends them one at a time and turns
 * failures into text a user can act on. endpointFromFiles and endpointBesideProgram load the host
 * table and the settings file and pass them to endpointFrom, which throws EndpointError when the
 * host or the access key is missing. OpenInterfaceClient::get sends one GET, counts requests in a
 * row that never reached the host, and throws RefusedRequest for error documents. searchWord and
 * lookupIsbn build on get and route each exception through noteFailure, which logs it masked and
 * reports its FailureKind to the sink set by reportTransferFailures; FailedRequests gathers those
 * reports into the closing notice.
 */
#include "core/biblio/openinterface.h"

#include "core/biblio/bookrecords.h"
#include "core/biblio/resultgrid.h"
#include "core/checker/hosttable.h"
#include "core/net/failuretext.h"
#include "core/net/httpclient.h"
#include "core/settings/inifile.h"
#include "core/settings/inivalues.h"
#include "core/system/logging.h"
#include "core/text/isbn.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace biblio {

const QString kHostKey = QStringLiteral("bookstore-open-interface");
// get hands back an error document with this code like any reply instead of throwing, so
// lookupIsbn sees an unknown ISBN as a reply with no results.
const QString kUnknownItemError = QStringLiteral("8");

namespace {

// toStdString yields UTF-8, so percentEncodeQueryValue encodes the value's UTF-8 bytes.
QString enc(const QString& value)
{
    return QString::fromStdString(platform::percentEncodeQueryValue(value.toStdString()));
}

QString address(const OpenInterfaceEndpoint& ep, const char* path,
                std::initializer_list<std::pair<const char*, QString>> query)
{
    QStringList pairs;
    for (const auto& [key, value] : query)
        pairs << QLatin1String(key) + QLatin1Char('=') + enc(value);
    return ep.scheme + QStringLiteral("://") + ep.host + QLatin1String(path) + QLatin1Char('?')
           + pairs.join(QLatin1Char('&'));
}

// A failure that says nothing came from the host.
bool hostNotReached(platform::HttpError::Kind kind)
{
    using Kind = platform::HttpError::Kind;
    // Aborted and Status are left out: a stop is handled apart by get, and a status means the host
    // did answer.
    return kind == Kind::Resolve || kind == Kind::Refused || kind == Kind::Connect || kind == Kind::Timeout;
}

// What an error document blames: the access key only where the server says so. Its
// code decides where the interface's codes are known; any other code is judged by its
// message, which blames the key when it names the key and says it is wrong,
// unregistered or expired. First match wins.
struct ErrorMeaning {
    const char* code;     // nullptr: any code
    const char* message;  // nullptr: any message; else a pattern, case ignored
    bool blamesKey;
};
// Codes 1, 3 and 100 are settled by code alone. The last entry has no code, so any other code, an
// empty one included, falls to its pattern: two lookaheads that must both match, in either order,
// anywhere in the message.
const ErrorMeaning kErrorMeanings[] = {
    {"1", nullptr, true},     // "잘못된 TTBKey 입니다."
    {"3", nullptr, false},    // "잘못된 ItemId": the item asked for
    {"100", nullptr, false},  // "서버 오류": the server's own failure
    {nullptr,
     "^(?=.*(?:ttb\\s*key|api\\s*key|access\\s*key|접속\\s*키|인증\\s*키))"
     "(?=.*(?:잘못|유효하지|올바르지|등록되지|미등록|만료|없는|invalid|expired|unregistered|not registered|wrong))",
     true},
};

// An entry applies when its code is absent or equal and its pattern is absent or matches; the
// pattern is compiled on each call. For example, code "1" stops at the first entry and gives true
// whatever the message, while code "9" with "invalid TTB key" passes the coded entries and matches
// both lookaheads, giving true.
bool errorBlamesKey(const QString& code, const QString& message)
{
    for (const ErrorMeaning& m : kErrorMeanings) {
        if (m.code && code != QLatin1String(m.code))
            continue;
        if (m.message
            && !QRegularExpression(QString::fromUtf8(m.message),
                                   QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption)
                    .match(message)
                    .hasMatch())
            continue;
        return m.blamesKey;
    }
    // Reached when no entry applies, such as code "9" with a message that names no key.
    return false;
}

// Title is reached by leaving the switch, so any value the cases do not name also gives "Title".
QString queryTypeName(QueryType type)
{
    switch (type) {
    case QueryType::Publisher:
        return QStringLiteral("Publisher");
    case QueryType::Author:
        return QStringLiteral("Author");
    case QueryType::Title:
        break;
    }
    return QStringLiteral("Title");
}

} // namespace

// The scheme keeps the struct's "http" unless the entry's "scheme" token is "https" in any letter
// case. The access key is trimmed before the check, so a key of blanks counts as missing. The
// timeouts keep their 0 defaults.
OpenInterfaceEndpoint endpointFrom(const engine::HostTable& hosts, QSettings& ini, const QString& iniFile)
{
    const std::optional<engine::HostEntry> entry = hosts.find(kHostKey);
    if (!entry || entry->host.isEmpty())
        throw EndpointError(QStringLiteral("도서 검색 서버가 설정되어 있지 않습니다.\nhosts.json에 \"%1\" "
                                           "항목을 추가하세요.\n%2")
                                .arg(kHostKey, hosts.fileLine())
                                .toStdString());
    OpenInterfaceEndpoint ep;
    ep.host = entry->host;
    ep.hostsFile = hosts.path();
    // With no iniFile given, the QSettings file name is made absolute for the messages.
    ep.iniFile = QFileInfo(iniFile.isEmpty() ? ini.fileName() : iniFile).absoluteFilePath();
    ep.allowInsecureTls = entry->allowInsecureTls;
    const auto scheme = entry->tokens.find(QStringLiteral("scheme"));
    if (scheme != entry->tokens.end() && scheme->second.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        ep.scheme = QStringLiteral("https");
    ep.accessKey = ini.value(QStringLiteral("BookstoreApi/AccessKey")).toString().trimmed();
    if (ep.accessKey.isEmpty())
        throw EndpointError(QStringLiteral("도서 검색 접속키가 설정되어 있지 않습니다.\ncopyprobe.ini 파일 "
                                           "[BookstoreApi] 항목의 AccessKey 값을 넣으세요.\n파일: %1")
                                .arg(ep.iniFile)
                                .toStdString());
    return ep;
}

OpenInterfaceEndpoint endpointFromFiles(const QString& hostsPath, const QString& iniPath)
{
    engine::HostTable hosts;
    try {
        hosts = engine::HostTable::loadFile(hostsPath);
    } catch (const engine::HostTableError& e) {
        // The table's own reason is kept, so callers catch one exception type for every setup
        // failure.
        throw EndpointError(e.what());
    }
    const platform::IniFile ini(iniPath);
    // The access key is in the file: one that could not be read is the cause, not its value.
    if (const QString notRead = ini.notReadText(); !notRead.isEmpty())
        throw EndpointError(QStringLiteral("도서 검색 접속키를 읽을 수 없습니다.\n%1").arg(notRead).toStdString());
    // ini.path() is passed so messages name the file itself, not the copy that its settings read.
    return endpointFrom(hosts, ini.settings(), ini.path());
}

OpenInterfaceEndpoint endpointBesideProgram()
{
    return endpointFromFiles(engine::HostTable::pathBesideProgram(), platform::iniPathBesideProgram());
}

// Ceiling division by kPageSize: 250 gives 2 + 1 = 3, 200 gives 2, and 0 or a negative total gives
// 0.
int pageCount(int total)
{
    if (total <= 0)
        return 0;
    return total / kPageSize + (total % kPageSize > 0 ? 1 : 0);
}

// Page n starts at n*100 - 99, so page 3 gives 201. Page 0 or below is treated as page 1.
int pageStart(int page) { return page <= 1 ? 1 : page * kPageSize - (kPageSize - 1); }

// MaxResults is always kPageSize, so the server's pages line up with pageStart and pageCount. The
// word is trimmed of blanks before it is encoded.
QString itemSearchUrl(const OpenInterfaceEndpoint& ep, const QString& word, QueryType type, int page)
{
    return address(ep, "/ttb/api/ItemSearch.aspx",
                   {{"ttbkey", ep.accessKey},
                    {"Query", trimBlanks(word)},
                    {"QueryType", queryTypeName(type)},
                    {"MaxResults", QString::number(kPageSize)},
                    {"start", QString::number(pageStart(page))},
                    {"SearchTarget", QStringLiteral("Book")},
                    {"output", QStringLiteral("xml")},
                    {"Version", QStringLiteral("20070901")}});
}

QString itemLookupUrl(const OpenInterfaceEndpoint& ep, const QString& itemId)
{
    // The item id is sent as given; lookupIsbn passes lookupKey's result, which is empty for a
    // line that is neither 10 nor 13 characters.
    return address(ep, "/ttb/api/ItemLookUp.aspx",
                   {{"ttbkey", ep.accessKey},
                    {"itemIdType", QStringLiteral("isbn")},
                    {"ItemId", itemId},
                    {"output", QStringLiteral("xml")},
                    {"Cover", QStringLiteral("big")}});
}

// The capture keeps the "?ttbkey=" or "&ttbkey=" prefix and the value up to the next & becomes
// eight stars. Every occurrence is replaced and case is ignored. Text with no key comes back
// unchanged, so failure messages can be passed through it as well.
QString maskedAddress(const QString& address)
{
    static const QRegularExpression key(QStringLiteral("([?&]ttbkey=)[^&]*"), QRegularExpression::CaseInsensitiveOption);
    QString masked = address;
    masked.replace(key, QStringLiteral("\\1********"));
    return masked;
}

// Only the length is checked: 10 characters pass as they are, 13 go through Isbn13To10, and any
// other length gives an empty key.
QString lookupKey(const QString& s)
{
    if (s.size() == 10)
        return s;
    if (s.size() == 13)
        return Isbn13To10(s);
    return QString();
}

OpenInterfaceClient::OpenInterfaceClient(OpenInterfaceEndpoint endpoint, std::function<bool()> abort)
    : endpoint_(std::move(endpoint)), abort_(std::move(abort))
{
}

// The wording depends on whether the server gave a message; blamesKey_ is fixed here from both the
// code and the message.
RefusedRequest::RefusedRequest(const QString& code, const QString& message)
    : std::runtime_error((message.isEmpty() ? QStringLiteral("서버가 요청을 거절함 (오류 %1)").arg(code)
                                            : QStringLiteral("서버가 요청을 거절함 (오류 %1: %2)").arg(code, message))
                             .toStdString()),
      blamesKey_(errorBlamesKey(code, message))
{
}

// The text is built in order: the first reason and the count, a line for untried lines only when
// untried is positive, the host-table hint, then the access-key hint. A run whose only failures
// are KeyRefused gets the key hint alone; an empty iniFile is shown as the settings path beside
// the program.
QString FailedRequests::notice(int untried) const
{
    QString text = QStringLiteral("%1\n\n알라딘 조회 요청 %2건이 실패했습니다.").arg(first).arg(count);
    if (untried > 0)
        text += QStringLiteral("\n서버에 연결할 수 없어 나머지 %1건은 조회하지 않았습니다.").arg(untried);
    const auto had = [this](FailureKind kind) { return kinds.count(kind) > 0; };
    const bool keyRefused = had(FailureKind::KeyRefused);
    const bool errorReply = had(FailureKind::ErrorReply);
    if (had(FailureKind::ServerDown) || had(FailureKind::Transfer) || errorReply)
        text += QLatin1Char('\n')
                + engine::HostTable::entryToCheck(kHostKey, host, had(FailureKind::ServerDown), hostsFile);
    // The key is named as the cause only where the server said so; an error document
    // that names another cause leaves it a place worth checking.
    if (keyRefused || errorReply)
        text += QStringLiteral("\n확인할 곳: copyprobe.ini의 [BookstoreApi] AccessKey 값")
                + (keyRefused ? QStringLiteral(" (서버가 접속키를 받지 않음)") : QString())
                + QStringLiteral("\n파일: ") + (iniFile.isEmpty() ? platform::iniPathBesideProgram() : iniFile);
    return text;
}

// A stop is dropped before logging. Every other failure is logged, but only HttpError and
// RefusedRequest reach the sink, so a ReplyError or any other exception is logged only. Without a
// sink nothing is reported.
void OpenInterfaceClient::noteFailure(const std::exception& failure, const QString& what) const
{
    const auto* transfer = dynamic_cast<const platform::HttpError*>(&failure);
    if (transfer && transfer->kind() == platform::HttpError::Kind::Aborted)
        return;
    // Addresses in a message carry the access key.
    qCWarning(lcNet).noquote() << "bookstore request for" << what
                               << "failed:" << maskedAddress(QString::fromUtf8(failure.what()));
    const auto* refused = dynamic_cast<const RefusedRequest*>(&failure);
    if ((!transfer && !refused) || !transferFailed_)
        return;
    // Checks run from most specific to least: a refusal by blamesKey, then a 401 or 403 status,
    // then serverMayBeDown; anything else stays Transfer.
    FailureKind kind = FailureKind::Transfer;
    if (refused)
        kind = refused->blamesKey() ? FailureKind::KeyRefused : FailureKind::ErrorReply;
    // A server that will not let the key in answers 401 or 403.
    else if (transfer->kind() == platform::HttpError::Kind::Status
             && (transfer->status() == 401 || transfer->status() == 403))
        kind = FailureKind::KeyRefused;
    else if (platform::serverMayBeDown(*transfer))
        kind = FailureKind::ServerDown;
    // The reason is masked too, so that no address in it shows the key.
    transferFailed_(maskedAddress(platform::describeFailure(failure)), kind);
}

// Redirects are not followed, and a timeout of 0 leaves the client's default. An HttpError is
// always rethrown after unreachableInARow_ is updated: it is raised when the host was not reached,
// left as it is on a stop, and reset by any other failure.
OpenInterfaceReply OpenInterfaceClient::get(const QString& address) const
{
    platform::HttpRequest request;
    request.url = address.toStdString();
    request.headers = {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"};
    request.followRedirects = false;
    request.connectTimeoutMs = endpoint_.connectTimeoutMs;
    request.readTimeoutMs = endpoint_.readTimeoutMs;
    request.allowInsecureTls = endpoint_.allowInsecureTls;
    request.totalDeadlineMs = endpoint_.totalTimeoutMs;
    request.abort = abort_;
    platform::HttpResponse response;
    try {
        response = platform::httpSend(request);
    } catch (const platform::HttpError& e) {
        if (hostNotReached(e.kind()))
            ++unreachableInARow_;
        else if (e.kind() != platform::HttpError::Kind::Aborted)
            unreachableInARow_ = 0;
        throw;
    }
    unreachableInARow_ = 0;
    // The body is decoded with the charset the response reported. Only a nonempty code other than
    // kUnknownItemError is thrown.
    OpenInterfaceReply reply = OpenInterfaceReply::parse(response.body, QString::fromStdString(response.charset));
    const QString error = trimBlanks(reply.errorCode());
    if (!error.isEmpty() && error != kUnknownItemError)
        throw RefusedRequest(error, trimBlanks(reply.errorMessage()));
    return reply;
}

// The first request gives both totalResults and page 1. Each ISBN on a page is looked up on its
// own, so a full page costs 101 requests. A total of 0 gives no rows and still returns true; any
// exception ends the word there and returns false.
bool OpenInterfaceClient::searchWord(const QString& word, QueryType type, const RowSink& sink) const
{
    try {
        OpenInterfaceReply page = get(itemSearchUrl(endpoint_, word, type, 1));
        const int pages = pageCount(page.totalResults());
        for (int i = 1; i <= pages; ++i) {
            // The count request already brought the first page.
            if (i > 1)
                page = get(itemSearchUrl(endpoint_, word, type, i));
            for (const QString& isbn : page.itemIsbns()) {
                const OpenInterfaceReply lookup = get(itemLookupUrl(endpoint_, isbn));
                // The row is keyed by the ISBN from the lookup reply, not the one from the search
                // page.
                const BookstoreItem item = lookup.item(0, SubtitleSource::BookinfoOnly);
                sink(resultRow(item.isbn, item));
            }
        }
        return true;
    } catch (const std::exception& e) {
        noteFailure(e, word);
        return false;
    }
}

bool OpenInterfaceClient::lookupIsbn(const QString& s, const RowSink& sink,
                                     const std::function<void(const QString&)>& logged) const
{
    try {
        const QString address = itemLookupUrl(endpoint_, lookupKey(s));
        // The masked address is logged before get, so it shows even when the request fails.
        if (logged)
            logged(maskedAddress(address));
        const OpenInterfaceReply reply = get(address);
        // A reply with no results or no items returns false without noting a failure; every item
        // found becomes a row carrying the line as given.
        if (reply.totalResults() <= 0)
            return false;
        const int items = reply.itemCount();
        if (items == 0)
            return false;
        for (int i = 0; i < items; ++i)
            sink(resultRow(s, reply.item(i, SubtitleSource::ItemThenBookinfo)));
        return true;
    } catch (const std::exception& e) {
        noteFailure(e, s);
        return false;
    }
}

} // namespace biblio
