// Bevel and emboss and satin on a small square: where each style shows,
// which side the light brightens, and the satin's band along the edges.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "render/BevelEmboss.h"
#include "render/Satin.h"
#include "SquarePlane.h"

using namespace stratafile;

namespace {

BevelEmboss Bevel(BevelStyle style, BevelTechnique technique) {
    BevelEmboss b;
    b.enabled = true;
    b.style = style;
    b.technique = technique;
    b.size = 4;
    return b;
}

constexpr Light kFromAbove{90, 30};

}  // namespace

// Lit from above, the top edge is highlight and the bottom shadow; the flat
// middle neither; the style says whether it shows inside, outside or both.
TEST(BevelShading, StylesAndTechniquesShowWhereTheyShould) {
    const Plane alpha = Square(Box{0, 0, 40, 40}, 10, 10, 20);
    struct Case {
        BevelStyle style;
        bool inside, outside;
    };
    for (const BevelTechnique technique :
         {BevelTechnique::Smooth, BevelTechnique::ChiselHard, BevelTechnique::ChiselSoft}) {
        for (const Case c : {Case{BevelStyle::Inner, true, false}, Case{BevelStyle::Outer, false, true},
                             Case{BevelStyle::Emboss, true, true}, Case{BevelStyle::Pillow, true, true}}) {
            SCOPED_TRACE(std::to_string(int(c.style)) + " " + std::to_string(int(technique)));
            const BevelPlanes p = BevelShading(alpha, Bevel(c.style, technique), kFromAbove).value();
            // Just inside the top edge and just outside it.
            const uint8_t inTop = p.highlight.At(20, 10), outTop = p.highlight.At(20, 9);
            const uint8_t inBottom = p.shadow.At(20, 29), outBottom = p.shadow.At(20, 30);
            EXPECT_EQ(inTop > 40, c.inside) << int(inTop);
            EXPECT_EQ(inBottom > 40, c.inside) << int(inBottom);
            if (c.style == BevelStyle::Pillow) {
                // The outer half is sunk: its sides face the other way.
                EXPECT_GT(p.shadow.At(20, 9), 40);
                EXPECT_GT(p.highlight.At(20, 30), 40);
            } else {
                EXPECT_EQ(outTop > 40, c.outside) << int(outTop);
                EXPECT_EQ(outBottom > 40, c.outside) << int(outBottom);
            }
            EXPECT_EQ(p.highlight.At(20, 20), 0);
            EXPECT_EQ(p.shadow.At(20, 20), 0);
            EXPECT_EQ(p.shadow.At(20, 10), 0);  // the top is not in shadow
        }
    }
}

TEST(BevelShading, DownTurnsTheLightOverAndStrokeEmbossShowsNothing) {
    const Plane alpha = Square(Box{0, 0, 40, 40}, 10, 10, 20);
    BevelEmboss down = Bevel(BevelStyle::Inner, BevelTechnique::Smooth);
    down.up = false;
    const BevelPlanes p = BevelShading(alpha, down, kFromAbove).value();
    EXPECT_GT(p.shadow.At(20, 10), 40);
    EXPECT_GT(p.highlight.At(20, 29), 40);
    // Straight overhead the flat ground is as bright as it gets: no highlight.
    const BevelPlanes overhead = BevelShading(alpha, down, Light{90, 90}).value();
    EXPECT_EQ(overhead.highlight.At(20, 29), 0);
    const BevelPlanes stroke = BevelShading(alpha, Bevel(BevelStyle::Stroke, BevelTechnique::Smooth), kFromAbove).value();
    EXPECT_TRUE(stroke.highlight.values.empty() && stroke.shadow.values.empty());
    // The working planes are held to the bound given.
    EXPECT_FALSE(BevelShading(alpha, down, kFromAbove, std::nullopt, 1000));
}

TEST(SatinCoverage, ABandAlongTheEdgesFacingItsAngle) {
    const Plane alpha = Square(Box{0, 0, 40, 40}, 10, 10, 20);
    Satin s;
    s.enabled = true;
    s.angle = 0;  // moved along x
    s.distance = 6;
    s.size = 2;
    s.invert = false;
    const Plane plain = SatinCoverage(alpha, s).value();
    EXPECT_EQ(plain.box, alpha.box);
    // Within the distance of the left and right edges, not of the top.
    EXPECT_GT(plain.At(11, 20), 200);
    EXPECT_GT(plain.At(28, 20), 200);
    EXPECT_LT(plain.At(20, 20), 10);
    EXPECT_LT(plain.At(20, 11), 10);
    EXPECT_EQ(plain.At(5, 20), 0);  // nothing outside the shape
    s.invert = true;
    const Plane inverted = SatinCoverage(alpha, s).value();
    EXPECT_GT(inverted.At(20, 20), 245);
    EXPECT_LT(inverted.At(11, 20), 55);
    EXPECT_EQ(inverted.At(5, 20), 0);
    // A contour maps it: here everything to full.
    s.contour.points = {{0, 255}, {255, 255}};
    EXPECT_EQ(SatinCoverage(alpha, s)->At(20, 20), 0);  // inverted full
}
