#include "stratafile/MemorySink.h"

#include "stratafile/PSDReaderException.h"

namespace stratafile {

void MemorySink::Admit(const TargetShape& shape) {
    using Wide = unsigned __int128;
    // A target without pixels has no rows to point at.
    const Wide rowBytes = Wide(shape.width) * shape.format.pixelSize;
    const Wide bytes = rowBytes == 0 ? 0 : (rowBytes + sizeof(uint8_t*)) * shape.height;
    if (bytes > maxBytes_) {
        throw PSD_ERROR("MemorySink::Admit", ErrorCode::Unknown).Append("Image is over the memory sink's limit");
    }
}

ImageTarget MemorySink::Create(const TargetShape& shape) {
    width = shape.width;
    height = shape.height;
    pixelSize = shape.format.pixelSize;
    const uint64_t rowBytes = uint64_t(width) * pixelSize;
    pixels.assign(rowBytes * height, fill_);
    rows_.resize(rowBytes == 0 ? 0 : height);
    for (uint32_t y = 0; y < rows_.size(); ++y) rows_[y] = pixels.data() + y * rowBytes;
    return ImageTarget{width, height, pixelSize, rows_};
}

}  // namespace stratafile
