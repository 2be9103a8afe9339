// Export into an existing workbook, step 4: the small parts that list the sheets and their
// formats (the workbook part, its relationships, the content types, the styles), read and
// edited as pugixml documents within the export's memory budget.
#include "core/workbook/xlsxmerge.h"

#include "core/workbook/xmlpart.h"

#include <algorithm>
#include <sstream>

namespace platform::detail {

namespace {

// Counts what a part's document will hold while the bounded reader of parts reads it.
class DocumentCount : public XmlPartContent {
public:
    std::int64_t elements = 0;
    std::int64_t attributes = 0;

    Inside startElement(int, std::string_view, const XmlAttributes& a) override
    {
        ++elements;
        a.forEach([this](const char*, const char*) { ++attributes; });
        return Inside::Elements;
    }
};

// What a pugixml document takes: its own copy of the text, a node for every element and
// for every text between elements, and a record for every attribute.
constexpr std::int64_t kNodesPerElement = 2;
constexpr std::int64_t kNodeBytes = 64;
constexpr std::int64_t kAttributeBytes = 48;

const char* const kWorksheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

} // namespace

void loadDocument(PackageReader& package, const std::string& part, pugi::xml_document& doc, MemoryBudget& budget)
{
    const zip_int64_t index = package.find(part);
    if (index < 0)
        throw WorkbookError("missing part " + part);
    DocumentCount count;
    std::int64_t bytes = 0;
    const XmlSource source = package.open(index);
    readXmlPart(
        part,
        [&](char* buffer, std::size_t size) {
            const std::size_t n = source(buffer, size);
            bytes += static_cast<std::int64_t>(n);
            return n;
        },
        count, budget);
    budget.charge(2 * bytes + count.elements * kNodesPerElement * kNodeBytes + count.attributes * kAttributeBytes);
    parseXml(doc, package.read(index), part);
}

WorkbookDocuments::WorkbookDocuments(PackageReader& package, MemoryBudget& budget)
    : package_(package), budget_(budget)
{
    // The main part through the package relationships.
    pugi::xml_document rootRels;
    load("_rels/.rels", rootRels);
    for (const Relationship& rel : relationshipsOf(rootRels, "")) {
        if (rel.type.ends_with("/officeDocument") && !rel.external) {
            workbookPart_ = rel.target;
            break;
        }
    }
    if (workbookPart_.empty())
        throw WorkbookError("no workbook part");
    load(workbookPart_, workbook_);
    const pugi::xml_node root = workbook_.document_element();
    if (localName(root.name()) != "workbook")
        throw WorkbookError("main part is not a workbook");
    const std::string rootPrefix = prefixOf(root);
    const std::string mainNsAttribute =
        rootPrefix.empty() ? "xmlns" : "xmlns:" + rootPrefix.substr(0, rootPrefix.size() - 1);
    mainNs_ = root.attribute(mainNsAttribute.c_str()).value();
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        if (name.substr(0, 6) == "xmlns:" && std::string_view(a.value()).ends_with("relationships")) {
            relNs_ = a.value();
            relPrefix_ = std::string(name.substr(6));
        }
    }
    if (mainNs_.empty())
        mainNs_ = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    if (relNs_.empty())
        relNs_ = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

    relsPart_ = relsPartOf(workbookPart_);
    load(relsPart_, rels_);
    readSheets();
    load("[Content_Types].xml", contentTypes_);
}

void WorkbookDocuments::load(const std::string& part, pugi::xml_document& doc)
{
    loadDocument(package_, part, doc, budget_);
}

void WorkbookDocuments::readSheets()
{
    const std::vector<Relationship> rels = relationshipsOf(rels_, workbookPart_);
    auto relation = [&](const std::string& id) -> const Relationship* {
        for (const Relationship& r : rels) {
            if (r.id == id)
                return &r;
        }
        return nullptr;
    };
    for (const Relationship& r : rels) {
        if (r.type.ends_with("/styles") && !r.external)
            stylesPart_ = r.target;
        if (r.type.ends_with("/calcChain") && !r.external)
            calcChain_ = r;
    }

    const pugi::xml_node sheets = childNamed(workbook_.document_element(), "sheets");
    for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || localName(s.name()) != "sheet")
            continue;
        SheetEntry sheet;
        sheet.name = QString::fromUtf8(s.attribute("name").value());
        sheet.sheetId = s.attribute("sheetId").as_llong();
        // The first prefixed id, as the reader takes it: the sheet is read back by this id.
        for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
            if (localName(a.name()) == "id" && std::string_view(a.name()).find(':') != std::string_view::npos) {
                sheet.relId = a.value();
                break;
            }
        }
        const std::string_view state = s.attribute("state").value();
        sheet.hidden = state == "hidden" || state == "veryHidden";
        const Relationship* rel = relation(sheet.relId);
        if (!rel || rel->external || rel->target.empty())
            throw WorkbookError("sheet without a valid relationship: " + sheet.name.toStdString());
        sheet.part = rel->target;
        sheet.worksheet = rel->type.ends_with("/worksheet");
        sheet.index = package_.find(sheet.part);
        if (sheet.index < 0)
            throw WorkbookError("missing sheet part " + sheet.part);
        sheet.entry = package_.nameAt(sheet.index);
        sheets_.push_back(std::move(sheet));
    }
    if (sheets_.empty())
        throw WorkbookError("workbook without sheets");
}

int WorkbookDocuments::sheetNamed(const QString& name) const
{
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

std::vector<std::string> WorkbookDocuments::partsOfType(std::string_view type) const
{
    std::vector<std::string> parts;
    for (pugi::xml_node o = contentTypes_.document_element().first_child(); o; o = o.next_sibling()) {
        if (localName(o.name()) != "Override" || std::string_view(o.attribute("ContentType").value()) != type)
            continue;
        const std::string part = resolveTarget("", o.attribute("PartName").value());
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

bool WorkbookDocuments::structureLocked() const
{
    // An empty <workbookProtection/> (one spreadsheet program writes it into every
    // workbook) locks nothing.
    const pugi::xml_node protection = childNamed(workbook_.document_element(), "workbookProtection");
    return protection && isXmlTrue(protection.attribute("lockStructure").value());
}

void WorkbookDocuments::shiftDefinedNames(const RowShift& shift)
{
    for (pugi::xml_node n = childNamed(workbook_.document_element(), "definedNames").first_child(); n;
         n = n.next_sibling()) {
        if (localName(n.name()) != "definedName")
            continue;
        std::string moved;
        if (shift.formula(n.text().get(), moved))
            n.text().set(moved.c_str());
    }
}

void WorkbookDocuments::setFullCalcOnLoad()
{
    pugi::xml_node root = workbook_.document_element();
    pugi::xml_node calc = childNamed(root, "calcPr");
    if (!calc) {
        // In its place among the workbook's elements.
        static const std::vector<std::string_view> later = {
            "oleSize", "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes",
            "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};
        pugi::xml_node before;
        for (pugi::xml_node c = root.first_child(); c && !before; c = c.next_sibling()) {
            if (c.type() == pugi::node_element && std::find(later.begin(), later.end(), localName(c.name())) != later.end())
                before = c;
        }
        const std::string name = prefixOf(root) + "calcPr";
        calc = before ? root.insert_child_before(name.c_str(), before) : root.append_child(name.c_str());
    }
    if (!calc.attribute("fullCalcOnLoad"))
        calc.append_attribute("fullCalcOnLoad");
    calc.attribute("fullCalcOnLoad").set_value("1");
}

void WorkbookDocuments::dropCalcChain(std::vector<zip_int64_t>& removed)
{
    if (!calcChain_)
        return;
    const zip_int64_t index = package_.find(calcChain_->target);
    if (index >= 0)
        removed.push_back(index);
    pugi::xml_node rels = rels_.document_element();
    for (pugi::xml_node r = rels.first_child(); r; r = r.next_sibling()) {
        if (std::string_view(r.attribute("Id").value()) == calcChain_->id) {
            rels.remove_child(r);
            break;
        }
    }
    pugi::xml_node types = contentTypes_.document_element();
    for (pugi::xml_node o = types.first_child(); o; o = o.next_sibling()) {
        if (localName(o.name()) == "Override"
            && QString::fromStdString(resolveTarget("", o.attribute("PartName").value()))
                    .compare(QString::fromStdString(calcChain_->target), Qt::CaseInsensitive)
                == 0) {
            types.remove_child(o);
            break;
        }
    }
    relsChanged_ = contentTypesChanged_ = true;
}

WorkbookDocuments::AddedSheet WorkbookDocuments::addSheet(const QString& name)
{
    // A free part name beside the workbook, a free relationship id and sheet id.
    AddedSheet added;
    for (int n = 1; added.part.empty(); ++n) {
        const std::string candidate = directoryOf(workbookPart_) + "worksheets/sheet" + std::to_string(n) + ".xml";
        if (package_.find(candidate) < 0 && package_.find(relsPartOf(candidate)) < 0)
            added.part = candidate;
    }
    pugi::xml_node rels = rels_.document_element();
    for (int n = 1; added.relId.empty(); ++n) {
        const std::string candidate = "rId" + std::to_string(n);
        bool used = false;
        for (pugi::xml_node r = rels.first_child(); r && !used; r = r.next_sibling())
            used = std::string_view(r.attribute("Id").value()) == candidate;
        if (!used)
            added.relId = candidate;
    }
    long long sheetId = 0;
    for (const SheetEntry& s : sheets_)
        sheetId = std::max(sheetId, s.sheetId);
    ++sheetId;

    pugi::xml_node sheets = childNamed(workbook_.document_element(), "sheets");
    pugi::xml_node entry = sheets.append_child((prefixOf(sheets) + "sheet").c_str());
    entry.append_attribute("name").set_value(name.toUtf8().constData());
    entry.append_attribute("sheetId").set_value(sheetId);
    if (relPrefix_.empty()) {
        entry.append_attribute("xmlns:r").set_value(relNs_.c_str());
        entry.append_attribute("r:id").set_value(added.relId.c_str());
    } else {
        entry.append_attribute((relPrefix_ + ":id").c_str()).set_value(added.relId.c_str());
    }

    pugi::xml_node rel = rels.append_child((prefixOf(rels) + "Relationship").c_str());
    rel.append_attribute("Id").set_value(added.relId.c_str());
    rel.append_attribute("Type").set_value((relNs_ + "/worksheet").c_str());
    const std::string relative = added.part.substr(directoryOf(workbookPart_).size());
    rel.append_attribute("Target").set_value(relative.c_str());

    pugi::xml_node types = contentTypes_.document_element();
    pugi::xml_node type = types.append_child((prefixOf(types) + "Override").c_str());
    type.append_attribute("PartName").set_value(("/" + added.part).c_str());
    type.append_attribute("ContentType").set_value(kWorksheetType);
    relsChanged_ = contentTypesChanged_ = true;
    return added;
}

void WorkbookDocuments::selectSheet(int index)
{
    for (pugi::xml_node v = childNamed(workbook_.document_element(), "bookViews").first_child(); v;
         v = v.next_sibling()) {
        if (localName(v.name()) != "workbookView")
            continue;
        if (index != 0 || v.attribute("activeTab")) {
            if (!v.attribute("activeTab"))
                v.append_attribute("activeTab");
            v.attribute("activeTab").set_value(index);
        }
        if (pugi::xml_attribute first = v.attribute("firstSheet"); first && first.as_int() > index)
            first.set_value(index);
    }
}

int WorkbookDocuments::boldFormat()
{
    if (stylesPart_.empty() || package_.find(stylesPart_) < 0)
        return -1;
    if (!styles_.document_element())
        load(stylesPart_, styles_);
    const pugi::xml_node root = styles_.document_element();
    pugi::xml_node fonts = childNamed(root, "fonts");
    pugi::xml_node cellXfs = childNamed(root, "cellXfs");
    const pugi::xml_node defaultFont = childNamed(fonts, "font");
    if (!fonts || !cellXfs || !defaultFont)
        return -1;

    pugi::xml_document scratch;
    pugi::xml_node bold = scratch.append_copy(defaultFont);
    if (!childNamed(bold, "b"))
        bold.prepend_child((prefixOf(bold) + "b").c_str());
    auto text = [](const pugi::xml_node& n) {
        std::ostringstream s;
        n.print(s, "", pugi::format_raw);
        return s.str();
    };
    const std::string boldText = text(bold);
    int fontId = -1;
    int count = 0;
    for (pugi::xml_node f = fonts.first_child(); f; f = f.next_sibling()) {
        if (localName(f.name()) != "font")
            continue;
        if (fontId < 0 && text(f) == boldText)
            fontId = count;
        ++count;
    }
    if (fontId < 0) {
        fonts.append_copy(bold);
        fontId = count++;
        if (fonts.attribute("count"))
            fonts.attribute("count").set_value(count);
        stylesChanged_ = true;
    }

    auto zeroOrAbsent = [](const pugi::xml_node& n, const char* name) {
        return !n.attribute(name) || std::string_view(n.attribute(name).value()) == "0";
    };
    int xfId = -1;
    count = 0;
    for (pugi::xml_node x = cellXfs.first_child(); x; x = x.next_sibling()) {
        if (localName(x.name()) != "xf")
            continue;
        if (xfId < 0 && x.attribute("fontId").as_int(-1) == fontId && zeroOrAbsent(x, "numFmtId")
            && zeroOrAbsent(x, "fillId") && zeroOrAbsent(x, "borderId") && zeroOrAbsent(x, "xfId") && !x.first_child())
            xfId = count;
        ++count;
    }
    if (xfId < 0) {
        pugi::xml_node x = cellXfs.append_child((prefixOf(cellXfs) + "xf").c_str());
        x.append_attribute("numFmtId").set_value(0);
        x.append_attribute("fontId").set_value(fontId);
        x.append_attribute("fillId").set_value(0);
        x.append_attribute("borderId").set_value(0);
        x.append_attribute("xfId").set_value(0);
        x.append_attribute("applyFont").set_value(1);
        xfId = count++;
        if (cellXfs.attribute("count"))
            cellXfs.attribute("count").set_value(count);
        stylesChanged_ = true;
    }
    return xfId;
}

void WorkbookDocuments::collectChanged(std::map<zip_int64_t, std::pair<std::string, std::string>>& replaced) const
{
    auto put = [&](const std::string& part, const pugi::xml_document& doc) {
        const zip_int64_t index = package_.find(part);
        replaced[index] = {package_.nameAt(index), savedXml(doc)};
    };
    put(workbookPart_, workbook_);
    if (relsChanged_)
        put(relsPart_, rels_);
    if (contentTypesChanged_)
        put("[Content_Types].xml", contentTypes_);
    if (stylesChanged_)
        put(stylesPart_, styles_);
}

} // namespace platform::detail
