// Helpers shared by the engine tests.
#pragma once

#include "gate.h"
#include "redirectscope.h"
#include "core/checker/request.h"
#include "core/checker/runrange.h"
#include "core/net/httpclient.h"

#include <QRegularExpression>
#include <QStringList>

#include <chrono>
#include <map>
#include <condition_variable>

namespace enginetest {

using RedirectScope = testsupport::RedirectScope;

using Gate = testsupport::Gate;

// The value every host-table token gets in the tests.
inline const QString kTestToken = QStringLiteral("7Kq2Zx9m41");

// Every host-table token the recipe's templates name, each with kTestToken.
inline std::map<QString, QString> testTokens(const engine::Recipe& recipe)
{
    static const QRegularExpression token(QStringLiteral("\\{TOKEN:([^{}]+)\\}"));
    std::map<QString, QString> out;
    QStringList texts{recipe.path};
    for (const auto& field : recipe.form)
        texts << field.second;
    for (const QString& t : texts)
        for (auto it = token.globalMatch(t); it.hasNext();)
            out[it.next().captured(1)] = kTestToken;
    return out;
}

// What a recipe sends for these values with host and scheme left off: the
// path with its query (member parameters, tokens and slots filled).
inline QString requestTarget(const engine::Recipe& recipe, const engine::SlotValues& values = {}, bool title = false)
{
    const QString url =
        engine::buildRequest(recipe, engine::HostEntry{QStringLiteral("h"), testTokens(recipe), false}, values, title).url;
    return url.mid(url.indexOf(QStringLiteral("://h")) + 4);
}

// The same up to the query or fragment: the path a fixture routes by.
inline std::string requestPath(const engine::Recipe& recipe, const engine::SlotValues& values = {}, bool title = false)
{
    const QString target = requestTarget(recipe, values, title);
    const qsizetype end = target.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return (end < 0 ? target : target.left(end)).toStdString();
}

// A run over passes first..last of every book row.
inline engine::RunSettings passes(int first, int last)
{
    engine::RunSettings s;
    s.firstPass = first;
    s.lastPass = last;
    return s;
}

} // namespace enginetest
