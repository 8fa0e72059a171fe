// Levels ('levl'): per channel, an input range stretched to an output range
// through a gamma. Record 0 is the composite's, then one per channel.

#include <cmath>

#include "adjust/AdjustmentKinds.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

constexpr unsigned kRecords = 29;

struct LevelRecord {
    uint32_t inLow, inHigh, outLow, outHigh, gamma;  // gamma in hundredths

    bool Identity() const { return inLow == 0 && inHigh == 255 && outLow == 0 && outHigh == 255 && gamma == 100; }
    bool Valid() const {
        return inLow < inHigh && inHigh <= 255 && outLow <= 255 && outHigh <= 255 && gamma >= 10 && gamma <= 999;
    }
};

ToneTable LevelTable(const LevelRecord& r) {
    ToneTable t{};
    const double power = 100.0 / r.gamma;
    for (unsigned v = 0; v < 256; ++v) {
        double x = (double(v) - r.inLow) / double(r.inHigh - r.inLow);
        x = x <= 0 ? 0 : x >= 1 ? 1 : std::pow(x, power);
        t[v] = ToneByte(r.outLow + x * (double(r.outHigh) - r.outLow));
    }
    return t;
}

}  // namespace

std::optional<Adjustment> ReadLevels(const AdjustmentInput& in) {
    ByteReader r(in.body);
    const uint32_t version = r.U16();
    if (r.Failed() || version != 2) {
        in.problem = "its version is not 2";
        return std::nullopt;
    }
    std::vector<std::optional<ToneTable>> stored;
    for (unsigned i = 0; i < kRecords && r.Has(10); ++i) {
        LevelRecord record{r.U16(), r.U16(), r.U16(), r.U16(), r.U16()};
        if (record.Identity()) {
            stored.emplace_back();
            continue;
        }
        if (!record.Valid()) {
            in.problem = "a channel's levels are out of range";
            return std::nullopt;
        }
        stored.emplace_back(LevelTable(record));
    }
    Adjustment a;
    a.tables = ChannelTables(in.space, stored);
    return a;
}

}  // namespace stratafile
