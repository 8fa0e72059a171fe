#pragma once
// Action descriptor bytes for the tests: items are key, type and payload,
// objects and lists nest them. Nothing is checked: damage is asked for by
// editing the bytes.

#include <bit>
#include <string_view>
#include <vector>

#include "PsdBuilder.h"

namespace psdtest::desc {

// A key or class id: four letters as 0 and the letters, others with their length.
inline Bytes Id(std::string_view id) {
    Writer w;
    w.U32(id.size() == 4 ? 0 : uint32_t(id.size())).Str(id);
    return w.bytes;
}

inline Bytes UnicodeText(std::string_view ascii) {
    Writer w;
    w.U32(uint32_t(ascii.size()));
    for (char c : ascii) w.U16(uint8_t(c));
    return w.bytes;
}

using Items = std::vector<Bytes>;

// Name, class id, count, items: what follows a version field and an 'Objc' type.
inline Bytes Body(std::string_view classId, const Items& items) {
    Writer w;
    w.Raw(UnicodeText("")).Raw(Id(classId)).U32(uint32_t(items.size()));
    for (const Bytes& item : items) w.Raw(item);
    return w.bytes;
}

inline Bytes Versioned(std::string_view classId, const Items& items) {
    return Concat({Writer().U32(16).bytes, Body(classId, items)});
}

// Values: the type and its payload.
inline Bytes Doub(double v) { return Writer().Str("doub").U64(std::bit_cast<uint64_t>(v)).bytes; }
inline Bytes UntF(std::string_view unit, double v) {
    return Writer().Str("UntF").Str(unit).U64(std::bit_cast<uint64_t>(v)).bytes;
}
inline Bytes Long(int32_t v) { return Writer().Str("long").I32(v).bytes; }
inline Bytes Bool(bool v) { return Writer().Str("bool").U8(v ? 1 : 0).bytes; }
inline Bytes Enum(std::string_view type, std::string_view value) {
    return Concat({FromString("enum"), Id(type), Id(value)});
}
inline Bytes Text(std::string_view ascii) { return Concat({FromString("TEXT"), UnicodeText(ascii)}); }
inline Bytes Object(std::string_view classId, const Items& items) {
    return Concat({FromString("Objc"), Body(classId, items)});
}
inline Bytes List(const std::vector<Bytes>& values) {
    Writer w;
    w.Str("VlLs").U32(uint32_t(values.size()));
    for (const Bytes& v : values) w.Raw(v);
    return w.bytes;
}

inline Bytes Item(std::string_view key, const Bytes& value) { return Concat({Id(key), value}); }

inline Bytes Rgb(double r, double g, double b) {
    return Object("RGBC", {Item("Rd  ", Doub(r)), Item("Grn ", Doub(g)), Item("Bl  ", Doub(b))});
}

}  // namespace psdtest::desc
