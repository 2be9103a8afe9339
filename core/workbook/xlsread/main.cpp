// copyprobe-xlsread: reads the first worksheet of an .xls file and writes its cells to
// standard output (see xlsframes.h). It runs as a child of the program so that a damaged
// file that trips up the .xls library ends this process, never the caller's.
#include "core/workbook/sheetlimits.h"
#include "core/workbook/xlsframes.h"

#include <freexl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// FreeXL 1.0.6 loses a few small blocks when it gives up on some damaged files; that is
// its own memory, out of our reach, so the leak checker of sanitizer builds skips it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfreexl.so\n";
}

namespace {

namespace frames = platform::xlsframes;

void put(const void* data, std::size_t size)
{
    if (std::fwrite(data, 1, size, stdout) != size)
        std::_Exit(3); // the reader went away
}

template<typename T>
void putValue(T value)
{
    put(&value, sizeof value);
}

void putText(const char* text)
{
    const std::size_t n = text ? std::strlen(text) : 0;
    putValue(static_cast<std::uint32_t>(n));
    if (n)
        put(text, n);
}

[[noreturn]] void failWith(const std::string& reason)
{
    putValue(frames::kFailure);
    putText(reason.c_str());
    std::fflush(stdout);
    std::_Exit(frames::kExitFailure);
}

const char* const kOutOfMemory = "out of memory while reading the .xls workbook";

int readSheet(const char* path)
{
    const void* handle = nullptr;
    // The library does not always say that memory ran out (past this program's limit): it
    // may give up with no handle and no error. The allocation that failed left ENOMEM.
    errno = 0;
    const int rc = freexl_open(path, &handle);
    const bool outOfMemory = rc == FREEXL_INSUFFICIENT_MEMORY || errno == ENOMEM;
    if (rc != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        failWith(outOfMemory ? kOutOfMemory : "not a readable .xls workbook (FreeXL error " + std::to_string(rc) + ")");
    }
    if (!handle)
        failWith(outOfMemory ? kOutOfMemory : "not a readable .xls workbook");
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK)
        failWith("workbook has no worksheet");
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK)
        failWith("cannot read the sheet's dimensions");
    if (rows > static_cast<unsigned int>(platform::detail::kMaxRows) || columns > platform::detail::kMaxColumns)
        failWith("sheet dimensions out of range");

    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value;
            if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK)
                failWith("cannot read cell " + std::to_string(r + 1) + "," + std::to_string(c + 1));
            std::uint8_t kind = 0;
            switch (value.type) {
            case FREEXL_CELL_INT: kind = frames::Int; break;
            case FREEXL_CELL_DOUBLE: kind = frames::Double; break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT: kind = frames::Text; break;
            case FREEXL_CELL_DATE: kind = frames::Date; break;
            case FREEXL_CELL_DATETIME: kind = frames::DateTime; break;
            case FREEXL_CELL_TIME: kind = frames::Time; break;
            default: continue; // empty, null or a kind without a value
            }
            putValue(frames::kCell);
            putValue(static_cast<std::uint32_t>(r));
            putValue(static_cast<std::uint32_t>(c));
            putValue(kind);
            if (kind == frames::Int)
                putValue(static_cast<std::int32_t>(value.value.int_value));
            else if (kind == frames::Double)
                putValue(value.value.double_value);
            else
                putText(value.value.text_value);
        }
    }
    freexl_close(handle);
    putValue(frames::kEnd);
    putValue(static_cast<std::uint32_t>(rows));
    putValue(static_cast<std::uint32_t>(columns));
    if (std::fflush(stdout) != 0)
        return 3;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: copyprobe-xlsread FILE.xls\n", stderr);
        return 64;
    }
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    put(frames::kMagic, sizeof frames::kMagic);
    try {
        return readSheet(argv[1]);
    } catch (const std::bad_alloc&) {
        failWith(kOutOfMemory);
    }
}
