#include "core/checker/hosttable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace engine {

namespace {

[[noreturn]] void fail(const QString& source, const QString& what)
{
    throw HostTableError((source + QStringLiteral(": ") + what).toStdString());
}

bool validHost(const QString& h)
{
    // A name or IPv4 address, or a bracketed IPv6 address, optionally ":port" (1 to
    // 65535). The whole text must match: a line break at its end is no part of a host.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?")));
    const QRegularExpressionMatch m = re.match(h);
    if (!m.hasMatch())
        return false;
    if (m.hasCaptured(1)) {
        const int port = m.captured(1).toInt();
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

} // namespace

HostTable HostTable::fromJson(const QByteArray& text, const QString& source)
{
    json doc;
    try {
        doc = json::parse(text.constData(), text.constData() + text.size());
    } catch (const json::parse_error& e) {
        fail(source, QStringLiteral("not valid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!doc.is_object())
        fail(source, QStringLiteral("must be an object"));
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "hosts" && it.key() != "comment")
            fail(source, QStringLiteral("unknown key \"%1\"").arg(QString::fromStdString(it.key())));
    HostTable table;
    if (!doc.contains("hosts"))
        return table;
    const json& hosts = doc["hosts"];
    if (!hosts.is_object())
        fail(source, QStringLiteral("\"hosts\" must be an object"));
    for (auto it = hosts.begin(); it != hosts.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const json& e = it.value();
        if (!e.is_object())
            fail(source, key + QStringLiteral(": must be an object"));
        HostEntry entry;
        for (auto f = e.begin(); f != e.end(); ++f) {
            if (f.key() == "host") {
                if (!f.value().is_string())
                    fail(source, key + QStringLiteral(": \"host\" must be a text"));
                entry.host = QString::fromStdString(f.value().get<std::string>());
            } else if (f.key() == "tokens") {
                if (!f.value().is_object())
                    fail(source, key + QStringLiteral(": \"tokens\" must be an object"));
                for (auto t = f.value().begin(); t != f.value().end(); ++t) {
                    if (!t.value().is_string())
                        fail(source, key + QStringLiteral(": token values must be texts"));
                    entry.tokens[QString::fromStdString(t.key())] = QString::fromStdString(t.value().get<std::string>());
                }
            } else if (f.key() == "allowInsecureTls") {
                if (!f.value().is_boolean())
                    fail(source, key + QStringLiteral(": \"allowInsecureTls\" must be true or false"));
                entry.allowInsecureTls = f.value().get<bool>();
            } else {
                fail(source, key + QStringLiteral(": unknown key \"%1\"").arg(QString::fromStdString(f.key())));
            }
        }
        if (!validHost(entry.host))
            fail(source, key + QStringLiteral(": \"host\" must be host[:port] with a port from 1 to 65535"));
        table.entries_[key] = entry;
    }
    return table;
}

HostTable HostTable::loadFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // A table for every library is some hundred kilobytes; anything far larger is
    // not ours and is refused before it is read, as is anything but a plain file.
    if (!info.isFile())
        fail(path, QStringLiteral("일반 파일이 아닙니다."));
    if (info.size() > kMaxFileBytes)
        fail(path, QStringLiteral("파일이 너무 큽니다 (%1 바이트, 최대 %2 바이트).").arg(info.size()).arg(kMaxFileBytes));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("파일을 읽을 수 없습니다: %1").arg(f.errorString()));
    // Read no more than the limit even if the file grew since it was measured.
    const QByteArray text = f.read(kMaxFileBytes + 1);
    if (text.size() > kMaxFileBytes)
        fail(path, QStringLiteral("파일이 너무 큽니다 (최대 %1 바이트).").arg(kMaxFileBytes));
    return fromJson(text, path);
}

HostTable HostTable::loadBesideProgram()
{
    return loadFile(pathBesideProgram());
}

QString HostTable::pathBesideProgram()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return dir + QStringLiteral("/hosts.json");
}

std::optional<HostEntry> HostTable::find(const QString& key) const
{
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

} // namespace engine
