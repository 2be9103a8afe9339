#include "core/text/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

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

    // Converts input; onInvalid(in, left, out) handles a byte sequence that
    // cannot be converted and returns how many input bytes it consumed.
    template <typename OnInvalid>
    QByteArray run(const QByteArray& input, OnInvalid onInvalid)
    {
        QByteArray out;
        char buffer[4096];
        char* in = const_cast<char*>(input.constData());
        size_t inLeft = size_t(input.size());
        while (inLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            const size_t r = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
            const int error = errno;
            out.append(buffer, qsizetype(dst - buffer));
            if (r != size_t(-1))
                continue;
            if (error == E2BIG)
                continue;
            // EILSEQ: invalid sequence; EINVAL: sequence cut off at the end.
            const size_t used = onInvalid(in, inLeft, out, error == EINVAL);
            in += used;
            inLeft -= used;
        }
        // Flush any shift state (none for these code pages, but harmless).
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buffer, qsizetype(dst - buffer));
        return out;
    }

private:
    iconv_t cd_;
};

size_t utf8SequenceLength(unsigned char lead, size_t left)
{
    size_t n = 1;
    if (lead >= 0xF0)
        n = 4;
    else if (lead >= 0xE0)
        n = 3;
    else if (lead >= 0xC0)
        n = 2;
    return n < left ? n : left;
}

} // namespace

QString decodeCp949(const QByteArray& bytes)
{
    Converter converter("UTF-8", "CP949");
    const QByteArray utf8 = converter.run(bytes, [](const char*, size_t left, QByteArray& out, bool truncated) {
        out.append("\xEF\xBF\xBD");  // U+FFFD
        // Skip one byte so that a following ASCII byte is kept; a cut-off tail
        // is replaced as a whole.
        return truncated ? left : size_t(1);
    });
    return QString::fromUtf8(utf8);
}

QByteArray encodeCp949(const QString& text)
{
    Converter converter("CP949", "UTF-8");
    return converter.run(text.toUtf8(), [](const char* in, size_t left, QByteArray& out, bool) {
        out.append('?');
        return utf8SequenceLength(static_cast<unsigned char>(*in), left);
    });
}
