// Helpers shared by the engine tests.
#pragma once

#include "gate.h"
#include "redirectscope.h"
#include "core/checker/request.h"
#include "core/net/httpclient.h"

#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace enginetest {

using RedirectScope = testsupport::RedirectScope;

using Gate = testsupport::Gate;

// What a recipe sends for these values with host and scheme left off: the
// path with its query (member parameters and slots filled).
inline QString requestTarget(const engine::Recipe& recipe, const engine::SlotValues& values = {}, bool title = false)
{
    engine::HostEntry host{QStringLiteral("h"), {}, false};
    for (const QString& token : engine::missingTokens(recipe, host))
        host.tokens[token] = QStringLiteral("tok");
    const QString url = engine::buildRequest(recipe, host, values, title).url;
    return url.mid(url.indexOf(QStringLiteral("://h")) + 4);
}

// The same up to the query or fragment: the path a fixture routes by.
inline std::string requestPath(const engine::Recipe& recipe, const engine::SlotValues& values = {}, bool title = false)
{
    const QString target = requestTarget(recipe, values, title);
    const qsizetype end = target.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return (end < 0 ? target : target.left(end)).toStdString();
}

} // namespace enginetest
