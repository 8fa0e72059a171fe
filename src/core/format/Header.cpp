// The file header: signature, version, channels, size, depth and colour mode.

#include <cstring>

#include "format/Sections.h"

namespace stratafile {

void ReadHeader(DocumentData& doc) {
    PSDHeader& header = doc.header;
    doc.inputFile->ExtractData(header.signature.data(), header.signature.size());
    doc.inputFile->ExtractData(header.version);
    doc.inputFile->ExtractData(header.reserved.data(), header.reserved.size());
    doc.inputFile->ExtractData(header.channels);
    doc.inputFile->ExtractData(header.rows);
    doc.inputFile->ExtractData(header.columns);
    doc.inputFile->ExtractData(header.depth);
    doc.inputFile->ExtractData(header.mode);
    if (std::memcmp(header.signature.data(), "8BPS", 4) != 0) {
        throw PSD_ERROR("PSDImage::ReadHeader", ErrorCode::NotPSD)
            .Append("The current file ")
            .Append(doc.fileName)
            .Append(" is not a Adobe Photoshop PSD file");
    }
    doc.sectionData.layerCount = 0;
    doc.sectionData.colorModeDataLength = 0;
}

}  // namespace stratafile
