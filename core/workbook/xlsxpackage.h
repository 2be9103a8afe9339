// Internal: the parts of an .xlsx package: the zip read from memory under the reader's
// limits, part relationships, the workbook's list of sheets, parts streamed through the
// XML parser as they are unpacked (for the reader, whatever their size), and small XML
// parts as documents (for the export, which edits them).
#pragma once

#include "core/workbook/workbook.h"
#include "core/workbook/xmlpart.h"

#include <QByteArray>

#include <pugixml.hpp>
#include <zip.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

// A part that would unpack beyond kMaxPartBytes, or the parts read beyond kMaxTotalBytes.
class PartsTooLarge : public WorkbookError {
public:
    using WorkbookError::WorkbookError;
};

// A zip package read from memory. Parts are found without regard to case; what is unpacked
// counts against the reader's limits, each part once however often it is opened.
class PackageReader {
public:
    // Throws WorkbookError for bytes that are no consistent zip.
    explicit PackageReader(const QByteArray& bytes);
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    zip_int64_t find(const std::string& name) const; // -1 when missing
    zip_int64_t entryCount() const;
    std::string nameAt(zip_int64_t index) const;      // as stored
    bool encrypted(zip_int64_t index) const;
    // The size the part declares it unpacks to.
    std::uint64_t unpackedSize(zip_int64_t index) const;

    // The part as it is unpacked, its size checked against the one declared.
    XmlSource open(zip_int64_t index);
    std::string read(zip_int64_t index);

private:
    QByteArray bytes_; // zip reads from this buffer
    zip_t* zip_ = nullptr;
    std::uint64_t unpacked_ = 0;
    std::set<zip_int64_t> counted_; // the parts in unpacked_
};

struct Relationship {
    std::string id;
    std::string type;
    std::string target; // the part, resolved; empty for an external target
    bool external = false;
};

std::string directoryOf(const std::string& part);  // "xl/" for "xl/workbook.xml"
std::string relsPartOf(const std::string& part);   // "xl/_rels/workbook.xml.rels"
// A relationship target as a part name (no leading "/"); empty when it leaves the package.
std::string resolveTarget(const std::string& fromDir, const std::string& target);
std::vector<Relationship> relationshipsOf(const pugi::xml_document& rels, const std::string& sourcePart);

class MemoryBudget;

// Streams the part through the XML parser to content as it is unpacked (readXmlPart).
// Throws WorkbookError when the package has no such part.
void streamPart(PackageReader& package, const std::string& part, XmlPartContent& content, MemoryBudget& budget);

// The internal relationships of a part ("" for the package's own) by id, read as the
// relationships part streams; empty when the part has none. What they take counts against
// budget; a target that leaves the package throws WorkbookError.
std::map<std::string, Relationship> readRelationships(PackageReader& package, const std::string& part,
                                                      MemoryBudget& budget);

struct WorkbookSheet {
    std::string name;
    std::string relationshipId;
    std::string part;       // empty when the id names no relationship of the workbook part
    bool worksheet = false; // not a chart sheet or dialog sheet
};

// What the workbook part says of the workbook, and where its shared parts are.
struct WorkbookParts {
    std::string workbookPart;                          // normally "xl/workbook.xml"
    std::map<std::string, Relationship> relationships; // of the workbook part
    std::vector<WorkbookSheet> sheets;                 // in the workbook's order
    bool date1904 = false;
    std::string sharedStringsPart;                     // empty when the package has none
    std::string stylesPart;                            // empty when the package has none
};

// Read as the parts stream. Throws WorkbookError when the package has no workbook part.
// What is kept counts against budget.
WorkbookParts readWorkbookParts(PackageReader& package, MemoryBudget& budget);

// Names in parts that may write their elements with a prefix ("x:sheet"); localName is
// the reader's (xmlpart.h).
std::string prefixOf(const pugi::xml_node& node); // "x:" or ""
pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view local);

// A small part as a document, kept as written as far as a document can (comments,
// processing instructions, blanks), and back.
void parseXml(pugi::xml_document& doc, const std::string& text, const std::string& part);
std::string savedXml(const pugi::xml_document& doc);

} // namespace platform::detail
