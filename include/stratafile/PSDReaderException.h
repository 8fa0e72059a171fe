#pragma once
// The one error type of the reader. It is raised by value, caught by
// reference, and also kept as a plain record: a document's status.

#include <cstdint>
#include <exception>
#include <string>

namespace stratafile {

// Error codes; 0 is the status of a document with no recorded error. The
// numbers are what callers see, so they never change.
enum class ErrorCode : int32_t {
    None = 0,
    NotPSD = 1,
    BlendSignature = 2,
    Mode = 3,
    PaletteSize = 4,
    Compression = 5,
    Extraction = 6,
    NotOpen = 7,
    IPTCSignature = 9,
    IPTCTag = 10,
    Depth = 11,
    NoResource = 12,
    Unknown = -1,
};

class PSDReaderException : public std::exception {
public:
    PSDReaderException(const std::string& function, const std::string& file, int32_t line, int32_t code)
        : function(function), file(file), code(code), line(line) {}
    PSDReaderException(const std::string& function, const std::string& file, int32_t line, ErrorCode code)
        : PSDReaderException(function, file, line, static_cast<int32_t>(code)) {}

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

namespace Message {
inline constexpr const char* DataExtraction = "Error during data extraction";
inline constexpr const char* BufferExtraction = "Error during buffer extraction";
inline constexpr const char* NotOpen = "The input file is not currently opened";
inline constexpr const char* UnsupportedImageMode = "Unsupported psd mode, can not create image";
inline constexpr const char* PaletteSize = "Invalid palette size";
inline constexpr const char* Compression = "Compression mode unknown";
inline constexpr const char* IPTCSignature = "Invalid IPTC signature";
inline constexpr const char* IPTCTag = "Unknown IPTC tag type";
inline constexpr const char* NoThumbnail = "The document has no thumbnail image resource (1036 or 1033)";
}  // namespace Message

}  // namespace stratafile

// Builds an exception at the raising statement; the caller appends the
// message and throws it.
#define PSD_ERROR(function, code) ::stratafile::PSDReaderException((function), __FILE__, __LINE__, (code))
