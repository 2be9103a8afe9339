// The two worker runs of the new-books window: the harvest of the bookstore's
// new-release list pages (book codes per category) and the lookup of the work list's
// ISBNs through the open interface on the lookup loop (lookuprun.h). Each runs on its
// own thread, reports through queued signals and ends its request under way within a
// fraction of a second of a stop request. Every request has its time-outs; a time-out
// is that request's failure.
#pragma once

#include "core/biblio/lookuprun.h"

#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

namespace platform {
class CookieJar;
}

namespace biblio {

// Where the new-release list pages are served: hosts.json entry kNewBooksHostKey (its
// token "scheme" may be "https").
struct NewBooksSite {
    QString scheme = QStringLiteral("http");
    QString host;  // host[:port]
    bool allowInsecureTls = false;
    int connectTimeoutMs = 15000;
    int readTimeoutMs = 30000;
    int totalTimeoutMs = 60000;
};

extern const QString kNewBooksHostKey;  // "bookstore-new-releases"

// The site from hosts.json beside the program; throws EndpointError when it has no entry.
NewBooksSite newBooksSiteBesideProgram();

// What a user reads when a list page of the site at host failed and the harvest ended
// without a lookup: the reason (Korean first) and the hosts.json entry to check, after
// a sentence that the server may be down or the network off where that may be so.
QString listPagesNotice(const QString& reason, const QString& host, bool serverMayBeDown);

enum class LookupOutcome { Found, NotFound, Failed };

// The lookup of one trimmed ISBN line: each item of the reply goes to sink as an
// 18-column row. NotFound for a reply with errorCode "8" or a total of 0 or less;
// Failed for every other failure (rows handed over before it stay; the failure is
// noted through the client).
LookupOutcome lookupNewBook(const OpenInterfaceClient& client, const OpenInterfaceEndpoint& endpoint,
                            const QString& trimmedLine, const std::function<void(const QStringList&)>& sink);

class NewBooksHarvest : public QThread {
    Q_OBJECT
public:
    // codes: the ticked categories' codes in harvest order. jar: the window's cookies,
    // used by this thread alone while it runs.
    NewBooksHarvest(NewBooksSite site, QStringList codes, std::shared_ptr<platform::CookieJar> jar,
                    QObject* parent = nullptr);
    ~NewBooksHarvest() override;

    void requestStop() { stop_ = true; }

signals:
    void categoryStarted(int index);
    void pageDone(int page);
    // The book codes of one category, comma-joined (empty when its pages hold none).
    void categoryDone(const QString& codes);
    // A page request failed; the harvest ends here. The reason is worded for the user;
    // serverMayBeDown as platform::serverMayBeDown tells of the failure.
    void failed(const QString& reason, bool serverMayBeDown);
    // Every category is done (not sent after a failure or a stop).
    void completed();

protected:
    void run() override;

private:
    NewBooksSite site_;
    QStringList codes_;
    std::shared_ptr<platform::CookieJar> jar_;
    std::atomic<bool> stop_{false};
};

class NewBooksLookup final : public LookupRun {
    Q_OBJECT
public:
    NewBooksLookup(OpenInterfaceEndpoint endpoint, QStringList lines, QObject* parent = nullptr);
    ~NewBooksLookup() override;

signals:
    // The line, as the work list holds it, had no result.
    void notFound(const QString& line);

private:
    void lookUpLine(const OpenInterfaceClient& client, const QString& line) override;
};

} // namespace biblio
