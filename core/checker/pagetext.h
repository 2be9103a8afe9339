// From response bytes to the page text that markers are searched in:
// decoding by code-page rule, then the ordered normalisation steps.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace engine {

enum class CodePageRule {
    Utf8,      // always UTF-8
    Detected,  // UTF-8 when the charset or the page says so, else code page 949
};

// The bytes up to the first NUL byte (all of them when there is none).
QByteArray cutAtNul(const QByteArray& body);

// Decodes body (already cut) by the rule. For Detected: UTF-8 when charset
// contains "utf-8" or "UTF-8", else when the body contains "charset=utf-8" or
// "charset=UTF-8" (case-sensitive tests, in this order), else code page 949.
// Never fails: invalid bytes become U+FFFD.
QString decodeBody(const QByteArray& body, const std::string& charset, CodePageRule rule);

// One normalisation step: tag strip, removal of every occurrence of a text,
// or lower-casing of A-Z.
struct NormaliseStep {
    enum class Kind { StripTags, Remove, LowerAscii };
    Kind kind = Kind::Remove;
    QString text;  // for Remove

    static NormaliseStep stripTags() { return {Kind::StripTags, {}}; }
    static NormaliseStep remove(const QString& t) { return {Kind::Remove, t}; }
    static NormaliseStep lowerAscii() { return {Kind::LowerAscii, {}}; }
    bool operator==(const NormaliseStep& o) const { return kind == o.kind && text == o.text; }
};
using Normalisation = std::vector<NormaliseStep>;

// Markup in one canonical spelling, so that page text rendered by a browser and
// markers written against another browser's rendering compare alike: inside
// tags, tag and attribute names are lower-cased and the quotes around attribute
// values are dropped (values keep their case); text outside tags is unchanged.
// A text whose first ">" comes before its first "<" starts inside a tag (a
// marker may begin in the middle of one). "<STRONG>" and "<strong>" both read
// "<strong>"; "<FONT color=#cc9900>" and "<font color=\"#cc9900\">" both read
// "<font color=#cc9900>".
QString canonicalTags(const QString& text);

// Applies the steps in order (removals are case-sensitive; a later removal may
// remove text joined by an earlier one).
QString normalise(QString page, const Normalisation& steps);

} // namespace engine
