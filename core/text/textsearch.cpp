#include "core/text/textsearch.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

VectorWidth usableWidth();

// How common a character is in a page of markup, roughly: the search looks for
// the needle's least common character with the vectorised single-character
// search and compares the whole needle only where that one stands.
int commonness(char16_t c)
{
    if (c >= 0x80)
        return 0;  // Hangul and other text beyond ASCII
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
        return 1;
    switch (c) {
    case '<': case '>': case '/': case '=': case '"': case ' ': case '\t': case '\n': case '\r':
        return 3;
    default:
        break;
    }
    return (c >= 'a' && c <= 'z') ? 2 : 1;
}

qsizetype anchorOf(QStringView needle)
{
    qsizetype best = 0;
    int bestScore = commonness(needle.at(0).unicode());
    for (qsizetype i = 1; i < needle.size() && bestScore > 0; ++i) {
        const int score = commonness(needle.at(i).unicode());
        if (score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

// What a search answers without looking at the text (an empty needle is found at
// from, a needle longer than what is left nowhere), or nothing; a negative from
// counts as 0.
std::optional<qsizetype> answerWithoutLooking(qsizetype n, qsizetype m, qsizetype& from)
{
    if (from < 0)
        from = 0;
    if (m == 0)
        return from <= n ? from : -1;
    if (m > n - from)
        return -1;
    return std::nullopt;
}

} // namespace


qsizetype findText(QStringView haystack, QStringView needle, qsizetype from)
{
    const qsizetype n = haystack.size(), m = needle.size();
    if (const auto answer = answerWithoutLooking(n, m, from))
        return *answer;
    if (m == 1)
        return haystack.indexOf(needle.at(0), from);
    const qsizetype anchor = anchorOf(needle);
    const char16_t* const h = haystack.utf16();
    const char16_t* const nd = needle.utf16();
    const QChar anchorChar = needle.at(anchor);
    const qsizetype lastStart = n - m;
    for (qsizetype at = haystack.indexOf(anchorChar, from + anchor); at >= 0;
         at = haystack.indexOf(anchorChar, at + 1)) {
        const qsizetype start = at - anchor;
        if (start > lastStart)
            return -1;
        if (std::memcmp(h + start, nd, size_t(m) * sizeof(char16_t)) == 0)
            return start;
    }
    return -1;
}

qsizetype findBytes(QByteArrayView haystack, QByteArrayView needle, qsizetype from)
{
    const qsizetype n = haystack.size(), m = needle.size();
    if (const auto answer = answerWithoutLooking(n, m, from))
        return *answer;
    const char* const h = haystack.data();
    const char* const nd = needle.data();
    qsizetype at = from;
#if defined(__x86_64__)
    if (m >= 2 && usableWidth() != VectorWidth::None) {
        // Sixteen starting positions at a time: only where both the first and the
        // last byte of the needle stand is the rest compared.
        const __m128i first = _mm_set1_epi8(nd[0]);
        const __m128i last = _mm_set1_epi8(nd[m - 1]);
        for (; at + m - 1 + 16 <= n; at += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + m - 1));
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const int bit = __builtin_ctz(mask);
                if (std::memcmp(h + at + bit + 1, nd + 1, size_t(m - 2)) == 0)
                    return at + bit;
                mask &= mask - 1;
            }
        }
    }
#endif
    for (; at + m <= n; ++at) {
        const auto* hit = static_cast<const char*>(std::memchr(h + at, nd[0], size_t(n - m + 1 - at)));
        if (!hit)
            return -1;
        at = hit - h;
        if (std::memcmp(hit + 1, nd + 1, size_t(m - 1)) == 0)
            return at;
    }
    return -1;
}

void removeText(QString& text, QStringView needle)
{
    const qsizetype m = needle.size();
    if (m == 0)
        return;
    qsizetype hit = findText(text, needle);
    if (hit < 0)
        return;
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    qsizetype kept = hit;  // [0, kept) is the result so far
    qsizetype read = hit + m;
    for (;;) {
        hit = findText(text, needle, read);
        const qsizetype upTo = hit < 0 ? text.size() : hit;
        std::memmove(begin + kept, begin + read, size_t(upTo - read) * sizeof(char16_t));
        kept += upTo - read;
        if (hit < 0)
            break;
        read = hit + m;
    }
    text.truncate(kept);
}

namespace {

// Whether the m characters at a and b are the same; inline, as the needles
// compared are a few characters long and a library call would cost more.
inline bool sameText(const char16_t* a, const char16_t* b, qsizetype m)
{
    for (qsizetype i = 0; i < m; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// One pass that drops the given characters and, from what is left, every
// occurrence of a needle: a kept character that ends the needle is checked
// against the text written so far, and an occurrence there is taken back. Only
// text written since the last occurrence taken counts, so that, as with a
// removal of its own, occurrences are found left to right without overlap and
// removing one joins no new one.
class Compactor {
public:
    Compactor(char16_t* begin, QStringView characters, QStringView needle)
        : begin_(begin), kept_(begin), floor_(begin), characters_(characters), needle_(needle)
    {
        for (const QChar c : characters) {
            if (c.unicode() < 128)
                ascii_[c.unicode()] = true;
            else
                others_ = true;
        }
    }

    bool removes(char16_t c) const { return c < 128 ? ascii_[c] : others_ && characters_.contains(QChar(c)); }

    // Characters one by one.
    void plain(const char16_t* p, const char16_t* end)
    {
        if (needle_.isEmpty()) {
            // Every character is written and the write position moves on only for
            // a kept one: no branch per character.
            for (; p != end; ++p) {
                const char16_t c = *p;
                *kept_ = c;
                kept_ += !removes(c);
            }
            return;
        }
        const char16_t last = needle_.back().unicode();
        const qsizetype m = needle_.size();
        const char16_t* const needle = needle_.utf16();
        for (; p != end; ++p) {
            const char16_t c = *p;
            *kept_ = c;
            const bool keep = !removes(c);
            kept_ += keep;
            if (keep && c == last && kept_ - floor_ >= m && sameText(needle, kept_ - m, m)) {
                kept_ -= m;
                floor_ = kept_;
            }
        }
    }

    // After a block was stored packed at written (kept its new end): the kept lanes
    // that end the needle (ends, a mask over the block's lanes, as keptLanes is),
    // each checked where it now stands, in order, less what earlier occurrences of
    // the block took back. Returns the new end.
    char16_t* takeBackOccurrences(char16_t* written, char16_t* kept, unsigned keptLanes, unsigned ends)
    {
        const char16_t* const needle = needle_.utf16();
        const qsizetype m = needle_.size();
        qsizetype taken = 0;
        while (ends) {
            const int lane = __builtin_ctz(ends);
            ends &= ends - 1;
            char16_t* const after = written + __builtin_popcount(keptLanes & ((1u << lane) - 1)) + 1 - taken;
            if (after - floor_ >= m && sameText(needle, after - m, m)) {
                std::memmove(after - m, after, size_t(kept - after) * sizeof(char16_t));
                kept -= m;
                taken += m;
                floor_ = after - m;
            }
        }
        return kept;
    }

    char16_t* const begin_;
    char16_t* kept_;   // [begin_, kept_) is the result so far
    char16_t* floor_;  // where the text written since the last occurrence taken starts
    QStringView characters_;
    QStringView needle_;
    bool ascii_[128] = {};
    bool others_ = false;
};

#if defined(__x86_64__)

constexpr int kVectorSetLimit = 8;  // characters compared per vector; more go the plain way

// For each set of removed lanes among eight 16-bit lanes, the byte shuffle that
// packs the kept lanes to the front.
constexpr std::array<std::array<unsigned char, 16>, 256> packTable()
{
    std::array<std::array<unsigned char, 16>, 256> table{};
    for (int removed = 0; removed < 256; ++removed) {
        int out = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if (removed & (1 << lane))
                continue;
            table[size_t(removed)][size_t(out * 2)] = static_cast<unsigned char>(lane * 2);
            table[size_t(removed)][size_t(out * 2 + 1)] = static_cast<unsigned char>(lane * 2 + 1);
            ++out;
        }
        for (int i = out * 2; i < 16; ++i)
            table[size_t(removed)][size_t(i)] = 0x80;  // zero
    }
    return table;
}

constexpr auto kPackTable = packTable();

// Eight characters at a time: the kept ones are packed to the front of the vector
// and stored at the write position, which never passes the read position. Two
// blocks go per round so that the second one's place does not wait for the first
// one's count.
template <int Count>
__attribute__((target("ssse3,popcnt"))) void compactVector(Compactor& c, const char16_t* p, const char16_t* end)
{
    __m128i wanted[Count];
    for (int i = 0; i < Count; ++i)
        wanted[i] = _mm_set1_epi16(short(c.characters_.at(i).unicode()));
    const bool needle = !c.needle_.isEmpty();
    const __m128i last = _mm_set1_epi16(short(needle ? c.needle_.back().unicode() : 0));
    const auto lanes = [](__m128i mask) { return _mm_movemask_epi8(_mm_packs_epi16(mask, _mm_setzero_si128())) & 0xFF; };
    const auto removedIn = [&](__m128i block) {
        __m128i hits = _mm_cmpeq_epi16(block, wanted[0]);
        for (int i = 1; i < Count; ++i)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(block, wanted[i]));
        return lanes(hits);
    };
    // The write position is kept in a register here: the vector store may alias
    // anything, so the compactor's copy would be reloaded after every block.
    char16_t* kept = c.kept_;
    for (; end - p >= 16; p += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const int removedFirst = removedIn(first), removedSecond = removedIn(second);
        const int keptFirst = 8 - _mm_popcnt_u32(unsigned(removedFirst));
        const int keptSecond = 8 - _mm_popcnt_u32(unsigned(removedSecond));
        const __m128i shuffleFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackTable[size_t(removedFirst)].data()));
        const __m128i shuffleSecond =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackTable[size_t(removedSecond)].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept), _mm_shuffle_epi8(first, shuffleFirst));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + keptFirst), _mm_shuffle_epi8(second, shuffleSecond));
        char16_t* const written = kept;
        kept += keptFirst + keptSecond;
        if (!needle)
            continue;
        const unsigned keptLanes = unsigned(~removedFirst & 0xFF) | unsigned(~removedSecond & 0xFF) << 8;
        unsigned ends = (unsigned(lanes(_mm_cmpeq_epi16(first, last))) | unsigned(lanes(_mm_cmpeq_epi16(second, last))) << 8)
            & keptLanes;
        kept = c.takeBackOccurrences(written, kept, keptLanes, ends);
    }
    c.kept_ = kept;
    c.plain(p, end);
}

using VectorCompaction = void (*)(Compactor&, const char16_t*, const char16_t*);
constexpr VectorCompaction kVectorCompactions[] = {compactVector<1>, compactVector<2>, compactVector<3>,
                                                   compactVector<4>, compactVector<5>, compactVector<6>,
                                                   compactVector<7>, compactVector<8>};
static_assert(std::size(kVectorCompactions) == kVectorSetLimit);

VectorWidth availableWidth()
{
    static const VectorWidth width = [] {
        if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt"))
            return VectorWidth::Bits128;
        return VectorWidth::None;
    }();
    return width;
}

#endif

std::atomic<VectorWidth> widestAllowed{VectorWidth::Bits128};

VectorWidth usableWidth()
{
#if defined(__x86_64__)
    return std::min(availableWidth(), widestAllowed.load());
#else
    return VectorWidth::None;
#endif
}

void compact(QString& text, QStringView characters, QStringView needle)
{
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    Compactor compactor(begin, characters, needle);
#if defined(__x86_64__)
    const VectorWidth width = usableWidth();
    if (characters.size() <= kVectorSetLimit && width == VectorWidth::Bits128)
        kVectorCompactions[characters.size() - 1](compactor, begin, begin + text.size());
    else
#endif
        compactor.plain(begin, begin + text.size());
    text.truncate(compactor.kept_ - begin);
}

} // namespace

void setWidestVectors(VectorWidth width) { widestAllowed = width; }

void removeCharacters(QString& text, QStringView characters)
{
    if (characters.isEmpty() || text.isEmpty())
        return;
    compact(text, characters, {});
}

void removeCharactersThenText(QString& text, QStringView characters, QStringView needle)
{
    if (text.isEmpty())
        return;
    if (characters.isEmpty()) {
        removeText(text, needle);
        return;
    }
    // A needle holding one of the characters can no longer occur once they are gone.
    bool possible = !needle.isEmpty();
    for (const QChar c : needle)
        possible = possible && !characters.contains(c);
    compact(text, characters, possible ? needle : QStringView());
}
