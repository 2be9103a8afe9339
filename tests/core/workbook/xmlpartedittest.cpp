// Editing an XML part as it streams: what is not changed stays byte for byte, and a part
// that cannot be edited safely is refused.
#include "core/workbook/workbook.h"
#include "core/workbook/xmlpartedit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using platform::WorkbookError;
using platform::detail::XmlPartEditor;
using platform::detail::XmlTag;

namespace {

// The text as a source that hands it over a few bytes at a time, so that tags and texts
// straddle the pieces.
XmlPartEditor::Source pieces(const std::string& text, std::size_t piece = 7)
{
    auto at = std::make_shared<std::size_t>(0);
    return [text, at, piece](char* buffer, std::size_t size) {
        const std::size_t n = std::min({size, piece, text.size() - *at});
        std::memcpy(buffer, text.data() + *at, n);
        *at += n;
        return n;
    };
}

} // namespace

TEST(XmlPartEditor, ChangesOnlyWhatItIsAskedToAndCopiesTheRest)
{
    const std::string part =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- note -->\n"
        "<x:root xmlns:x=\"urn:x\" a='1' b=\"&amp;&#10;\"><x:keep  c=\"2\" /><x:move r=\"A1\"/>"
        "<x:f>A1&amp;\"&lt;\"</x:f><x:f>B1<x:inner/></x:f><x:list/><![CDATA[raw <text>]]></x:root>\n";

    XmlPartEditor untouched;
    std::string out;
    EXPECT_FALSE(untouched.run(pieces(part), "part.xml", out));
    EXPECT_EQ(out, part);

    XmlPartEditor editor;
    std::vector<std::string> texts;
    editor.onStart = [](XmlTag& tag) {
        if (tag.localName() == "move")
            tag.setAttribute("r", "A3");
        if (tag.localName() == "f")
            tag.captureText = true;
        if (tag.localName() == "list")
            tag.firstContent = "<x:item/>";
    };
    editor.onText = [&](std::string_view, const std::string& text, std::string& replacement) {
        texts.push_back(text);
        replacement = text + "+1";
        return true;
    };
    editor.onEnd = [](std::string_view local, int depth, std::string& insert) {
        if (local == "root" && depth == 1)
            insert = "<x:last/>";
    };
    EXPECT_TRUE(editor.run(pieces(part), "part.xml", out));
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- note -->\n"
              "<x:root xmlns:x=\"urn:x\" a='1' b=\"&amp;&#10;\"><x:keep  c=\"2\" /><x:move r=\"A3\"/>"
              "<x:f>A1&amp;&quot;&lt;&quot;+1</x:f><x:f>B1<x:inner/></x:f><x:list><x:item/></x:list>"
              "<![CDATA[raw <text>]]><x:last/></x:root>\n");
    // A formula holding elements of its own is not taken for a text.
    EXPECT_EQ(texts, std::vector<std::string>({"A1&\"<\""}));
}

TEST(XmlPartEditor, RefusesPartsItCannotEditSafely)
{
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    std::string distinct;
    for (int i = 0; i <= platform::detail::kMaxAttributes; ++i)
        distinct += " a" + std::to_string(i) + "=\"\"";
    std::string floodTag;
    for (int i = 0; i < 1'000'000; ++i)
        floodTag += " a=\"\"";
    std::string names = "<r>";
    for (int i = 0; i < 1'000'000; ++i)
        names += "<n" + std::to_string(i) + "/>";
    names += "</r>";
    const std::pair<const char*, std::string> cases[] = {
        {"a document type (entities)",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;</r>"},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r/>"},
        {"UTF-16", std::string("\xFF\xFE<\0r\0/\0>\0", 10)},
        {"malformed XML", "<r><c></r>"},
        {"unclosed XML", "<r><c>"},
        {"nesting too deep", deep},
        // What the reader of parts refuses: an attribute flood on one element, a tag that
        // would have to be held whole however long it is, a flood of distinct names.
        {"too many attributes", "<r" + distinct + "/>"},
        {"a tag longer than markup may be", "<r" + floodTag + "/>"},
        {"a million names", names},
    };
    for (const auto& [what, part] : cases) {
        XmlPartEditor editor;
        std::string out;
        EXPECT_THROW(editor.run(pieces(part, 4096), "xl/part.xml", out), WorkbookError) << what;
    }
}

namespace {

// A part of head, count copies of unit and tail, made as it is read; given counts the bytes
// handed over.
XmlPartEditor::Source generated(std::string head, std::string unit, std::size_t count, std::string tail,
                                std::shared_ptr<std::size_t> given)
{
    auto at = std::make_shared<std::size_t>(0);
    const std::size_t bodyEnd = head.size() + unit.size() * count;
    const std::size_t total = bodyEnd + tail.size();
    return [=](char* buffer, std::size_t size) {
        std::size_t n = 0;
        while (n < size && *at < total) {
            const std::size_t i = *at;
            std::string_view from;
            if (i < head.size())
                from = std::string_view(head).substr(i);
            else if (i < bodyEnd)
                from = std::string_view(unit).substr((i - head.size()) % unit.size());
            else
                from = std::string_view(tail).substr(i - bodyEnd);
            const std::size_t k = std::min({from.size(), size - n, (i < bodyEnd && i >= head.size()) ? bodyEnd - i : from.size()});
            std::memcpy(buffer + n, from.data(), k);
            n += k;
            *at += k;
        }
        *given += n;
        return n;
    };
}

} // namespace

// The edited part goes out as it is made: however long a text or a run of elements, what
// has been read comes out soon after, so that neither is ever held whole.
TEST(XmlPartEditor, WritesThePartOutAsItReadsIt)
{
    constexpr std::size_t kBytes = 8 * 1024 * 1024;
    constexpr std::size_t kMaxLag = 256 * 1024;
    const struct {
        const char* what;
        std::string head, unit, tail;
    } cases[] = {
        {"a long text", "<r><t>", "x", "</t></r>"},
        {"a long text of references", "<r><t>", "&amp;", "</t></r>"},
        {"many elements", "<r>", "<c a=\"1\"/>", "</r>"},
        {"a long text in a changed element", "<r><c r=\"A1\">", "y", "</c></r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto given = std::make_shared<std::size_t>(0);
        XmlPartEditor editor;
        editor.onStart = [](XmlTag& tag) {
            if (tag.localName() == "c")
                tag.setAttribute("r", "A2");
        };
        std::size_t written = 0;
        std::size_t lag = 0;
        editor.run(generated(c.head, c.unit, kBytes / c.unit.size(), c.tail, given), "part.xml",
                   [&](std::string_view bytes) {
                       lag = std::max(lag, *given - std::min(*given, written));
                       written += bytes.size();
                   });
        EXPECT_GE(written, kBytes);
        EXPECT_LT(lag, kMaxLag);
    }
}

// The edited part read as a stream, in reads of any size, is what a whole run writes; what a
// handler throws comes out of the read.
TEST(XmlPartEditor, AStreamGivesWhatARunWrites)
{
    std::string part = "<?xml version=\"1.0\"?>\n<r xmlns=\"urn:x\">";
    for (int i = 0; i < 5000; ++i)
        part += "<c r=\"A" + std::to_string(i + 1) + "\"><f>A" + std::to_string(i + 1) + "*2</f></c> ";
    part += "</r>";
    auto setUp = [](XmlPartEditor& editor) {
        editor.onStart = [](XmlTag& tag) {
            if (tag.localName() == "c")
                tag.setAttribute("r", "B" + tag.attribute("r")->substr(1));
            tag.captureText = tag.localName() == "f";
            if (tag.depth() == 1)
                tag.firstContent = "<first/>";
        };
        editor.onText = [](std::string_view, const std::string& text, std::string& replacement) {
            replacement = "(" + text + ")";
            return true;
        };
    };
    XmlPartEditor whole;
    setUp(whole);
    std::string expected;
    ASSERT_TRUE(whole.run(pieces(part, 4096), "part.xml", expected));
    ASSERT_NE(expected.find("<first/><c r=\"B1\"><f>(A1*2)</f></c>"), std::string::npos);

    for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(65536), std::size_t(1) << 20}) {
        XmlPartEditor editor;
        setUp(editor);
        platform::detail::XmlPartEditStream stream(editor, pieces(part, 3000), "part.xml");
        std::string got;
        std::vector<char> buffer(chunk);
        for (std::size_t n; (n = stream.read(buffer.data(), buffer.size())) > 0;)
            got.append(buffer.data(), n);
        EXPECT_EQ(got, expected) << "reads of " << chunk;
        EXPECT_TRUE(stream.changed());
        EXPECT_EQ(stream.read(buffer.data(), buffer.size()), 0u);
    }

    XmlPartEditor failing;
    failing.onStart = [](XmlTag& tag) {
        if (tag.attribute("r") && *tag.attribute("r") == "A4000")
            throw WorkbookError("stop here");
    };
    platform::detail::XmlPartEditStream stream(failing, pieces(part, 3000), "part.xml");
    char buffer[512];
    EXPECT_THROW(
        {
            while (stream.read(buffer, sizeof buffer) > 0) {
            }
        },
        WorkbookError);
}

// Once a handler says nothing after a tag changes, the rest of the part is copied as it is,
// unparsed, and the handlers hear no more of it.
TEST(XmlPartEditor, TheRestOfAPartCanBeCopiedUnread)
{
    const std::string head = "<r><v a=\"1\"/><data>";
    const std::string rest = "<c>text &amp; more</c><broken></data><after/></r>"; // not even well-formed
    const std::string part = head + rest;
    XmlPartEditor editor;
    std::vector<std::string> seen;
    editor.onStart = [&](XmlTag& tag) {
        seen.emplace_back(tag.localName());
        if (tag.localName() == "v")
            tag.setAttribute("a", "2");
        tag.restUnchanged = tag.localName() == "data";
    };
    std::string out;
    EXPECT_TRUE(editor.run(pieces(part, 5), "part.xml", out));
    EXPECT_EQ(out, "<r><v a=\"2\"/><data>" + rest);
    EXPECT_EQ(seen, std::vector<std::string>({"r", "v", "data"}));

    // As a stream it says how much of the part it has read, so that the rest can be counted
    // without being read.
    XmlPartEditor again;
    again.onStart = editor.onStart;
    platform::detail::XmlPartEditStream stream(again, pieces(part, 5), "part.xml");
    char buffer[4];
    std::size_t given = 0;
    while (!stream.copyingTheRest()) {
        const std::size_t n = stream.read(buffer, sizeof buffer);
        ASSERT_GT(n, 0u);
        given += n;
    }
    EXPECT_EQ(given + stream.bytesWaiting() + (part.size() - stream.partBytesRead()), out.size());
}

// Content made a piece at a time goes out where firstContent would, each piece made only once
// the reader has taken what came before it: however much is made, the run holds a piece of
// it. An element that gets no content stays as it was written.
TEST(XmlPartEditor, ContentMadeAPieceAtATimeIsMadeAsItIsRead)
{
    const std::string part = "<r><list/><v a=\"1\"/><data>old</data><none/></r>";
    constexpr int kPieces = 200;
    auto pieceOf = [](char mark) { return std::string("<") + mark + ">" + std::string(993, mark) + "</" + mark + ">"; };
    auto setUp = [&pieceOf](XmlPartEditor& editor, const std::shared_ptr<int>& made) {
        editor.onStart = [made, pieceOf](XmlTag& tag) {
            if (tag.localName() == "list" || tag.localName() == "data") {
                const char mark = tag.localName() == "list" ? 'l' : 'd';
                tag.moreContent = [made, mark, pieceOf, n = 0](std::string& piece) mutable {
                    ++*made;
                    piece += pieceOf(mark);
                    return ++n < kPieces;
                };
            }
            if (tag.localName() == "none")
                tag.moreContent = [](std::string&) { return false; };
            if (tag.localName() == "v")
                tag.setAttribute("a", "2");
        };
    };
    std::string list, data;
    for (int i = 0; i < kPieces; ++i) {
        list += pieceOf('l');
        data += pieceOf('d');
    }
    const std::string expected = "<r><list>" + list + "</list><v a=\"2\"/><data>" + data + "old</data><none/></r>";

    XmlPartEditor whole;
    setUp(whole, std::make_shared<int>(0));
    std::string out;
    EXPECT_TRUE(whole.run(pieces(part, 5), "part.xml", out));
    EXPECT_EQ(out, expected);

    for (const std::size_t chunk : {std::size_t(1), std::size_t(500), std::size_t(4096)}) {
        SCOPED_TRACE(chunk);
        XmlPartEditor editor;
        auto made = std::make_shared<int>(0);
        setUp(editor, made);
        platform::detail::XmlPartEditStream stream(editor, pieces(part, 5), "part.xml");
        std::string got;
        std::vector<char> buffer(chunk);
        for (std::size_t n; (n = stream.read(buffer.data(), buffer.size())) > 0;) {
            got.append(buffer.data(), n);
            EXPECT_LE(std::size_t(*made) * 1000, got.size() + 1000) << "made ahead of the reader";
            EXPECT_FALSE(stream.copyingTheRest());
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(*made, 2 * kPieces);
    }

    // What a piece throws comes out of the read.
    XmlPartEditor failing;
    failing.onStart = [](XmlTag& tag) {
        if (tag.localName() == "data")
            tag.moreContent = [n = 0](std::string& piece) mutable {
                if (++n == 3)
                    throw WorkbookError("stop here");
                piece += "<x/>";
                return true;
            };
    };
    platform::detail::XmlPartEditStream stream(failing, pieces(part), "part.xml");
    char buffer[16];
    EXPECT_THROW(
        {
            while (stream.read(buffer, sizeof buffer) > 0) {
            }
        },
        WorkbookError);
}
