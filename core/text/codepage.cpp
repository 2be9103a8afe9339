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
    Converter converter("UTF-16LE", "CP949");
    QString out(bytes.size(), Qt::Uninitialized);
    size_t written = 0;
    converter.run(bytes.constData(), size_t(bytes.size()), reinterpret_cast<char*>(out.data()),
                  size_t(out.size()) * 2, written,
                  [](const char*, size_t left, char* dst, bool truncated) {
                      dst[0] = char(0xFD);  // U+FFFD, little-endian
                      dst[1] = char(0xFF);
                      // Skip one byte so that a following ASCII byte is kept; a cut-off
                      // tail is replaced as a whole.
                      return std::pair<size_t, size_t>(truncated ? left : size_t(1), 2);
                  });
    out.truncate(qsizetype(written / 2));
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
