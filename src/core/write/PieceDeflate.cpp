#include "write/PieceDeflate.h"


#include <zlib-ng.h>

namespace stratafile::write {

namespace {

// Run-length matches only (distance 1): predicted rows are mostly small
// differences and runs, which it codes nearly as small as a full search
// (within 2% on 16-bit photographs) in a third of the time, and noise, which
// no search helps, in half. The level changes little with this strategy.
constexpr int kLevel = 1;

struct Stream {
    zng_stream z{};
    bool open = false;
    ~Stream() {
        if (open) zng_deflateEnd(&z);
    }
};

}  // namespace

bool DeflatePiece(std::span<const uint8_t> input, bool last, std::vector<uint8_t>& out) {
    Stream stream;
    if (zng_deflateInit2(&stream.z, kLevel, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return false;
    stream.open = true;
    out.resize(zng_deflateBound(&stream.z, static_cast<unsigned long>(input.size())) + 16);
    stream.z.next_in = input.data();
    stream.z.avail_in = static_cast<uint32_t>(input.size());
    stream.z.next_out = out.data();
    stream.z.avail_out = static_cast<uint32_t>(out.size());
    const int status = zng_deflate(&stream.z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (status == Z_STREAM_ERROR || stream.z.avail_in != 0 || (last && status != Z_STREAM_END)) return false;
    out.resize(out.size() - stream.z.avail_out);
    return true;
}

}  // namespace stratafile::write
