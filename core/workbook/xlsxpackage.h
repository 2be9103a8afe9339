// Internal: the parts of an .xlsx package as the export reads them to edit it: the zip read
// from memory under the reader's limits, part relationships, and small XML parts as
// documents.
#pragma once

#include "core/workbook/workbook.h"
#include "core/workbook/xmlpartedit.h"

#include <QByteArray>

#include <pugixml.hpp>
#include <zip.h>

#include <cstdint>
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
// counts against the reader's limits.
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

    // The part as it is unpacked, its size checked against the one declared.
    XmlPartEditor::Source open(zip_int64_t index);
    std::string read(zip_int64_t index);

private:
    QByteArray bytes_; // zip reads from this buffer
    zip_t* zip_ = nullptr;
    std::uint64_t unpacked_ = 0;
};

// A copy of the package bytes with the content of one part replaced, made in memory.
QByteArray withPartReplaced(const QByteArray& package, const std::string& part, const std::string& content);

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

// Names in parts that may write their elements with a prefix ("x:sheet").
std::string_view localName(std::string_view name);
std::string prefixOf(const pugi::xml_node& node); // "x:" or ""
pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view local);

// A small part as a document, kept as written as far as a document can (comments,
// processing instructions, blanks), and back.
void parseXml(pugi::xml_document& doc, const std::string& text, const std::string& part);
std::string savedXml(const pugi::xml_document& doc);

} // namespace platform::detail
