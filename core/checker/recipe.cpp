#include "core/checker/recipe.h"

#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

using nlohmann::json;

static void initEngineResources()
{
    Q_INIT_RESOURCE(catalogues);
}

namespace engine {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

struct Ctx {
    QString source;
    const SchemaExtension* ext = nullptr;  // a checker's further fields, or none
    [[noreturn]] void fail(const QString& where, const QString& what) const
    {
        throw RecipeError((source + QStringLiteral(": ") + where + QStringLiteral(": ") + what).toStdString());
    }
};

void allowOnly(const Ctx& c, const QString& where, const json& obj, const std::set<std::string>& keys)
{
    if (!obj.is_object())
        c.fail(where, QStringLiteral("must be an object"));
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (!keys.count(it.key()))
            c.fail(where, QStringLiteral("unknown key \"%1\"").arg(q(it.key())));
}

QString str(const Ctx& c, const QString& where, const json& v)
{
    if (!v.is_string())
        c.fail(where, QStringLiteral("must be a text"));
    return q(v.get<std::string>());
}

bool boolean(const Ctx& c, const QString& where, const json& v)
{
    if (!v.is_boolean())
        c.fail(where, QStringLiteral("must be true or false"));
    return v.get<bool>();
}

int integer(const Ctx& c, const QString& where, const json& v, int lo, int hi)
{
    if (!v.is_number_integer())
        c.fail(where, QStringLiteral("must be a whole number"));
    const long long n = v.get<long long>();
    if (n < lo || n > hi)
        c.fail(where, QStringLiteral("must lie between %1 and %2").arg(lo).arg(hi));
    return int(n);
}

QStringList strings(const Ctx& c, const QString& where, const json& v)
{
    if (!v.is_array())
        c.fail(where, QStringLiteral("must be a list of texts"));
    QStringList out;
    for (const auto& e : v)
        out << str(c, where, e);
    return out;
}

const std::set<std::string> kRecipeKeys = {"hostKey", "transport", "path", "form", "formValues", "codePage", "normalise",
                                           "markers", "held", "notHeld", "decision", "failure",
                                           "research", "append"};

// A member names only the form fields it changes; the family's form keeps their order.
void applyFormValues(const Ctx& c, const QString& where, json& merged)
{
    if (!merged.contains("formValues"))
        return;
    const json values = merged["formValues"];
    merged.erase("formValues");
    if (!values.is_object())
        c.fail(where + QStringLiteral(".formValues"), QStringLiteral("must be an object of field values"));
    if (!merged.contains("form") || !merged["form"].is_array())
        c.fail(where + QStringLiteral(".formValues"), QStringLiteral("needs a \"form\" to change"));
    for (auto it = values.begin(); it != values.end(); ++it) {
        bool found = false;
        for (auto& pair : merged["form"]) {
            if (pair.is_array() && pair.size() == 2 && pair[0] == it.key()) {
                pair[1] = it.value();
                found = true;
            }
        }
        if (!found)
            c.fail(where + QStringLiteral(".formValues"),
                   QStringLiteral("no field \"%1\" in the form").arg(q(it.key())));
    }
}

TransportSpec parseTransport(const Ctx& c, const QString& where, const json& t)
{
    allowOnly(c, where, t,
              {"fetch", "method", "scheme", "followRedirects", "maxRedirects", "connectTimeoutMs",
               "readTimeoutMs", "userAgent", "headers", "cookies", "cookieJar", "browser"});
    TransportSpec s;
    if (t.contains("fetch")) {
        const QString f = str(c, where + ".fetch", t["fetch"]);
        if (f == QLatin1String("http"))
            s.fetch = TransportSpec::Fetch::Http;
        else if (f == QLatin1String("lenient"))
            s.fetch = TransportSpec::Fetch::Lenient;
        else if (f == QLatin1String("browser"))
            s.fetch = TransportSpec::Fetch::Browser;
        else
            c.fail(where + ".fetch", QStringLiteral("must be \"http\", \"lenient\" or \"browser\""));
    }
    if (t.contains("method")) {
        const QString m = str(c, where + ".method", t["method"]);
        if (m == QLatin1String("GET"))
            s.method = TransportSpec::Method::Get;
        else if (m == QLatin1String("POST"))
            s.method = TransportSpec::Method::Post;
        else
            c.fail(where + ".method", QStringLiteral("must be \"GET\" or \"POST\""));
    }
    if (!t.contains("scheme"))
        c.fail(where, QStringLiteral("missing \"scheme\""));
    s.scheme = str(c, where + ".scheme", t["scheme"]);
    if (s.scheme != QLatin1String("http") && s.scheme != QLatin1String("https"))
        c.fail(where + ".scheme", QStringLiteral("must be \"http\" or \"https\""));
    if (t.contains("followRedirects"))
        s.followRedirects = boolean(c, where + ".followRedirects", t["followRedirects"]);
    if (t.contains("maxRedirects"))
        s.maxRedirects = integer(c, where + ".maxRedirects", t["maxRedirects"], 0, 14);
    if (t.contains("connectTimeoutMs"))
        s.connectTimeoutMs = integer(c, where + ".connectTimeoutMs", t["connectTimeoutMs"], 1, 120000);
    if (t.contains("readTimeoutMs"))
        s.readTimeoutMs = integer(c, where + ".readTimeoutMs", t["readTimeoutMs"], 1, 120000);
    if (t.contains("userAgent"))
        s.userAgent = str(c, where + ".userAgent", t["userAgent"]);
    if (t.contains("headers"))
        s.headers = strings(c, where + ".headers", t["headers"]);
    if (t.contains("cookies"))
        s.cookies = str(c, where + ".cookies", t["cookies"]);
    if (t.contains("cookieJar"))
        s.cookieJar = boolean(c, where + ".cookieJar", t["cookieJar"]);
    if (t.contains("browser")) {
        if (s.fetch != TransportSpec::Fetch::Browser)
            c.fail(where + ".browser", QStringLiteral("belongs to the browser fetch only"));
        s.browser = integer(c, where + ".browser", t["browser"], 1, 3);
    }
    return s;
}

void checkTemplate(const Ctx& c, const QString& where, const QString& text)
{
    static const QRegularExpression slot(QStringLiteral("\\{([^{}]*)\\}"));
    auto it = slot.globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (name != QLatin1String("ISBN") && name != QLatin1String("ISBN_OTHER")
            && !(name.startsWith(QLatin1String("TOKEN:")) && name.size() > 6)
            && !(c.ext && c.ext->slotNames.contains(name)))
            c.fail(where, QStringLiteral("unknown slot {%1}").arg(name));
    }
}

struct Named {
    std::map<std::string, TransportSpec> transports;
    std::map<std::string, QStringList> squeeze;
    std::map<std::string, std::pair<QStringList, QStringList>> markerSets;
    std::map<std::string, Decision> decisions;
};

Decision parseDecision(const Ctx& c, const QString& where, const json& d)
{
    allowOnly(c, where, d, {"shape", "side", "zero"});
    Decision out;
    if (!d.contains("shape"))
        c.fail(where, QStringLiteral("missing \"shape\""));
    const QString shape = str(c, where + ".shape", d["shape"]);
    if (shape == QLatin1String("countDigit"))
        out.shape = Shape::CountDigit;
    else if (shape == QLatin1String("twoMarker"))
        out.shape = Shape::TwoMarker;
    else if (shape == QLatin1String("oneMarker"))
        out.shape = Shape::OneMarker;
    else if (shape == QLatin1String("presence"))
        out.shape = Shape::Presence;
    else if (shape == QLatin1String("presenceCount"))
        out.shape = Shape::PresenceCount;
    else
        c.fail(where + ".shape", QStringLiteral("unknown shape \"%1\"").arg(shape));
    const bool counts = out.shape == Shape::CountDigit || out.shape == Shape::PresenceCount;
    if (counts) {
        if (!d.contains("side") || !d.contains("zero"))
            c.fail(where, QStringLiteral("a count shape needs \"side\" and \"zero\""));
        const QString side = str(c, where + ".side", d["side"]);
        if (side == QLatin1String("before"))
            out.side = Side::Before;
        else if (side == QLatin1String("after"))
            out.side = Side::After;
        else
            c.fail(where + ".side", QStringLiteral("must be \"before\" or \"after\""));
        const QString zero = str(c, where + ".zero", d["zero"]);
        if (zero == QLatin1String("held"))
            out.zeroVerdict = Verdict::Held;
        else if (zero == QLatin1String("undecided"))
            out.zeroVerdict = Verdict::Undecided;
        else if (zero == QLatin1String("notHeld"))
            out.zeroVerdict = Verdict::NotHeld;
        else
            c.fail(where + ".zero", QStringLiteral("must be \"held\", \"notHeld\" or \"undecided\""));
    } else if (d.contains("side") || d.contains("zero")) {
        c.fail(where, QStringLiteral("\"side\" and \"zero\" belong to count shapes only"));
    }
    return out;
}

Recipe buildRecipe(const Ctx& c, const QString& where, const json& merged, const Named& named)
{
    Recipe r;
    r.name = str(c, where + ".name", merged["name"]);
    if (r.name.isEmpty())
        c.fail(where, QStringLiteral("empty \"name\""));
    r.hostKey = merged.contains("hostKey") ? str(c, where + ".hostKey", merged["hostKey"]) : r.name;

    const bool noDecision = c.ext && c.ext->decisionOptional && !merged.contains("decision");
    for (const char* key : {"transport", "path", "codePage", "normalise", "decision"})
        if (!merged.contains(key) && !(noDecision && std::string(key) == "decision"))
            c.fail(where, QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));

    const std::string tn = merged["transport"].is_string() ? merged["transport"].get<std::string>() : std::string();
    if (!named.transports.count(tn))
        c.fail(where + ".transport", QStringLiteral("unknown transport \"%1\"").arg(q(tn)));
    r.transportName = q(tn);
    r.transport = named.transports.at(tn);

    r.path = str(c, where + ".path", merged["path"]);
    if (!r.path.startsWith(QLatin1Char('/')))
        c.fail(where + ".path", QStringLiteral("must start with \"/\""));
    checkTemplate(c, where + ".path", r.path);

    if (merged.contains("form")) {
        const json& f = merged["form"];
        if (!f.is_array())
            c.fail(where + ".form", QStringLiteral("must be a list of [name, value] pairs"));
        for (const auto& pair : f) {
            if (!pair.is_array() || pair.size() != 2)
                c.fail(where + ".form", QStringLiteral("must be a list of [name, value] pairs"));
            const QString n = str(c, where + ".form", pair[0]);
            const QString v = str(c, where + ".form", pair[1]);
            checkTemplate(c, where + ".form", v);
            r.form.emplace_back(n, v);
        }
    }
    if (r.transport.method == TransportSpec::Method::Post && r.form.empty())
        c.fail(where, QStringLiteral("a POST transport needs \"form\""));
    if (r.transport.method == TransportSpec::Method::Get && !r.form.empty())
        c.fail(where, QStringLiteral("\"form\" needs a POST transport"));
    if (r.transport.fetch == TransportSpec::Fetch::Lenient && r.transport.method == TransportSpec::Method::Post)
        c.fail(where, QStringLiteral("the lenient fetch sends GET only"));

    const QString cp = str(c, where + ".codePage", merged["codePage"]);
    if (cp == QLatin1String("utf-8"))
        r.codePage = CodePageRule::Utf8;
    else if (cp == QLatin1String("detected"))
        r.codePage = CodePageRule::Detected;
    else
        c.fail(where + ".codePage", QStringLiteral("must be \"utf-8\" or \"detected\""));

    for (const QString& step : strings(c, where + ".normalise", merged["normalise"])) {
        if (step == QLatin1String("stripTags"))
            r.normalisation.push_back(NormaliseStep::stripTags());
        else if (step == QLatin1String("lowerCase"))
            r.normalisation.push_back(NormaliseStep::lowerAscii());
        else if (named.squeeze.count(step.toStdString()))
            for (const QString& t : named.squeeze.at(step.toStdString()))
                r.normalisation.push_back(NormaliseStep::remove(t));
        else
            c.fail(where + ".normalise", QStringLiteral("unknown step \"%1\"").arg(step));
    }

    const std::string dn = noDecision ? std::string()
        : merged["decision"].is_string() ? merged["decision"].get<std::string>() : std::string();
    if (!noDecision && !named.decisions.count(dn))
        c.fail(where + ".decision", QStringLiteral("unknown decision \"%1\"").arg(q(dn)));
    if (!noDecision)
        r.decision = named.decisions.at(dn);

    if (merged.contains("markers")) {
        const std::string mn = merged["markers"].is_string() ? merged["markers"].get<std::string>() : std::string();
        if (!named.markerSets.count(mn))
            c.fail(where + ".markers", QStringLiteral("unknown marker set \"%1\"").arg(q(mn)));
        r.decision.held = named.markerSets.at(mn).first;
        r.decision.notHeld = named.markerSets.at(mn).second;
    }
    if (merged.contains("held"))
        r.decision.held = strings(c, where + ".held", merged["held"]);
    if (merged.contains("notHeld"))
        r.decision.notHeld = strings(c, where + ".notHeld", merged["notHeld"]);
    for (const QString& m : r.decision.held + r.decision.notHeld)
        if (m.isEmpty())
            c.fail(where, QStringLiteral("empty marker"));
    const Shape sh = r.decision.shape;
    if (noDecision) {
        // The checker's own rule decides; it checks its markers itself.
    } else if (sh != Shape::OneMarker && r.decision.held.isEmpty())
        c.fail(where, QStringLiteral("the decision needs a held marker"));
    else if ((sh == Shape::CountDigit || sh == Shape::TwoMarker || sh == Shape::OneMarker) && r.decision.notHeld.isEmpty())
        c.fail(where, QStringLiteral("the decision needs a not-held marker"));
    else if (sh == Shape::OneMarker && !r.decision.held.isEmpty())
        c.fail(where, QStringLiteral("a one-marker decision has no held marker"));

    if (merged.contains("failure")) {
        const json& f = merged["failure"];
        allowOnly(c, where + ".failure", f, {"text", "withMessage", "append"});
        if (!f.contains("text"))
            c.fail(where + ".failure", QStringLiteral("missing \"text\""));
        r.failure.text = str(c, where + ".failure.text", f["text"]);
        if (f.contains("withMessage"))
            r.failure.withMessage = boolean(c, where + ".failure.withMessage", f["withMessage"]);
        if (f.contains("append"))
            r.failure.append = boolean(c, where + ".failure.append", f["append"]);
    }
    if (merged.contains("research")) {
        const QString rr = str(c, where + ".research", merged["research"]);
        if (rr == QLatin1String("narrow"))
            r.research = Research::Narrow;
        else if (rr == QLatin1String("wide"))
            r.research = Research::Wide;
        else
            c.fail(where + ".research", QStringLiteral("must be \"narrow\" or \"wide\""));
    }
    if (merged.contains("append"))
        r.append = boolean(c, where + ".append", merged["append"]);
    if (c.ext) {
        json extra = json::object();
        for (const auto& key : c.ext->keys)
            if (merged.contains(key))
                extra[key] = merged[key];
        r.extra = QByteArray::fromStdString(extra.dump());
    }
    return r;
}

} // namespace

const Recipe* RecipeBook::find(const QString& name) const
{
    for (const auto& r : recipes)
        if (r.name == name)
            return &r;
    return nullptr;
}

std::vector<const Recipe*> RecipeBook::findAll(const QString& name) const
{
    std::vector<const Recipe*> out;
    for (const auto& r : recipes)
        if (r.name == name)
            out.push_back(&r);
    return out;
}

RecipeBook loadRecipeBook(const QByteArray& text, const QString& source)
{
    return loadRecipeBook(text, source, SchemaExtension{});
}

RecipeBook loadRecipeBook(const QByteArray& text, const QString& source, const SchemaExtension& extension)
{
    const Ctx c{source, &extension};
    std::set<std::string> recipeKeys = kRecipeKeys;
    recipeKeys.insert(extension.keys.begin(), extension.keys.end());
    json doc;
    try {
        doc = json::parse(text.constData(), text.constData() + text.size());
    } catch (const json::parse_error& e) {
        c.fail(QStringLiteral("(file)"), QStringLiteral("not valid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    allowOnly(c, QStringLiteral("(top)"), doc,
              {"group", "defaults", "transports", "squeezeLists", "markerSets", "decisions", "families", "libraries"});
    for (const char* key : {"group", "transports", "decisions", "libraries"})
        if (!doc.contains(key))
            c.fail(QStringLiteral("(top)"), QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));

    RecipeBook book;
    book.group = str(c, QStringLiteral("group"), doc["group"]);

    Named named;
    if (!doc["transports"].is_object())
        c.fail(QStringLiteral("transports"), QStringLiteral("must be an object"));
    for (auto it = doc["transports"].begin(); it != doc["transports"].end(); ++it)
        named.transports[it.key()] = parseTransport(c, QStringLiteral("transports.") + q(it.key()), it.value());
    if (doc.contains("squeezeLists")) {
        const json& sl = doc["squeezeLists"];
        if (!sl.is_object())
            c.fail(QStringLiteral("squeezeLists"), QStringLiteral("must be an object"));
        for (auto it = sl.begin(); it != sl.end(); ++it) {
            if (it.key() == "stripTags" || it.key() == "lowerCase")
                c.fail(QStringLiteral("squeezeLists"), QStringLiteral("reserved name \"%1\"").arg(q(it.key())));
            named.squeeze[it.key()] = strings(c, QStringLiteral("squeezeLists.") + q(it.key()), it.value());
        }
    }
    if (doc.contains("markerSets")) {
        const json& ms = doc["markerSets"];
        if (!ms.is_object())
            c.fail(QStringLiteral("markerSets"), QStringLiteral("must be an object"));
        for (auto it = ms.begin(); it != ms.end(); ++it) {
            const QString where = QStringLiteral("markerSets.") + q(it.key());
            allowOnly(c, where, it.value(), {"held", "notHeld"});
            QStringList held, notHeld;
            if (it.value().contains("held"))
                held = strings(c, where + ".held", it.value()["held"]);
            if (it.value().contains("notHeld"))
                notHeld = strings(c, where + ".notHeld", it.value()["notHeld"]);
            for (const QString& m : held + notHeld)
                checkTemplate(c, where, m);
            named.markerSets[it.key()] = {held, notHeld};
        }
    }
    {
        const json& ds = doc["decisions"];
        if (!ds.is_object())
            c.fail(QStringLiteral("decisions"), QStringLiteral("must be an object"));
        for (auto it = ds.begin(); it != ds.end(); ++it)
            named.decisions[it.key()] = parseDecision(c, QStringLiteral("decisions.") + q(it.key()), it.value());
    }

    json defaults = json::object();
    if (doc.contains("defaults")) {
        defaults = doc["defaults"];
        allowOnly(c, QStringLiteral("defaults"), defaults, recipeKeys);
    }
    std::map<std::string, json> families;
    if (doc.contains("families")) {
        const json& fs = doc["families"];
        if (!fs.is_object())
            c.fail(QStringLiteral("families"), QStringLiteral("must be an object"));
        for (auto it = fs.begin(); it != fs.end(); ++it) {
            allowOnly(c, QStringLiteral("families.") + q(it.key()), it.value(), recipeKeys);
            families[it.key()] = it.value();
        }
    }

    const json& libs = doc["libraries"];
    if (!libs.is_array())
        c.fail(QStringLiteral("libraries"), QStringLiteral("must be a list"));
    int index = 0;
    for (const auto& row : libs) {
        QString where = QStringLiteral("libraries[%1]").arg(index++);
        std::set<std::string> rowKeys = recipeKeys;
        rowKeys.insert("name");
        rowKeys.insert("family");
        allowOnly(c, where, row, rowKeys);
        if (!row.contains("name"))
            c.fail(where, QStringLiteral("missing \"name\""));
        where += QStringLiteral(" (") + str(c, where + ".name", row["name"]) + QStringLiteral(")");
        json merged = defaults;
        if (row.contains("family")) {
            const std::string fam = row["family"].is_string() ? row["family"].get<std::string>() : std::string();
            if (!families.count(fam))
                c.fail(where + ".family", QStringLiteral("unknown family \"%1\"").arg(q(fam)));
            for (auto it = families[fam].begin(); it != families[fam].end(); ++it)
                merged[it.key()] = it.value();
        }
        for (auto it = row.begin(); it != row.end(); ++it)
            if (it.key() != "family")
                merged[it.key()] = it.value();
        applyFormValues(c, where, merged);
        book.recipes.push_back(buildRecipe(c, where, merged, named));
    }
    return book;
}

RecipeBook loadRecipeResource(const QString& resourcePath)
{
    initEngineResources();
    QFile f(resourcePath);
    if (!f.open(QIODevice::ReadOnly))
        throw RecipeError((resourcePath + QStringLiteral(": cannot be opened")).toStdString());
    return loadRecipeBook(f.readAll(), resourcePath);
}

const RecipeBook& overseasRecipes()
{
    static const RecipeBook book = loadRecipeResource(QStringLiteral(":/catalogues/overseas/overseas.json"));
    return book;
}

} // namespace engine
