// libFuzzer entry: the whole open-and-load sequence on one input.
//
// The last 5 bytes of an input choose the load, the rest is the document:
//   [0..1] columnSkip, [2..3] rowSkip (big-endian)
//   [4]    bit 0: two threads instead of one
//          bit 1: columnSkip <<= 16; bit 2: rowSkip <<= 16 (steps up to 2^32)
//          bit 3: load again with the other thread count and compare, and
//                 check a stepped load against the full one
// Inputs of 5 bytes or fewer are the document alone, loaded without steps.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "PSDImage.h"
#include "TargetFormat.h"

using namespace stratafile;

namespace {

// Targets above this are real documents the file can back, not bugs; the
// fuzzer would only run out of memory on them.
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

struct Target {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t*> rows;
    ImageTarget view;
};

// Allocates a target for the plan; nothing when it is over the cap.
std::optional<Target> MakeTarget(const LoadPlan& plan, uint32_t pixelSize) {
    const uint64_t rowBytes = uint64_t(plan.targetWidth) * pixelSize;
    // The row pointers count too: a zero-width target can still have 2^32 rows.
    if ((rowBytes + sizeof(uint8_t*)) * plan.targetHeight > kMaxTargetBytes) return std::nullopt;
    Target target;
    // Poisoned, so pixels the decoder forgets show up as a mismatch between loads.
    target.pixels.assign(rowBytes * plan.targetHeight, 0xCD);
    target.rows.resize(plan.targetHeight);
    for (uint32_t y = 0; y < plan.targetHeight; ++y) target.rows[y] = target.pixels.data() + y * rowBytes;
    target.view = ImageTarget{plan.targetWidth, plan.targetHeight, pixelSize, target.rows};
    return target;
}

// One load; the decoded pixels, or nothing when the load failed or was skipped.
std::optional<std::vector<uint8_t>> LoadOnce(PSDImage& doc, uint32_t columnSkip, uint32_t rowSkip, unsigned threads,
                                             uint32_t expectWidth, uint32_t expectHeight, uint32_t pixelSize) {
    try {
        LoadPlan plan = doc.ReadImageData(columnSkip, rowSkip);
        if (plan.targetWidth != expectWidth || plan.targetHeight != expectHeight) {
            std::fprintf(stderr, "plan %ux%u disagrees with ComputeImageSize %ux%u\n", plan.targetWidth,
                         plan.targetHeight, expectWidth, expectHeight);
            std::abort();
        }
        try {
            (void)doc.SetPalette();
        } catch (PSDReaderException& e) {
            (void)e.GetDescription();
        }
        auto target = MakeTarget(plan, pixelSize);
        if (!target) return std::nullopt;
        doc.DecodeImage(plan, target->view, threads);
        return std::move(target->pixels);
    } catch (PSDReaderException& e) {
        doc.SetLastError(e);
        (void)e.GetDescription();
        return std::nullopt;
    }
}

void Exercise(const std::string& path, uint32_t columnSkip, uint32_t rowSkip, unsigned threads, bool twice) {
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
    (void)doc.GetLastError().GetDescription();

    std::string mode;
    try {
        mode = PSDReader::GetImagingMode(doc.Header());
    } catch (PSDReaderException& e) {
        (void)e.GetDescription();
        return;  // the binding stops here too
    }
    int32_t cs = static_cast<int32_t>(columnSkip);
    int32_t rs = static_cast<int32_t>(rowSkip);
    uint32_t targetWidth = 0, targetHeight = 0;
    PSDReader::ComputeImageSize(doc.Header(), cs, rs, targetWidth, targetHeight);
    const uint32_t pixelSize = PSDReader::GetPixelSize(mode);

    auto first = LoadOnce(doc, static_cast<uint32_t>(cs), static_cast<uint32_t>(rs), threads, targetWidth,
                          targetHeight, pixelSize);
    if (!twice || !first) return;
    // A second load of the same document gives the same pixels, whatever the threads.
    auto second = LoadOnce(doc, static_cast<uint32_t>(cs), static_cast<uint32_t>(rs), threads == 1 ? 2 : 1,
                           targetWidth, targetHeight, pixelSize);
    if (!second || *first != *second) {
        std::fprintf(stderr, "second load differs from the first\n");
        std::abort();
    }
    if (cs == 0 && rs == 0) return;
    // Steps only pick pixels: the stepped load is the full load, subsampled.
    uint32_t fullWidth = 0, fullHeight = 0;
    doc.GetSize(fullWidth, fullHeight);
    auto full = LoadOnce(doc, 0, 0, threads, fullWidth, fullHeight, pixelSize);
    if (!full) return;  // over the cap, or failing on rows the steps skip
    const uint64_t columnStep = uint64_t(static_cast<uint32_t>(cs)) + 1;
    const uint64_t rowStep = uint64_t(static_cast<uint32_t>(rs)) + 1;
    for (uint64_t y = 0; y < targetHeight; ++y) {
        for (uint64_t x = 0; x < targetWidth; ++x) {
            const uint8_t* stepped = first->data() + (y * targetWidth + x) * pixelSize;
            const uint8_t* source = full->data() + (y * rowStep * fullWidth + x * columnStep) * pixelSize;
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
    if (size > 5) {
        const uint8_t* tail = data + size - 5;
        columnSkip = uint32_t(tail[0]) << 8 | tail[1];
        rowSkip = uint32_t(tail[2]) << 8 | tail[3];
        const uint8_t flags = tail[4];
        if (flags & 1) threads = 2;
        if (flags & 2) columnSkip <<= 16;
        if (flags & 4) rowSkip <<= 16;
        twice = (flags & 8) != 0;
        size -= 5;
    }
    WriteDocument(data, size);
    Exercise(DocumentPath(), columnSkip, rowSkip, threads, twice);
    return 0;
}
