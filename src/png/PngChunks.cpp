#include "png/PngChunks.h"

#include <algorithm>

#include "png/Deflate.h"
#include "png/ProfileCache.h"

namespace stratafile::png {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

unsigned Channels(ColorType type) {
    switch (type) {
        case ColorType::Gray: return 1;
        case ColorType::RGB: return 3;
        case ColorType::Palette: return 1;
        case ColorType::GrayAlpha: return 2;
        case ColorType::RGBA: return 4;
    }
    return 0;
}

uint32_t Sample16(std::span<const uint8_t> body, size_t index) {
    return uint32_t(body[2 * index]) << 8 | body[2 * index + 1];
}

bool ValidTransparency(const Header& header, const Metadata& metadata) {
    const std::vector<uint8_t>& trns = metadata.transparency;
    if (trns.empty()) return true;
    const uint32_t limit = 1u << header.bitDepth;
    switch (header.colorType) {
        case ColorType::Gray: return trns.size() == 2 && Sample16(trns, 0) < limit;
        case ColorType::RGB:
            return trns.size() == 6 && Sample16(trns, 0) < limit && Sample16(trns, 1) < limit &&
                   Sample16(trns, 2) < limit;
        case ColorType::Palette: return trns.size() <= metadata.palette.size() / 3;
        default: return false;  // alpha channels say it already
    }
}

// Latin-1 letters and spaces, 1 to 79 of them, no space at either end.
bool ValidKeyword(const std::string& name) {
    if (name.empty() || name.size() > 79 || name.front() == ' ' || name.back() == ' ') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto v = static_cast<uint8_t>(c);
        return (v >= 32 && v <= 126) || v >= 161;
    });
}

bool ValidMetadata(const Header& header, const Metadata& metadata) {
    const size_t entries = metadata.palette.size() / 3;
    if (header.colorType == ColorType::Palette) {
        if (metadata.palette.size() % 3 != 0 || entries == 0 || entries > (1u << header.bitDepth) || entries > 256) {
            return false;
        }
    } else if (!metadata.palette.empty()) {
        return false;
    }
    if (!ValidTransparency(header, metadata)) return false;
    if (!metadata.iccProfile.empty() && !ValidKeyword(metadata.iccName)) return false;
    if (const auto& phys = metadata.physical) {
        if (phys->unit > 1 || phys->x > kMaxLength || phys->y > kMaxLength) return false;
    }
    return true;
}

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool ValidHeader(const Header& header) {
    if (header.width == 0 || header.height == 0 || header.width > kMaxLength || header.height > kMaxLength) {
        return false;
    }
    const uint8_t depth = header.bitDepth;
    switch (header.colorType) {
        case ColorType::Gray: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case ColorType::Palette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case ColorType::RGB:
        case ColorType::GrayAlpha:
        case ColorType::RGBA: return depth == 8 || depth == 16;
    }
    return false;
}

unsigned FilterStep(const Header& header) {
    return std::max(1u, Channels(header.colorType) * header.bitDepth / 8);
}

uint64_t RowBytes(const Header& header) {
    if (!ValidHeader(header)) return 0;
    const uint64_t bits = uint64_t(header.width) * Channels(header.colorType) * header.bitDepth;
    return (bits + 7) / 8;
}

void AppendChunk(std::vector<uint8_t>& out, const char* type, std::initializer_list<std::span<const uint8_t>> body) {
    size_t length = 0;
    for (auto piece : body) length += piece.size();
    Put32(out, static_cast<uint32_t>(length));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    for (auto piece : body) out.insert(out.end(), piece.begin(), piece.end());
    Put32(out, Crc32(0, std::span(out).subspan(typeAt)));
}

Status BuildPreamble(const Header& header, const Metadata& metadata, std::vector<uint8_t>& out) {
    if (!ValidHeader(header)) return Status::InvalidHeader;
    if (!ValidMetadata(header, metadata)) return Status::InvalidMetadata;
    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));

    std::vector<uint8_t> ihdr;
    Put32(ihdr, header.width);
    Put32(ihdr, header.height);
    // Depth, colour type, deflate, adaptive filtering, no interlace.
    ihdr.insert(ihdr.end(), {header.bitDepth, static_cast<uint8_t>(header.colorType), 0, 0, 0});
    AppendChunk(out, "IHDR", {ihdr});

    if (!metadata.iccProfile.empty()) {
        const auto profile = CompressedProfile(metadata.iccProfile);
        if (!profile) return Status::Compression;
        if (profile->size() + metadata.iccName.size() + 2 > kMaxLength) return Status::InvalidMetadata;
        const uint8_t separator[2] = {0, 0};  // the name's end, then compression method 0
        AppendChunk(out, "iCCP", {Bytes(metadata.iccName), separator, *profile});
    }
    if (const auto& phys = metadata.physical) {
        std::vector<uint8_t> body;
        Put32(body, phys->x);
        Put32(body, phys->y);
        body.push_back(phys->unit);
        AppendChunk(out, "pHYs", {body});
    }
    if (!metadata.palette.empty()) AppendChunk(out, "PLTE", {metadata.palette});
    if (!metadata.transparency.empty()) AppendChunk(out, "tRNS", {metadata.transparency});
    return Status::Ok;
}

}  // namespace stratafile::png
