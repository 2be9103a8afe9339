/*
 * Turns a recipe and its request into a decided cell. fetchPage gets the page by one of three
 * transports (the window's hidden browser through the BrowserFetch callback, the lenient fetch, or
 * the HTTP client) and normalises it. decidePage reads the page by JSON count, field presence,
 * on-order markers or the plain decision. queryRecipe chains the two and turns every exception
 * into a QueryOutcome. The ISBN-only overloads build the request from the ISBN pair first.
 */
#include "core/checker/sitequery.h"

#include "core/net/httpclient.h"
#include "core/net/lenientfetch.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>

namespace engine {

namespace {

// Joins name=value pairs with '&' in the form's own order, percent-encoding both sides. An empty
// form gives an empty body, which the browser fetch treats as a GET.
QByteArray formBody(const FormFields& form)
{
    QByteArray post;
    for (const auto& [name, value] : form) {
        if (!post.isEmpty())
            post += '&';
        post += QByteArray::fromStdString(platform::percentEncodeQueryValue(name.toStdString())) + '='
            + QByteArray::fromStdString(platform::percentEncodeQueryValue(value.toStdString()));
    }
    return post;
}

// Only 0-9, so other Unicode digits that QChar::isDigit accepts never become part of a count.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The value at key decides: above zero is held, zero is not held, below zero is undecided. A
// string is trimmed and read as an integer (" 12 " gives 12, held). A number must be whole and no
// larger than 1e15 in size so the cast is exact (2.5 throws).
Verdict jsonCountVerdict(const QString& page, const QString& key)
{
    const QByteArray bytes = page.toUtf8();
    // Parses with exceptions off, so malformed text comes back discarded and is reported as a
    // DecisionError below.
    const nlohmann::json doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw DecisionError("the page is not a JSON object");
    const auto it = doc.find(key.toStdString());
    long long n = 0;
    if (it != doc.end() && it->is_string()) {
        const QString text = QString::fromStdString(it->get<std::string>());
        bool ok = false;
        n = text.trimmed().toLongLong(&ok);
        if (!ok)
            throw DecisionError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    } else if (it != doc.end() && it->is_number()) {
        const double d = it->get<double>();
        if (d != std::floor(d) || std::fabs(d) > 1e15)
            throw DecisionError(QStringLiteral("%1 is not a whole number").arg(key).toStdString());
        n = static_cast<long long>(d);
    } else {
        throw DecisionError(QStringLiteral("no %1 in the page").arg(key).toStdString());
    }
    if (n > 0)
        return Verdict::Held;
    if (n == 0)
        return Verdict::NotHeld;
    return Verdict::Undecided;
}

} // namespace

QString fetchPage(const Recipe& recipe, const SiteRequest& request, const HostEntry& host,
                  const std::function<bool()>& abort, platform::CookieJar* jar, const BrowserFetch& browser)
{
    const TransportSpec& t = recipe.transport;
    if (t.fetch == TransportSpec::Fetch::Browser) {
        // A read time-out above zero wins; zero or less falls back to the fixed browser wait.
        const int timeout = t.readTimeoutMs > 0 ? t.readTimeoutMs : kBrowserPageTimeoutMs;
        const std::optional<QString> html =
            browser ? browser(t.browser, request.url, request.post ? formBody(request.form) : QByteArray(), timeout)
                    : std::nullopt;
        // A missing browser callback gives nullopt too, so it ends in the same time-out FetchError
        // as a page that never came.
        if (!html)
            throw platform::FetchError(kBrowserTimeoutMessage.toStdString());
        const QString page = normalise(*html, recipe.normalisation);
        return t.canonicalTags ? canonicalTags(page) : page;
    }
    if (t.fetch == TransportSpec::Fetch::Lenient) {
        // Always UTF-8, whatever the recipe's code page says.
        return normalise(QString::fromUtf8(platform::WinInetGetPage(request.url, abort)), recipe.normalisation);
    }

    platform::HttpRequest req;
    req.url = request.url.toStdString();
    req.method = request.post ? platform::HttpRequest::Method::Post : platform::HttpRequest::Method::Get;
    for (const auto& [name, value] : request.form)
        req.formFields.emplace_back(name.toStdString(), value.toStdString());
    for (const QString& h : t.headers)
        req.headers.push_back(h.toStdString());
    if (!t.userAgent.isEmpty())
        req.userAgent = t.userAgent.toStdString();
    req.cookies = t.cookies.toStdString();
    // The jar goes to the client only when the recipe keeps cookies or takes the window's;
    // otherwise the client gets no jar, whatever the caller passed.
    req.cookieJar = t.cookieJar || t.windowCookies ? jar : nullptr;
    req.followRedirects = t.followRedirects;
    req.maxRedirects = t.maxRedirects;
    req.connectTimeoutMs = t.connectTimeoutMs;
    req.readTimeoutMs = t.readTimeoutMs;
    req.allowInsecureTls = host.allowInsecureTls;
    req.abort = abort;

    const platform::HttpResponse response = platform::httpSend(req);
    // The body is cut at its first NUL, decoded using the response charset and the recipe's code
    // page, then normalised.
    return normalise(decodeBody(cutAtNul(response.body), response.charset, recipe.codePage), recipe.normalisation);
}

QString fetchPage(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn,
                  const std::function<bool()>& abort, platform::CookieJar* jar, const BrowserFetch& browser)
{
    // Only the two ISBN slots are filled; every other search value stays empty.
    SlotValues v;
    v.isbn = isbn;
    v.otherIsbn = otherIsbn;
    return fetchPage(recipe, buildRequest(recipe, host, v), host, abort, jar, browser);
}

QString copyCountText(const QString& page, const QString& heldMarker, bool noBrackets)
{
    // Walks left from just before the marker. For "3 copies held" with marker "held", the walk
    // skips the blank and then stops at 's', so digits stay empty. For "003 held" it collects
    // "003". A negative marker position leaves i below zero, which yields the held text alone.
    qsizetype i = findMarker(page, heldMarker) - 1;
    auto skippable = [noBrackets](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t')
            || (noBrackets && (c == QLatin1Char('<') || c == QLatin1Char('>')));
    };
    while (i >= 0 && skippable(page.at(i)))
        --i;
    QString digits;
    while (i >= 0 && isAsciiDigit(page.at(i)))
        digits.prepend(page.at(i--));
    if (digits.isEmpty())
        return kTextHeld;
    // A whole number without leading zeros.
    const qsizetype nz = digits.indexOf(QRegularExpression(QStringLiteral("[1-9]")));
    // "003" becomes "3"; "000" has no nonzero digit and becomes "0".
    return kTextHeld + (nz < 0 ? QStringLiteral("0") : digits.mid(nz)) + QStringLiteral("건");
}

bool pageHoldsFields(const QString& page, const std::vector<SearchField>& which, const SlotValues& values)
{
    // True only when every listed field appears verbatim and case-sensitive on the page; an empty
    // list is true.
    for (SearchField f : which) {
        QString text;
        switch (f) {
        case SearchField::Title:
            text = values.title;
            break;
        case SearchField::Author:
            text = values.author;
            break;
        case SearchField::Publisher:
            text = values.publisher;
            break;
        case SearchField::Year:
            text = values.year.trimmed();
            break;
        }
        // An empty value is skipped, so it never makes the page fail.
        if (!text.isEmpty() && !page.contains(text))
            return false;
    }
    return true;
}

CellText decidePage(const Recipe& recipe, const QString& page, const QString& isbn, const SlotValues* fields)
{
    const SlotValues none;
    const SlotValues& values = fields ? *fields : none;
    // A copy, so canonicalising the markers below leaves the recipe unchanged.
    Decision d = recipe.decision;
    // A canonical-tag browser page is matched against markers spelled the same way.
    if (recipe.transport.fetch == TransportSpec::Fetch::Browser && recipe.transport.canonicalTags) {
        for (QString& m : d.held)
            m = canonicalTags(m);
        for (QString& m : d.notHeld)
            m = canonicalTags(m);
    }
    Verdict v;
    // Precedence is count key, then field presence, then the on-order case, then the plain
    // decision; only the first that applies runs.
    if (!recipe.countKey.isEmpty()) {
        v = jsonCountVerdict(page, recipe.countKey);
    } else if (!recipe.fieldPresence.empty()) {
        if (trimControl(page).isEmpty())
            throw DecisionError("Empty page");
        v = pageHoldsFields(page, recipe.fieldPresence, values) ? Verdict::Held : Verdict::NotHeld;
    } else if (!recipe.onOrder.isEmpty() && !trimControl(page).isEmpty() && findMarker(page, recipe.onOrder) >= 0) {
        // Listed but on order: held when the not-held marker stands with it.
        bool notHeld = false;
        for (const QString& m : d.notHeld)
            notHeld = notHeld || findMarker(page, m, true) >= 0;
        // With the on-order marker present but no not-held marker, the plain decision still rules.
        v = notHeld ? Verdict::Held : decide(page, d, isbn);
    } else {
        v = decide(page, d, isbn);
    }
    // A hit counts only when the page also shows the book's own fields.
    if (v == Verdict::Held && !recipe.confirm.empty() && !pageHoldsFields(page, recipe.confirm, values))
        v = Verdict::NotHeld;
    // Text and colour follow the verdict unless a held copy count replaces the text below.
    CellText out{v, verdictText(v), verdictColour(v)};
    // The first held marker found on the page gives the count; later markers are not looked at.
    if (v == Verdict::Held && recipe.heldText != HeldText::Plain) {
        for (const QString& m : d.held)
            if (findMarker(page, m) >= 0) {
                out.text = copyCountText(page, m, recipe.heldText == HeldText::CopyCountNoBrackets);
                break;
            }
    }
    return out;
}

QueryOutcome queryRecipe(const Recipe& recipe, const SiteRequest& request, const HostEntry& host,
                         const QString& isbn, const std::function<bool()>& abort, platform::CookieJar* jar,
                         const BrowserFetch& browser)
{
    QueryOutcome out;
    // The decision runs only on a fetched page; a throw from either step lands in one of the
    // handlers.
    try {
        out.cell = decidePage(recipe, fetchPage(recipe, request, host, abort, jar, browser), isbn, &request.values);
        out.verdict = out.cell.verdict;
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

QueryOutcome queryRecipe(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn,
                         const std::function<bool()>& abort, platform::CookieJar* jar, const BrowserFetch& browser)
{
    // Only a RecipeError from buildRequest is caught here. It returns with the default Failure
    // kind and an undecided verdict.
    try {
        SlotValues v;
        v.isbn = isbn;
        v.otherIsbn = otherIsbn;
        return queryRecipe(recipe, buildRequest(recipe, host, v), host, isbn, abort, jar, browser);
    } catch (const RecipeError& e) {
        QueryOutcome out;
        out.message = QString::fromUtf8(e.what());
        return out;
    }
}

} // namespace engine
