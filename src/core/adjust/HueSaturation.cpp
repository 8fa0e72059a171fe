// Hue/saturation ('hue2', and the older 'hue ' with the same layout):
// version 2, the colorize flag and a pad byte, the colorize hue, saturation
// and lightness, the master hue, saturation and lightness, then six hue
// ranges, each four bounds in degrees (fall-off, full, full, fall-off) and
// its own hue, saturation and lightness.
//
// Colorize: each pixel becomes the colorize hue and saturation at its own
// HSL lightness moved by the colorize lightness (towards black below 0,
// towards white above).
//
// Otherwise, as Photoshop's output shows: a pixel's hue gives each range a
// weight (1 between the inner bounds, falling linearly to 0 at the outer
// ones). The weighted hue turns and lightness settings add up; for
// saturation it is each range's stretch less 1 that is weighted and added. The hue (ranges' plus the
// master's) turns the colour keeping its maximum and minimum; the ranges'
// saturation, then the master's, move the values from the HSL lightness;
// the ranges' lightness moves the colour part only (a grey pixel keeps its
// value, a pure colour goes all the way), then the master's lightness moves
// every value towards black or white.

#include <array>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "adjust/AdjustmentKinds.h"
#include "io/ByteReader.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif

namespace stratafile {

namespace {

constexpr unsigned kRanges = 6;
// Hue steps of the per-hue table: 256 in each sixth of the circle.
constexpr unsigned kHueSteps = 6 * 256;

struct HueSettings {
    int32_t hue = 0, saturation = 0, lightness = 0;
};

struct HueRange {
    std::array<int32_t, 4> bounds{};
    HueSettings settings;
};

struct HueRecord {
    bool colorize = false;
    HueSettings colorizeSettings, master;
    std::array<HueRange, kRanges> ranges{};
};

double HueToValue(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

// HSL to 8-bit RGB: hue in turns, saturation and lightness in [0, 1].
std::array<uint8_t, 3> FromHsl(double h, double s, double l) {
    if (s <= 0) return {ToneByte(l * 255), ToneByte(l * 255), ToneByte(l * 255)};
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    return {ToneByte(HueToValue(p, q, h + 1.0 / 3) * 255), ToneByte(HueToValue(p, q, h) * 255),
            ToneByte(HueToValue(p, q, h - 1.0 / 3) * 255)};
}

bool InRange(const HueSettings& s, int32_t hueLimit) {
    return std::abs(s.hue) <= hueLimit && std::abs(s.saturation) <= 100 && std::abs(s.lightness) <= 100;
}

// A range's weight at hue `h` (degrees): the bounds are read clockwise from
// the first, so a range may wrap past 0.
double RangeWeight(const HueRange& range, double h) {
    const auto from = [&](double x) { return std::fmod(x - range.bounds[0] + 720.0, 360.0); };
    const double x = from(h), rise = from(range.bounds[1]), top = from(range.bounds[2]), fall = from(range.bounds[3]);
    if (rise < top && top <= fall) {
        if (x < rise) return x / rise;
        if (x <= top) return 1;
        return x < fall ? (fall - x) / (fall - top) : 0;
    }
    // Bounds out of order: the span between the inner two, without fall-off.
    return x >= rise && x <= top ? 1 : 0;
}

// Saturation `s` in [-1, 1] stretches the values from (max + min) / 2:
// below 0 by 1 + s, above by 1 / (1 - 255 s / 256) (Photoshop's composites
// show 100% taken as 255 of 256, not 1), but no further than full HSL
// saturation (a stretch of 1 / saturation). As the least of that limit and
// 1 / saturation (never below 1), one rule serves both signs.
float Limit(double s) { return float(s <= 0 ? 1 + s : s >= 1 ? 1e6 : 1 / (1 - s * 255 / 256)); }

// What each hue gets, at kHueSteps + 1 points round the circle (six
// sectors of 256 steps; the last is the first again). A pixel is its minimum
// plus its chroma times a unit colour of its hue (maximum 1, minimum 0).
// Turned, stretched from (max + min) / 2 by k and lightened in its colour
// part, value c is mid + chroma k w[c]: w depends on the hue alone, k on the
// saturation the hue's ranges set and on the pixel's own.
struct HueTable {
    std::array<std::array<float, 4>, kHueSteps + 1> w{};  // the fourth 0, for four-lane loads
    std::array<float, kHueSteps + 1> saturation{};  // the ranges' stretch
    std::array<float, 511> reciprocal{};           // 1 / n, 0 for 0
    float masterSaturation = 1;
    float lightScale = 1, lightOffset = 0;  // the master lightness: v * scale + offset
    // What each pixel computes from small whole numbers, computed once: its
    // place up a hue sector, (climb * 256) / chroma, by chroma * 256 +
    // climb; and its lightened middle, (max + min) / 2, by max + min.
    std::vector<float> along;
    std::array<float, 511> middle{};
};

// The unit colour of hue `steps` (in [0, kHueSteps)).
std::array<float, 3> UnitColor(double steps) {
    const int sector = std::min(int(steps / 256), 5);
    const double f = steps / 256 - sector;
    const float middle = float(sector & 1 ? 1 - f : f);
    switch (sector) {
        case 0: return {1, middle, 0};
        case 1: return {middle, 1, 0};
        case 2: return {0, 1, middle};
        case 3: return {0, middle, 1};
        case 4: return {middle, 0, 1};
        default: return {1, 0, middle};
    }
}

std::shared_ptr<const HueTable> MakeHueTable(const HueRecord& record) {
    auto table = std::make_shared<HueTable>();
    for (unsigned i = 0; i <= kHueSteps; ++i) {
        const double h = double(i % kHueSteps) * 360.0 / kHueSteps;
        // The ranges' stretches add up as they are, not their settings: two
        // ranges raising saturation stretch by about the larger one.
        double turn = record.master.hue, stretch = 1, lightness = 0;
        for (const HueRange& range : record.ranges) {
            const double weight = RangeWeight(range, h);
            turn += weight * range.settings.hue;
            stretch += weight * (Limit(range.settings.saturation / 100.0) - 1);
            lightness += weight * range.settings.lightness;
        }
        double steps = std::fmod(i + turn * kHueSteps / 360.0, double(kHueSteps));
        if (steps < 0) steps += kHueSteps;
        const std::array<float, 3> u = UnitColor(steps);
        const float part = float(std::clamp(lightness, -100.0, 100.0) / 100.0);
        const float up = std::max(part, 0.0f), down = std::min(part, 0.0f);
        for (int c = 0; c < 3; ++c) table->w[i][c] = u[c] - 0.5f + up * (1 - u[c]) + down * u[c];
        table->saturation[i] = float(std::clamp(stretch, 0.0, 1e6));
    }
    for (unsigned n = 1; n < 511; ++n) table->reciprocal[n] = 1.0f / n;
    table->masterSaturation = Limit(record.master.saturation / 100.0);
    const float l = record.master.lightness / 100.0f;
    table->lightScale = l < 0 ? 1 + l : 1 - l;
    table->lightOffset = l < 0 ? 0 : 255 * l;
    table->along.assign(256 * 256, 0.0f);
    for (int32_t chroma = 1; chroma < 256; ++chroma) {
        for (int32_t climb = 0; climb <= chroma; ++climb) {
            table->along[size_t(chroma) * 256 + size_t(climb)] = float(climb * 256) * table->reciprocal[chroma];
        }
    }
    for (int32_t sum = 0; sum < 511; ++sum) table->middle[sum] = sum * 0.5f * table->lightScale + table->lightOffset;
    return table;
}

inline uint8_t Byte(float v) { return uint8_t(int32_t(std::clamp(v, 0.0f, 255.0f) + 0.5f)); }

// Which channel is largest, middle and smallest, and the hue sector, for
// each order of the three values; the hue runs up the sector from the
// smallest to the middle value, or down it.
struct Order {
    uint8_t hi, mid, lo, sector;
    bool rising;
};

// By (r >= g) << 2 | (g >= b) << 1 | (b >= r); code 0 cannot occur, and 7
// is grey, taken apart.
constexpr Order kOrders[8] = {
    {0, 0, 0, 0, true},   // r < g < b < r: never
    {2, 1, 0, 3, false},  // b > g > r: cyan to blue
    {1, 0, 2, 1, false},  // g > r > b: yellow to green
    {1, 2, 0, 2, true},   // g >= b >= r: green to cyan
    {0, 2, 1, 5, false},  // r > b > g: magenta to red
    {2, 0, 1, 4, true},   // b >= r >= g: blue to magenta
    {0, 1, 2, 0, true},   // r >= g >= b: red to yellow
    {0, 0, 0, 0, true},   // all equal
};

// The table's fields the loop reads, passed apart: stores through `q` may
// alias anything, and would otherwise reload them every pixel.
struct HueView {
    const std::array<float, 4>* w;
    const float* saturation;
    const float* reciprocal;
    const float* along;
    const float* middle;
    float masterSaturation, lightScale, lightOffset;
};

// The whole-colour rule on a run of pixels, in two passes so that more
// pixels are in flight at once: where each falls on the hue table (and the
// stretch its saturation takes), then its colour from the table.
constexpr uint32_t kRun = 64;

struct HuePlace {
    uint32_t at;  // kHueSteps for a grey pixel
    float between, base, span;
};

// A photo's channels change order from pixel to pixel: the choices below
// are written as selects the compiler makes conditional moves, not branches.
inline int32_t Larger(int32_t a, int32_t b) { return a < b ? b : a; }
inline int32_t Smaller(int32_t a, int32_t b) { return b < a ? b : a; }

inline void Place(const HueView t, const uint8_t* p, HuePlace& out) {
    const int32_t red = p[0], green = p[1], blue = p[2];
    const int32_t hi = Larger(Larger(red, green), blue), lo = Smaller(Smaller(red, green), blue), chroma = hi - lo;
    const Order& o = kOrders[(red >= green) << 2 | (green >= blue) << 1 | (blue >= red)];
    const int32_t sum = hi + lo;
    if (chroma == 0) {
        out = {kHueSteps, 0.0f, hi * t.lightScale + t.lightOffset, 0.0f};
        return;
    }
    const int32_t climb = red + green + blue - sum - lo;
    // Up the sector from the smallest value (climb), or down it (chroma - climb).
    const int32_t falling = -int32_t(!o.rising), along = ((climb ^ falling) - falling) + (chroma & falling);
    const float hue = float(o.sector * 256) + t.along[chroma * 256 + along];
    const unsigned at = std::min(unsigned(hue), kHueSteps - 1);
    // The ranges' saturation then the master's: both keep (max + min), so
    // they make one stretch. The stretch to full saturation is room /
    // chroma; after a first stretch k1 it is room / (chroma k1).
    const int32_t room = Smaller(sum, 510 - sum);
    const float full = room * t.reciprocal[chroma];
    const float k1 = std::min(t.saturation[at], full);
    const float k = std::min(k1 * t.masterSaturation, std::max(k1, full));
    out = {at, hue - float(at), t.middle[sum], chroma * k * t.lightScale};
}

#if defined(__SSE2__)
// Place on four pixels at once: the same operations lane by lane, which
// give the same bits (the integers here are exact as floats, a lane's
// reciprocal is the table's 1 / n, and lane minima and maxima pick as
// std::min and std::max do); the tables are read lane by lane.
inline void Place4(const HueView t, const uint8_t* p, uint32_t stride, HuePlace* out) {
    // Vectors are built from registers, not from scalars stored to memory
    // (a wide load of narrow stores waits for them).
    const uint8_t *p0 = p, *p1 = p + stride, *p2 = p + 2 * stride, *p3 = p + 3 * stride;
    const __m128i ri = _mm_setr_epi32(p0[0], p1[0], p2[0], p3[0]);
    const __m128i gi = _mm_setr_epi32(p0[1], p1[1], p2[1], p3[1]);
    const __m128i bi = _mm_setr_epi32(p0[2], p1[2], p2[2], p3[2]);
    const __m128i code = _mm_or_si128(_mm_or_si128(_mm_andnot_si128(_mm_cmpgt_epi32(gi, ri), _mm_set1_epi32(4)),
                                                   _mm_andnot_si128(_mm_cmpgt_epi32(bi, gi), _mm_set1_epi32(2))),
                                      _mm_andnot_si128(_mm_cmpgt_epi32(ri, bi), _mm_set1_epi32(1)));
    alignas(16) int32_t codes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(codes), code);
    const Order &o0 = kOrders[codes[0]], &o1 = kOrders[codes[1]], &o2 = kOrders[codes[2]], &o3 = kOrders[codes[3]];
    const __m128 sectorStart = _mm_cvtepi32_ps(_mm_setr_epi32(o0.sector * 256, o1.sector * 256, o2.sector * 256, o3.sector * 256));
    const __m128 down = _mm_castsi128_ps(
        _mm_setr_epi32(-int32_t(!o0.rising), -int32_t(!o1.rising), -int32_t(!o2.rising), -int32_t(!o3.rising)));
    const __m128 r = _mm_cvtepi32_ps(ri), g = _mm_cvtepi32_ps(gi), b = _mm_cvtepi32_ps(bi);
    const __m128 hi = _mm_max_ps(_mm_max_ps(r, g), b), lo = _mm_min_ps(_mm_min_ps(r, g), b);
    const __m128 chroma = _mm_sub_ps(hi, lo), sum = _mm_add_ps(hi, lo);
    const __m128 climb = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_add_ps(r, g), b), sum), lo);
    const __m128 along = _mm_or_ps(_mm_and_ps(down, _mm_sub_ps(chroma, climb)), _mm_andnot_ps(down, climb));
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                    _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(chroma, _mm_set1_ps(256.0f)), along)));
    const __m128 hue = _mm_add_ps(
        sectorStart, _mm_setr_ps(t.along[index[0]], t.along[index[1]], t.along[index[2]], t.along[index[3]]));
    const __m128i at = _mm_cvttps_epi32(_mm_min_ps(hue, _mm_set1_ps(float(kHueSteps - 1))));
    const __m128 between = _mm_sub_ps(hue, _mm_cvtepi32_ps(at));
    alignas(16) int32_t ats[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ats), at);
    const __m128 room = _mm_min_ps(_mm_sub_ps(_mm_set1_ps(510.0f), sum), sum);
    // A grey lane's 1 / 0 is left out below.
    const __m128 full = _mm_mul_ps(room, _mm_div_ps(_mm_set1_ps(1.0f), chroma));
    const __m128 k1 = _mm_min_ps(
        full, _mm_setr_ps(t.saturation[ats[0]], t.saturation[ats[1]], t.saturation[ats[2]], t.saturation[ats[3]]));
    const __m128 k = _mm_min_ps(_mm_max_ps(full, k1), _mm_mul_ps(k1, _mm_set1_ps(t.masterSaturation)));
    const __m128 scale = _mm_set1_ps(t.lightScale), offset = _mm_set1_ps(t.lightOffset);
    const __m128 grey = _mm_cmpeq_ps(chroma, _mm_setzero_ps());
    const __m128 base = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(sum, _mm_set1_ps(0.5f)), scale), offset);
    const __m128 greyBase = _mm_add_ps(_mm_mul_ps(hi, scale), offset);
    const __m128 span = _mm_mul_ps(_mm_mul_ps(chroma, k), scale);
    __m128 place0 = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(_mm_castps_si128(grey), _mm_set1_epi32(int32_t(kHueSteps))),
                                                  _mm_andnot_si128(_mm_castps_si128(grey), at)));
    __m128 place1 = _mm_andnot_ps(grey, between);
    __m128 place2 = _mm_or_ps(_mm_and_ps(grey, greyBase), _mm_andnot_ps(grey, base));
    __m128 place3 = _mm_andnot_ps(grey, span);
    _MM_TRANSPOSE4_PS(place0, place1, place2, place3);
    static_assert(sizeof(HuePlace) == 16);
    float* to = reinterpret_cast<float*>(out);
    _mm_storeu_ps(to, place0);
    _mm_storeu_ps(to + 4, place1);
    _mm_storeu_ps(to + 8, place2);
    _mm_storeu_ps(to + 12, place3);
}
#endif

inline void Paint(const HueView t, const HuePlace& place, uint8_t* q) {
    if (place.at == kHueSteps) {
        q[0] = q[1] = q[2] = Byte(place.base);
        return;
    }
    const float* w0 = t.w[place.at].data();
    const float* w1 = t.w[place.at + 1].data();
    const float between = place.between, base = place.base, span = place.span;
#if defined(__SSE2__)
    // The same operations on the three values at once (lane minimum and
    // maximum clamp as Byte does: no value here is NaN, and -0 and 0 both
    // give 0).
    const __m128 a = _mm_loadu_ps(w0), b = _mm_loadu_ps(w1);
    const __m128 w = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(between)));
    const __m128 v = _mm_add_ps(_mm_set1_ps(base), _mm_mul_ps(_mm_set1_ps(span), w));
    const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i whole = _mm_cvttps_epi32(_mm_add_ps(clamped, _mm_set1_ps(0.5f)));
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(whole, whole), _mm_packs_epi32(whole, whole))));
    q[0] = uint8_t(bytes);
    q[1] = uint8_t(bytes >> 8);
    q[2] = uint8_t(bytes >> 16);
#else
    const float v0 = base + span * (w0[0] + (w1[0] - w0[0]) * between);
    const float v1 = base + span * (w0[1] + (w1[1] - w0[1]) * between);
    const float v2 = base + span * (w0[2] + (w1[2] - w0[2]) * between);
    q[0] = Byte(v0);
    q[1] = Byte(v1);
    q[2] = Byte(v2);
#endif
}

void AdjustPixels(const HueView t, const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
    std::array<HuePlace, kRun> places;
    for (uint32_t done = 0; done < count; done += kRun) {
        const uint32_t n = std::min(kRun, count - done);
        uint32_t i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4) Place4(t, p + uint64_t(done + i) * stride, stride, &places[i]);
#endif
        for (; i < n; ++i) Place(t, p + uint64_t(done + i) * stride, places[i]);
        for (uint32_t i = 0; i < n; ++i) Paint(t, places[i], q + uint64_t(done + i) * stride);
    }
}

std::optional<Adjustment> Colorize(const HueSettings& s) {
    // The result depends on max + min alone: one colour for each of its 511 values.
    auto table = std::make_shared<std::array<std::array<uint8_t, 3>, 511>>();
    const double h = ((s.hue % 360) + 360) % 360 / 360.0, sat = s.saturation / 100.0, shift = s.lightness / 100.0;
    for (unsigned sum = 0; sum < 511; ++sum) {
        double l = sum / 510.0;
        l = shift < 0 ? l * (1 + shift) : l + (1 - l) * shift;
        (*table)[sum] = FromHsl(h, sat, l);
    }
    Adjustment a;
    a.pixels = [table](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const uint8_t hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            const auto& c = (*table)[hi + lo];
            q[0] = c[0];
            q[1] = c[1];
            q[2] = c[2];
        }
    };
    return a;
}

HueSettings ReadSettings(ByteReader& r) {
    HueSettings s;
    s.hue = int16_t(r.U16());
    s.saturation = int16_t(r.U16());
    s.lightness = int16_t(r.U16());
    return s;
}

}  // namespace

std::optional<Adjustment> ReadHueSaturation(const AdjustmentInput& in) {
    ByteReader r(in.body);
    const uint32_t version = r.U16();
    HueRecord record;
    record.colorize = r.U8() != 0;
    r.Skip(1);
    record.colorizeSettings = ReadSettings(r);
    const bool colorizeRead = !r.Failed();
    record.master = ReadSettings(r);
    for (HueRange& range : record.ranges) {
        for (int32_t& b : range.bounds) b = int16_t(r.U16());
        range.settings = ReadSettings(r);
    }
    // A colorize record needs no more than its own settings.
    if (version != 2 || (record.colorize ? !colorizeRead : r.Failed())) {
        in.problem = "its settings do not read";
        return std::nullopt;
    }
    if (record.colorize) {
        const HueSettings& s = record.colorizeSettings;
        if (in.space != BlendSpace::RGB) {
            in.problem = "colorize is applied in RGB documents only";
            return std::nullopt;
        }
        if (std::abs(s.hue) > 360 || s.saturation < 0 || s.saturation > 100 || std::abs(s.lightness) > 100) {
            in.problem = "its settings are out of range";
            return std::nullopt;
        }
        return Colorize(s);
    }
    bool valid = InRange(record.master, 180);
    for (const HueRange& range : record.ranges) {
        valid = valid && InRange(range.settings, 180);
        for (int32_t b : range.bounds) valid = valid && b >= -360 && b <= 720;
    }
    if (!valid) {
        in.problem = "its settings are out of range";
        return std::nullopt;
    }
    Adjustment a;
    if (in.space == BlendSpace::Gray) {
        // Grey has no hue: only the master lightness changes it.
        const double shift = record.master.lightness / 100.0;
        ToneTable t{};
        for (unsigned v = 0; v < 256; ++v) t[v] = ToneByte(shift < 0 ? v * (1 + shift) : v + (255 - v) * shift);
        a.tables.assign(1, t);
        return a;
    }
    if (in.space != BlendSpace::RGB) {
        in.problem = "not applied in CMYK documents";
        return std::nullopt;
    }
    auto table = MakeHueTable(record);
    a.pixels = [table](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        const HueTable& t = *table;
        const HueView view{t.w.data(),    t.saturation.data(), t.reciprocal.data(), t.along.data(),
                           t.middle.data(), t.masterSaturation, t.lightScale,       t.lightOffset};
        AdjustPixels(view, p, q, count, stride);
    };
    return a;
}

}  // namespace stratafile
