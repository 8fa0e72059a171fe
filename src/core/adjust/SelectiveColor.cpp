// Selective colour ('selc'): version 1, the method (0 relative, 1 absolute),
// then ten records of cyan, magenta, yellow and black percentages (-100 to
// 100): an unused one, then reds, yellows, greens, cyans, blues, magentas,
// whites, neutrals and blacks.
//
// Each range reaches a pixel by how much of that range the pixel holds: a
// hue range by the gap between the pixel's largest and middle value (reds,
// greens, blues: the largest is that channel) or its middle and smallest
// (yellows, cyans, magentas: the smallest is the opposite channel); whites
// and blacks by how far the smallest (largest) value lies above (below)
// half; neutrals by how near both lie to half. Cyan moves red, magenta
// green, yellow blue; black moves all three. Every range's move of a value
// is held to what keeps it in 0..1, then weighed by its reach, and the moves
// add. Relative scales each move by the ink the value already has (1 - v).

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "adjust/AdjustmentKinds.h"
#include "io/ByteReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stratafile {

namespace {

enum Range : unsigned { Reds, Yellows, Greens, Cyans, Blues, Magentas, Whites, Neutrals, Blacks, kRanges };

// Every range's move of each channel at each of its 256 values, in 0..1:
// the same for every pixel the range reaches, then weighed by the reach. A
// range left at zero moves nothing.
using RangeMoves = std::array<std::array<std::array<float, 256>, 3>, kRanges>;

// A pixel reaches at most five ranges: the hue range of its largest channel
// (reach: largest less middle), the one opposite its smallest (middle less
// smallest), whites or blacks, and neutrals. Where two channels tie for the
// largest (smallest), the reach is 0 whichever is taken. The moves are
// added in the order of the ranges, as floats add: adding a range left at
// zero changes no sum, so the sums come out the same to the last bit
// whichever ranges are set, and whites, neutrals and blacks are left out
// of the loop altogether where they are not set.
template <bool kWhites, bool kNeutrals, bool kBlacks>
void AdjustPixels(const RangeMoves& m, const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
    for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
        const uint8_t r = p[0], g = p[1], b = p[2];
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b}), mid = int(r) + g + b - hi - lo;
        // Chosen with arithmetic, not branches: a photo's channel order
        // changes from pixel to pixel.
        const unsigned redNotTop = r != hi, greenNotTop = g != hi, blueNotBottom = b != lo, redNotBottom = r != lo;
        const unsigned top = (redNotTop + (redNotTop & greenNotTop)) * 2;              // Reds, Greens, Blues
        const unsigned bottom = 1 + (blueNotBottom + (blueNotBottom & redNotBottom)) * 2;  // Yellows, Cyans, Magentas
        const int topReach = hi - mid, bottomReach = mid - lo;
        const bool topFirst = top < bottom;
        const unsigned first = std::min(top, bottom), second = std::max(top, bottom);
        const float firstReach = float(topFirst ? topReach : bottomReach);
        const float secondReach = float(topFirst ? bottomReach : topReach);
        const float whites = kWhites && lo > 127 ? float(2 * lo - 255) : 0.0f;
        const float blacks = kBlacks && hi < 128 ? float(255 - 2 * hi) : 0.0f;
        const float neutrals = kNeutrals ? 255.0f - std::fabs(float(hi) - 127.5f) - std::fabs(float(lo) - 127.5f) : 0.0f;
#if defined(__SSE2__)
        // The three values in the lanes of one vector: the same additions and
        // products, and lane minima and maxima clamp as std::clamp does (no
        // value is NaN; -0 and 0 both give 0).
        const auto moves = [&](unsigned range) {
            return _mm_setr_ps(m[range][0][r], m[range][1][g], m[range][2][b], 0.0f);
        };
        __m128 x = _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(r, g, b, 0)), _mm_set1_ps(0.5f));
        x = _mm_add_ps(x, _mm_mul_ps(moves(first), _mm_set1_ps(firstReach)));
        x = _mm_add_ps(x, _mm_mul_ps(moves(second), _mm_set1_ps(secondReach)));
        if (kWhites) x = _mm_add_ps(x, _mm_mul_ps(moves(Whites), _mm_set1_ps(whites)));
        if (kNeutrals) x = _mm_add_ps(x, _mm_mul_ps(moves(Neutrals), _mm_set1_ps(neutrals)));
        if (kBlacks) x = _mm_add_ps(x, _mm_mul_ps(moves(Blacks), _mm_set1_ps(blacks)));
        const __m128i whole =
            _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
        const __m128i words = _mm_packs_epi32(whole, whole);
        const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        q[0] = uint8_t(bytes);
        q[1] = uint8_t(bytes >> 8);
        q[2] = uint8_t(bytes >> 16);
#else
        const uint8_t v[3] = {r, g, b};
        for (unsigned c = 0; c < 3; ++c) {
            float x = v[c] + 0.5f;
            x += m[first][c][v[c]] * firstReach;
            x += m[second][c][v[c]] * secondReach;
            if (kWhites) x += m[Whites][c][v[c]] * whites;
            if (kNeutrals) x += m[Neutrals][c][v[c]] * neutrals;
            if (kBlacks) x += m[Blacks][c][v[c]] * blacks;
            q[c] = uint8_t(std::clamp(x, 0.0f, 255.0f));
        }
#endif
    }
}

using PixelsFunction = void (*)(const RangeMoves&, const uint8_t*, uint8_t*, uint32_t, uint32_t);

template <unsigned kSet>
constexpr PixelsFunction kForm = AdjustPixels<(kSet & 1) != 0, (kSet & 2) != 0, (kSet & 4) != 0>;

// By whites | neutrals << 1 | blacks << 2 set.
constexpr PixelsFunction kForms[8] = {kForm<0>, kForm<1>, kForm<2>, kForm<3>, kForm<4>, kForm<5>, kForm<6>, kForm<7>};

}  // namespace

std::optional<Adjustment> ReadSelectiveColor(const AdjustmentInput& in) {
    if (in.space != BlendSpace::RGB) {
        in.problem = "not applied outside RGB documents";
        return std::nullopt;
    }
    ByteReader r(in.body);
    const uint32_t version = r.U16(), method = r.U16();
    std::array<std::array<int32_t, 4>, 10> records{};
    for (auto& record : records) {
        for (int32_t& v : record) v = int16_t(r.U16());
    }
    if (r.Failed() || version != 1 || method > 1) {
        in.problem = "its settings do not read";
        return std::nullopt;
    }
    const bool relative = method == 0;
    auto moves = std::make_shared<RangeMoves>();
    bool any = false;
    unsigned set = 0;
    for (unsigned range = 0; range < kRanges; ++range) {
        const auto& record = records[range + 1];
        if (std::any_of(record.begin(), record.end(), [](int32_t v) { return std::abs(v) > 100; })) {
            in.problem = "its percentages are out of range";
            return std::nullopt;
        }
        if (std::all_of(record.begin(), record.end(), [](int32_t v) { return v == 0; })) continue;
        any = true;
        set |= range == Whites ? 1 : range == Neutrals ? 2 : range == Blacks ? 4 : 0;
        const float black = record[3] / 100.0f;
        for (unsigned c = 0; c < 3; ++c) {
            const float ink = record[c] / 100.0f;
            for (unsigned v = 0; v < 256; ++v) {
                const float value = v / 255.0f;
                // More ink is less light: cyan takes red away, black all three.
                float move = (-1.0f - ink) * black - ink;
                if (relative) move *= 1.0f - value;
                (*moves)[range][c][v] = std::clamp(move, -value, 1.0f - value);
            }
        }
    }
    Adjustment a;
    if (!any) {
        a.tables.assign(3, IdentityTable());
        return a;
    }
    std::shared_ptr<const RangeMoves> shared = std::move(moves);
    const PixelsFunction form = kForms[set];
    a.pixels = [shared, form](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        form(*shared, p, q, count, stride);
    };
    return a;
}

}  // namespace stratafile
