#pragma once
// What a layer draws beyond its stored pixels: the content of a fill layer
// (solid colour, gradient, pattern) and the layer effects a renderer draws
// (overlays, strokes, shadows, glows), as the layer's descriptors say them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace stratafile {

enum class ColorModel : uint8_t { RGB, Gray, CMYK, HSB, Lab, Unknown };

// A colour as a descriptor gives it, and the same colour in the document's
// colour channels at 8 bits, as layer channels store them: RGB values, a grey
// value with 255 white, CMYK inverted (255 no ink), Lab as L * 255 / 100,
// a + 128, b + 128. The conversions between models are the plain formulas,
// without colour management.
struct StyleColor {
    ColorModel model = ColorModel::Unknown;
    // As stored: RGB 0..255; grey and CMYK in percent of ink; HSB degrees
    // and percent; Lab L 0..100, a and b about -128..127.
    std::array<double, 4> components{};
    std::array<uint8_t, 4> channels{};
    std::array<double, 4> levels{};  // the channels before rounding, 0..255
    uint8_t channelCount = 0;  // of the document's colour channels
};

using BlendKey = std::array<uint8_t, 4>;  // the record's four-letter keys: "norm", "mul ", ...

struct SolidFill {
    StyleColor color;
};

enum class GradientType : uint8_t { Linear, Radial, Angle, Reflected, Diamond };

struct ColorStop {
    double location = 0;  // 0..1 along the gradient
    double midpoint = 0.5;  // 0..1 of the way to the next stop where the colours mix half and half
    StyleColor color;
};

struct OpacityStop {
    double location = 0;
    double midpoint = 0.5;
    double opacity = 1;  // 0..1
};

// A noise gradient: Photoshop draws random colours from these ranges with
// a generator of its own, seeded by `seed`.
struct NoiseGradient {
    ColorModel model = ColorModel::RGB;  // RGB, HSB or Lab
    // Each component's range as a fraction of its scale (hue's whole turn;
    // Lab's a and b from -128 to 127); the fourth is the transparency's.
    std::array<double, 4> minimum{0, 0, 0, 0};
    std::array<double, 4> maximum{1, 1, 1, 1};
    double roughness = 0.5;  // 0..1
    int64_t seed = 0;
    bool restrictColors = false;
    bool addTransparency = false;
    // What a renderer can honestly draw for it: the mean colour of the range
    // (in the document's channels, as StyleColor holds them) and the mean
    // opacity.
    StyleColor mean;
    double meanOpacity = 1;
};

struct GradientFill {
    GradientType type = GradientType::Linear;
    double angle = 90;     // degrees, counter-clockwise from the positive x axis
    double scale = 1;      // 1 is 100 %
    bool reverse = false;
    bool alignWithLayer = false;  // the layer's box, else the canvas
    bool dither = false;
    // 0 mixes neighbouring stops in straight lines; 1 runs a smooth curve
    // through them (Photoshop's default).
    double smoothness = 1;
    double offsetX = 0;  // percent of the box's width and height
    double offsetY = 0;
    // A noise gradient has no stops: `noiseGradient` holds its settings.
    bool noise = false;
    NoiseGradient noiseGradient;
    std::string name;
    std::vector<ColorStop> colorStops;  // sorted by location
    std::vector<OpacityStop> opacityStops;
};

struct PatternFill {
    std::string id;
    std::string name;
    double scale = 1;
    // Where a tile's top left corner lies, in pixels: from the canvas's, or
    // from the layer's when linked with the layer.
    double phaseX = 0, phaseY = 0;
    bool alignWithLayer = true;
};

struct LayerFill {
    std::variant<SolidFill, GradientFill, PatternFill> content;
};

// What every drawn effect has.
struct EffectCommon {
    bool enabled = false;
    BlendKey blendMode{'n', 'o', 'r', 'm'};
    double opacity = 1;  // 0..1
    StyleColor color;
};

struct ColorOverlay : EffectCommon {};

enum class StrokePosition : uint8_t { Outside, Inside, Centre };

// A stroke of a solid colour (the effect's colour), or painted with a
// gradient or a pattern.
struct Stroke : EffectCommon {
    StrokePosition position = StrokePosition::Outside;
    double size = 3;  // pixels
    // A gradient or pattern stroke's paint; a solid stroke has none.
    std::optional<std::variant<GradientFill, PatternFill>> paint;
};

struct DropShadow : EffectCommon {
    double angle = 120;  // degrees: where the light comes from
    bool useGlobalAngle = true;
    double distance = 5;  // pixels
    double spread = 0;    // percent of the size, 0..100
    double size = 5;      // pixels of blur
    // "Layer knocks out drop shadow": where the layer's fill opacity lets
    // the shadow show through its shape, the shape hides it.
    bool knockedOut = true;
};

// A gradient over the layer's shape; by default aligned with the layer.
struct GradientOverlay : EffectCommon {
    GradientFill gradient;
};

// A pattern of the document's over the layer's shape.
struct PatternOverlay : EffectCommon {
    PatternFill pattern;
};

// A glow outside the shape (colour glows; gradient glows are listed among
// the other effects), or inside it from its edges.
struct Glow : EffectCommon {
    double spread = 0;  // percent of the size, 0..100 (inner glows: the choke)
    double size = 5;    // pixels of blur
};

// A shadow inside the shape, cast by its edges away from the light.
struct InnerShadow : DropShadow {};

// A contour: how an effect maps its values (0..255 in, 0..255 out), as
// points sorted by their input; none is the straight line.
struct Contour {
    struct Point {
        double in = 0, out = 0;
    };
    std::vector<Point> points;
};

// A satin: the layer's shape moved `distance` pixels both ways along
// `angle`, the two differenced and blurred over `size`, through the
// contour (inverted when `invert`), in the effect's colour inside the shape.
struct Satin : EffectCommon {
    double angle = 19;     // degrees
    double distance = 11;  // pixels
    double size = 14;      // pixels
    bool invert = true;
    Contour contour;
};

enum class BevelStyle : uint8_t { Outer, Inner, Emboss, Pillow, Stroke };
enum class BevelTechnique : uint8_t { Smooth, ChiselHard, ChiselSoft };

// Bevel and emboss: the shape lit as a relief. The effect's own blend mode,
// opacity and colour are the highlight's; `shadow` holds the shadow's.
struct BevelEmboss : EffectCommon {
    EffectCommon shadow;
    BevelStyle style = BevelStyle::Inner;
    BevelTechnique technique = BevelTechnique::Smooth;
    double depth = 1;        // 1 is 100 %
    bool up = true;          // direction: raised, else sunk
    double size = 5;         // pixels
    double soften = 0;       // pixels of blur over the shading
    double angle = 120;      // degrees: where the light comes from
    double altitude = 30;    // degrees above the ground
    bool useGlobalLight = true;
    Contour gloss;
    bool shapeContour = false;  // a contour sculpting the relief ("useShape")
    bool texture = false;       // a pattern texturing it ("useTexture")
};

// A layer may hold several effects of the kinds Photoshop lists more than
// once (strokes, shadows, colour and gradient overlays): they are kept in
// the file's order, the first being the one on top. Effects marked absent
// are left out; switched-off ones are kept, with `enabled` false.
struct LayerEffects {
    bool enabled = true;  // the master switch
    // The effects' scale, 1 is 100 %: Photoshop writes the document's
    // resolution over 72 ppi here, and draws the sizes as stored, unscaled.
    double scale = 1;
    std::vector<ColorOverlay> colorOverlays;
    std::vector<GradientOverlay> gradientOverlays;
    std::optional<PatternOverlay> patternOverlay;
    std::vector<Stroke> strokes;
    std::vector<DropShadow> dropShadows;
    std::optional<Glow> outerGlow;
    std::optional<Glow> innerGlow;  // glowing from the edges
    std::vector<InnerShadow> innerShadows;
    std::optional<Satin> satin;
    std::optional<BevelEmboss> bevel;
    // Enabled effects that are present but not drawn ("bevel and emboss",
    // "satin", "gradient glow", "noise gradient stroke", ...), in file order.
    std::vector<std::string> other;
};

enum class StrokeAlignment : uint8_t { Inside, Centre, Outside };
enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

// The stroke of a shape layer's path ('vstk'), and whether its fill shows.
struct VectorStroke {
    bool enabled = false;      // the stroke is drawn
    bool fillEnabled = true;   // the shape's fill is drawn
    double width = 3;          // pixels
    StrokeAlignment alignment = StrokeAlignment::Centre;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    double miterLimit = 100;   // the longest miter, in line widths
    // On and off lengths in turn, in line widths; empty for a solid line.
    std::vector<double> dashes;
    double dashOffset = 0;     // line widths into the pattern where it starts
    double opacity = 1;        // 0..1
    BlendKey blendMode{'n', 'o', 'r', 'm'};
    // What the stroke is painted with; nothing when its class is not one
    // of solid colour, gradient or pattern (named in `paintClass`).
    std::optional<LayerFill> paint;
    std::string paintClass;
};

}  // namespace stratafile
