// The effect shapes and fill pixels on small synthetic planes: a square's
// stroke width and corners, the shadow's offset and mass, the caps on sizes
// from the file, and gradients at their ends and against Photoshop's own
// pixels of a gradient fill layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

#include "PsdBuilder.h"
#include "render/Effects.h"
#include "render/Fills.h"
#include "SquarePlane.h"

using namespace stratafile;

namespace {

Stroke StrokeOf(StrokePosition position, double size) {
    Stroke s;
    s.position = position;
    s.size = size;
    return s;
}

TEST(StrokeCoverage, ASquaresOutsideStrokeIsSizeWideWithRoundCorners) {
    const Plane alpha = Square(Box{10, 10, 20, 20}, 10, 10, 10);  // the square fills its box
    const Plane stroke = StrokeCoverage(alpha, StrokeOf(StrokePosition::Outside, 3)).value();
    EXPECT_EQ(stroke.box.left, 6);
    EXPECT_EQ(stroke.box.Width(), 18u);
    // Along the top side: three rows full, then nothing; none inside.
    for (int32_t y = 5; y <= 12; ++y) {
        const uint8_t expected = y >= 7 && y <= 9 ? 255 : 0;
        EXPECT_EQ(stroke.At(15, y), expected) << y;
    }
    EXPECT_EQ(stroke.At(15, 15), 0);
    // Corners follow the Euclidean distance from the corner pixel (10, 10):
    // (2, 2) away is within 3 + 1/2, (3, 3) is not, (3, 2) partly.
    EXPECT_EQ(stroke.At(8, 8), 255);
    EXPECT_EQ(stroke.At(7, 7), 0);
    const double partial = 3 - std::sqrt(13.0) + 1;
    EXPECT_NEAR(stroke.At(7, 8), partial * 255, 1);
}

TEST(StrokeCoverage, InsideAndCentreStrokes) {
    const Plane alpha = Square(Box{0, 0, 20, 20}, 5, 5, 10);
    const Plane inside = StrokeCoverage(alpha, StrokeOf(StrokePosition::Inside, 2)).value();
    // Two rows inside the top edge, none outside, the middle left alone.
    for (int32_t y = 3; y <= 9; ++y) EXPECT_EQ(inside.At(10, y), y == 5 || y == 6 ? 255 : 0) << y;
    const Plane centre = StrokeCoverage(alpha, StrokeOf(StrokePosition::Centre, 4)).value();
    for (int32_t y = 1; y <= 9; ++y) EXPECT_EQ(centre.At(10, y), y >= 3 && y <= 6 ? 255 : 0) << y;
}

TEST(StrokeCoverage, PartlyCoveredEdgesMoveTheStrokeByTheirAlpha) {
    // A column of opaque pixels, then one of alpha 64 and one of 192 beside
    // it: the outside stroke reaches each pixel's alpha past its half-pixel.
    Plane alpha{Box{0, 0, 5, 3}, std::vector<uint8_t>(15, 0)};
    for (int32_t y = 0; y < 5; ++y) alpha.values[size_t(y) * 3] = 255;
    alpha.values[1] = 64;
    alpha.values[3 * 4 + 1] = 192;
    const StrokePlanes sides = StrokeSides(alpha, StrokeOf(StrokePosition::Outside, 2)).value();
    EXPECT_TRUE(sides.inside.values.empty());
    // Beside the opaque column's third row: two pixels out, full; three out, none.
    EXPECT_EQ(sides.outside.At(2, 2), 255);
    EXPECT_EQ(sides.outside.At(3, 2), 0);
    // From the 64 pixel at (1, 0): two out covers 64/255 of the third pixel.
    EXPECT_NEAR(sides.outside.At(3, 0), 64, 1);
    EXPECT_NEAR(sides.outside.At(3, 4), 192, 1);
    // The outside side covers the shape too; the stroke alone leaves the
    // shape's share out.
    EXPECT_EQ(sides.outside.At(1, 0), 255);
    EXPECT_NEAR(StrokeCoverage(alpha, StrokeOf(StrokePosition::Outside, 2)).value().At(1, 0), 255 - 64, 1);
    // Inside: a hard edge keeps whole rows, a soft one moves them.
    const StrokePlanes inside = StrokeSides(alpha, StrokeOf(StrokePosition::Inside, 1), StrokeSide::Inside).value();
    EXPECT_TRUE(inside.outside.values.empty());
    EXPECT_EQ(inside.inside.At(0, 2), 255);
    EXPECT_EQ(inside.inside.At(3, 2), 0);
}

TEST(StrokeCoverage, SizesFromTheFileAreCapped) {
    const Plane alpha = Square(Box{0, 0, 4, 4}, 1, 1, 2);
    const Plane huge = StrokeCoverage(alpha, StrokeOf(StrokePosition::Outside, 1e9)).value();
    EXPECT_EQ(huge.box.Width(), 4u + 2 * (250 + 1));
    const Plane clipped = StrokeCoverage(alpha, StrokeOf(StrokePosition::Outside, 1e9), Box{-10, -10, 14, 14}).value();
    EXPECT_EQ(clipped.box.Width(), 24u);
    EXPECT_EQ(clipped.values.size(), 24u * 24u);
    EXPECT_EQ(StrokeCoverage(alpha, StrokeOf(StrokePosition::Outside, NAN)).value().values,
              std::vector<uint8_t>(size_t(6) * 6, 0));
}

uint64_t Mass(const Plane& p) { return std::accumulate(p.values.begin(), p.values.end(), uint64_t{0}); }

// The coverage-weighted centre of a plane.
std::pair<double, double> Centre(const Plane& p) {
    double sx = 0, sy = 0, m = 0;
    for (uint32_t y = 0; y < p.box.Height(); ++y) {
        for (uint32_t x = 0; x < p.box.Width(); ++x) {
            const double v = p.values[size_t(y) * p.box.Width() + x];
            sx += v * (double(p.box.left) + x + 0.5);
            sy += v * (double(p.box.top) + y + 0.5);
            m += v;
        }
    }
    return {sx / m, sy / m};
}

TEST(ShadowCoverage, FallsAwayFromTheLightAndKeepsItsMass) {
    const Plane alpha = Square(Box{0, 0, 12, 12}, 2, 2, 8);  // centre (6, 6)
    DropShadow shadow;
    shadow.distance = 10;
    shadow.size = 4;
    struct Case {
        double angle;
        double dx, dy;
    };
    // The light's angle: 90 is from above (the shadow below), 0 from the
    // right (the shadow to the left), 120 from the upper left.
    for (const Case& c : {Case{90, 0, 10}, Case{0, -10, 0}, Case{180, 10, 0}, Case{120, 5, 9}}) {
        const Plane out = ShadowCoverage(alpha, shadow, int32_t(c.angle)).value();
        const auto [cx, cy] = Centre(out);
        EXPECT_NEAR(cx, 6 + c.dx, 0.05) << c.angle;
        EXPECT_NEAR(cy, 6 + c.dy, 0.05) << c.angle;
        // A blur moves coverage, it does not make or lose any (8-bit rounding aside).
        EXPECT_NEAR(double(Mass(out)), double(Mass(alpha)), 0.01 * double(Mass(alpha))) << c.angle;
    }
    // The shadow's own angle when it does not use the global one.
    shadow.useGlobalAngle = false;
    shadow.angle = 90;
    EXPECT_NEAR(Centre(ShadowCoverage(alpha, shadow, 0).value()).second, 16, 0.05);
}

TEST(ShadowCoverage, BlurSpreadsTheEdgeAndSpreadHardensIt) {
    const Plane alpha = Square(Box{0, 0, 30, 30}, 5, 5, 20);
    DropShadow shadow;
    shadow.distance = 0;
    shadow.size = 6;
    const Plane soft = ShadowCoverage(alpha, shadow, 0).value();
    // Inside far from the edge: full; on the edge about half; well out: nothing.
    EXPECT_EQ(soft.At(15, 15), 255);
    EXPECT_NEAR(soft.At(4, 15) + soft.At(5, 15), 255, 20);
    EXPECT_EQ(soft.At(-5, 15), 0);
    EXPECT_GT(soft.At(2, 15), 0);
    shadow.spread = 100;  // all of the size grows the shape, none blurs it
    const Plane hard = ShadowCoverage(alpha, shadow, 0).value();
    EXPECT_EQ(hard.At(-1, 15), 255);
    EXPECT_EQ(hard.At(-2, 15), 0);
}

TEST(ShadowCoverage, DistancesAndSizesFromTheFileAreCapped) {
    const Plane alpha = Square(Box{0, 0, 2, 2}, 0, 0, 2);
    DropShadow shadow;
    shadow.distance = 1e12;
    shadow.size = 1e12;
    shadow.useGlobalAngle = false;
    shadow.angle = 180;
    const Plane out = ShadowCoverage(alpha, shadow, 0).value();
    EXPECT_EQ(out.box.left, 30000 - int32_t(std::ceil(1.5 * 250)) - 2);
    EXPECT_EQ(out.box.Width(), 2u + 2 * (375 + 2));
    const Plane clipped = ShadowCoverage(alpha, shadow, 0, Box{0, 0, 100, 100}).value();
    EXPECT_EQ(clipped.box.Width(), 0u);
    EXPECT_TRUE(clipped.values.empty());
}

// A soft-edged shape: a square with a half-covered rim and a hole.
Plane SoftShape(const Box& box) {
    Plane p = Square(box, box.left + 3, box.top + 2, 9);
    for (size_t i = 0; i < p.values.size(); i += 7) p.values[i] = uint8_t(p.values[i] ? 128 : 60);
    return p;
}

// Each effect's coverage at one size, spread and clip.
std::optional<Plane> Effect(int kind, const Plane& alpha, double size, double spread, std::optional<Box> clip,
                            uint64_t maxBytes = kNoByteLimit) {
    switch (kind) {
        case 0: {
            Stroke s = StrokeOf(StrokePosition(spread > 50 ? 1 : spread > 20 ? 2 : 0), size);
            return StrokeCoverage(alpha, s, clip, maxBytes);
        }
        case 1: {
            DropShadow d;
            d.distance = 7;
            d.size = size;
            d.spread = spread;
            return ShadowCoverage(alpha, d, 30, clip, maxBytes);
        }
        case 2: {
            Glow g;
            g.size = size;
            g.spread = spread;
            return GlowCoverage(alpha, g, clip, maxBytes);
        }
        default: return InnerCoverage(alpha, InnerShape{-4, 3, spread, size}, clip, maxBytes);
    }
}

// Worked out only near the clip, each effect gives there what its whole
// plane holds: its stroke, drop shadow, outer glow and inner shadow, with
// the clip cutting through the shape, its edge and the effect's reach.
TEST(EffectCoverage, AClippedEffectIsTheWholeOneCut) {
    const Plane alpha = SoftShape(Box{0, 0, 14, 16});
    for (int kind = 0; kind < 4; ++kind) {
        for (double size : {0.0, 3.0, 11.5, 40.0}) {
            for (double spread : {0.0, 30.0, 70.0, 100.0}) {
                const Plane whole = Effect(kind, alpha, size, spread, std::nullopt).value();
                for (const Box& clip : {Box{5, 6, 9, 10}, Box{-3, -50, 2, 13}, Box{12, 14, 60, 70}}) {
                    const Plane part = Effect(kind, alpha, size, spread, clip).value();
                    const std::string what =
                        std::to_string(kind) + " " + std::to_string(size) + " " + std::to_string(spread);
                    ASSERT_EQ(part.box.top, std::max(whole.box.top, clip.top)) << what;
                    ASSERT_EQ(part.box.left, std::max(whole.box.left, clip.left)) << what;
                    ASSERT_EQ(part.values.size(), size_t(part.box.Width()) * part.box.Height()) << what;
                    for (int32_t y = part.box.top; y < part.box.bottom; ++y) {
                        for (int32_t x = part.box.left; x < part.box.right; ++x) {
                            ASSERT_EQ(part.At(x, y), whole.At(x, y)) << what << " at " << x << ", " << y;
                        }
                    }
                }
            }
        }
    }
}

// Moved farther than the shape's own size (and its blur), what lies outside
// covers all of the shape: 30,000 pixels gives what 100 gives, and costs
// no more.
TEST(InnerCoverage, AShadowMovedPastTheShapeCoversItAllAtAnyDistance) {
    const Plane alpha = SoftShape(Box{2, 2, 16, 18});
    for (double size : {0.0, 2.0, 9.0}) {
        for (double angle : {0.0, 90.0, 135.0, 250.0}) {
            const Offset near = ShadowOffset(angle, 100), far = ShadowOffset(angle, 30000);
            const Plane atNear = InnerCoverage(alpha, InnerShape{near.x, near.y, 20, size}).value();
            const Plane atFar = InnerCoverage(alpha, InnerShape{far.x, far.y, 20, size}, std::nullopt, 1 << 20).value();
            EXPECT_EQ(atFar.box, alpha.box);
            EXPECT_EQ(atFar.values, atNear.values) << size << " " << angle;
            // All of the shape, as much as it covers.
            for (size_t i = 0; i < alpha.values.size(); ++i) ASSERT_EQ(atFar.values[i], alpha.values[i]) << i;
        }
    }
}

// Over the byte bound an effect gives nothing and allocates nothing; a
// bound of its working planes' size is enough.
TEST(EffectCoverage, AnEffectOverTheByteBoundGivesNothing) {
    const Plane alpha = SoftShape(Box{0, 0, 14, 16});
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_FALSE(Effect(kind, alpha, 250, 10, std::nullopt, 1 << 16)) << kind;
        EXPECT_TRUE(Effect(kind, alpha, 250, 10, std::nullopt, 16ull << 20)) << kind;
        EXPECT_TRUE(Effect(kind, alpha, 4, 10, std::nullopt, 1 << 16)) << kind;
    }
}

StyleColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
    StyleColor c;
    c.model = ColorModel::RGB;
    c.channels = {r, g, b, 0};
    c.levels = {double(r), double(g), double(b), 0};
    c.channelCount = 3;
    return c;
}

GradientFill BlackToWhite(GradientType type, double angle) {
    GradientFill g;
    g.type = type;
    g.angle = angle;
    g.colorStops = {ColorStop{0, 0.5, Rgb(0, 0, 0)}, ColorStop{1, 0.5, Rgb(255, 255, 255)}};
    g.opacityStops = {OpacityStop{0, 0.5, 1}, OpacityStop{1, 0.5, 0}};
    return g;
}

std::vector<uint8_t> Draw(const GradientFill& g, const Box& area, const Box& canvas) {
    std::vector<uint8_t> out(size_t(area.Width()) * area.Height() * 4);
    DrawFill(LayerFill{g}, area, canvas, 3, out.data());
    return out;
}

TEST(DrawFill, SolidColorIsOpaqueEverywhere) {
    std::vector<uint8_t> out(2 * 4, 7);
    DrawFill(LayerFill{SolidFill{Rgb(1, 2, 3)}}, Box{0, 0, 1, 2}, Box{0, 0, 1, 2}, 3, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 255, 1, 2, 3, 255}));
}

TEST(DrawFill, LinearGradientsRunFromStopToStopAlongTheAngle) {
    const Box canvas{0, 0, 1, 100};
    // 0 degrees runs left to right: the ends hold the end stops' colours,
    // the middle the mix, and the opacity stops fade it out.
    const auto row = Draw(BlackToWhite(GradientType::Linear, 0), canvas, canvas);
    EXPECT_LE(row[0], 2);
    EXPECT_GE(row[99 * 4], 253);
    EXPECT_NEAR(row[50 * 4], 128, 2);
    EXPECT_GE(row[3], 253);
    EXPECT_LE(row[99 * 4 + 3], 2);
    // 180 degrees and reverse both turn it round.
    auto reversed = BlackToWhite(GradientType::Linear, 0);
    reversed.reverse = true;
    EXPECT_EQ(Draw(BlackToWhite(GradientType::Linear, 180), canvas, canvas), Draw(reversed, canvas, canvas));
    // 90 degrees runs bottom to top: y down, so the bottom row is the start.
    const Box column{0, 0, 100, 1};
    const auto up = Draw(BlackToWhite(GradientType::Linear, 90), column, column);
    EXPECT_LE(up[99 * 4], 2);
    EXPECT_GE(up[0], 253);
    // A midpoint at a quarter puts the half-way colour there.
    auto early = BlackToWhite(GradientType::Linear, 0);
    early.colorStops[0].midpoint = 0.25;
    EXPECT_NEAR(Draw(early, canvas, canvas)[25 * 4], 128, 4);
    // Drawn over part of the canvas, the gradient keeps the canvas's geometry.
    const auto part = Draw(BlackToWhite(GradientType::Linear, 0), Box{0, 40, 1, 60}, canvas);
    EXPECT_EQ(part[0], row[40 * 4]);
}

TEST(DrawFill, RadialAndReflectedAreSymmetricAboutTheCentre) {
    const Box canvas{0, 0, 1, 100};
    for (GradientType type : {GradientType::Reflected, GradientType::Radial, GradientType::Diamond}) {
        const auto row = Draw(BlackToWhite(type, 0), canvas, canvas);
        EXPECT_LE(row[50 * 4], 3) << int(type);
        EXPECT_GE(row[0], 250) << int(type);
        for (int x = 0; x < 50; ++x) EXPECT_EQ(row[x * 4], row[(99 - x) * 4]) << int(type) << " " << x;
    }
}

// Photoshop's own pixels of a reflected gradient fill layer: its stops,
// their colours and midpoints, the reflection and the gradient's length
// match them to within dithering. The descriptor says 30 degrees; the far
// end landing on a pixel corner turns that to the diagonal on 4x4.
TEST(DrawFill, ReflectedGradientMatchesPhotoshopsStoredLayer) {
    const std::string path = STRATAFILE_SOURCE_DIR "/../shared/corpus/4x4_8bit_rgb.psd";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        GTEST_SKIP() << "the shared corpus is not beside the project";
    }
    PSDImage image(path);
    image.Open();
    const auto& layers = image.SectionData().layers;
    for (uint32_t i = 0; i < layers.size(); ++i) {
        if (!layers[i].fill) continue;
        psdtest::MemoryImage stored;
        image.LoadLayer(LayerRequest{i, LayerPart::Color, 0, 0, 1}, stored);
        const Box box = layers[i].Bounds();
        ASSERT_EQ(box.Width(), 4u);
        const LayerFill& fill = *layers[i].fill;
        EXPECT_EQ(std::get<GradientFill>(fill.content).angle, 30);
        std::vector<uint8_t> drawn(16 * 4);
        DrawFill(fill, box, Box{0, 0, 4, 4}, 3, drawn.data());
        for (size_t p = 0; p < 16; ++p) {
            for (size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(drawn[p * 4 + c], stored.pixels[p * 4 + c], 1) << "pixel " << p << " channel " << c;
            }
            EXPECT_EQ(drawn[p * 4 + 3], 255);
        }
        return;
    }
    FAIL() << "no fill layer";
}

// Stops at pixel centres 0, 2 and 4 of an 8-pixel row, so pixels 1 and 3 sit
// half way between two stops. Red and blue climb 0, 100, 255; green 240,
// 245, 0, where the curve would overshoot the middle stop.
TEST(DrawFill, SmoothGradientsCurveThroughTheStopsWithinEachPair) {
    const Box canvas{0, 0, 2, 8};
    auto stop = [](double location, uint8_t low, uint8_t high) {
        StyleColor c = Rgb(low, high, low);
        return ColorStop{location, 0.5, c};
    };
    GradientFill g;
    g.type = GradientType::Linear;
    g.angle = 0;
    g.colorStops = {stop(1.0 / 16, 0, 240), stop(5.0 / 16, 100, 245), stop(9.0 / 16, 255, 0)};
    struct Case {
        double smoothness;
        uint8_t red1, green1, red3;
    };
    // Smooth: the neighbours weigh in, (8a + 9b - c) / 16 and (-a + 9b + 8c) / 16,
    // and green stays within its pair. Straight: the plain averages.
    for (const Case& k : {Case{1, 40, 245, 184}, Case{0, 50, 243, 178}}) {
        g.smoothness = k.smoothness;
        const auto row = Draw(g, canvas, canvas);
        EXPECT_EQ(row[0], 0) << k.smoothness;
        EXPECT_EQ(row[1 * 4], k.red1) << k.smoothness;
        EXPECT_EQ(row[1 * 4 + 1], k.green1) << k.smoothness;
        EXPECT_EQ(row[1 * 4 + 2], k.red1) << k.smoothness;
        EXPECT_EQ(row[2 * 4], 100) << k.smoothness;
        EXPECT_EQ(row[3 * 4], k.red3) << k.smoothness;
        EXPECT_EQ(row[7 * 4], 255) << k.smoothness;
    }
}

// A 16-bit document's colour is stored at 16 bits and rounded to 8, as the
// layers' samples are; Lab's a and b count 256 to a unit there.
TEST(DrawFill, SixteenBitLevelsRoundAsTheLayersDo) {
    struct Case {
        double level;
        unsigned channel;
        FillPrecision precision;
        uint8_t expected;
    };
    for (const Case& k : {Case{9.6, 0, {}, 10}, Case{9.6, 0, {true, false}, 10}, Case{208.8, 1, {true, true}, 208},
                          Case{208.8, 0, {true, true}, 209}, Case{255, 2, {true, false}, 255},
                          Case{300, 0, {true, false}, 255}, Case{-4, 0, {}, 0}}) {
        EXPECT_EQ(LevelByte(k.level, k.channel, k.precision), k.expected) << k.level << " " << k.channel;
    }
}

}  // namespace
