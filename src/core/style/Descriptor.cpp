#include "style/Descriptor.h"

#include <bit>
#include <cstring>

#include "io/ByteReader.h"
#include "io/Utf8.h"

namespace stratafile {

namespace {

// The fewest bytes an object item (key length, a 1-byte key, type, a bool)
// and a list element (type, a bool) can take: counts beyond what the bytes
// left could hold are damage, found before any loop runs.
constexpr uint64_t kMinItemBytes = 4 + 1 + 4 + 1;
constexpr uint64_t kMinElementBytes = 4 + 1;

class Parser {
public:
    explicit Parser(std::span<const uint8_t> bytes) : in_(bytes) {}

    bool Descriptor(DescriptorValue& out, unsigned depth) {
        if (depth > kMaxDescriptorDepth) return false;
        std::string name;
        if (!UnicodeText(name) || !Id(out.text)) return false;
        const uint32_t count = in_.U32();
        if (in_.Failed() || count > in_.Left() / kMinItemBytes) return false;
        for (uint32_t i = 0; i < count; ++i) {
            DescriptorItem item;
            if (!Id(item.key) || !Value(item.value, depth)) return false;
            out.items.push_back(std::move(item));
        }
        return true;
    }

private:
    bool Type(std::array<char, 4>& type) {
        const auto bytes = in_.Take(4);
        if (bytes.empty()) return false;
        std::memcpy(type.data(), bytes.data(), 4);
        return true;
    }

    // A key or class id: a length, or 0 for a four-letter id.
    bool Id(std::string& out) {
        uint64_t length = in_.U32();
        if (length == 0) length = 4;
        const auto bytes = in_.Take(length);
        if (in_.Failed()) return false;
        out.assign(bytes.begin(), bytes.end());
        return true;
    }

    // A count of UTF-16 units, then the units; trailing NULs dropped.
    bool UnicodeText(std::string& out) {
        const uint64_t units = in_.U32();
        if (in_.Failed() || units > in_.Left() / 2) return false;
        const auto bytes = in_.Take(units * 2);
        out.clear();
        for (uint64_t i = 0; i < units; ++i) {
            uint32_t unit = uint32_t(bytes[2 * i]) << 8 | bytes[2 * i + 1];
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
                const uint32_t low = uint32_t(bytes[2 * i + 2]) << 8 | bytes[2 * i + 3];
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
            AppendUtf8(out, unit);
        }
        while (!out.empty() && out.back() == '\0') out.pop_back();
        return true;
    }

    double Double() { return std::bit_cast<double>(in_.U64()); }

    bool SkipLengthPrefixed() {
        const uint32_t length = in_.U32();
        in_.Skip(length);
        return !in_.Failed();
    }

    // A reference: its parts are walked, none kept.
    bool Reference() {
        const uint32_t count = in_.U32();
        if (in_.Failed() || count > in_.Left() / 4) return false;
        std::string scratch;
        for (uint32_t i = 0; i < count; ++i) {
            std::array<char, 4> form{};
            if (!Type(form)) return false;
            const std::string_view f(form.data(), 4);
            if (f == "Idnt" || f == "indx") {
                in_.Skip(4);
            } else if (f == "prop" || f == "Clss" || f == "Enmr" || f == "rele" || f == "name") {
                if (!UnicodeText(scratch) || !Id(scratch)) return false;
                if (f == "prop") {
                    if (!Id(scratch)) return false;
                } else if (f == "Enmr") {
                    if (!Id(scratch) || !Id(scratch)) return false;
                } else if (f == "rele") {
                    in_.Skip(4);
                } else if (f == "name") {
                    if (!UnicodeText(scratch)) return false;
                }
            } else {
                return false;
            }
            if (in_.Failed()) return false;
        }
        return true;
    }

    bool Value(DescriptorValue& out, unsigned depth) {
        if (!Type(out.type)) return false;
        const std::string_view t(out.type.data(), 4);
        if (t == "Objc" || t == "GlbO") return Descriptor(out, depth + 1);
        if (t == "VlLs") {
            if (depth + 1 > kMaxDescriptorDepth) return false;
            const uint32_t count = in_.U32();
            if (in_.Failed() || count > in_.Left() / kMinElementBytes) return false;
            for (uint32_t i = 0; i < count; ++i) {
                DescriptorValue element;
                if (!Value(element, depth + 1)) return false;
                out.list.push_back(std::move(element));
            }
            return true;
        }
        if (t == "doub") {
            out.number = Double();
        } else if (t == "UntF") {
            if (!Type(out.unit)) return false;
            out.number = Double();
        } else if (t == "UnFl") {
            if (!Type(out.unit)) return false;
            const uint32_t count = in_.U32();
            if (in_.Failed() || count > in_.Left() / 8) return false;
            for (uint32_t i = 0; i < count; ++i) {
                DescriptorValue number;
                number.type = {'d', 'o', 'u', 'b'};
                number.number = Double();
                out.list.push_back(number);
            }
        } else if (t == "long") {
            out.number = static_cast<int32_t>(in_.U32());
        } else if (t == "comp") {
            out.number = static_cast<double>(static_cast<int64_t>(in_.U64()));
        } else if (t == "bool") {
            out.number = in_.U8() != 0 ? 1 : 0;
        } else if (t == "enum") {
            if (!Id(out.enumType) || !Id(out.text)) return false;
        } else if (t == "TEXT") {
            if (!UnicodeText(out.text)) return false;
        } else if (t == "type" || t == "GlbC") {
            std::string name;
            if (!UnicodeText(name) || !Id(out.text)) return false;
        } else if (t == "obj ") {
            return Reference();
        } else if (t == "ObAr") {
            // A count, then an object whose items are usually UnFl lists.
            in_.Skip(4);
            return !in_.Failed() && Descriptor(out, depth + 1);
        } else if (t == "tdta") {
            const uint32_t length = in_.U32();
            const auto bytes = in_.Take(length);
            if (in_.Failed()) return false;
            out.text.assign(bytes.begin(), bytes.end());
        } else if (t == "alis" || t == "Pth ") {
            return SkipLengthPrefixed();
        } else {
            return false;  // an unknown type: its length is unknown too
        }
        return !in_.Failed();
    }

public:
    size_t Position() const { return in_.Position(); }

private:
    ByteReader in_;
};

}  // namespace

const DescriptorValue* DescriptorValue::Find(std::string_view key) const {
    for (const DescriptorItem& item : items) {
        if (item.key == key) return &item.value;
    }
    return nullptr;
}

const DescriptorValue* DescriptorValue::Object(std::string_view key) const {
    const DescriptorValue* value = Find(key);
    return value && value->IsObject() ? value : nullptr;
}

const std::vector<DescriptorValue>* DescriptorValue::List(std::string_view key) const {
    const DescriptorValue* value = Find(key);
    return value && value->Is("VlLs") ? &value->list : nullptr;
}

std::optional<double> DescriptorValue::Number(std::string_view key) const {
    const DescriptorValue* value = Find(key);
    if (!value || !(value->Is("doub") || value->Is("UntF") || value->Is("long") || value->Is("comp"))) {
        return std::nullopt;
    }
    return value->number;
}

std::optional<bool> DescriptorValue::Bool(std::string_view key) const {
    const DescriptorValue* value = Find(key);
    if (!value || !value->Is("bool")) return std::nullopt;
    return value->number != 0;
}

const std::string* DescriptorValue::Enum(std::string_view key) const {
    const DescriptorValue* value = Find(key);
    return value && value->Is("enum") ? &value->text : nullptr;
}

const std::string* DescriptorValue::Text(std::string_view key) const {
    const DescriptorValue* value = Find(key);
    return value && value->Is("TEXT") ? &value->text : nullptr;
}

std::optional<DescriptorValue> ReadDescriptor(std::span<const uint8_t> bytes, size_t* consumed) {
    DescriptorValue root;
    root.type = {'O', 'b', 'j', 'c'};
    Parser parser(bytes);
    if (!parser.Descriptor(root, 0)) return std::nullopt;
    if (consumed) *consumed = parser.Position();
    return root;
}

std::optional<DescriptorValue> ReadVersionedDescriptor(std::span<const uint8_t> bytes) {
    ByteReader in(bytes);
    if (in.U32() != 16) return std::nullopt;
    return ReadDescriptor(bytes.subspan(in.Position()));
}

}  // namespace stratafile
