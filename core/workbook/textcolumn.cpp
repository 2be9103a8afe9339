/*
 * Stores a column of texts as one char16_t buffer plus a start and a length per row. A new text
 * overwrites the old one in place when it is no longer, and is otherwise appended at the buffer's
 * end; either way the characters left behind are counted in unused_. compact rebuilds the buffer
 * once those characters pass a threshold. Offsets are 32-bit, so the buffer never grows past that
 * range.
 */
#include "core/workbook/textcolumn.h"

#include <algorithm>
#include <limits>
#include <new>

namespace platform {

QString TextColumn::at(int i) const
{
    // An empty span gives a null QString without reading chars_, which may itself be empty.
    const Span s = spans_[size_t(i)];
    if (s.length == 0)
        return QString();
    return QString(reinterpret_cast<const QChar*>(chars_.data() + s.start), qsizetype(s.length));
}

bool TextColumn::anyText() const
{
    return std::any_of(spans_.begin(), spans_.end(), [](const Span& s) { return s.length != 0; });
}

void TextColumn::resize(int rows)
{
    const size_t n = size_t(std::max(0, rows));
    // Spans that are cut off leave their characters behind; the buffer is compacted once more than
    // half of it is unused.
    for (size_t i = n; i < spans_.size(); ++i)
        unused_ += spans_[i].length;
    spans_.resize(n);
    if (unused_ > chars_.size() / 2)
        compact();
}

void TextColumn::reserve(int rows, qsizetype characters)
{
    spans_.reserve(size_t(std::max(0, rows)));
    chars_.reserve(size_t(std::max<qsizetype>(0, characters)));
}

void TextColumn::set(int i, QStringView text)
{
    Span& s = spans_[size_t(i)];
    const auto length = size_t(text.size());
    if (length <= s.length) {
        // In place: the rest of the old text is left unused.
        std::copy(text.utf16(), text.utf16() + length, chars_.begin() + s.start);
        unused_ += s.length - length;
        s.length = std::uint32_t(length);
    } else {
        // Spans hold 32-bit offsets, so compaction is tried before giving up with bad_alloc.
        if (chars_.size() + length > std::numeric_limits<std::uint32_t>::max()) {
            compact();
            if (chars_.size() + length > std::numeric_limits<std::uint32_t>::max())
                throw std::bad_alloc();
        }
        unused_ += s.length;
        s.start = std::uint32_t(chars_.size());
        s.length = std::uint32_t(length);
        chars_.insert(chars_.end(), text.utf16(), text.utf16() + length);
    }
    // The 4096 floor keeps small columns from compacting after every few replacements.
    if (unused_ > 4096 && unused_ > chars_.size() / 2)
        compact();
}

void TextColumn::permute(const std::vector<int>& order)
{
    // Only the spans move: each order[i] must be a valid index, and order must be at least as long
    // as the column.
    std::vector<Span> moved(spans_.size());
    for (size_t i = 0; i < moved.size(); ++i)
        moved[i] = spans_[size_t(order[i])];
    spans_.swap(moved);
}

void TextColumn::squeeze()
{
    if (unused_ > 0)
        compact();
    chars_.shrink_to_fit();
    spans_.shrink_to_fit();
}

std::int64_t TextColumn::bytes() const
{
    // Counts capacity rather than size, so reserved room shows here until squeeze.
    return std::int64_t(chars_.capacity() * sizeof(char16_t) + spans_.capacity() * sizeof(Span));
}

void TextColumn::compact()
{
    std::vector<char16_t> kept;
    kept.reserve(chars_.size() - unused_);
    // Texts are copied in row order, so the rebuilt buffer holds exactly the characters the spans
    // refer to.
    for (Span& s : spans_) {
        const auto start = std::uint32_t(kept.size());
        kept.insert(kept.end(), chars_.begin() + s.start, chars_.begin() + s.start + s.length);
        s.start = start;
    }
    chars_.swap(kept);
    unused_ = 0;
}

} // namespace platform
