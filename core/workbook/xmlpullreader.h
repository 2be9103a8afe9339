// Internal: a small pull parser for the XML parts of an .xlsx package. It reads the
// part from a byte source in pieces and hands out one token at a time, so no part is
// ever held whole in memory, however large it unpacks.
//
// It reads what spreadsheet parts use: elements, attributes, the five named entities and
// character references, CDATA sections; comments, processing instructions and a document
// type declaration are skipped, text outside the root element is ignored. A reference it
// does not know stays as written. Line breaks read as "\n", and line breaks and tabs in
// attribute values as blanks. Malformed XML, a name or text over the limits, nesting
// deeper than kMaxDepth and more than kMaxElements elements throw WorkbookError naming
// the part.
#pragma once

#include "core/workbook/sheetlimits.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::detail {

class XmlPullReader {
public:
    // Fills buffer with at most size bytes and returns how many; 0 at the end of the part.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    static constexpr int kMaxDepth = 256;
    // A few elements per cell of the largest sheet: bounds the time a part of millions of
    // tiny elements takes.
    static constexpr std::int64_t kMaxElements = 3 * kMaxCells;

    XmlPullReader(Source source, std::string partName);

    enum class Token { Start, End, Text, Done };

    // The next token. A self-closing element gives Start and then End. Done comes once
    // the part has ended with every element closed.
    Token next();

    // Elements open around the current position: after Start the new element counts
    // (the root is 1), after End the closed one no longer does.
    int depth() const { return static_cast<int>(m_open.size()); }
    // Start, End: the element's name without its namespace prefix.
    std::string_view name() const;
    // Start: the value of the attribute with exactly this name, or null.
    const std::string* attribute(std::string_view qualifiedName) const;
    // Start: the value of the first attribute with this name after a namespace prefix
    // ("r:id" for "id"), or null.
    const std::string* prefixedAttribute(std::string_view localName) const;
    // Text: the characters, references resolved.
    const std::string& text() const { return m_text; }

    // After Start: reads to the end of that element.
    void skipElement();
    // Reads the rest of the part unparsed, so that its size and checksum are checked.
    void drain();

    [[noreturn]] void fail(const std::string& what) const;

private:
    int get()
    {
        if (m_pos == m_end && !refill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }
    void unget() { --m_pos; } // only right after a get() that gave a character
    bool refill();
    int getOrFail();
    void skipBlanks();
    void expect(char c);
    void readName(std::string& out);
    void readStartTag();
    void readCharacters(std::string& out, int quote);
    void appendReference(std::string& out);
    void readCdata();
    void skipPast(std::string_view terminator);
    void skipDeclaration();

    Source m_source;
    std::string m_part;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_atEnd = false;

    std::string m_name;
    std::vector<std::pair<std::string, std::string>> m_attributes;
    std::size_t m_attributeCount = 0;
    std::string m_text;
    std::vector<std::string> m_open;
    bool m_pendingEnd = false;
    bool m_rootSeen = false;
    std::int64_t m_elements = 0;
};

} // namespace platform::detail
