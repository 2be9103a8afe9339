#include "core/workbook/xmlpartedit.h"

#include "core/workbook/workbook.h"
#include "core/workbook/xmlpart.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <strings.h>
#include <utility>
#include <vector>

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

// One run of the editor over one part, a chunk of the part at a time; expat calls back
// into it. What it writes waits in output() until its reader takes it. Content a handler
// makes a piece at a time waits, with what the chunk made after it, in a queue that each
// step takes one piece of.
class EditRun {
public:
    EditRun(XmlPartEditor& editor, std::string partName, XmlSource source)
        : editor_(editor), part_(std::move(partName)), source_(std::move(source)), buffer_(64 * 1024)
    {
        parser_ = xml_.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &EditRun::startElement, &EditRun::endElement);
        XML_SetCharacterDataHandler(parser_, &EditRun::characters);
        XML_SetXmlDeclHandler(parser_, &EditRun::declaration);
        XML_SetStartDoctypeDeclHandler(parser_, &EditRun::doctype);
    }

    // Writes the next piece of the edited part to output(), which must be empty: the next
    // piece waiting, or what the next chunk of the part makes. False once the part has
    // ended (its last bytes are then in output()).
    bool step()
    {
        if (waiting_.empty()) {
            const bool more = parseStep();
            if (waiting_.empty()) {
                std::swap(ready_, out_);
                return more;
            }
            waiting_.push_back({std::move(out_), {}});
            out_.clear();
        }
        Waiting& next = waiting_.front();
        if (!next.make) {
            ready_ = std::move(next.bytes);
            waiting_.pop_front();
        } else if (!next.make(ready_)) {
            waiting_.pop_front();
        }
        return !(waiting_.empty() && done_);
    }

    std::string& output() { return ready_; }
    bool changed() const { return changed_; }
    bool copyingRest() const { return copyingRest_ && waiting_.empty(); }
    std::uint64_t partBytesRead() const { return static_cast<std::uint64_t>(fed_); }

private:
    struct Open {
        std::string name;
        bool empty;
    };
    // Bytes made, or content still to be made.
    struct Waiting {
        std::string bytes;
        std::function<bool(std::string&)> make;
    };

    // Parses the next chunk of the part and writes what it makes to out_. False once the
    // part has ended.
    bool parseStep()
    {
        if (done_)
            return false;
        const std::size_t n = source_(buffer_.data(), buffer_.size());
        if (copyingRest_) {
            out_.append(buffer_.data(), n);
            fed_ += static_cast<std::int64_t>(n);
            done_ = n == 0;
            return !done_;
        }
        if (first_ && n > 0) {
            first_ = false;
            const auto b0 = static_cast<unsigned char>(buffer_[0]);
            const auto b1 = n > 1 ? static_cast<unsigned char>(buffer_[1]) : 1;
            if (b0 == 0xFE || b0 == 0xFF || b0 == 0 || b1 == 0)
                fail("not UTF-8");
        }
        pending_.append(buffer_.data(), n);
        fed_ += static_cast<std::int64_t>(n);
        const bool parsed = xml_.parse(buffer_.data(), static_cast<int>(n), n == 0);
        if (error_)
            std::rethrow_exception(error_);
        if (copyingRest_) {
            // The parse was stopped; what is left of this chunk goes out as it is.
            copyTo(base_ + static_cast<long long>(pending_.size()));
            pending_.clear();
            base_ = copied_;
            done_ = n == 0;
            return !done_;
        }
        if (!parsed && xml_.outOfRoom())
            fail("takes more memory to parse than a workbook may take");
        if (!parsed) {
            fail(std::string("malformed XML (") + XML_ErrorString(XML_GetErrorCode(parser_)) + ") at line "
                 + std::to_string(XML_GetCurrentLineNumber(parser_)));
        }
        if (n == 0) {
            copyTo(base_ + static_cast<long long>(pending_.size()));
            done_ = true;
            return false;
        }
        if (xml_.holdsTooMuchMarkup(fed_))
            fail("a tag, comment or declaration longer than " + std::to_string(kMaxMarkupBytes) + " bytes");
        // Bytes already written out are let go.
        if (copied_ - base_ > 64 * 1024) {
            pending_.erase(0, static_cast<std::size_t>(copied_ - base_));
            base_ = copied_;
        }
        return true;
    }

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
        if (error_ || copyingRest_)
            return; // the parse is stopping; a few events may still come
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
        bool more = bool(tag.moreContent);
        while (more && tag.firstContent.empty())
            more = tag.moreContent(tag.firstContent);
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
        if (more) {
            // What is made so far goes first, then the content, then the rest of the chunk.
            waiting_.push_back({std::move(out_), {}});
            waiting_.push_back({{}, std::move(tag.moreContent)});
            out_.clear();
        }
        if (open)
            out_ += "</" + std::string(tag.name()) + ">";
        open_.push_back({std::string(tag.name()), empty});
        if (tag.captureText && !empty) {
            capturing_ = static_cast<int>(open_.size()) - 1;
            text_.clear();
        }
        if (tag.restUnchanged) {
            copyingRest_ = true;
            XML_StopParser(parser_, XML_FALSE);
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
        if (capturing_ < 0) {
            // Written out as it comes, so that a long text is never held.
            copyTo(XML_GetCurrentByteIndex(parser_) + XML_GetCurrentByteCount(parser_));
            return;
        }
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
    XmlSource source_;
    std::vector<char> buffer_;
    CountedXmlParser xml_;
    XML_Parser parser_ = nullptr;
    bool first_ = true;
    bool done_ = false;
    bool copyingRest_ = false; // a handler said nothing after this changes
    std::int64_t fed_ = 0;
    std::string out_;       // made by the chunk being parsed
    std::string ready_;     // for the reader
    std::deque<Waiting> waiting_;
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

bool XmlPartEditor::run(const Source& source, const std::string& partName, const Sink& sink)
{
    EditRun run(*this, partName, source);
    for (bool more = true; more;) {
        more = run.step();
        if (!run.output().empty()) {
            sink(run.output());
            run.output().clear();
        }
    }
    return run.changed();
}

bool XmlPartEditor::run(const Source& source, const std::string& partName, std::string& out)
{
    out.clear();
    return run(source, partName, [&out](std::string_view bytes) { out.append(bytes); });
}

XmlPartEditStream::XmlPartEditStream(XmlPartEditor& editor, const XmlSource& source, const std::string& partName)
    : run_(std::make_unique<EditRun>(editor, partName, source))
{
}

XmlPartEditStream::~XmlPartEditStream() = default;

std::size_t XmlPartEditStream::read(char* buffer, std::size_t size)
{
    std::string& out = run_->output();
    while (taken_ >= out.size() && !ended_) {
        out.clear();
        taken_ = 0;
        ended_ = !run_->step();
    }
    const std::size_t n = std::min(size, out.size() - taken_);
    std::memcpy(buffer, out.data() + taken_, n);
    taken_ += n;
    return n;
}

bool XmlPartEditStream::changed() const
{
    return run_->changed();
}

bool XmlPartEditStream::copyingTheRest() const
{
    return run_->copyingRest();
}

std::uint64_t XmlPartEditStream::partBytesRead() const
{
    return run_->partBytesRead();
}

std::uint64_t XmlPartEditStream::bytesWaiting() const
{
    return run_->output().size() - std::min(taken_, run_->output().size());
}

} // namespace platform::detail
