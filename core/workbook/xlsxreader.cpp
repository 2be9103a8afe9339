// Reader of .xlsx workbooks (Office Open XML in a zip package): the first worksheet's
// cell values as text.
#include "core/workbook/xlsxreader.h"

#include "core/workbook/xmlpullreader.h"

#include <QHash>
#include <QUrl>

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

// One part of the package as it is unpacked.
class PartStream {
public:
    PartStream(zip_file_t* file, std::string name, zip_uint64_t declaredSize)
        : m_file(file), m_name(std::move(name)), m_size(declaredSize)
    {
    }
    ~PartStream() { zip_fclose(m_file); }
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;

    std::size_t read(char* buffer, std::size_t size)
    {
        if (m_done)
            return 0;
        const zip_int64_t n = zip_fread(m_file, buffer, size);
        if (n < 0)
            fail("cannot unpack part " + m_name + ": " + zip_file_strerror(m_file));
        if (n == 0) {
            if (m_read < m_size)
                fail("part " + m_name + " is shorter than declared");
            m_done = true;
            return 0;
        }
        m_read += static_cast<zip_uint64_t>(n);
        if (m_read > m_size)
            fail("part " + m_name + " does not match its declared size");
        return static_cast<std::size_t>(n);
    }

private:
    zip_file_t* m_file;
    std::string m_name;
    zip_uint64_t m_size;
    zip_uint64_t m_read = 0;
    bool m_done = false;
};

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

    // The part as XML read in pieces; its declared size is checked against the limits
    // before reading and against the bytes as they are unpacked.
    XmlPullReader open(const std::string& name)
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
        auto stream = std::make_shared<PartStream>(file, name, st.size);
        return XmlPullReader([stream](char* buffer, std::size_t size) { return stream->read(buffer, size); }, name);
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

using Token = XmlPullReader::Token;

// Calls onStart for every element start inside the first root element, the root
// included, until the root ends; the rest of the part is read unparsed. onStart may
// read on, but only inside its element.
template<typename F>
void forEachStart(XmlPullReader& xml, F onStart)
{
    for (;;) {
        const Token t = xml.next();
        if (t == Token::Done)
            return;
        if (t == Token::Start)
            onStart();
        if (xml.depth() == 0 && t != Token::Text) {
            xml.drain();
            return;
        }
    }
}

// After the start of an element: calls onStart for every element start inside it, up to
// its end. onStart may read on, but only inside its element.
template<typename F>
void forEachInside(XmlPullReader& xml, F onStart)
{
    const int depth = xml.depth();
    for (;;) {
        const Token t = xml.next();
        if (t == Token::Start)
            onStart();
        if (xml.depth() < depth)
            return;
    }
}

// After the start of an element: the character data directly inside it (not inside
// its child elements), up to its end.
void appendDirectText(XmlPullReader& xml, std::string& out)
{
    const int depth = xml.depth();
    for (;;) {
        const Token t = xml.next();
        if (t == Token::End && xml.depth() < depth)
            return;
        if (t == Token::Start)
            xml.skipElement();
        else if (t == Token::Text) {
            out += xml.text();
            if (out.size() > static_cast<std::size_t>(kMaxTextBytes))
                xml.fail("text longer than " + std::to_string(kMaxTextBytes) + " bytes");
        }
    }
}

// The spreadsheet escapes characters XML cannot carry as _xHHHH_.
QString decodeEscapes(const std::string& utf8)
{
    QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // The conversion reserves a character per byte; Korean text needs a third of that.
    if (s.capacity() > s.size() + 8)
        s.squeeze();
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

// After the start of a shared string item or an inline string: its text, from plain <t>
// or rich-text runs <r><t>; phonetic runs are not part of the value.
QString stringItemText(XmlPullReader& xml)
{
    const int base = xml.depth();
    std::string s;
    bool inRun = false;
    for (;;) {
        const Token t = xml.next();
        if (t == Token::End) {
            if (xml.depth() < base)
                break;
            if (xml.depth() == base)
                inRun = false;
            continue;
        }
        if (t != Token::Start)
            continue;
        const int depth = xml.depth();
        if (depth == base + 1 && xml.name() == "t")
            appendDirectText(xml, s);
        else if (depth == base + 1 && xml.name() == "r")
            inRun = true;
        else if (depth == base + 2 && inRun && xml.name() == "t")
            appendDirectText(xml, s);
        else
            xml.skipElement();
        if (s.size() > static_cast<std::size_t>(kMaxTextBytes))
            xml.fail("text longer than " + std::to_string(kMaxTextBytes) + " bytes");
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
    XmlPullReader xml = package.open(relsName);
    forEachStart(xml, [&] {
        if (xml.depth() != 2 || xml.name() != "Relationship")
            return;
        auto value = [&](std::string_view name) {
            const std::string* v = xml.attribute(name);
            return v ? *v : std::string();
        };
        if (value("TargetMode") == "External")
            return;
        const std::string id = value("Id");
        const std::string target = value("Target");
        if (id.empty() || target.empty())
            return;
        rels[id] = Relationship{value("Type"), resolveTarget(directoryOf(part), target)};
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
    XmlPullReader xml = package.open(part);
    QHash<long long, QString> custom;
    // Only the first list of each kind counts.
    bool numFmtsSeen = false;
    bool cellXfsSeen = false;
    forEachStart(xml, [&] {
        if (xml.depth() != 2)
            return;
        if (xml.name() == "numFmts" && !numFmtsSeen) {
            numFmtsSeen = true;
            forEachInside(xml, [&] {
                long long id = 0;
                const std::string* idText = xml.attribute("numFmtId");
                if (xml.depth() == 3 && xml.name() == "numFmt" && idText && parseUnsigned(*idText, id)) {
                    const std::string* code = xml.attribute("formatCode");
                    custom.insert(id, code ? QString::fromStdString(*code) : QString());
                }
            });
        } else if (xml.name() == "cellXfs" && !cellXfsSeen) {
            cellXfsSeen = true;
            forEachInside(xml, [&] {
                if (xml.depth() != 3 || xml.name() != "xf")
                    return;
                long long id = 0;
                DateStyle style = DateStyle::None;
                const std::string* idText = xml.attribute("numFmtId");
                if (idText && parseUnsigned(*idText, id)) {
                    const auto it = custom.constFind(id);
                    style = it != custom.constEnd()
                        ? customFormatStyle(*it)
                        : (id < 1000 ? builtinFormatStyle(static_cast<int>(id)) : DateStyle::None);
                }
                if (static_cast<std::int64_t>(styles.xfStyles.size()) >= kMaxCells)
                    xml.fail("too many cell formats");
                styles.xfStyles.push_back(style);
            });
        }
    });
    return styles;
}

struct Context {
    explicit Context(MemoryBudget& b) : budget(b) {}
    std::vector<QString> sharedStrings;
    Styles styles;
    bool date1904 = false;
    MemoryBudget& budget;
};

void readSharedStrings(Package& package, const std::string& part, Context& ctx)
{
    if (part.empty() || !package.has(part))
        return;
    XmlPullReader xml = package.open(part);
    forEachStart(xml, [&] {
        if (xml.depth() != 2 || xml.name() != "si")
            return;
        if (static_cast<std::int64_t>(ctx.sharedStrings.size()) >= kMaxCells)
            xml.fail("too many shared strings");
        QString text = stringItemText(xml);
        ctx.budget.chargeText(text.size());
        ctx.budget.chargeSlots(1);
        ctx.sharedStrings.push_back(std::move(text));
    });
}

// What a <c> element holds, read in one go.
struct CellElement {
    std::string type;  // t
    std::string style; // s
    bool hasRef = false;
    std::string ref;   // r
    std::string value; // the first <v>
    bool hasInline = false;
    QString inlineText; // the first <is>
};

// After the start of a <c>: its attributes and content, up to its end.
CellElement readCell(XmlPullReader& xml)
{
    CellElement cell;
    if (const std::string* t = xml.attribute("t"))
        cell.type = *t;
    if (const std::string* st = xml.attribute("s"))
        cell.style = *st;
    if (const std::string* r = xml.attribute("r")) {
        cell.hasRef = true;
        cell.ref = *r;
    }
    bool valueSeen = false;
    forEachInside(xml, [&] {
        if (xml.depth() != 5) {
            xml.skipElement();
        } else if (xml.name() == "v" && !valueSeen) {
            valueSeen = true;
            appendDirectText(xml, cell.value);
        } else if (xml.name() == "is" && !cell.hasInline) {
            cell.hasInline = true;
            cell.inlineText = stringItemText(xml);
        } else {
            xml.skipElement();
        }
    });
    return cell;
}

QString cellText(const CellElement& c, const Context& ctx)
{
    const std::string_view type = c.type;
    const std::string& value = c.value;

    if (type == "s") {
        if (value.empty())
            return {};
        long long index = 0;
        if (!parseUnsigned(value, index) || index >= static_cast<long long>(ctx.sharedStrings.size()))
            fail("shared string index out of range: " + value.substr(0, 40));
        return ctx.sharedStrings[static_cast<size_t>(index)];
    }
    if (type == "inlineStr")
        return c.hasInline ? c.inlineText : decodeEscapes(value);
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
    if (parseUnsigned(c.style, styleIndex) && styleIndex < static_cast<long long>(ctx.styles.xfStyles.size())) {
        const DateStyle style = ctx.styles.xfStyles[static_cast<size_t>(styleIndex)];
        const QString date = serialDateText(number, ctx.date1904, style);
        if (!date.isNull())
            return date;
    }
    return generalNumberText(number);
}

// The sheet is read as it is unpacked and its non-empty cells handed on as they come;
// every cell element counts against kMaxCells, so a sheet of millions of empty cells is
// refused early and in little memory.
void readWorksheet(Package& package, const std::string& part, Context& ctx, CellBatch& cells,
                   const ReadProgress& progress)
{
    XmlPullReader xml = package.open(part);
    std::int64_t cellElements = 0;
    bool sheetDataSeen = false;
    int rowsTotal = 0;  // from the sheet's own note of its used range, when it has one
    int rowsRead = 0;
    forEachStart(xml, [&] {
        if (xml.depth() == 1) {
            if (xml.name() != "worksheet")
                fail("first sheet is not a worksheet: " + part);
            return;
        }
        if (xml.depth() == 2 && xml.name() == "dimension" && !sheetDataSeen) {
            if (const std::string* ref = xml.attribute("ref")) {
                const std::size_t colon = ref->find(':');
                int row = 0, column = 0;
                if (colon != std::string::npos && parseCellRef(std::string_view(*ref).substr(colon + 1), row, column))
                    rowsTotal = row + 1;
            }
            xml.skipElement();
            return;
        }
        if (xml.depth() != 2 || xml.name() != "sheetData" || sheetDataSeen) {
            xml.skipElement();
            return;
        }
        sheetDataSeen = true;
        int rowIndex = -1;
        forEachInside(xml, [&] {
            if (xml.depth() != 3 || xml.name() != "row") {
                xml.skipElement();
                return;
            }
            if (progress && ++rowsRead % 1024 == 0 && !progress(rowsRead, rowsTotal))
                throw WorkbookCancelled();
            if (const std::string* r = xml.attribute("r")) {
                long long n = 0;
                if (!parseUnsigned(*r, n) || n < 1 || n > kMaxRows)
                    fail("bad row number: " + r->substr(0, 40));
                rowIndex = static_cast<int>(n - 1);
            } else if (++rowIndex >= kMaxRows) {
                fail("too many rows");
            }
            int column = -1;
            forEachInside(xml, [&] {
                if (xml.depth() != 4 || xml.name() != "c") {
                    xml.skipElement();
                    return;
                }
                if (++cellElements > kMaxCells)
                    fail("too many cells in the sheet (more than " + std::to_string(kMaxCells) + ")");
                const CellElement c = readCell(xml);
                int cellRow = rowIndex;
                if (c.hasRef) {
                    if (!parseCellRef(c.ref, cellRow, column))
                        fail("bad cell reference: " + c.ref.substr(0, 40));
                } else if (++column >= kMaxColumns) {
                    fail("too many columns in row " + std::to_string(rowIndex + 1));
                }
                cells.add(cellRow, column, cellText(c, ctx), c.type == "s");
            });
        });
    });
    cells.flush();
    if (progress && !progress(rowsRead, rowsTotal))
        throw WorkbookCancelled();
}

} // namespace

void readXlsx(const QByteArray& fileContent, const SheetCellSink& sink, const ReadProgress& progress,
              MemoryBudget& budget)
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
    Context ctx(budget);
    std::string sheetPart;
    {
        XmlPullReader workbook = package.open(workbookPart);
        bool workbookPrSeen = false;
        bool sheetsSeen = false;
        forEachStart(workbook, [&] {
            if (workbook.depth() != 2)
                return;
            if (workbook.name() == "workbookPr" && !workbookPrSeen) {
                workbookPrSeen = true;
                const std::string* flag = workbook.attribute("date1904");
                ctx.date1904 = flag && (*flag == "1" || *flag == "true");
            } else if (workbook.name() == "sheets" && !sheetsSeen) {
                sheetsSeen = true;
                // The first worksheet in the workbook's sheet order (chart sheets are not worksheets).
                forEachInside(workbook, [&] {
                    if (workbook.depth() != 3 || workbook.name() != "sheet" || !sheetPart.empty())
                        return;
                    const std::string* idText = workbook.prefixedAttribute("id");
                    const std::string id = idText ? *idText : std::string();
                    const auto it = rels.find(id);
                    if (it == rels.end())
                        fail("sheet without a valid relationship: " + id.substr(0, 40));
                    if (endsWith(it->second.type, "/worksheet"))
                        sheetPart = it->second.target;
                });
            }
        });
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
    readSharedStrings(package, sharedStringsPart, ctx);
    ctx.styles = readStyles(package, stylesPart);
    CellBatch cells(sink, budget);
    readWorksheet(package, sheetPart, ctx, cells, progress);
}

} // namespace platform::detail
