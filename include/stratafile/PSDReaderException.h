#pragma once
// The one error type of the reader. It is raised by value, caught by
// reference, and also kept as a plain record: a document's status.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace stratafile {

class PSDReaderException : public std::exception {
public:
    PSDReaderException(const std::string& function, const std::string& file, int32_t line, int32_t code)
        : function(function), file(file), code(code), line(line) {}

    PSDReaderException(const PSDReaderException&) = default;
    PSDReaderException& operator=(const PSDReaderException&) = default;
    ~PSDReaderException() override = default;

    // Appends the message to `detail` and returns it: on a fresh copy this is
    // exactly the message; every further call appends it once more.
    virtual std::string GetDescription() {
        detail += message;
        return detail;
    }

    PSDReaderException& Append(const std::string& text) {
        message += text;
        return *this;
    }

    std::string function;
    std::string file;
    std::string message;
    int32_t code = 0;
    int32_t line = 0;
    std::string detail;
};

// Error codes; 0 is the status of a document with no recorded error.
namespace ErrorCode {
inline constexpr int32_t None = 0;
inline constexpr int32_t NotPSD = 1;
inline constexpr int32_t BlendSignature = 2;
inline constexpr int32_t Mode = 3;
inline constexpr int32_t PaletteSize = 4;
inline constexpr int32_t Compression = 5;
inline constexpr int32_t Extraction = 6;
inline constexpr int32_t NotOpen = 7;
inline constexpr int32_t IPTCSignature = 9;
inline constexpr int32_t IPTCTag = 10;
inline constexpr int32_t Depth = 11;
inline constexpr int32_t Unknown = -1;
}  // namespace ErrorCode

namespace Message {
inline constexpr const char* DataExtraction = "Error during data extraction";
inline constexpr const char* BufferExtraction = "Error during buffer extraction";
inline constexpr const char* NotOpen = "The input file is not currently opened";
inline constexpr const char* UnknownChannelMode = "Unknown psd mode, can not read the current channel";
inline constexpr const char* UnsupportedImageMode = "Unsupported psd mode, can not create image";
inline constexpr const char* PaletteSize = "Invalid palette size";
inline constexpr const char* Compression = "Compression mode unknown";
inline constexpr const char* IPTCSignature = "Invalid IPTC signature";
inline constexpr const char* IPTCTag = "Unknown IPTC tag type";
}  // namespace Message

}  // namespace stratafile

// Builds an exception at the raising statement; the caller appends the
// message and throws it.
#define PSD_ERROR(function, code) ::stratafile::PSDReaderException((function), __FILE__, __LINE__, (code))
