// Reader of .xlsx workbooks (Office Open XML in a zip package): the first worksheet's
// cell values as text.
#include "core/workbook/xlsxreader.h"

#include "core/workbook/sheetxml.h"
#include "core/workbook/xlsxpackage.h"
#include "core/workbook/xmlpart.h"

#include <QHash>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

namespace {

[[noreturn]] void fail(const std::string& reason)
{
    throw WorkbookError(reason);
}

using Inside = XmlPartContent::Inside;

// ---------------------------------------------------------------- texts

// UTF-8 as a string of exactly its length (a plain conversion keeps a character's room
// for every byte, three times what Korean text needs).
QString stringFromUtf8(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    QVarLengthArray<QChar, 256> buffer(static_cast<qsizetype>(utf8.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QChar* end = decoder.appendToBuffer(buffer.data(), QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    return QString(buffer.data(), end - buffer.data());
}

// The spreadsheet escapes characters XML cannot carry as _xHHHH_.
QString decodeEscapes(std::string_view utf8)
{
    QString s = stringFromUtf8(utf8);
    if (utf8.find("_x") == std::string_view::npos)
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

void appendText(std::string& to, std::string_view piece, const std::string& part)
{
    to += piece;
    if (to.size() > static_cast<std::size_t>(kMaxTextBytes))
        failXmlPart(part, "text longer than " + std::to_string(kMaxTextBytes) + " bytes");
}

// The text of a shared string item or an inline string, from plain <t> or rich-text runs
// <r><t>; phonetic runs are not part of the value.
class StringItem {
public:
    explicit StringItem(const std::string& part) : part_(part) {}

    // At the start of the item, at depth.
    void begin(int depth)
    {
        depth_ = depth;
        utf8_.clear();
    }
    // An element inside the item.
    Inside start(int depth, std::string_view name) const
    {
        if (depth == depth_ + 1)
            return name == "t" ? Inside::Text : name == "r" ? Inside::Elements : Inside::Nothing;
        // Inside a run: the only elements entered at the level above.
        return depth == depth_ + 2 && name == "t" ? Inside::Text : Inside::Nothing;
    }
    void append(std::string_view text) { appendText(utf8_, text, part_); }
    const std::string& utf8() const { return utf8_; }

private:
    const std::string& part_;
    int depth_ = 0;
    std::string utf8_;
};

// ---------------------------------------------------------------- cell values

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

// ---------------------------------------------------------------- styles

class StylesContent : public XmlPartContent {
public:
    StylesContent(const std::string& part, MemoryBudget& budget) : part_(part), budget_(budget) {}
    std::vector<DateStyle> xfStyles; // by cellXfs index

    Inside startElement(int depth, std::string_view name, const XmlAttributes& attributes) override
    {
        if (depth == 1)
            return Inside::Elements;
        if (depth == 2) {
            // Only the first list of each kind counts.
            if (name == "numFmts" && !numFmtsSeen_) {
                numFmtsSeen_ = inNumFmts_ = true;
                return Inside::Elements;
            }
            if (name == "cellXfs" && !cellXfsSeen_) {
                cellXfsSeen_ = inCellXfs_ = true;
                return Inside::Elements;
            }
            return Inside::Nothing;
        }
        long long id = 0;
        const char* idText = attributes.find("numFmtId");
        const bool hasId = idText && parseUnsigned(idText, id);
        if (inNumFmts_ && name == "numFmt" && hasId) {
            const char* code = attributes.find("formatCode");
            const QString text = code ? stringFromUtf8(code) : QString();
            budget_.chargeText(text.size());
            budget_.chargeSlots(2);
            custom_.insert(id, text);
        } else if (inCellXfs_ && name == "xf") {
            DateStyle style = DateStyle::None;
            if (hasId) {
                const auto it = custom_.constFind(id);
                style = it != custom_.constEnd() ? customFormatStyle(*it)
                                                 : (id < 1000 ? builtinFormatStyle(static_cast<int>(id)) : DateStyle::None);
            }
            if (static_cast<std::int64_t>(xfStyles.size()) >= kMaxCells)
                failXmlPart(part_, "too many cell formats");
            xfStyles.push_back(style);
        }
        return Inside::Nothing;
    }

    void endElement(int depth) override
    {
        if (depth == 2)
            inNumFmts_ = inCellXfs_ = false;
    }

private:
    const std::string& part_;
    MemoryBudget& budget_;
    QHash<long long, QString> custom_;
    bool numFmtsSeen_ = false;
    bool cellXfsSeen_ = false;
    bool inNumFmts_ = false;
    bool inCellXfs_ = false;
};

struct Context {
    explicit Context(MemoryBudget& b) : budget(b) {}
    std::vector<QString> sharedStrings;
    std::vector<DateStyle> xfStyles;
    bool date1904 = false;
    MemoryBudget& budget;
};

class SharedStringsContent : public XmlPartContent {
public:
    SharedStringsContent(const std::string& part, Context& ctx) : part_(part), ctx_(ctx), item_(part) {}

    Inside startElement(int depth, std::string_view name, const XmlAttributes&) override
    {
        if (depth == 1)
            return Inside::Elements;
        if (depth == 2) {
            if (name != "si")
                return Inside::Nothing;
            if (static_cast<std::int64_t>(ctx_.sharedStrings.size()) >= kMaxCells)
                failXmlPart(part_, "too many shared strings");
            item_.begin(depth);
            return Inside::Elements;
        }
        return item_.start(depth, name);
    }

    void endElement(int depth) override
    {
        if (depth != 2)
            return;
        QString text = decodeEscapes(item_.utf8());
        ctx_.budget.chargeText(text.size());
        ctx_.budget.chargeSlots(1);
        ctx_.sharedStrings.push_back(std::move(text));
    }

    void text(std::string_view characters) override { item_.append(characters); }

private:
    const std::string& part_;
    Context& ctx_;
    StringItem item_;
};

// ---------------------------------------------------------------- the worksheet

// Cells of a list repeat many short values: a publisher, a price, a format. A value seen
// a second time lately is kept, so that a cell repeating it shares that string instead of
// converting and storing it once more, as a shared string table has it. Values seen once
// (a running number, an ISBN, a title) only leave a mark and never push a kept one out.
class RecentTexts {
public:
    static constexpr int kText = -1; // kinds: kText, or the date style of a number
    static constexpr std::size_t kMaxBytes = 40;

    explicit RecentTexts(MemoryBudget& budget) : slots_(kSlots), seen_(kMarks)
    {
        // The slots full of texts of the longest kept.
        budget.charge(static_cast<std::int64_t>(kSlots) * (sizeof(Slot) + kMaxBytes + 32 + 2 * kMaxBytes)
                      + static_cast<std::int64_t>(kMarks * sizeof(std::uint32_t)));
    }

    // The text of a value written as raw: the one kept for the same raw value and kind
    // (shared), or else make()'s.
    template<typename Make>
    QString text(const std::string& raw, int kind, bool& shared, Make make)
    {
        if (raw.size() > kMaxBytes)
            return make();
        const std::size_t hash = std::hash<std::string_view>()(raw) * 31 + static_cast<std::size_t>(kind + 2);
        Slot& slot = slots_[hash % kSlots];
        if (slot.hash == hash && slot.kind == kind && slot.raw == raw) {
            shared = true;
            return slot.text;
        }
        std::uint32_t& mark = seen_[hash % kMarks];
        if (mark != static_cast<std::uint32_t>(hash)) {
            mark = static_cast<std::uint32_t>(hash);
            return make();
        }
        slot.hash = hash;
        slot.kind = kind;
        slot.raw = raw;
        slot.text = make();
        return slot.text;
    }

private:
    static constexpr std::size_t kSlots = 2048;
    static constexpr std::size_t kMarks = 16384;
    struct Slot {
        std::size_t hash = 0;
        int kind = 0;
        std::string raw;
        QString text;
    };
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> seen_; // hashes of values seen lately
};

// The sheet is read as it is unpacked and its non-empty cells handed on as they come;
// every cell element counts against kMaxCells, so a sheet of millions of empty cells is
// refused early and in little memory.
class WorksheetContent : public XmlPartContent {
public:
    WorksheetContent(const std::string& part, const Context& ctx, CellBatch& cells, const ReadProgress& progress)
        : part_(part), ctx_(ctx), cells_(cells), progress_(progress), item_(part), recent_(ctx.budget)
    {
    }

    // After the part: the last word to the progress callback.
    void finish()
    {
        cells_.flush();
        if (progress_ && !progress_(rowsRead_, rowsTotal_))
            throw WorkbookCancelled();
    }

    Inside startElement(int depth, std::string_view name, const XmlAttributes& attributes) override
    {
        switch (depth) {
        case 1:
            if (name != "worksheet")
                fail("first sheet is not a worksheet: " + part_);
            return Inside::Elements;
        case 2:
            if (name == "sheetData" && !sheetDataSeen_) {
                sheetDataSeen_ = true;
                return Inside::Elements;
            }
            if (name == "dimension" && !sheetDataSeen_)
                readDimension(attributes);
            return Inside::Nothing;
        case 3:
            if (name != "row")
                return Inside::Nothing;
            startRow(attributes);
            return Inside::Elements;
        case 4:
            if (name != "c")
                return Inside::Nothing;
            startCell(attributes);
            return Inside::Elements;
        case 5:
            if (name == "v" && !valueSeen_) {
                valueSeen_ = true;
                inValue_ = true;
                return Inside::Text;
            }
            if (name == "is" && !hasInline_) {
                hasInline_ = true;
                item_.begin(depth);
                return Inside::Elements;
            }
            return Inside::Nothing;
        default:
            return item_.start(depth, name);
        }
    }

    void endElement(int depth) override
    {
        if (depth == 5) {
            inValue_ = false; // the end of <v>, or of <is> whose text stays in item_
        } else if (depth == 4) {
            bool shared = false;
            QString text = cellText(shared);
            cells_.add(cellRow_, column_, std::move(text), shared);
        }
    }

    void text(std::string_view characters) override
    {
        if (inValue_)
            appendText(value_, characters, part_);
        else
            item_.append(characters);
    }

private:
    enum class Type { Number, Shared, Inline, Str, Bool, Date, Other };

    void readDimension(const XmlAttributes& attributes)
    {
        const char* ref = attributes.find("ref");
        if (!ref)
            return;
        const std::string_view range(ref);
        const std::size_t colon = range.find(':');
        int column = 0;
        long long row = 0;
        if (colon != std::string_view::npos && parseCellReference(range.substr(colon + 1), column, row))
            rowsTotal_ = static_cast<int>(row);
    }

    void startRow(const XmlAttributes& attributes)
    {
        if (progress_ && ++rowsRead_ % 1024 == 0 && !progress_(rowsRead_, rowsTotal_))
            throw WorkbookCancelled();
        if (const char* r = attributes.find("r")) {
            long long n = 0;
            if (!parseUnsigned(r, n) || n < 1 || n > kMaxRows)
                fail("bad row number: " + std::string(std::string_view(r).substr(0, 40)));
            rowIndex_ = static_cast<int>(n - 1);
        } else if (++rowIndex_ >= kMaxRows) {
            fail("too many rows");
        }
        column_ = -1;
    }

    void startCell(const XmlAttributes& attributes)
    {
        if (++cellElements_ > kMaxCells)
            fail("too many cells in the sheet (more than " + std::to_string(kMaxCells) + ")");
        type_ = Type::Number;
        style_ = -1;
        cellRow_ = rowIndex_;
        bool hasRef = false;
        attributes.forEach([&](const char* name, const char* value) {
            if (name[0] == '\0' || name[1] != '\0')
                return;
            if (name[0] == 't') {
                type_ = typeOf(value);
            } else if (name[0] == 's') {
                long long style = 0;
                if (parseUnsigned(value, style))
                    style_ = style;
            } else if (name[0] == 'r') {
                hasRef = true;
                long long row = 0;
                if (!parseCellReference(value, column_, row))
                    fail("bad cell reference: " + std::string(std::string_view(value).substr(0, 40)));
                cellRow_ = static_cast<int>(row - 1);
            }
        });
        if (!hasRef && ++column_ >= kMaxColumns)
            fail("too many columns in row " + std::to_string(rowIndex_ + 1));
        value_.clear();
        valueSeen_ = false;
        hasInline_ = false;
    }

    static Type typeOf(std::string_view t)
    {
        if (t.empty() || t == "n")
            return Type::Number;
        if (t == "s")
            return Type::Shared;
        if (t == "inlineStr")
            return Type::Inline;
        if (t == "str" || t == "e")
            return Type::Str;
        if (t == "b")
            return Type::Bool;
        if (t == "d")
            return Type::Date;
        return Type::Other;
    }

    // The text the cell shows; shared when it is a string that the shared string table or
    // another cell holds as well.
    QString cellText(bool& shared)
    {
        switch (type_) {
        case Type::Shared: {
            if (value_.empty())
                return {};
            long long index = 0;
            if (!parseUnsigned(value_, index) || index >= static_cast<long long>(ctx_.sharedStrings.size()))
                fail("shared string index out of range: " + value_.substr(0, 40));
            shared = true;
            return ctx_.sharedStrings[static_cast<std::size_t>(index)];
        }
        case Type::Inline:
        case Type::Str:
        case Type::Other: {
            const std::string& utf8 = type_ == Type::Inline && hasInline_ ? item_.utf8() : value_;
            return recent_.text(utf8, RecentTexts::kText, shared, [&] { return decodeEscapes(utf8); });
        }
        case Type::Bool: {
            if (value_.empty())
                return {};
            double d = 0;
            if (value_ == "true" || (parseDecimal(value_, d) && d != 0))
                return QStringLiteral("TRUE");
            return QStringLiteral("FALSE");
        }
        case Type::Date:
            return isoDateText(value_);
        case Type::Number:
            break;
        }
        if (value_.empty())
            return {};
        DateStyle style = DateStyle::None;
        if (style_ >= 0 && style_ < static_cast<long long>(ctx_.xfStyles.size()))
            style = ctx_.xfStyles[static_cast<std::size_t>(style_)];
        return recent_.text(value_, static_cast<int>(style), shared, [&] {
            double number = 0;
            if (!parseDecimal(value_, number))
                return QString::fromStdString(value_);
            const QString date = serialDateText(number, ctx_.date1904, style);
            return date.isNull() ? generalNumberText(number) : date;
        });
    }

    const std::string& part_;
    const Context& ctx_;
    CellBatch& cells_;
    const ReadProgress& progress_;
    StringItem item_;

    std::int64_t cellElements_ = 0;
    bool sheetDataSeen_ = false;
    int rowsTotal_ = 0; // from the sheet's own note of its used range, when it has one
    int rowsRead_ = 0;
    int rowIndex_ = -1;
    int column_ = -1;

    // The cell being read.
    Type type_ = Type::Number;
    long long style_ = -1;
    int cellRow_ = 0;
    std::string value_; // the first <v>
    bool valueSeen_ = false;
    bool inValue_ = false;
    bool hasInline_ = false; // the text of the first <is> is in item_

    RecentTexts recent_;
};

} // namespace

void readXlsx(const QByteArray& fileContent, const SheetCellSink& sink, const ReadProgress& progress,
              MemoryBudget& budget, const std::string& sheetRelationshipId)
{
    PackageReader package(fileContent);
    readXlsx(package, sink, progress, budget, sheetRelationshipId);
}

void readXlsx(PackageReader& package, const SheetCellSink& sink, const ReadProgress& progress, MemoryBudget& budget,
              const std::string& sheetRelationshipId)
{
    const WorkbookParts workbook = readWorkbookParts(package, budget);

    // The first worksheet in the workbook's sheet order (chart sheets are not worksheets),
    // or the one asked for.
    std::string sheetPart;
    for (const WorkbookSheet& sheet : workbook.sheets) {
        if (!sheetRelationshipId.empty() && sheet.relationshipId != sheetRelationshipId)
            continue;
        if (sheet.part.empty())
            fail("sheet without a valid relationship: " + sheet.relationshipId.substr(0, 40));
        if (sheet.worksheet) {
            sheetPart = sheet.part;
            break;
        }
    }
    if (sheetPart.empty())
        fail("workbook has no worksheet");

    Context ctx(budget);
    ctx.date1904 = workbook.date1904;
    const std::string& sharedStrings = workbook.sharedStringsPart;
    if (!sharedStrings.empty() && package.find(sharedStrings) >= 0) {
        SharedStringsContent content(sharedStrings, ctx);
        streamPart(package, sharedStrings, content, budget);
    }
    const std::string& styles = workbook.stylesPart;
    if (!styles.empty() && package.find(styles) >= 0) {
        StylesContent content(styles, budget);
        streamPart(package, styles, content, budget);
        ctx.xfStyles = std::move(content.xfStyles);
    }
    CellBatch cells(sink, budget);
    WorksheetContent sheet(sheetPart, ctx, cells, progress);
    streamPart(package, sheetPart, sheet, budget);
    sheet.finish();
}

} // namespace platform::detail
