/*
 * Runs one recipe's block for one row: it builds the request, checks whether this pass should
 * query the result cell, queries the catalogue and writes the outcome into the library's result
 * column. The cell's text is read once before the query, and every write is composed from that
 * text. The column found is left in BlockState for the row loop's failure message, and BlockState
 * also keeps one cookie jar per host key across blocks. A browser reset the recipe asks for runs
 * on every way out of the block.
 */
#include "core/checker/siteblock.h"

#include "core/checker/sitequery.h"
#include "core/net/httpclient.h"
#include "core/net/lenientfetch.h"
#include "core/system/logging.h"

namespace engine {

BlockState::BlockState() = default;
BlockState::~BlockState() = default;

// Example: an ISBN of 13 characters that passes isbnLengthValid gives the ISBN, "13" and "0",
// separated by two blanks; an ISBN that fails the check ends in "1".
QString diagnosticCaption(const QString& isbn)
{
    return QStringLiteral("%1  %2  %3").arg(isbn).arg(isbn.size()).arg(isbnLengthValid(isbn) ? 0 : 1);
}

void runSiteBlock(const Recipe& recipe, const BlockInput& in, CheckerHost& host, const HostTable& hosts,
                  const std::function<bool()>& abort, BlockState& state)
{
    // Its destructor runs the reset on every return and throw below. It catches everything because
    // an exception escaping a destructor during unwinding ends the program.
    struct BlockEnd {
        const Recipe& recipe;
        CheckerHost& host;
        ~BlockEnd()
        {
            if (!recipe.resetBrowser)
                return;
            try {
                host.browserReset(static_cast<CheckerHost::Browser>(recipe.transport.browser));
            } catch (const HostGone&) {
                // The window is gone with its browser: nothing to undo.
            } catch (const std::exception& e) {
                qCWarning(lcChecker).noquote() << recipe.name << "- the browser could not be reset:" << e.what();
            } catch (...) {
                qCWarning(lcChecker).noquote() << recipe.name
                                               << "- the browser could not be reset: an exception of unknown type";
            }
        }
    } blockEnd{recipe, host};

    const std::optional<HostEntry> entry = hosts.find(recipe.hostKey);
    std::optional<SiteRequest> request;
    QString requestError;
    // A request error is kept as text and written only if the cell is selected; a missing entry
    // leaves the request empty.
    if (entry) {
        try {
            request = buildRequest(recipe, *entry, in.values, in.useTitle);
        } catch (const RecipeError& e) {
            requestError = QString::fromUtf8(e.what());
        }
    }
    if (recipe.logRequest && request)
        host.log(request->url);
    if (recipe.diagnostic)
        host.setDiagnostic(diagnosticCaption(in.values.isbn));

    // The request logging and the diagnostic caption above happen even when no column is found.
    const int column = host.resultColumnOf(recipe.name);
    if (column < 0)
        return;  // no column carries this library: nothing to write
    state.lastColumn = column;
    const QString current = host.cellText(in.row, column);
    auto write = [&](const QString& text, std::uint32_t colour, bool append) {
        host.writeResult(in.row, column, composeCell(current, in.isbnCell, text, append), colour);
    };
    auto fail = [&](const QString& message) {
        host.writeResult(in.row, column, failureCell(recipe.failure, current, in.isbnCell, message), kColourOther);
    };

    // Later passes look only at cells the re-search rule selects, so texts
    // appended on pass 1 ("ISBN오류", failures) are not appended again.
    const bool selected = shouldQuery(in.pass, current, recipe.research);
    // A bad ISBN, or an empty ISBN for a template that searches by ISBN alone, never reaches the
    // network. This check comes before the pass's selection, so a replacing gate text is written
    // even on cells the pass would skip.
    if (in.badIsbn || (request && request->isbnOnly && in.values.isbn.isEmpty())) {
        // A gate text that replaces the cell is written again on later passes.
        if (selected || !recipe.gate.append)
            write(recipe.gate.text, kColourOther, recipe.gate.append);
        return;
    }
    if (!selected)
        return;
    if (!entry) {
        fail(kNoHostMessage);
        return;
    }
    if (!request) {
        fail(requestError);
        return;
    }
    if (request->everyValueEmpty) {
        write(kTextResearch, kColourOther, recipe.append);
        return;
    }

    // Window cookies take precedence over a private jar. A private jar is created on first use for
    // each host key and kept in the state for later rows and passes.
    platform::CookieJar* jar = nullptr;
    if (recipe.transport.windowCookies) {
        jar = &host.cookieStore();
    } else if (recipe.transport.cookieJar) {
        auto& slot = state.jars[recipe.hostKey];
        if (!slot)
            slot = std::make_unique<platform::CookieJar>();
        jar = slot.get();
    }
    // A missing page that has a failure reason throws FetchError into queryRecipe; a missing page
    // with no reason is returned empty.
    const BrowserFetch browser = [&](int wb, const QString& url, const QByteArray& post, int timeoutMs) {
        const auto which = static_cast<CheckerHost::Browser>(wb);
        const std::optional<QString> page = host.browserFetch(which, url, post, timeoutMs);
        if (!page) {
            const QString why = host.browserFailure(which);
            if (!why.isEmpty())
                throw platform::FetchError(why.toStdString());
        }
        if (page && recipe.logPage)
            host.log(normalise(*page, recipe.normalisation));
        return page;
    };
    const QueryOutcome out = queryRecipe(recipe, *request, *entry, in.values.isbn, abort, jar, browser);
    if (out.kind == QueryOutcome::Kind::Aborted)
        throw RunStopped();  // stopped in flight: nothing is written
    // With keepDecided, a cell that already reads the held or not-held text stays as it is unless
    // this query's verdict is Held. This keep does not apply when appendsResults holds for the
    // ISBN cell.
    const QString before = trimControl(current);
    if (in.keepDecided && !appendsResults(in.isbnCell) && (before == kTextHeld || before == kTextNotHeld)
        && !(out.kind == QueryOutcome::Kind::Verdict && out.verdict == Verdict::Held))
        return;
    if (out.kind == QueryOutcome::Kind::Verdict)
        write(out.cell.text, out.cell.colour, recipe.append);
    else
        fail(out.message);
}

} // namespace engine
