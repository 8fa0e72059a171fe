#include "text/TypeTool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>

#include "io/ByteReader.h"
#include "style/Descriptor.h"
#include "text/EngineData.h"

namespace stratafile {

namespace {

constexpr uint16_t kTypeToolVersion = 1;
constexpr uint16_t kTextVersion = 50;
constexpr uint32_t kDescriptorVersion = 16;

// Photoshop ends each paragraph with '\r'; callers expect '\n'.
std::string WithNewlines(std::string text) {
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

std::string OrientationName(const std::string* stored) {
    if (!stored) return "horizontal";
    if (*stored == "Vrtc") return "vertical";
    if (*stored == "Hrzn") return "horizontal";
    return *stored;
}

std::string AntiAliasName(const std::string* stored) {
    if (!stored) return "none";
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"Anno", "none"},          {"antiAliasNone", "none"},   {"antiAliasSharp", "sharp"},
        {"AnCr", "crisp"},         {"antiAliasCrisp", "crisp"}, {"AnSt", "strong"},
        {"antiAliasStrong", "strong"}, {"AnSm", "smooth"},      {"antiAliasSmooth", "smooth"},
        {"antiAliasPlatformLCD", "platform_lcd"}, {"antiAliasPlatformGray", "platform_gray"},
    };
    for (const auto& [key, name] : kNames) {
        if (*stored == key) return std::string(name);
    }
    return *stored;
}

// "warpArcLower" -> "arc_lower".
std::string WarpName(const std::string* stored) {
    if (!stored) return "none";
    std::string_view name = *stored;
    if (name.starts_with("warp") && name.size() > 4) name.remove_prefix(4);
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            if (!out.empty()) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// A style or paragraph setting: the run's own, else the document's default
// sheet's.
class Settings {
public:
    Settings(const EngineValue* own, const EngineValue* fallback) : own_(own), fallback_(fallback) {}
    const EngineValue* Find(std::string_view key) const {
        const EngineValue* value = own_ ? own_->Find(key) : nullptr;
        if (!value && fallback_) value = fallback_->Find(key);
        return value;
    }
    double Number(std::string_view key, double otherwise) const {
        const EngineValue* value = Find(key);
        if (value && value->kind == EngineValue::Kind::Number && std::isfinite(value->number)) return value->number;
        if (value && value->kind == EngineValue::Kind::Bool) return value->boolean ? 1 : 0;
        return otherwise;
    }
    bool Bool(std::string_view key, bool otherwise) const {
        const EngineValue* value = Find(key);
        if (value && value->kind == EngineValue::Kind::Bool) return value->boolean;
        if (value && value->kind == EngineValue::Kind::Number) return value->number != 0;
        return otherwise;
    }

private:
    const EngineValue* own_;
    const EngineValue* fallback_;
};

// Element `index` of the array at `key` in `dict`, when it is a dictionary.
const EngineValue* Element(const EngineValue* dict, std::string_view key, double index) {
    if (!dict || !std::isfinite(index) || index < 0) return nullptr;
    const auto* array = dict->Array(key);
    if (!array || index >= static_cast<double>(array->size())) return nullptr;
    const EngineValue& element = (*array)[static_cast<size_t>(index)];
    return element.kind == EngineValue::Kind::Dict ? &element : nullptr;
}

// The default sheet of a sheet set: the entry at index `defaultKey` (or 0).
const EngineValue* DefaultSheet(const EngineValue* resources, std::string_view set, std::string_view defaultKey,
                                std::string_view dataKey) {
    if (!resources) return nullptr;
    const double index = resources->Number(defaultKey).value_or(0);
    const EngineValue* sheet = Element(resources, set, index);
    return sheet ? sheet->Find(dataKey) : nullptr;
}

std::vector<uint8_t> FillColor(const EngineValue* color) {
    std::vector<uint8_t> channels;
    if (!color) return channels;
    const auto* values = color->Array("Values");
    if (!values || values->size() < 2) return channels;
    // The first value is the alpha.
    for (size_t i = 1; i < values->size() && i <= 4; ++i) {
        const EngineValue& v = (*values)[i];
        const double number = v.kind == EngineValue::Kind::Number && std::isfinite(v.number) ? v.number : 0;
        channels.push_back(static_cast<uint8_t>(std::lround(std::clamp(number, 0.0, 1.0) * 255)));
    }
    return channels;
}

// Run lengths count UTF-16 units; starts and lengths here count code
// points. `unitStarts` maps code points to units (see DecodeEngineString).
struct RunWalker {
    const std::vector<uint32_t>& unitStarts;
    uint64_t unit = 0;

    // The next run's start and length in code points, clamped to the text.
    std::pair<uint32_t, uint32_t> Next(double units) {
        const uint64_t total = unitStarts.empty() ? 0 : unitStarts.back();
        const uint64_t length = std::isfinite(units) && units > 0 ? static_cast<uint64_t>(std::min(units, 1e12)) : 0;
        const uint64_t begin = std::min(unit, total);
        const uint64_t end = std::min(begin + length, total);
        unit = end;
        return {CodePoint(begin), CodePoint(end) - CodePoint(begin)};
    }
    uint32_t CodePoint(uint64_t u) const {
        const auto it = std::lower_bound(unitStarts.begin(), unitStarts.end(), u);
        return static_cast<uint32_t>(it - unitStarts.begin());
    }
};

std::string FontName(const EngineValue* resources, const EngineValue* document, double index) {
    const EngineValue* font = Element(resources, "FontSet", index);
    if (!font) font = Element(document, "FontSet", index);
    if (!font) return {};
    const std::string* name = font->String("Name");
    if (!name) return {};
    return DecodeEngineString(std::span(reinterpret_cast<const uint8_t*>(name->data()), name->size()));
}

void ReadRuns(const EngineValue& engine, const std::vector<uint32_t>& unitStarts, LayerText& text) {
    const EngineValue* resources = engine.Find("ResourceDict");
    const EngineValue* document = engine.Find("DocumentResources");
    const EngineValue* styleDefault = DefaultSheet(resources, "StyleSheetSet", "TheNormalStyleSheet", "StyleSheetData");
    const EngineValue* paragraphDefault =
        DefaultSheet(resources, "ParagraphSheetSet", "TheNormalParagraphSheet", "Properties");

    const EngineValue* styleRun = engine.Path({"EngineDict", "StyleRun"});
    const auto* styles = styleRun ? styleRun->Array("RunArray") : nullptr;
    const auto* styleLengths = styleRun ? styleRun->Array("RunLengthArray") : nullptr;
    if (styles && styleLengths) {
        RunWalker walker{unitStarts};
        const size_t count = std::min(styles->size(), styleLengths->size());
        for (size_t i = 0; i < count; ++i) {
            const EngineValue& entry = (*styles)[i];
            const EngineValue* data = entry.Path({"StyleSheet", "StyleSheetData"});
            const Settings s(data, styleDefault);
            TextRun run;
            std::tie(run.start, run.length) = walker.Next((*styleLengths)[i].number);
            run.font = FontName(resources, document, s.Number("Font", 0));
            run.size = s.Number("FontSize", 0);
            run.color = FillColor(s.Find("FillColor"));
            run.tracking = s.Number("Tracking", 0);
            if (!s.Bool("AutoLeading", true)) run.leading = s.Number("Leading", 0);
            run.fauxBold = s.Bool("FauxBold", false);
            run.fauxItalic = s.Bool("FauxItalic", false);
            run.underline = s.Bool("Underline", false);
            run.strikethrough = s.Bool("Strikethrough", false);
            text.runs.push_back(std::move(run));
        }
    }

    const EngineValue* paragraphRun = engine.Path({"EngineDict", "ParagraphRun"});
    const auto* paragraphs = paragraphRun ? paragraphRun->Array("RunArray") : nullptr;
    const auto* paragraphLengths = paragraphRun ? paragraphRun->Array("RunLengthArray") : nullptr;
    if (paragraphs && paragraphLengths) {
        RunWalker walker{unitStarts};
        const size_t count = std::min(paragraphs->size(), paragraphLengths->size());
        for (size_t i = 0; i < count; ++i) {
            const EngineValue* properties = (*paragraphs)[i].Path({"ParagraphSheet", "Properties"});
            const Settings s(properties, paragraphDefault);
            TextParagraph paragraph;
            std::tie(paragraph.start, paragraph.length) = walker.Next((*paragraphLengths)[i].number);
            paragraph.justification = static_cast<uint8_t>(std::clamp(s.Number("Justification", 0), 0.0, 6.0));
            paragraph.firstLineIndent = s.Number("FirstLineIndent", 0);
            paragraph.startIndent = s.Number("StartIndent", 0);
            paragraph.endIndent = s.Number("EndIndent", 0);
            paragraph.spaceBefore = s.Number("SpaceBefore", 0);
            paragraph.spaceAfter = s.Number("SpaceAfter", 0);
            text.paragraphs.push_back(paragraph);
        }
    }

    // Box text: the first shape's Photoshop cookie says its type and box.
    const EngineValue* shape = Element(engine.Path({"EngineDict", "Rendered", "Shapes"}), "Children", 0);
    const EngineValue* cookie = shape ? shape->Path({"Cookie", "Photoshop"}) : nullptr;
    if (cookie && cookie->Number("ShapeType").value_or(0) == 1) {
        const auto* bounds = cookie->Array("BoxBounds");
        if (bounds && bounds->size() == 4) {
            std::array<double, 4> box{};
            for (size_t i = 0; i < 4; ++i) box[i] = (*bounds)[i].number;
            text.box = box;
        }
    }
}

}  // namespace

std::optional<LayerText> ReadTypeTool(std::span<const uint8_t> body) {
    ByteReader in(body);
    if (in.U16() != kTypeToolVersion) return std::nullopt;
    LayerText text;
    for (double& value : text.transform) value = std::bit_cast<double>(in.U64());
    if (in.U16() != kTextVersion || in.U32() != kDescriptorVersion || in.Failed()) return std::nullopt;
    size_t used = 0;
    const auto descriptor = ReadDescriptor(body.subspan(in.Position()), &used);
    if (!descriptor) return std::nullopt;
    in.Skip(used);

    text.orientation = OrientationName(descriptor->Enum("Ornt"));
    text.antiAlias = AntiAliasName(descriptor->Enum("AntA"));
    // The warp descriptor follows; a block without one reads as unwarped.
    if (in.U16() == 1 && in.U32() == kDescriptorVersion && !in.Failed()) {
        const auto warp = ReadDescriptor(body.subspan(in.Position()));
        text.warp = WarpName(warp ? warp->Enum("warpStyle") : nullptr);
    } else {
        text.warp = "none";
    }

    const DescriptorValue* engineBytes = descriptor->Find("EngineData");
    std::optional<EngineValue> engine;
    if (engineBytes && engineBytes->Is("tdta")) {
        engine = ParseEngineData(
            std::span(reinterpret_cast<const uint8_t*>(engineBytes->text.data()), engineBytes->text.size()));
    }
    const EngineValue* editor = engine ? engine->Path({"EngineDict", "Editor"}) : nullptr;
    const std::string* stored = editor ? editor->String("Text") : nullptr;
    if (stored) {
        std::vector<uint32_t> unitStarts;
        std::string decoded =
            DecodeEngineString(std::span(reinterpret_cast<const uint8_t*>(stored->data()), stored->size()), &unitStarts);
        // The engine ends the last paragraph with a '\r' of its own, which
        // is not the user's: the text and the runs end before it.
        if (!decoded.empty() && decoded.back() == '\r') {
            decoded.pop_back();
            unitStarts.pop_back();
        }
        text.text = WithNewlines(std::move(decoded));
        ReadRuns(*engine, unitStarts, text);
    } else if (const std::string* plain = descriptor->Text("Txt ")) {
        std::string decoded = *plain;
        if (!decoded.empty() && decoded.back() == '\r') decoded.pop_back();
        text.text = WithNewlines(std::move(decoded));
    }
    return text;
}

}  // namespace stratafile
