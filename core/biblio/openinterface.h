// The bookstore's open interface: item search by title, publisher or author and item
// lookup by ISBN, XML over HTTP GET, one request at a time.
//
// The host is a host-table entry (hosts.json beside the program, key kHostKey; the
// entry's token "scheme" may be "https", otherwise plain HTTP is used). The access key
// is kept in copyprobe.ini ([BookstoreApi] AccessKey); it is sent with every request
// and never written to a log or shown: logged addresses carry it masked.
#pragma once

#include "core/biblio/replyreader.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <set>
#include <stdexcept>

class QSettings;

namespace engine {
class HostTable;
}

namespace biblio {

inline constexpr int kPageSize = 100;

enum class QueryType { Title, Publisher, Author };

struct OpenInterfaceEndpoint {
    QString scheme = QStringLiteral("http");
    QString host;  // host[:port]
    QString accessKey;
    bool allowInsecureTls = false;
    int connectTimeoutMs = 0;  // 0: the HTTP client's default
    int readTimeoutMs = 0;     // 0: the HTTP client's default (longest stretch without data)
    int totalTimeoutMs = 0;    // 0: the HTTP client's default for the whole request
    // The files the host and the access key were read from, as full paths, for the
    // messages that point at them; empty: the ones beside the program.
    QString hostsFile;
    QString iniFile;
};

// The endpoint cannot be set up; the message is for the user.
class EndpointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server answered a request with an error document in place of a reply (any but
// the one for an unknown item). The text, for the user, gives the server's code and
// message.
class RefusedRequest : public std::runtime_error {
public:
    RefusedRequest(const QString& code, const QString& message);
    // The server says the access key is wrong, unregistered or expired: by its error
    // code where the interface's codes are known, else by its message.
    bool blamesKey() const { return blamesKey_; }

private:
    bool blamesKey_;
};

// What a failed request points the user at.
enum class FailureKind {
    ServerDown,  // no answer, a broken connection or a 5xx status: the server may be down,
                 // or the network off; the host-table entry
    Transfer,    // any other failed transfer (an error status, a secure connection, ...):
                 // the host-table entry
    ErrorReply,  // an error document that does not say the key is wrong: the host-table
                 // entry and the access key, as places worth checking
    KeyRefused,  // status 401 or 403, or an error document that says the key is wrong:
                 // the access key
};

extern const QString kHostKey;  // "bookstore-open-interface"
// The errorCode of the error document a lookup of an unknown item gets.
extern const QString kUnknownItemError;  // "8"

// The endpoint from a host table and the settings file. Throws EndpointError when the
// host or the access key is missing. iniFile: the settings file as messages name it
// (an IniFile's path: its settings read a copy); where empty, the one ini reads.
OpenInterfaceEndpoint endpointFrom(const engine::HostTable& hosts, QSettings& ini,
                                   const QString& iniFile = QString());
// The same from the files: a host table that cannot be read throws EndpointError
// with the table's reason, and so does a settings file that is there but cannot be read
// (settingsNotReadText()); where there is none, there is no access key.
OpenInterfaceEndpoint endpointFromFiles(const QString& hostsPath, const QString& iniPath);
// The same from hosts.json and copyprobe.ini beside the program.
OpenInterfaceEndpoint endpointBesideProgram();

// Number of result pages for a total; 0 for a total of 0 or less.
int pageCount(int total);
// The start value of a page: 1, 101, 201, ...
int pageStart(int page);

// Request addresses; every query value is percent-encoded as UTF-8.
QString itemSearchUrl(const OpenInterfaceEndpoint& endpoint, const QString& word, QueryType type, int page);
QString itemLookupUrl(const OpenInterfaceEndpoint& endpoint, const QString& itemId);
// The address with the access key's value masked, for logs.
QString maskedAddress(const QString& address);

// The key an ISBN line is looked up by: the trimmed line when it has 10 characters,
// its ISBN-10 form when it has 13, empty otherwise.
QString lookupKey(const QString& trimmedIsbn);

// The requests of one run to the open interface of an endpoint that failed: how many,
// the first one's reason, and the kinds of failure among them.
struct FailedRequests {
    FailedRequests() = default;
    explicit FailedRequests(const OpenInterfaceEndpoint& endpoint)
        : host(endpoint.host), hostsFile(endpoint.hostsFile), iniFile(endpoint.iniFile)
    {
    }

    QString host;
    QString hostsFile, iniFile;  // empty: the ones beside the program
    int count = 0;
    QString first;
    std::set<FailureKind> kinds;

    void add(const QString& reason, FailureKind kind)
    {
        if (count++ == 0)
            first = reason;
        kinds.insert(kind);
    }
    // What a user reads at the end of the run: the first failure's reason (Korean
    // first), then how many requests failed, how many lines were left untried when
    // the run gave up on the host, and what to check: the hosts.json entry (after a
    // sentence that the server may be down or the network off, where that may be so)
    // and the copyprobe.ini access key, named as the cause only where the server said
    // so.
    QString notice(int untried = 0) const;
};

class OpenInterfaceClient {
public:
    using RowSink = std::function<void(const QStringList& row)>;
    using FailureSink = std::function<void(const QString& reason, FailureKind kind)>;

    // abort, when given, is asked several times a second while a request runs and
    // ends it when it returns true.
    explicit OpenInterfaceClient(OpenInterfaceEndpoint endpoint, std::function<bool()> abort = {});

    // sink is told of every failed transfer (no connection, a time-out, an error
    // status, ...) and every refused request that ends a search word or a lookup,
    // worded for the user by platform::describeFailure with the access key masked, and
    // of its kind; a stop is no failure.
    void reportTransferFailures(FailureSink sink) { transferFailed_ = std::move(sink); }
    // Logs why the work on what (a word, an ISBN line) failed and reports a failed
    // transfer as above.
    void noteFailure(const std::exception& failure, const QString& what) const;

    // One GET; throws platform::HttpError (every status outside 2xx and a request over
    // its total time included), RefusedRequest or ReplyError.
    OpenInterfaceReply get(const QString& address) const;

    // The requests in a row, up to the last one, that could not reach the host: the
    // name not found, the connection refused or broken, no answer in time. Any answer,
    // an error status included, sets it back to 0; a stopped request leaves it.
    int unreachableInARow() const { return unreachableInARow_; }

    // All hits of a search word, each looked up and handed to sink as a grid row, page
    // by page. A failure ends the word where it happens (rows already handed over
    // stay; the failure is noted); the result tells whether the word was searched to
    // its end.
    bool searchWord(const QString& word, QueryType type, const RowSink& sink) const;

    // The items a lookup of one ISBN line gives, as grid rows with the line in column 1.
    // False when the lookup failed (the failure noted) or found nothing; rows handed
    // over before a failure stay. logged, when given, gets the masked address before it
    // is sent.
    bool lookupIsbn(const QString& trimmedIsbn, const RowSink& sink,
                    const std::function<void(const QString&)>& logged = {}) const;

private:
    OpenInterfaceEndpoint endpoint_;
    std::function<bool()> abort_;
    FailureSink transferFailed_;
    mutable int unreachableInARow_ = 0;
};

} // namespace biblio
