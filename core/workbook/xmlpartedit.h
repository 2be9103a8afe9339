// Internal: edits an XML part of an .xlsx package as it streams through, copying every
// byte it is not asked to change as it was written (declaration, namespaces, comments,
// unknown elements, formatting). Only start tags the handler changes are written anew,
// only texts it replaces are replaced, and bytes are inserted where it asks.
//
// Parts must be UTF-8 without a document type declaration (spreadsheet parts always are);
// anything else, malformed XML, a captured text over kMaxTextBytes, and what the reader of
// parts refuses as well (the bounds of checkStartTag, markup held whole longer than
// kMaxMarkupBytes, a parser that needs more than kMaxXmlParserMemory) throws WorkbookError
// naming the part.
#pragma once

#include "core/workbook/sheetlimits.h"
#include "core/workbook/xmlpart.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::detail {

// A start tag handed to the editor's handler.
class XmlTag {
public:
    XmlTag(std::string name, int depth, bool empty) : name_(std::move(name)), depth_(depth), empty_(empty) {}

    std::string_view name() const { return name_; } // as written, with its prefix
    std::string_view localName() const;
    int depth() const { return depth_; }            // the root is 1
    bool isEmpty() const { return empty_; }         // written as <x/>
    // The value of the attribute of exactly this name (prefix included), or null.
    const std::string* attribute(std::string_view name) const;
    // Changes the value, or adds the attribute at the end; the tag is then written anew.
    void setAttribute(std::string_view name, std::string value);
    void removeAttribute(std::string_view name);

    // The attributes in their order, and whether the tag is to be written anew.
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }
    bool rewritten() const { return rewrite_; }
    // The attributes as read, before the handler sees the tag.
    void addReadAttribute(std::string name, std::string value) { attributes_.emplace_back(std::move(name), std::move(value)); }

    std::string before;       // written just before the tag
    std::string firstContent; // written as the element's first content (an empty element is opened for it)
    bool captureText = false; // the element's text goes to the editor's onText at its end

private:
    std::string name_;
    int depth_ = 0;
    bool empty_ = false;
    bool rewrite_ = false;
    std::vector<std::pair<std::string, std::string>> attributes_;
};

class XmlPartEditor {
public:
    using Source = XmlSource;

    // Called for every start tag.
    std::function<void(XmlTag& tag)> onStart;
    // The text of an element that asked for it, references resolved; returning true with
    // replacement set writes that text (escaped) in its place. Not called when the element
    // holds elements of its own (they are handed to onStart as usual).
    std::function<bool(std::string_view localName, const std::string& text, std::string& replacement)> onText;
    // Before the end tag of an element written with one: bytes to insert there.
    std::function<void(std::string_view localName, int depth, std::string& insert)> onEnd;

    // Streams the part from source into out. Returns whether anything was changed; when
    // not, out holds the part's bytes as they were. An exception thrown by a handler
    // ends the run and reaches the caller.
    bool run(const Source& source, const std::string& partName, std::string& out);
};

// Text made safe for XML element content and for attribute values in double quotes.
std::string escapeXml(std::string_view text);

} // namespace platform::detail
