/*
 * Runs FTP listings and downloads through one reused libcurl easy handle, and parses the LIST text
 * that a listing returns. Each call fills a Transfer with its target and byte bound. perform then
 * sets every option anew, runs the transfer and turns any failure into an FtpError. The write and
 * progress callbacks enforce the bound and watch the cancel flag through that Transfer. The handle
 * is made by the first connect, list or download and kept until quit, so the greeting is reported
 * once per handle.
 */
#include "updater/ftpclient.h"

#include "core/net/failuretext.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace updater {
namespace {

// Runs once per process, however many clients are built, before any easy handle is made.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Three-letter month abbreviation in any case, as the date of a Unix listing starts: "Jan" and
// "JAN" match, "June" does not.
bool isMonth(QStringView s)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3)
        return false;
    for (const char* m : months)
        if (s.compare(QLatin1String(m), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Empty is false, so a missing column never counts as a number.
bool allDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The third date field: a time such as "9:05" or "12:00", or a four-digit year such as "2024".
bool isTimeOrYear(QStringView s)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}:\\d{2}|\\d{4})$"));
    return re.match(s).hasMatch();
}

// A field of a listing line and where it ends, so the name can be cut from the line itself,
// keeping its own spaces.
struct Token {
    QStringView text;
    qsizetype end;   // index just past the token
};

// Looks for the date triple from the third field on rather than at a fixed column, so listings
// with or without a group column still parse. Example: "-rw-r--r-- 1 u g 512 Mar 3 2024 my file"
// matches at m=5, taking size 512 from the field before and the name "my file".
bool parseUnixLine(const QString& line, FtpEntry& e)
{
    // Ten characters is the permission field alone; anything shorter cannot be a Unix line.
    if (line.size() < 10)
        return false;
    const QChar kind = line.at(0);
    if (!QStringLiteral("-dlbcps").contains(kind))
        return false;
    static const QRegularExpression permsRe(QStringLiteral("^[-dlbcps][-rwxsStTlL]{9}[.+@]?$"));

    QList<Token> tokens;
    qsizetype i = 0;
    // Only the first twelve fields are split, so the date must fall within them; the name is cut
    // from the raw line instead.
    while (i < line.size() && tokens.size() < 12) {
        while (i < line.size() && line.at(i) == u' ')
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line.at(i) != u' ')
            ++i;
        if (i > start)
            tokens.append({QStringView(line).mid(start, i - start), i});
    }
    // A type letter, nine permission characters and an optional trailing mark such as "+" or "@".
    if (tokens.isEmpty() || !permsRe.match(tokens.at(0).text).hasMatch())
        return false;
    // The date is "Mon DD HH:MM" or "Mon DD YYYY"; the size stands just before it.
    for (qsizetype m = 2; m + 2 < tokens.size(); ++m) {
        if (!isMonth(tokens.at(m).text) || !allDigits(tokens.at(m + 1).text) ||
            !isTimeOrYear(tokens.at(m + 2).text) || !allDigits(tokens.at(m - 1).text))
            continue;
        // Exactly one separating space is skipped, so further leading spaces stay in the name; a
        // line that ends at the date gives a start past its end and is refused.
        const qsizetype nameStart = tokens.at(m + 2).end + 1;
        if (nameStart > line.size())
            return false;
        bool ok = false;
        const qint64 size = tokens.at(m - 1).text.toLongLong(&ok);
        if (!ok)
            return false;
        e.name = line.mid(nameStart);
        e.size = size;
        // Anything that is neither a plain file nor a folder becomes Other.
        e.type = kind == u'-' ? FtpEntry::Type::File
               : kind == u'd' ? FtpEntry::Type::Directory
                              : FtpEntry::Type::Other;
        return true;
    }
    return false;
}

// Date, time with optional AM/PM, then <DIR> or a byte count, then the rest of the line as the
// name.
bool parseDosLine(const QString& line, FtpEntry& e)
{
    static const QRegularExpression re(QStringLiteral(
        "^\\d{2}-\\d{2}-\\d{2,4}\\s+\\d{1,2}:\\d{2}(?:[AaPp][Mm])?\\s+(<DIR>|\\d+)\\s+(.*)$"));
    const auto m = re.match(line);
    if (!m.hasMatch())
        return false;
    e.name = m.captured(2);
    if (m.captured(1) == QLatin1String("<DIR>")) {
        e.type = FtpEntry::Type::Directory;
        e.size = 0;
        return true;
    }
    bool ok = false;
    e.size = m.captured(1).toLongLong(&ok);
    e.type = FtpEntry::Type::File;
    // A count too large for qint64 makes ok false, and the line is skipped.
    return ok;
}

} // namespace

// Takes LF and CRLF endings alike; each line is decoded as UTF-8 before the Unix form, then the
// DOS form, is tried.
QList<FtpEntry> parseListing(const QByteArray& raw, QStringList* skipped)
{
    QList<FtpEntry> out;
    for (QByteArray bytes : raw.split('\n')) {
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.trimmed().isEmpty())
            continue;
        const QString line = QString::fromUtf8(bytes);
        FtpEntry e;
        if (parseUnixLine(line, e) || parseDosLine(line, e))
            out << e;
        else if (skipped)
            *skipped << line;
    }
    return out;
}

// Per-call state shared with the callbacks through their data pointers. At most one of out and
// buffer is set, and maxBytes -1 means no bound.
struct FtpClient::Transfer {
    FtpClient* client = nullptr;
    QIODevice* out = nullptr;       // download target
    QByteArray* buffer = nullptr;   // listing target
    qint64 maxBytes = -1;
    qint64 written = 0;
    // Starts at -1, so the first report reaches the handler even at 0 bytes.
    qint64 reported = -1;
    bool tooLarge = false;
    bool writeFailed = false;
};

FtpClient::FtpClient(const FtpSettings& settings) : settings_(settings) { globalInit(); }

FtpClient::~FtpClient() { quit(); }

QByteArray FtpClient::urlFor(const QString& remotePath) const
{
    QByteArray url = "ftp://";
    const QString host = settings_.host;
    url += host.contains(u':') ? "[" + host.toUtf8() + "]" : host.toUtf8();
    url += ":" + QByteArray::number(settings_.port);
    const QStringList parts = remotePath.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i == 0 && parts.at(i).isEmpty())
            continue;   // the leading "/"
        url += '/';
        // Each segment is encoded on its own, so spaces, "#" or "?" in a name cannot change the
        // URL's structure.
        url += QUrl::toPercentEncoding(parts.at(i));
    }
    if (remotePath.isEmpty())
        url += '/';
    return url;
}

// Verbose mode is turned on only to reach this hook; the debug text itself is ignored.
int FtpClient::debugCallback(void*, int type, char*, size_t, void* self)
{
    auto* c = static_cast<FtpClient*>(self);
    // The first reply that arrives is the server's greeting: the control connection stands.
    if (type == CURLINFO_HEADER_IN && !c->greeted_) {
        c->greeted_ = true;
        if (c->onConnected_)
            c->onConnected_();
    }
    return 0;
}

// Returning fewer bytes than given makes libcurl abort with a write error, which perform then
// explains from the flags. Example: with maxBytes 100 and 80 written, a 30-byte chunk is refused
// whole, not cut to 20.
size_t FtpClient::writeCallback(char* data, size_t size, size_t n, void* p)
{
    auto* t = static_cast<Transfer*>(p);
    const qint64 len = static_cast<qint64>(size * n);
    if (t->maxBytes >= 0 && t->written + len > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    if (t->buffer) {
        t->buffer->append(data, len);
    } else if (t->out) {
        if (t->out->write(data, len) != len) {
            t->writeFailed = true;
            return 0;
        }
    }
    t->written += len;
    return static_cast<size_t>(len);
}

// A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, so a cancel from another thread takes
// effect at the next progress call. The handler hears only changed counts.
int FtpClient::progressCallback(void* p, long long, long long dlnow, long long, long long)
{
    auto* t = static_cast<Transfer*>(p);
    if (t->client->cancelled_)
        return 1;
    if (dlnow != t->reported) {
        t->reported = dlnow;
        if (t->client->onProgress_)
            t->client->onProgress_(dlnow);
    }
    return 0;
}

// Every option is set again on each call, because the reused handle keeps whatever the last
// transfer set.
void FtpClient::perform(const QByteArray& url, Transfer& t)
{
    if (cancelled_)
        throw FtpError(QStringLiteral("작업이 취소되었습니다."), true);
    if (!curl_) {
        curl_ = curl_easy_init();
        if (!curl_)
            throw FtpError(QStringLiteral("libcurl could not be initialised"));
        // A new handle opens a new connection, whose greeting must be reported again.
        greeted_ = false;
    }
    CURL* c = static_cast<CURL*>(curl_);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy turns off any proxy taken from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // A null FTPPORT keeps passive mode; "-" makes libcurl use active mode on the control
    // connection's address.
    if (settings_.passive)
        curl_easy_setopt(c, CURLOPT_FTPPORT, nullptr);
    else
        curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(settings_.connectTimeoutSec));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(settings_.readTimeoutSec));
    // In active mode the server must connect back within the connect timeout.
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, long(settings_.connectTimeoutSec) * 1000L);
    // Fewer than one byte per second for readTimeoutSec counts as a stalled transfer and fails it.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(settings_.readTimeoutSec));
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &FtpClient::debugCallback);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &FtpClient::writeCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpClient::progressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    // The static callbacks reach cancelled_ and the handlers through this back pointer.
    t.client = this;

    const CURLcode rc = curl_easy_perform(c);
    // errbuf lives on this frame, so the handle must stop pointing at it before the frame ends.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OK)
        return;
    // The flag is checked as well, since a transfer stopped while cancelled may end with another
    // code.
    if (rc == CURLE_ABORTED_BY_CALLBACK || cancelled_)
        throw FtpError(QStringLiteral("작업이 취소되었습니다."), true);
    // Example: the listing bound kMaxListingBytes shows as 4 MiB, while a file's bound is shown in
    // bytes.
    if (t.tooLarge) {
        // Worded like every transfer over its bound, with what the bound was.
        const QString detail = t.buffer ? QStringLiteral("폴더 목록이 %1 MiB를 넘습니다").arg(t.maxBytes / (1024 * 1024))
                                        : QStringLiteral("파일이 목록의 %1 바이트보다 깁니다").arg(t.maxBytes);
        throw FtpError(platform::describeCurlFailure(CURLE_FILESIZE_EXCEEDED, detail));
    }
    if (t.writeFailed)
        throw FtpError(QStringLiteral("Writing the local file failed: %1").arg(t.out ? t.out->errorString() : QString()));
    // libcurl's own detail is preferred, and its short text for the code is the fallback.
    QString msg = QString::fromUtf8(errbuf).trimmed();
    if (msg.isEmpty())
        msg = QString::fromUtf8(curl_easy_strerror(rc));
    throw FtpError(platform::describeCurlFailure(rc, msg));
}

// NOBODY makes the transfer log in without fetching the root, leaving the connection open for
// later calls. It is cleared on every exit so that later listings and downloads get their bodies.
void FtpClient::connect()
{
    Transfer t;
    CURL* c = nullptr;
    if (!curl_) {
        curl_ = curl_easy_init();
        greeted_ = false;
    }
    c = static_cast<CURL*>(curl_);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    try {
        perform(urlFor(QStringLiteral("/")), t);
    } catch (...) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
        throw;
    }
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
}

// The trailing slash marks the URL as a folder, so libcurl asks for a listing instead of fetching
// a file.
QList<FtpEntry> FtpClient::list(const QString& folder)
{
    QString path = folder;
    if (!path.endsWith(u'/'))
        path += u'/';
    QByteArray raw;
    Transfer t;
    t.buffer = &raw;
    t.maxBytes = kMaxListingBytes;
    perform(urlFor(path), t);
    if (onTransferEnd_)
        onTransferEnd_();
    // Lines that neither form reads are dropped here, since no skipped list is passed.
    return parseListing(raw);
}

qint64 FtpClient::download(const QString& remotePath, QIODevice& out, qint64 maxBytes)
{
    Transfer t;
    t.out = &out;
    t.maxBytes = maxBytes;
    perform(urlFor(remotePath), t);
    if (onTransferEnd_)
        onTransferEnd_();
    return t.written;
}

// Setting curl_ to null makes a later transfer open a new connection.
void FtpClient::quit()
{
    if (curl_) {
        curl_easy_cleanup(static_cast<CURL*>(curl_));   // sends QUIT on the open connection
        curl_ = nullptr;
    }
}

} // namespace updater
