/*
 * Loads library names in three fixed groups from JSON, checks the shape strictly, and answers
 * name, group, caption and keyword-kind questions. fromJson keeps all names in one list with each
 * group's start and count, so names() slices that list and groupOf() maps a position back to its
 * group. builtIn() parses the embedded resource once and stops the program if it is missing or
 * invalid. keywordKind() gives the university kind outside the public group; a public name gets
 * the first rule whose fragment it contains, else the public default.
 */
#include "core/catalogue/librarytable.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QtGlobal>

#include <nlohmann/json.hpp>

static void initLibraryResource()
{
    // The resource lives in a static library; register it explicitly.
    Q_INIT_RESOURCE(catalogues);
}

namespace catalogue {

namespace {

using nlohmann::json;

// The position of each id fixes its group index g, which is cast straight to LibraryGroup
// elsewhere.
const char* const kGroupIds[3] = {"domestic", "public", "overseas"};

// Members of the wrong type read as absent: an empty object, list or text.
const json& member(const json& object, const char* key)
{
    // A static null value stands in for an absent key or a non-object, so calls to member() can be
    // chained without checks.
    static const json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

QString text(const json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Elements are appended as they are read, so on failure out may already hold some of them. Returns
// false for anything but an array of strings; an empty array passes.
bool readStringList(const json& value, QStringList* out)
{
    if (!value.is_array())
        return false;
    for (const json& v : value) {
        if (!v.is_string())
            return false;
        out->append(text(v));
    }
    return true;
}

// Example: "a(b)c" passes, "a)(b" fails at the first ")", and "(a" ends at depth 1 and fails.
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

std::optional<LibraryTable> LibraryTable::fromJson(const QByteArray& bytes, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<LibraryTable> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    json root;
    try {
        root = json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const json::parse_error& e) {
        return fail(QStringLiteral("not a JSON object: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!root.is_object())
        return fail(QStringLiteral("not a JSON object"));

    LibraryTable table;
    const json& groups = member(root, "groups");
    // Anything but an array counts as zero groups and fails the count check.
    const std::size_t groupCount = groups.is_array() ? groups.size() : 0;
    if (groupCount != 3)
        return fail(QStringLiteral("expected 3 groups, found %1").arg(groupCount));

    QSet<QString> seen;
    for (int g = 0; g < 3; ++g) {
        // at(g) stays in range because the size was checked to be exactly 3.
        const json& group = groups.at(g);
        if (text(member(group, "id")) != QLatin1String(kGroupIds[g]))
            return fail(QStringLiteral("group %1 should be '%2'").arg(g).arg(QLatin1String(kGroupIds[g])));
        const QString caption = text(member(group, "caption"));
        if (caption.isEmpty())
            return fail(QStringLiteral("group '%1' has no caption").arg(QLatin1String(kGroupIds[g])));
        QStringList names;
        if (!readStringList(member(group, "names"), &names))
            return fail(QStringLiteral("group '%1' names must be a list of texts").arg(QLatin1String(kGroupIds[g])));
        if (names.size() != kExpectedCounts[g])
            return fail(QStringLiteral("group '%1' has %2 names, expected %3")
                            .arg(QLatin1String(kGroupIds[g])).arg(names.size()).arg(kExpectedCounts[g]));
        for (const QString& name : names) {
            // Comparing with the trimmed form turns down names with blanks at either end.
            if (name.isEmpty() || name != name.trimmed())
                return fail(QStringLiteral("empty or padded name '%1'").arg(name));
            if (!balancedBrackets(name))
                return fail(QStringLiteral("unbalanced brackets in '%1'").arg(name));
            // seen spans all groups, so no name can sit in two groups. groupOf() relies on this,
            // because it finds a single index.
            if (seen.contains(name))
                return fail(QStringLiteral("duplicate name '%1'").arg(name));
            seen.insert(name);
        }
        // The start is taken before appending, so it is the index of the group's first name; e.g.
        // with 5 domestic names, the public group starts at 5.
        table.groupStart_.append(table.all_.size());
        table.groupCount_.append(names.size());
        table.captions_.append(caption);
        table.all_.append(names);
    }
    // Distinct captions keep groupByCaption() unambiguous.
    if (QSet<QString>(table.captions_.begin(), table.captions_.end()).size() != 3)
        return fail(QStringLiteral("group captions must differ"));

    const json& kinds = member(root, "keywordKinds");
    table.universityKind_ = text(member(kinds, "university"));
    table.publicDefault_ = text(member(kinds, "publicDefault"));
    if (table.universityKind_.isEmpty() || table.publicDefault_.isEmpty())
        return fail(QStringLiteral("keyword kinds need 'university' and 'publicDefault'"));
    const json& rules = member(kinds, "publicRules");
    if (!rules.is_array())
        return fail(QStringLiteral("'publicRules' must be a list"));
    for (const json& o : rules) {
        Rule rule;
        rule.kind = text(member(o, "kind"));
        // An empty fragment is turned down because QString::contains of an empty text is true, so
        // it would match every name.
        if (!readStringList(member(o, "contains"), &rule.contains) || rule.contains.isEmpty()
            || rule.contains.contains(QString()) || rule.kind.isEmpty())
            return fail(QStringLiteral("malformed keyword rule"));
        table.publicRules_.append(rule);
    }
    return table;
}

const LibraryTable& LibraryTable::builtIn()
{
    static const LibraryTable table = [] {
        // The function-local static runs this once, on first use.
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
    // value() gives 0 for an unknown group index, so such a group reads as an empty list.
    return all_.mid(groupStart_.value(g), groupCount_.value(g));
}

std::optional<LibraryGroup> LibraryTable::groupOf(const QString& name) const
{
    const int index = all_.indexOf(name);
    if (index < 0)
        return std::nullopt;
    // Scanning from the last group down, the first group whose start is at or below the index
    // holds it; e.g. with starts 0, 5 and 12, index 7 is in group 1.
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
    // The domestic and overseas groups both get the university kind.
    if (group != LibraryGroup::Public)
        return universityKind_;
    for (const Rule& rule : publicRules_) {
        for (const QString& part : rule.contains) {
            // Rules are tried in file order and fragments in list order, matching
            // case-sensitively; the first hit wins.
            if (name.contains(part))
                return rule.kind;
        }
    }
    return publicDefault_;
}

} // namespace catalogue
