/*
 * Turns JSON recipe documents into validated RecipeBooks, and any mistake stops the load with a
 * RecipeError naming the source and a dotted location. A document's head ("group", "rows") fixes
 * the row kind, and the row kind decides which recipe keys and template slots are allowed. Named
 * tables (transports, squeeze lists, marker sets, decisions, defaults) come first from the group's
 * common document and then from each family, with family entries replacing group entries of the
 * same name. Each member is merged as defaults, then family "fields", then the member's own keys.
 * buildRecipe then checks the merged object and builds the Recipe. The three accessors at the end
 * each load one bundled Qt resource folder once and keep the result.
 */
#include "core/checker/recipe.h"

#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <set>

using nlohmann::json;

// Registers the "catalogues" Qt resource before readResource opens any path under ":/catalogues".
// It stands outside the engine namespace because Q_INIT_RESOURCE has to be invoked from the global
// namespace.
static void initEngineResources()
{
    Q_INIT_RESOURCE(catalogues);
}

namespace engine {

namespace {

// nlohmann keeps keys and strings as UTF-8 std::string, and fromStdString reads them as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Shared by every checker in a load. source prefixes each message, and rows starts as Isbn until
// readGroupHead sets the document's row kind.
struct Ctx {
    QString source;
    RowKind rows = RowKind::Isbn;
    // Produces messages such as "common.json: transports.web.scheme: must be ...". Being noreturn
    // is what lets choice and the other checkers end without a return after calling it.
    [[noreturn]] void fail(const QString& where, const QString& what) const
    {
        throw RecipeError((source + QStringLiteral(": ") + where + QStringLiteral(": ") + what).toStdString());
    }
};

// Rejects non-objects and any key outside keys and stops at the first unknown one. It never checks
// that a key is present, so each caller tests for required keys itself.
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

// The value is read as long long so that a value too large for int still meets the range check and
// fails there. A number with a fraction, even 3.0, is not an integer to nlohmann and fails the
// first test. Example: with lo 1 and hi 500, 501 gives "must lie between 1 and 500".
int integer(const Ctx& c, const QString& where, const json& v, int lo, int hi)
{
    if (!v.is_number_integer())
        c.fail(where, QStringLiteral("must be a whole number"));
    const long long n = v.get<long long>();
    if (n < lo || n > hi)
        c.fail(where, QStringLiteral("must lie between %1 and %2").arg(lo).arg(hi));
    return int(n);
}

// An empty array is accepted and gives an empty list. A single non-text element fails the whole
// list with the list's own location.
QStringList strings(const Ctx& c, const QString& where, const json& v)
{
    if (!v.is_array())
        c.fail(where, QStringLiteral("must be a list of texts"));
    QStringList out;
    for (const auto& e : v)
        out << str(c, where, e);
    return out;
}

// Compares the text exactly and case-sensitively against the options in order, and collects the
// names on the way for the message. Example: "fetch": "curl" fails with unknown value "curl" (one
// of "http", "lenient", "browser").
template <typename E>
E choice(const Ctx& c, const QString& where, const json& v, std::initializer_list<std::pair<const char*, E>> options)
{
    const QString t = str(c, where, v);
    QStringList names;
    for (const auto& [name, value] : options) {
        if (t == QLatin1String(name))
            return value;
        names << QStringLiteral("\"%1\"").arg(QLatin1String(name));
    }
    c.fail(where, QStringLiteral("unknown value \"%1\" (one of %2)").arg(t, names.join(QStringLiteral(", "))));
}

// A form list: [name, value] pairs and repeat entries (see recipe.h). Member
// parameters named by "after" go to used.
FormFields formList(const Ctx& c, const QString& where, const json& f, const json& merged, std::set<QString>& used)
{
    // A plain element must be a two-item array of texts. An object element is a repeat entry:
    // "field" is emitted count times (1 to 500), and the optional "insert" is emitted once just
    // before repetition number "after". "after" equal to count puts the insert last. "after" may
    // also be {MEMBER:key}, looked up in the merged object's own "params", because the Recipe's
    // params are not read yet. That key goes into used, so the later params check counts it as
    // used.
    if (!f.is_array())
        c.fail(where, QStringLiteral("must be a list of [name, value] pairs"));
    FormFields out;
    auto add = [&](const json& pair) {
        if (!pair.is_array() || pair.size() != 2)
            c.fail(where, QStringLiteral("must be a list of [name, value] pairs"));
        out.emplace_back(str(c, where, pair[0]), str(c, where, pair[1]));
    };
    for (const auto& e : f) {
        if (!e.is_object()) {
            add(e);
            continue;
        }
        allowOnly(c, where, e, {"repeat", "field", "insert", "after"});
        if (!e.contains("repeat") || !e.contains("field"))
            c.fail(where, QStringLiteral("a repeat entry needs \"repeat\" and \"field\""));
        const int count = integer(c, where + ".repeat", e["repeat"], 1, 500);
        if (e.contains("insert") != e.contains("after"))
            c.fail(where, QStringLiteral("\"insert\" and \"after\" go together"));
        int after = -1;
        if (e.contains("after")) {
            const json& a = e["after"];
            QString text;
            if (a.is_number_integer()) {
                after = integer(c, where + ".after", a, 0, count);
            } else {
                text = str(c, where + ".after", a);
                static const QRegularExpression member(QStringLiteral("^\\{MEMBER:([^{}]+)\\}$"));
                const auto m = member.match(text);
                if (!m.hasMatch())
                    c.fail(where + ".after", QStringLiteral("must be a whole number or {MEMBER:key}"));
                const QString key = m.captured(1);
                used.insert(key);
                // With no "params" an empty object stands in, so a {MEMBER:key} here fails with
                // "no value". A "params" that is not an object fails the same way.
                const json& params = merged.contains("params") ? merged["params"] : json::object();
                if (!params.is_object() || !params.contains(key.toStdString()))
                    c.fail(where + ".after", QStringLiteral("no value for {MEMBER:%1}").arg(key));
                bool ok = false;
                // The parameter must be text that toInt reads whole, so "3" works and "3a" or the
                // number 3 fail.
                after = str(c, where + ".after", params[key.toStdString()]).toInt(&ok);
                if (!ok || after < 0 || after > count)
                    c.fail(where + ".after", QStringLiteral("{MEMBER:%1} must be a whole number from 0 to %2").arg(key).arg(count));
            }
        }
        // Example: repeat 3 with after 1 emits field, insert, field, field. With after 0 the
        // insert comes first, with after 3 it comes last, and with no "after" (after stays -1) no
        // insert is emitted.
        for (int i = 0; i <= count; ++i) {
            if (i == after)
                add(e["insert"]);
            if (i < count)
                add(e["field"]);
        }
    }
    return out;
}

// Each name is wrapped back into a JSON string so that choice can check it and word its message.
// The list may not be empty.
std::vector<SearchField> searchFields(const Ctx& c, const QString& where, const json& v)
{
    std::vector<SearchField> out;
    for (const QString& name : strings(c, where, v)) {
        const json one = name.toStdString();
        out.push_back(choice<SearchField>(c, where, one, {{"title", SearchField::Title},
                                                          {"author", SearchField::Author},
                                                          {"publisher", SearchField::Publisher},
                                                          {"year", SearchField::Year}}));
    }
    if (out.empty())
        c.fail(where, QStringLiteral("must name at least one field"));
    return out;
}

// Keys that a recipe, family "fields" or "defaults" may carry for either row kind. A member also
// gets "name" and "params" (see readFamily).
const std::set<std::string> kCommonKeys = {"hostKey", "transport", "path", "form", "codePage", "normalise",
                                           "markers", "held", "notHeld", "decision", "failure", "research",
                                           "append", "isbnGate", "logRequest", "logPage", "resetBrowser",
                                           "diagnostic", "branch"};
// Extra keys allowed only when the group's rows are "book". readBookFields reads them.
const std::set<std::string> kBookKeys = {"isbnStep", "keyChoice", "titlePath", "titleForm", "valueEncoding",
                                         "addressEncoding", "heldText", "countKey", "onOrder", "fieldSteps",
                                         "yearSuffix", "yearSuffixes", "confirm", "fieldPresence"};
// Table keys allowed at the top of a group or family document. readTables reads them.
const std::set<std::string> kTableKeys = {"defaults", "transports", "squeezeLists", "markerSets", "decisions"};

std::set<std::string> recipeKeys(RowKind rows)
{
    std::set<std::string> keys = kCommonKeys;
    if (rows == RowKind::Book)
        keys.insert(kBookKeys.begin(), kBookKeys.end());
    return keys;
}

// "scheme" is required and must be http or https. Every other key keeps the TransportSpec default
// when it is absent. Redirects range from 0 to 14 and both timeouts from 1 to 120000 ms.
TransportSpec parseTransport(const Ctx& c, const QString& where, const json& t)
{
    allowOnly(c, where, t,
              {"fetch", "method", "scheme", "followRedirects", "maxRedirects", "connectTimeoutMs", "readTimeoutMs",
               "userAgent", "headers", "cookies", "cookieJar", "browser", "wait", "canonicalTags", "windowCookies"});
    TransportSpec s;
    if (t.contains("fetch"))
        s.fetch = choice<TransportSpec::Fetch>(c, where + ".fetch", t["fetch"],
                                               {{"http", TransportSpec::Fetch::Http},
                                                {"lenient", TransportSpec::Fetch::Lenient},
                                                {"browser", TransportSpec::Fetch::Browser}});
    if (t.contains("method"))
        s.method = choice<TransportSpec::Method>(c, where + ".method", t["method"],
                                                 {{"GET", TransportSpec::Method::Get}, {"POST", TransportSpec::Method::Post}});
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
    // This check uses fetch and cookieJar, which are parsed above it. If it moved before them, it
    // would test their defaults instead of the document's values.
    if (t.contains("windowCookies")) {
        s.windowCookies = boolean(c, where + ".windowCookies", t["windowCookies"]);
        if (s.windowCookies && (s.cookieJar || s.fetch != TransportSpec::Fetch::Http))
            c.fail(where + ".windowCookies", QStringLiteral("the window's cookie store belongs to the HTTP fetch without a run's cookie jar"));
    }
    const bool browser = s.fetch == TransportSpec::Fetch::Browser;
    // "browser", "wait" and "canonicalTags" are refused unless the fetch is "browser". The fetch
    // can only be set above, so this check is complete when it runs.
    for (const char* key : {"browser", "wait", "canonicalTags"})
        if (t.contains(key) && !browser)
            c.fail(where + QStringLiteral(".") + QLatin1String(key), QStringLiteral("belongs to the browser fetch only"));
    if (t.contains("browser"))
        s.browser = integer(c, where + ".browser", t["browser"], 1, 3);
    // "hint" gives lineWait false and "lines" gives true.
    if (t.contains("wait"))
        s.lineWait = choice<bool>(c, where + ".wait", t["wait"], {{"hint", false}, {"lines", true}});
    if (t.contains("canonicalTags"))
        s.canonicalTags = boolean(c, where + ".canonicalTags", t["canonicalTags"]);
    return s;
}

// In knownSlot, each of these names is also accepted with a ":value" or ":query" suffix, for book
// rows only.
const QStringList kBookSlots = {QStringLiteral("ISBN"), QStringLiteral("TITLE"), QStringLiteral("AUTHOR"),
                                QStringLiteral("PUBLISHER"), QStringLiteral("YEAR")};

// Any row kind accepts ISBN, ISBN_OTHER and TOKEN: or MEMBER: followed by something that does not
// end in ':'. So {TOKEN:} is refused and {TOKEN:sid} is accepted. Book rows also accept
// FIELD_CODE, WORD_LIST and the book slots with their suffixes. Example: {TITLE:query} passes for
// book rows and is an unknown slot for ISBN rows.
bool knownSlot(const Ctx& c, const QString& name)
{
    if (name == QLatin1String("ISBN") || name == QLatin1String("ISBN_OTHER"))
        return true;
    if ((name.startsWith(QLatin1String("TOKEN:")) || name.startsWith(QLatin1String("MEMBER:"))) && !name.endsWith(u':'))
        return true;
    if (c.rows != RowKind::Book)
        return false;
    if (name == QLatin1String("FIELD_CODE") || name == QLatin1String("WORD_LIST"))
        return true;
    for (const QString& s : kBookSlots)
        if (name == s || name == s + QStringLiteral(":value") || name == s + QStringLiteral(":query"))
            return true;
    return false;
}

// Checks a template's slots; collects the member parameters it names.
void checkTemplate(const Ctx& c, const QString& where, const QString& text, std::set<QString>* members = nullptr)
{
    // Matches each brace pair that has no brace inside it, so a stray single "{" is not reported.
    // A MEMBER slot needs a members set. Marker texts are checked without one, so they can never
    // use member parameters.
    static const QRegularExpression slot(QStringLiteral("\\{([^{}]*)\\}"));
    auto it = slot.globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!knownSlot(c, name))
            c.fail(where, QStringLiteral("unknown slot {%1}").arg(name));
        if (name.startsWith(QLatin1String("MEMBER:"))) {
            if (!members)
                c.fail(where, QStringLiteral("a member parameter belongs in an address or form template"));
            // mid(7) drops the seven characters of "MEMBER:", leaving the parameter key.
            members->insert(name.mid(7));
        }
    }
}

// The test is for the prefix "{ISBN", so {ISBN_OTHER} counts as holding an ISBN too.
bool holdsIsbn(const QString& text) { return text.contains(QLatin1String("{ISBN")); }

// The tables one load has gathered. readFamily works on a copy, so one family's tables and
// defaults never reach the next family.
struct Named {
    std::map<std::string, TransportSpec> transports;
    std::map<std::string, QStringList> squeeze;
    std::map<std::string, std::pair<QStringList, QStringList>> markerSets;
    std::map<std::string, Decision> decisions;
    json defaults = json::object();
};

// Rules by shape: the two branch shapes need "side" and forbid "zero". countWindow needs a
// "window" from 1 to 1000, and no other shape may have one. "fallThrough" belongs to countDigit
// only. countDigit and presenceCount need both "side" and "zero". All remaining shapes reject
// "side" and "zero".
Decision parseDecision(const Ctx& c, const QString& where, const json& d)
{
    allowOnly(c, where, d, {"shape", "side", "zero", "window", "fallThrough"});
    Decision out;
    if (!d.contains("shape"))
        c.fail(where, QStringLiteral("missing \"shape\""));
    out.shape = choice<Shape>(c, where + ".shape", d["shape"],
                              {{"countDigit", Shape::CountDigit},
                               {"twoMarker", Shape::TwoMarker},
                               {"oneMarker", Shape::OneMarker},
                               {"presence", Shape::Presence},
                               {"presenceCount", Shape::PresenceCount},
                               {"branchCount", Shape::BranchCount},
                               {"holdingBranch", Shape::HoldingBranch},
                               {"allNotHeld", Shape::AllNotHeld},
                               {"countWindow", Shape::CountWindow}});
    if (out.shape == Shape::BranchCount || out.shape == Shape::HoldingBranch) {
        // A count of 0 is undecided in both: only the count side is chosen.
        if (!d.contains("side") || d.contains("zero"))
            c.fail(where, QStringLiteral("a branch shape needs \"side\" and no \"zero\""));
        out.side = choice<Side>(c, where + ".side", d["side"], {{"before", Side::Before}, {"after", Side::After}});
    }
    if (out.shape == Shape::CountWindow) {
        if (!d.contains("window"))
            c.fail(where, QStringLiteral("a count window needs \"window\""));
        out.window = integer(c, where + ".window", d["window"], 1, 1000);
    } else if (d.contains("window")) {
        c.fail(where + ".window", QStringLiteral("belongs to the count window only"));
    }
    if (d.contains("fallThrough")) {
        if (out.shape != Shape::CountDigit)
            c.fail(where + ".fallThrough", QStringLiteral("belongs to the count-digit shape only"));
        out.fallThrough = boolean(c, where + ".fallThrough", d["fallThrough"]);
    }
    // The two branch shapes are kept out of the final else-if, because their "side" was already
    // read and checked above.
    const bool counts = out.shape == Shape::CountDigit || out.shape == Shape::PresenceCount;
    if (counts) {
        if (!d.contains("side") || !d.contains("zero"))
            c.fail(where, QStringLiteral("a count shape needs \"side\" and \"zero\""));
        out.side = choice<Side>(c, where + ".side", d["side"], {{"before", Side::Before}, {"after", Side::After}});
        // A count of 0 never reads as held.
        out.zeroVerdict = choice<Verdict>(c, where + ".zero", d["zero"],
                                          {{"undecided", Verdict::Undecided}, {"notHeld", Verdict::NotHeld}});
    } else if (out.shape != Shape::BranchCount && out.shape != Shape::HoldingBranch
               && (d.contains("side") || d.contains("zero"))) {
        c.fail(where, QStringLiteral("\"side\" and \"zero\" belong to count shapes only"));
    }
    return out;
}

// Reads the named tables of a document into named (later names replace earlier ones).
void readTables(const Ctx& c, const json& doc, Named& named)
{
    if (doc.contains("transports")) {
        if (!doc["transports"].is_object())
            c.fail(QStringLiteral("transports"), QStringLiteral("must be an object"));
        for (auto it = doc["transports"].begin(); it != doc["transports"].end(); ++it)
            named.transports[it.key()] = parseTransport(c, QStringLiteral("transports.") + q(it.key()), it.value());
    }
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
            // A marker set may carry neither list, and each missing list stays empty.
            named.markerSets[it.key()] = {held, notHeld};
        }
    }
    if (doc.contains("decisions")) {
        const json& ds = doc["decisions"];
        if (!ds.is_object())
            c.fail(QStringLiteral("decisions"), QStringLiteral("must be an object"));
        for (auto it = ds.begin(); it != ds.end(); ++it)
            named.decisions[it.key()] = parseDecision(c, QStringLiteral("decisions.") + q(it.key()), it.value());
    }
    if (doc.contains("defaults")) {
        allowOnly(c, QStringLiteral("defaults"), doc["defaults"], recipeKeys(c.rows));
        // Defaults merge key by key, so a family's "defaults" override the group's one key at a
        // time rather than as a whole object.
        for (auto it = doc["defaults"].begin(); it != doc["defaults"].end(); ++it)
            named.defaults[it.key()] = it.value();
    }
}

// Called only for book rows, after the common keys are read. The title form goes through formList
// with the same merged object and used set, so its member parameters are tracked like the main
// form's.
void readBookFields(const Ctx& c, const QString& where, const json& m, Recipe& r, std::set<QString>& used)
{
    if (m.contains("isbnStep"))
        r.isbnStep = choice<IsbnStep>(c, where + ".isbnStep", m["isbnStep"],
                                      {{"none", IsbnStep::None},
                                       {"full", IsbnStep::Full},
                                       {"strict", IsbnStep::Strict},
                                       {"isbnOrTitle", IsbnStep::IsbnOrTitle},
                                       {"plain", IsbnStep::Plain},
                                       {"flagReset", IsbnStep::FlagReset},
                                       {"dashFree", IsbnStep::DashFree}});
    if (m.contains("keyChoice")) {
        // "single" maps to 0, "isbnOrTitle" to 1 and "isbnOrTitleOrNone" to 2. So 1 sets only
        // isbnOrTitle, and 2 sets both isbnOrTitle and titleOrNothing.
        const int key = choice<int>(c, where + ".keyChoice", m["keyChoice"],
                                    {{"single", 0}, {"isbnOrTitle", 1}, {"isbnOrTitleOrNone", 2}});
        r.isbnOrTitle = key > 0;
        r.titleOrNothing = key == 2;
    }
    if (m.contains("titlePath")) {
        r.titlePath = str(c, where + ".titlePath", m["titlePath"]);
        if (!r.titlePath.startsWith(QLatin1Char('/')))
            c.fail(where + ".titlePath", QStringLiteral("must start with \"/\""));
    }
    if (m.contains("titleForm"))
        r.titleForm = formList(c, where + ".titleForm", m["titleForm"], m, used);
    if (m.contains("valueEncoding"))
        r.valueEncoding = choice<ValueEncoding>(c, where + ".valueEncoding", m["valueEncoding"],
                                                {{"query", ValueEncoding::Query}, {"value", ValueEncoding::Value}});
    if (m.contains("addressEncoding"))
        r.wholeAddressEncoding = choice<bool>(c, where + ".addressEncoding", m["addressEncoding"],
                                              {{"none", false}, {"whole", true}});
    if (m.contains("heldText"))
        r.heldText = choice<HeldText>(c, where + ".heldText", m["heldText"],
                                      {{"plain", HeldText::Plain},
                                       {"copyCount", HeldText::CopyCount},
                                       {"copyCountNoBrackets", HeldText::CopyCountNoBrackets}});
    if (m.contains("countKey")) {
        r.countKey = str(c, where + ".countKey", m["countKey"]);
        if (r.countKey.isEmpty())
            c.fail(where + ".countKey", QStringLiteral("must name a key"));
    }
    if (m.contains("onOrder")) {
        r.onOrder = str(c, where + ".onOrder", m["onOrder"]);
        if (r.onOrder.isEmpty())
            c.fail(where + ".onOrder", QStringLiteral("empty marker"));
    }
    if (m.contains("fieldSteps")) {
        if (!m["fieldSteps"].is_array())
            c.fail(where + ".fieldSteps", QStringLiteral("must be a list"));
        for (const auto& s : m["fieldSteps"])
            r.fieldSteps.push_back(choice<FieldStep>(c, where + ".fieldSteps", s,
                                                     {{"titleNoBlanks", FieldStep::TitleNoBlanks},
                                                      {"titleRaw", FieldStep::TitleRaw},
                                                      {"authorNoTabs", FieldStep::AuthorNoTabs},
                                                      {"publisherNoTabs", FieldStep::PublisherNoTabs}}));
    }
    if (m.contains("yearSuffix"))
        r.yearSuffix = str(c, where + ".yearSuffix", m["yearSuffix"]);
    if (m.contains("yearSuffixes")) {
        // Both keys together are refused. The test only runs when "yearSuffixes" is present, which
        // is enough to catch the pair.
        if (m.contains("yearSuffix"))
            c.fail(where, QStringLiteral("\"yearSuffix\" or \"yearSuffixes\", not both"));
        r.yearSuffixes = strings(c, where + ".yearSuffixes", m["yearSuffixes"]);
    }
    if (m.contains("confirm"))
        r.confirm = searchFields(c, where + ".confirm", m["confirm"]);
    if (m.contains("fieldPresence"))
        r.fieldPresence = searchFields(c, where + ".fieldPresence", m["fieldPresence"]);
}

// How many {YEAR} slots a template holds.
int yearSlots(const QString& text)
{
    static const QRegularExpression year(QStringLiteral("\\{YEAR(?::[a-z]+)?\\}"));
    int n = 0;
    auto it = year.globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Rules that keep a book-row recipe sound.
void checkBookRecipe(const Ctx& c, const QString& where, const Recipe& r)
{
    bool isbnInTemplate = holdsIsbn(r.path);
    for (const auto& [n, v] : r.form)
        isbnInTemplate = isbnInTemplate || holdsIsbn(v);
    const bool yieldsIsbn = r.isbnStep == IsbnStep::Full || r.isbnStep == IsbnStep::Strict
        || r.isbnStep == IsbnStep::IsbnOrTitle || r.isbnStep == IsbnStep::Plain || r.isbnStep == IsbnStep::DashFree;
    if (isbnInTemplate && !yieldsIsbn)
        c.fail(where, QStringLiteral("a template that holds {ISBN} needs an ISBN step that yields one"));
    bool isbnInTitle = holdsIsbn(r.titlePath);
    for (const auto& [n, v] : r.titleForm)
        isbnInTitle = isbnInTitle || holdsIsbn(v);
    if (isbnInTitle)
        c.fail(where, QStringLiteral("the title template holds {ISBN}"));
    const bool post = r.transport.method == TransportSpec::Method::Post;
    if (r.isbnOrTitle) {
        if (post ? r.titleForm.empty() : r.titlePath.isEmpty())
            c.fail(where, QStringLiteral("keyChoice isbnOrTitle needs a title template"));
        if (r.isbnStep != IsbnStep::IsbnOrTitle && r.isbnStep != IsbnStep::Full && r.isbnStep != IsbnStep::Plain
            && r.isbnStep != IsbnStep::DashFree)
            c.fail(where, QStringLiteral("keyChoice isbnOrTitle needs the isbnOrTitle, full, plain or dashFree ISBN step"));
    } else if (!r.titlePath.isEmpty() || !r.titleForm.empty()) {
        c.fail(where, QStringLiteral("a title template needs keyChoice isbnOrTitle"));
    }
    // "confirm" is refused next to countKey or fieldPresence, since those decide without a marker
    // decision.
    if (!r.confirm.empty() && (!r.countKey.isEmpty() || !r.fieldPresence.empty()))
        c.fail(where, QStringLiteral("\"confirm\" goes with a marker decision"));
    // A copy-count cell text is read before the held marker, so it needs at least one held marker.
    if (r.heldText != HeldText::Plain && r.decision.held.isEmpty())
        c.fail(where, QStringLiteral("a copy count is read before the held marker"));
    if (!r.yearSuffixes.isEmpty()) {
        auto years = [](const QString& path, const FormFields& form) {
            int n = yearSlots(path);
            for (const auto& [name, value] : form)
                n += yearSlots(value);
            return n;
        };
        // Each template with any {YEAR} slot must have as many slots as there are suffixes.
        // Example: with two suffixes, a path holding two {YEAR} slots and a title template with
        // none passes, while a path holding one fails.
        for (const int n : {years(r.path, r.form), years(r.titlePath, r.titleForm)})
            if (n != 0 && n != r.yearSuffixes.size())
                c.fail(where + ".yearSuffixes", QStringLiteral("one suffix per {YEAR} slot of a template"));
    }
}

// The steps run in this order: name and hostKey, the decision or count rule, the required keys,
// the transport, path and form templates, code page, normalisation, decision and markers, failure
// and flag keys, book keys, and last the params cross-check. nlohmann's const operator[] needs the
// key to exist, so the presence checks must come before the unconditional lookups of "name",
// "path", "codePage" and "normalise".
Recipe buildRecipe(const Ctx& c, const QString& where, const json& merged, const Named& named)
{
    Recipe r;
    r.name = str(c, where + ".name", merged["name"]);
    if (r.name.isEmpty())
        c.fail(where, QStringLiteral("empty \"name\""));
    // Without "hostKey" the recipe's own name serves as its host key.
    r.hostKey = merged.contains("hostKey") ? str(c, where + ".hostKey", merged["hostKey"]) : r.name;

    // A count key or the field-presence rule decides without a decision.
    const bool counted = merged.contains("countKey") || merged.contains("fieldPresence");
    if (merged.contains("countKey") && merged.contains("fieldPresence"))
        c.fail(where, QStringLiteral("\"countKey\" and \"fieldPresence\" exclude each other"));
    for (const char* key : {"transport", "path", "codePage", "normalise"})
        if (!merged.contains(key))
            c.fail(where, QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));
    // Exactly one of the two may be present. Example: countKey plus decision fails, and so does
    // having neither.
    if (counted == merged.contains("decision"))
        c.fail(where, c.rows == RowKind::Book ? QStringLiteral("needs either a \"decision\" or \"countKey\"")
                                             : QStringLiteral("missing \"decision\""));

    // A transport name that is not text becomes an empty name and fails as unknown transport "".
    const std::string tn = merged["transport"].is_string() ? merged["transport"].get<std::string>() : std::string();
    if (!named.transports.count(tn))
        c.fail(where + ".transport", QStringLiteral("unknown transport \"%1\"").arg(q(tn)));
    r.transportName = q(tn);
    // The spec is copied out of the table, so later table changes do not reach this recipe.
    r.transport = named.transports.at(tn);

    std::set<QString> used;
    r.path = str(c, where + ".path", merged["path"]);
    if (!r.path.startsWith(QLatin1Char('/')))
        c.fail(where + ".path", QStringLiteral("must start with \"/\""));
    checkTemplate(c, where + ".path", r.path, &used);
    if (merged.contains("form"))
        r.form = formList(c, where + ".form", merged["form"], merged, used);
    // Only form values are checked as templates. Form field names are taken literally.
    for (const auto& [n, v] : r.form)
        checkTemplate(c, where + ".form", v, &used);
    if (r.transport.method == TransportSpec::Method::Post && r.form.empty())
        c.fail(where, QStringLiteral("a POST transport needs \"form\""));
    if (r.transport.method == TransportSpec::Method::Get && !r.form.empty())
        c.fail(where, QStringLiteral("\"form\" needs a POST transport"));
    if (r.transport.fetch == TransportSpec::Fetch::Lenient && r.transport.method == TransportSpec::Method::Post)
        c.fail(where, QStringLiteral("the lenient fetch sends GET only"));

    r.codePage = choice<CodePageRule>(c, where + ".codePage", merged["codePage"],
                                      {{"utf-8", CodePageRule::Utf8}, {"detected", CodePageRule::Detected}});

    // Steps keep their listed order. A squeeze-list name expands in place into one remove step per
    // text in that list.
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

    if (!counted) {
        const std::string dn = merged["decision"].is_string() ? merged["decision"].get<std::string>() : std::string();
        if (!named.decisions.count(dn))
            c.fail(where + ".decision", QStringLiteral("unknown decision \"%1\"").arg(q(dn)));
        r.decision = named.decisions.at(dn);
    }
    // A marker set fills both lists first. A "held" or "notHeld" key below then replaces only its
    // own list.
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
    // Every marker must be non-empty and use known slots. checkTemplate gets no members set here,
    // so a {MEMBER:…} in a marker fails.
    for (const QString& m : r.decision.held + r.decision.notHeld) {
        if (m.isEmpty())
            c.fail(where, QStringLiteral("empty marker"));
        checkTemplate(c, where + ".markers", m);
    }
    // Every shape except oneMarker and allNotHeld needs a held marker. allNotHeld forbids held
    // markers and needs at least two not-held markers. A not-held marker is required for
    // twoMarker, oneMarker, both branch shapes, countWindow and countDigit unless its zero reads
    // notHeld. presence and presenceCount need none.
    const Shape sh = r.decision.shape;
    if (counted) {
        // The count decides; markers are not read.
    } else if (sh != Shape::OneMarker && sh != Shape::AllNotHeld && r.decision.held.isEmpty())
        c.fail(where, QStringLiteral("the decision needs a held marker"));
    else if (sh == Shape::AllNotHeld && r.decision.held.size() > 0)
        c.fail(where, QStringLiteral("an all-not-held decision has no held marker"));
    else if (sh == Shape::AllNotHeld && r.decision.notHeld.size() < 2)
        c.fail(where, QStringLiteral("an all-not-held decision needs two not-held markers or more"));
    // A count decision whose 0 reads as not held needs no not-held marker.
    else if (((sh == Shape::CountDigit && r.decision.zeroVerdict != Verdict::NotHeld) || sh == Shape::TwoMarker
              || sh == Shape::OneMarker || sh == Shape::BranchCount || sh == Shape::HoldingBranch
              || sh == Shape::CountWindow)
             && r.decision.notHeld.isEmpty())
        c.fail(where, QStringLiteral("the decision needs a not-held marker"));
    const bool branched = sh == Shape::BranchCount || sh == Shape::HoldingBranch;
    if (merged.contains("branch")) {
        if (!branched)
            c.fail(where + ".branch", QStringLiteral("belongs to the branch shapes only"));
        r.decision.branch = str(c, where + ".branch", merged["branch"]);
    }
    // oneMarker was exempt from the held requirement above, and here it is refused any held marker
    // at all.
    if (branched && r.decision.branch.isEmpty())
        c.fail(where, QStringLiteral("a branch shape needs a \"branch\" marker"));
    else if (sh == Shape::OneMarker && !r.decision.held.isEmpty())
        c.fail(where, QStringLiteral("a one-marker decision has no held marker"));

    // "text" is required, while "withMessage" and "append" keep the Recipe defaults when absent.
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
    if (merged.contains("research"))
        r.research = choice<Research>(c, where + ".research", merged["research"],
                                      {{"narrow", Research::Narrow}, {"wide", Research::Wide}});
    if (merged.contains("append"))
        r.append = boolean(c, where + ".append", merged["append"]);
    if (merged.contains("isbnGate")) {
        const json& g = merged["isbnGate"];
        allowOnly(c, where + ".isbnGate", g, {"text", "append"});
        if (g.contains("text"))
            r.gate.text = str(c, where + ".isbnGate.text", g["text"]);
        if (g.contains("append"))
            r.gate.append = boolean(c, where + ".isbnGate.append", g["append"]);
    }
    // Each optional boolean key is paired with the Recipe field it sets, so all four are read and
    // checked the same way.
    for (const auto& [key, flag] : {std::pair<const char*, bool*>{"logRequest", &r.logRequest},
                                    {"logPage", &r.logPage},
                                    {"resetBrowser", &r.resetBrowser},
                                    {"diagnostic", &r.diagnostic}})
        if (merged.contains(key))
            *flag = boolean(c, where + QStringLiteral(".") + QLatin1String(key), merged[key]);

    // The title templates are only known after readBookFields, so they are checked here.
    // checkBookRecipe needs the transport, form, decision markers and book fields, so it runs
    // last.
    if (c.rows == RowKind::Book) {
        readBookFields(c, where, merged, r, used);
        checkTemplate(c, where + ".titlePath", r.titlePath, &used);
        for (const auto& [n, v] : r.titleForm)
            checkTemplate(c, where + ".titleForm", v, &used);
        checkBookRecipe(c, where, r);
    }

    // Every parameter value must be text.
    if (merged.contains("params")) {
        const json& p = merged["params"];
        if (!p.is_object())
            c.fail(where + ".params", QStringLiteral("must be an object of texts"));
        for (auto it = p.begin(); it != p.end(); ++it)
            r.params[q(it.key())] = str(c, where + ".params." + q(it.key()), it.value());
    }
    // The check runs both ways. Every {MEMBER:key} used in a path, form, "after" or title template
    // needs a parameter, and every parameter must be used somewhere. Example: params {"lib": "3"}
    // with no {MEMBER:lib} anywhere fails.
    for (const QString& key : used)
        if (!r.params.count(key))
            c.fail(where + ".params", QStringLiteral("no value for {MEMBER:%1}").arg(key));
    for (const auto& [key, value] : r.params)
        if (!used.count(key))
            c.fail(where + ".params", QStringLiteral("\"%1\" is used by no template").arg(key));
    return r;
}

// Only JSON syntax errors are caught, and they are rethrown as RecipeError with the source name in
// front.
json parse(const RecipeSource& s)
{
    try {
        return json::parse(s.json.constData(), s.json.constData() + s.json.size());
    } catch (const json::parse_error& e) {
        throw RecipeError((s.source + QStringLiteral(": not valid JSON: ") + QString::fromUtf8(e.what())).toStdString());
    }
}

// Both head keys are required. Setting c.rows here is why Ctx is taken by reference. It must
// happen before readTables or readFamily, whose key sets and slots depend on the row kind.
void readGroupHead(Ctx& c, const json& doc, RecipeBook& book)
{
    for (const char* key : {"group", "rows"})
        if (!doc.contains(key))
            c.fail(QStringLiteral("(top)"), QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));
    book.group = str(c, QStringLiteral("group"), doc["group"]);
    book.rows = choice<RowKind>(c, QStringLiteral("rows"), doc["rows"], {{"isbn", RowKind::Isbn}, {"book", RowKind::Book}});
    c.rows = book.rows;
}

// group is copied, so this family's tables override the group's for its own members only. Each
// merge step replaces whole top-level values without merging deeper. Example: a member's "form"
// fully replaces one from "fields". Family "fields" may not carry "name" or "params", but members
// may. A member's location becomes e.g. "members[2] (name)" for messages.
void readFamily(const Ctx& c, const json& doc, const Named& group, RecipeBook& book)
{
    Named named = group;
    readTables(c, doc, named);
    QString family;
    if (doc.contains("family"))
        family = str(c, QStringLiteral("family"), doc["family"]);
    json fields = json::object();
    if (doc.contains("fields")) {
        fields = doc["fields"];
        allowOnly(c, QStringLiteral("fields"), fields, recipeKeys(c.rows));
    }
    if (!doc.contains("members") || !doc["members"].is_array())
        c.fail(QStringLiteral("members"), QStringLiteral("must be a list"));
    std::set<std::string> rowKeys = recipeKeys(c.rows);
    rowKeys.insert("name");
    rowKeys.insert("params");
    int index = 0;
    for (const auto& row : doc["members"]) {
        QString where = QStringLiteral("members[%1]").arg(index++);
        // Unknown keys are refused before "name" is read, and "name" is required before the merge.
        allowOnly(c, where, row, rowKeys);
        if (!row.contains("name"))
            c.fail(where, QStringLiteral("missing \"name\""));
        where += QStringLiteral(" (") + str(c, where + ".name", row["name"]) + QStringLiteral(")");
        json merged = named.defaults;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            merged[it.key()] = it.value();
        for (auto it = row.begin(); it != row.end(); ++it)
            merged[it.key()] = it.value();
        Recipe r = buildRecipe(c, where, merged, named);
        r.family = family;
        book.recipes.push_back(std::move(r));
    }
}

const std::set<std::string> kFamilyKeys = {"family", "fields", "members", "cases"};

} // namespace

// Returns the first recipe with that name in load order, or nullptr when there is none. The
// pointer points into recipes and stays valid only while that vector is left unchanged.
const Recipe* RecipeBook::find(const QString& name) const
{
    for (const auto& r : recipes)
        if (r.name == name)
            return &r;
    return nullptr;
}

// The loaders do not reject repeated names, so several recipes, for example from different
// families, can match. They are returned in load order, and the result is empty when none match.
std::vector<const Recipe*> RecipeBook::findAll(const QString& name) const
{
    std::vector<const Recipe*> out;
    for (const auto& r : recipes)
        if (r.name == name)
            out.push_back(&r);
    return out;
}

// Loads one self-contained document that holds the head, its tables and one family's keys. No
// group tables exist, so readFamily starts from an empty Named.
RecipeBook loadRecipeBook(const QByteArray& text, const QString& source)
{
    const json doc = parse({text, source});
    Ctx c{source};
    std::set<std::string> keys = kTableKeys;
    keys.insert(kFamilyKeys.begin(), kFamilyKeys.end());
    keys.insert({"group", "rows"});
    // The top-level key set does not depend on the row kind, so this check may run while c.rows
    // still holds its default.
    allowOnly(c, QStringLiteral("(top)"), doc, keys);
    RecipeBook book;
    readGroupHead(c, doc, book);
    readFamily(c, doc, Named{}, book);
    return book;
}

// The common document holds the head, the group tables and the "families" list. The list is
// allowed here but read only by familyFiles. Each family document gets its own Ctx carrying its
// source and the group's row kind, may not repeat "group" or "rows", and appends its recipes in
// the order given.
RecipeBook loadRecipeGroup(const RecipeSource& common, const std::vector<RecipeSource>& families)
{
    const json doc = parse(common);
    Ctx c{common.source};
    std::set<std::string> keys = kTableKeys;
    keys.insert({"group", "rows", "families"});
    allowOnly(c, QStringLiteral("(top)"), doc, keys);
    RecipeBook book;
    readGroupHead(c, doc, book);
    Named named;
    readTables(c, doc, named);
    for (const RecipeSource& f : families) {
        const json fam = parse(f);
        Ctx fc{f.source, c.rows};
        std::set<std::string> famKeys = kTableKeys;
        famKeys.insert(kFamilyKeys.begin(), kFamilyKeys.end());
        allowOnly(fc, QStringLiteral("(top)"), fam, famKeys);
        readFamily(fc, fam, named, book);
    }
    return book;
}

namespace {

// Registers the resource before each open and throws a RecipeError when the path cannot be opened.
QByteArray readResource(const QString& path)
{
    initEngineResources();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw RecipeError((path + QStringLiteral(": cannot be opened")).toStdString());
    return f.readAll();
}

} // namespace

// Maps each name in common.json's "families" list to a file in the same folder. Example: folder
// ":/catalogues/public" and name "city" give ":/catalogues/public/city.json". A missing list
// fails, and an empty one gives no files.
QStringList familyFiles(const QString& groupFolder)
{
    const QString commonPath = groupFolder + QStringLiteral("/common.json");
    const json doc = parse({readResource(commonPath), commonPath});
    const Ctx c{commonPath};
    QStringList out;
    if (!doc.contains("families"))
        c.fail(QStringLiteral("(top)"), QStringLiteral("missing \"families\""));
    for (const QString& name : strings(c, QStringLiteral("families"), doc["families"]))
        out << groupFolder + QLatin1Char('/') + name + QStringLiteral(".json");
    return out;
}

// common.json is read here a second time, after familyFiles has read it for the list, and then
// passed whole to loadRecipeGroup.
RecipeBook loadRecipeResource(const QString& groupFolder)
{
    const QString commonPath = groupFolder + QStringLiteral("/common.json");
    std::vector<RecipeSource> families;
    for (const QString& path : familyFiles(groupFolder))
        families.push_back({readResource(path), path});
    return loadRecipeGroup({readResource(commonPath), commonPath}, families);
}

// A function-local static, so the book is loaded on the first call and shared after that, and C++
// makes that first initialisation thread-safe. If loading throws, the exception reaches the caller
// and the next call tries to load again.
const RecipeBook& overseasRecipes()
{
    static const RecipeBook book = loadRecipeResource(QStringLiteral(":/catalogues/overseas"));
    return book;
}

const RecipeBook& universityRecipes()
{
    static const RecipeBook book = loadRecipeResource(QStringLiteral(":/catalogues/university"));
    return book;
}

const RecipeBook& publicRecipes()
{
    static const RecipeBook book = loadRecipeResource(QStringLiteral(":/catalogues/public"));
    return book;
}

} // namespace engine
