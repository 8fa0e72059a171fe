#include "write/PackBits.h"

#include <cstring>

namespace stratafile::write {

size_t PackBitsRow(const uint8_t* in, size_t length, uint8_t* out) {
    uint8_t* o = out;
    size_t i = 0;
    while (i < length) {
        size_t run = 1;
        while (i + run < length && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            *o++ = static_cast<uint8_t>(257 - run);  // -(run - 1)
            *o++ = in[i];
            i += run;
            continue;
        }
        // Literals up to the next run of three (not one at i: that was just
        // ruled out), at most 128 of them.
        const size_t start = i;
        size_t count = 0;
        while (i < length && count < 128) {
            if (i + 2 < length && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
            ++i;
            ++count;
        }
        *o++ = static_cast<uint8_t>(count - 1);
        std::memcpy(o, in + start, count);
        o += count;
    }
    return static_cast<size_t>(o - out);
}

}  // namespace stratafile::write
