#include "style/StyleBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "io/ByteReader.h"
#include "style/Descriptor.h"
#include "style/NoiseGradient.h"
#include "style/StyleColor.h"

namespace stratafile {

namespace {

// A finite number, or the fallback.
double Finite(std::optional<double> value, double fallback) {
    return value && std::isfinite(*value) ? *value : fallback;
}

double Fraction(std::optional<double> percent, double fallback) {
    return std::clamp(Finite(percent, fallback * 100) / 100, 0.0, 1.0);
}

double NonNegative(std::optional<double> value, double fallback) { return std::max(0.0, Finite(value, fallback)); }

StyleColor Color(const DescriptorValue& object, uint16_t mode) {
    const DescriptorValue* color = object.Object("Clr ");
    if (color) return ReadStyleColor(*color, mode);
    StyleColor black;
    ConvertToDocument(black, mode);
    return black;
}

GradientType GradientTypeOf(const std::string* value) {
    if (!value) return GradientType::Linear;
    if (*value == "Rdl ") return GradientType::Radial;
    if (*value == "Angl") return GradientType::Angle;
    if (*value == "Rflc") return GradientType::Reflected;
    if (*value == "Dmnd") return GradientType::Diamond;
    return GradientType::Linear;
}

// Stop locations are stored in 4096ths, midpoints in percent.
template <typename Stop>
void Place(Stop& stop, const DescriptorValue& object) {
    stop.location = std::clamp(Finite(object.Number("Lctn"), 0) / 4096, 0.0, 1.0);
    stop.midpoint = Fraction(object.Number("Mdpn"), 0.5);
}

GradientFill ReadGradient(const DescriptorValue& root, uint16_t mode) {
    GradientFill gradient;
    gradient.type = GradientTypeOf(root.Enum("Type"));
    gradient.angle = Finite(root.Number("Angl"), 90);
    gradient.scale = NonNegative(root.Number("Scl "), 100) / 100;
    gradient.reverse = root.Bool("Rvrs").value_or(false);
    // Older writers leave "Algn" out: such fills follow their layer (shapes
    // at different places in one document store the same pixels).
    gradient.alignWithLayer = root.Bool("Algn").value_or(true);
    gradient.dither = root.Bool("Dthr").value_or(false);
    if (const DescriptorValue* offset = root.Object("Ofst")) {
        gradient.offsetX = Finite(offset->Number("Hrzn"), 0);
        gradient.offsetY = Finite(offset->Number("Vrtc"), 0);
    }
    const DescriptorValue* grad = root.Object("Grad");
    if (!grad) return gradient;
    if (const std::string* name = grad->Text("Nm  ")) gradient.name = *name;
    const std::string* form = grad->Enum("GrdF");
    gradient.noise = form && *form == "ClNs";
    if (gradient.noise) {
        gradient.noiseGradient = ReadNoiseGradient(*grad, mode);
        return gradient;
    }
    // Stored in 4096ths.
    gradient.smoothness = std::clamp(Finite(grad->Number("Intr"), 4096) / 4096, 0.0, 1.0);
    if (const auto* stops = grad->List("Clrs")) {
        for (const DescriptorValue& stop : *stops) {
            if (!stop.IsObject()) continue;
            ColorStop colorStop;
            Place(colorStop, stop);
            colorStop.color = Color(stop, mode);
            gradient.colorStops.push_back(colorStop);
        }
    }
    if (const auto* stops = grad->List("Trns")) {
        for (const DescriptorValue& stop : *stops) {
            if (!stop.IsObject()) continue;
            OpacityStop opacityStop;
            Place(opacityStop, stop);
            opacityStop.opacity = Fraction(stop.Number("Opct"), 1);
            gradient.opacityStops.push_back(opacityStop);
        }
    }
    auto byLocation = [](const auto& a, const auto& b) { return a.location < b.location; };
    std::stable_sort(gradient.colorStops.begin(), gradient.colorStops.end(), byLocation);
    std::stable_sort(gradient.opacityStops.begin(), gradient.opacityStops.end(), byLocation);
    return gradient;
}

// `linked`: whether a pattern that says neither "Algn" nor "Lnkd" follows
// its layer. Effects do; fill layers and shape paints of older writers, which
// leave the key out, are anchored to the canvas (their stored pixels are).
PatternFill ReadPattern(const DescriptorValue& root, bool linked) {
    PatternFill pattern;
    if (const DescriptorValue* object = root.Object("Ptrn")) {
        if (const std::string* id = object->Text("Idnt")) pattern.id = *id;
        if (const std::string* name = object->Text("Nm  ")) pattern.name = *name;
    }
    pattern.scale = NonNegative(root.Number("Scl "), 100) / 100;
    // Fill layers say "Algn", effects "Lnkd" (linked with the layer).
    pattern.alignWithLayer = root.Bool("Algn").value_or(root.Bool("Lnkd").value_or(linked));
    if (const DescriptorValue* phase = root.Object("phase")) {
        pattern.phaseX = Finite(phase->Number("Hrzn"), 0);
        pattern.phaseY = Finite(phase->Number("Vrtc"), 0);
    }
    return pattern;
}

void ReadCommon(EffectCommon& effect, const DescriptorValue& object, uint16_t mode) {
    effect.enabled = object.Bool("enab").value_or(true);
    if (const std::string* value = object.Enum("Md  ")) {
        if (auto key = BlendKeyFromEnum(*value)) effect.blendMode = *key;
    }
    effect.opacity = Fraction(object.Number("Opct"), 1);
    effect.color = Color(object, mode);
}

// A contour's curve ("Crv ": points of "Hrzn" in, "Vrtc" out, 0..255),
// sorted by input; the straight line, or a curve that does not read, is none.
Contour ReadContour(const DescriptorValue* object) {
    Contour contour;
    const auto* curve = object ? object->List("Crv ") : nullptr;
    if (!curve) return contour;
    for (const DescriptorValue& point : *curve) {
        if (!point.IsObject()) continue;
        const double in = std::clamp(Finite(point.Number("Hrzn"), 0), 0.0, 255.0);
        const double out = std::clamp(Finite(point.Number("Vrtc"), 0), 0.0, 255.0);
        contour.points.push_back({in, out});
    }
    std::stable_sort(contour.points.begin(), contour.points.end(),
                     [](const Contour::Point& a, const Contour::Point& b) { return a.in < b.in; });
    const bool straight = std::all_of(contour.points.begin(), contour.points.end(),
                                      [](const Contour::Point& p) { return std::abs(p.in - p.out) < 0.5; });
    if (straight || contour.points.size() < 2) contour.points.clear();
    return contour;
}

// A blend mode, opacity and colour under keys of their own (a bevel's
// highlight "hgl" and shadow "sdw").
EffectCommon ReadTone(const DescriptorValue& object, const char* modeKey, const char* opacityKey,
                      const char* colorKey, uint16_t mode, const char* fallbackMode) {
    EffectCommon tone;
    tone.enabled = object.Bool("enab").value_or(true);
    std::memcpy(tone.blendMode.data(), fallbackMode, 4);
    if (const std::string* value = object.Enum(modeKey)) {
        if (auto key = BlendKeyFromEnum(*value)) tone.blendMode = *key;
    }
    tone.opacity = Fraction(object.Number(opacityKey), 0.75);
    if (const DescriptorValue* color = object.Object(colorKey)) {
        tone.color = ReadStyleColor(*color, mode);
    } else {
        StyleColor fallback;
        fallback.model = ColorModel::RGB;
        const double level = std::string_view(fallbackMode) == "scrn" ? 255 : 0;
        fallback.components = {level, level, level, 0};
        ConvertToDocument(fallback, mode);
        tone.color = fallback;
    }
    return tone;
}

BevelStyle BevelStyleOf(const std::string* value) {
    if (!value) return BevelStyle::Inner;
    if (*value == "OtrB") return BevelStyle::Outer;
    if (*value == "Embs") return BevelStyle::Emboss;
    if (*value == "PlEb") return BevelStyle::Pillow;
    if (*value == "strokeEmboss") return BevelStyle::Stroke;
    return BevelStyle::Inner;
}

BevelTechnique BevelTechniqueOf(const std::string* value) {
    if (value && *value == "PrBL") return BevelTechnique::ChiselHard;
    if (value && *value == "Slmt") return BevelTechnique::ChiselSoft;
    return BevelTechnique::Smooth;
}

// The effects by their keys: the single form and the list form of newer
// writers, which can hold several of a kind.
struct EffectKind {
    const char* key;
    const char* multiKey;  // or nullptr
    const char* name;
};

constexpr EffectKind kEffectKinds[] = {
    {"DrSh", "dropShadowMulti", "drop shadow"},     {"IrSh", "innerShadowMulti", "inner shadow"},
    {"OrGl", nullptr, "outer glow"},                {"IrGl", nullptr, "inner glow"},
    {"ebbl", nullptr, "bevel and emboss"},          {"ChFX", nullptr, "satin"},
    {"SoFi", "solidFillMulti", "colour overlay"},   {"GrFl", "gradientFillMulti", "gradient overlay"},
    {"patternFill", nullptr, "pattern overlay"},    {"FrFX", "frameFXMulti", "stroke"},
};

// Fills `slot` with the first enabled instance (the first of all when none
// is); further enabled ones are named in `other`.
template <typename Effect, typename Read>
void Take(std::optional<Effect>& slot, const DescriptorValue& object, const char* name, LayerEffects& effects,
          Read read) {
    Effect effect;
    read(effect, object);
    if (!slot || (!slot->enabled && effect.enabled)) {
        slot = effect;
    } else if (effect.enabled) {
        effects.other.push_back(name);
    }
}

// Kinds Photoshop stacks several of: each instance kept, in file order.
template <typename Effect, typename Read>
void Take(std::vector<Effect>& list, const DescriptorValue& object, const char*, LayerEffects&, Read read) {
    Effect effect;
    read(effect, object);
    list.push_back(std::move(effect));
}

// Whether a gradient's type enum names one the renderer draws.
bool KnownGradientType(const DescriptorValue& object) {
    const std::string* type = object.Enum("Type");
    if (!type) return true;
    for (const char* known : {"Lnr ", "Rdl ", "Angl", "Rflc", "Dmnd"}) {
        if (*type == known) return true;
    }
    return false;
}

}  // namespace

std::optional<BlendKey> BlendKeyFromEnum(std::string_view value) {
    static constexpr std::pair<std::string_view, const char*> kKeys[] = {
        {"Nrml", "norm"},         {"Dslv", "diss"},          {"Drkn", "dark"},         {"Mltp", "mul "},
        {"CBrn", "idiv"},         {"linearBurn", "lbrn"},    {"darkerColor", "dkCl"},  {"Lghn", "lite"},
        {"Scrn", "scrn"},         {"CDdg", "div "},          {"linearDodge", "lddg"},  {"lighterColor", "lgCl"},
        {"Ovrl", "over"},         {"SftL", "sLit"},          {"HrdL", "hLit"},         {"vividLight", "vLit"},
        {"linearLight", "lLit"},  {"pinLight", "pLit"},      {"hardMix", "hMix"},      {"Dfrn", "diff"},
        {"Xclu", "smud"},         {"blendSubtraction", "fsub"}, {"blendDivide", "fdiv"}, {"H   ", "hue "},
        {"Strt", "sat "},         {"Clr ", "colr"},          {"Lmns", "lum "},         {"passThrough", "pass"},
    };
    for (const auto& [name, key] : kKeys) {
        if (name == value) {
            BlendKey out;
            std::memcpy(out.data(), key, 4);
            return out;
        }
    }
    return std::nullopt;
}

std::optional<LayerFill> ReadFillBlock(std::string_view key, std::span<const uint8_t> body, uint16_t mode) {
    const auto root = ReadVersionedDescriptor(body);
    if (!root) return std::nullopt;
    LayerFill fill;
    if (key == "SoCo") {
        fill.content = SolidFill{Color(*root, mode)};
    } else if (key == "GdFl") {
        fill.content = ReadGradient(*root, mode);
    } else if (key == "PtFl") {
        fill.content = ReadPattern(*root, false);
    } else {
        return std::nullopt;
    }
    return fill;
}

std::optional<LayerFill> ReadFillObject(const DescriptorValue& object, uint16_t mode) {
    if (!object.IsObject()) return std::nullopt;
    LayerFill fill;
    if (object.text == "solidColorLayer") {
        fill.content = SolidFill{Color(object, mode)};
    } else if (object.text == "gradientLayer") {
        fill.content = ReadGradient(object, mode);
    } else if (object.text == "patternLayer") {
        fill.content = ReadPattern(object, false);
    } else {
        return std::nullopt;
    }
    return fill;
}

std::optional<LayerEffects> ReadEffectsBlock(std::span<const uint8_t> body, uint16_t mode) {
    // The object effects version comes before the descriptor's own.
    if (body.size() < 4) return std::nullopt;
    const auto root = ReadVersionedDescriptor(body.subspan(4));
    if (!root) return std::nullopt;
    return ReadEffectsDescriptor(*root, mode);
}

LayerEffects ReadEffectsDescriptor(const DescriptorValue& descriptor, uint16_t mode) {
    const DescriptorValue* root = &descriptor;
    LayerEffects effects;
    effects.enabled = root->Bool("masterFXSwitch").value_or(true);
    effects.scale = NonNegative(root->Number("Scl "), 100) / 100;

    auto readOverlay = [&](ColorOverlay& e, const DescriptorValue& o) { ReadCommon(e, o, mode); };
    auto readGradient = [&](GradientOverlay& e, const DescriptorValue& o) {
        ReadCommon(e, o, mode);
        e.gradient = ReadGradient(o, mode);
        e.gradient.alignWithLayer = o.Bool("Algn").value_or(true);
    };
    auto readPattern = [&](PatternOverlay& e, const DescriptorValue& o) {
        ReadCommon(e, o, mode);
        e.pattern = ReadPattern(o, true);
    };
    auto readStroke = [&](Stroke& e, const DescriptorValue& o) {
        ReadCommon(e, o, mode);
        const std::string* style = o.Enum("Styl");
        e.position = !style || *style == "OutF" ? StrokePosition::Outside
                     : *style == "InsF"         ? StrokePosition::Inside
                                                : StrokePosition::Centre;
        e.size = NonNegative(o.Number("Sz  "), 3);
        const std::string* paint = o.Enum("PntT");
        if (paint && *paint == "GrFl") {
            GradientFill gradient = ReadGradient(o, mode);
            gradient.alignWithLayer = o.Bool("Algn").value_or(true);
            e.paint = std::move(gradient);
        } else if (paint && *paint == "Ptrn") {
            e.paint = ReadPattern(o, true);
        }
    };
    auto readShadow = [&](DropShadow& e, const DescriptorValue& o) {
        ReadCommon(e, o, mode);
        e.angle = Finite(o.Number("lagl"), 120);
        e.useGlobalAngle = o.Bool("uglg").value_or(true);
        e.distance = NonNegative(o.Number("Dstn"), 5);
        e.spread = std::min(100.0, NonNegative(o.Number("Ckmt"), 0));
        e.size = NonNegative(o.Number("blur"), 5);
        e.knockedOut = o.Bool("layerConceals").value_or(true);
    };

    auto readInnerShadow = [&](InnerShadow& e, const DescriptorValue& o) { readShadow(e, o); };
    auto readGlow = [&](Glow& e, const DescriptorValue& o) {
        ReadCommon(e, o, mode);
        e.spread = std::min(100.0, NonNegative(o.Number("Ckmt"), 0));
        e.size = NonNegative(o.Number("blur"), 5);
    };
    // A glow of one colour: a gradient glow has no colour of its own.
    auto colorGlow = [](const DescriptorValue& o) { return o.Find("Clr ") != nullptr; };

    auto readSatin = [&](Satin& e, const DescriptorValue& o) {
        ReadCommon(e, o, mode);
        e.angle = Finite(o.Number("lagl"), 19);
        e.distance = NonNegative(o.Number("Dstn"), 11);
        e.size = NonNegative(o.Number("blur"), 14);
        e.invert = o.Bool("Invr").value_or(true);
        e.contour = ReadContour(o.Object("MpgS"));
    };
    auto readBevel = [&](BevelEmboss& e, const DescriptorValue& o) {
        static_cast<EffectCommon&>(e) = ReadTone(o, "hglM", "hglO", "hglC", mode, "scrn");
        e.shadow = ReadTone(o, "sdwM", "sdwO", "sdwC", mode, "mul ");
        e.style = BevelStyleOf(o.Enum("bvlS"));
        e.technique = BevelTechniqueOf(o.Enum("bvlT"));
        e.depth = NonNegative(o.Number("srgR"), 100) / 100;
        const std::string* direction = o.Enum("bvlD");
        e.up = !direction || *direction != "Out ";
        e.size = NonNegative(o.Number("blur"), 5);
        e.soften = NonNegative(o.Number("Sftn"), 0);
        e.angle = Finite(o.Number("lagl"), 120);
        e.altitude = std::clamp(Finite(o.Number("Lald"), 30), 0.0, 90.0);
        e.useGlobalLight = o.Bool("uglg").value_or(true);
        e.gloss = ReadContour(o.Object("TrnS"));
        e.shapeContour = o.Bool("useShape").value_or(false);
        e.texture = o.Bool("useTexture").value_or(false);
    };

    auto visit = [&](const EffectKind& kind, const DescriptorValue& object) {
        // Writers keep settings of effects not in the style, marked absent.
        if (!object.Bool("present").value_or(true)) return;
        const std::string_view key = kind.key;
        if (key == "DrSh") {
            Take(effects.dropShadows, object, kind.name, effects, readShadow);
        } else if (key == "IrSh") {
            Take(effects.innerShadows, object, kind.name, effects, readInnerShadow);
        } else if (key == "OrGl" && colorGlow(object)) {
            Take(effects.outerGlow, object, kind.name, effects, readGlow);
        } else if (key == "IrGl" && colorGlow(object) &&
                   (!object.Enum("glwS") || *object.Enum("glwS") == "SrcE")) {
            Take(effects.innerGlow, object, kind.name, effects, readGlow);
        } else if (key == "SoFi") {
            Take(effects.colorOverlays, object, kind.name, effects, readOverlay);
        } else if (key == "GrFl") {
            Take(effects.gradientOverlays, object, kind.name, effects, readGradient);
        } else if (key == "ChFX") {
            Take(effects.satin, object, kind.name, effects, readSatin);
        } else if (key == "ebbl") {
            // A stroke emboss reliefs the stroke effect, drawn on its own.
            const std::string* style = object.Enum("bvlS");
            if (!style || *style != "strokeEmboss") {
                Take(effects.bevel, object, kind.name, effects, readBevel);
            } else if (object.Bool("enab").value_or(true)) {
                effects.other.push_back("stroke emboss");
            }
        } else if (key == "patternFill") {
            Take(effects.patternOverlay, object, kind.name, effects, readPattern);
        } else if (key == "FrFX") {
            // Shape-burst gradients are Photoshop's own drawing; paints other
            // than colour, gradient and pattern unknown. (Noise gradients are
            // drawn by the mean of their range, and noted so.)
            const std::string* paint = object.Enum("PntT");
            const char* leftOut = nullptr;
            if (paint && *paint == "GrFl" && !KnownGradientType(object)) leftOut = "shape burst gradient stroke";
            else if (paint && *paint != "SClr" && *paint != "GrFl" && *paint != "Ptrn") leftOut = "stroke";
            if (!leftOut) {
                Take(effects.strokes, object, kind.name, effects, readStroke);
            } else if (object.Bool("enab").value_or(true)) {
                effects.other.push_back(leftOut);
            }
        } else if (object.Bool("enab").value_or(true)) {
            effects.other.push_back(kind.name);
        }
    };
    // In file order; a kind given in both forms is read from its list.
    for (const DescriptorItem& item : root->items) {
        for (const EffectKind& kind : kEffectKinds) {
            if (kind.multiKey && item.key == kind.multiKey && item.value.Is("VlLs")) {
                for (const DescriptorValue& object : item.value.list) {
                    if (object.IsObject()) visit(kind, object);
                }
            } else if (item.key == kind.key && item.value.IsObject() &&
                       !(kind.multiKey && root->List(kind.multiKey))) {
                visit(kind, item.value);
            }
        }
    }
    return effects;
}

}  // namespace stratafile
