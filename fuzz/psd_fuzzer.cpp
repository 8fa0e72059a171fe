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
// Inputs of 5 bytes or fewer are the document alone, loaded without steps.

#include <sys/mman.h>
#include <unistd.h>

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
              bool alpha) {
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
    for (const LayerRecord& layer : sections.layers) {
        if (layer.channelInfos.size() != layer.channelCount) std::abort();
    }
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
    if (geometry.columnStep == 1 && geometry.rowStep == 1) return;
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
        size -= 5;
    }
    WriteDocument(data, size);
    Exercise(DocumentPath(), columnSkip, rowSkip, threads, twice, alpha);
    return 0;
}
