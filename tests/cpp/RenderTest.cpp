// The renderer in the core: the tree it walks over damaged group markers,
// and renders of layers at 16 bits with ZIP data, of damaged layers, and of
// reduced sizes.

#include <gtest/gtest.h>

#include <vector>

#include "PsdBuilder.h"
#include "render/LayerTree.h"
#include "stratafile/PSDImage.h"

using namespace psdtest;
using stratafile::BuildRenderTree;
using stratafile::LayerKind;
using stratafile::LayerRecord;
using stratafile::PSDImage;
using stratafile::RenderNode;
using stratafile::RenderNote;
using stratafile::RenderRequest;

namespace {

constexpr uint16_t kAlpha = 0xFFFF;

LayerRecord Record(LayerKind kind, uint8_t clipping = 0) {
    LayerRecord r;
    r.kind = kind;
    r.clipping = clipping;
    return r;
}

// The tree as text: indexes, groups in brackets, clipped layers after '^'.
std::string Shape(const std::vector<RenderNode>& nodes) {
    std::string out;
    for (const RenderNode& n : nodes) {
        if (!out.empty()) out += ' ';
        out += std::to_string(n.index);
        if (n.group) out += "[" + Shape(n.children) + "]";
        for (uint32_t c : n.clipped) out += "^" + std::to_string(c);
    }
    return out;
}

}  // namespace

TEST(RenderTree, GroupsClippingAndDamagedMarkers) {
    using K = LayerKind;
    struct Case {
        std::vector<LayerRecord> layers;
        const char* shape;
    };
    const std::vector<Case> cases = {
        // end marker, contents, group record; clipped layers join the node below.
        {{Record(K::Pixel), Record(K::Pixel, 1), Record(K::GroupEnd), Record(K::Pixel), Record(K::Group),
          Record(K::Pixel, 1)},
         "0^1 4[3]^5"},
        // A clipped layer at the bottom of a level has nothing to clip to.
        {{Record(K::Pixel, 1), Record(K::GroupEnd), Record(K::Pixel, 1), Record(K::Group)}, "0 3[2]"},
        // A group without an end holds nothing; an end never closed gives its contents back.
        {{Record(K::Group), Record(K::GroupEnd), Record(K::Pixel), Record(K::Pixel, 1)}, "0[] 2^3"},
        {{Record(K::GroupEnd), Record(K::GroupEnd), Record(K::Pixel), Record(K::Group)}, "3[2]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Shape(BuildRenderTree(c.layers)), c.shape);
}

namespace {

Document Doc(uint16_t depth, Bytes layers, uint32_t columns = 3, uint32_t rows = 2) {
    Document d;
    d.depth = depth;
    d.rows = rows;
    d.columns = columns;
    d.layers = std::move(layers);
    d.composite = Concat({Writer().U16(0).bytes, Bytes(size_t(3) * rows * columns * (depth / 8), 0)});
    return d;
}

// A layer of one 16-bit colour over the whole 3 x 2 canvas, in ZIP with prediction.
LayerData Solid16(uint16_t r, uint16_t g, uint16_t b, uint16_t alpha, const std::string& blend = "norm") {
    auto plane = [](uint16_t v) {
        Writer w;
        for (int i = 0; i < 6; ++i) w.U16(v);
        return EncodeChannel(w.bytes, 6, 3, 2);
    };
    LayerData layer = LayerWith(0, 0, 2, 3, {{kAlpha, plane(alpha)}, {0, plane(r)}, {1, plane(g)}, {2, plane(b)}});
    layer.record.blendModeKey = blend;
    return layer;
}

struct Rendered {
    MemoryImage image;
    std::vector<RenderNote> notes;
};

Rendered Render(const PSDImage& image, RenderRequest request) {
    Rendered out;
    out.notes = image.Render(request, out.image).notes;
    return out;
}

}  // namespace

TEST(Render, SixteenBitZipLayersBlend) {
    const Document d = Doc(16, LayeredSection({Solid16(0x6400, 0xC800, 0x3200, 0xFFFF),
                                               Solid16(0x8000, 0x4000, 0xFF00, 0xFFFF, "mul ")},
                                              false, "Lr16"));
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    const Rendered r = Render(image, RenderRequest{});
    ASSERT_EQ(r.image.pixelSize, 4u);
    const uint8_t* p = r.image.Pixel(2, 1);
    // 100 * 128 / 255, 200 * 64 / 255, 50 * 255 / 255, opaque.
    EXPECT_EQ(p[0], 50);
    EXPECT_EQ(p[1], 50);
    EXPECT_EQ(p[2], 50);
    EXPECT_EQ(p[3], 255);
    EXPECT_TRUE(r.notes.empty());
}

TEST(Render, DamagedLayersAreSkippedWithANote) {
    LayerData good = LayerWith(0, 0, 2, 3, {{0, EncodeChannel(Bytes(6, 200), 3, 0)},
                                            {1, EncodeChannel(Bytes(6, 100), 3, 0)},
                                            {2, EncodeChannel(Bytes(6, 50), 3, 0)}});
    // Compression 9 is none the reader knows.
    LayerData bad = LayerWith(0, 0, 2, 3, {{0, Writer().U16(9).Raw(Bytes(6, 1)).bytes},
                                           {1, EncodeChannel(Bytes(6, 1), 3, 0)},
                                           {2, EncodeChannel(Bytes(6, 1), 3, 0)}});
    const Document d = Doc(8, LayeredSection({good, bad}));
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    RenderRequest request;
    request.alpha = false;
    const Rendered r = Render(image, request);
    const uint8_t* p = r.image.Pixel(0, 0);
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 50);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].index, 1u);
    EXPECT_EQ(r.notes[0].kind, RenderNote::Kind::Skipped);
}
