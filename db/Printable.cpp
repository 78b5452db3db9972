// The escaping of Printable.h.

#include "db/Printable.h"

namespace db {

namespace {
// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one
// (overlong forms, surrogates and code points beyond U+10FFFF are not valid).
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    std::size_t n;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    // 0xc0 and 0xc1 are left out because they could only start overlong forms.
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        // The second byte's range rules out the rest: e0 80 80 would be overlong, ed a0 80 is the
        // surrogate U+D800, and f4 90 80 80 would be U+110000.
        if (b == 0xe0)
            low = 0xa0;
        else if (b == 0xed)
            high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        if (b == 0xf0)
            low = 0x90;
        else if (b == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end gives 0 and nothing past the
    // view is read.
    if (i + n > s.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf)
            return 0;
    return n;
}

void hex(std::string& out, unsigned char b) {
    out += "\\x";
    const char byte = static_cast<char>(b);
    appendHex(out, std::string_view(&byte, 1));
}

std::string escaped(std::string_view bytes, bool backslashes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = sequenceLength(bytes, i);
        if (n == 1) {
            // Doubling keeps a backslash followed by n apart from a real newline, which is written
            // \n.
            if (b == '\\' && backslashes)
                out += "\\\\";
            else if (b == '\n')
                out += "\\n";
            else if (b == '\r')
                out += "\\r";
            else if (b == '\t')
                out += "\\t";
            else if (b < 0x20 || b == 0x7f)
                hex(out, b);
            else
                out += static_cast<char>(b);
            ++i;
        } else if (n == 2 && b == 0xc2 && static_cast<unsigned char>(bytes[i + 1]) < 0xa0) {
            // C1 controls (U+0080..U+009F): some terminals act on them as on ESC sequences.
            hex(out, b);
            hex(out, static_cast<unsigned char>(bytes[i + 1]));
            i += 2;
        } else if (n == 0) {
            // Only one byte is consumed, so valid text after a broken sequence survives: e2 82 41
            // becomes \xe2\x82A.
            hex(out, b);
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}
} // namespace

std::string printable(std::string_view bytes) {
    return escaped(bytes, true);
}

// Backslashes stay single, so the result reads naturally but cannot be turned back into the
// original bytes without doubt.
std::string printableText(std::string_view text) {
    return escaped(text, false);
}

void appendHex(std::string& out, std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0x9f would be negative and index before the digits;
        // unsigned, it gives 9 and f.
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

} // namespace db
