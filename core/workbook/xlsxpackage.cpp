/*
 * Opens an .xlsx zip held in memory with libzip and hands out its parts as pull-style XmlSource
 * readers that enforce a per-part limit and a total limit on unpacked bytes. Relationship targets
 * are resolved to package-relative part names. readWorkbookParts reads the package's own
 * relationships to find the workbook part, then that part's relationships, and then streams the
 * workbook part to collect sheets and date1904. The relationships must be in place before
 * WorkbookContent runs, because sheet lookup consults them. The last helpers parse and save small
 * parts as pugixml documents for editing.
 */
#include "core/workbook/xlsxpackage.h"

#include "core/workbook/xlsxreader.h"

#include <QDir>
#include <QUrl>

#include <memory>
#include <sstream>

namespace platform::detail {

// The source reads from the member bytes_, not from the argument. A freep of 0 leaves that memory
// to the QByteArray, which lives as long as the reader.
PackageReader::PackageReader(const QByteArray& bytes)
    : bytes_(bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes_.constData(), zip_uint64_t(bytes_.size()), 0, &error);
    if (source)
        zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // zip_open_from_source takes the source only on success. On failure the source still belongs
    // to this code and is freed here, and error is finalised before the throw.
    if (!zip_) {
        const std::string reason = zip_error_strerror(&error);
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        throw WorkbookError("not a valid zip package: " + reason);
    }
    zip_error_fini(&error);
}

PackageReader::~PackageReader()
{
    // zip_discard closes without writing anything back, which fits the read-only open.
    zip_discard(zip_);
}

zip_int64_t PackageReader::find(const std::string& name) const
{
    // ZIP_FL_NOCASE lets "XL/Workbook.xml" match "xl/workbook.xml". A negative result means no
    // such entry.
    return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
}

zip_int64_t PackageReader::entryCount() const
{
    return zip_get_num_entries(zip_, 0);
}

std::string PackageReader::nameAt(zip_int64_t index) const
{
    const char* name = zip_get_name(zip_, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    // An index that names no entry gives an empty string rather than a crash on a null pointer.
    return name ? name : std::string();
}

bool PackageReader::encrypted(zip_int64_t index) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    // When the stat fails or reports no encryption method, the part counts as not encrypted.
    return zip_stat_index(zip_, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD)
        && st.encryption_method != ZIP_EM_NONE;
}

std::uint64_t PackageReader::unpackedSize(zip_int64_t index) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw WorkbookError("cannot inspect part " + nameAt(index));
    return st.size;
}

XmlSource PackageReader::open(zip_int64_t index)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw WorkbookError("cannot inspect part " + nameAt(index));
    // counted_ makes each part charge unpacked_ only once. For example, with limits of 100 and
    // unpacked_ at 90, a new 20-byte part throws, but reopening an already counted part passes the
    // total check. The per-part check still applies on every open.
    const bool counted = counted_.count(index) > 0;
    if (st.size > kMaxPartBytes || (!counted && unpacked_ + st.size > kMaxTotalBytes))
        throw PartsTooLarge("part " + nameAt(index) + " too large when unpacked");
    // The size is charged before the file is opened, so a part whose open then fails still counts.
    if (!counted) {
        unpacked_ += st.size;
        counted_.insert(index);
    }
    zip_file_t* file = zip_fopen_index(zip_, zip_uint64_t(index), 0);
    if (!file)
        throw WorkbookError("cannot open part " + nameAt(index) + ": " + zip_strerror(zip_));
    // Stream is held by a shared_ptr in the returned lambda. Copies of the XmlSource therefore
    // read one file, which is closed when the last copy goes.
    struct Stream {
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file;
        std::string name;
        zip_uint64_t size;
        zip_uint64_t read = 0;
    };
    auto stream = std::make_shared<Stream>(Stream{{file, zip_fclose}, nameAt(index), st.size});
    return [stream](char* buffer, std::size_t size) -> std::size_t {
        const zip_int64_t n = zip_fread(stream->file.get(), buffer, size);
        if (n < 0)
            throw WorkbookError("cannot unpack part " + stream->name + ": " + zip_file_strerror(stream->file.get()));
        stream->read += zip_uint64_t(n);
        // The declared size is enforced while reading. A byte beyond it throws at once, and an end
        // of data (n == 0) before reaching it throws too, so the limits checked in open bound what
        // is really produced.
        if (stream->read > stream->size || (n == 0 && stream->read < stream->size))
            throw WorkbookError("part " + stream->name + " does not match its declared size");
        return std::size_t(n);
    };
}

std::string PackageReader::read(zip_int64_t index)
{
    const XmlSource source = open(index);
    std::string out;
    char buffer[64 * 1024];
    // The loop stops when the source returns 0, the end of the part.
    for (std::size_t n; (n = source(buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    return out;
}

std::string directoryOf(const std::string& part)
{
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string relsPartOf(const std::string& part)
{
    // For "xl/workbook.xml" this gives "xl/_rels/workbook.xml.rels". For "" it gives
    // "_rels/.rels", the package's own relationships.
    return directoryOf(part) + "_rels/" + part.substr(directoryOf(part).size()) + ".rels";
}

std::string resolveTarget(const std::string& fromDir, const std::string& target)
{
    // Percent escapes are decoded before joining, and a leading "/" makes the target relative to
    // the package root. For example, "../media/a.png" from "xl/drawings/" becomes
    // "xl/media/a.png".
    const QString decoded = QUrl::fromPercentEncoding(QByteArray::fromStdString(target));
    const QString joined = decoded.startsWith(QLatin1Char('/')) ? decoded.mid(1)
                                                                : QString::fromStdString(fromDir) + decoded;
    const QString clean = QDir::cleanPath(joined);
    // cleanPath keeps leading ".." segments that climb past the root. So "../../x" from "xl/"
    // becomes "../x", and an empty result is returned for it.
    if (clean.isEmpty() || clean == QLatin1String(".") || clean.startsWith(QLatin1String("..")))
        return {};
    return clean.toStdString();
}

std::vector<Relationship> relationshipsOf(const pugi::xml_document& relsPart, const std::string& sourcePart)
{
    std::vector<Relationship> rels;
    // Unlike RelationshipsContent, this keeps external relationships with an empty target and
    // keeps duplicate ids in document order. A target that leaves the package comes back empty
    // instead of throwing.
    for (pugi::xml_node r = relsPart.document_element().first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || localName(r.name()) != "Relationship")
            continue;
        Relationship rel{r.attribute("Id").value(), r.attribute("Type").value(), {}, false};
        rel.external = std::string_view(r.attribute("TargetMode").value()) == "External";
        if (!rel.external)
            rel.target = resolveTarget(directoryOf(sourcePart), r.attribute("Target").value());
        rels.push_back(std::move(rel));
    }
    return rels;
}

namespace {

// Kept strings count with their header, like the texts of a read.
void chargeKept(MemoryBudget& budget, const std::string& s)
{
    // Each kept string is charged 32 on top of its bytes.
    budget.charge(32 + static_cast<std::int64_t>(s.size()));
}

class RelationshipsContent : public XmlPartContent {
public:
    RelationshipsContent(const std::string& sourcePart, MemoryBudget& budget)
        : baseDir_(directoryOf(sourcePart)), budget_(budget)
    {
    }
    std::map<std::string, Relationship> relationships;

    // Depth 1 is the root, which is entered. Only Relationship elements at depth 2 are read, and
    // nothing below them is entered.
    Inside startElement(int depth, std::string_view name, const XmlAttributes& attributes) override
    {
        if (depth == 1)
            return Inside::Elements;
        if (depth != 2 || name != "Relationship")
            return Inside::Nothing;
        auto value = [&](std::string_view attribute) {
            const char* v = attributes.find(attribute);
            return v ? std::string(v) : std::string();
        };
        // External relationships and entries lacking Id or Target are dropped silently.
        if (value("TargetMode") == "External")
            return Inside::Nothing;
        std::string id = value("Id");
        const std::string target = value("Target");
        if (id.empty() || target.empty())
            return Inside::Nothing;
        Relationship rel{id, value("Type"), resolveTarget(baseDir_, target), false};
        // An escaping target throws here rather than being kept empty. The message quotes at most
        // 80 bytes of it.
        if (rel.target.empty())
            throw WorkbookError("relationship target outside the package: " + target.substr(0, 80));
        chargeKept(budget_, id);
        chargeKept(budget_, rel.type);
        chargeKept(budget_, rel.target);
        // A repeated id replaces the earlier entry, but its strings are charged again.
        relationships[std::move(id)] = std::move(rel);
        return Inside::Nothing;
    }

private:
    std::string baseDir_;
    MemoryBudget& budget_;
};

class WorkbookContent : public XmlPartContent {
public:
    WorkbookContent(WorkbookParts& parts, MemoryBudget& budget) : parts_(parts), budget_(budget) {}

    Inside startElement(int depth, std::string_view name, const XmlAttributes& attributes) override
    {
        if (depth == 1)
            return Inside::Elements;
        if (depth == 2) {
            // Only the first of each counts.
            if (name == "workbookPr" && !workbookPrSeen_) {
                workbookPrSeen_ = true;
                const char* flag = attributes.find("date1904");
                // A missing date1904 attribute leaves date1904 false.
                parts_.date1904 = flag && (sameText(flag, "1") || sameText(flag, "true"));
            } else if (name == "sheets" && !sheetsSeen_) {
                sheetsSeen_ = true;
                return Inside::Elements;
            }
            return Inside::Nothing;
        }
        if (depth == 3 && name == "sheet") {
            WorkbookSheet sheet;
            if (const char* n = attributes.find("name"))
                sheet.name = n;
            // The sheet's relationship id is the prefixed id attribute.
            if (const char* id = attributes.findPrefixed("id"))
                sheet.relationshipId = id;
            // An id missing from the workbook's relationships leaves part empty and worksheet
            // false.
            const auto it = parts_.relationships.find(sheet.relationshipId);
            if (it != parts_.relationships.end()) {
                sheet.part = it->second.target;
                sheet.worksheet = it->second.type.ends_with("/worksheet");
            }
            chargeKept(budget_, sheet.name);
            chargeKept(budget_, sheet.relationshipId);
            chargeKept(budget_, sheet.part);
            parts_.sheets.push_back(std::move(sheet));
        }
        return Inside::Nothing;
    }

private:
    WorkbookParts& parts_;
    MemoryBudget& budget_;
    bool workbookPrSeen_ = false;
    bool sheetsSeen_ = false;
};

} // namespace

void streamPart(PackageReader& package, const std::string& part, XmlPartContent& content, MemoryBudget& budget)
{
    // The lookup ignores case, and an absent part throws rather than streaming nothing.
    const zip_int64_t index = package.find(part);
    if (index < 0)
        throw WorkbookError("missing part " + part);
    readXmlPart(part, package.open(index), content, budget);
}

std::map<std::string, Relationship> readRelationships(PackageReader& package, const std::string& part,
                                                      MemoryBudget& budget)
{
    const std::string relsName = relsPartOf(part);
    // A part without a relationships part yields an empty map, not an error.
    if (package.find(relsName) < 0)
        return {};
    RelationshipsContent content(part, budget);
    streamPart(package, relsName, content, budget);
    return std::move(content.relationships);
}

WorkbookParts readWorkbookParts(PackageReader& package, MemoryBudget& budget)
{
    WorkbookParts parts;
    // The map is ordered by id, so the first officeDocument relationship by id wins.
    for (const auto& [id, rel] : readRelationships(package, "", budget)) {
        if (rel.type.ends_with("/officeDocument")) {
            parts.workbookPart = rel.target;
            break;
        }
    }
    // When no relationship names the workbook, the conventional location is tried, and it must
    // exist.
    if (parts.workbookPart.empty())
        parts.workbookPart = "xl/workbook.xml";
    if (package.find(parts.workbookPart) < 0)
        throw WorkbookError("missing workbook part " + parts.workbookPart);

    parts.relationships = readRelationships(package, parts.workbookPart, budget);
    WorkbookContent content(parts, budget);
    streamPart(package, parts.workbookPart, content, budget);

    // If several relationships share a type, the last one in id order wins.
    for (const auto& [id, rel] : parts.relationships) {
        if (rel.type.ends_with("/sharedStrings"))
            parts.sharedStringsPart = rel.target;
        else if (rel.type.ends_with("/styles"))
            parts.stylesPart = rel.target;
    }
    // Packages that leave out these relationships still keep the parts in their usual place.
    const std::string dir = directoryOf(parts.workbookPart);
    // The fallback applies only when no relationship named the part and a file of that name exists
    // beside the workbook part.
    if (parts.sharedStringsPart.empty() && package.find(dir + "sharedStrings.xml") >= 0)
        parts.sharedStringsPart = dir + "sharedStrings.xml";
    if (parts.stylesPart.empty() && package.find(dir + "styles.xml") >= 0)
        parts.stylesPart = dir + "styles.xml";
    return parts;
}

std::string prefixOf(const pugi::xml_node& node)
{
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    // "x:sheet" gives "x:", and "sheet" gives "".
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view local)
{
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        // Matching is by local name, so "x:sheet" and "sheet" both match "sheet". The first match
        // is returned, or a null node when there is none.
        if (c.type() == pugi::node_element && localName(c.name()) == local)
            return c;
    }
    return {};
}

// Declarations, comments, processing instructions and whitespace-only text are kept as nodes, so
// savedXml writes the part close to how it was read.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata;

void parseXml(pugi::xml_document& doc, const std::string& text, const std::string& part)
{
    // The text is always read as UTF-8.
    const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!result)
        throw WorkbookError("part " + part + ": " + result.description());
    // Text that parses but holds no element is refused.
    if (!doc.document_element())
        throw WorkbookError("part " + part + ": no root element");
}

std::string savedXml(const pugi::xml_document& doc)
{
    std::ostringstream out;
    // format_raw adds no indentation or newlines. format_no_declaration adds no declaration of its
    // own, but one kept by parseXml is written as a node of the document.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

} // namespace platform::detail
