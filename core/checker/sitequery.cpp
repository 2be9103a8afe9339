#include "core/checker/sitequery.h"

#include "core/net/httpclient.h"
#include "core/net/lenientfetch.h"

#include <QRegularExpression>

namespace engine {

namespace {

QString fillSlots(const QString& text, const HostEntry& host, const QString& isbn, const QString& otherIsbn,
                  bool encode)
{
    static const QRegularExpression slot(QStringLiteral("\\{(ISBN|ISBN_OTHER|TOKEN:[^{}]+)\\}"));
    auto enc = [encode](const QString& v) {
        return encode ? QString::fromStdString(platform::percentEncodeQueryValue(v.toStdString())) : v;
    };
    QString out;
    qsizetype last = 0;
    auto it = slot.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (name == QLatin1String("ISBN")) {
            out += enc(isbn);
        } else if (name == QLatin1String("ISBN_OTHER")) {
            out += enc(otherIsbn);
        } else {
            const QString token = name.mid(6);
            auto t = host.tokens.find(token);
            if (t == host.tokens.end())
                throw RecipeError(QStringLiteral("host entry carries no token \"%1\"").arg(token).toStdString());
            out += enc(t->second);
        }
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

} // namespace

QString buildAddress(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn)
{
    return recipe.transport.scheme + QStringLiteral("://") + host.host
        + fillSlots(recipe.path, host, isbn, otherIsbn, /*encode=*/true);
}

QString fetchPage(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn,
                  const std::function<bool()>& abort, platform::CookieJar* jar, const BrowserFetch& browser)
{
    const QString address = buildAddress(recipe, host, isbn, otherIsbn);
    const TransportSpec& t = recipe.transport;
    if (t.fetch == TransportSpec::Fetch::Browser) {
        QByteArray post;
        for (const auto& [name, value] : recipe.form) {
            if (!post.isEmpty())
                post += '&';
            post += QByteArray::fromStdString(platform::percentEncodeQueryValue(name.toStdString())) + '='
                + QByteArray::fromStdString(platform::percentEncodeQueryValue(
                    fillSlots(value, host, isbn, otherIsbn, /*encode=*/false).toStdString()));
        }
        const int timeout = t.readTimeoutMs > 0 ? t.readTimeoutMs : kBrowserPageTimeoutMs;
        const std::optional<QString> html = browser ? browser(t.browser, address, post, timeout) : std::nullopt;
        if (!html)
            throw platform::FetchError(QStringLiteral("The page of %1 did not arrive").arg(address).toStdString());
        return canonicalTags(normalise(*html, recipe.normalisation));
    }
    if (t.fetch == TransportSpec::Fetch::Lenient) {
        // Always UTF-8, whatever the recipe's code page says.
        return normalise(QString::fromUtf8(platform::WinInetGetPage(address, abort)), recipe.normalisation);
    }

    platform::HttpRequest request;
    request.url = address.toStdString();
    request.method = t.method == TransportSpec::Method::Post ? platform::HttpRequest::Method::Post
                                                             : platform::HttpRequest::Method::Get;
    for (const auto& [name, value] : recipe.form)
        request.formFields.emplace_back(name.toStdString(),
                                        fillSlots(value, host, isbn, otherIsbn, /*encode=*/false).toStdString());
    for (const QString& h : t.headers)
        request.headers.push_back(h.toStdString());
    if (!t.userAgent.isEmpty())
        request.userAgent = t.userAgent.toStdString();
    request.cookies = t.cookies.toStdString();
    request.cookieJar = t.cookieJar ? jar : nullptr;
    request.followRedirects = t.followRedirects;
    request.maxRedirects = t.maxRedirects;
    request.connectTimeoutMs = t.connectTimeoutMs;
    request.readTimeoutMs = t.readTimeoutMs;
    request.allowInsecureTls = host.allowInsecureTls;
    request.abort = abort;

    const platform::HttpResponse response = platform::httpSend(request);
    const QString text = decodeBody(cutAtNul(response.body), response.charset, recipe.codePage);
    return normalise(text, recipe.normalisation);
}

QueryOutcome queryRecipe(const Recipe& recipe, const HostEntry& host, const QString& isbn,
                         const QString& otherIsbn, const std::function<bool()>& abort, platform::CookieJar* jar,
                         const BrowserFetch& browser)
{
    QueryOutcome out;
    try {
        const QString page = fetchPage(recipe, host, isbn, otherIsbn, abort, jar, browser);
        if (recipe.transport.fetch == TransportSpec::Fetch::Browser) {
            Decision d = recipe.decision;
            for (QString& m : d.held)
                m = canonicalTags(m);
            for (QString& m : d.notHeld)
                m = canonicalTags(m);
            out.verdict = decide(page, d, isbn);
        } else {
            out.verdict = decide(page, recipe.decision, isbn);
        }
        out.kind = QueryOutcome::Kind::Verdict;
    } catch (const platform::HttpError& e) {
        out.kind = e.kind() == platform::HttpError::Kind::Aborted ? QueryOutcome::Kind::Aborted
                                                                   : QueryOutcome::Kind::Failure;
        out.message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        out.kind = (abort && abort()) ? QueryOutcome::Kind::Aborted : QueryOutcome::Kind::Failure;
        out.message = QString::fromUtf8(e.what());
    }
    return out;
}

} // namespace engine
