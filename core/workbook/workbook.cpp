#include "core/workbook/workbook.h"

#include "core/system/filereplace.h"
#include "core/system/filewrite.h"
#include "core/system/logging.h"
#include "core/system/plainfile.h"
#include "core/system/writefailure.h"
#include "core/workbook/sheetxml.h"
#include "core/workbook/xlsreader.h"
#include "core/workbook/xlsxreader.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <new>
#include <string>

namespace platform {

QString SheetData::cell(int row, int column) const
{
    if (row < 1 || row > rows.size())
        return {};
    const QStringList& r = rows.at(row - 1);
    if (column < 1 || column > r.size())
        return {};
    return r.at(column - 1);
}

namespace detail {

QString generalNumberText(double value)
{
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return QStringLiteral("0");
    char buf[40];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
        return QString::fromLatin1(buf, res.ptr - buf);
    }
    // The shortest form of at most 15 significant digits that reads back as the same
    // value; when none does, the 15-digit rounding (0.1 + 0.2 shows as "0.3"). The forms
    // are those of printf's "%.*g".
    char* end = buf;
    for (int precision = 1; precision <= 15; ++precision) {
        end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision).ptr;
        double back = 0;
        const auto res = std::from_chars(buf, end, back);
        if (res.ec == std::errc() && back == value)
            break;
    }
    QString text = QString::fromLatin1(buf, end - buf);
    // "1e+20" -> "1E+20", the way the spreadsheet writes exponents.
    text.replace(QLatin1Char('e'), QLatin1Char('E'));
    return text;
}

QString serialDateText(double serial, bool date1904, DateStyle style)
{
    if (style == DateStyle::None || !std::isfinite(serial) || serial < 0)
        return {};
    const double maxSerial = date1904 ? 2957003.0 : 2958465.0; // 9999-12-31
    if (serial >= maxSerial + 1)
        return {};
    const qint64 totalSeconds = std::llround(serial * 86400.0);
    qint64 days = totalSeconds / 86400;
    const qint64 seconds = totalSeconds % 86400;
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                             .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (style == DateStyle::Time)
        return time;
    if (days > static_cast<qint64>(maxSerial))
        return {};

    QString date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
    } else if (days == 0) {
        date = QStringLiteral("1900-01-00"); // how the spreadsheet shows serial 0
    } else if (days == 60) {
        date = QStringLiteral("1900-02-29"); // the 1900 system's phantom leap day
    } else if (days < 60) {
        date = QDate(1899, 12, 31).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
    } else {
        date = QDate(1899, 12, 30).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
    }
    if (seconds != 0)
        date += QLatin1Char(' ') + time;
    return date;
}

DateStyle builtinFormatStyle(int id)
{
    if ((id >= 14 && id <= 17) || id == 22)
        return DateStyle::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
        return DateStyle::Time;
    // East Asian built-ins (Korean: yyyy"년" mm"월" dd"일", mm-dd, h"시" mm"분", ...).
    if ((id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
        return DateStyle::Date;
    if (id == 32 || id == 33)
        return DateStyle::Time;
    return DateStyle::None;
}

DateStyle customFormatStyle(const QString& formatCode)
{
    QString tokens;
    const QString code = formatCode.toLower();
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('"')) {
            const int end = code.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0)
                break;
            i = end;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i; // escaped, padding or fill character
        } else if (c == QLatin1Char('[')) {
            const int end = code.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                break;
            const QString inner = code.mid(i + 1, end - i - 1);
            const bool elapsed = !inner.isEmpty()
                && (inner.count(QLatin1Char('h')) == inner.size() || inner.count(QLatin1Char('m')) == inner.size()
                    || inner.count(QLatin1Char('s')) == inner.size());
            if (elapsed)
                return DateStyle::None; // durations like [h]:mm stay numbers
            i = end; // colour, condition or locale
        } else if (code.mid(i, 5) == QLatin1String("am/pm")) {
            i += 4;
        } else if (code.mid(i, 3) == QLatin1String("a/p")) {
            i += 2;
        } else {
            tokens += c;
        }
    }
    if (tokens.contains(QLatin1Char('y')) || tokens.contains(QLatin1Char('d')))
        return DateStyle::Date;
    if (tokens.contains(QLatin1Char('h')) || tokens.contains(QLatin1Char('s')))
        return DateStyle::Time;
    if (tokens.contains(QLatin1Char('m')))
        return DateStyle::Date;
    return DateStyle::None;
}

void MemoryBudget::charge(std::int64_t bytes)
{
    used_ += bytes;
    if (used_ > kMaxSheetMemory)
        throw MemoryBudgetExceeded();
}

CellBatch::CellBatch(const SheetCellSink& sink, MemoryBudget& budget)
    : sink_(sink), budget_(budget)
{
    pending_.reserve(kCells);
}

void CellBatch::add(int row, int column, QString text, bool shared)
{
    if (text.isEmpty())
        return;
    if (++cells_ > kMaxCells)
        throw WorkbookError("too many cells in the sheet (more than " + std::to_string(kMaxCells) + ")");
    if (!shared && budget_.cellTextsKept())
        budget_.chargeText(text.size());
    rowsSeen_ = std::max(rowsSeen_, row + 1);
    pending_.push_back(SheetCell{row, column, std::move(text)});
    if (pending_.size() >= kCells)
        flush();
}

void CellBatch::flush()
{
    if (pending_.empty())
        return;
    if (sink_)
        sink_(pending_);
    pending_.clear();
}

} // namespace detail

namespace {

// The used range from row 1 / column A to the last non-empty cell, built as the cells
// come: a row is made as wide as the widest so far when its first cell arrives, and the
// rectangle is checked against kMaxCells as it grows.
class SheetBuilder {
public:
    explicit SheetBuilder(detail::MemoryBudget& budget) : budget_(budget) {}

    void take(std::vector<SheetCell>& batch)
    {
        for (SheetCell& c : batch) {
            if (c.row >= sheet_.rows.size()) {
                checkRange(c.row + 1, columns_);
                budget_.charge(static_cast<std::int64_t>(c.row + 1 - sheet_.rows.size()) * kRowBytes);
                sheet_.rows.resize(c.row + 1);
            }
            if (c.column >= columns_) {
                checkRange(sheet_.rows.size(), c.column + 1);
                columns_ = c.column + 1;
            }
            QStringList& row = sheet_.rows[c.row];
            if (c.column >= row.size()) {
                budget_.chargeSlots(columns_ - row.size());
                if (row.isEmpty())
                    row.reserve(columns_); // just as wide: growing would round a row up to twice that
                row.resize(columns_);
            }
            row[c.column] = std::move(c.text); // a later duplicate wins
        }
    }

    SheetData finish()
    {
        for (QStringList& row : sheet_.rows) {
            if (row.size() < columns_) {
                budget_.chargeSlots(columns_ - row.size());
                row.resize(columns_);
            }
        }
        return std::move(sheet_);
    }

private:
    // A row's list with its header.
    static constexpr std::int64_t kRowBytes = 64;

    static void checkRange(qsizetype rows, qsizetype columns)
    {
        if (static_cast<std::int64_t>(rows) * columns > detail::kMaxCells)
            throw WorkbookError("used range too large: " + std::to_string(rows) + " rows x " + std::to_string(columns)
                                + " columns");
    }

    detail::MemoryBudget& budget_;
    SheetData sheet_;
    qsizetype columns_ = 0;
};

// Columns 0 .. n-1 from one row on; the arrays grow by blocks of rows.
class ColumnCollector {
public:
    ColumnCollector(int columns, int firstRow, detail::MemoryBudget& budget)
        : firstRow_(std::max(0, firstRow)), budget_(budget)
    {
        sheet_.columns.resize(size_t(std::max(0, columns)));
    }

    void take(std::vector<SheetCell>& batch)
    {
        for (SheetCell& c : batch) {
            // Cells outside the columns read make no rows: a value far off to the right
            // or far down beyond them would otherwise fill the list with empty ones.
            if (c.row < firstRow_ || size_t(c.column) >= sheet_.columns.size())
                continue;
            const int at = c.row - firstRow_;
            growTo(at + 1);
            TextColumn& column = sheet_.columns[size_t(c.column)];
            // What the column takes grows by the text (and, for growth, by as much again at most).
            budget_.charge(4 * static_cast<std::int64_t>(c.text.size()));
            column.set(at, c.text); // a later duplicate wins
        }
    }

    SheetColumns finish()
    {
        for (TextColumn& column : sheet_.columns)
            column.squeeze();
        return std::move(sheet_);
    }

private:
    // A text's place in its column.
    static constexpr std::int64_t kSlotBytes = 8;

    void growTo(int rows)
    {
        if (rows <= rows_)
            return;
        if (rows > capacity_) {
            const int capacity = std::max({rows, capacity_ * 2, 1024});
            budget_.charge(static_cast<std::int64_t>(capacity - capacity_) * kSlotBytes
                           * static_cast<std::int64_t>(sheet_.columns.size()));
            for (TextColumn& column : sheet_.columns)
                column.reserve(capacity, 0);
            capacity_ = capacity;
        }
        for (TextColumn& column : sheet_.columns)
            column.resize(rows);
        rows_ = rows;
    }

    int firstRow_;
    detail::MemoryBudget& budget_;
    SheetColumns sheet_;
    int rows_ = 0;
    int capacity_ = 0;
};

// The first sheet's cells to sink; what the taker keeps counts against budget.
void readSheetCells(const QString& path, const SheetCellSink& sink, const ReadProgress& progress,
                    detail::MemoryBudget& budget)
{
    if (progress && !progress(0, 0))
        throw WorkbookCancelled();
    // A file a user picked, maybe on a share: a pipe there is refused, not waited on.
    QFile file;
    int error = 0;
    if (!openPlainFile(file, path, &error))
        throw WorkbookError("cannot open workbook: " + plainFileErrorText(error).toStdString());
    const qint64 size = file.size();
    if (size > detail::kMaxFileBytes)
        throw WorkbookError("workbook file too large: " + std::to_string(size) + " bytes");
    // One byte more than the size on disk, to notice a file that grew meanwhile.
    const QByteArray content = file.read(size + 1);
    if (content.size() > detail::kMaxFileBytes)
        throw WorkbookError("workbook file too large");
    if (content.startsWith(QByteArrayLiteral("PK\x03\x04"))) {
        file.close();
        detail::readXlsx(content, sink, progress, budget);
        return;
    }
    if (content.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0"))) {
        // The reader program reads the file held here, not whatever has its name by then.
        const int rows = detail::readXls(path, file.handle(), sink, budget);
        if (progress && !progress(rows, rows))
            throw WorkbookCancelled();
        return;
    }
    throw WorkbookError("not a workbook (neither .xlsx nor .xls content)");
}

// Runs a read; running out of memory is a read error like any other.
template<typename Read>
auto guarded(Read read)
{
    try {
        return read();
    } catch (const std::bad_alloc&) {
        throw WorkbookError("out of memory while reading the workbook");
    }
}

} // namespace

SheetData readFirstSheet(const QString& path, const ReadProgress& progress)
{
    return guarded([&] {
        detail::MemoryBudget budget;
        SheetBuilder sheet(budget);
        readSheetCells(path, [&sheet](std::vector<SheetCell>& batch) { sheet.take(batch); }, progress, budget);
        return sheet.finish();
    });
}

void readFirstSheet(const QString& path, const SheetCellSink& sink, const ReadProgress& progress)
{
    guarded([&] {
        detail::MemoryBudget budget;
        readSheetCells(path, sink, progress, budget);
    });
}

SheetColumns readFirstSheetColumns(const QString& path, int columns, int firstRow, const ReadProgress& progress)
{
    return guarded([&] {
        detail::MemoryBudget budget(false);
        ColumnCollector collector(columns, firstRow, budget);
        readSheetCells(path, [&collector](std::vector<SheetCell>& batch) { collector.take(batch); }, progress,
                       budget);
        return collector.finish();
    });
}

namespace {

// Above this many rows a workbook is written in the streaming way.
constexpr qsizetype kStreamedRows = 5000;
// How many rows are written between two reports to the progress callback.
constexpr int kProgressRows = 1024;

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// A workbook that could not be made or saved: the Korean text for the window, the
// writer's own words for the log.
[[noreturn]] void notWrittenSaying(const QString& path, const QString& text, const std::string& detail)
{
    qCWarning(lcCore).noquote() << "workbook" << path << "not written:" << QString::fromStdString(detail);
    throw WorkbookExportError(text.toStdString());
}

// The same, the text made of the reason in Korean.
[[noreturn]] void notWritten(const QString& path, const QString& reason, const std::string& detail)
{
    notWrittenSaying(path, notSavedText(reason, path), detail);
}

// Why the writer failed, as a user can act on it.
QString writerReason(lxw_error err)
{
    switch (err) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("메모리가 부족합니다");
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return QStringLiteral("임시 파일을 쓰지 못했습니다(임시 폴더의 남은 공간과 권한을 확인하세요)");
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return QStringLiteral("파일을 쓰지 못했습니다(디스크 공간이 부족하거나 입출력 오류가 났습니다)");
    default:
        return QStringLiteral("통합 문서를 만들 수 없습니다(오류 번호 %1)").arg(int(err));
    }
}

// What the writer could not do while the sheets were filled: the reason in Korean and its
// own words; told with the file's path once it reaches writeNewWorkbook.
struct WriterFailure {
    QString reason;
    std::string detail;
};

void check(lxw_error err, const std::string& what)
{
    if (err != LXW_NO_ERROR)
        throw WriterFailure{writerReason(err), what + ": " + lxw_strerror(err)};
}

void fillWorkbook(lxw_workbook* wb, const QVector<SheetOut>& sheets, const ReadProgress& progress)
{
    int total = 0;
    for (const SheetOut& sheet : sheets)
        total += int(std::min<qsizetype>(sheet.rows.size(), detail::kMaxRows));
    int written = 0;
    lxw_format* bold = nullptr;
    for (const SheetOut& sheet : sheets) {
        if (sheet.rows.size() > detail::kMaxRows)
            throw WriterFailure{QStringLiteral("한 시트에 넣을 수 있는 행(1,048,576행)보다 많습니다"),
                                "too many rows for one sheet: " + std::to_string(sheet.rows.size())};
        std::string name = utf8(sheet.name);
        if (!name.empty())
            check(workbook_validate_sheet_name(wb, name.c_str()), "invalid sheet name '" + name + "'");
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.empty() ? nullptr : name.c_str());
        if (!ws)
            check(LXW_ERROR_MEMORY_MALLOC_FAILED, "cannot add sheet '" + name + "'");

        for (int c = 0; c < sheet.columnWidths.size() && c < detail::kMaxColumns; ++c) {
            const double w = sheet.columnWidths.at(c);
            if (std::isfinite(w) && w >= 0)
                check(worksheet_set_column(ws, c, c, std::min(w, 255.0), nullptr), "cannot set column width");
        }
        if (sheet.boldFirstRow && !bold) {
            bold = workbook_add_format(wb);
            format_set_bold(bold);
        }
        for (int r = 0; r < sheet.rows.size(); ++r, ++written) {
            if (progress && written % kProgressRows == 0 && !progress(written, total))
                throw WorkbookCancelled();
            const QVector<CellOut>& row = sheet.rows.at(r);
            if (row.size() > detail::kMaxColumns)
                throw WriterFailure{QStringLiteral("한 시트에 넣을 수 있는 열(16,384열)보다 많습니다"),
                                    "too many columns in row " + std::to_string(r + 1)};
            lxw_format* format = (r == 0 && sheet.boldFirstRow) ? bold : nullptr;
            for (int c = 0; c < row.size(); ++c) {
                const CellOut& cell = row.at(c);
                if (cell.kind == CellOut::Empty || cell.value.isEmpty())
                    continue;
                if (const auto number = detail::cellNumber(cell)) {
                    check(worksheet_write_number(ws, r, c, *number, format),
                          "cannot write cell " + detail::cellReference(r, c));
                } else {
                    const std::string text = utf8(detail::protectEscapeLookalikes(cell.value));
                    check(worksheet_write_string(ws, r, c, text.c_str(), format),
                          "cannot write cell " + detail::cellReference(r, c));
                }
            }
        }
    }
}

} // namespace

void writeXlsx(const QString& path, const QVector<SheetOut>& sheets, const ReadProgress& progress)
{
    detail::writeNewWorkbook(path, sheets, progress, {});
}

void detail::writeNewWorkbook(const QString& path, const QVector<SheetOut>& sheets, const ReadProgress& progress,
                              const std::function<bool()>& unchanged)
{
    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    if (!QFileInfo(dir).isDir())
        notWritten(path, QStringLiteral("폴더가 없습니다"), "folder does not exist: " + utf8(dir));

    // A large table is written row by row from the top, each row going to the file as
    // soon as the next one starts, so that it is never held twice (its texts are then
    // stored in their cells rather than in the shared list smaller workbooks use).
    qsizetype rows = 0;
    for (const SheetOut& sheet : sheets)
        rows += sheet.rows.size();
    lxw_workbook_options options{};
    options.constant_memory = rows > kStreamedRows ? LXW_TRUE : LXW_FALSE;
    options.use_zip64 = LXW_FALSE;
    try {
        // Built in the replacement's private folder and put in the target's place only when
        // complete; the writer opens the new file by the name that reaches only it (its
        // scratch files go to the system's temporary folder, unnamed).
        FileReplacement temp(path);
        FileSizeLimitScope sizeLimit;
        lxw_workbook* wb = workbook_new_opt(QFile::encodeName(temp.path()).constData(), &options);
        if (!wb)
            check(LXW_ERROR_MEMORY_MALLOC_FAILED, "cannot create workbook");
        try {
            fillWorkbook(wb, sheets, progress);
        } catch (...) {
            lxw_workbook_free(wb);
            throw;
        }
        const lxw_error err = workbook_close(wb); // frees the workbook
        // The writer does not see every write that fails (those into its own scratch files go
        // unnoticed): the limit is asked for itself.
        if (sizeLimit.hit())
            notWritten(path, writeFailureReason(EFBIG), "the workbook would pass the file-size limit");
        if (err != LXW_NO_ERROR)
            temp.ensureInPlace(); // a save whose private folder was taken away says so
        check(err, "cannot write workbook");
        temp.commit(unchanged);
    } catch (const FileReplaceError& e) {
        notWrittenSaying(path, notSavedText(e, path), e.what());
    } catch (const WriterFailure& e) {
        notWritten(path, e.reason, e.detail);
    }
}

} // namespace platform
