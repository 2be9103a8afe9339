// The export's edits of the small parts: the workbook part, its relationships, the content
// types and the styles, read as documents within the export's memory budget.
#include "packagebuilder.h"
#include "core/workbook/xlsxmerge.h"

#include <gtest/gtest.h>

#include <memory>

using namespace platform::detail;
using platform::WorkbookError;
using namespace wbtest;

namespace {

// Members are constructed in declaration order, so the zip bytes exist before the reader is built
// from them, and the budget and reader exist before the workbook documents take them; reordering
// the fields would hand unbuilt objects to those constructors.
struct OpenBook {
    explicit OpenBook(const Parts& parts) : bytes(zipBytes(parts)), package(bytes), workbook(package, budget) {}
    QByteArray bytes;
    MemoryBudget budget{false};
    PackageReader package;
    WorkbookDocuments workbook;

    // The changed parts by name.
    std::map<std::string, std::string> changed() const
    {
        // collectChanged reports each edited part under its zip index; the loop re-keys the parts
        // by name so that tests can look them up by path.
        std::map<zip_int64_t, std::pair<std::string, std::string>> replaced;
        workbook.collectChanged(replaced);
        std::map<std::string, std::string> byName;
        for (const auto& [index, part] : replaced)
            byName[part.first] = part.second;
        return byName;
    }
};

// The styles hold one font and one cell format, so a bold format added to them takes index 1 for
// both the font and the xf, as the bold-format test expects.
const std::string kStyles = std::string("<styleSheet xmlns=\"") + kMainNs
    + "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"맑은 고딕\"/></font></fonts>"
      "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs></styleSheet>";

} // namespace

TEST(MergeParts, TheSheetsAsTheWorkbookListsThem)
{
    // The third entry is the chartsheet part, which partsOfType later finds under the chartsheet
    // content type.
    Parts parts = workbookOf({{"목록", worksheet("")}, {"ResultSheet", worksheet(""), "", "hidden"}, {"차트", "<chartsheet/>", "", "", true}});
    // A prefixed workbook part whose relationship targets are absolute.
    parts["xl/workbook.xml"] = std::string("<x:workbook xmlns:x=\"") + kMainNs + "\" xmlns:rel=\"" + kRelNs
        + "\"><x:sheets><x:sheet name=\"목록\" sheetId=\"4\" rel:id=\"rId1\"/>"
          "<x:sheet name=\"ResultSheet\" sheetId=\"9\" state=\"hidden\" rel:id=\"rId2\"/>"
          "<x:sheet name=\"차트\" sheetId=\"2\" rel:id=\"rId3\"/></x:sheets></x:workbook>";
    // The relationship of sheet2 is rewritten with an absolute target; 30 is the length of the
    // quoted relative target being replaced, and the sheet must still resolve to the part name
    // without the leading slash.
    std::string& rels = parts["xl/_rels/workbook.xml.rels"];
    rels.replace(rels.find("Target=\"worksheets/sheet2.xml\""), 30, "Target=\"/xl/worksheets/sheet2.xml\"");
    OpenBook book(parts);
    const std::vector<SheetEntry>& sheets = book.workbook.sheets();
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, QStringLiteral("목록"));
    // The sheetId comes from the workbook's attribute, not from the sheet's position in the list.
    EXPECT_EQ(sheets[0].sheetId, 4);
    EXPECT_EQ(sheets[0].relId, "rId1");
    EXPECT_TRUE(sheets[0].worksheet);
    EXPECT_FALSE(sheets[0].hidden);
    EXPECT_EQ(sheets[1].part, "xl/worksheets/sheet2.xml");
    EXPECT_EQ(sheets[1].entry, "xl/worksheets/sheet2.xml");
    EXPECT_TRUE(sheets[1].hidden);
    EXPECT_FALSE(sheets[2].worksheet);
    // Names match regardless of case, and -1 is returned when no sheet has the name.
    EXPECT_EQ(book.workbook.sheetNamed(QStringLiteral("resultSHEET")), 1);
    EXPECT_EQ(book.workbook.sheetNamed(QStringLiteral("없음")), -1);
    EXPECT_EQ(book.workbook.partsOfType("application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml"),
              std::vector<std::string>({"xl/worksheets/sheet3.xml"}));

    // A sheet added gets a part, relationship id and sheet id not yet used; the namespace of
    // the relationship id is the workbook's own.
    const WorkbookDocuments::AddedSheet added = book.workbook.addSheet(QStringLiteral("새 시트"));
    // Parts sheet1 to sheet3 and ids rId1 to rId3 are taken, so the next free ones are used.
    EXPECT_EQ(added.part, "xl/worksheets/sheet4.xml");
    EXPECT_EQ(added.relId, "rId4");
    const auto changed = book.changed();
    // The sheetId is 10, one past the highest existing id of 9, not the count of sheets plus one;
    // the x: and rel: prefixes of the workbook are kept.
    expectContains(changed.at("xl/workbook.xml"), {"<x:sheet name=\"새 시트\" sheetId=\"10\" rel:id=\"rId4\"/>"});
    expectContains(changed.at("xl/_rels/workbook.xml.rels"),
                   {"<Relationship Id=\"rId4\" Type=\"" + std::string(kRelNs) + "/worksheet\" Target=\"worksheets/sheet4.xml\"/>"});
    expectContains(changed.at("[Content_Types].xml"),
                   {"<Override PartName=\"/xl/worksheets/sheet4.xml\" "
                    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"});
}

TEST(MergeParts, AWorkbookWithoutAConsistentListOfSheetsIsRefused)
{
    // Each case starts from a valid one-sheet workbook and applies a single change that breaks it.
    auto with = [](const std::function<void(Parts&)>& change) {
        Parts parts = workbookOf({{"목록", worksheet("")}});
        change(parts);
        return parts;
    };
    const struct {
        const char* what;
        Parts parts;
    } cases[] = {
        {"no package relationships", with([](Parts& p) { p.erase("_rels/.rels"); })},
        {"no main part named", with([](Parts& p) { p["_rels/.rels"] = "<Relationships/>"; })},
        {"a main part that is no workbook", with([](Parts& p) { p["xl/workbook.xml"] = "<worksheet/>"; })},
        {"no workbook relationships", with([](Parts& p) { p.erase("xl/_rels/workbook.xml.rels"); })},
        {"a sheet without its relationship",
         with([](Parts& p) { p["xl/_rels/workbook.xml.rels"] = "<Relationships/>"; })},
        {"a missing sheet part", with([](Parts& p) { p.erase("xl/worksheets/sheet1.xml"); })},
        {"no sheets", with([](Parts& p) {
             // Everything from <sheets> up to </sheets> is replaced with a bare <sheets>, which
             // leaves an empty sheet list.
             std::string& wb = p["xl/workbook.xml"];
             wb.replace(wb.find("<sheets>"), wb.find("</sheets>") - wb.find("<sheets>"), "<sheets>");
         })},
        {"no content types", with([](Parts& p) { p.erase("[Content_Types].xml"); })},
        {"a malformed workbook part", with([](Parts& p) { p["xl/workbook.xml"] = "<workbook><sheets>"; })},
    };
    // Every broken package must be refused by the constructor itself; the case name is added to
    // the failure message.
    for (const auto& c : cases) {
        const QByteArray bytes = zipBytes(c.parts);
        PackageReader package(bytes);
        MemoryBudget budget(false);
        EXPECT_THROW(WorkbookDocuments(package, budget), WorkbookError) << c.what;
    }
}

TEST(MergeParts, NamesCalculationAndTheCalculationChain)
{
    // The view points at sheet 2 of a one-sheet book; selectSheet(0) must reset both firstSheet
    // and activeTab.
    Parts parts = workbookOf({{"ResultSheet", worksheet("")}},
                             "<bookViews><workbookView firstSheet=\"2\" activeTab=\"2\"/></bookViews>");
    std::string& wb = parts["xl/workbook.xml"];
    // The extLst after definedNames checks where calcPr is placed: between the two, as the
    // expected output shows.
    wb.insert(wb.find("</workbook>"),
              "<definedNames><definedName name=\"a\">ResultSheet!$A$1:$B$2</definedName>"
              "<definedName name=\"b\">Other!$A$1</definedName></definedNames><extLst/>");
    parts["xl/calcChain.xml"] = std::string("<calcChain xmlns=\"") + kMainNs + "\"><c r=\"A1\" i=\"1\"/></calcChain>";
    std::string& rels = parts["xl/_rels/workbook.xml.rels"];
    rels.insert(rels.find("</Relationships>"), "<Relationship Id=\"rId9\" Type=\"" + std::string(kRelNs)
                                                   + "/calcChain\" Target=\"calcChain.xml\"/>");
    std::string& types = parts["[Content_Types].xml"];
    types.insert(types.find("</Types>"), "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
                                         "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
    OpenBook book(parts);
    // The shift is for the sheet named in a different case: A1:B2 on that sheet moves down 3 rows
    // to A4:B5, and the name pointing at Other stays as it is.
    book.workbook.shiftDefinedNames(RowShift(QStringLiteral("resultsheet"), 3, false));
    book.workbook.setFullCalcOnLoad();
    std::vector<zip_int64_t> removed;
    // dropCalcChain appends the zip index of each part it removes. The checks below show that the
    // part's relationship and content-type override are dropped as well.
    book.workbook.dropCalcChain(removed);
    book.workbook.selectSheet(0);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(book.package.nameAt(removed[0]), "xl/calcChain.xml");
    const auto changed = book.changed();
    expectContains(changed.at("xl/workbook.xml"),
                   {"<workbookView firstSheet=\"0\" activeTab=\"0\"/>", ">ResultSheet!$A$4:$B$5<", ">Other!$A$1<",
                    "</definedNames><calcPr fullCalcOnLoad=\"1\"/><extLst/>"});
    EXPECT_EQ(changed.at("xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    EXPECT_EQ(changed.at("[Content_Types].xml").find("calcChain"), std::string::npos);
    // Nothing touched the styles, so they are not reported as changed.
    EXPECT_FALSE(changed.count("xl/styles.xml"));

    // An existing calculation element only gains the attribute; nothing else changes then.
    Parts calculated = workbookOf({{"S", worksheet("")}}, "");
    // The workbook already has a calcPr element, so setFullCalcOnLoad must add to it rather than
    // insert a second one.
    calculated["xl/workbook.xml"].insert(calculated["xl/workbook.xml"].find("</workbook>"), "<calcPr calcId=\"191029\"/>");
    OpenBook other(calculated);
    other.workbook.setFullCalcOnLoad();
    std::vector<zip_int64_t> none;
    other.workbook.dropCalcChain(none);
    EXPECT_TRUE(none.empty());
    const auto changedOther = other.changed();
    expectContains(changedOther.at("xl/workbook.xml"), {"<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>"});
    // With no calc chain to drop, the relationships and content types stay unchanged, and only the
    // workbook part is reported.
    EXPECT_EQ(changedOther.size(), 1u);
}

TEST(MergeParts, TheBoldHeaderFormatIsFoundOrAdded)
{
    OpenBook book(workbookOf({{"S", worksheet("")}}, "", kStyles));
    // boldFormat answers a cell-format index; the first call adds the bold font and an xf that
    // uses it.
    EXPECT_EQ(book.workbook.boldFormat(), 1);
    // The second call has to find the format written by the first call.
    EXPECT_EQ(book.workbook.boldFormat(), 1); // found again, not added twice
    const std::string styles = book.changed().at("xl/styles.xml");
    expectContains(styles, {"<fonts count=\"2\">", "<font><b/><sz val=\"11\"/><name val=\"맑은 고딕\"/></font>",
                            "<cellXfs count=\"2\">",
                            "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"});

    // Written once, the format is there for the next export.
    std::string withBold = kStyles;
    // These steps build, by hand, styles that already hold the bold font and xf, as if an earlier
    // export had written them.
    withBold.replace(withBold.find("<fonts count=\"1\">"), 17, "<fonts count=\"2\">");
    withBold.insert(withBold.find("</fonts>"), "<font><b/><sz val=\"11\"/><name val=\"맑은 고딕\"/></font>");
    withBold.replace(withBold.find("<cellXfs count=\"1\">"), 18, "<cellXfs count=\"2\">");
    withBold.insert(withBold.find("</cellXfs>"), "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>");
    OpenBook again(workbookOf({{"S", worksheet("")}}, "", withBold));
    EXPECT_EQ(again.workbook.boldFormat(), 1);
    EXPECT_FALSE(again.changed().count("xl/styles.xml"));

    OpenBook plain(workbookOf({{"S", worksheet("")}}));
    // Without the styles given, no bold format is found and -1 is answered.
    EXPECT_EQ(plain.workbook.boldFormat(), -1);
}

// A document takes many times the bytes of its part; what it would take is counted before
// it is built, so a small part of many tiny elements cannot take the machine's memory.
TEST(MergeParts, APartIsReadAsADocumentOnlyWithinTheBudget)
{
    // About 3 million empty elements make roughly 12 MB of text, so the document would cost far
    // more than the part's bytes; reserving first avoids repeated reallocation while it is built.
    std::string flood = std::string("<styleSheet xmlns=\"") + kMainNs + "\"><fonts>";
    flood.reserve(flood.size() + 3'000'000 * 4 + 64);
    for (int i = 0; i < 3'000'000; ++i)
        flood += "<x/>";
    flood += "</fonts></styleSheet>";
    const Parts parts = workbookOf({{"S", worksheet("")}}, "", flood);
    const QByteArray bytes = zipBytes(parts);
    PackageReader package(bytes);
    MemoryBudget budget(false);
    pugi::xml_document doc;
    // The load is refused with MemoryBudgetExceeded, and the document is left empty.
    EXPECT_THROW(loadDocument(package, "xl/styles.xml", doc, budget), MemoryBudgetExceeded);
    EXPECT_FALSE(doc.document_element());

    MemoryBudget fresh(false);
    // A load that succeeds is charged to the budget, so the room left drops.
    const std::int64_t before = fresh.room();
    loadDocument(package, "xl/workbook.xml", doc, fresh);
    EXPECT_LT(fresh.room(), before);
    EXPECT_EQ(std::string(doc.document_element().name()), "workbook");
    // A part the package lacks raises WorkbookError, not a budget error.
    EXPECT_THROW(loadDocument(package, "xl/missing.xml", doc, fresh), WorkbookError);
}
