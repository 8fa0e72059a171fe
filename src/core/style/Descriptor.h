#pragma once
// Photoshop's action descriptors: the keyed trees of typed values that fill
// layers, layer effects and other blocks store. The bytes come from the file,
// so the reader trusts nothing: any damage gives no tree at all, never a
// partial one.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stratafile {

struct DescriptorItem;

// One value, by its four-letter type ("Objc", "VlLs", "doub", "UntF", ...).
// References ('obj '), aliases and paths are walked but keep no content.
struct DescriptorValue {
    std::array<char, 4> type{};
    double number = 0;           // doub, UntF, long, comp, bool
    std::array<char, 4> unit{};  // UntF: "#Ang", "#Prc", "#Pxl", ...
    std::string text;            // TEXT as UTF-8; tdta: its bytes; enum: the value; Objc, GlbO, type, GlbC: the class id
    std::string enumType;        // enum: the type id
    std::vector<DescriptorValue> list;   // VlLs; UnFl: its numbers as doub values
    std::vector<DescriptorItem> items;   // Objc, GlbO, ObAr

    bool Is(std::string_view t) const { return t.size() == 4 && std::string_view(type.data(), 4) == t; }
    bool IsObject() const { return Is("Objc") || Is("GlbO"); }

    // Lookups in an object's items; nothing when the key is absent or holds
    // another kind of value.
    const DescriptorValue* Find(std::string_view key) const;
    const DescriptorValue* Object(std::string_view key) const;
    const std::vector<DescriptorValue>* List(std::string_view key) const;
    std::optional<double> Number(std::string_view key) const;  // doub, UntF, long, comp
    std::optional<bool> Bool(std::string_view key) const;
    const std::string* Enum(std::string_view key) const;  // the enum's value
    const std::string* Text(std::string_view key) const;
};

struct DescriptorItem {
    std::string key;
    DescriptorValue value;
};

// Deeper trees are refused: real ones nest a few levels.
inline constexpr unsigned kMaxDescriptorDepth = 32;

// A descriptor as stored after its version field: Unicode name, class id,
// item count, items. Bytes after its end are left alone; `consumed`, when
// given, gets how many bytes it took.
std::optional<DescriptorValue> ReadDescriptor(std::span<const uint8_t> bytes, size_t* consumed = nullptr);

// A 4-byte version, which must be 16, then the descriptor.
std::optional<DescriptorValue> ReadVersionedDescriptor(std::span<const uint8_t> bytes);

}  // namespace stratafile
