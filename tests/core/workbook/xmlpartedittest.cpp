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
