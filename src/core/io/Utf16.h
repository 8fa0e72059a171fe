#pragma once
// UTF-16 text as documents store it (names, slice texts), made UTF-8.

#include <cstdint>
#include <string>

#include "io/ByteReader.h"
#include "io/Utf8.h"

namespace stratafile {

// `units` big-endian UTF-16 code units from `in`, which the caller has checked
// it holds. A lone surrogate becomes U+FFFD, so the text is always valid
// UTF-8; the NUL units writers end texts with are not part of it.
inline std::string ReadUtf16(ByteReader& in, uint64_t units) {
    std::string out;
    out.reserve(units);
    for (uint64_t i = 0; i < units; ++i) {
        uint32_t unit = in.U16();
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            ByteReader peek = in;
            const uint32_t low = peek.U16();
            if (low >= 0xDC00 && low < 0xE000) {
                in = peek;
                ++i;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        AppendUtf8(out, unit);
    }
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

}  // namespace stratafile
