#include "format/IPTC.h"

#include <map>

#include "stratafile/PSDReaderException.h"

namespace stratafile {

namespace {

// Filled once, on first use (thread-safe static initialisation), then only read.
const std::map<uint8_t, std::string>& TagNames() {
    static const std::map<uint8_t, std::string> names{
        {5, "ObjectName"},
        {10, "CopyrightFlag"},
        {15, "Category"},
        {20, "SuplementalCategories"},
        {25, "Keywords"},
        {40, "SpecialInstructions"},
        {55, "DateCreated"},
        {80, "Byline"},
        {85, "BylineTitle"},
        {90, "City"},
        {95, "ProvinceState"},
        {101, "CountryName"},
        {103, "OriginalTransmissionReference"},
        {105, "Headline"},
        {110, "Credit"},
        {115, "Source"},
        {116, "CopyrightNotice"},
        {120, "Caption"},
        {122, "CaptionWriter"},
    };
    return names;
}

}  // namespace

std::optional<std::string> IPTC::FindIPTCTagName(uint8_t dataset) {
    const auto& names = TagNames();
    auto found = names.find(dataset);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

std::string IPTC::GetIPTCTagName(uint8_t dataset) {
    if (auto name = FindIPTCTagName(dataset)) return *name;
    throw PSD_ERROR("IPTC::GetIPTCTagName", ErrorCode::IPTCTag).Append(Message::IPTCTag);
}

}  // namespace stratafile
