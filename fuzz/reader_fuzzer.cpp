// libFuzzer targets over one reader each, fed the bytes a document gives that
// reader. Each is built as its own binary (<name>_fuzzer, see CMakeLists.txt)
// from the row of kTargets named by STRATAFILE_FUZZ_READER, so a run's
// coverage is the reader's own. To fuzz one more reader: write its function
// here, add its row, and add its name to the list in CMakeLists.txt;
// `make_reader_seeds.py` cuts seeds for it from real documents.
//
// Inputs (what make_reader_seeds.py writes):
//   descriptor  a versioned descriptor (a fill block's body, an effects block's after its version)
//   effects     [mode] then an effects block's body
//   fill        [kind: 0 SoCo, 1 GdFl, 2 PtFl] [mode] then the block's body
//   pattern     [mode] [large] [id length] id, then a pattern block's data
//   colour_map  [kind: 0 clrL, 1 grdm, 2 selc] [space: 0 grey, 1 RGB, 2 CMYK] then the block's body
//   lut         [format: 0 .cube, 1 .3dl, 2 .csp, 3 a grey ICC profile] then the file
//   linked      [key: 0 lnk2, 1 lnk3, 2 lnkD, 3 lnkE] then a linked-layer block's data
//   placed      [key: 0 SoLd, 1 SoLE, 2 PlLd] then the block's body
//   comps       [kind: even resource 1065, odd a 'shmd' block] [mode] then the data
//   artboard    [mode] then an 'artb' block's body
//   legacy_type a 'tySh' block's body
//   vstroke     [mode] then a shape stroke block's ('vstk') body
//   vector      [width: 2] [height: 2] [box: left 1, top 1, side 1] then a 'vmsk'/'vsms' block's body

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "DocumentData.h"
#include "StyleChecks.h"
#include "adjust/Adjustment.h"
#include "adjust/GreyProfile.h"
#include "adjust/LutFiles.h"
#include "comps/LayerComps.h"
#include "placed/LinkedFiles.h"
#include "placed/PlacedLayer.h"
#include "stratafile/Artboards.h"
#include "style/Descriptor.h"
#include "style/Patterns.h"
#include "style/StyleBlocks.h"
#include "style/VectorStroke.h"
#include "text/LegacyTypeTool.h"
#include "vector/PathCoverage.h"
#include "vector/PathRaster.h"
#include "vector/PathRecord.h"
#include "vector/StrokeCoverage.h"

#ifndef STRATAFILE_FUZZ_READER
#error "build with -DSTRATAFILE_FUZZ_READER=\"name\" (a row of kTargets)"
#endif

using namespace stratafile;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A tree walked without recursion: no deeper than the reader allows, and
// every TEXT value well-formed UTF-8 (ids and keys are the file's bytes).
void CheckTree(const DescriptorValue& root) {
    std::vector<std::pair<const DescriptorValue*, unsigned>> open{{&root, 0}};
    while (!open.empty()) {
        const auto [value, depth] = open.back();
        open.pop_back();
        if (depth > kMaxDescriptorDepth + 1) Fail("a descriptor nests deeper than its reader allows");
        if (value->Is("TEXT") && !fuzz::ValidUtf8(value->text)) Fail("a descriptor text is not UTF-8");
        for (const DescriptorValue& v : value->list) open.emplace_back(&v, depth + 1);
        for (const DescriptorItem& item : value->items) open.emplace_back(&item.value, depth + 1);
    }
}

void FuzzDescriptor(std::span<const uint8_t> data) {
    if (auto tree = ReadVersionedDescriptor(data)) CheckTree(*tree);
    if (auto tree = ReadDescriptor(data)) CheckTree(*tree);
}

void FuzzEffects(std::span<const uint8_t> data) {
    if (data.empty()) return;
    if (auto fx = ReadEffectsBlock(data.subspan(1), data[0])) fuzz::DrawEffects(*fx, 120);
}

void FuzzFill(std::span<const uint8_t> data) {
    if (data.size() < 2) return;
    constexpr std::string_view kKeys[] = {"SoCo", "GdFl", "PtFl"};
    auto fill = ReadFillBlock(kKeys[data[0] % 3], data.subspan(2), data[1]);
    if (!fill) return;
    if (const auto* g = std::get_if<GradientFill>(&fill->content); g && g->noise) {
        // What is drawn for a noise gradient: a colour and an opacity in range.
        const NoiseGradient& n = g->noiseGradient;
        for (double level : n.mean.levels) {
            if (!(level >= 0 && level <= 255)) Fail("a noise gradient's mean colour leaves 0..255");
        }
        if (!(n.meanOpacity >= 0 && n.meanOpacity <= 1)) Fail("a noise gradient's mean opacity leaves 0..1");
        for (size_t i = 0; i < 4; ++i) {
            if (!(n.minimum[i] >= 0 && n.minimum[i] <= n.maximum[i] && n.maximum[i] <= 1)) {
                Fail("a noise gradient's range is not within 0..1 in order");
            }
        }
    }
    fuzz::DrawSmallFill(*fill);
}

// Pattern pixels past this are refused by the reader, not drawn.
constexpr uint64_t kMaxPatternBytes = 8ull << 20;

void FuzzPattern(std::span<const uint8_t> data) {
    if (data.size() < 3 || data.size() < 3u + data[2]) return;
    const std::string_view id(reinterpret_cast<const char*>(data.data()) + 3, data[2]);
    auto found = FindPatternIn(data.subspan(3 + data[2]), id, data[0], data[1] & 1, kMaxPatternBytes);
    if (!found || !found->image) return;
    const PatternImage& image = *found->image;
    if (image.pixels.size() != uint64_t(image.width) * image.height * (image.channels + 1) ||
        image.pixels.size() > kMaxPatternBytes || image.channels == 0 || image.channels > 4) {
        Fail("a pattern's pixels do not match its size, or pass the limit");
    }
}

// A whole-colour adjustment read, then run over every value of each channel
// in a few mixes, as the renderer runs it.
void FuzzColourMap(std::span<const uint8_t> data) {
    if (data.size() < 2) return;
    constexpr const char* kKeys[] = {"clrL", "grdm", "selc"};
    constexpr BlendSpace kSpaces[] = {BlendSpace::Gray, BlendSpace::RGB, BlendSpace::CMYK};
    StoredBlock block;
    std::memcpy(block.key.data(), kKeys[data[0] % 3], 4);
    block.body.assign(data.begin() + 2, data.end());
    const BlendSpace space = kSpaces[data[1] % 3];
    const AdjustmentSettings settings = ReadAdjustment({block}, space);
    if (settings.name.empty()) Fail("a colour map's kind is not named");
    if (!settings.adjustment) {
        if (settings.problem.empty()) Fail("a colour map not applied without a reason");
        return;
    }
    const Adjustment& a = *settings.adjustment;
    const unsigned colors = BlendChannels(space);
    if (a.tables.empty() ? !a.pixels : a.tables.size() != colors) Fail("a colour map's tables do not match the space");
    std::vector<uint8_t> in(256 * 5), out(in.size());
    for (unsigned i = 0; i < 256; ++i) {
        for (unsigned c = 0; c < 5; ++c) in[i * 5 + c] = uint8_t(i * (c * 2 + 1) + c * 77);
    }
    a.Apply(in.data(), out.data(), 256, 5, colors);
    a.Apply(in.data(), in.data(), 256, 5, colors);
    if (std::memcmp(in.data(), out.data(), in.size()) != 0) {
        for (unsigned i = 0; i < 256; ++i) {
            for (unsigned c = 0; c < colors; ++c) {
                if (in[i * 5 + c] != out[i * 5 + c]) Fail("a colour map in place differs from one out of place");
            }
        }
    }
}

// A grey profile's curve: lights in 0..1, and the value of each light too.
void FuzzGreyProfile(std::span<const uint8_t> data) {
    const auto curve = GreyProfileLight(data);
    if (!curve) return;
    for (unsigned v = 0; v <= 16; ++v) {
        const double light = (*curve)(v / 16.0);
        if (!(light >= 0 && light <= 1)) Fail("a grey profile's light leaves 0..1");
        const double value = GreyValueOf(*curve, v / 16.0);
        if (!(value >= 0 && value <= 1)) Fail("a grey profile's value leaves 0..1");
    }
}

void FuzzLut(std::span<const uint8_t> data) {
    if (data.empty()) return;
    if (data[0] % 4 == 3) {
        FuzzGreyProfile(data.subspan(1));
        return;
    }
    constexpr std::string_view kFormats[] = {"LUTFormatCUBE", "LUTFormat3DL", "LUTFormatCSP"};
    std::string problem;
    const std::optional<ColorLut> lut = ReadLutFile(kFormats[data[0] % 3], data.subspan(1), problem);
    if (!lut) {
        if (problem.empty()) Fail("a LUT that does not read gives no reason");
        return;
    }
    const uint64_t n = lut->size;
    const bool cube = !lut->cube.empty();
    if (n < 2 || (cube ? n > kMaxLutPoints || lut->cube.size() != n * n * n || !lut->curve.empty()
                       : n > kMaxLut1DPoints || lut->curve.size() != n)) {
        Fail("a LUT's table does not match its size");
    }
    for (const auto& axis : lut->axis) {
        for (float at : axis) {
            if (!(at >= 0.0f && at <= float(n - 1))) Fail("a LUT's axis leaves its table");
        }
    }
}

// The items of a block read over the input itself, as a document in memory:
// every item's stored bytes inside the input, and loaded as they lie there.
void FuzzLinked(std::span<const uint8_t> data) {
    if (data.empty()) return;
    constexpr std::string_view kKeys[] = {"lnk2", "lnk3", "lnkD", "lnkE"};
    auto owner = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
    DocumentData doc(DocumentBytes{{owner->data(), owner->size()}, owner}, "fuzz");
    ReadLinkedFiles(doc, kKeys[data[0] % 4], 1, data.size() - 1);
    for (const LinkedFile& file : doc.linkedFiles) {
        if (file.uniqueId.empty()) Fail("an item without a unique id is listed");
        if (!fuzz::ValidUtf8(file.fileName) || (file.path && !fuzz::ValidUtf8(*file.path))) {
            Fail("a linked file's name or path is not UTF-8");
        }
        const bool stored = file.kind != LinkedFileKind::External;
        if (stored && !file.damaged && (file.dataOffset > data.size() || file.dataLength > data.size() - file.dataOffset)) {
            Fail("an undamaged item's data lies outside its block");
        }
        try {
            const std::vector<uint8_t> bytes = LoadLinkedFile(doc, file);
            if (!stored || file.damaged || bytes.size() != file.dataLength ||
                (!bytes.empty() && std::memcmp(bytes.data(), data.data() + file.dataOffset, bytes.size()) != 0)) {
                Fail("a linked file loaded other bytes than its item holds");
            }
        } catch (const PSDReaderException&) {
            if (stored && !file.damaged) Fail("an undamaged stored file did not load");
        }
    }
}

void FuzzPlaced(std::span<const uint8_t> data) {
    if (data.empty()) return;
    constexpr std::string_view kKeys[] = {"SoLd", "SoLE", "PlLd"};
    const std::optional<PlacedLayer> placed = ReadPlacedLayer(kKeys[data[0] % 3], data.subspan(1));
    if (!placed) return;
    if (placed->uniqueId.empty()) Fail("a placement without a unique id reads");
    for (double c : placed->transform) {
        if (!std::isfinite(c)) Fail("a placement's corner is not finite");
    }
}

// Records at the ends of the coordinates, so a comp's offsets meet them.
std::vector<LayerRecord> FarRecords(const std::vector<CompLayerSetting>& settings) {
    constexpr int32_t kLow = std::numeric_limits<int32_t>::min(), kHigh = std::numeric_limits<int32_t>::max();
    std::vector<LayerRecord> layers(2);
    layers[0].top = kLow, layers[0].left = kLow, layers[0].bottom = kLow + 2, layers[0].right = kLow + 2;
    layers[1].top = kHigh - 2, layers[1].left = kHigh - 2, layers[1].bottom = kHigh, layers[1].right = kHigh;
    layers[1].mask = LayerMask{};
    layers[1].mask->box = layers[1].Bounds();
    layers[1].mask->realBox = layers[1].Bounds();
    layers[1].sectionBlendModeKey = BlendKey{'p', 'a', 's', 's'};
    for (LayerRecord& layer : layers) layer.compSettings = settings;
    return layers;
}

void FuzzComps(std::span<const uint8_t> data) {
    if (data.size() < 2) return;
    const std::span<const uint8_t> body = data.subspan(2);
    if (data[0] % 2 == 0) {
        for (const LayerComp& comp : ParseLayerComps(body)) {
            if (!fuzz::ValidUtf8(comp.name) || !fuzz::ValidUtf8(comp.comment)) Fail("a comp's name is not UTF-8");
        }
        return;
    }
    const std::vector<CompLayerSetting> settings = ParseCompSettings(body, data[1]);
    const std::vector<LayerRecord> layers = FarRecords(settings);
    unsigned applied = 0;
    for (const CompLayerSetting& setting : settings) {
        if (setting.effects) fuzz::DrawEffects(*setting.effects, 120);
        for (uint32_t id : setting.comps) {
            if (++applied > 64) return;
            const LayerComp comp{id, "", "", true, true, true};
            for (const LayerRecord& shown : ApplyComp(layers, comp)) {
                const Box& mask = shown.mask ? shown.mask->box : shown.Bounds();
                if (shown.top > shown.bottom || shown.left > shown.right || mask.top > mask.bottom ||
                    mask.left > mask.right) {
                    Fail("a comp's offset turned a box inside out");
                }
            }
        }
    }
}

void FuzzArtboard(std::span<const uint8_t> data) {
    if (data.empty()) return;
    std::optional<ArtboardFacts> facts = ParseArtboard(data.subspan(1), data[0]);
    if (!facts) return;
    if (facts->color.channelCount > 4) Fail("an artboard's colour has more than 4 channels");
    // An end marker, a layer, the artboard's group; a layer above it.
    std::vector<LayerRecord> layers(4);
    layers[0].kind = LayerKind::GroupEnd;
    layers[0].parent = 2, layers[1].parent = 2;
    layers[2].kind = LayerKind::Group;
    layers[2].artboard = facts;
    const std::optional<ArtboardRender> render = PlanArtboardRender(layers, 2);
    if (!render || render->hidden != std::vector<uint32_t>{3} || render->backdrop.has_value() == facts->Transparent()) {
        Fail("an artboard's render leaves out other layers than those outside it");
    }
    if (PlanArtboardRender(layers, 1) || PlanArtboardRender(layers, 4)) Fail("a layer that is no artboard renders as one");
}

// Code points of UTF-8 text: the unit the runs and paragraphs count in.
uint64_t CodePoints(const std::string& text) {
    return static_cast<uint64_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void FuzzLegacyType(std::span<const uint8_t> data) {
    const std::optional<LayerText> text = ReadLegacyTypeTool(data);
    if (!text) return;
    if (!fuzz::ValidUtf8(text->text)) Fail("the text is not UTF-8");
    for (const TextRun& run : text->runs) {
        if (!fuzz::ValidUtf8(run.font)) Fail("a font name is not UTF-8");
    }
    // The runs and the paragraphs each cover the text once, in order.
    const uint64_t length = CodePoints(text->text);
    uint64_t at = 0;
    for (const TextRun& run : text->runs) {
        if (run.start != at || run.length == 0) Fail("the runs leave a gap or overlap");
        at += run.length;
    }
    if (at != length) Fail("the runs do not cover the text");
    at = 0;
    for (const TextParagraph& paragraph : text->paragraphs) {
        if (paragraph.start != at) Fail("the paragraphs leave a gap or overlap");
        at += paragraph.length;
    }
    if (at != length) Fail("the paragraphs do not cover the text");
}

// A path's coverage in a small box of the document, which the input places:
// a path and its inverse cover every pixel once between them, and nothing
// lies beyond the path's points but its outside value.
void FuzzVector(std::span<const uint8_t> data) {
    if (data.size() < 7) return;
    const uint32_t width = uint32_t(data[0]) << 8 | data[1], height = uint32_t(data[2]) << 8 | data[3];
    const std::optional<VectorMaskRecord> mask = ReadVectorMaskBlock(data.subspan(7), width, height);
    if (!mask) return;
    const uint32_t side = data[6] % 48 + 1;
    const CoverageBox box{int64_t(data[4] * int64_t(width)) / 256 - 8, int64_t(data[5] * int64_t(height)) / 256 - 8,
                          side, side};
    const PathRaster plain(mask->path, false), inverse(mask->path, true);
    std::vector<uint8_t> a(size_t(side) * side), b(a.size());
    plain.Cover(box, a.data(), side);
    inverse.Cover(box, b.data(), side);
    if (plain.Outside() + inverse.Outside() != 255) Fail("a path's outside and its inverse's do not add up");
    const PathBounds& bounds = plain.Bounds();
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const size_t i = size_t(y) * side + x;
            if (int(a[i]) + b[i] < 254 || int(a[i]) + b[i] > 256) Fail("a path and its inverse overlap or leave a gap");
            const double px = double(box.left) + x, py = double(box.top) + y;
            const bool beyond = bounds.Empty() || px + 1 < bounds.left || px > bounds.right + 1 ||
                                py + 1 < bounds.top || py > bounds.bottom + 1;
            // Far from every point, but with the rounding of fractions the
            // path starts from.
            if (beyond && std::abs(int(a[i]) - plain.Outside()) > 1) Fail("coverage beyond the path's points");
        }
    }
}

// A square with a curved side and an open zigzag: every join, both caps and
// curves, for the stroke the block describes.
VectorPath StrokedShape() {
    auto corner = [](double x, double y) { return BezierKnot{{x, y}, {x, y}, {x, y}, false}; };
    Subpath square{{corner(8, 8), corner(40, 8), BezierKnot{{40, 30}, {40, 40}, {44, 50}}, corner(8, 40)}, true};
    Subpath zigzag{{corner(4, 60), corner(30, 44), corner(31, 62), corner(60, 61)}, false};
    VectorPath path;
    path.components.push_back(PathComponent{PathOperation::Combine, {square, zigzag}});
    return path;
}

void FuzzVectorStroke(std::span<const uint8_t> data) {
    if (data.empty()) return;
    const std::optional<VectorStroke> stroke = ReadVectorStrokeBlock(data.subspan(1), data[0]);
    if (!stroke) return;
    if (!(stroke->width >= 0 && stroke->width <= kMaxVectorStrokeWidth) || !(stroke->opacity >= 0) ||
        stroke->opacity > 1 || !std::isfinite(stroke->miterLimit) || !std::isfinite(stroke->dashOffset) ||
        stroke->dashes.size() > kMaxDashes) {
        Fail("a stroke's values are out of their range");
    }
    for (double d : stroke->dashes) {
        if (!(d >= 0) || !std::isfinite(d)) Fail("a dash length is not a finite length");
    }
    if (stroke->paint) fuzz::DrawSmallFill(*stroke->paint);
    VectorStroke on = *stroke;
    on.enabled = true;
    const VectorPath path = StrokedShape();
    const auto outline = ShapeStrokeOutline(path, on);
    if (!outline) return;
    for (const Polyline& polygon : *outline) {
        for (const PathPoint& p : polygon) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) Fail("an outline point is not finite");
        }
    }
    constexpr CoverageBox kBox{0, 0, 64, 64};
    std::vector<uint8_t> stroked(64 * 64), shape(64 * 64);
    ShapeStrokeCoverage(*outline, path, on.alignment, kBox, stroked.data(), 64);
    // An inside stroke stays inside the shape, an outside one outside.
    if (on.alignment == StrokeAlignment::Centre) return;
    PathCoverage(path, on.alignment == StrokeAlignment::Outside, kBox, shape.data(), 64);
    for (size_t i = 0; i < stroked.size(); ++i) {
        if (stroked[i] > shape[i]) Fail("a stroke covers past its side of the path");
    }
}

struct ReaderTarget {
    std::string_view name;
    void (*run)(std::span<const uint8_t>);
};

constexpr ReaderTarget kTargets[] = {
    {"descriptor", FuzzDescriptor},
    {"effects", FuzzEffects},
    {"fill", FuzzFill},
    {"pattern", FuzzPattern},
    {"colour_map", FuzzColourMap},
    {"lut", FuzzLut},
    {"linked", FuzzLinked},
    {"placed", FuzzPlaced},
    {"comps", FuzzComps},
    {"artboard", FuzzArtboard},
    {"legacy_type", FuzzLegacyType},
    {"vector", FuzzVector},
    {"vstroke", FuzzVectorStroke},
};

constexpr const ReaderTarget& Target(std::string_view name) {
    for (const ReaderTarget& t : kTargets) {
        if (t.name == name) return t;
    }
    throw "no fuzz target of that name";  // a compile-time error in Chosen below
}

constexpr const ReaderTarget& Chosen = Target(STRATAFILE_FUZZ_READER);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Chosen.run(std::span<const uint8_t>(data, size));
    return 0;
}
