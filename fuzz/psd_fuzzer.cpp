// libFuzzer entry: the whole open-and-load sequence on one input.
//
// The last 5 bytes of an input choose the load, the rest is the document
// (besides the loads, every resource's data and the preview are read):
//   [0..1] columnSkip, [2..3] rowSkip (big-endian)
//   [4]    bit 0: two threads instead of one
//          bit 1: columnSkip <<= 16; bit 2: rowSkip <<= 16 (steps up to 2^32)
//          bit 3: load again with the other thread count and compare, and
//                 check a stepped load against the full one
//          bit 4: load with the merged transparency (alpha), and check it
//                 against the plain load where the document has none
//          bit 5: load the layers instead of the composite: the first few,
//                 each part (colour, transparency, mask), with the same
//                 steps and threads; with bit 3 the same checks as above
// Inputs of 5 bytes or fewer are the document alone, loaded without steps.
// The layer records' facts are checked on every input.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stratafile/DocumentFormat.h"
#include "stratafile/MemorySink.h"
#include "stratafile/PSDImage.h"

using namespace stratafile;

namespace {

// Targets above this are real documents the file can back, not bugs; the
// fuzzer would only run out of memory on them. A target without pixels costs
// nothing and is not capped, so a row walk over it would show as a timeout.
constexpr uint64_t kMaxTargetBytes = 64ull << 20;

// One in-memory file per process, rewritten for every input. The reader
// opens it by name like any other file.
const std::string& DocumentPath() {
    static const std::string path = [] {
        int fd = memfd_create("psd_fuzz", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

int DocumentFd() {
    static const int fd = std::atoi(DocumentPath().c_str() + std::strlen("/proc/self/fd/"));
    return fd;
}

void WriteDocument(const uint8_t* data, size_t size) {
    const int fd = DocumentFd();
    if (ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
}

struct Loaded {
    MemorySink sink;
    LoadResult result;
};

// Layers loaded per input: enough to reach every compression in a few records.
constexpr size_t kMaxLayers = 8;
// A layer whose channels are missing makes a target of any size from a few
// bytes of record; each input loads up to 24 of them, so they get less room.
constexpr uint64_t kMaxLayerTargetBytes = 8ull << 20;

// Well-formed UTF-8 with no surrogates: what the Unicode names promise.
bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80            ? 1
                              : (lead >> 5) == 6     ? 2
                              : (lead >> 4) == 14    ? 3
                              : (lead >> 3) == 30    ? 4
                                                     : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next >> 6) != 2) return false;
            code = code << 6 | (next & 0x3F);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
        i += length;
    }
    return true;
}

// The facts a caller reads of each record hold together.
void CheckLayerFacts(const PSDSectionData& sections) {
    const auto& layers = sections.layers;
    for (size_t i = 0; i < layers.size(); ++i) {
        const LayerRecord& layer = layers[i];
        if (layer.channelInfos.size() != layer.channelCount) std::abort();
        if (layer.parent && (*layer.parent <= i || *layer.parent >= layers.size() ||
                             layers[*layer.parent].kind != LayerKind::Group)) {
            std::fprintf(stderr, "layer %zu has a parent that is not a group above it\n", i);
            std::abort();
        }
        if (layer.unicodeName && !ValidUtf8(*layer.unicodeName)) {
            std::fprintf(stderr, "layer %zu: its Unicode name is not valid UTF-8\n", i);
            std::abort();
        }
        (void)LayerKindName(layer.kind);
        (void)BlendModeName(layer.BlendMode());
        for (const ChannelInfo& channel : layer.channelInfos) {
            if (channel.compression && channel.dataOffset + 2 > sections.channelDataEnd) std::abort();
        }
    }
}

std::optional<Loaded> LoadLayerOnce(const PSDImage& doc, const LayerRequest& request) {
    Loaded loaded{MemorySink(0xCD, kMaxLayerTargetBytes), {}};
    try {
        loaded.result = doc.LoadLayer(request, loaded.sink);
    } catch (PSDReaderException& e) {
        (void)e.GetDescription();
        return std::nullopt;
    }
    const LayerRecord& layer = doc.SectionData().layers[request.index];
    Box box = layer.Bounds();
    if (request.part == LayerPart::Mask) {
        box = layer.mask->realBox && layer.Channel(-3) ? *layer.mask->realBox : layer.mask->box;
    }
    const LoadGeometry geometry = ComputeLoadGeometry(box.Width(), box.Height(), request.columnSkip, request.rowSkip);
    if (loaded.sink.width != geometry.width || loaded.sink.height != geometry.height) {
        std::fprintf(stderr, "layer %u made %ux%u, its box says %ux%u\n", request.index, loaded.sink.width,
                     loaded.sink.height, geometry.width, geometry.height);
        std::abort();
    }
    return loaded;
}

// Each part of the first layers; with `twice`, the other thread count gives
// the same pixels and a stepped load is the full one subsampled.
void ExerciseLayers(const PSDImage& doc, uint32_t columnSkip, uint32_t rowSkip, unsigned threads, bool twice) {
    const auto& layers = doc.SectionData().layers;
    for (uint32_t i = 0; i < std::min(layers.size(), kMaxLayers); ++i) {
        for (LayerPart part : {LayerPart::Color, LayerPart::Transparency, LayerPart::Mask}) {
            if (part == LayerPart::Mask && !layers[i].mask) continue;
            const LayerRequest request{i, part, columnSkip, rowSkip, threads};
            auto first = LoadLayerOnce(doc, request);
            // A target without pixels has nothing to compare, however many rows it claims.
            if (!twice || !first || first->sink.pixels.empty()) continue;
            LayerRequest other = request;
            other.threads = threads == 1 ? 3 : 1;
            auto second = LoadLayerOnce(doc, other);
            if (!second || second->sink.pixels != first->sink.pixels) {
                std::fprintf(stderr, "layer %u loads differently on another thread count\n", i);
                std::abort();
            }
            LayerRequest whole = request;
            whole.columnSkip = whole.rowSkip = 0;
            auto full = LoadLayerOnce(doc, whole);
            if (!full) continue;  // over the cap, or failing on rows the steps skip
            const LoadGeometry g = ComputeLoadGeometry(full->sink.width, full->sink.height, columnSkip, rowSkip);
            for (uint64_t y = 0; y < first->sink.height; ++y) {
                for (uint64_t x = 0; x < first->sink.width; ++x) {
                    if (std::memcmp(first->sink.Pixel(uint32_t(x), uint32_t(y)),
                                    full->sink.Pixel(uint32_t(x * g.columnStep), uint32_t(y * g.rowStep)),
                                    first->sink.pixelSize) != 0) {
                        std::fprintf(stderr, "layer %u: a stepped pixel differs from the full load\n", i);
                        std::abort();
                    }
                }
            }
        }
    }
}

// One load; the decoded target, or nothing when the load failed or was over the cap.
std::optional<Loaded> LoadOnce(PSDImage& doc, uint32_t columnSkip, uint32_t rowSkip, unsigned threads,
                               bool alpha) {
    // Poisoned, so pixels the decoder forgets show up as a mismatch between loads.
    Loaded loaded{MemorySink(0xCD, kMaxTargetBytes), {}};
    try {
        loaded.result = doc.Load(LoadRequest{columnSkip, rowSkip, threads, alpha}, loaded.sink);
    } catch (PSDReaderException& e) {
        doc.SetLastError(e);
        (void)e.GetDescription();
        return std::nullopt;
    }
    const TargetShape& shape = loaded.result.shape;
    const LoadGeometry geometry = ComputeLoadGeometry(doc.Header().columns, doc.Header().rows, columnSkip, rowSkip);
    if (shape.width != geometry.width || shape.height != geometry.height || loaded.sink.width != shape.width ||
        loaded.sink.height != shape.height) {
        std::fprintf(stderr, "the load made %ux%u, its geometry says %ux%u\n", loaded.sink.width, loaded.sink.height,
                     geometry.width, geometry.height);
        std::abort();
    }
    const ColorModeInfo* mode = FindColorMode(doc.Header().mode);
    if (!mode || loaded.result.palette.has_value() != (mode->palette && doc.SectionData().colorModeDataLength != 0)) {
        std::abort();
    }
    return loaded;
}

void Exercise(const std::string& path, uint32_t columnSkip, uint32_t rowSkip, unsigned threads, bool twice,
              bool alpha, bool layers) {
    PSDImage doc(path);
    try {
        doc.Open();
    } catch (PSDReaderException& e) {
        doc.SetLastError(e);
        (void)e.GetDescription();
        return;
    }

    // The accessors a caller reads after a successful open.
    uint32_t width = 0, height = 0;
    doc.GetSize(width, height);
    const IPTCInfos iptc = doc.GetIPTCInfos();
    for (const auto& [name, value] : iptc) {
        if (name.empty()) std::abort();
        (void)value.size();
    }
    const PSDSectionData& sections = doc.SectionData();
    if (sections.layers.size() > sections.layerCount) std::abort();
    CheckLayerFacts(sections);
    (void)doc.GetResolutionInfo();
    (void)doc.HasResolutionInfo();
    (void)doc.HasMergedAlpha();
    (void)doc.PeekCompression();
    (void)ColorModeName(doc.Header().mode);
    (void)doc.GetLastError().GetDescription();
    (void)doc.HasRealComposite();
    for (const ResourceBlock& block : doc.Resources()) {
        try {
            auto data = doc.GetResource(block.id);
            if (!data || data->size() != doc.FindResource(block.id)->size) std::abort();
        } catch (PSDReaderException&) {
        }
    }
    try {
        (void)doc.GetThumbnail();
    } catch (PSDReaderException&) {
    }

    if (layers) {
        ExerciseLayers(doc, columnSkip, rowSkip, threads, twice);
        return;
    }
    auto first = LoadOnce(doc, columnSkip, rowSkip, threads, alpha);
    if (alpha && first) {
        // Without merged transparency (or an imaging mode for it) alpha changes nothing.
        const ColorModeInfo* mode = FindColorMode(doc.Header().mode);
        const bool transparent = doc.HasMergedTransparency() && mode->transparent.imagingMode;
        if (first->result.shape.format.pixelSize != (transparent ? 4u : mode->composite.pixelSize)) std::abort();
        if (!transparent) {
            auto plain = LoadOnce(doc, columnSkip, rowSkip, threads, false);
            if (!plain || plain->sink.pixels != first->sink.pixels) {
                std::fprintf(stderr, "alpha load of a document without transparency differs\n");
                std::abort();
            }
        }
    }
    if (!twice || !first) return;
    // A second load of the same document gives the same pixels, whatever the threads.
    auto second = LoadOnce(doc, columnSkip, rowSkip, threads == 1 ? 2 : 1, alpha);
    if (!second || first->sink.pixels != second->sink.pixels) {
        std::fprintf(stderr, "second load differs from the first\n");
        std::abort();
    }
    const LoadGeometry geometry = ComputeLoadGeometry(width, height, columnSkip, rowSkip);
    if ((geometry.columnStep == 1 && geometry.rowStep == 1) || geometry.Pixels() == 0) return;
    // Steps only pick pixels: the stepped load is the full load, subsampled.
    auto full = LoadOnce(doc, 0, 0, threads, alpha);
    if (!full) return;  // over the cap, or failing on rows the steps skip
    const uint32_t pixelSize = first->sink.pixelSize;
    // Whether colour is un-blended is decided from the kept pixels, so a
    // stepped load may decide otherwise; alpha, and colour where it is
    // opaque, are the same either way.
    const bool decided = alpha && TakesTransparency(first->result.shape.format.writer);
    for (uint64_t y = 0; y < geometry.height; ++y) {
        for (uint64_t x = 0; x < geometry.width; ++x) {
            const uint8_t* stepped = first->sink.Pixel(uint32_t(x), uint32_t(y));
            const uint8_t* source =
                full->sink.Pixel(uint32_t(x * geometry.columnStep), uint32_t(y * geometry.rowStep));
            if (decided && stepped[3] == source[3] && (stepped[3] != 0xFF || std::memcmp(stepped, source, 4) == 0)) {
                continue;
            }
            if (std::memcmp(stepped, source, pixelSize) != 0) {
                std::fprintf(stderr, "stepped pixel (%llu, %llu) differs from the full load\n",
                             static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t columnSkip = 0, rowSkip = 0;
    unsigned threads = 1;
    bool twice = false;
    bool alpha = false;
    bool layers = false;
    if (size > 5) {
        const uint8_t* tail = data + size - 5;
        columnSkip = uint32_t(tail[0]) << 8 | tail[1];
        rowSkip = uint32_t(tail[2]) << 8 | tail[3];
        const uint8_t flags = tail[4];
        if (flags & 1) threads = 2;
        if (flags & 2) columnSkip <<= 16;
        if (flags & 4) rowSkip <<= 16;
        twice = (flags & 8) != 0;
        alpha = (flags & 16) != 0;
        layers = (flags & 32) != 0;
        size -= 5;
    }
    WriteDocument(data, size);
    Exercise(DocumentPath(), columnSkip, rowSkip, threads, twice, alpha, layers);
    return 0;
}
