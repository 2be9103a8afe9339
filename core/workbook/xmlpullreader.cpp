/*
 * Parses an XML part as a stream of tokens: bytes come from the source into one 64 KiB buffer
 * through get() and refill(), and next() dispatches on the byte after "<". From there it reads
 * start tags, end tags, character data and CDATA, or skips comments, processing instructions and
 * declarations. A stack of open element names checks that end tags match and gives the depth. A
 * self-closing tag sets a pending flag so that the following next() returns End. Attribute slots
 * are reused from tag to tag, with a count marking how many belong to the current one, and every
 * failure goes through fail().
 */
#include "core/workbook/xmlpullreader.h"

#include "core/workbook/sheetlimits.h"
#include "core/workbook/workbook.h"

#include <cctype>
#include <cstring>

namespace platform::detail {

namespace {

// Size of each request to the source; the buffer is allocated once at this size and never grows.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Bounds each element and attribute name, so one tag cannot grow a name without limit.
constexpr std::size_t kMaxNameBytes = 1024;

bool isBlank(int c)
{
    // Only the four XML blanks; other control bytes become part of names or text.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool endsName(int c)
{
    // A negative value is the end of input. '<' and '=' also end a name, so malformed input fails
    // at the next expect() rather than being read into the name.
    return c < 0 || isBlank(c) || c == '/' || c == '>' || c == '=' || c == '<';
}

// Callers pass only code points from 1 to 0x10FFFF outside the surrogates. Example: U+00E9 takes
// the two-byte branch, giving 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Splits at the last colon, so "a:b:id" gives "id"; a name without a colon comes back whole.
std::string_view localPart(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

} // namespace

XmlPullReader::XmlPullReader(Source source, std::string partName)
    : m_source(std::move(source)), m_part(std::move(partName)), m_buffer(kChunkBytes)
{
}

void XmlPullReader::fail(const std::string& what) const
{
    throw WorkbookError("malformed XML in " + m_part + ": " + what);
}

// Called only once the buffer is used up. After the source returns 0, m_atEnd stays set and the
// source is never asked again, so every later get() gives -1.
bool XmlPullReader::refill()
{
    if (m_atEnd)
        return false;
    m_pos = 0;
    m_end = m_source(m_buffer.data(), m_buffer.size());
    if (m_end == 0) {
        m_atEnd = true;
        return false;
    }
    return true;
}

int XmlPullReader::getOrFail()
{
    const int c = get();
    if (c < 0)
        fail("unexpected end");
    return c;
}

// Puts back the first byte that is not a blank so the caller reads it next; at the end there is
// nothing to put back, because unget() is valid only after a character.
void XmlPullReader::skipBlanks()
{
    int c;
    while (isBlank(c = get())) {
    }
    if (c >= 0)
        unget();
}

void XmlPullReader::expect(char c)
{
    // get() gives bytes as 0..255, so the char is compared as unsigned; a plain char may be
    // signed.
    if (getOrFail() != static_cast<unsigned char>(c))
        fail(std::string("'") + c + "' expected");
}

// An empty name fails, so "<>" or "< a" is an error rather than a nameless element.
void XmlPullReader::readName(std::string& out)
{
    out.clear();
    int c;
    while (!endsName(c = get())) {
        if (out.size() >= kMaxNameBytes)
            fail("name too long");
        out += static_cast<char>(c);
    }
    if (c >= 0)
        unget();
    if (out.empty())
        fail("name expected");
}

std::string_view XmlPullReader::name() const
{
    return localPart(m_name);
}

const std::string* XmlPullReader::attribute(std::string_view qualifiedName) const
{
    // Only the first m_attributeCount slots belong to this tag; the rest hold values from earlier
    // tags. Duplicate names are kept, and the first one wins.
    for (std::size_t i = 0; i < m_attributeCount; ++i)
        if (m_attributes[i].first == qualifiedName)
            return &m_attributes[i].second;
    return nullptr;
}

const std::string* XmlPullReader::prefixedAttribute(std::string_view localName) const
{
    for (std::size_t i = 0; i < m_attributeCount; ++i) {
        const std::string& n = m_attributes[i].first;
        // An unprefixed "id" never matches; only names with a colon are considered.
        if (n.find(':') != std::string::npos && localPart(n) == localName)
            return &m_attributes[i].second;
    }
    return nullptr;
}

// After "&": a named or numeric reference; one it does not know stays as written.
void XmlPullReader::appendReference(std::string& out)
{
    std::string ref;
    int c;
    // Stops at ';', after 10 characters, or at any byte that is neither alphanumeric nor '#'.
    while ((c = get()) >= 0 && c != ';' && ref.size() < 10
           && (std::isalnum(static_cast<unsigned char>(c)) || c == '#')) {
        ref += static_cast<char>(c);
    }
    // Without a closing ';' the text is written back as read, and the stopping byte is put back.
    // For "&a<" the '<' is then seen by readCharacters as the start of markup.
    if (c != ';') {
        out += '&';
        out += ref;
        if (c >= 0)
            unget();
        return;
    }
    if (ref == "lt") {
        out += '<';
    } else if (ref == "gt") {
        out += '>';
    } else if (ref == "amp") {
        out += '&';
    } else if (ref == "quot") {
        out += '"';
    } else if (ref == "apos") {
        out += '\'';
    } else if (ref.size() > 1 && ref[0] == '#') {
        // "#x41" reads the hex digits "41" as 0x41 and "#65" reads decimal 65, both giving "A". An
        // uppercase "X" is not taken as hex, so "&#X41;" stays as written.
        const bool hex = ref[1] == 'x';
        const std::string digits = ref.substr(hex ? 2 : 1);
        unsigned long cp = 0;
        bool ok = !digits.empty();
        for (char d : digits) {
            const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(d)) ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                                                                     : -1;
            if (v < 0) {
                ok = false;
                break;
            }
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
        }
        // Zero, values above 0x10FFFF, surrogates and non-digits leave the reference as written.
        if (ok && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
            appendUtf8(out, cp);
        else
            out += "&" + ref + ";";
    } else {
        out += "&" + ref + ";";
    }
}

// Character data up to the next "<" (quote < 0) or up to the closing quote of an
// attribute value.
void XmlPullReader::readCharacters(std::string& out, int quote)
{
    for (;;) {
        // Checked before each character or reference is appended, so the text can pass the limit
        // by the last piece added.
        if (out.size() > static_cast<std::size_t>(kMaxTextBytes))
            fail("text longer than " + std::to_string(kMaxTextBytes) + " bytes");
        int c = get();
        // In plain text the end of input just ends the text, and next() decides whether ending
        // there is allowed; inside an attribute value it is an error.
        if (c < 0) {
            if (quote >= 0)
                fail("unexpected end in an attribute value");
            return;
        }
        if (c == quote)
            return;
        if (c == '<') {
            if (quote >= 0)
                fail("'<' in an attribute value");
            unget();
            return;
        }
        if (c == '&') {
            appendReference(out);
            continue;
        }
        // Both CR LF and a lone CR become one LF.
        if (c == '\r') {
            c = get();
            if (c != '\n' && c >= 0)
                unget();
            c = '\n';
        }
        if (quote >= 0 && (c == '\n' || c == '\t'))
            c = ' ';
        out += static_cast<char>(c);
    }
}

void XmlPullReader::readStartTag()
{
    // Self-closing elements count too.
    if (++m_elements > kMaxElements)
        fail("more than " + std::to_string(kMaxElements) + " elements");
    readName(m_name);
    m_attributeCount = 0;
    for (;;) {
        skipBlanks();
        const int c = getOrFail();
        if (c == '>')
            break;
        if (c == '/') {
            expect('>');
            m_pendingEnd = true;
            break;
        }
        unget();
        // The vector grows only when a tag has more attributes than any tag before it; otherwise
        // the slot's strings are reused.
        if (m_attributeCount == m_attributes.size())
            m_attributes.emplace_back();
        auto& [attrName, value] = m_attributes[m_attributeCount];
        readName(attrName);
        skipBlanks();
        expect('=');
        skipBlanks();
        const int quote = getOrFail();
        if (quote != '"' && quote != '\'')
            fail("attribute value without quotes");
        value.clear();
        readCharacters(value, quote);
        ++m_attributeCount;
    }
    // Self-closing elements are pushed as well and are popped by the pending End.
    if (m_open.size() >= static_cast<std::size_t>(kMaxDepth))
        fail("elements nested too deep");
    m_open.push_back(m_name);
    m_rootSeen = true;
}

// Consumes input through the first match of the terminator; reaching the end of input first fails.
void XmlPullReader::skipPast(std::string_view terminator)
{
    std::size_t matched = 0;
    while (matched < terminator.size()) {
        const int c = getOrFail();
        if (c == static_cast<unsigned char>(terminator[matched]))
            ++matched;
        else
            matched = (c == static_cast<unsigned char>(terminator[0])) ? 1 : 0;
    }
}

// Example: "a]]]>" counts three brackets, then '>' appends 3-2 = 1 of them, giving "a]"; "]x"
// keeps the ']' because an ordinary byte follows it.
void XmlPullReader::readCdata()
{
    m_text.clear();
    // Up to "]]>": keep every character that turns out not to start the terminator.
    std::size_t brackets = 0;
    for (;;) {
        if (m_text.size() > static_cast<std::size_t>(kMaxTextBytes))
            fail("text longer than " + std::to_string(kMaxTextBytes) + " bytes");
        const int c = getOrFail();
        if (c == ']') {
            ++brackets;
            continue;
        }
        if (c == '>' && brackets >= 2) {
            m_text.append(brackets - 2, ']');
            return;
        }
        m_text.append(brackets, ']');
        brackets = 0;
        m_text += static_cast<char>(c);
    }
}

// After "<!" that starts neither a comment nor CDATA: a declaration such as a document
// type, with its internal subset in brackets.
void XmlPullReader::skipDeclaration()
{
    // Brackets track an internal subset, and quoted text hides both brackets and '>'.
    int brackets = 0;
    int quote = -1;
    for (;;) {
        const int c = getOrFail();
        if (quote >= 0) {
            if (c == quote)
                quote = -1;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return;
        }
    }
}

XmlPullReader::Token XmlPullReader::next()
{
    // Pops here rather than in readStartTag, so depth() after Start still counts the empty
    // element.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_open.pop_back();
        return Token::End;
    }
    for (;;) {
        const int c = get();
        // End of input is accepted only with every element closed and a root seen.
        if (c < 0) {
            if (!m_open.empty())
                fail("unexpected end inside <" + m_open.back() + ">");
            if (!m_rootSeen)
                fail("no root element");
            return Token::Done;
        }
        if (c != '<') {
            unget();
            m_text.clear();
            readCharacters(m_text, -1);
            if (m_open.empty())
                continue; // outside the root: a byte order mark, blanks
            return Token::Text;
        }
        const int d = getOrFail();
        if (d == '/') {
            readName(m_name);
            skipBlanks();
            expect('>');
            // Compares whole names, prefix included, against the innermost open element.
            if (m_open.empty() || m_open.back() != m_name)
                fail("end tag </" + m_name + "> does not match");
            m_open.pop_back();
            return Token::End;
        }
        // Processing instructions, the XML declaration among them, are skipped.
        if (d == '?') {
            skipPast("?>");
            continue;
        }
        if (d == '!') {
            const int e = getOrFail();
            if (e == '-') {
                expect('-');
                skipPast("-->");
                continue;
            }
            // "<![" must go on as "CDATA["; CDATA outside the root is dropped like other text
            // there.
            if (e == '[') {
                for (const char k : std::string_view("CDATA["))
                    expect(k);
                readCdata();
                if (m_open.empty())
                    continue;
                return Token::Text;
            }
            skipDeclaration();
            continue;
        }
        // Puts back the byte after '<' so that it becomes the first byte of the element name.
        unget();
        readStartTag();
        return Token::Start;
    }
}

// Discards the rest of the source without tokenising it; the token state is left as it was.
void XmlPullReader::drain()
{
    while (refill()) {
    }
}

void XmlPullReader::skipElement()
{
    // Expects the element just started to be innermost; reads until it is popped, through the
    // pending End for a self-closing one.
    const std::size_t outside = m_open.size() - 1;
    while (m_open.size() > outside)
        next();
}

} // namespace platform::detail
