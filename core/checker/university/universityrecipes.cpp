/*
 * Loads the university recipe files from compiled-in resources into one shared table, rejecting
 * any extra field that is not true or false. Per-recipe flags are then read back as BlockSteps.
 * universityRecipes loads each file once, in recipeFiles order, through loadUniversityFile.
 */
#include "core/checker/university/universityrecipes.h"

#include "core/checker/decision.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// Q_INIT_RESOURCE cannot stand inside a namespace, so the resources are registered from this free
// function before a file is opened.
static void initUniversityResources()
{
    Q_INIT_RESOURCE(catalogues);
}

namespace university {

QStringList recipeFiles()
{
    return {QStringLiteral(":/catalogues/university/searchresult.json")};
}

engine::SchemaExtension recipeSchema()
{
    engine::SchemaExtension ext;
    ext.keys = {"browserReset", "logRequest", "diagnostic"};
    return ext;
}

engine::RecipeBook loadUniversityFile(const QString& resourcePath)
{
    initUniversityResources();
    QFile f(resourcePath);
    if (!f.open(QIODevice::ReadOnly))
        throw engine::RecipeError((resourcePath + QStringLiteral(": cannot be opened")).toStdString());
    engine::RecipeBook book = engine::loadRecipeBook(f.readAll(), resourcePath, recipeSchema());
    // The extra fields are flags: anything but true or false is a fault of the file.
    for (const engine::Recipe& r : book.recipes) {
        // The extra keys are JSON text; anything that is not an object reads as empty and passes.
        const QJsonObject extra = QJsonDocument::fromJson(r.extra).object();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            if (!it.value().isBool())
                throw engine::RecipeError(QStringLiteral("%1: %2.%3: must be true or false")
                                              .arg(resourcePath, r.name, it.key())
                                              .toStdString());
    }
    return book;
}

const engine::RecipeBook& universityRecipes()
{
    // Built on first use. If a file throws, nothing is stored and the next call tries again. The
    // group is the last file's.
    static const engine::RecipeBook book = [] {
        engine::RecipeBook all;
        for (const QString& file : recipeFiles()) {
            engine::RecipeBook part = loadUniversityFile(file);
            all.group = part.group;
            for (auto& r : part.recipes)
                all.recipes.push_back(std::move(r));
        }
        return all;
    }();
    return book;
}

BlockSteps blockSteps(const engine::Recipe& recipe)
{
    const QJsonObject extra = QJsonDocument::fromJson(recipe.extra).object();
    BlockSteps s;
    // A missing key reads as false.
    s.browserReset = extra.value(QLatin1String("browserReset")).toBool();
    s.logRequest = extra.value(QLatin1String("logRequest")).toBool();
    s.diagnostic = extra.value(QLatin1String("diagnostic")).toBool();
    return s;
}

QString diagnosticCaption(const QString& isbn)
{
    // "12345" gives "12345  5  1" when isbnLengthValid rejects it.
    return QStringLiteral("%1  %2  %3").arg(isbn).arg(isbn.size()).arg(engine::isbnLengthValid(isbn) ? 0 : 1);
}

} // namespace university
