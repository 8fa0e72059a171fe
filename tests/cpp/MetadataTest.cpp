// What opening keeps beyond the header: every image resource's place and the
// data read from it later, the version info, the preview's header, and the
// layer count and transparency flag of 16- and 32-bit documents.

#include <gtest/gtest.h>

#include "PsdBuilder.h"
#include "stratafile/PSDImage.h"

using namespace stratafile;
using namespace psdtest;

namespace {

// Each composite plane holds two bytes, one 16-bit sample. The first test later sets depth to 32
// or 8 without rebuilding the planes, which works because it checks only where the composite
// starts and never decodes it.
Document Gray16(Bytes layers) {
    Document d;
    d.mode = kGrayscale;
    d.depth = 16;
    d.channels = 2;
    d.layers = std::move(layers);
    d.composite = RawComposite({{0, 0}, {0, 0}});
    return d;
}

// Six 32-bit and two 16-bit fields put 28 bytes before the payload, so the 27-byte resource in the
// Thumbnail test falls one short. Row bytes are width * 3 without padding: 160 x 90 gives 480 per
// row and 43200 in total, while the last size field is that of the payload, 7 for the bytes used
// below.
Bytes ThumbnailData(uint32_t format, uint32_t width, uint32_t height, const Bytes& payload) {
    Writer w;
    w.U32(format).U32(width).U32(height).U32(width * 3).U32(width * 3 * height).U32(uint32_t(payload.size()));
    w.U16(24).U16(1).Raw(payload);
    return w.bytes;
}

}  // namespace

TEST(LayerExtraData, SixteenAndThirtyTwoBitLayerBlocks) {
    // Kept in a variable because the "cut short" case takes two iterators, which must come from
    // the same buffer.
    const Bytes whole = Lr16Section(-1);
    struct Case {
        const char* name;
        uint16_t depth;
        Bytes layers;
        // The stored count is signed: its magnitude is the number of layers and a negative sign
        // sets the transparency flag, so -3 gives 3 and true, 2 gives 2 and false.
        uint16_t count;
        bool merged;
    };
    const Case cases[] = {
        {"Lr16, merged transparency", 16, Lr16Section(-3), 3, true},
        {"Lr16, padded to 2", 16, Lr16Section(2, "Lr16", false, 2), 2, false},
        {"Lr16, not padded", 16, Lr16Section(-2, "Lr16", false, 1), 2, true},
        {"Lr32", 32, Lr16Section(-1, "Lr32"), 1, true},
        {"another key", 16, Lr16Section(-1, "Lr64"), 0, false},
        {"8-bit documents keep their layers in the layer info", 8, Lr16Section(-1), 0, false},
        // The block claims more than the section holds: nothing is taken from it.
        {"cut short", 16, Bytes(whole.begin(), whole.begin() + 20), 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Document d = Gray16(k.layers);
        d.depth = k.depth;
        TempFile file(d.Build());
        PSDImage image(file.path());
        image.Open();
        EXPECT_EQ(image.SectionData().layerCount, k.count);
        EXPECT_EQ(image.HasMergedAlpha(), k.merged);
        EXPECT_EQ(image.HasMergedTransparency(), k.merged);
        // The composite is found wherever the walk stopped.
        EXPECT_EQ(image.ImageDataOffset(), int64_t(d.CompositeOffset()));
    }
}

TEST(LayerExtraData, LargeDocumentsWidenTheBlockLength) {
    // Version 2 and the two true arguments belong together, since a large document widens both the
    // block length and the RLE row counts. In each row 0x01 announces two literal bytes, one
    // 16-bit sample.
    Document d = Gray16(Lr16Section(-2, "Lr16", true));
    d.version = 2;
    d.composite = RleComposite({{{0x01, 0, 0}}, {{0x01, 0, 0}}}, true);
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    EXPECT_EQ(image.SectionData().layerCount, 2);
    EXPECT_TRUE(image.HasMergedTransparency());
}

TEST(Resources, PlacesDataAndVersionInfo) {
    struct Case {
        Bytes resources;
        std::optional<bool> composite;
    };
    const Bytes xmp = FromString("<x:xmpmeta/>");
    // In resource 1057 a four-byte version precedes the flag, so the fifth byte decides: 1 gives
    // true, 0 gives false. With four bytes, or without the resource, the answer is empty rather
    // than false.
    const Case cases[] = {
        {Concat({Resource(1060, xmp, "n"), Resource(1060, FromString("second")),
                 Resource(1057, {0, 0, 0, 1, 1, 0, 0, 0, 0})}),
         true},
        {Resource(1057, {0, 0, 0, 1, 0}), false},
        {Resource(1057, {0, 0, 0, 1}), std::nullopt},  // too short to say
        {Resource(1039, FromString("odd")), std::nullopt},
    };
    for (const Case& k : cases) {
        Document d;
        d.resources = k.resources;
        d.composite = RawComposite({{0}, {0}, {0}});
        TempFile file(d.Build());
        PSDImage image(file.path());
        image.Open();
        EXPECT_EQ(image.HasRealComposite(), k.composite);
        for (const ResourceBlock& block : image.Resources()) {
            // The first of each id is what a caller gets.
            if (image.FindResource(block.id) != &block) continue;
            auto data = image.GetResource(block.id);
            ASSERT_TRUE(data);
            EXPECT_EQ(data->size(), block.size);
        }
    }
    // Repeated ids both stay in the list, while a lookup yields the first and an absent id yields
    // an empty result.
    Document d;
    d.resources = Concat({Resource(1060, xmp, "n"), Resource(1060, FromString("second"))});
    d.composite = RawComposite({{0}, {0}, {0}});
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    EXPECT_EQ(image.Resources().size(), 2u);
    EXPECT_EQ(image.GetResource(1060), xmp);
    EXPECT_FALSE(image.GetResource(1039));
    // A file cut after the open no longer backs the data: code 6, nothing allocated.
    file.Truncate(40);
    EXPECT_EQ(CatchPsd([&] { image.GetResource(1060); }).code, int32_t(ErrorCode::Extraction));
}

TEST(Resources, Thumbnail) {
    const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    struct Case {
        const char* name;
        Bytes resources;
        uint16_t resource;  // 0: no preview
        int32_t error;
    };
    // In the preferred case 1033 comes first and claims 4 x 4, so taking the first preview found
    // would fail on the resource number and on the size.
    const Case cases[] = {
        {"1036", Resource(1036, ThumbnailData(1, 160, 90, jfif)), 1036, 0},
        {"1036 is preferred", Concat({Resource(1033, ThumbnailData(1, 4, 4, jfif)),
                                      Resource(1036, ThumbnailData(1, 160, 90, jfif))}), 1036, 0},
        {"1033 alone", Resource(1033, ThumbnailData(1, 160, 90, jfif)), 1033, 0},
        {"none", Resource(1039, jfif), 0, 0},
        {"shorter than its header", Resource(1036, Bytes(27, 0)), 0, int32_t(ErrorCode::Extraction)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Document d;
        d.resources = k.resources;
        d.composite = RawComposite({{0}, {0}, {0}});
        TempFile file(d.Build());
        PSDImage image(file.path());
        image.Open();
        // Opening succeeds even with a preview that is too short; the error appears only when the
        // preview is asked for.
        if (k.error) {
            EXPECT_EQ(CatchPsd([&] { image.GetThumbnail(); }).code, k.error);
            continue;
        }
        auto thumbnail = image.GetThumbnail();
        ASSERT_EQ(thumbnail.has_value(), k.resource != 0);
        if (!thumbnail) continue;
        EXPECT_EQ(thumbnail->resource, k.resource);
        EXPECT_EQ(thumbnail->format, 1u);
        EXPECT_EQ(thumbnail->width, 160u);
        EXPECT_EQ(thumbnail->height, 90u);
        EXPECT_EQ(thumbnail->bitsPerPixel, 24);
        EXPECT_EQ(thumbnail->data, jfif);
        // Without the data the result still has a value, so the header can be had on its own.
        EXPECT_TRUE(image.GetThumbnail(false)->data.empty());
    }
}
