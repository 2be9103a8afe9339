// Internal: edits an XML part of an .xlsx package as it streams through, copying every
// byte it is not asked to change as it was written (declaration, namespaces, comments,
// unknown elements, formatting). Only start tags the handler changes are written anew,
// only texts it replaces are replaced, and bytes are inserted where it asks. The edited
// part goes out as it is made, a chunk at a time: neither the part nor its edited form is
// ever held whole, however large it unpacks (a text is held only while it is captured), and
// content the handler makes a piece at a time is held a piece at a time.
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
#include <cstdint>
#include <functional>
#include <memory>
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
    // More of the first content, too much to hold at once: each call appends the next piece
    // to its argument and returns whether more follows. The pieces go out one by one as the
    // edited part is read, after firstContent and before what follows the tag.
    std::function<bool(std::string& piece)> moreContent;
    bool captureText = false; // the element's text goes to the editor's onText at its end
    // Nothing after this tag is to change: the rest of the part is copied as it is, without
    // being parsed (its handlers are called no more).
    bool restUnchanged = false;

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
    // Takes the edited part's bytes as they are made.
    using Sink = std::function<void(std::string_view bytes)>;

    // Called for every start tag.
    std::function<void(XmlTag& tag)> onStart;
    // The text of an element that asked for it, references resolved; returning true with
    // replacement set writes that text (escaped) in its place. Not called when the element
    // holds elements of its own (they are handed to onStart as usual).
    std::function<bool(std::string_view localName, const std::string& text, std::string& replacement)> onText;
    // Before the end tag of an element written with one: bytes to insert there.
    std::function<void(std::string_view localName, int depth, std::string& insert)> onEnd;

    // Streams the part from source into sink. Returns whether anything was changed; when
    // not, sink was given the part's bytes as they were. An exception thrown by a handler
    // or the sink ends the run and reaches the caller.
    bool run(const Source& source, const std::string& partName, const Sink& sink);
    // The same into out (for parts known to be small).
    bool run(const Source& source, const std::string& partName, std::string& out);
};

class EditRun;

// The edited part read as a stream: each read runs the editor over as much more of the
// part as it needs to fill it. The editor's handlers are called on the reading thread;
// what they throw comes out of read().
class XmlPartEditStream {
public:
    XmlPartEditStream(XmlPartEditor& editor, const XmlSource& source, const std::string& partName);
    ~XmlPartEditStream();
    XmlPartEditStream(const XmlPartEditStream&) = delete;
    XmlPartEditStream& operator=(const XmlPartEditStream&) = delete;

    // Up to size bytes of the edited part; 0 at its end.
    std::size_t read(char* buffer, std::size_t size);
    // Whether anything was changed so far.
    bool changed() const;
    // Once a handler has said that the rest is unchanged: the bytes of the part read so far,
    // and the edited bytes made of them that read() has not yet given. The edited part is
    // then those bytes and the rest of the part as it is.
    bool copyingTheRest() const;
    std::uint64_t partBytesRead() const;
    std::uint64_t bytesWaiting() const;

private:
    std::unique_ptr<EditRun> run_;
    std::size_t taken_ = 0; // of the run's output
    bool ended_ = false;
};

// Text made safe for XML element content and for attribute values in double quotes.
std::string escapeXml(std::string_view text);

} // namespace platform::detail
