#include "core/catalogue/librarytable.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtGlobal>

static void initLibraryResource()
{
    // The resource lives in a static library; register it explicitly.
    Q_INIT_RESOURCE(catalogues);
}

namespace catalogue {

namespace {

const char* const kGroupIds[3] = {"domestic", "public", "overseas"};

bool readStringList(const QJsonValue& value, QStringList* out)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue& v : value.toArray()) {
        if (!v.isString())
            return false;
        out->append(v.toString());
    }
    return true;
}

bool balancedBrackets(const QString& name)
{
    int depth = 0;
    for (QChar c : name) {
        if (c == u'(')
            ++depth;
        else if (c == u')' && --depth < 0)
            return false;
    }
    return depth == 0;
}

} // namespace

std::optional<LibraryTable> LibraryTable::fromJson(const QByteArray& json, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<LibraryTable> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull() || !doc.isObject())
        return fail(QStringLiteral("not a JSON object: %1").arg(parseError.errorString()));
    const QJsonObject root = doc.object();

    LibraryTable table;
    const QJsonArray groups = root.value(QStringLiteral("groups")).toArray();
    if (groups.size() != 3)
        return fail(QStringLiteral("expected 3 groups, found %1").arg(groups.size()));

    QSet<QString> seen;
    for (int g = 0; g < 3; ++g) {
        const QJsonObject group = groups.at(g).toObject();
        if (group.value(QStringLiteral("id")).toString() != QLatin1String(kGroupIds[g]))
            return fail(QStringLiteral("group %1 should be '%2'").arg(g).arg(QLatin1String(kGroupIds[g])));
        const QString caption = group.value(QStringLiteral("caption")).toString();
        if (caption.isEmpty())
            return fail(QStringLiteral("group '%1' has no caption").arg(QLatin1String(kGroupIds[g])));
        QStringList names;
        if (!readStringList(group.value(QStringLiteral("names")), &names))
            return fail(QStringLiteral("group '%1' names must be a list of texts").arg(QLatin1String(kGroupIds[g])));
        if (names.size() != kExpectedCounts[g])
            return fail(QStringLiteral("group '%1' has %2 names, expected %3")
                            .arg(QLatin1String(kGroupIds[g])).arg(names.size()).arg(kExpectedCounts[g]));
        for (const QString& name : names) {
            if (name.isEmpty() || name != name.trimmed())
                return fail(QStringLiteral("empty or padded name '%1'").arg(name));
            if (!balancedBrackets(name))
                return fail(QStringLiteral("unbalanced brackets in '%1'").arg(name));
            if (seen.contains(name))
                return fail(QStringLiteral("duplicate name '%1'").arg(name));
            seen.insert(name);
        }
        table.groupStart_.append(table.all_.size());
        table.groupCount_.append(names.size());
        table.captions_.append(caption);
        table.all_.append(names);
    }
    if (QSet<QString>(table.captions_.begin(), table.captions_.end()).size() != 3)
        return fail(QStringLiteral("group captions must differ"));

    const QJsonObject kinds = root.value(QStringLiteral("keywordKinds")).toObject();
    table.universityKind_ = kinds.value(QStringLiteral("university")).toString();
    table.publicDefault_ = kinds.value(QStringLiteral("publicDefault")).toString();
    if (table.universityKind_.isEmpty() || table.publicDefault_.isEmpty())
        return fail(QStringLiteral("keyword kinds need 'university' and 'publicDefault'"));
    const QJsonValue rules = kinds.value(QStringLiteral("publicRules"));
    if (!rules.isArray())
        return fail(QStringLiteral("'publicRules' must be a list"));
    for (const QJsonValue& v : rules.toArray()) {
        Rule rule;
        const QJsonObject o = v.toObject();
        rule.kind = o.value(QStringLiteral("kind")).toString();
        if (!readStringList(o.value(QStringLiteral("contains")), &rule.contains) || rule.contains.isEmpty()
            || rule.contains.contains(QString()) || rule.kind.isEmpty())
            return fail(QStringLiteral("malformed keyword rule"));
        table.publicRules_.append(rule);
    }
    return table;
}

const LibraryTable& LibraryTable::builtIn()
{
    static const LibraryTable table = [] {
        initLibraryResource();
        QFile file(QStringLiteral(":/catalogues/libraries.json"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("library table resource missing");
        QString error;
        std::optional<LibraryTable> t = fromJson(file.readAll(), &error);
        if (!t)
            qFatal("library table resource invalid: %s", qPrintable(error));
        return *t;
    }();
    return table;
}

QStringList LibraryTable::names(LibraryGroup group) const
{
    const int g = static_cast<int>(group);
    return all_.mid(groupStart_.value(g), groupCount_.value(g));
}

std::optional<LibraryGroup> LibraryTable::groupOf(const QString& name) const
{
    const int index = all_.indexOf(name);
    if (index < 0)
        return std::nullopt;
    for (int g = 2; g >= 0; --g) {
        if (index >= groupStart_[g])
            return static_cast<LibraryGroup>(g);
    }
    return std::nullopt;
}

QString LibraryTable::caption(LibraryGroup group) const
{
    return captions_.value(static_cast<int>(group));
}

std::optional<LibraryGroup> LibraryTable::groupByCaption(const QString& caption) const
{
    const int g = captions_.indexOf(caption);
    if (g < 0)
        return std::nullopt;
    return static_cast<LibraryGroup>(g);
}

QString LibraryTable::keywordKind(LibraryGroup group, const QString& name) const
{
    if (group != LibraryGroup::Public)
        return universityKind_;
    for (const Rule& rule : publicRules_) {
        for (const QString& part : rule.contains) {
            if (name.contains(part))
                return rule.kind;
        }
    }
    return publicDefault_;
}

} // namespace catalogue
