#include "PsdBuilder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "png/Deflate.h"

namespace psdtest {

Writer& Writer::U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
}

Writer& Writer::U16(uint16_t v) {
    bytes.push_back(uint8_t(v >> 8));
    bytes.push_back(uint8_t(v));
    return *this;
}

// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
Writer& Writer::U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
    return *this;
}

Writer& Writer::U64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
    return *this;
}

Writer& Writer::Raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

// Appends the characters alone, with no length prefix or terminator; callers that need a length
// write it themselves.
Writer& Writer::Str(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes FromString(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Encodes one row as PackBits. Equal neighbours become a run packet and everything else collects
// in literal until a run or the end of the data forces it out. For example 5 5 5 7 becomes 254 5 0
// 7. Empty input gives empty output.
Bytes PackBits(const Bytes& data) {
    Bytes out;
    Bytes literal;
    auto flush = [&] {
        size_t i = 0;
        while (i < literal.size()) {
            // A literal packet holds at most 128 bytes, as its header is the count minus one (0 to
            // 127); 130 pending bytes become packets of 128 and 2.
            size_t n = std::min<size_t>(128, literal.size() - i);
            out.push_back(uint8_t(n - 1));
            out.insert(out.end(), literal.begin() + i, literal.begin() + i + n);
            i += n;
        }
        literal.clear();
    };
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 2) {
            // Pending literals precede this run in the data, so they have to be written before it.
            flush();
            // Runs are 2 to 128 long, giving headers 255 down to 129. The value 128, which
            // PackBits reserves as a no-op, is therefore never produced as a header.
            out.push_back(uint8_t(257 - run));
            out.push_back(data[i]);
            i += run;
        } else {
            literal.push_back(data[i]);
            ++i;
        }
    }
    flush();
    return out;
}

Bytes Resource(uint16_t id, const Bytes& data, const std::string& name, const std::string& signature) {
    Writer w;
    w.Str(signature).U16(id).U8(uint8_t(name.size())).Str(name);
    if (name.size() % 2 == 0) w.U8(0);  // length byte + name + pad is even
    w.U32(uint32_t(data.size())).Raw(data);
    // The pad byte is left out of the size written above, so a reader has to round odd sizes up
    // itself.
    if (data.size() % 2 != 0) w.U8(0);
    return w.bytes;
}

Bytes ResolutionData(int32_t hRes, int16_t hResUnit, int16_t widthUnit, int32_t vRes, int16_t vResUnit,
                     int16_t heightUnit) {
    Writer w;
    w.I32(hRes).I16(hResUnit).I16(widthUnit).I32(vRes).I16(vResUnit).I16(heightUnit);
    return w.bytes;
}

Bytes IptcDataset(uint8_t dataset, std::string_view data, uint8_t record, uint8_t marker) {
    Writer w;
    w.U8(marker).U8(record).U8(dataset).U16(uint16_t(data.size())).Str(data);
    return w.bytes;
}

// The channel entries hold only ids and byte lengths; the pixel data they describe is written
// separately, after all the records.
Bytes LayerRecordBytes(const Layer& layer, bool large) {
    Writer w;
    w.I32(layer.top).I32(layer.left).I32(layer.bottom).I32(layer.right);
    w.U16(uint16_t(layer.channels.size()));
    for (const auto& [id, length] : layer.channels) w.U16(id).Length(length, large);
    w.Str(layer.blendSignature).Str(layer.blendModeKey);
    w.U8(layer.opacity).U8(layer.clipping).U8(layer.flags).U8(0);
    // extraLength replaces just the declared size. The bytes of extra are written in full either
    // way.
    w.U32(layer.extraLength.value_or(uint32_t(layer.extra.size()))).Raw(layer.extra);
    return w.bytes;
}

// A given count is written in place of the real number of layers, while every record in the vector
// is still written. channelData counts towards the section's inner length; trailing follows
// outside it.
Bytes LayerSection(const std::vector<Layer>& layers, bool large, std::optional<int16_t> count,
                   const Bytes& channelData, const Bytes& trailing) {
    Writer info;
    info.I16(count.value_or(int16_t(layers.size())));
    for (const auto& l : layers) info.Raw(LayerRecordBytes(l, large));
    info.Raw(channelData);
    Writer w;
    w.Length(info.bytes.size(), large).Raw(info.bytes).Raw(trailing);
    return w.bytes;
}

// Produces one channel's data, starting with its 16-bit compression code. 0 stores the rows as
// they are, 1 packs each row, 3 takes differences before deflating, and any other value deflates
// the rows unchanged. rows is expected to hold whole rows of rowBytes each.
Bytes EncodeChannel(const Bytes& rows, uint32_t rowBytes, uint16_t compression, uint32_t bytesPerSample, bool large) {
    Writer w;
    w.U16(compression);
    const size_t height = rowBytes == 0 ? 0 : rows.size() / rowBytes;
    if (compression == 0) return w.Raw(rows).bytes;
    if (compression == 1) {
        // The table of packed row sizes comes before the first row, so the packed rows are held
        // back until all the sizes are written.
        std::vector<Bytes> packed;
        for (size_t r = 0; r < height; ++r) {
            packed.push_back(PackBits(Bytes(rows.begin() + r * rowBytes, rows.begin() + (r + 1) * rowBytes)));
            if (large) w.U32(uint32_t(packed.back().size()));
            else w.U16(uint16_t(packed.back().size()));
        }
        for (const Bytes& row : packed) w.Raw(row);
        return w.bytes;
    }
    // Working on a copy keeps source intact and leaves the first sample of each row in place,
    // since the 8-bit and 16-bit loops below stop before index 0.
    Bytes stored = rows;
    if (compression == 3) {
        // Differences of samples along each row; 32-bit rows are first laid
        // out as their samples' first bytes, then second bytes, and so on.
        const uint32_t columns = rowBytes / bytesPerSample;
        for (size_t r = 0; r < height; ++r) {
            uint8_t* row = stored.data() + r * rowBytes;
            const uint8_t* source = rows.data() + r * rowBytes;
            if (bytesPerSample == 4) {
                // With 2 columns, byte 2 of sample 1 moves from source offset 6 to row offset 5.
                for (uint32_t x = 0; x < columns; ++x)
                    for (uint32_t b = 0; b < 4; ++b) row[b * columns + x] = source[4 * x + b];
                // Runs backwards because it works in place: row[i - 1] must still hold its
                // undifferenced value when row[i] is computed. The differences continue across the
                // boundaries between the four byte groups.
                for (uint32_t i = rowBytes; i-- > 1;) row[i] = uint8_t(row[i] - row[i - 1]);
            } else if (bytesPerSample == 2) {
                for (uint32_t x = columns; x-- > 1;) {
                    // The subtraction is on whole 16-bit samples and wraps: 0x0100 followed by
                    // 0x00FF stores 0xFFFF for the second.
                    const uint16_t v = uint16_t((source[2 * x] << 8 | source[2 * x + 1]) -
                                                (source[2 * x - 2] << 8 | source[2 * x - 1]));
                    row[2 * x] = uint8_t(v >> 8);
                    row[2 * x + 1] = uint8_t(v);
                }
            } else {
                for (uint32_t x = columns; x-- > 1;) row[x] = uint8_t(source[x] - source[x - 1]);
            }
        }
    }
    return w.Raw(*stratafile::ZlibCompress(stored, 6)).bytes;
}

// Fills the record's channel lengths from the same buffers it concatenates, in the same order, so
// lengths and data agree. Each buffer should already begin with its compression code, as
// EncodeChannel's output does.
LayerData LayerWith(int32_t top, int32_t left, int32_t bottom, int32_t right,
                    const std::vector<std::pair<uint16_t, Bytes>>& channels, const Bytes& extra) {
    LayerData layer;
    layer.record.top = top;
    layer.record.left = left;
    layer.record.bottom = bottom;
    layer.record.right = right;
    layer.record.extra = extra;
    for (const auto& [id, data] : channels) {
        layer.record.channels.emplace_back(id, data.size());
        layer.data.insert(layer.data.end(), data.begin(), data.end());
    }
    return layer;
}

// The name's padding counts its length byte: "Layer" takes 1 + 5 bytes and is padded to 8, and an
// empty name still takes 4. The zero between mask and name is the length of an empty blending
// ranges field.
Bytes Extra(const std::string& name, const Bytes& blocks, const Bytes& mask) {
    Writer pascal;
    pascal.U8(uint8_t(name.size())).Str(name);
    while (pascal.bytes.size() % 4 != 0) pascal.U8(0);
    Writer w;
    return w.U32(uint32_t(mask.size())).Raw(mask).U32(0).Raw(pascal.bytes).Raw(blocks).bytes;
}

Bytes Block(std::string_view key, const Bytes& data, bool large) {
    Writer w;
    w.Str("8BIM").Str(key);
    // Only these keys get the wide length here; other blocks keep the narrow one even in a large
    // document.
    const bool wide = large && (key == "Lr16" || key == "Lr32" || key == "Layr");
    w.Length(data.size(), wide).Raw(data);
    if (data.size() % 2 != 0) w.U8(0);
    return w.bytes;
}

Bytes UnicodeName(const std::u16string& name) {
    Writer w;
    // Counts UTF-16 code units, so a character outside the basic plane counts as two.
    w.U32(uint32_t(name.size()));
    for (char16_t unit : name) w.U16(unit);
    return Block("luni", w.bytes);
}

Bytes SectionDivider(uint32_t type, std::string_view blendKey) {
    Writer w;
    // Room for the whole block up front: GCC 12 otherwise warns (falsely) of
    // an overflow across the vector's growth from empty.
    w.bytes.reserve(12);
    w.U32(type);
    // With a four-character key the data grows from 4 to 12 bytes.
    if (!blendKey.empty()) w.Str("8BIM").Str(blendKey);
    return Block("lsct", w.bytes);
}

// With an empty key the layers sit in the ordinary layer info. Otherwise that info is declared
// empty and the layers go into a tagged block after the global mask length. A sign of -1 writes
// the layer count as negative.
Bytes LayeredSection(const std::vector<LayerData>& layers, bool large, std::string_view key, int16_t sign) {
    Writer info;
    info.I16(int16_t(sign * int16_t(layers.size())));
    for (const auto& l : layers) info.Raw(LayerRecordBytes(l.record, large));
    // A second loop is needed because all the records come before the first layer's channel data.
    for (const auto& l : layers) info.Raw(l.data);
    Writer w;
    if (key.empty()) {
        w.Length(info.bytes.size(), large).Raw(info.bytes).U32(0);
    } else {
        w.Length(0, large).U32(0).Raw(Block(key, info.bytes, large));
    }
    return w.bytes;
}

Bytes Lr16Section(int16_t count, const std::string& key, bool large, uint32_t pad) {
    Layer layer;
    layer.bottom = 1;
    layer.right = 1;
    layer.channels = {{0, 0}};
    Writer data;
    data.I16(count).Raw(LayerRecordBytes(layer, large)).U8(0);  // an odd length
    Writer w;
    w.Length(0, large).U32(0);
    w.Str("8BIM").Str(key).Length(data.bytes.size(), large).Raw(data.bytes);
    // Pads to a multiple of pad, which must not be zero: 43 bytes with a pad of 4 get 1 more, and
    // the outer remainder turns a full pad into none. The declared length excludes this padding,
    // so a reader finds the FMsk block only by skipping the same amount.
    w.Raw(Bytes((pad - data.bytes.size() % pad) % pad, 0));
    w.Str("8BIM").Str("FMsk").Length(12, large).Raw(Bytes(12, 0));
    return w.bytes;
}

Bytes RawComposite(const std::vector<Bytes>& planes, uint16_t compression) {
    Writer w;
    w.U16(compression);
    for (const auto& p : planes) w.Raw(p);
    return w.bytes;
}

// Writes the sizes of all rows of all channels, then the rows. counts, if given, replaces the
// table alone and needs one entry per row, ordered channel by channel.
Bytes RleComposite(const std::vector<std::vector<Bytes>>& rows, bool large, const std::vector<uint32_t>* counts) {
    Writer w;
    w.U16(1);
    size_t index = 0;
    for (const auto& channel : rows) {
        for (const auto& row : channel) {
            const uint32_t n = counts ? (*counts)[index] : uint32_t(row.size());
            if (large) w.U32(n);
            else w.U16(uint16_t(n));
            ++index;
        }
    }
    for (const auto& channel : rows)
        for (const auto& row : channel) w.Raw(row);
    return w.bytes;
}

Bytes RleFromPlanes(const std::vector<Bytes>& planes, uint32_t width, uint32_t height, bool large) {
    std::vector<std::vector<Bytes>> rows;
    for (const auto& plane : planes) {
        auto& channel = rows.emplace_back();
        for (uint32_t r = 0; r < height; ++r) {
            // Widening r before multiplying keeps the offset from wrapping at 32 bits. Each plane
            // must hold at least width * height bytes.
            Bytes row(plane.begin() + size_t(r) * width, plane.begin() + size_t(r + 1) * width);
            channel.push_back(PackBits(row));
        }
    }
    return RleComposite(rows, large);
}

Bytes Document::Header() const {
    Writer w;
    w.Str(signature).U16(version).Raw(reserved).U16(channels).U32(rows).U32(columns).U16(depth).U16(mode);
    return w.bytes;
}

Bytes Document::Build() const {
    Writer w;
    w.Raw(Header());
    w.U32(colorModeLength.value_or(uint32_t(colorModeData.size()))).Raw(colorModeData);
    w.U32(resourcesLength.value_or(uint32_t(resources.size()))).Raw(resources);
    w.Length(layersLength.value_or(layers.size()), Large()).Raw(layers);
    w.Raw(composite);
    return w.bytes;
}

// Uses the sizes of the bytes actually written, not the overriding lengths, so it still locates
// the composite when a declared length is wrong. With all sections empty it gives 38, or 42 for a
// large document.
uint64_t Document::CompositeOffset() const {
    return 26 + 4 + colorModeData.size() + 4 + resources.size() + (Large() ? 8 : 4) + layers.size();
}

namespace {
// Together with the process id this keeps paths distinct when one test creates several files;
// being atomic, it also works across threads.
std::atomic<unsigned> gFileCounter{0};
}

// Picks the path without creating a file. Outside a running test there is no test info, and the
// name falls back to "psd".
TempFile::TempFile() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "psd";
    // Parameterized tests have slashes in their names, which would otherwise be taken as
    // directories.
    for (auto& c : name)
        if (c == '/') c = '_';
    path_ = ::testing::TempDir() + "stratafile_" + std::to_string(::getpid()) + "_" + name + "_" +
            std::to_string(gFileCounter++) + ".psd";
}

// Once the delegated constructor has finished, the destructor runs even if Write throws, so a
// partly written file is still removed.
TempFile::TempFile(const Bytes& content) : TempFile() { Write(content); }

TempFile::~TempFile() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters in a destructor; a
    // file that was never written is not an error.
    std::filesystem::remove(path_, ignored);
}

void TempFile::Write(const Bytes& content) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path_);
}

// A size beyond the current end extends the file with zeros instead of cutting it.
void TempFile::Truncate(uint64_t size) const { std::filesystem::resize_file(path_, size); }

// Expects an image that is already open, as LoadFile arranges. Pixels arrive in the returned
// target; the palette is handed back only when the caller passes a place for it.
MemoryImage Load(stratafile::PSDImage& image, uint32_t columnSkip, uint32_t rowSkip, unsigned threads,
                 std::optional<stratafile::Palette>* palette) {
    MemoryImage target;
    auto result = image.Load(stratafile::LoadRequest{columnSkip, rowSkip, threads}, target);
    if (palette) *palette = result.palette;
    return target;
}

MemoryImage LoadFile(const std::string& path, uint32_t columnSkip, uint32_t rowSkip, unsigned threads,
                     std::optional<stratafile::Palette>* palette) {
    stratafile::PSDImage image(path);
    image.Open();
    return Load(image, columnSkip, rowSkip, threads, palette);
}

}  // namespace psdtest
