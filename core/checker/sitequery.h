// One query of one recipe for one ISBN: address, fetch, decoding,
// normalisation and decision. Network work only; nothing here touches a window.
#pragma once

#include "core/checker/decision.h"
#include "core/checker/hosttable.h"
#include "core/checker/recipe.h"

#include <QString>

#include <functional>
#include <optional>

namespace platform {
class CookieJar;
}

namespace engine {

// The request address: the transport's scheme, "://", the host entry's host
// and the recipe's path template with its slots filled. Slot values are
// percent-encoded as query components (digits and "X" go out unchanged);
// the template's own text goes out as written. Throws RecipeError for a
// {TOKEN:name} the host entry does not carry.
QString buildAddress(const Recipe& recipe, const HostEntry& host, const QString& isbn,
                     const QString& otherIsbn = {});

// A browser fetch: the page of the window's hidden browser (1..3) after it
// loaded url (POST when postData is not empty), waited for at most timeoutMs;
// nullopt when it did not come (time-out, stop, load failure).
using BrowserFetch =
    std::function<std::optional<QString>(int browser, const QString& url, const QByteArray& postData, int timeoutMs)>;
// How long a browser fetch waits for its page when the transport sets no read time-out.
inline constexpr int kBrowserPageTimeoutMs = 30000;

// The page after decoding and normalisation. Throws on any failure (the
// client's HttpError, the lenient fetch's FetchError; a browser page that did
// not come is a FetchError too). A browser page is the browser's HTML,
// normalised and then put in canonical tag spelling (canonicalTags).
QString fetchPage(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn,
                  const std::function<bool()>& abort, platform::CookieJar* jar = nullptr,
                  const BrowserFetch& browser = {});

struct QueryOutcome {
    enum class Kind { Verdict, Failure, Aborted };
    Kind kind = Kind::Failure;
    Verdict verdict = Verdict::Undecided;
    QString message;  // the failure's message
};

// fetchPage, then the recipe's decision. Every failure (network, time-out,
// error status, empty page, a count that is no number) comes back as
// Failure with its message; a transfer ended by abort as Aborted.
// For a browser row the markers are compared in canonical tag spelling too.
QueryOutcome queryRecipe(const Recipe& recipe, const HostEntry& host, const QString& isbn,
                         const QString& otherIsbn, const std::function<bool()>& abort,
                         platform::CookieJar* jar = nullptr, const BrowserFetch& browser = {});

} // namespace engine
