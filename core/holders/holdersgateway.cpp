/*
 * Builds the union catalogue gateway's search address for a book, pulls the holding libraries out
 * of a record detail page, and formats crawl durations as text. The three functions share no
 * state; only the two private helpers above them are common. gatewayQuery percent-encodes just the
 * ISBN and the year, holdersFromDetailPage works line by line on the fetched HTML, and elapsedText
 * is pure arithmetic on a millisecond count.
 */
#include "core/holders/holdersgateway.h"

#include "core/net/httpclient.h"
#include "core/text/textfilters.h"

#include <QRegularExpression>
#include <QStringList>

namespace holders {

namespace {

// Only lines containing this call text are treated as holding entries.
const QString kHoldingMarker = QStringLiteral("javascript:library_view(");

// Matches CR LF, CR or LF, so pages with any line ending split the same way.
const QRegularExpression& lineBreak()
{
    static const QRegularExpression re(QStringLiteral("\r\n|\r|\n"));
    return re;
}

QString percent(const QString& text)
{
    return QString::fromStdString(platform::percentEncodeQueryValue(text.toStdString()));
}

} // namespace

QUrl gatewayQuery(const QString& host, const QString& isbn, const QString& pubDate, GatewayDatabase database)
{
    // left(4) returns the whole text when pubDate is shorter than four characters, and an empty
    // year when pubDate is empty.
    const QString year = percent(pubDate.left(4));
    QString address = QStringLiteral("http://") + host + kGatewayPath
                      + QStringLiteral("?use[]=@attr 1=4&term_1=&operator[]=@and&use[]=@attr 1=7&term_2=")
                      + percent(isbn)
                      + QStringLiteral("&operator[]=@and&use[]=@attr 1=8&term_3=&type2_term1[]=") + year
                      + QStringLiteral("&type2_term2[]=") + year;
    // The two databases differ only in the k_sel and g_sel values at the end of the query.
    if (database == GatewayDatabase::National)
        address += QStringLiteral("&type2_use1[]=@attr 2=4 @attr 1=31&type2_use2[]=@attr 2=2 @attr 1=31"
                                  "&db_no=0&flag=0&k_sel=0!&g_sel=");
    else
        address += QStringLiteral("&type2_use1[]=@attr 2=4 @attr 1=31&type2_use2[]=@attr 2=2 @attr 1=31"
                                  "&db_no=0&flag=0&k_sel=1!&g_sel=1!");
    // Tolerant mode accepts the raw blanks, brackets and "@" left unencoded in the fixed query
    // parts.
    return QUrl(address, QUrl::TolerantMode);
}

QString holdersFromDetailPage(const QString& html)
{
    QStringList kept;
    for (const QString& line : html.split(lineBreak()))
        if (line.contains(kHoldingMarker))
            kept << line;
    // A page with no marked line gives an empty text rather than an empty join.
    if (kept.isEmpty())
        return QString();
    const QString stripped = StripTagsLenient(kept.join(QLatin1Char('\n')));
    // Stripping tags can leave line breaks inside an entry, so the text is split again and every
    // piece becomes one comma-separated item.
    QString result = stripped.split(lineBreak()).join(QLatin1Char(','));
    result.remove(QLatin1Char('"'));
    return result;
}

QString elapsedText(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    const qint64 day = 24LL * 60 * 60 * 1000;
    const qint64 days = ms / day;
    qint64 rest = ms % day;
    const int hours = int(rest / 3600000);
    rest %= 3600000;
    const int minutes = int(rest / 60000);
    rest %= 60000;
    const int seconds = int(rest / 1000);
    const int millis = int(rest % 1000);
    // Worked example: 90061001 ms gives 1 day, rest 3661001, then 01 hour, 01 minute, 01 second, 1
    // ms, so "1 days, 01:01:01.1". The millisecond part is not zero-padded, so 5 ms reads ".5".
    return QStringLiteral("%1 days, %2:%3:%4.%5")
        .arg(days)
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(millis);
}

} // namespace holders
