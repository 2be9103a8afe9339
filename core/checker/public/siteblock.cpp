/*
 * Runs one library recipe against one book row. It derives the recipe's fields and ISBN outcome,
 * fills the address and form templates with encoded values, fetches the page over HTTP or through
 * a hidden browser, and turns the page into a verdict cell. buildRequest condenses the slot counts
 * reported by fill into isbnOnly and everyValueEmpty, which let runSiteBlock skip the fetch.
 * decidePage chooses between the JSON count rule, the on-order marker and the engine decision,
 * then may add a copy count. Failures become a failure cell in the library's column, while stops
 * and lost hosts leave as exceptions.
 */
#include "core/checker/public/siteblock.h"

#include "core/checker/pagetext.h"
#include "core/checker/recipe.h"
#include "core/checker/runloop.h"
#include "core/net/httpclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace publiccheck {

using engine::CheckerHost;

namespace {

const QRegularExpression& slotPattern()
{
    // Group 1 is an upper-case slot name and group 2 its optional lower-case encoding; group 3 is
    // the name in a TOKEN: slot.
    static const QRegularExpression re(QStringLiteral("\\{([A-Z]+)(?::([a-z]+))?\\}|\\{TOKEN:([^{}]+)\\}"));
    return re;
}

// Result of one template fill. searchSlots counts field slots (tokens excluded), filledSlots
// counts those whose value was not empty, and otherThanIsbn records whether any field slot was not
// {ISBN}.
struct Filled {
    QString text;
    int searchSlots = 0;
    int filledSlots = 0;
    bool otherThanIsbn = false;
};

// Fills a template. inAddress: values are encoded for an address and fixed
// text is address-encoded when the recipe says so; otherwise (form values)
// everything goes in as it is and the client form-encodes it.
Filled fill(const QString& text, const PublicRecipe& r, const engine::HostEntry& host, const SearchFields& f,
            const QString& isbn, bool inAddress)
{
    Filled out;
    qsizetype last = 0;
    // inQuery turns true only after the first fixed piece holding '?'. That piece is still encoded
    // as path text; every later piece is encoded as query text.
    bool inQuery = false;
    auto fixed = [&](const QString& piece) {
        if (inAddress && r.wholeAddressEncoding)
            out.text += encodeAddressText(piece, inQuery);
        else
            out.text += piece;
        if (piece.contains(QLatin1Char('?')))
            inQuery = true;
    };
    auto it = slotPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // The fixed text between the previous slot and this one.
        fixed(text.mid(last, m.capturedStart() - last));
        last = m.capturedEnd();
        QString value;
        ValueEncoding enc = r.valueEncoding;
        // A token's value comes from the host entry and is always query-encoded, whatever the
        // recipe says; a token the entry lacks throws RecipeError.
        if (!m.captured(3).isEmpty()) {
            const auto t = host.tokens.find(m.captured(3));
            if (t == host.tokens.end())
                throw engine::RecipeError(
                    QStringLiteral("host entry carries no token \"%1\"").arg(m.captured(3)).toStdString());
            value = t->second;
            enc = ValueEncoding::Query;
        } else {
            // An unlisted upper-case name inserts an empty value but still counts as a field slot.
            // A year of 2021 with suffix S inserts 2021S, while an empty year stays empty, so the
            // suffix never stands alone.
            const QString name = m.captured(1);
            if (name == QLatin1String("ISBN"))
                value = isbn;
            else if (name == QLatin1String("TITLE"))
                value = f.title;
            else if (name == QLatin1String("AUTHOR"))
                value = f.author;
            else if (name == QLatin1String("PUBLISHER"))
                value = f.publisher;
            else if (name == QLatin1String("YEAR"))
                value = f.year.isEmpty() ? f.year : f.year + r.yearSuffix;
            ++out.searchSlots;
            if (!value.isEmpty())
                ++out.filledSlots;
            if (name != QLatin1String("ISBN"))
                out.otherThanIsbn = true;
            // A :value or :query suffix overrides the recipe's valueEncoding for this slot only.
            if (m.captured(2) == QLatin1String("value"))
                enc = ValueEncoding::Value;
            else if (m.captured(2) == QLatin1String("query"))
                enc = ValueEncoding::Query;
        }
        // Form values (inAddress false) are not encoded here.
        if (inAddress)
            value = enc == ValueEncoding::Value
                ? urlEncodeValue(value)
                : QString::fromStdString(platform::percentEncodeQueryValue(value.toStdString()));
        out.text += value;
    }
    // The text after the last slot, or the whole text when it holds no slot.
    fixed(text.mid(last));
    return out;
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Reads totalbookCount as a text or a number: above zero is held, zero is not held and below zero
// is undecided. For example, "12" is held and " 0 " is not held after trimming. A missing,
// fractional or non-numeric count throws DecisionError.
engine::Verdict jsonCountVerdict(const QString& page)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(page.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw engine::DecisionError("the page is not a JSON object");
    const QJsonValue v = doc.object().value(QLatin1String("totalbookCount"));
    long long n = 0;
    if (v.isString()) {
        bool ok = false;
        n = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw engine::DecisionError(
                QStringLiteral("'%1' is not a valid integer value").arg(v.toString()).toStdString());
    } else if (v.isDouble()) {
        const double d = v.toDouble();
        // A fraction such as 3.5, or a magnitude above 1e15, is refused before the cast to long
        // long.
        if (d != std::floor(d) || std::fabs(d) > 1e15)
            throw engine::DecisionError("totalbookCount is not a whole number");
        n = static_cast<long long>(d);
    } else {
        throw engine::DecisionError("no totalbookCount in the page");
    }
    if (n > 0)
        return engine::Verdict::Held;
    if (n == 0)
        return engine::Verdict::NotHeld;
    return engine::Verdict::Undecided;
}

} // namespace

// Applies the public field steps in order to a copy of the row's fields. TitleNoBlanks removes
// every blank, so 'A B C' becomes 'ABC', and a later TitleRaw replaces that with the trimmed raw
// cell.
SearchFields recipeFields(const PublicRecipe& recipe, const SearchFields& row, const QString& titleCell)
{
    SearchFields f = row;
    for (FieldStep s : recipe.fieldSteps) {
        switch (s) {
        case FieldStep::TitleNoBlanks:
            f.title.remove(QLatin1Char(' '));
            break;
        case FieldStep::TitleRaw:
            f.title = engine::trimControl(titleCell);
            break;
        }
    }
    return f;
}

SiteRequest buildRequest(const PublicRecipe& recipe, const engine::HostEntry& host, const SearchFields& fields,
                         const QString& isbn, bool useTitle)
{
    SiteRequest out;
    out.post = recipe.base.transport.method == engine::TransportSpec::Method::Post;
    // The title templates are used only when the recipe allows the fallback and the ISBN step
    // asked for it.
    const bool title = recipe.isbnOrTitle && useTitle;
    int slotCount = 0, filled = 0;
    bool others = false;
    // For POST the address always comes from the base path; only the form switches to titleForm.
    const Filled path = fill(title && !out.post ? recipe.titlePath : recipe.base.path, recipe, host, fields, isbn, true);
    slotCount += path.searchSlots;
    filled += path.filledSlots;
    others = others || path.otherThanIsbn;
    out.url = recipe.base.transport.scheme + QStringLiteral("://") + host.host + path.text;
    if (out.post) {
        for (const auto& [name, value] : title ? recipe.titleForm : recipe.base.form) {
            const Filled v = fill(value, recipe, host, fields, isbn, false);
            slotCount += v.searchSlots;
            filled += v.filledSlots;
            others = others || v.otherThanIsbn;
            out.form.emplace_back(name, v.text);
        }
    }
    // Both flags need at least one field slot, so a template with no slots is neither ISBN-only
    // nor all-empty. A path holding only {ISBN}, filled with an empty ISBN, sets both.
    out.isbnOnly = slotCount > 0 && !others;
    out.everyValueEmpty = slotCount > 0 && filled == 0;
    return out;
}

QString copyCountText(const QString& page, const QString& heldMarker, bool noBrackets)
{
    // Scans backwards from the character before the held marker. Blanks and tabs are skipped (and
    // '<' and '>' too with noBrackets), then the run of digits is collected.
    qsizetype i = engine::findMarker(page, heldMarker) - 1;
    auto skippable = [noBrackets](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t')
            || (noBrackets && (c == QLatin1Char('<') || c == QLatin1Char('>')));
    };
    while (i >= 0 && skippable(page.at(i)))
        --i;
    QString digits;
    while (i >= 0 && isAsciiDigit(page.at(i)))
        digits.prepend(page.at(i--));
    // No digits stand before the marker, so only the plain held text is written.
    if (digits.isEmpty())
        return engine::kTextHeld;
    // A whole number without leading zeros.
    const qsizetype nz = digits.indexOf(QRegularExpression(QStringLiteral("[1-9]")));
    return engine::kTextHeld + (nz < 0 ? QStringLiteral("0") : digits.mid(nz)) + QStringLiteral("건");
}

CellText decidePage(const PublicRecipe& recipe, const QString& page)
{
    engine::Verdict v;
    // The JSON rule replaces the marker decision entirely.
    if (recipe.jsonCount) {
        v = jsonCountVerdict(page);
    } else if (!recipe.onOrder.isEmpty() && engine::trimControl(page).size() > 0
               && engine::findMarker(page, recipe.onOrder) >= 0) {
        // Listed but on order: held when the not-held marker stands with it.
        bool notHeld = false;
        for (const QString& m : recipe.base.decision.notHeld)
            notHeld = notHeld || engine::findMarker(page, m, true) >= 0;
        // When the on-order marker is present, any not-held marker makes the row held; otherwise
        // the ordinary decision runs.
        v = notHeld ? engine::Verdict::Held : engine::decide(page, recipe.base.decision);
    } else {
        v = engine::decide(page, recipe.base.decision);
    }
    CellText out{engine::verdictText(v), engine::verdictColour(v)};
    // The count is read in front of the first marker of the held list that occurs in the page.
    if (v == engine::Verdict::Held && recipe.heldText != HeldText::Plain) {
        for (const QString& m : recipe.base.decision.held)
            if (engine::findMarker(page, m) >= 0) {
                out.text = copyCountText(page, m, recipe.heldText == HeldText::CopyCountNoBrackets);
                break;
            }
    }
    return out;
}

void runSiteBlock(const PublicRecipe& recipe, const RowContext& row, CheckerHost& host,
                  const engine::HostTable& hosts, const std::function<bool()>& abort, int& column)
{
    const engine::Recipe& base = recipe.base;
    // Each block works on its own copy of the row's fields.
    const SearchFields fields = recipeFields(recipe, row.fields, row.titleCell);
    const IsbnOutcome isbn = runIsbnStep(recipe.isbnStep, row.isbnCell);
    const std::optional<engine::HostEntry> entry = hosts.find(base.hostKey);
    std::optional<SiteRequest> request;
    // Without a host entry there is no request. The ISBN gate below still runs, and a selected row
    // then gets the no-host failure.
    if (entry)
        request = buildRequest(recipe, *entry, fields, isbn.isbn, isbn.useTitle);
    const bool logs = recipe.browser && recipe.browser->log != BrowserSpec::Log::None;
    if (logs && request)
        host.log(request->url);

    const int col = host.resultColumnOf(base.name);
    if (col < 0)
        return;  // no column carries this library: nothing to write
    // column reports the library's column to the caller; it is left unchanged when the library has
    // none.
    column = col;
    // current is read once, before any write, and each write composes onto it.
    const QString current = host.cellText(row.row, col);
    auto write = [&](const QString& text, std::uint32_t colour, bool append) {
        host.writeResult(row.row, col, engine::composeCell(current, row.isbnCell, text, append), colour);
    };
    // Resets the recipe's browser when blankAfter is set; most exits below call it before leaving.
    auto blank = [&] {
        if (recipe.browser && recipe.browser->blankAfter)
            host.browserReset(recipe.browser->which == 3 ? CheckerHost::Browser::WB3 : CheckerHost::Browser::WB2);
    };

    // The gate check comes before the selection test, so a bad ISBN is marked even on passes that
    // would not query this row.
    const bool selected = engine::shouldQuery(row.pass, current, base.research);
    // An ISBN-only request without an ISBN is treated like a bad ISBN, e.g. a Full step on an
    // empty cell in a recipe without the title fallback.
    if (isbn.bad || (request && request->isbnOnly && isbn.isbn.isEmpty())) {
        // Written again on later passes, but never appended twice.
        if (selected || !recipe.gate.append)
            write(recipe.gate.text, engine::kColourOther, recipe.gate.append);
        blank();
        return;
    }
    if (!selected) {
        blank();
        return;
    }
    if (!entry) {
        host.writeResult(row.row, col, engine::failureCell(base.failure, current, row.isbnCell, engine::kNoHostMessage),
                         engine::kColourOther);
        return;
    }
    // Every field slot is empty, e.g. a title-only template for a row with no title, so the row is
    // marked for research instead of fetched.
    if (request->everyValueEmpty) {
        write(engine::kTextResearch, engine::kColourOther, base.append);
        blank();
        return;
    }

    QString message;
    try {
        QString page;
        if (recipe.browser) {
            const auto which = recipe.browser->which == 3 ? CheckerHost::Browser::WB3 : CheckerHost::Browser::WB2;
            // The address goes through applyTestRedirect first, and the browser is given no body.
            const std::optional<QString> html =
                host.browserFetch(which, QString::fromStdString(platform::applyTestRedirect(request->url.toStdString())),
                                  QByteArray(), recipe.browser->timeoutMs);
            // With no page, a pending stop request becomes BlockStopped and anything else is
            // reported as the browser timeout.
            if (!html) {
                if (abort && abort())
                    throw BlockStopped();
                throw std::runtime_error(kBrowserTimeoutMessage.toStdString());
            }
            page = engine::normalise(*html, base.normalisation);
            if (recipe.browser->log == BrowserSpec::Log::AddressAndPage)
                host.log(page);
        } else {
            const engine::TransportSpec& t = base.transport;
            platform::HttpRequest req;
            req.url = request->url.toStdString();
            req.method = request->post ? platform::HttpRequest::Method::Post : platform::HttpRequest::Method::Get;
            for (const auto& [n, v] : request->form)
                req.formFields.emplace_back(n.toStdString(), v.toStdString());
            for (const QString& h : t.headers)
                req.headers.push_back(h.toStdString());
            if (!t.userAgent.isEmpty())
                req.userAgent = t.userAgent.toStdString();
            req.cookies = t.cookies.toStdString();
            req.followRedirects = t.followRedirects;
            req.maxRedirects = t.maxRedirects;
            req.connectTimeoutMs = t.connectTimeoutMs;
            req.readTimeoutMs = t.readTimeoutMs;
            // Insecure TLS is a property of the host entry, not of the recipe.
            req.allowInsecureTls = entry->allowInsecureTls;
            req.abort = abort;
            const platform::HttpResponse resp = platform::httpSend(req);
            // The body is cut at its first NUL, decoded using the response charset and the
            // recipe's code page, then normalised like a browser page.
            page = engine::normalise(engine::decodeBody(engine::cutAtNul(resp.body), resp.charset, base.codePage),
                                     base.normalisation);
        }
        const CellText verdict = decidePage(recipe, page);
        write(verdict.text, verdict.colour, base.append);
        blank();
        return;
    } catch (const BlockStopped&) {
        blank();
        throw;
    } catch (const engine::HostGone&) {
        throw;
    } catch (const platform::HttpError& e) {
        // An aborted transfer becomes a stop. Because it is thrown from this handler, the
        // BlockStopped handler above does not catch it.
        if (e.kind() == platform::HttpError::Kind::Aborted)
            throw BlockStopped();
        message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        if (abort && abort())
            throw BlockStopped();
        message = QString::fromUtf8(e.what());
    }
    // The failure cell is composed from the recipe's failure setting, the current cell, the ISBN
    // cell and the message.
    host.writeResult(row.row, col, engine::failureCell(base.failure, current, row.isbnCell, message),
                     engine::kColourOther);
    blank();
}

} // namespace publiccheck
