/*
 * Finds where the new-release list pages are served from the host table beside the program, and
 * runs the two worker threads of the new-books window. NewBooksHarvest fetches every list page of
 * each chosen category in turn, joins their bodies and emits the book codes found in them once per
 * category; a failed page ends the harvest. NewBooksLookup plugs lookupNewBook into the shared
 * lookup loop, passes its rows through handOver and reports lines without a result. Each thread
 * shares only its atomic stop flag with the caller, read between steps and by each request's abort
 * callback.
 */
#include "core/biblio/newbooksrun.h"

#include "core/biblio/bookrecords.h"
#include "core/biblio/newbooklist.h"
#include "core/checker/hosttable.h"
#include "core/net/failuretext.h"
#include "core/net/httpclient.h"
#include "core/system/logging.h"

namespace biblio {

const QString kNewBooksHostKey = QStringLiteral("bookstore-new-releases");

NewBooksSite newBooksSiteBesideProgram()
{
    engine::HostTable hosts;
    try {
        // A host table failure is rethrown as EndpointError, so a caller catches one error type
        // for every setup problem.
        hosts = engine::HostTable::loadBesideProgram();
    } catch (const engine::HostTableError& e) {
        throw EndpointError(e.what());
    }
    const std::optional<engine::HostEntry> entry = hosts.find(kNewBooksHostKey);
    // A missing entry and an entry with an empty host both fail, with a message naming the key to
    // add.
    if (!entry || entry->host.isEmpty())
        throw EndpointError(QStringLiteral("신간 목록 서버가 설정되어 있지 않습니다.\nhosts.json에 \"%1\" "
                                           "항목을 추가하세요.\n%2")
                                .arg(kNewBooksHostKey, hosts.fileLine())
                                .toStdString());
    NewBooksSite site;
    site.host = entry->host;
    site.allowInsecureTls = entry->allowInsecureTls;
    const auto scheme = entry->tokens.find(QStringLiteral("scheme"));
    // Only the token "https", in any case, changes the scheme; another value or no token leaves
    // http.
    if (scheme != entry->tokens.end() && scheme->second.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        site.scheme = QStringLiteral("https");
    return site;
}

QString listPagesNotice(const QString& reason, const QString& host, bool serverMayBeDown)
{
    return QStringLiteral("%1\n\n신간 목록 페이지를 받지 못해 신간받기를 중단했습니다.\n%2")
        .arg(reason, engine::HostTable::entryToCheck(kNewBooksHostKey, host, serverMayBeDown));
}

LookupOutcome lookupNewBook(const OpenInterfaceClient& client, const OpenInterfaceEndpoint& endpoint,
                            const QString& line, const std::function<void(const QStringList&)>& sink)
{
    try {
        const OpenInterfaceReply reply = client.get(itemLookupUrl(endpoint, newBookLookupId(line)));
        // An error document for an unknown item carries errorCode 8 and no total.
        if (trimBlanks(reply.errorCode()) == kUnknownItemError || reply.totalResults() <= 0)
            return LookupOutcome::NotFound;
        const int items = reply.itemCount();
        // A positive total with no items is a failure rather than not found, and it is logged with
        // the line.
        if (items == 0) {
            qCWarning(lcNet).noquote() << "bookstore request for" << line << "failed: a total without items";
            return LookupOutcome::Failed;
        }
        for (int i = 0; i < items; ++i)
            sink(newBookRow(reply.item(i, SubtitleSource::ItemThenBookinfo)));
        return LookupOutcome::Found;
    } catch (const std::exception& e) {
        // Any exception from the request or from reading the reply is noted through the client
        // together with the line.
        client.noteFailure(e, line);
        return LookupOutcome::Failed;
    }
}

// ---------------------------------------------------------------------------

NewBooksHarvest::NewBooksHarvest(NewBooksSite site, QStringList codes, std::shared_ptr<platform::CookieJar> jar,
                                 QObject* parent)
    : QThread(parent), site_(std::move(site)), codes_(std::move(codes)), jar_(std::move(jar))
{
}

NewBooksHarvest::~NewBooksHarvest()
{
    // The stop comes first so destruction waits for at most the page under way, not for every page
    // left.
    requestStop();
    wait();
}

void NewBooksHarvest::run()
{
    for (int c = 0; c < codes_.size(); ++c) {
        if (stop_)
            return;
        emit categoryStarted(c);
        // The page bodies of one category are joined and searched only after its last page, so
        // categoryDone comes once per category.
        QString pages;
        for (int n = 1; n <= kNewBookPages; ++n) {
            platform::HttpRequest request;
            request.url = (site_.scheme + QStringLiteral("://") + site_.host + QLatin1String(kNewBookListPath)
                           + QLatin1Char('?') + newBookListQuery(codes_.at(c), n))
                              .toStdString();
            request.headers = {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"};
            request.cookieJar = jar_.get();
            request.followRedirects = false;
            request.connectTimeoutMs = site_.connectTimeoutMs;
            request.readTimeoutMs = site_.readTimeoutMs;
            request.totalDeadlineMs = site_.totalTimeoutMs;
            request.allowInsecureTls = site_.allowInsecureTls;
            request.abort = [this] { return stop_.load(); };
            try {
                // Only the ASCII field text is read from the pages.
                pages += QString::fromLatin1(platform::httpSend(request).body);
            } catch (const std::exception& e) {
                // A failure caused by a stop is not reported; either way the run ends, with
                // neither categoryDone for this category nor completed.
                if (!stop_) {
                    qCWarning(lcNet).noquote() << "new-books list page" << QString::fromStdString(request.url)
                                               << "failed:" << e.what();
                    emit failed(platform::describeFailure(e), platform::serverMayBeDown(e));
                }
                return;
            }
            emit pageDone(n);
        }
        emit categoryDone(barcodeCodes(pages));
    }
    if (!stop_)
        emit completed();
}

// ---------------------------------------------------------------------------

NewBooksLookup::NewBooksLookup(OpenInterfaceEndpoint endpoint, QStringList lines, QObject* parent)
    : LookupRun(std::move(endpoint), std::move(lines), parent)
{
}

NewBooksLookup::~NewBooksLookup() { stopAndWait(); }

void NewBooksLookup::lookUpLine(const OpenInterfaceClient& client, const QString& line)
{
    // The trimmed line is both what the lookup identifier is made from and what notFound reports.
    const QString isbn = trimBlanks(line);
    const LookupOutcome outcome = lookupNewBook(client, endpoint(), isbn, [this](const QStringList& row) {
        handOver(row);
    });
    // A stop suppresses notFound; a Failed outcome emits nothing here.
    if (outcome == LookupOutcome::NotFound && !stopRequested())
        emit notFound(isbn);
}

} // namespace biblio
