// One query of one recipe for one ISBN: address, fetch, decoding,
// normalisation and decision. Network work only; nothing here touches a window.
#pragma once

#include "adapters/engine/decision.h"
#include "adapters/engine/hosttable.h"
#include "adapters/engine/recipe.h"

#include <QString>

#include <functional>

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

// The page after decoding and normalisation. Throws on any failure (the
// client's HttpError, the lenient fetch's FetchError).
QString fetchPage(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn,
                  const std::function<bool()>& abort, platform::CookieJar* jar = nullptr);

struct QueryOutcome {
    enum class Kind { Verdict, Failure, Aborted };
    Kind kind = Kind::Failure;
    Verdict verdict = Verdict::Undecided;
    QString message;  // the failure's message
};

// fetchPage, then the recipe's decision. Every failure (network, time-out,
// error status, empty page, a count that is no number) comes back as
// Failure with its message; a transfer ended by abort as Aborted.
QueryOutcome queryRecipe(const Recipe& recipe, const HostEntry& host, const QString& isbn,
                         const QString& otherIsbn, const std::function<bool()>& abort,
                         platform::CookieJar* jar = nullptr);

} // namespace engine
