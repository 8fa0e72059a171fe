#pragma once
// Value-to-text conversion used to put numbers into messages.

#include <sstream>
#include <string>

#include "stratafile/PSDReaderException.h"

namespace stratafile {

template <typename Target, typename Source>
Target ConvertType(const Source& value) {
    std::stringstream stream(std::ios::in | std::ios::out);
    stream << value;
    Target result{};
    stream >> result;
    if (stream.fail()) {
        throw PSD_ERROR("Type conversion error", ErrorCode::Unknown).Append("Error during type conversion");
    }
    return result;
}

}  // namespace stratafile
