// What a user reads when a transfer fails: a Korean reason first, the transfer
// library's own text after it, e.g. "응답 시간 초과 (Operation too slow. …)".
// Every window and the updater word network failures through this one place.
#pragma once

#include "core/net/httpclient.h"

#include <QString>

#include <exception>

namespace platform {

// The Korean reason for a failure of the given kind; status is the answer's
// HTTP status where the server answered (0 when not known).
QString failureReason(HttpError::Kind kind, long status = 0);

// "<reason> (<library text>)" for a failed transfer (HttpError), the exception's
// own text for anything else (those are already worded for the user).
QString describeFailure(const std::exception& e);

// The same for a libcurl result code and its text (the FTP transfers).
QString describeCurlFailure(int curlCode, const QString& libraryText);

// Whether a failed transfer leaves open whether the server runs at all: the connection
// refused or broken, no answer in time, a 5xx status. Such a server may be down, or the
// network off. False for anything else, a stop and failures that are not transfers
// included.
bool serverMayBeDown(const std::exception& e);

} // namespace platform
