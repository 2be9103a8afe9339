// Reader of .xlsx workbooks (Office Open XML in a zip package): the first worksheet's
// cell values as text.
#include "core/workbook/xlsxreader.h"

#include <QHash>
#include <QUrl>

#include <pugixml.hpp>
#include <zip.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

namespace {

[[noreturn]] void fail(const std::string& reason)
{
    throw WorkbookError(reason);
}

// ---------------------------------------------------------------- zip package

class Package {
public:
    explicit Package(const QByteArray& content)
        : m_content(content)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(m_content.constData(), m_content.size(), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            fail("cannot read zip package");
        }
        m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!m_zip) {
            zip_source_free(source);
            const std::string reason = zip_error_strerror(&error);
            zip_error_fini(&error);
            fail("not a valid zip package: " + reason);
        }
        zip_error_fini(&error);
    }
    ~Package() { zip_discard(m_zip); }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& name) const { return locate(name) >= 0; }

    // The unpacked part; its declared size is checked against the limits before reading.
    std::string read(const std::string& name)
    {
        const zip_int64_t index = locate(name);
        if (index < 0)
            fail("missing part " + name);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            fail("cannot inspect part " + name);
        if (st.size > kMaxPartBytes || m_total + st.size > kMaxTotalBytes)
            fail("part " + name + " too large when unpacked");
        m_total += st.size;

        zip_file_t* file = zip_fopen_index(m_zip, index, 0);
        if (!file)
            fail("cannot open part " + name + ": " + zip_strerror(m_zip));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
        std::string data(static_cast<size_t>(st.size), '\0');
        zip_uint64_t done = 0;
        while (done < st.size) {
            const zip_int64_t n = zip_fread(file, data.data() + done, st.size - done);
            if (n < 0)
                fail("cannot unpack part " + name + ": " + zip_file_strerror(file));
            if (n == 0)
                fail("part " + name + " is shorter than declared");
            done += static_cast<zip_uint64_t>(n);
        }
        char extra;
        const zip_int64_t more = zip_fread(file, &extra, 1);
        if (more != 0)
            fail("part " + name + " does not match its declared size");
        return data;
    }

private:
    zip_int64_t locate(const std::string& name) const
    {
        return zip_name_locate(m_zip, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    }

    QByteArray m_content; // zip reads from this buffer
    zip_t* m_zip = nullptr;
    std::uint64_t m_total = 0;
};

// ---------------------------------------------------------------- XML helpers

// Elements are matched by local name so that prefixed documents (x:worksheet) read too.
std::string_view localName(const char* name)
{
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

pugi::xml_node child(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c.name()) == name)
            return c;
    return {};
}

template<typename F>
void forEachChild(pugi::xml_node node, std::string_view name, F f)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c.name()) == name)
            f(c);
}

// All character data directly inside an element.
std::string textOf(pugi::xml_node node)
{
    std::string s;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            s += c.value();
    return s;
}

class XmlPart {
public:
    XmlPart(Package& package, const std::string& name)
        : m_data(package.read(name))
    {
        const pugi::xml_parse_result result = m_doc.load_buffer_inplace(
            m_data.data(), m_data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!result)
            fail("malformed XML in " + name + ": " + result.description());
    }
    pugi::xml_node root() const { return m_doc.document_element(); }

private:
    std::string m_data;
    pugi::xml_document m_doc;
};

// The spreadsheet escapes characters XML cannot carry as _xHHHH_.
QString decodeEscapes(const std::string& utf8)
{
    QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (!s.contains(QLatin1String("_x")))
        return s;
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char('_') && i + 6 < s.size() && s.at(i + 1) == QLatin1Char('x')
            && s.at(i + 6) == QLatin1Char('_')) {
            bool ok = false;
            const uint code = s.mid(i + 2, 4).toUInt(&ok, 16);
            if (ok && !s.mid(i + 2, 4).contains(QLatin1Char('+')) && !s.mid(i + 2, 4).contains(QLatin1Char('-'))) {
                out += QChar(static_cast<char16_t>(code));
                i += 6;
                continue;
            }
        }
        out += s.at(i);
    }
    return out;
}

// Text of a shared string item or an inline string: plain <t> or rich-text runs <r><t>;
// phonetic runs are not part of the value.
QString stringItemText(pugi::xml_node item)
{
    std::string s;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const std::string_view name = localName(c.name());
        if (name == "t")
            s += textOf(c);
        else if (name == "r")
            forEachChild(c, "t", [&](pugi::xml_node t) { s += textOf(t); });
    }
    return decodeEscapes(s);
}

// ---------------------------------------------------------------- relationships

struct Relationship {
    std::string type;
    std::string target; // resolved part name without leading '/'
};

std::string directoryOf(const std::string& part)
{
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target made into a part name: absolute ("/xl/...") or relative to
// the source part's folder, with "." and ".." resolved.
std::string resolveTarget(const std::string& baseDir, const std::string& target)
{
    std::string path = QUrl::fromPercentEncoding(QByteArray::fromStdString(target)).toStdString();
    if (path.empty())
        fail("empty relationship target");
    path = path[0] == '/' ? path.substr(1) : baseDir + path;
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            if (segments.empty())
                fail("relationship target outside the package: " + target);
            segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& seg : segments)
        result += (result.empty() ? "" : "/") + seg;
    if (result.empty())
        fail("empty relationship target");
    return result;
}

// Relationships of a part keyed by id; empty when the part has none.
std::map<std::string, Relationship> readRelationships(Package& package, const std::string& part)
{
    std::map<std::string, Relationship> rels;
    const std::string relsName = directoryOf(part) + "_rels/" + part.substr(directoryOf(part).size()) + ".rels";
    if (!package.has(relsName))
        return rels;
    XmlPart xml(package, relsName);
    forEachChild(xml.root(), "Relationship", [&](pugi::xml_node r) {
        if (std::string_view(r.attribute("TargetMode").value()) == "External")
            return;
        const std::string id = r.attribute("Id").value();
        const std::string target = r.attribute("Target").value();
        if (id.empty() || target.empty())
            return;
        rels[id] = Relationship{r.attribute("Type").value(), resolveTarget(directoryOf(part), target)};
    });
    return rels;
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ---------------------------------------------------------------- cell values

// "B7" -> 0-based row 6, column 1.
bool parseCellRef(std::string_view ref, int& row, int& column)
{
    size_t i = 0;
    int col = 0;
    while (i < ref.size() && i < 4 && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        ++i;
    }
    if (i == 0 || col > kMaxColumns)
        return false;
    if (i == ref.size() || ref.size() - i > 7)
        return false;
    int r = 0;
    for (size_t j = i; j < ref.size(); ++j) {
        if (ref[j] < '0' || ref[j] > '9')
            return false;
        r = r * 10 + (ref[j] - '0');
    }
    if (r < 1 || r > kMaxRows)
        return false;
    row = r - 1;
    column = col - 1;
    return true;
}

bool parseUnsigned(std::string_view s, long long& out)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    if (s.empty())
        return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    return res.ec == std::errc() && res.ptr == s.data() + s.size() && out >= 0;
}

bool parseDouble(std::string_view s, double& out)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    return res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(out);
}

// An ISO 8601 value of a t="d" cell ("2023-04-05T13:45:30Z") in the reader's date form.
QString isoDateText(const std::string& value)
{
    const QString v = QString::fromStdString(value).trimmed();
    auto isDate = [&](const QString& s) {
        return s.size() >= 10 && s.at(4) == QLatin1Char('-') && s.at(7) == QLatin1Char('-');
    };
    if (!isDate(v))
        return v;
    QString date = v.left(10);
    const int t = v.indexOf(QLatin1Char('T'));
    if (t == 10 && v.size() >= 19) {
        const QString time = v.mid(11, 8);
        if (time != QLatin1String("00:00:00"))
            date += QLatin1Char(' ') + time;
    }
    return date;
}

struct Styles {
    std::vector<DateStyle> xfStyles; // by cellXfs index
};

Styles readStyles(Package& package, const std::string& part)
{
    Styles styles;
    if (part.empty() || !package.has(part))
        return styles;
    XmlPart xml(package, part);
    QHash<long long, QString> custom;
    forEachChild(child(xml.root(), "numFmts"), "numFmt", [&](pugi::xml_node f) {
        long long id = 0;
        if (parseUnsigned(f.attribute("numFmtId").value(), id))
            custom.insert(id, QString::fromUtf8(f.attribute("formatCode").value()));
    });
    forEachChild(child(xml.root(), "cellXfs"), "xf", [&](pugi::xml_node xf) {
        long long id = 0;
        DateStyle style = DateStyle::None;
        if (parseUnsigned(xf.attribute("numFmtId").value(), id)) {
            const auto it = custom.constFind(id);
            style = it != custom.constEnd() ? customFormatStyle(*it)
                                            : (id < 1000 ? builtinFormatStyle(static_cast<int>(id)) : DateStyle::None);
        }
        styles.xfStyles.push_back(style);
    });
    return styles;
}

std::vector<QString> readSharedStrings(Package& package, const std::string& part)
{
    std::vector<QString> strings;
    if (part.empty() || !package.has(part))
        return strings;
    XmlPart xml(package, part);
    forEachChild(xml.root(), "si", [&](pugi::xml_node si) { strings.push_back(stringItemText(si)); });
    return strings;
}

struct Context {
    std::vector<QString> sharedStrings;
    Styles styles;
    bool date1904 = false;
};

QString cellText(pugi::xml_node c, const Context& ctx)
{
    const std::string_view type = c.attribute("t").value();
    const std::string value = textOf(child(c, "v"));

    if (type == "s") {
        if (value.empty())
            return {};
        long long index = 0;
        if (!parseUnsigned(value, index) || index >= static_cast<long long>(ctx.sharedStrings.size()))
            fail("shared string index out of range: " + value);
        return ctx.sharedStrings[static_cast<size_t>(index)];
    }
    if (type == "inlineStr") {
        const pugi::xml_node is = child(c, "is");
        return is ? stringItemText(is) : decodeEscapes(value);
    }
    if (type == "str" || type == "e")
        return decodeEscapes(value);
    if (type == "b") {
        if (value.empty())
            return {};
        double d = 0;
        if (value == "true" || (parseDouble(value, d) && d != 0))
            return QStringLiteral("TRUE");
        return QStringLiteral("FALSE");
    }
    if (type == "d")
        return isoDateText(value);
    if (!type.empty() && type != "n")
        return decodeEscapes(value);

    if (value.empty())
        return {};
    double number = 0;
    if (!parseDouble(value, number))
        return QString::fromStdString(value);
    long long styleIndex = 0;
    if (parseUnsigned(c.attribute("s").value(), styleIndex)
        && styleIndex < static_cast<long long>(ctx.styles.xfStyles.size())) {
        const DateStyle style = ctx.styles.xfStyles[static_cast<size_t>(styleIndex)];
        const QString date = serialDateText(number, ctx.date1904, style);
        if (!date.isNull())
            return date;
    }
    return generalNumberText(number);
}

SheetData readWorksheet(Package& package, const std::string& part, const Context& ctx)
{
    XmlPart xml(package, part);
    const pugi::xml_node root = xml.root();
    if (localName(root.name()) != "worksheet")
        fail("first sheet is not a worksheet: " + part);

    std::vector<CellText> cells;
    int rowIndex = -1;
    forEachChild(child(root, "sheetData"), "row", [&](pugi::xml_node row) {
        const pugi::xml_attribute r = row.attribute("r");
        if (r) {
            long long n = 0;
            if (!parseUnsigned(r.value(), n) || n < 1 || n > kMaxRows)
                fail(std::string("bad row number: ") + r.value());
            rowIndex = static_cast<int>(n - 1);
        } else {
            if (++rowIndex >= kMaxRows)
                fail("too many rows");
        }
        int column = -1;
        forEachChild(row, "c", [&](pugi::xml_node c) {
            int cellRow = rowIndex;
            const pugi::xml_attribute ref = c.attribute("r");
            if (ref) {
                if (!parseCellRef(ref.value(), cellRow, column))
                    fail(std::string("bad cell reference: ") + ref.value());
            } else if (++column >= kMaxColumns) {
                fail("too many columns in row " + std::to_string(rowIndex + 1));
            }
            QString text = cellText(c, ctx);
            if (!text.isEmpty())
                cells.push_back(CellText{cellRow, column, std::move(text)});
        });
    });
    return buildSheet(cells);
}

} // namespace

SheetData readXlsx(const QByteArray& fileContent)
{
    Package package(fileContent);

    // The package's main part, normally xl/workbook.xml.
    std::string workbookPart;
    for (const auto& [id, rel] : readRelationships(package, "")) {
        if (endsWith(rel.type, "/officeDocument")) {
            workbookPart = rel.target;
            break;
        }
    }
    if (workbookPart.empty())
        workbookPart = "xl/workbook.xml";
    if (!package.has(workbookPart))
        fail("missing workbook part " + workbookPart);

    const auto rels = readRelationships(package, workbookPart);
    Context ctx;
    std::string sheetPart;
    {
        XmlPart workbook(package, workbookPart);
        const pugi::xml_node root = workbook.root();
        const std::string_view flag = child(root, "workbookPr").attribute("date1904").value();
        ctx.date1904 = flag == "1" || flag == "true";

        // The first worksheet in the workbook's sheet order (chart sheets are not worksheets).
        for (pugi::xml_node s = child(child(root, "sheets"), "sheet"); s && sheetPart.empty();
             s = s.next_sibling()) {
            if (s.type() != pugi::node_element || localName(s.name()) != "sheet")
                continue;
            std::string id;
            for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
                if (std::strchr(a.name(), ':') && localName(a.name()) == "id")
                    id = a.value();
            }
            const auto it = rels.find(id);
            if (it == rels.end())
                fail("sheet without a valid relationship: " + id);
            if (endsWith(it->second.type, "/worksheet"))
                sheetPart = it->second.target;
        }
    }
    if (sheetPart.empty())
        fail("workbook has no worksheet");

    std::string sharedStringsPart;
    std::string stylesPart;
    for (const auto& [id, rel] : rels) {
        if (endsWith(rel.type, "/sharedStrings"))
            sharedStringsPart = rel.target;
        else if (endsWith(rel.type, "/styles"))
            stylesPart = rel.target;
    }
    // Packages that leave out these relationships still keep the parts in their usual place.
    if (sharedStringsPart.empty() && package.has(directoryOf(workbookPart) + "sharedStrings.xml"))
        sharedStringsPart = directoryOf(workbookPart) + "sharedStrings.xml";
    if (stylesPart.empty() && package.has(directoryOf(workbookPart) + "styles.xml"))
        stylesPart = directoryOf(workbookPart) + "styles.xml";
    ctx.sharedStrings = readSharedStrings(package, sharedStringsPart);
    ctx.styles = readStyles(package, stylesPart);
    return readWorksheet(package, sheetPart, ctx);
}

} // namespace platform::detail
