#include "stratafile/LayerRecord.h"

#include <cstring>

namespace stratafile {

const ChannelInfo* LayerRecord::Channel(int16_t id) const {
    for (const ChannelInfo& channel : channelInfos) {
        if (channel.channelId == static_cast<uint16_t>(id)) return &channel;
    }
    return nullptr;
}

const char* LayerKindName(LayerKind kind) {
    switch (kind) {
        case LayerKind::Pixel: return "pixel";
        case LayerKind::Group: return "group";
        case LayerKind::GroupEnd: return "group end";
        case LayerKind::Type: return "type";
        case LayerKind::Shape: return "shape";
        case LayerKind::SmartObject: return "smart object";
        case LayerKind::Fill: return "fill";
        case LayerKind::Adjustment: return "adjustment";
    }
    return "pixel";
}

const char* BlendModeName(const std::array<uint8_t, 4>& key) {
    static constexpr struct {
        char key[5];
        const char* name;
    } kNames[] = {
        {"pass", "pass through"}, {"norm", "normal"},       {"diss", "dissolve"},      {"dark", "darken"},
        {"mul ", "multiply"},     {"idiv", "color burn"},   {"lbrn", "linear burn"},   {"dkCl", "darker color"},
        {"lite", "lighten"},      {"scrn", "screen"},       {"div ", "color dodge"},   {"lddg", "linear dodge"},
        {"lgCl", "lighter color"}, {"over", "overlay"},     {"sLit", "soft light"},    {"hLit", "hard light"},
        {"vLit", "vivid light"},  {"lLit", "linear light"}, {"pLit", "pin light"},     {"hMix", "hard mix"},
        {"diff", "difference"},   {"smud", "exclusion"},    {"fsub", "subtract"},      {"fdiv", "divide"},
        {"hue ", "hue"},          {"sat ", "saturation"},   {"colr", "color"},         {"lum ", "luminosity"},
    };
    for (const auto& entry : kNames) {
        if (std::memcmp(entry.key, key.data(), 4) == 0) return entry.name;
    }
    return nullptr;
}

}  // namespace stratafile
