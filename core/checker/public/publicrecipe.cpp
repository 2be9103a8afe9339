/*
 * Turns the public catalogue file into PublicRecipe records. The engine's loader reads the shared
 * recipe fields under a schema extension that admits the public keys and slot names, and build
 * then parses each loaded recipe's extra JSON into the public fields. Reader carries the place
 * being read, so every failure throws engine::RecipeError naming that place. loadPublicRecipes
 * then rereads the raw document to check per-row rules that depend on the defaults and families.
 * publicRecipes loads the compiled-in resource once, on first use.
 */
#include "core/checker/public/publicrecipe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// Registers the catalogues Qt resource. It sits outside the namespace because Q_INIT_RESOURCE
// cannot be used inside one, and it must run before the resource path is opened.
static void initPublicResources()
{
    Q_INIT_RESOURCE(catalogues);
}

namespace publiccheck {

namespace {

using engine::RecipeError;

// Validation helper for one recipe. where prefixes every message, so a failure reads like
// 'libraries[3] (Name): "heldText" must be a text'.
struct Reader {
    QString where;
    [[noreturn]] void fail(const QString& what) const { throw RecipeError((where + QStringLiteral(": ") + what).toStdString()); }

    QString text(const QJsonValue& v, const QString& key) const
    {
        if (!v.isString())
            fail(QStringLiteral("\"%1\" must be a text").arg(key));
        return v.toString();
    }
    // Maps a text to one of the listed options by exact, case-sensitive comparison. A non-text
    // value fails in text first, and an unmatched text fails naming both the key and the text.
    // fail is noreturn, so no return follows the loop.
    template <typename E>
    E choice(const QJsonValue& v, const QString& key, std::initializer_list<std::pair<const char*, E>> options) const
    {
        const QString t = text(v, key);
        for (const auto& [name, value] : options)
            if (t == QLatin1String(name))
                return value;
        fail(QStringLiteral("\"%1\" has an unknown value \"%2\"").arg(key, t));
    }
    bool boolean(const QJsonValue& v, const QString& key) const
    {
        if (!v.isBool())
            fail(QStringLiteral("\"%1\" must be true or false").arg(key));
        return v.toBool();
    }
    // Rejects any key of o that is not in keys, so a misspelt sub-key such as "apend" in isbnGate
    // fails instead of being ignored; key names the object in the message.
    void only(const QJsonObject& o, const QString& key, const QStringList& keys) const
    {
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!keys.contains(it.key()))
                fail(QStringLiteral("\"%1\" has an unknown key \"%2\"").arg(key, it.key()));
    }
};

// The field slots a template may name; the extension also admits each one with ":value" and
// ":query".
const QStringList kFieldSlots = {QStringLiteral("ISBN"), QStringLiteral("TITLE"), QStringLiteral("AUTHOR"),
                                 QStringLiteral("PUBLISHER"), QStringLiteral("YEAR")};

// Schema extension handed to the engine loader: keys lists the extra recipe keys it accepts, and
// slotNames holds the 15 slot spellings (5 fields times plain, :value and :query).
engine::SchemaExtension extension()
{
    engine::SchemaExtension ext;
    ext.keys = {"isbnStep", "isbnGate", "keyChoice", "titlePath", "titleForm", "valueEncoding", "addressEncoding",
                "heldText", "rule", "onOrder", "fieldSteps", "yearSuffix", "browser"};
    for (const QString& s : kFieldSlots)
        ext.slotNames << s << s + QStringLiteral(":value") << s + QStringLiteral(":query");
    // Rows may lack a decision at the engine level; loadPublicRecipes itself demands exactly one
    // of decision and rule.
    ext.decisionOptional = true;
    return ext;
}

// Tests only the opening text, so {ISBN:value} and {ISBN:query} match as well.
bool holdsIsbn(const QString& text) { return text.contains(QLatin1String("{ISBN")); }

// Fails on the first brace-enclosed name that is neither a known slot nor a TOKEN: slot; text
// without braces passes.
void checkSlots(const Reader& r, const QString& text)
{
    // Captures the text of a brace pair that holds no other brace, e.g. 'a{TITLE:query}b' yields
    // TITLE:query.
    static const QRegularExpression slot(QStringLiteral("\\{([^{}]*)\\}"));
    auto it = slot.globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!extension().slotNames.contains(name) && !name.startsWith(QLatin1String("TOKEN:")))
            r.fail(QStringLiteral("unknown slot {%1}").arg(name));
    }
}

// Builds the public fields from one loaded recipe. Each key is read only when present, so absent
// keys keep the PublicRecipe defaults, and the cross-field rules at the end run on the combined
// result. index is used only in messages.
PublicRecipe build(const engine::Recipe& base, int index)
{
    PublicRecipe p;
    p.base = base;
    const Reader r{QStringLiteral("libraries[%1] (%2)").arg(index).arg(base.name)};
    // base.extra holds the recipe's extra keys as JSON text; anything that does not parse to an
    // object gives an empty object, so every key below then counts as absent.
    const QJsonObject x = QJsonDocument::fromJson(base.extra).object();

    // DashFree has no spelling here, so a recipe file can select only these six steps.
    if (x.contains(QLatin1String("isbnStep")))
        p.isbnStep = r.choice<IsbnStep>(x.value(QLatin1String("isbnStep")), QStringLiteral("isbnStep"),
                                        {{"none", IsbnStep::None},
                                         {"full", IsbnStep::Full},
                                         {"strict", IsbnStep::Strict},
                                         {"isbnOrTitle", IsbnStep::IsbnOrTitle},
                                         {"plain", IsbnStep::Plain},
                                         {"flagReset", IsbnStep::FlagReset}});
    // text and append are each optional; a missing one keeps the GateText default.
    if (x.contains(QLatin1String("isbnGate"))) {
        const QJsonValue g = x.value(QLatin1String("isbnGate"));
        if (!g.isObject())
            r.fail(QStringLiteral("\"isbnGate\" must be an object"));
        r.only(g.toObject(), QStringLiteral("isbnGate"), {QStringLiteral("text"), QStringLiteral("append")});
        if (g.toObject().contains(QLatin1String("text")))
            p.gate.text = r.text(g.toObject().value(QLatin1String("text")), QStringLiteral("isbnGate.text"));
        if (g.toObject().contains(QLatin1String("append")))
            p.gate.append = r.boolean(g.toObject().value(QLatin1String("append")), QStringLiteral("isbnGate.append"));
    }
    // "single" turns the title fallback off and "isbnOrTitle" turns it on.
    if (x.contains(QLatin1String("keyChoice")))
        p.isbnOrTitle = r.choice<bool>(x.value(QLatin1String("keyChoice")), QStringLiteral("keyChoice"),
                                       {{"single", false}, {"isbnOrTitle", true}});
    // buildRequest joins the chosen path right after the host to form the address, hence the
    // leading slash.
    if (x.contains(QLatin1String("titlePath"))) {
        p.titlePath = r.text(x.value(QLatin1String("titlePath")), QStringLiteral("titlePath"));
        if (!p.titlePath.startsWith(QLatin1Char('/')))
            r.fail(QStringLiteral("\"titlePath\" must start with \"/\""));
    }
    if (x.contains(QLatin1String("titleForm"))) {
        const QJsonValue f = x.value(QLatin1String("titleForm"));
        if (!f.isArray())
            r.fail(QStringLiteral("\"titleForm\" must be a list of [name, value] pairs"));
        for (const QJsonValue& pair : f.toArray()) {
            // Each entry must be a two-element array of texts, e.g. ["q", "{TITLE}"]; pairs keep
            // file order, duplicates included.
            if (!pair.isArray() || pair.toArray().size() != 2)
                r.fail(QStringLiteral("\"titleForm\" must be a list of [name, value] pairs"));
            p.titleForm.emplace_back(r.text(pair.toArray().at(0), QStringLiteral("titleForm")),
                                     r.text(pair.toArray().at(1), QStringLiteral("titleForm")));
        }
    }
    if (x.contains(QLatin1String("valueEncoding")))
        p.valueEncoding = r.choice<ValueEncoding>(x.value(QLatin1String("valueEncoding")), QStringLiteral("valueEncoding"),
                                                  {{"query", ValueEncoding::Query}, {"value", ValueEncoding::Value}});
    // "whole" sets wholeAddressEncoding, which makes fill encode the fixed text of an address as
    // well as its values.
    if (x.contains(QLatin1String("addressEncoding")))
        p.wholeAddressEncoding = r.choice<bool>(x.value(QLatin1String("addressEncoding")),
                                                QStringLiteral("addressEncoding"), {{"none", false}, {"whole", true}});
    if (x.contains(QLatin1String("heldText")))
        p.heldText = r.choice<HeldText>(x.value(QLatin1String("heldText")), QStringLiteral("heldText"),
                                        {{"plain", HeldText::Plain},
                                         {"copyCount", HeldText::CopyCount},
                                         {"copyCountNoBrackets", HeldText::CopyCountNoBrackets}});
    // "jsonCount" is the only accepted value, so this key can turn the rule on but never off.
    if (x.contains(QLatin1String("rule")))
        p.jsonCount = r.choice<bool>(x.value(QLatin1String("rule")), QStringLiteral("rule"), {{"jsonCount", true}});
    // An empty marker is refused because decidePage treats an empty onOrder as no marker at all.
    if (x.contains(QLatin1String("onOrder"))) {
        p.onOrder = r.text(x.value(QLatin1String("onOrder")), QStringLiteral("onOrder"));
        if (p.onOrder.isEmpty())
            r.fail(QStringLiteral("empty \"onOrder\" marker"));
    }
    // Steps keep file order and may repeat; recipeFields applies them in that order to the
    // recipe's copy of the fields.
    if (x.contains(QLatin1String("fieldSteps"))) {
        const QJsonValue f = x.value(QLatin1String("fieldSteps"));
        if (!f.isArray())
            r.fail(QStringLiteral("\"fieldSteps\" must be a list"));
        for (const QJsonValue& s : f.toArray())
            p.fieldSteps.push_back(r.choice<FieldStep>(s, QStringLiteral("fieldSteps"),
                                                       {{"titleNoBlanks", FieldStep::TitleNoBlanks},
                                                        {"titleRaw", FieldStep::TitleRaw}}));
    }
    // Any text is accepted here, the empty text included.
    if (x.contains(QLatin1String("yearSuffix")))
        p.yearSuffix = r.text(x.value(QLatin1String("yearSuffix")), QStringLiteral("yearSuffix"));
    // Only the five listed sub-keys are allowed and which is required; the other sub-keys keep the
    // BrowserSpec defaults when absent.
    if (x.contains(QLatin1String("browser"))) {
        const QJsonValue bv = x.value(QLatin1String("browser"));
        if (!bv.isObject())
            r.fail(QStringLiteral("\"browser\" must be an object"));
        const QJsonObject b = bv.toObject();
        r.only(b, QStringLiteral("browser"),
               {QStringLiteral("which"), QStringLiteral("wait"), QStringLiteral("blankAfter"), QStringLiteral("log"),
                QStringLiteral("timeoutMs")});
        BrowserSpec s;
        if (!b.contains(QLatin1String("which")))
            r.fail(QStringLiteral("\"browser\" needs \"which\""));
        // "WB2" and "WB3" become 2 and 3, which runSiteBlock maps to the host's two browsers.
        s.which = r.choice<int>(b.value(QLatin1String("which")), QStringLiteral("browser.which"), {{"WB2", 2}, {"WB3", 3}});
        if (b.contains(QLatin1String("wait")))
            s.lineWait = r.choice<bool>(b.value(QLatin1String("wait")), QStringLiteral("browser.wait"),
                                        {{"hint", false}, {"lines", true}});
        if (b.contains(QLatin1String("blankAfter")))
            s.blankAfter = r.boolean(b.value(QLatin1String("blankAfter")), QStringLiteral("browser.blankAfter"));
        if (b.contains(QLatin1String("log")))
            s.log = r.choice<BrowserSpec::Log>(b.value(QLatin1String("log")), QStringLiteral("browser.log"),
                                               {{"none", BrowserSpec::Log::None},
                                                {"address", BrowserSpec::Log::Address},
                                                {"page", BrowserSpec::Log::AddressAndPage}});
        if (b.contains(QLatin1String("timeoutMs"))) {
            const QJsonValue t = b.value(QLatin1String("timeoutMs"));
            // toInt(-1) returns -1 for a number with a fraction, so 1500.5 fails just as 500 does;
            // 1000 and 120000 themselves pass.
            if (!t.isDouble() || t.toInt(-1) < 1000 || t.toInt(-1) > 120000)
                r.fail(QStringLiteral("\"browser.timeoutMs\" must be a whole number from 1000 to 120000"));
            s.timeoutMs = t.toInt();
        }
        p.browser = s;
        // The hidden browser is given only an address, so a POST transport cannot be combined with
        // it.
        if (p.base.transport.method == engine::TransportSpec::Method::Post)
            r.fail(QStringLiteral("a browser recipe sends GET only"));
    }

    // Rules that keep the data sound.
    checkSlots(r, p.base.path);
    checkSlots(r, p.titlePath);
    for (const auto& [n, v] : p.base.form)
        checkSlots(r, v);
    for (const auto& [n, v] : p.titleForm)
        checkSlots(r, v);
    // isbnInTemplate covers only the address path and the form values; the title templates are
    // tested separately below and may not hold {ISBN} at all.
    bool isbnInTemplate = holdsIsbn(p.base.path);
    for (const auto& [n, v] : p.base.form)
        isbnInTemplate = isbnInTemplate || holdsIsbn(v);
    // None and FlagReset leave the outcome's ISBN empty, so they cannot feed an {ISBN} slot.
    const bool yieldsIsbn = p.isbnStep == IsbnStep::Full || p.isbnStep == IsbnStep::Strict
        || p.isbnStep == IsbnStep::IsbnOrTitle || p.isbnStep == IsbnStep::Plain;
    if (isbnInTemplate && !yieldsIsbn)
        r.fail(QStringLiteral("a template that holds {ISBN} needs an ISBN step that yields one"));
    if (holdsIsbn(p.titlePath))
        r.fail(QStringLiteral("the title template holds {ISBN}"));
    for (const auto& [n, v] : p.titleForm)
        if (holdsIsbn(v))
            r.fail(QStringLiteral("the title template holds {ISBN}"));
    const bool post = p.base.transport.method == engine::TransportSpec::Method::Post;
    if (p.isbnOrTitle) {
        // The title template must match the transport: titleForm for POST, titlePath for GET.
        if (post ? p.titleForm.empty() : p.titlePath.isEmpty())
            r.fail(QStringLiteral("keyChoice isbnOrTitle needs a title template"));
        // Only these two steps can set useTitle in runIsbnStep.
        if (p.isbnStep != IsbnStep::IsbnOrTitle && p.isbnStep != IsbnStep::Full)
            r.fail(QStringLiteral("keyChoice isbnOrTitle needs the isbnOrTitle or full ISBN step"));
    } else if (!p.titlePath.isEmpty() || !p.titleForm.empty()) {
        // buildRequest uses a title template only with keyChoice isbnOrTitle, so any other title
        // template is refused.
        r.fail(QStringLiteral("a title template needs keyChoice isbnOrTitle"));
    }
    return p;
}

} // namespace

// Linear scan in file order; an unknown name gives an empty vector. The pointers point into
// recipes and stay valid only while that vector is unchanged.
std::vector<const PublicRecipe*> PublicRecipeBook::findAll(const QString& name) const
{
    std::vector<const PublicRecipe*> out;
    for (const auto& r : recipes)
        if (r.base.name == name)
            out.push_back(&r);
    return out;
}

// Reads the same JSON twice. The engine loader resolves and validates the shared fields, then the
// raw document is reread here, because whether a row names a decision depends on its own entry,
// its family and the defaults.
PublicRecipeBook loadPublicRecipes(const QByteArray& json, const QString& source)
{
    const engine::RecipeBook book = engine::loadRecipeBook(json, source, extension());
    // Which rows name a decision (their own, their family's or the defaults').
    const QJsonObject doc = QJsonDocument::fromJson(json).object();
    const QJsonObject families = doc.value(QLatin1String("families")).toObject();
    const bool defaultDecision = doc.value(QLatin1String("defaults")).toObject().contains(QLatin1String("decision"));
    const QJsonArray rows = doc.value(QLatin1String("libraries")).toArray();

    PublicRecipeBook out;
    out.group = book.group;
    // i counts recipes, and the i-th recipe is paired with the i-th entry of the libraries array.
    int i = 0;
    for (const engine::Recipe& r : book.recipes) {
        PublicRecipe p = build(r, i);
        const Reader rd{source + QStringLiteral(": libraries[%1] (%2)").arg(i).arg(r.name)};
        const QJsonObject row = rows.at(i).toObject();
        // An absent family, or one that is not an object, gives an empty object, so a family
        // counts only when its entry holds a decision.
        const bool hasDecision = defaultDecision || row.contains(QLatin1String("decision"))
            || families.value(row.value(QLatin1String("family")).toString()).toObject().contains(QLatin1String("decision"));
        // Exactly one of the two must apply: a jsonCount rule together with a decision fails, and
        // so does a row with neither.
        if (p.jsonCount == hasDecision)
            rd.fail(QStringLiteral("needs either a \"decision\" or \"rule\""));
        // copyCountText reads digits in front of a held marker, so a copy-count held text needs at
        // least one held marker.
        if (p.heldText != HeldText::Plain && p.base.decision.held.isEmpty())
            rd.fail(QStringLiteral("a copy count is read before the held marker"));
        out.recipes.push_back(std::move(p));
        ++i;
    }
    return out;
}

const PublicRecipeBook& publicRecipes()
{
    // Initialised on the first call. If loading throws, the exception reaches the caller and the
    // next call tries again, as with any static local whose initialiser throws.
    static const PublicRecipeBook book = [] {
        initPublicResources();
        QFile f(QStringLiteral(":/catalogues/public/public.json"));
        // A resource that cannot be opened is reported as a RecipeError, just like a malformed
        // file.
        if (!f.open(QIODevice::ReadOnly))
            throw RecipeError(":/catalogues/public/public.json: cannot be opened");
        return loadPublicRecipes(f.readAll(), QStringLiteral(":/catalogues/public/public.json"));
    }();
    return book;
}

} // namespace publiccheck
