// Fill layers and layer effects as the records keep them: the blocks'
// descriptors read into colours in the document's channels, gradients,
// patterns and the effects a renderer draws; damaged blocks read as nothing.

#include <gtest/gtest.h>

#include <string>

#include "DescriptorBuilder.h"
#include "style/StyleBlocks.h"

using namespace psdtest;
using namespace psdtest::desc;
using namespace stratafile;

namespace {

// Gives the key's characters as a string, so a failed comparison prints readable text and a
// trailing space, as in "mul ", counts.
std::string Key(const BlendKey& key) { return std::string(key.begin(), key.end()); }

// Builds a 2 x 2 document with one layer that has an empty box and the given blocks in its extra
// data. CMYK gets four channels, RGB and Lab three, the other modes one. The composite is a zero
// compression field and four zero bytes per channel, so an RGB document holds 12 sample bytes.
Document Doc(uint16_t mode, const Bytes& blocks, const Bytes& resources = {}) {
    Document d;
    d.mode = mode;
    d.channels = mode == kCMYK ? 4 : (mode == kRGB || mode == kLab) ? 3 : 1;
    d.rows = 2;
    d.columns = 2;
    d.resources = resources;
    d.layers = LayeredSection({LayerWith(0, 0, 0, 0, {}, Extra("fx", blocks))});
    d.composite = Concat({Writer().U16(0).bytes, Bytes(size_t(d.channels) * 4, 0)});
    return d;
}

// The file must stay declared before the image: members are constructed in that order, and the
// image takes its path from the file. Destruction runs the other way, so the file object outlives
// the image that reads it.
struct Opened {
    explicit Opened(const Document& d) : file(d.Build()), image(file.path()) { image.Open(); }
    const LayerRecord& Layer() const { return image.SectionData().layers.at(0); }
    TempFile file;
    PSDImage image;
};

// The effects block carries a 32-bit zero ahead of its versioned descriptor, unlike the fill
// blocks in these tests, whose body starts with the versioned descriptor itself.
Bytes Effects(const Items& items) { return Block("lfx2", Concat({Writer().U32(0).bytes, Versioned("null", items)})); }

TEST(LayerStyle, SolidColorsInEachDocumentMode) {
    const Bytes red = Rgb(255, 0, 0);
    const Bytes grey = Object("Grsc", {Item("Gry ", Doub(25))});
    const Bytes inks = Object("CMYC", {Item("Cyn ", Doub(0)), Item("Mgnt", Doub(100)), Item("Ylw ", Doub(100)),
                                       Item("Blck", Doub(0))});
    const Bytes green = Object("HSBC", {Item("H   ", UntF("#Ang", 120)), Item("Strt", Doub(100)), Item("Brgh", Doub(100))});
    const Bytes lab = Object("LbCl", {Item("Lmnc", Doub(50)), Item("A   ", Doub(-20)), Item("B   ", Doub(10))});
    struct Case {
        const char* what;
        Bytes color;
        uint16_t mode;
        std::vector<uint8_t> channels;
    };
    const std::vector<Case> cases = {
        {"RGB in RGB", red, kRGB, {255, 0, 0}},
        {"RGB in grey: luma", red, kGrayscale, {76}},
        {"RGB in CMYK: stored inverted", red, kCMYK, {255, 0, 0, 255}},
        {"RGB in Lab", red, kLab, {136, 208, 195}},
        {"grey is percent of black", grey, kGrayscale, {191}},
        {"grey in RGB", grey, kRGB, {191, 191, 191}},
        {"grey in duotone", grey, kDuotone, {191}},
        {"CMYK in CMYK", inks, kCMYK, {255, 0, 0, 255}},
        {"CMYK in RGB", inks, kRGB, {255, 0, 0}},
        {"HSB in RGB", green, kRGB, {0, 255, 0}},
        {"Lab in Lab", lab, kLab, {128, 108, 138}},
    };
    for (const Case& c : cases) {
        Opened doc(Doc(c.mode, Block("SoCo", Versioned("null", {Item("Clr ", c.color)}))));
        const LayerRecord& layer = doc.Layer();
        EXPECT_EQ(layer.kind, LayerKind::Fill) << c.what;
        ASSERT_TRUE(layer.fill) << c.what;
        const auto* solid = std::get_if<SolidFill>(&layer.fill->content);
        ASSERT_TRUE(solid) << c.what;
        const auto& color = solid->color;
        EXPECT_EQ(std::vector<uint8_t>(color.channels.begin(), color.channels.begin() + color.channelCount),
                  c.channels)
            << c.what;
    }
}

TEST(LayerStyle, GradientFillFacts) {
    auto stop = [](int location, int midpoint, const Bytes& color) {
        return Object("Clrt", {Item("Clr ", color), Item("Type", Enum("Clry", "UsrS")), Item("Lctn", Long(location)),
                               Item("Mdpn", Long(midpoint))});
    };
    auto opacity = [](int location, double percent) {
        return Object("TrnS", {Item("Opct", UntF("#Prc", percent)), Item("Lctn", Long(location)),
                               Item("Mdpn", Long(50))});
    };
    const Bytes gradient = Object(
        "Grdn", {Item("Nm  ", Text("Custom")), Item("GrdF", Enum("GrdF", "CstS")), Item("Intr", Doub(4096)),
                 // Out of order: the record keeps them sorted.
                 Item("Clrs", List({stop(4096, 50, Rgb(0, 0, 255)), stop(0, 25, Rgb(255, 0, 0))})),
                 Item("Trns", List({opacity(0, 100), opacity(4096, 40)}))});
    const Bytes body = Versioned(
        "null", {Item("Angl", UntF("#Ang", -45)), Item("Type", Enum("GrdT", "Dmnd")), Item("Rvrs", Bool(true)),
                 Item("Algn", Bool(true)), Item("Scl ", UntF("#Prc", 150)),
                 Item("Ofst", Object("Pnt ", {Item("Hrzn", UntF("#Prc", 10)), Item("Vrtc", UntF("#Prc", -5))})),
                 Item("Grad", gradient)});
    Opened doc(Doc(kRGB, Block("GdFl", body)));
    ASSERT_TRUE(doc.Layer().fill);
    const auto* g = std::get_if<GradientFill>(&doc.Layer().fill->content);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->type, GradientType::Diamond);
    EXPECT_EQ(g->angle, -45);
    EXPECT_TRUE(g->reverse);
    EXPECT_TRUE(g->alignWithLayer);
    EXPECT_DOUBLE_EQ(g->scale, 1.5);
    EXPECT_EQ(g->offsetX, 10);
    EXPECT_EQ(g->offsetY, -5);
    EXPECT_FALSE(g->noise);
    EXPECT_EQ(g->name, "Custom");
    ASSERT_EQ(g->colorStops.size(), 2u);
    EXPECT_EQ(g->colorStops[0].location, 0);
    EXPECT_EQ(g->colorStops[0].midpoint, 0.25);
    EXPECT_EQ(g->colorStops[0].color.channels[0], 255);
    EXPECT_EQ(g->colorStops[1].location, 1);
    EXPECT_EQ(g->colorStops[1].color.channels[2], 255);
    ASSERT_EQ(g->opacityStops.size(), 2u);
    EXPECT_EQ(g->opacityStops[1].opacity, 0.4);
}

// The fill refers to its pattern by id and name, and no pattern data is in the document, so both
// strings must survive without a pattern to look up. The scale turns from 50 percent into 0.5.
TEST(LayerStyle, PatternFillKeepsItsIdAndScale) {
    const Bytes body = Versioned("null", {Item("Scl ", UntF("#Prc", 50)),
                                          Item("Ptrn", Object("Ptrn", {Item("Nm  ", Text("Bubbles")),
                                                                       Item("Idnt", Text("b7334da0-122f"))}))});
    Opened doc(Doc(kRGB, Block("PtFl", body)));
    ASSERT_TRUE(doc.Layer().fill);
    const auto* p = std::get_if<PatternFill>(&doc.Layer().fill->content);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, "b7334da0-122f");
    EXPECT_EQ(p->name, "Bubbles");
    EXPECT_EQ(p->scale, 0.5);
}

TEST(LayerStyle, EffectsTheRendererDrawsAndTheOthersByName) {
    const Bytes shadow = Object(
        "DrSh", {Item("enab", Bool(true)), Item("Md  ", Enum("BlnM", "Mltp")), Item("Clr ", Rgb(0, 0, 10)),
                 Item("Opct", UntF("#Prc", 75)), Item("uglg", Bool(false)), Item("lagl", UntF("#Ang", 30)),
                 Item("Dstn", UntF("#Pxl", 8)), Item("Ckmt", UntF("#Pxl", 20)), Item("blur", UntF("#Pxl", 6))});
    const Bytes stroke = Object("FrFX", {Item("enab", Bool(true)), Item("Styl", Enum("FStl", "InsF")),
                                         Item("PntT", Enum("FrFl", "SClr")), Item("Md  ", Enum("BlnM", "Scrn")),
                                         Item("Opct", UntF("#Prc", 100)), Item("Sz  ", UntF("#Pxl", 4)),
                                         Item("Clr ", Rgb(255, 255, 0))});
    const Bytes overlay = Object("SoFi", {Item("enab", Bool(false)), Item("Md  ", Enum("BlnM", "linearDodge")),
                                          Item("Opct", UntF("#Prc", 50)), Item("Clr ", Rgb(0, 255, 0))});
    const Bytes inner = Object("IrSh", {Item("enab", Bool(true))});
    const Bytes glow = Object("OrGl", {Item("enab", Bool(false))});
    const Bytes bevel = Object("ebbl", {Item("enab", Bool(true))});
    Opened doc(Doc(kRGB, Effects({Item("Scl ", UntF("#Prc", 200)), Item("masterFXSwitch", Bool(false)),
                                  Item("DrSh", shadow), Item("IrSh", inner), Item("OrGl", glow), Item("FrFX", stroke),
                                  Item("SoFi", overlay), Item("ebbl", bevel)})));
    const LayerRecord& layer = doc.Layer();
    ASSERT_TRUE(layer.effects);
    const LayerEffects& fx = *layer.effects;
    EXPECT_FALSE(fx.enabled);
    EXPECT_EQ(fx.scale, 2);
    ASSERT_EQ(fx.dropShadows.size(), 1u);
    const DropShadow& d = fx.dropShadows[0];
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(Key(d.blendMode), "mul ");
    EXPECT_EQ(d.opacity, 0.75);
    EXPECT_EQ(d.color.channels[2], 10);
    EXPECT_FALSE(d.useGlobalAngle);
    EXPECT_EQ(d.angle, 30);
    EXPECT_EQ(d.distance, 8);
    EXPECT_EQ(d.spread, 20);
    EXPECT_EQ(d.size, 6);
    EXPECT_TRUE(d.knockedOut);  // Photoshop's default
    ASSERT_EQ(fx.strokes.size(), 1u);
    EXPECT_EQ(fx.strokes[0].position, StrokePosition::Inside);
    EXPECT_EQ(fx.strokes[0].size, 4);
    EXPECT_EQ(Key(fx.strokes[0].blendMode), "scrn");
    EXPECT_FALSE(fx.strokes[0].paint);
    // Switched off, but kept.
    ASSERT_EQ(fx.colorOverlays.size(), 1u);
    EXPECT_FALSE(fx.colorOverlays[0].enabled);
    EXPECT_EQ(Key(fx.colorOverlays[0].blendMode), "lddg");
    EXPECT_EQ(fx.colorOverlays[0].opacity, 0.5);
    // An inner shadow takes the drop shadow's settings, with their defaults.
    ASSERT_EQ(fx.innerShadows.size(), 1u);
    EXPECT_TRUE(fx.innerShadows[0].enabled);
    EXPECT_EQ(fx.innerShadows[0].distance, 5);
    EXPECT_TRUE(fx.innerShadows[0].useGlobalAngle);
    // A glow without a colour of its own is a gradient glow, not drawn;
    // disabled effects are not named.
    EXPECT_FALSE(fx.outerGlow);
    EXPECT_TRUE(fx.other.empty());
    ASSERT_TRUE(fx.bevel);  // with Photoshop's defaults
    EXPECT_EQ(fx.bevel->style, BevelStyle::Inner);
    EXPECT_EQ(Key(fx.bevel->blendMode), "scrn");
    EXPECT_EQ(Key(fx.bevel->shadow.blendMode), "mul ");
    EXPECT_EQ(fx.bevel->shadow.color.channels[0], 0);
    EXPECT_EQ(fx.bevel->color.channels[0], 255);
    EXPECT_EQ(layer.kind, LayerKind::Pixel);
}

TEST(LayerStyle, ReadsBevelAndSatinSettings) {
    const Bytes curve = Object("ShpC", {Item("Crv ", List({Object("CrPt", {Item("Hrzn", Doub(0)), Item("Vrtc", Doub(255))}),
                                                            Object("CrPt", {Item("Hrzn", Doub(255)), Item("Vrtc", Doub(0))})}))});
    const Bytes bevel = Object(
        "ebbl", {Item("enab", Bool(true)), Item("hglM", Enum("BlnM", "Ovrl")), Item("hglC", Rgb(255, 250, 0)),
                 Item("hglO", UntF("#Prc", 40)), Item("sdwM", Enum("BlnM", "Drkn")), Item("sdwC", Rgb(0, 0, 90)),
                 Item("sdwO", UntF("#Prc", 60)), Item("bvlT", Enum("bvlT", "PrBL")), Item("bvlS", Enum("BESl", "PlEb")),
                 Item("uglg", Bool(false)), Item("lagl", UntF("#Ang", 45)), Item("Lald", UntF("#Ang", 70)),
                 Item("srgR", UntF("#Prc", 250)), Item("blur", UntF("#Pxl", 12)), Item("bvlD", Enum("BESs", "Out ")),
                 Item("TrnS", curve), Item("Sftn", UntF("#Pxl", 3)), Item("useTexture", Bool(true))});
    const Bytes satin = Object("ChFX", {Item("enab", Bool(true)), Item("Md  ", Enum("BlnM", "Mltp")),
                                        Item("Clr ", Rgb(0, 0, 0)), Item("Invr", Bool(false)),
                                        Item("Opct", UntF("#Prc", 50)), Item("lagl", UntF("#Ang", -60)),
                                        Item("Dstn", UntF("#Pxl", 20)), Item("blur", UntF("#Pxl", 35)),
                                        Item("MpgS", curve)});
    const Bytes stroked = Object("ebbl", {Item("enab", Bool(true)), Item("bvlS", Enum("BESl", "strokeEmboss"))});
    Opened doc(Doc(kRGB, Effects({Item("ebbl", bevel), Item("ChFX", satin)})));
    const LayerEffects& fx = *doc.Layer().effects;
    ASSERT_TRUE(fx.bevel && fx.satin);
    const BevelEmboss& b = *fx.bevel;
    EXPECT_EQ(Key(b.blendMode), "over");
    EXPECT_EQ(b.opacity, 0.4);
    EXPECT_EQ(b.color.channels[1], 250);
    EXPECT_EQ(Key(b.shadow.blendMode), "dark");
    EXPECT_EQ(b.shadow.opacity, 0.6);
    EXPECT_EQ(b.shadow.color.channels[2], 90);
    EXPECT_EQ(b.technique, BevelTechnique::ChiselHard);
    EXPECT_EQ(b.style, BevelStyle::Pillow);
    EXPECT_FALSE(b.useGlobalLight);
    EXPECT_EQ(b.angle, 45);
    EXPECT_EQ(b.altitude, 70);
    EXPECT_EQ(b.depth, 2.5);
    EXPECT_EQ(b.size, 12);
    EXPECT_FALSE(b.up);
    EXPECT_EQ(b.soften, 3);
    EXPECT_TRUE(b.texture);
    EXPECT_FALSE(b.shapeContour);
    ASSERT_EQ(b.gloss.points.size(), 2u);  // an inverted line: not the straight one
    EXPECT_EQ(b.gloss.points[0].out, 255);
    const Satin& s = *fx.satin;
    EXPECT_EQ(Key(s.blendMode), "mul ");
    EXPECT_FALSE(s.invert);
    EXPECT_EQ(s.angle, -60);
    EXPECT_EQ(s.distance, 20);
    EXPECT_EQ(s.size, 35);
    EXPECT_EQ(s.contour.points.size(), 2u);
    // A stroke emboss is named as not drawn.
    Opened other(Doc(kRGB, Effects({Item("ebbl", stroked)})));
    EXPECT_FALSE(other.Layer().effects->bevel);
    EXPECT_EQ(other.Layer().effects->other, (std::vector<std::string>{"stroke emboss"}));
}

TEST(LayerStyle, ListFormsKeepEveryInstanceInFileOrder) {
    auto shadow = [](bool enabled, double distance, bool conceals = true) {
        return Object("DrSh", {Item("enab", Bool(enabled)), Item("present", Bool(true)),
                               Item("Dstn", UntF("#Pxl", distance)), Item("layerConceals", Bool(conceals))});
    };
    const Bytes absent = Object("DrSh", {Item("enab", Bool(true)), Item("present", Bool(false))});
    const Bytes gradient = Object("Grdn", {Item("Nm  ", Text("two")), Item("GrdF", Enum("GrdF", "CstS")),
                                           Item("Clrs", List({Object("Clrt", {Item("Clr ", Rgb(255, 0, 0))})}))});
    const Bytes gradientStroke =
        Object("FrFX", {Item("enab", Bool(true)), Item("PntT", Enum("FrFl", "GrFl")), Item("Grad", gradient),
                        Item("Type", Enum("GrdT", "Rdl ")), Item("Algn", Bool(false)), Item("Sz  ", UntF("#Pxl", 2))});
    const Bytes patternStroke = Object(
        "FrFX", {Item("enab", Bool(true)), Item("PntT", Enum("FrFl", "Ptrn")), Item("Lnkd", Bool(false)),
                 Item("Ptrn", Object("Ptrn", {Item("Idnt", Text("abc"))})), Item("Scl ", UntF("#Prc", 50))});
    // A noise gradient: HSB hues 0..180 degrees at full saturation and
    // brightness, with transparency added.
    const Bytes noise = Object(
        "Grdn", {Item("GrdF", Enum("GrdF", "ClNs")), Item("ClrS", Enum("ClrS", "HSBC")), Item("RndS", Long(99)),
                 Item("Smth", Long(1024)), Item("VctC", Bool(true)), Item("ShTr", Bool(true)),
                 Item("Mnm ", List({Long(0), Long(100), Long(100), Long(20)})),
                 Item("Mxm ", List({Long(50), Long(100), Long(100), Long(60)}))});
    const Bytes noiseStroke =
        Object("FrFX", {Item("enab", Bool(true)), Item("PntT", Enum("FrFl", "GrFl")), Item("Grad", noise)});
    const Bytes burstStroke = Object("FrFX", {Item("enab", Bool(true)), Item("PntT", Enum("FrFl", "GrFl")),
                                              Item("Grad", gradient), Item("Type", Enum("GrdT", "shapeburst"))});
    Opened doc(Doc(kRGB, Effects({Item("DrSh", shadow(true, 99)),
                                  Item("dropShadowMulti",
                                       List({shadow(false, 1), absent, shadow(true, 2, false), shadow(true, 3)})),
                                  Item("frameFXMulti", List({gradientStroke, noiseStroke, patternStroke, burstStroke}))})));
    ASSERT_TRUE(doc.Layer().effects);
    const LayerEffects& fx = *doc.Layer().effects;
    // The single form gives way to the list; absent instances are left out.
    ASSERT_EQ(fx.dropShadows.size(), 3u);
    EXPECT_FALSE(fx.dropShadows[0].enabled);
    EXPECT_EQ(fx.dropShadows[1].distance, 2);
    EXPECT_FALSE(fx.dropShadows[1].knockedOut);
    EXPECT_EQ(fx.dropShadows[2].distance, 3);
    EXPECT_TRUE(fx.dropShadows[2].knockedOut);
    ASSERT_EQ(fx.strokes.size(), 3u);
    ASSERT_TRUE(fx.strokes[0].paint);
    const auto* g = std::get_if<GradientFill>(&*fx.strokes[0].paint);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->type, GradientType::Radial);
    EXPECT_FALSE(g->alignWithLayer);
    ASSERT_EQ(g->colorStops.size(), 1u);
    EXPECT_EQ(g->colorStops[0].color.channels[0], 255);
    EXPECT_EQ(fx.strokes[0].size, 2);
    // The noise gradient's settings, and the mean of its colours: red to
    // cyan through yellow and green averages (127.5, 212.5, 42.5) over the hues.
    ASSERT_TRUE(fx.strokes[1].paint);
    const auto* n = std::get_if<GradientFill>(&*fx.strokes[1].paint);
    ASSERT_TRUE(n && n->noise);
    const NoiseGradient& ng = n->noiseGradient;
    EXPECT_EQ(ng.model, ColorModel::HSB);
    EXPECT_EQ(ng.seed, 99);
    EXPECT_DOUBLE_EQ(ng.roughness, 0.25);
    EXPECT_TRUE(ng.restrictColors && ng.addTransparency);
    EXPECT_EQ(ng.minimum[0], 0);
    EXPECT_EQ(ng.maximum[0], 0.5);
    EXPECT_NEAR(ng.mean.levels[0], 127.5, 1.5);
    EXPECT_NEAR(ng.mean.levels[1], 212.5, 1.5);
    EXPECT_NEAR(ng.mean.levels[2], 42.5, 1.5);
    EXPECT_DOUBLE_EQ(ng.meanOpacity, 0.4);
    ASSERT_TRUE(fx.strokes[2].paint);
    const auto* p = std::get_if<PatternFill>(&*fx.strokes[2].paint);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, "abc");
    EXPECT_EQ(p->scale, 0.5);
    EXPECT_FALSE(p->alignWithLayer);
    // Gradients the renderer cannot draw are named, not kept.
    EXPECT_EQ(fx.other, (std::vector<std::string>{"shape burst gradient stroke"}));
}

TEST(LayerStyle, DamagedBlocksReadAsNothingAndTheLayerReadsOn) {
    Bytes body = Concat({Writer().U32(0).bytes, Versioned("null", {Item("DrSh", Object("DrSh", {Item("enab", Bool(true))}))})});
    // A boolean's value takes one byte, so its four-byte type starts five bytes from the end, and
    // the change turns it into "xool". A reader cannot know the length of a value of unknown type,
    // so the whole descriptor has to be given up.
    body[body.size() - 5] = 'x';  // the last item's type, 'bool', made unknown
    const Bytes shadow = Block("lfx2", body);
    // After the version comes a 32-bit value close to the top of its range with no data behind it,
    // which a reader must not take as a size to allocate or skip.
    const Bytes fill = Block("SoCo", Writer().U32(16).U32(0xFFFFFFF0u).bytes);
    // The sound blocks stand behind the two damaged ones, so finding their facts and the name
    // shows that the walk moves on by each block's length, whatever its body held.
    Opened doc(Doc(kRGB, Concat({shadow, fill, Block("lrFX", Bytes(6, 0)), Block("vmsk", Bytes(8, 0)),
                                 UnicodeName(u"after")})));
    const LayerRecord& layer = doc.Layer();
    EXPECT_FALSE(layer.effects);
    EXPECT_FALSE(layer.fill);
    EXPECT_TRUE(layer.hasLegacyEffects);
    EXPECT_TRUE(layer.hasVectorMask);
    // The kind follows from which blocks are present: a fill block with a vector mask makes a
    // shape, even though the fill itself could not be read.
    EXPECT_EQ(layer.kind, LayerKind::Shape);
    EXPECT_EQ(layer.unicodeName, "after");
}

TEST(LayerStyle, GlobalAngleAndAltitudeFromTheirResources) {
    Opened with(Doc(kRGB, {}, Resource(1037, Writer().I32(-30).bytes)));
    EXPECT_EQ(with.image.GlobalAngle(), -30);
    EXPECT_FALSE(with.image.GlobalAltitude());
    Opened high(Doc(kRGB, {}, Resource(1049, Writer().I32(65).bytes)));
    EXPECT_EQ(high.image.GlobalAltitude(), 65);
    Opened without(Doc(kRGB, {}));
    EXPECT_FALSE(without.image.GlobalAngle());
}

// Covers both spellings a descriptor uses for a blend mode, the four-character codes and the long
// names such as "blendDivide".
TEST(LayerStyle, BlendEnumValuesMapToRecordKeys) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Nrml", "norm"}, {"Mltp", "mul "}, {"Scrn", "scrn"}, {"CBrn", "idiv"}, {"CDdg", "div "},
        {"Ovrl", "over"}, {"Xclu", "smud"}, {"H   ", "hue "}, {"Clr ", "colr"}, {"blendDivide", "fdiv"},
    };
    for (const auto& [value, key] : cases) {
        const auto mapped = BlendKeyFromEnum(value);
        ASSERT_TRUE(mapped) << value;
        EXPECT_EQ(Key(*mapped), key);
    }
    // A record key is not itself an enum value, so it must not map to anything.
    EXPECT_FALSE(BlendKeyFromEnum("norm"));
}

}  // namespace
