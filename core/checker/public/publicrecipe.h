// The public-library site recipes: the common recipe record of the checker
// engine plus the fields the public catalogues need, loaded from
// recipes/public.json with the engine's loader and a schema extension.
//
// Further recipe fields (all optional; a row takes defaults, family, own):
//   isbnStep         "none" | "full" | "strict" | "isbnOrTitle" | "plain" | "flagReset"
//   isbnGate         {"text": "ISBN오류", "append": false}  what a bad ISBN writes
//   keyChoice        "single" | "isbnOrTitle" (the title template when the
//                    ISBN step leaves no ISBN)
//   titlePath        GET title template (keyChoice isbnOrTitle)
//   titleForm        POST title fields (keyChoice isbnOrTitle)
//   valueEncoding    "query" (values percent-encoded as query components) |
//                    "value" (blank as "+", UrlEncodeValue); a slot may say
//                    {TITLE:value} or {TITLE:query} for itself
//   addressEncoding  "none" | "whole" (the fixed text of the address is
//                    address-encoded; stored escapes go out once)
//   heldText         "plain" | "copyCount" | "copyCountNoBrackets"
//   rule             "jsonCount" (the page is JSON with "totalbookCount";
//                    no "decision" then)
//   onOrder          marker: a page with the not-held and this marker is held
//   fieldSteps       list of "titleNoBlanks" | "titleRaw": changes to this
//                    recipe's own copy of the search fields
//   yearSuffix       text put after {YEAR} when the year is not empty
//   browser          {"which": "WB2" | "WB3", "wait": "hint" | "lines",
//                    "blankAfter": bool, "log": "none" | "address" | "page",
//                    "timeoutMs": n}: the page comes through a hidden browser
// Slots: {ISBN}, {TITLE}, {AUTHOR}, {PUBLISHER}, {YEAR} (with an optional
// ":value" or ":query"), and the engine's {TOKEN:name} (host-table session
// values). A template holding {ISBN} needs an ISBN step that yields one
// (full, strict, isbnOrTitle or plain).
#pragma once

#include "core/checker/recipe.h"
#include "core/checker/public/rowprep.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace publiccheck {

struct GateText {
    QString text = engine::kTextIsbnError;
    bool append = false;
};

enum class ValueEncoding { Query, Value };
enum class HeldText { Plain, CopyCount, CopyCountNoBrackets };
enum class FieldStep { TitleNoBlanks, TitleRaw };

struct BrowserSpec {
    int which = 2;  // 2: EmbeddedWB2, 3: EmbeddedWB3
    bool lineWait = false;
    bool blankAfter = false;
    enum class Log { None, Address, AddressAndPage } log = Log::None;
    int timeoutMs = 30000;
};

struct PublicRecipe {
    engine::Recipe base;  // name, host key, transport, path, form, code page, normalisation, decision, failure...
    IsbnStep isbnStep = IsbnStep::None;
    GateText gate;
    bool isbnOrTitle = false;
    QString titlePath;
    std::vector<std::pair<QString, QString>> titleForm;
    ValueEncoding valueEncoding = ValueEncoding::Query;
    bool wholeAddressEncoding = false;
    HeldText heldText = HeldText::Plain;
    bool jsonCount = false;
    QString onOrder;
    std::vector<FieldStep> fieldSteps;
    QString yearSuffix;
    std::optional<BrowserSpec> browser;

    const QString& name() const { return base.name; }
};

class PublicRecipeBook {
public:
    QString group;
    std::vector<PublicRecipe> recipes;  // file order

    // Every recipe with this exact name, in order.
    std::vector<const PublicRecipe*> findAll(const QString& name) const;
};

// Loads and validates; throws engine::RecipeError naming the faulty place.
PublicRecipeBook loadPublicRecipes(const QByteArray& json, const QString& source);
// The compiled-in recipes (loaded once, shared).
const PublicRecipeBook& publicRecipes();

} // namespace publiccheck
