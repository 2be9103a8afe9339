#include "core/workbook/xmlpartedit.h"

#include "core/workbook/workbook.h"
#include "core/workbook/xmlpart.h"

#include <expat.h>

#include <cstring>
#include <strings.h>
#include <exception>

namespace platform::detail {

std::string_view XmlTag::localName() const
{
    return detail::localName(name_);
}

const std::string* XmlTag::attribute(std::string_view name) const
{
    for (const auto& [key, value] : attributes_) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

void XmlTag::setAttribute(std::string_view name, std::string value)
{
    rewrite_ = true;
    for (auto& [key, old] : attributes_) {
        if (key == name) {
            old = std::move(value);
            return;
        }
    }
    attributes_.emplace_back(std::string(name), std::move(value));
}

void XmlTag::removeAttribute(std::string_view name)
{
    for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
        if (it->first == name) {
            attributes_.erase(it);
            rewrite_ = true;
            return;
        }
    }
}

std::string escapeXml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// One run of the editor over one part; expat calls back into it.
class EditRun {
public:
    EditRun(XmlPartEditor& editor, std::string partName, std::string& out)
        : editor_(editor), part_(std::move(partName)), out_(out)
    {
    }

    bool run(const XmlPartEditor::Source& source)
    {
        CountedXmlParser xml;
        parser_ = xml.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &EditRun::startElement, &EditRun::endElement);
        XML_SetCharacterDataHandler(parser_, &EditRun::characters);
        XML_SetXmlDeclHandler(parser_, &EditRun::declaration);
        XML_SetStartDoctypeDeclHandler(parser_, &EditRun::doctype);

        std::vector<char> buffer(64 * 1024);
        std::int64_t fed = 0;
        bool first = true;
        for (;;) {
            const std::size_t n = source(buffer.data(), buffer.size());
            if (first && n > 0) {
                first = false;
                const auto b0 = static_cast<unsigned char>(buffer[0]);
                const auto b1 = n > 1 ? static_cast<unsigned char>(buffer[1]) : 1;
                if (b0 == 0xFE || b0 == 0xFF || b0 == 0 || b1 == 0)
                    fail("not UTF-8");
            }
            pending_.append(buffer.data(), n);
            fed += static_cast<std::int64_t>(n);
            const bool parsed = xml.parse(buffer.data(), static_cast<int>(n), n == 0);
            if (error_)
                std::rethrow_exception(error_);
            if (!parsed && xml.outOfRoom())
                fail("takes more memory to parse than a workbook may take");
            if (!parsed) {
                fail(std::string("malformed XML (") + XML_ErrorString(XML_GetErrorCode(parser_)) + ") at line "
                     + std::to_string(XML_GetCurrentLineNumber(parser_)));
            }
            if (n == 0)
                break;
            if (xml.holdsTooMuchMarkup(fed))
                fail("a tag, comment or declaration longer than " + std::to_string(kMaxMarkupBytes) + " bytes");
            // Bytes already written out are let go.
            if (copied_ - base_ > 64 * 1024) {
                pending_.erase(0, static_cast<std::size_t>(copied_ - base_));
                base_ = copied_;
            }
        }
        copyTo(base_ + static_cast<long long>(pending_.size()));
        return changed_;
    }

private:
    struct Open {
        std::string name;
        bool empty;
    };

    [[noreturn]] void fail(const std::string& what) const { throw WorkbookError("part " + part_ + ": " + what); }

    void copyTo(long long pos)
    {
        if (pos > copied_)
            out_.append(pending_, static_cast<std::size_t>(copied_ - base_), static_cast<std::size_t>(pos - copied_));
        copied_ = std::max(copied_, pos);
    }
    void skipTo(long long pos) { copied_ = std::max(copied_, pos); }

    // Ends the parse with what went wrong; run() throws it.
    void stop(std::exception_ptr error)
    {
        if (!error_)
            error_ = std::move(error);
        XML_StopParser(parser_, XML_FALSE);
    }

    template<typename F>
    void guarded(F f)
    {
        if (error_)
            return;
        try {
            f();
        } catch (...) {
            stop(std::current_exception());
        }
    }

    static std::string serialize(const XmlTag& tag, bool close)
    {
        std::string s = "<" + std::string(tag.name());
        for (const auto& [key, value] : tag.attributes())
            s += " " + key + "=\"" + escapeXml(value) + "\"";
        s += close ? "/>" : ">";
        return s;
    }

    void start(const XML_Char* name, const XML_Char** atts)
    {
        checkStartTag(part_, ++elements_, static_cast<int>(open_.size()) + 1, name, atts);
        const long long at = XML_GetCurrentByteIndex(parser_);
        const int count = XML_GetCurrentByteCount(parser_);
        const std::string_view raw(pending_.data() + (at - base_), static_cast<std::size_t>(count));
        const bool empty = raw.size() >= 2 && raw.substr(raw.size() - 2) == "/>";
        // An element inside one whose text was wanted: that text stays as written, and the
        // elements inside are handed over like any other.
        capturing_ = -1;

        XmlTag tag(name, static_cast<int>(open_.size()) + 1, empty);
        for (const XML_Char** a = atts; *a; a += 2)
            tag.addReadAttribute(a[0], a[1]);
        copyTo(at);
        if (editor_.onStart)
            editor_.onStart(tag);
        const bool open = empty && !tag.firstContent.empty();
        if (!tag.before.empty() || tag.rewritten() || open || !tag.firstContent.empty())
            changed_ = true;
        out_ += tag.before;
        if (tag.rewritten() || open) {
            out_ += serialize(tag, empty && !open);
            skipTo(at + count);
        } else {
            copyTo(at + count);
        }
        out_ += tag.firstContent;
        if (open)
            out_ += "</" + std::string(tag.name()) + ">";
        open_.push_back({std::string(tag.name()), empty});
        if (tag.captureText && !empty) {
            capturing_ = static_cast<int>(open_.size()) - 1;
            text_.clear();
        }
    }

    void end()
    {
        const Open closed = std::move(open_.back());
        open_.pop_back();
        const long long at = XML_GetCurrentByteIndex(parser_);
        const int count = XML_GetCurrentByteCount(parser_);
        if (capturing_ >= 0) {
            capturing_ = -1;
            std::string replacement;
            if (editor_.onText && editor_.onText(localName(closed.name), text_, replacement)) {
                out_ += escapeXml(replacement);
                skipTo(at);
                changed_ = true;
            }
        }
        if (closed.empty || count == 0)
            return;
        copyTo(at);
        if (editor_.onEnd) {
            std::string insert;
            editor_.onEnd(localName(closed.name), static_cast<int>(open_.size()) + 1, insert);
            if (!insert.empty()) {
                out_ += insert;
                changed_ = true;
            }
        }
        copyTo(at + count);
    }

    void text(const XML_Char* s, int len)
    {
        if (capturing_ < 0)
            return;
        text_.append(s, static_cast<std::size_t>(len));
        if (text_.size() > static_cast<std::size_t>(kMaxTextBytes))
            fail("text longer than " + std::to_string(kMaxTextBytes) + " bytes");
    }

    static void startElement(void* self, const XML_Char* name, const XML_Char** atts)
    {
        auto* run = static_cast<EditRun*>(self);
        run->guarded([&] { run->start(name, atts); });
    }
    static void endElement(void* self, const XML_Char*)
    {
        auto* run = static_cast<EditRun*>(self);
        run->guarded([&] { run->end(); });
    }
    static void characters(void* self, const XML_Char* s, int len)
    {
        auto* run = static_cast<EditRun*>(self);
        run->guarded([&] { run->text(s, len); });
    }
    static void declaration(void* self, const XML_Char*, const XML_Char* encoding, int)
    {
        auto* run = static_cast<EditRun*>(self);
        run->guarded([&] {
            if (encoding && strcasecmp(encoding, "UTF-8") != 0)
                run->fail(std::string("encoding ") + encoding + " instead of UTF-8");
        });
    }
    static void doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        auto* run = static_cast<EditRun*>(self);
        run->guarded([&] { run->fail("document type declaration"); });
    }

    XmlPartEditor& editor_;
    std::string part_;
    std::string& out_;
    XML_Parser parser_ = nullptr;
    std::string pending_;   // input from base_ on
    long long base_ = 0;
    long long copied_ = 0;  // input up to here is written out (or left out)
    std::vector<Open> open_;
    int capturing_ = -1;    // index in open_ of the element whose text is captured
    std::string text_;
    bool changed_ = false;
    std::int64_t elements_ = 0;
    std::exception_ptr error_;
};

} // namespace

bool XmlPartEditor::run(const Source& source, const std::string& partName, std::string& out)
{
    out.clear();
    EditRun run(*this, partName, out);
    return run.run(source);
}

} // namespace platform::detail
