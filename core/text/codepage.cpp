#include "core/text/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts input into out (whose size on entry is a bound that the output
    // never passes) in one pass and cuts out to what was written. onInvalid(in,
    // left, dst, truncated) handles a byte sequence that cannot be converted: it
    // writes its replacement at dst and returns how many input bytes it consumed
    // and how many output bytes it wrote.
    template <typename OnInvalid>
    void run(const char* input, size_t inputSize, char* out, size_t outSize, size_t& written, OnInvalid onInvalid)
    {
        char* in = const_cast<char*>(input);
        size_t inLeft = inputSize;
        char* dst = out;
        size_t dstLeft = outSize;
        while (inLeft > 0) {
            const size_t r = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
            if (r != size_t(-1))
                continue;
            const int error = errno;
            if (error == E2BIG)
                break;  // cannot happen with the bounds below; never loop on it
            // EILSEQ: invalid sequence; EINVAL: sequence cut off at the end.
            const auto [used, wrote] = onInvalid(in, inLeft, dst, error == EINVAL);
            in += used;
            inLeft -= used;
            dst += wrote;
            dstLeft -= wrote;
        }
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);  // flush (no shift state in these code pages)
        written = size_t(dst - out);
    }

    // Converts all of input into out in one call, from the converter's first state;
    // returns the bytes written, or nothing when some input was not converted.
    std::optional<size_t> whole(const char* input, size_t inputSize, char* out, size_t outSize)
    {
        char* in = const_cast<char*>(input);
        size_t inLeft = inputSize;
        char* dst = out;
        size_t dstLeft = outSize;
        const size_t r = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the first state
        if (r == size_t(-1) || inLeft != 0)
            return std::nullopt;
        return outSize - dstLeft;
    }

private:
    iconv_t cd_;
};

// The character of every two-byte sequence, looked up instead of converted: a
// page of a few hundred kilobytes is decoded in one pass with no call per
// character. The table is filled once from the system's converter, so it maps
// exactly what the converter maps.
class PairTable {
public:
    static const PairTable& instance()
    {
        static const PairTable table;
        return table;
    }

    // The character of lead and trail (lead >= 0x80), or 0 when the pair is none.
    char16_t unit(unsigned char lead, unsigned char trail) const { return units_[size_t(lead - 0x80) << 8 | trail]; }

private:
    PairTable()
    {
        Converter converter("UTF-16LE", "CP949");
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            for (unsigned trail = 0; trail <= 0xFF; ++trail) {
                const char in[2] = {char(lead), char(trail)};
                unsigned char out[4] = {};
                // One character from both bytes; anything else (an error, a byte left
                // over, no output) leaves the pair unmapped.
                if (converter.whole(in, 2, reinterpret_cast<char*>(out), sizeof out) == size_t(2))
                    units_[size_t(lead - 0x80) << 8 | trail] = char16_t(out[0] | out[1] << 8);
            }
        }
    }

    std::array<char16_t, 128 * 256> units_{};
};

// Widens the ASCII bytes at the start of [p, end) sixteen at a time and returns
// how many were taken. All sixteen of a block are stored, so dst must have room
// for as many units as there are input bytes left.
inline qsizetype widenAscii(const unsigned char* p, const unsigned char* end, char16_t* dst)
{
    qsizetype taken = 0;
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    while (end - p - taken >= 16) {
        const __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + taken));
        const unsigned high = unsigned(_mm_movemask_epi8(bytes16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + taken), _mm_unpacklo_epi8(bytes16, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + taken + 8), _mm_unpackhi_epi8(bytes16, zero));
        if (high)
            return taken + __builtin_ctz(high);
        taken += 16;
    }
#endif
    while (p + taken < end && p[taken] < 0x80) {
        dst[taken] = p[taken];
        ++taken;
    }
    return taken;
}

} // namespace

QString decodeCp949(const QByteArray& bytes)
{
    // Every input byte gives at most one UTF-16 unit (a two-byte character gives one,
    // a replaced byte one), so the final string is sized once and written in place.
    // A lead byte whose pair is no character is replaced alone, so that a following
    // ASCII byte is kept; a lead byte at the very end is replaced too.
    if (bytes.isEmpty())
        return QString();
    const PairTable& table = PairTable::instance();
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const unsigned char* const end = p + bytes.size();
    const unsigned char* const last = end - 1;  // before it, a pair still fits
    while (p < end) {
        const qsizetype ascii = widenAscii(p, end, dst);
        p += ascii;
        dst += ascii;
        // Then two-byte characters one by one, and single ASCII bytes between them
        // (the blank between two words), up to two ASCII bytes in a row.
        while (p < last) {
            const unsigned char b = *p;
            if (b < 0x80) {
                if (p[1] < 0x80)
                    break;
                *dst++ = b;
                ++p;
                continue;
            }
            const char16_t unit = table.unit(b, p[1]);
            *dst++ = unit ? unit : char16_t(0xFFFD);
            p += unit ? 2 : 1;
        }
        if (p == last) {
            *dst++ = *p < 0x80 ? char16_t(*p) : char16_t(0xFFFD);
            ++p;
        }
    }
    out.truncate(qsizetype(dst - reinterpret_cast<char16_t*>(out.data())));
    return out;
}

QByteArray encodeCp949(const QString& text)
{
    // Every UTF-16 unit gives at most two bytes (a pair of units replaced by one "?").
    Converter converter("CP949", "UTF-16LE");
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    size_t written = 0;
    converter.run(reinterpret_cast<const char*>(text.constData()), size_t(text.size()) * 2, out.data(),
                  size_t(out.size()), written, [](const char* in, size_t left, char* dst, bool) {
                      dst[0] = '?';
                      const char16_t unit = char16_t(static_cast<unsigned char>(in[0])
                                                     | (left > 1 ? static_cast<unsigned char>(in[1]) << 8 : 0));
                      const char16_t next = left >= 4 ? char16_t(static_cast<unsigned char>(in[2])
                                                                 | static_cast<unsigned char>(in[3]) << 8)
                                                      : 0;
                      const bool pair = unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000;
                      return std::pair<size_t, size_t>(std::min(left, size_t(pair ? 4 : 2)), 1);
                  });
    out.truncate(qsizetype(written));
    return out;
}
