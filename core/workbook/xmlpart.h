// Internal: reads one XML part of an .xlsx package with expat, in pieces as it is
// unpacked, so that no part is ever held whole in memory however large it unpacks.
//
// The part is told to an XmlPartContent element by element. Names reach it without their
// namespace prefix; character data reaches it only for the elements it asks for. Line
// breaks read as "\n", and line breaks and tabs in attribute values as blanks.
//
// Refused with WorkbookError naming the part: malformed XML, a document type declaration
// (so no entity is ever defined, let alone expanded), nesting deeper than kMaxXmlDepth,
// more than kMaxXmlElements elements, an element name longer than kMaxXmlNameBytes, an
// element with more than kMaxAttributes attributes, markup that the parser would have to
// hold whole longer than kMaxMarkupBytes (a start tag with all its attribute names and
// values, a comment), and a parser that needs more than kMaxXmlParserMemory (or more than
// the read's budget has left). Text after the root element ends is not parsed; the rest
// of the part is only read through, so that its size and checksum are checked.
#pragma once

#include "core/workbook/sheetlimits.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct XML_ParserStruct;

namespace platform::detail {

class MemoryBudget;

// The attributes of one start tag, valid during the call that hands them over.
class XmlAttributes {
public:
    explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}
    // The value of the attribute with exactly this name, or null.
    const char* find(std::string_view qualifiedName) const;
    // The value of the first attribute with this name after a namespace prefix ("r:id"
    // for "id"), or null.
    const char* findPrefixed(std::string_view local) const;
    // Calls f(name, value) for each attribute in turn; name as written, with its prefix.
    template<typename F>
    void forEach(F f) const
    {
        for (const char** a = pairs_; *a; a += 2)
            f(a[0], a[1]);
    }

private:
    const char** pairs_; // name, value, name, value, ..., null
};

// The name without its namespace prefix ("sheet" for "x:sheet").
std::string_view localName(std::string_view qualifiedName);

// True when the text z is exactly s.
inline bool sameText(const char* z, std::string_view s)
{
    return std::strncmp(z, s.data(), s.size()) == 0 && z[s.size()] == '\0';
}

// What a part's reader does with the elements it is told about.
class XmlPartContent {
public:
    // What to hear of an element's inside.
    enum class Inside {
        Nothing,  // neither its text nor its elements (nor its end)
        Elements, // the elements inside it, not its text
        Text,     // the character data directly inside it; its elements are passed over
    };

    virtual ~XmlPartContent() = default;
    // depth: 1 for the root element.
    virtual Inside startElement(int depth, std::string_view name, const XmlAttributes& attributes) = 0;
    // The end of an element whose start did not answer Nothing.
    virtual void endElement(int /*depth*/) {}
    // Character data of an element that asked for it, in pieces.
    virtual void text(std::string_view /*characters*/) {}
};

constexpr int kMaxXmlDepth = 256;
// A few elements per cell of the largest sheet: bounds the time a part of millions of tiny
// elements takes.
constexpr std::int64_t kMaxXmlElements = 3 * kMaxCells;
constexpr std::size_t kMaxXmlNameBytes = 1024;

// An expat parser whose own memory is counted: its buffer, the attributes of the tag at
// hand and its tables of names may take kMaxXmlParserMemory, and no more than a budget,
// when one is given, has room for while the read keeps more. The calls into expat that
// may take memory go through here; the others take get().
class CountedXmlParser {
public:
    explicit CountedXmlParser(const MemoryBudget* budget = nullptr);
    ~CountedXmlParser();
    CountedXmlParser(const CountedXmlParser&) = delete;
    CountedXmlParser& operator=(const CountedXmlParser&) = delete;

    XML_ParserStruct* get() const { return parser_; }
    // XML_GetBuffer, XML_ParseBuffer and XML_Parse; the parses answer whether they went well.
    void* buffer(int size);
    bool parseBuffer(int size, bool final);
    bool parse(const char* data, int size, bool final);
    // After fed bytes in all: whether the markup the parser holds back, not yet reported
    // because its end has not come, is longer than kMaxMarkupBytes.
    bool holdsTooMuchMarkup(std::int64_t fed) const;
    // Whether a parse failed for want of the memory the parser may take.
    bool outOfRoom() const;

private:
    struct Account;
    std::unique_ptr<Account> account_;
    XML_ParserStruct* parser_ = nullptr;
};

// Fills buffer with at most size bytes and returns how many; 0 at the end of the part.
using XmlSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// The bounds every read of a part keeps for each start tag: the part's elements-th element,
// at depth, named name, with attributes (name, value, ..., null). Past one, the read ends
// with failXmlPart.
void checkStartTag(const std::string& partName, std::int64_t elements, int depth, std::string_view name,
                   const char** attributes);

// Reads the part from source to its end, telling content. The parser's own memory counts
// against budget while it reads. What content throws (a WorkbookError of its own, a
// cancel) ends the read and comes out as it is.
void readXmlPart(const std::string& partName, const XmlSource& source, XmlPartContent& content,
                 MemoryBudget& budget);

// For content: ends the read with "malformed XML in <part>: <what>".
[[noreturn]] void failXmlPart(const std::string& partName, const std::string& what);

} // namespace platform::detail
