// One query of one recipe: fetch, decoding, normalisation and decision.
// Network work only; nothing here touches a window.
#pragma once

#include "core/checker/decision.h"
#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"
#include "core/checker/request.h"

#include <QString>

#include <functional>
#include <optional>

namespace platform {
class CookieJar;
}

namespace engine {

// A browser fetch: the page of the window's hidden browser (1..3) after it
// loaded url (POST when postData is not empty), waited for at most timeoutMs;
// nullopt when it did not come (time-out, stop, load failure).
using BrowserFetch =
    std::function<std::optional<QString>(int browser, const QString& url, const QByteArray& postData, int timeoutMs)>;
// How long a browser fetch waits for its page when the transport sets no read time-out.
inline constexpr int kBrowserPageTimeoutMs = 30000;
// The failure message of a browser page that did not arrive in time.
inline const QString kBrowserTimeoutMessage = QStringLiteral("the page did not load in time");

// The page after decoding and normalisation. Throws on any failure (the
// client's HttpError, the lenient fetch's FetchError; a browser page that did
// not come is a FetchError too). A browser page is the browser's HTML,
// normalised, and in canonical tag spelling when the transport says so.
QString fetchPage(const Recipe& recipe, const SiteRequest& request, const HostEntry& host,
                  const std::function<bool()>& abort, platform::CookieJar* jar = nullptr,
                  const BrowserFetch& browser = {});
// The same for an ISBN alone.
QString fetchPage(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn,
                  const std::function<bool()>& abort, platform::CookieJar* jar = nullptr,
                  const BrowserFetch& browser = {});

// A decided page: the verdict, the cell text and its colour.
struct CellText {
    Verdict verdict = Verdict::Undecided;
    QString text;
    std::uint32_t colour = kColourOther;
};
// Decides a normalised page by the recipe's count key or decision (markers
// may hold {ISBN}). Throws DecisionError when the page cannot be read (a count
// that is no number, an empty page, JSON without a whole count).
// fields: the search values of the request, for the recipe's field checks
// (confirm, fieldPresence); without them those checks find every field.
CellText decidePage(const Recipe& recipe, const QString& page, const QString& isbn = {},
                    const SlotValues* fields = nullptr);

// Whether the page holds each of these search fields; an empty field (the
// year trimmed) counts as found.
bool pageHoldsFields(const QString& page, const std::vector<SearchField>& which, const SlotValues& values);

// "소장" + the whole count before the held marker + "건" (blanks and TABs,
// and for noBrackets also "<" and ">", skipped); "소장" when no digits stand there.
QString copyCountText(const QString& page, const QString& heldMarker, bool noBrackets);

struct QueryOutcome {
    enum class Kind { Verdict, Failure, Aborted };
    Kind kind = Kind::Failure;
    Verdict verdict = Verdict::Undecided;
    CellText cell;
    QString message;  // the failure's message
};

// fetchPage, then decidePage. Every failure (network, time-out, error status,
// empty page, a count that is no number) comes back as Failure with its
// message; a transfer ended by abort as Aborted.
QueryOutcome queryRecipe(const Recipe& recipe, const SiteRequest& request, const HostEntry& host,
                         const QString& isbn, const std::function<bool()>& abort,
                         platform::CookieJar* jar = nullptr, const BrowserFetch& browser = {});
QueryOutcome queryRecipe(const Recipe& recipe, const HostEntry& host, const QString& isbn,
                         const QString& otherIsbn, const std::function<bool()>& abort,
                         platform::CookieJar* jar = nullptr, const BrowserFetch& browser = {});

} // namespace engine
