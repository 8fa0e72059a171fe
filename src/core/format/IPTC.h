#pragma once
// Names of the IPTC record-2 datasets the reader keeps.

#include <cstdint>
#include <optional>
#include <string>

namespace stratafile {

class IPTC {
public:
    // The field name of a dataset; raises code 10 for a number without one.
    static std::string GetIPTCTagName(uint8_t dataset);
    // The field name, or nothing for a number without one.
    static std::optional<std::string> FindIPTCTagName(uint8_t dataset);
};

}  // namespace stratafile
