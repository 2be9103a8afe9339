#include "core/text/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <algorithm>
#include <stdexcept>
#include <utility>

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

private:
    iconv_t cd_;
};

} // namespace

QString decodeCp949(const QByteArray& bytes)
{
    // Every input byte gives at most one UTF-16 unit (a two-byte character gives one,
    // a replaced byte one), so the final string is sized once and written in place.
    // ASCII bytes stand for themselves and are copied straight; only the runs of
    // two-byte characters (and stray high bytes) go through the converter. A run ends
    // on a character boundary, so the converter sees whole characters as it would in
    // one pass over the page.
    Converter converter("UTF-16LE", "CP949");
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (in[i] < 0x80) {
            *dst++ = char16_t(in[i++]);
            continue;
        }
        const qsizetype start = i;
        while (i < n && in[i] >= 0x80)
            i += (in[i] >= 0x81 && in[i] <= 0xFE) ? 2 : 1;  // a lead byte takes its trail byte along
        i = std::min(i, n);
        size_t written = 0;
        converter.run(reinterpret_cast<const char*>(in + start), size_t(i - start), reinterpret_cast<char*>(dst),
                      size_t(i - start) * 2, written,
                      [](const char*, size_t left, char* d, bool truncated) {
                          d[0] = char(0xFD);  // U+FFFD, little-endian
                          d[1] = char(0xFF);
                          // Skip one byte so that a following ASCII byte is kept; a cut-off
                          // tail is replaced as a whole.
                          return std::pair<size_t, size_t>(truncated ? left : size_t(1), 2);
                      });
        dst += written / 2;
    }
    out.truncate(qsizetype(dst - reinterpret_cast<const char16_t*>(out.constData())));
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
